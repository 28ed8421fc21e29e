// The seam of the Discord connection: its pipe opens, reads and writes go
// through this table of calls.
//
// A real pipe never reports a short read after it has announced enough
// bytes, nor leaves a read pending once its bytes are there, and a write
// can only be made to fail by racing the other end; nor can a test time
// exactly when a peek first sees the bytes. The tests (and the latency
// benchmark, which times each call) swap these calls to produce those
// failures and timings, to count the writes and to see how the pipe is
// opened.
// The product itself only ever uses the platform calls. Each entry defaults
// to the platform call of the same name, and a null entry stands for it.
#ifndef DISCORD_PIPE_IO_SEAM_H_
#define DISCORD_PIPE_IO_SEAM_H_

#include <windows.h>

#include "util/file_io.h"
#include "util/seam.h"

namespace tw::discord {

using CreateFileCall = decltype(&::CreateFileW);
using PeekNamedPipeCall = decltype(&::PeekNamedPipe);

// Reads and writes are issued overlapped: the byte-count pointer is null and
// the count comes from the OVERLAPPED.
struct PipeIoApi {
  CreateFileCall create_file = &::CreateFileW;
  ReadFileCall read_file = &::ReadFile;
  WriteFileCall write_file = &::WriteFile;
  // How many bytes wait in the pipe: the polls before each read.
  PeekNamedPipeCall peek_named_pipe = &::PeekNamedPipe;
};

// The table in use; reach it through the two functions below.
inline SeamTable<PipeIoApi, &PipeIoApi::create_file, &PipeIoApi::read_file, &PipeIoApi::write_file,
                 &PipeIoApi::peek_named_pipe>
    g_pipe_io_api_seam;

// The table in use; never holds a null entry.
inline const PipeIoApi& CurrentPipeIoApi() { return g_pipe_io_api_seam.current(); }

// Installs `api` for every later pipe open, peek, read and write and returns
// the table it replaces. For tests only; not thread-safe: call only while no
// update runs.
inline PipeIoApi SetPipeIoApiForTesting(const PipeIoApi& api) {
  return g_pipe_io_api_seam.Install(api);
}

}  // namespace tw::discord

#endif  // DISCORD_PIPE_IO_SEAM_H_
