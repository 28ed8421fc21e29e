// The one stand-in of the file-operations seam (security/file_operations_seam.h):
// it records the write, flush, disposition, rename, attribute and security
// calls by name and every open with its flags, makes chosen calls fail,
// answers security questions with a given descriptor, cuts reads short with
// a read error after a given number of bytes, and can check that each
// write's bytes are wiped before the next file call. Every other call goes to
// the platform.
//
// Example:
//   RecordingFileOperations files;             // installed for this scope
//   files.Fail("flush", ERROR_IO_DEVICE);      // every flush fails
//   ... decrypt ...
//   EXPECT_EQ(files.calls(), (std::vector<std::string>{"delete-on-close", ...}));
//
#ifndef SECURITY_TESTING_RECORDING_FILE_OPERATIONS_H_
#define SECURITY_TESTING_RECORDING_FILE_OPERATIONS_H_

#include <windows.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "security/file_operations_seam.h"
#include "security/replacement_file.h"
#include "testing/seam_stand_in.h"

namespace tw::security::test {

class RecordingFileOperations
    : public ::tw::test::SeamStandIn<RecordingFileOperations, FileOperationsApi,
                                     &SetFileOperationsApiForTesting> {
 public:
  RecordingFileOperations() : SeamStandIn(Table()) {}

  // The calls so far, by name: "write", "flush", "delete-on-close", "keep"
  // (the mark cleared), "rename-posix" (FileRenameInfoEx), "rename"
  // (FileRenameInfo), "other", "attributes" (GetFileAttributesExW),
  // "security" (GetFileSecurityW). Reads and opens are not listed.
  const std::vector<std::string>& calls() const { return calls_; }

  struct Open {
    std::wstring path;
    DWORD flags;
  };
  // The files opened so far ("open" calls), with their flags.
  const std::vector<Open>& opens() const { return opens_; }

  // Forgets the calls, the opens and the bytes read so far.
  void Clear() {
    calls_.clear();
    opens_.clear();
    read_so_far_ = 0;
  }

  // The next `times` calls named `name` (every one when `times` is
  // negative) fail with `error`, besides the calls already failing. An
  // empty name fails nothing from now on.
  void Fail(const std::string& name, DWORD error, int times = -1) {
    if (name.empty()) {
      failing_.clear();
      return;
    }
    failing_[name] = {error, times};
  }

  // From now on a "security" call for a path ending in `ending` (any path
  // when it is empty) answers the descriptor that `sddl` spells, as a
  // platform that keeps access lists would. The latest matching answer
  // counts.
  void AnswerSecurity(const std::wstring& sddl, const std::wstring& ending = L"") {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        sddl.c_str(), SDDL_REVISION_1, &descriptor, &size));
    const auto* bytes = static_cast<const std::uint8_t*>(descriptor);
    security_.push_back({ending, std::vector<std::uint8_t>(bytes, bytes + size)});
    ::LocalFree(descriptor);
  }

  // Once `bytes` bytes have been read (counted from this call on), every
  // read fails with ERROR_READ_FAULT, as on a failing disk; the read that
  // reaches the bound returns only the bytes before it.
  void FailReadsAfter(std::uint64_t bytes) {
    read_limit_ = bytes;
    read_so_far_ = 0;
  }

  // From now on, each file call first checks that the bytes the previous
  // write was handed are all zero, and notes every write whose bytes were
  // not. The written buffer must stay allocated until the next call.
  void CheckWipeAfterEachWrite() { check_wipes_ = true; }
  // How many writes were checked, and the ones found not wiped ("write 2 of
  // 4096 bytes").
  int checked_writes() const { return checked_writes_; }
  const std::vector<std::string>& unwiped_writes() const { return unwiped_; }

 private:
  static FileOperationsApi Table() {
    FileOperationsApi table;
    table.read = &Read;
    table.write = &Write;
    table.flush = &Flush;
    table.set_information = &SetInformation;
    table.create = &Create;
    table.get_attributes = &GetAttributes;
    table.get_security = &GetSecurity;
    return table;
  }

  // Checks the previous write's bytes, records `call` and says whether it
  // should fail (with its error set).
  bool Enter(const char* call, bool record = true) {
    if (last_write_) {
      bool wiped = true;
      for (std::size_t i = 0; i < last_write_size_; ++i) wiped = wiped && last_write_[i] == 0;
      ++checked_writes_;
      if (!wiped) {
        unwiped_.push_back("write " + std::to_string(writes_) + " of " +
                           std::to_string(last_write_size_) + " bytes");
      }
      last_write_ = nullptr;
    }
    if (record) calls_.push_back(call);
    const auto failing = failing_.find(call);
    if (failing == failing_.end() || failing->second.times == 0) return false;
    if (failing->second.times > 0) --failing->second.times;
    ::SetLastError(failing->second.error);
    return true;
  }

  static BOOL WINAPI Read(HANDLE file, LPVOID data, DWORD size, LPDWORD got,
                          LPOVERLAPPED overlapped) {
    RecordingFileOperations& self = current();
    if (self.Enter("read", /*record=*/false)) return FALSE;
    if (self.read_limit_) {
      const std::uint64_t left = *self.read_limit_ - self.read_so_far_;
      if (left == 0) {
        ::SetLastError(ERROR_READ_FAULT);
        return FALSE;
      }
      if (size > left) size = static_cast<DWORD>(left);
    }
    const BOOL ok = ::ReadFile(file, data, size, got, overlapped);
    if (ok && got != nullptr) self.read_so_far_ += *got;
    return ok;
  }

  static BOOL WINAPI Write(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                           LPOVERLAPPED overlapped) {
    RecordingFileOperations& self = current();
    if (self.Enter("write")) return FALSE;
    ++self.writes_;
    if (self.check_wipes_) {
      self.last_write_ = static_cast<const std::uint8_t*>(data);
      self.last_write_size_ = size;
    }
    return ::WriteFile(file, data, size, written, overlapped);
  }

  static BOOL WINAPI Flush(HANDLE file) {
    if (current().Enter("flush")) return FALSE;
    return ::FlushFileBuffers(file);
  }

  static BOOL WINAPI SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                    DWORD size) {
    const char* call = "other";
    if (kind == FileDispositionInfo) {
      call = static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile ? "delete-on-close" : "keep";
    } else if (kind == kFileRenameInfoEx) {
      call = "rename-posix";
    } else if (kind == FileRenameInfo) {
      call = "rename";
    }
    if (current().Enter(call)) return FALSE;
    return ::SetFileInformationByHandle(file, kind, info, size);
  }

  static HANDLE WINAPI Create(LPCWSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                              HANDLE template_file) {
    RecordingFileOperations& self = current();
    self.opens_.push_back({path, flags});
    if (self.Enter("open", /*record=*/false)) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(path, access, share, attributes, disposition, flags, template_file);
  }

  static BOOL WINAPI GetAttributes(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    if (current().Enter("attributes")) return FALSE;
    return ::GetFileAttributesExW(path, level, info);
  }

  static BOOL WINAPI GetSecurity(LPCWSTR path, SECURITY_INFORMATION what,
                                 PSECURITY_DESCRIPTOR descriptor, DWORD size, LPDWORD needed) {
    RecordingFileOperations& self = current();
    if (self.Enter("security")) return FALSE;
    const std::wstring_view asked(path);
    for (auto answer = self.security_.rbegin(); answer != self.security_.rend(); ++answer) {
      const std::wstring& ending = answer->first;
      if (asked.size() < ending.size() || asked.substr(asked.size() - ending.size()) != ending) {
        continue;
      }
      const std::vector<std::uint8_t>& bytes = answer->second;
      *needed = static_cast<DWORD>(bytes.size());
      if (size < bytes.size()) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(descriptor));
      return TRUE;
    }
    return ::GetFileSecurityW(path, what, descriptor, size, needed);
  }

  struct Failing {
    DWORD error;
    int times;
  };

  std::vector<std::string> calls_;
  std::vector<Open> opens_;
  std::map<std::string, Failing> failing_;
  std::vector<std::pair<std::wstring, std::vector<std::uint8_t>>> security_;
  std::optional<std::uint64_t> read_limit_;
  std::uint64_t read_so_far_ = 0;
  bool check_wipes_ = false;
  const std::uint8_t* last_write_ = nullptr;
  std::size_t last_write_size_ = 0;
  int writes_ = 0;
  int checked_writes_ = 0;
  std::vector<std::string> unwiped_;
};

}  // namespace tw::security::test

#endif  // SECURITY_TESTING_RECORDING_FILE_OPERATIONS_H_
