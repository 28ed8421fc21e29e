/*
 * Keeps one process-wide table of seven file calls: CurrentFileOperations returns the table in
 * use, and SetFileOperationsForTesting installs another and returns the one it replaced.
 */
#include "security/file_operations_seam.h"

#include "util/seam.h"

namespace tw::security {
namespace {

SeamTable<FileOperations, &FileOperations::read, &FileOperations::write, &FileOperations::flush,
          &FileOperations::set_information, &FileOperations::create,
          &FileOperations::get_attributes, &FileOperations::get_security>
    g_seam;

}  // namespace

const FileOperations& CurrentFileOperations() { return g_seam.current(); }

FileOperations SetFileOperationsForTesting(const FileOperations& api) {
  return g_seam.Install(api);
}

}  // namespace tw::security
