// Temporary files that a decryption left behind when its process could not
// close them: a machine that crashed or lost power drops the delete-on-close
// mark together with the handle, and the file keeps its plain bytes.
//
// A leftover is recognised by its name alone, exactly the form the
// decryption gives its temporary files (".tw", 32 lower-case hexadecimal
// digits, ".part"), and it is removed only when it can be opened for
// deletion sharing nothing: a file that a live process holds (another
// decryption's temporary file, say) refuses that open and stays. Nothing of
// any other name is touched, nor a folder, nor a reparse point.
//
// Example:
//   RemoveLeftovers(L"\\\\?\\C:\\games\\", L".tw0123...cdef.part");  // all but ours
#ifndef SECURITY_LEFTOVER_FILES_H_
#define SECURITY_LEFTOVER_FILES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::security {

// How many entries of a folder one sweep looks at, whatever they are: a
// folder full of near-matches cannot hold a decryption up. What is left is
// swept by a later decryption.
inline constexpr std::size_t kLeftoverEntriesExamined = 64;

// Whether `name` has exactly the form of a temporary file's name.
bool IsLeftoverName(std::wstring_view name);

// Removes the leftovers in `folder` (ending in a separator), except the one
// named `own` (the caller's live temporary file).
void RemoveLeftovers(const std::wstring& folder, const std::wstring& own);

}  // namespace tw::security

#endif  // SECURITY_LEFTOVER_FILES_H_
