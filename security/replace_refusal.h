// What a refused rename over a destination means: whether trying it again
// can ever pass.
//
// Windows refuses a rename over a file with ERROR_ACCESS_DENIED both while
// another program holds the file (which ends when it lets go) and for causes
// that waiting never ends: a read-only file, a folder, a file already pending
// deletion, an access list that forbids deleting it. These questions open
// nothing for reading, writing or deleting, so they can make no other
// program's open fail; they go through the file-operations seam.
//
// Example:
//   if (IsReadOnlyFile(destination)) ...            // refuse before any rename
//   if (!MayPassLater(destination, error)) ...      // give up at once
#ifndef SECURITY_REPLACE_REFUSAL_H_
#define SECURITY_REPLACE_REFUSAL_H_

#include <windows.h>

#include <string>

namespace tw::security {

// Whether `path` names a file with the read-only attribute. False when it
// cannot be told (absent, unreadable). Windows refuses to replace such a file
// (Wine replaces it), so it is asked before the first try.
bool IsReadOnlyFile(const std::wstring& path);

// Whether a rename over `destination` that failed with `error` may pass when
// tried again: only a sharing violation or an access refusal, and only while
// the destination is a plain file that is not read-only, can still be asked
// about (a file pending deletion cannot), and whose access lists let this
// process delete it, so that nothing but another program holding it is left
// to refuse. An access list that cannot be read counts as forbidding.
bool MayPassLater(const std::wstring& destination, DWORD error);

}  // namespace tw::security

#endif  // SECURITY_REPLACE_REFUSAL_H_
