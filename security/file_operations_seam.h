// The seam of every file that holds secrets or their source: the opening and
// reads of a package, writes of a plain file or a key file, the flush, the
// disposition and rename calls, and the two questions a refused rename asks
// about its destination (its attributes, its security).
//
// A working disk does not fail on demand (a full disk, a failing flush, a
// read error in the middle of a package, a refused rename), Wine keeps no
// access list it is given and answers for a file pending deletion as for any
// other, and a test cannot see what a write was handed or how a file was
// opened once the call is over; tests replace these calls to produce the one
// and to watch the other. Each entry defaults to the platform call of the
// same name, and a null entry stands for it.
#ifndef SECURITY_FILE_OPERATIONS_SEAM_H_
#define SECURITY_FILE_OPERATIONS_SEAM_H_

#include <windows.h>

#include "util/seam.h"

namespace tw::security {

struct FileOperationsApi {
  decltype(&::ReadFile) read = &::ReadFile;
  decltype(&::WriteFile) write = &::WriteFile;
  decltype(&::FlushFileBuffers) flush = &::FlushFileBuffers;
  decltype(&::SetFileInformationByHandle) set_information = &::SetFileInformationByHandle;
  decltype(&::CreateFileW) create = &::CreateFileW;
  decltype(&::GetFileAttributesExW) get_attributes = &::GetFileAttributesExW;
  decltype(&::GetFileSecurityW) get_security = &::GetFileSecurityW;
};

// The table in use; reach it through the two functions below.
inline SeamTable<FileOperationsApi, &FileOperationsApi::read, &FileOperationsApi::write,
                 &FileOperationsApi::flush, &FileOperationsApi::set_information,
                 &FileOperationsApi::create, &FileOperationsApi::get_attributes,
                 &FileOperationsApi::get_security>
    g_file_operations_api_seam;

// The table in use; never holds a null entry.
inline const FileOperationsApi& CurrentFileOperationsApi() {
  return g_file_operations_api_seam.current();
}

// Installs `operations` for every later file call and returns the table it
// replaces. For tests only; not thread-safe: the callers are one-threaded.
inline FileOperationsApi SetFileOperationsApiForTesting(const FileOperationsApi& operations) {
  return g_file_operations_api_seam.Install(operations);
}

}  // namespace tw::security

#endif  // SECURITY_FILE_OPERATIONS_SEAM_H_
