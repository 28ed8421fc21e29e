// Reading and writing Win32 file and pipe handles to the end, and ending an
// overlapped operation within a bound.
//
// ReadFile and WriteFile may move fewer bytes than asked (a pipe hands over
// what it holds, a disk write can stop short when the disk fills), so every
// caller that needs "all of it" loops; these are those loops, written once.
// The read and write calls can be given, so that code behind a seam passes
// its seam's call.
//
// Example:
//   std::size_t got = 0;
//   if (!tw::ReadUpTo(file.get(), header, sizeof header, &got)) ...  // read error
//   if (got != sizeof header) ...                                     // the file ended
//
//   tw::OverlappedCall call;
//   call.buffer().resize(size);
//   DWORD read = 0;
//   const tw::IoOutcome outcome = call.Run(
//       pipe, [&](OVERLAPPED* o) { return ::ReadFile(pipe, call.buffer().data(), size, nullptr, o);
//       },
//       /*timeout_ms=*/2500, &read);
//   if (outcome == tw::IoOutcome::kDone) Use(call.buffer().substr(0, read));
#ifndef UTIL_FILE_IO_H_
#define UTIL_FILE_IO_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "util/win_handles.h"

namespace tw {

using ReadFileCall = decltype(&::ReadFile);
using WriteFileCall = decltype(&::WriteFile);

// ReadFile and WriteFile take a DWORD count; larger requests go in pieces.
inline constexpr DWORD kLargestIoPiece = 0x40000000;

// Reads from the handle's current position until `size` bytes have arrived
// or the file ends; `*read` holds how many arrived. False on a read error (a
// broken pipe included), with `*read` counting what came before it. The
// handle must be open for synchronous reads.
inline bool ReadUpTo(HANDLE file, void* data, std::size_t size, std::size_t* read,
                     ReadFileCall read_file = &::ReadFile) {
  auto* p = static_cast<std::uint8_t*>(data);
  *read = 0;
  while (*read < size) {
    const std::size_t left = size - *read;
    const DWORD piece = left > kLargestIoPiece ? kLargestIoPiece : static_cast<DWORD>(left);
    DWORD got = 0;
    if (!read_file(file, p + *read, piece, &got, /*lpOverlapped=*/nullptr)) return false;
    if (got == 0) break;
    *read += got;
  }
  return true;
}

// Appends everything from the handle's current position to its end to
// `*out` (a std::string or a std::vector of bytes). False on a read error;
// what arrived before it stays in `*out`.
template <typename Buffer>
bool ReadToEnd(HANDLE file, Buffer* out, ReadFileCall read_file = &::ReadFile) {
  char block[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!read_file(file, block, sizeof block, &got, /*lpOverlapped=*/nullptr)) return false;
    if (got == 0) return true;
    out->insert(out->end(), block, block + got);
  }
}

// Replaces `*out` with the whole content of the file at `path`, opened for
// reading while others may read it or delete it. False when it cannot be
// opened or read.
template <typename Buffer>
bool ReadWholeFile(const std::wstring& path, Buffer* out) {
  const UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, /*hTemplateFile=*/nullptr));
  if (!file) return false;
  out->clear();
  return ReadToEnd(file.get(), out);
}

// Writes all `size` bytes at the handle's current position. False when a
// write fails or moves nothing (a full disk), with some bytes perhaps
// written. The handle must be open for synchronous writes.
inline bool WriteAll(HANDLE file, const void* data, std::size_t size,
                     WriteFileCall write_file = &::WriteFile) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const DWORD piece = size > kLargestIoPiece ? kLargestIoPiece : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!write_file(file, p, piece, &written, /*lpOverlapped=*/nullptr) || written == 0) {
      return false;
    }
    p += written;
    size -= written;
  }
  return true;
}

// A manual-reset event for one OVERLAPPED; empty when none can be made.
inline UniqueKernelHandle CreateIoEvent() {
  return UniqueKernelHandle(::CreateEventW(/*lpEventAttributes=*/nullptr, /*bManualReset=*/TRUE,
                                           /*bInitialState=*/FALSE, /*lpName=*/nullptr));
}

// How long FinishOverlapped waits for a cancelled operation to end. The
// file systems and pipes of Windows end a cancelled operation at once; only
// a driver that ignores the cancel takes longer.
inline constexpr DWORD kCancelBoundMs = 1000;

enum class IoOutcome {
  kDone,       // the operation completed successfully
  kFailed,     // it could not start, or it completed with an error
  kTimedOut,   // the bound passed first; it was cancelled and is over
  kStopped,    // `stop` was signalled first; it was cancelled and is over
  kAbandoned,  // cancelled, but still not over after kCancelBoundMs
};

