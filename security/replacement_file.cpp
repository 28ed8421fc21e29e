#include "security/replacement_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "security/leftover_files.h"
#include "security/random_bytes.h"
#include "security/replace_refusal.h"
#include "util/file_io.h"
#include "util/hex.h"
#include "util/scope_exit.h"

namespace tw::security {
namespace {

// Random names are drawn again on a collision; with 128 random bits a second
// collision means something else answers "exists" (a name held by a folder,
// a file pending deletion), not chance.
constexpr int kCreateAttempts = 4;
constexpr std::size_t kRandomNameBytes = 16;

// The absolute form of `path`, and where its last component starts.
bool FullPath(const std::wstring& path, std::wstring* full, std::size_t* name_offset) {
  if (path.empty()) return false;
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  std::vector<wchar_t> buffer(needed);
  wchar_t* name = nullptr;
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, buffer.data(), &name);
  if (length == 0 || length >= needed || name == nullptr || *name == L'\0') return false;
  full->assign(buffer.data(), length);
  *name_offset = static_cast<std::size_t>(name - buffer.data());
  return true;
}

// `full` (absolute) in the "\\?\" form, which is not cut at MAX_PATH: the
// destination's name may be up to 255 characters in a folder that is
// already deep.
std::wstring ExtendedPath(const std::wstring& full) {
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// ".tw", 32 lower-case hexadecimal digits, ".part".
bool RandomName(std::wstring* name) {
  std::uint8_t random[kRandomNameBytes];
  if (!RandomBytes(random, sizeof random)) return false;
  name->assign(L".tw");
  ForEachLowerHexDigit(random, sizeof random,
                       [name](char c) { name->push_back(static_cast<wchar_t>(c)); });
  name->append(L".part");
  return true;
}

// What the platform answers when a handle's rename class is unknown to it:
// FileRenameInfoEx came with Windows 10 1607, and some file systems and
// emulations refuse it.
bool IsRefusedClass(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
         error == ERROR_INVALID_FUNCTION;
}

// Sleeps one step, or what is left until `deadline` (a GetTickCount64 time)
// when that is shorter; false when the deadline has already come.
bool SleepOneStep(ULONGLONG deadline) {
  const ULONGLONG now = ::GetTickCount64();
  if (now >= deadline) return false;
  ::Sleep(static_cast<DWORD>(deadline - now < kReplaceStepMs ? deadline - now : kReplaceStepMs));
  return true;
}

}  // namespace

bool SetDeleteOnClose(HANDLE file, bool delete_on_close) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = delete_on_close ? TRUE : FALSE;
  return CurrentFileOperationsApi().set_information(file, FileDispositionInfo, &disposition,
                                                    sizeof disposition) != FALSE;
}

bool ReplacementFile::Create(const std::wstring& destination) {
  Discard();
  failure_ = Failure::kCreate;
  std::wstring full;
  std::size_t name_offset = 0;
  if (!FullPath(destination, &full, &name_offset)) return false;

  // Same folder as the destination, so the final rename stays on one volume.
  // The name owes nothing to the destination's: it stays short, and nobody
  // can block a decryption by creating the names it will use.
  const std::wstring folder = ExtendedPath(full.substr(0, name_offset));
  std::wstring name;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    if (!RandomName(&name)) return false;
    std::wstring candidate = folder + name;
    // DELETE access for the disposition and the rename. Sharing only
    // FILE_SHARE_DELETE keeps every other opener out; nobody else needs it.
    file_.reset(::CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                              /*lpSecurityAttributes=*/nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              /*hTemplateFile=*/nullptr));
    if (!file_) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    if (!SetDeleteOnClose(file_.get(), true)) {
      // Still ours alone: remove it by name before the handle goes.
      ::DeleteFileW(candidate.c_str());
      file_.reset();
      return false;
    }
    destination_ = ExtendedPath(full);
    temporary_ = std::move(candidate);
    posix_rename_ = true;
    failure_ = Failure::kNone;
    // Only now that this file is ours: what earlier runs could not remove
    // (a crash or a power cut drops the delete-on-close mark) goes.
    RemoveLeftovers(folder, name);
    return true;
  }
  return false;
}

bool ReplacementFile::Write(const void* data, std::size_t size) {
  if (!file_) return false;
  if (!WriteAll(file_.get(), data, size, CurrentFileOperationsApi().write)) {
    failure_ = Failure::kWrite;
    Discard();
    return false;
  }
  return true;
}

bool ReplacementFile::Commit() {
  if (!file_) return false;
  // However this ends, the handle goes: after the rename it names the
  // destination, which stays; before it the mark removes the temporary file.
  const scope_exit close([this] { Discard(); });
  // FILE_RENAME_INFO ends in the new name, FileNameLength bytes long; the
  // buffer is made before the mark is cleared, so running out of memory
  // here still leaves nothing behind.
  const std::size_t name_bytes = destination_.size() * sizeof(wchar_t);
  const std::size_t size = offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t);
  rename_.assign((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(rename_.data());
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, destination_.c_str(), name_bytes + sizeof(wchar_t));

  // The bytes reach the disk before the name does: a crash after the rename
  // must not leave a destination of the right size with missing content.
  if (!CurrentFileOperationsApi().flush(file_.get())) {
    failure_ = Failure::kFlush;
    return false;
  }
  if (!Replace(static_cast<DWORD>(size))) {
    failure_ = Failure::kReplace;
    return false;
  }
  return true;
}

bool ReplacementFile::Replace(DWORD size) {
  // Windows refuses to replace a read-only file (Wine does not): no try, no
  // wait.
  if (IsReadOnlyFile(destination_)) return false;
  // Indexers, viewers, scanners and sync clients open files for a moment;
  // while one holds the destination the rename is refused, so the rename
  // itself is tried again for a bounded time: asking whether the
  // destination is free would need an open that refuses other programs.
  // The mark is clear for the rename call alone and is set again before
  // anything else is decided, so a process killed at any other moment
  // leaves nothing behind.
  const ULONGLONG deadline = ::GetTickCount64() + kReplaceBoundMs;
  for (;;) {
    if (!SetDeleteOnClose(file_.get(), false)) return false;
    const DWORD error = Rename(size);
    if (error == ERROR_SUCCESS) return true;
    if (!SetDeleteOnClose(file_.get(), true)) {
      ::DeleteFileW(temporary_.c_str());
      return false;
    }
    if (!MayPassLater(destination_, error) || !SleepOneStep(deadline)) return false;
  }
}

DWORD ReplacementFile::Rename(DWORD size) {
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(rename_.data());
  const auto& operations = CurrentFileOperationsApi();
  if (posix_rename_) {
    rename->Flags = FILE_RENAME_FLAG_POSIX_SEMANTICS | FILE_RENAME_FLAG_REPLACE_IF_EXISTS;
    if (operations.set_information(file_.get(), kFileRenameInfoEx, rename, size)) {
      return ERROR_SUCCESS;
    }
    const DWORD error = ::GetLastError();
    if (!IsRefusedClass(error)) return error;
    posix_rename_ = false;
  }
  rename->Flags = 0;
  rename->ReplaceIfExists = TRUE;
  if (operations.set_information(file_.get(), FileRenameInfo, rename, size)) return ERROR_SUCCESS;
  return ::GetLastError();
}

void ReplacementFile::Discard() noexcept {
  file_.reset();
  temporary_.clear();
  destination_.clear();
}

}  // namespace tw::security
