#include "security/leftover_files.h"

#include <windows.h>

#include "util/win_handles.h"

namespace tw::security {
namespace {

constexpr std::wstring_view kPrefix = L".tw";
constexpr std::wstring_view kSuffix = L".part";
constexpr std::size_t kDigits = 32;

bool IsLowerHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

// Removes `path` if nobody holds it: DELETE access sharing nothing is
// granted only then, and the delete-on-close flag removes it as the handle
// closes. A reparse point is opened as itself, never followed.
void RemoveIfUnheld(const std::wstring& path) {
  const UniqueFile file(::CreateFileW(
      path.c_str(), DELETE, /*dwShareMode=*/0, /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
      FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, /*hTemplateFile=*/nullptr));
}

}  // namespace

bool IsLeftoverName(std::wstring_view name) {
  if (name.size() != kPrefix.size() + kDigits + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  if (name.substr(kPrefix.size() + kDigits) != kSuffix) return false;
  for (const wchar_t c : name.substr(kPrefix.size(), kDigits)) {
    if (!IsLowerHexDigit(c)) return false;
  }
  return true;
}

void RemoveLeftovers(const std::wstring& folder, const std::wstring& own) {
  WIN32_FIND_DATAW entry;
  const UniqueFind find(::FindFirstFileExW((folder + L".tw*.part").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, /*lpSearchFilter=*/nullptr,
                                           /*dwAdditionalFlags=*/0));
  if (!find) return;
  std::size_t examined = 0;
  do {
    const std::wstring_view name(entry.cFileName);
    const bool plain_file =
        (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (plain_file && name != own && IsLeftoverName(name)) RemoveIfUnheld(folder + entry.cFileName);
  } while (++examined < kLeftoverEntriesExamined && ::FindNextFileW(find.get(), &entry));
}

}  // namespace tw::security