// Ends the overlapped operation on `file` that a call began: `started` is
// what the call returned and `error` the last error read right after it.
// Waits at most `timeout_ms` for its event (and for `stop`, when given).
// When the bound passes, or `stop` comes first, the operation is cancelled
// and waited for, at most kCancelBoundMs, so that the system is done with
// `overlapped` and the buffer before the caller lets them go. An operation
// that completed before the cancel took hold counts as done.
// `*transferred` holds the byte count.
//
// kAbandoned: the cancel did not end the operation within its bound. The
// system may still complete it at any later time, writing its status into
// `overlapped`, its bytes into the buffer, and signalling the event. The
// caller must then keep `overlapped` and the buffer allocated for the rest
// of the process (a deliberate leak: nothing else is safe, since no call
// can take them back from the system; an OVERLAPPED on the stack must not
// be returned past), may close the event and the handle (the system holds
// its own references), and must not use the handle for I/O again.
// OverlappedCall below does all of that for its caller.
inline IoOutcome FinishOverlapped(HANDLE file, OVERLAPPED* overlapped, BOOL started, DWORD error,
                                  DWORD timeout_ms, DWORD* transferred, HANDLE stop = nullptr) {
  *transferred = 0;
  if (!started && error != ERROR_IO_PENDING) return IoOutcome::kFailed;
  const HANDLE waits[2] = {overlapped->hEvent, stop};
  const DWORD count = stop != nullptr ? 2 : 1;
  const DWORD waited = ::WaitForMultipleObjects(count, waits, /*bWaitAll=*/FALSE, timeout_ms);
  if (waited == WAIT_OBJECT_0) {
    return ::GetOverlappedResult(file, overlapped, transferred, /*bWait=*/FALSE)
               ? IoOutcome::kDone
               : IoOutcome::kFailed;
  }
  ::CancelIoEx(file, overlapped);
  // The system signals the event when the operation ends, cancelled or not.
  if (::WaitForSingleObject(overlapped->hEvent, kCancelBoundMs) != WAIT_OBJECT_0) {
    return IoOutcome::kAbandoned;
  }
  if (::GetOverlappedResult(file, overlapped, transferred, /*bWait=*/FALSE)) {
    return IoOutcome::kDone;
  }
  return waited == WAIT_OBJECT_0 + 1 ? IoOutcome::kStopped : IoOutcome::kTimedOut;
}

// One overlapped call at a time on a handle opened with
// FILE_FLAG_OVERLAPPED: owns the call's event, its OVERLAPPED and its
// buffer, starts the call and ends it within a bound (FinishOverlapped).
// Reusable: each Start begins afresh with the same event and buffer.
//
// The OVERLAPPED and the buffer live on the heap, because of kAbandoned: a
// call whose cancel did not end within kCancelBoundMs may still be written
// into by the system at any later time, so from then on this object keeps
// them (and the event the system signals) allocated for the rest of the
// process, on purpose: no call can take them back from the system, and
// freeing them would let it write into memory that is someone else's by
// then. Nothing can start on an abandoned object again, and its caller
// must treat the handle as failed (close it; never use it for I/O again).
//
// Thread-compatible: one thread uses one object.
class OverlappedCall {
 public:
  OverlappedCall() : state_(std::make_unique<State>()) {
    state_->event = CreateIoEvent();
    state_->overlapped.hEvent = state_->event.get();
  }
  ~OverlappedCall() {
    // Deliberately leaked: see the class comment.
    if (abandoned_) static_cast<void>(state_.release());
  }
  OverlappedCall(const OverlappedCall&) = delete;
  OverlappedCall& operator=(const OverlappedCall&) = delete;

  // The data a read lands in or a write sends, owned with the OVERLAPPED so
  // that it is kept with it. The caller sizes it before the call.
  std::string& buffer() { return state_->buffer; }

  // Starts an overlapped operation on `file`: `start(OVERLAPPED*)` makes the
  // call (ReadFile, WriteFile, ConnectNamedPipe, ...) and returns what it
  // returned. Returns ERROR_SUCCESS when it completed at once, otherwise
  // the last error read right after it: ERROR_IO_PENDING when it runs on.
  // `start` is not called, and ERROR_INVALID_HANDLE is returned, when no
  // event could be made or an earlier call was abandoned.
  template <typename StartCall>
  DWORD Start(HANDLE file, StartCall start) {
    file_ = file;
    started_ = FALSE;
    if (abandoned_ || !state_->event) {
      error_ = ERROR_INVALID_HANDLE;
      return error_;
    }
    ::ResetEvent(state_->event.get());
    state_->overlapped = OVERLAPPED{};
    state_->overlapped.hEvent = state_->event.get();
    started_ = start(&state_->overlapped);
    error_ = started_ ? ERROR_SUCCESS : ::GetLastError();
    return error_;
  }

  // Ends what Start began, as FinishOverlapped does (its bound, `stop`, and
  // `*transferred`). kAbandoned leaves this object abandoned.
  IoOutcome Finish(DWORD timeout_ms, DWORD* transferred, HANDLE stop = nullptr) {
    if (abandoned_ || !state_->event) {
      *transferred = 0;
      return IoOutcome::kFailed;
    }
    const IoOutcome outcome = FinishOverlapped(file_, &state_->overlapped, started_, error_,
                                               timeout_ms, transferred, stop);
    if (outcome == IoOutcome::kAbandoned) abandoned_ = true;
    return outcome;
  }

  // Start, then Finish.
  template <typename StartCall>
  IoOutcome Run(HANDLE file, StartCall start, DWORD timeout_ms, DWORD* transferred,
                HANDLE stop = nullptr) {
    Start(file, std::move(start));
    return Finish(timeout_ms, transferred, stop);
  }

  bool abandoned() const { return abandoned_; }

 private:
  struct State {
    UniqueKernelHandle event;
    OVERLAPPED overlapped{};
    std::string buffer;
  };

  std::unique_ptr<State> state_;
  HANDLE file_ = nullptr;
  BOOL started_ = FALSE;
  DWORD error_ = ERROR_INVALID_HANDLE;
  bool abandoned_ = false;
};

}  // namespace tw

#endif  // UTIL_FILE_IO_H_
