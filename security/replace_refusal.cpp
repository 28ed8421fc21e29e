#include "security/replace_refusal.h"

#include <cstdint>
#include <vector>

#include "security/file_operations_seam.h"
#include "util/win_handles.h"

namespace tw::security {
namespace {

// Most descriptors fit; a larger one is read again at its size.
constexpr DWORD kFirstDescriptorSize = 1024;

bool Attributes(const std::wstring& path, DWORD* attributes) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!CurrentFileOperationsApi().get_attributes(path.c_str(), GetFileExInfoStandard, &data)) {
    return false;
  }
  *attributes = data.dwFileAttributes;
  return true;
}

// The owner, group and access list of `path`; empty when they cannot be
// read. The call asks for READ_CONTROL only, which no share mode refuses.
std::vector<std::uint8_t> SecurityOf(const std::wstring& path) {
  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  std::vector<std::uint8_t> descriptor(kFirstDescriptorSize);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD needed = 0;
    if (CurrentFileOperationsApi().get_security(path.c_str(), kWhat, descriptor.data(),
                                                static_cast<DWORD>(descriptor.size()), &needed)) {
      return descriptor;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= descriptor.size()) break;
    descriptor.resize(needed);
  }
  return {};
}

// This thread's identity as a token that AccessCheck takes: the one it
// impersonates, else the process's, at the identification level.
UniqueKernelHandle AccessToken() {
  HANDLE token = nullptr;
  if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_DUPLICATE | TOKEN_QUERY,
                         /*OpenAsSelf=*/TRUE, &token) &&
      !::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token)) {
    return UniqueKernelHandle();
  }
  const UniqueKernelHandle primary(token);
  HANDLE duplicate = nullptr;
  if (!::DuplicateToken(primary.get(), SecurityIdentification, &duplicate)) {
    return UniqueKernelHandle();
  }
  return UniqueKernelHandle(duplicate);
}

// Whether `descriptor` grants `access` to `token`.
bool Grants(std::vector<std::uint8_t>& descriptor, HANDLE token, DWORD access) {
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                             FILE_ALL_ACCESS};
  alignas(PRIVILEGE_SET) std::uint8_t privileges[256] = {};
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL status = FALSE;
  return ::AccessCheck(descriptor.data(), token, access, &mapping,
                       reinterpret_cast<PRIVILEGE_SET*>(privileges), &privileges_size, &granted,
                       &status) &&
         status;
}

// The folder of `path`, with its trailing separator (so that a drive's root
// stays "C:\").
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// Whether the access lists let this process delete `path`: through the
// file's own DELETE right, or through its folder's FILE_DELETE_CHILD, which
// the file system honours whatever the file's list says.
bool AccessListsAllowDelete(const std::wstring& path) {
  const UniqueKernelHandle token = AccessToken();
  // Without a token nothing shows that the refusal is for good.
  if (!token) return true;
  std::vector<std::uint8_t> file = SecurityOf(path);
  if (file.empty()) return false;
  if (Grants(file, token.get(), DELETE)) return true;
  std::vector<std::uint8_t> folder = SecurityOf(FolderOf(path));
  return !folder.empty() && Grants(folder, token.get(), FILE_DELETE_CHILD);
}

}  // namespace

bool IsReadOnlyFile(const std::wstring& path) {
  DWORD attributes = 0;
  return Attributes(path, &attributes) && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool MayPassLater(const std::wstring& destination, DWORD error) {
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
  // A file pending deletion answers this with access denied (or delete
  // pending); an absent one leaves the folder as what refuses.
  DWORD attributes = 0;
  if (!Attributes(destination, &attributes)) return false;
  if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) return false;
  return error == ERROR_SHARING_VIOLATION || AccessListsAllowDelete(destination);
}

}  // namespace tw::security
