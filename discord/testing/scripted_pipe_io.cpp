#include "discord/testing/scripted_pipe_io.h"

#include <new>

#include "util/file_io.h"

namespace tw::discord::test {
namespace {

using Clock = std::chrono::steady_clock;

// Takes everything the pipe holds now, so that a read issued after it has
// nothing to read.
bool TakeWhatThePipeHolds(HANDLE pipe) {
  DWORD available = 0;
  // A failed peek fails the hold, and an empty pipe needs no emptying.
  if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
  if (available == 0) return true;
  // Takes exactly the peeked count, waiting at most 5 seconds. Any outcome other than done, or a
  // short take, fails the hold, because leftover bytes would complete the held read at once.
  OverlappedCall take;
  take.buffer().resize(available);
  const auto read = [&](OVERLAPPED* overlapped) {
    return ::ReadFile(pipe, take.buffer().data(), available, nullptr, overlapped);
  };
  DWORD taken = 0;
  return take.Run(pipe, read, /*timeout_ms=*/5000, &taken) == IoOutcome::kDone &&
         taken == available;
}

BOOL HoldRead(PipeIoScript& script, HANDLE pipe, LPVOID data, DWORD size, LPOVERLAPPED overlapped) {
  if (!TakeWhatThePipeHolds(pipe)) return FALSE;
  const HANDLE process = ::GetCurrentProcess();
  HANDLE held = nullptr;
  // The duplicate keeps the pipe open after the connection closes its own handle, so the held read
  // stays outstanding.
  if (!::DuplicateHandle(process, pipe, process, &held, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return FALSE;
  }
  script.held_pipe = UniqueFile(held);
  HANDLE event = nullptr;
  // The caller's event is duplicated so that the test can still examine it after the update has
  // closed the original.
  if (!::DuplicateHandle(process, overlapped->hEvent, process, &event, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return FALSE;
  }
  script.held_event = UniqueKernelHandle(event);
  // Issued on an emptied pipe, this read stays pending until bytes arrive or it is cancelled.
  return ::ReadFile(held, data, size, nullptr, overlapped);
}

}  // namespace

ScriptedPipeIo::ScriptedPipeIo() : SeamStandIn(Table()) {}

PipeIoApi ScriptedPipeIo::Table() {
  PipeIoApi table;
  table.create_file = &ScriptedPipeIo::Open;
  table.read_file = &ScriptedPipeIo::Read;
  table.write_file = &ScriptedPipeIo::Write;
  table.peek_named_pipe = &ScriptedPipeIo::Peek;
  return table;
}

HANDLE WINAPI ScriptedPipeIo::Open(LPCWSTR name, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                   HANDLE templ) {
  PipeIoScript& script = current().script_;
  script.opens.emplace_back(name);
  script.open_flags.push_back(flags);
  return ::CreateFileW(name, access, share, security, disposition, flags, templ);
}

BOOL WINAPI ScriptedPipeIo::Peek(HANDLE pipe, LPVOID data, DWORD size, LPDWORD read,
                                 LPDWORD available, LPDWORD left_this_message) {
  PipeIoScript& script = current().script_;
  ++script.peeks;
  // Every read is preceded by the peeks that wait for its bytes.
  if (script.reads + 1 == script.late_read) {
    const auto now = Clock::now();
    // The first such peek starts the delay, and a default time point marks it as not yet started.
    if (script.late_first_peek == Clock::time_point()) script.late_first_peek = now;
    // Within late_ms the peek succeeds but reports an empty pipe, zeroing each out-count it was
    // given. After that, peeks see the real pipe.
    if (now - script.late_first_peek < std::chrono::milliseconds(script.late_ms)) {
      if (read != nullptr) *read = 0;
      if (available != nullptr) *available = 0;
      if (left_this_message != nullptr) *left_this_message = 0;
      return TRUE;
    }
  }
  return ::PeekNamedPipe(pipe, data, size, read, available, left_this_message);
}

// The overlapped calls take the byte count from the OVERLAPPED, so `written`
// and `read` may be null.
BOOL WINAPI ScriptedPipeIo::Write(HANDLE pipe, LPCVOID data, DWORD size, LPDWORD written,
                                  LPOVERLAPPED overlapped) {
  const auto begin = Clock::now();
  PipeIoScript& script = current().script_;
  script.writes.emplace_back(static_cast<const char*>(data), size);
  // The write is recorded before any failure applies, so a failing or throwing write still appears
  // in writes. Call numbers start at 1.
  const int call = static_cast<int>(script.writes.size());
  // What running out of memory anywhere between the open and the answer does.
  if (call == script.throw_at_write) throw std::bad_alloc();
  if (call == script.fail_write) {
    ::SetLastError(ERROR_NO_DATA);
    return FALSE;
  }
  // Passing size - 1 leaves the last byte unsent while the caller expects the whole buffer.
  if (call == script.short_write) size -= 1;
  const BOOL started = ::WriteFile(pipe, data, size, written, overlapped);
  // The last error is saved before the time is recorded and then restored, so the bookkeeping
  // cannot change what the caller reads.
  const DWORD error = ::GetLastError();
  script.write_times.push_back({begin, Clock::now()});
  ::SetLastError(error);
  return started;
}

BOOL WINAPI ScriptedPipeIo::Read(HANDLE pipe, LPVOID data, DWORD size, LPDWORD read,
                                 LPOVERLAPPED overlapped) {
  const auto begin = Clock::now();
  PipeIoScript& script = current().script_;
  // The read is counted before any failure applies, so reads includes throwing and abandoned
  // calls.
  const int call = ++script.reads;
  if (call == script.throw_at_read) throw std::bad_alloc();
  if (call == script.short_read) size -= 1;
  // Nothing is issued: the OVERLAPPED only looks started, so the caller's wait never ends until
  // the test completes it by hand.
  if (call == script.abandon_read) {
    overlapped->Internal = STATUS_PENDING;
    script.abandoned_overlapped = overlapped;
    script.abandoned_buffer = static_cast<char*>(data);
    script.read_times.push_back({begin, Clock::now()});
    ::SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  const BOOL started = call == script.hold_read ? HoldRead(script, pipe, data, size, overlapped)
                                                : ::ReadFile(pipe, data, size, read, overlapped);
  const DWORD error = ::GetLastError();
  script.read_times.push_back({begin, Clock::now()});
  ::SetLastError(error);
  return started;
}

}  // namespace tw::discord::test
