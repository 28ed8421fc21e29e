// discord-peer itself: its flags, its strict mode, and the program run as a
// separate process.
#include "tools/discord-peer/peer.h"

#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "discord/ipc_frame.h"
#include "discord/pipe_name.h"
#include "util/file_io.h"
#include "util/win_handles.h"

namespace {

using ::testing::HasSubstr;

tw::UniqueFile Connect(int number) {
  const std::wstring name = tw::discord::PipeName(number);
  return tw::UniqueFile(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
}

bool WriteAll(HANDLE pipe, const std::string& bytes) {
  return tw::WriteAll(pipe, bytes.data(), bytes.size());
}

// Checks the defaults and then every flag. Flags are accepted both as "--flag value" and as
// "--flag=value" (for example --log=peer.log and --pad=64), and one list can mix the two forms.
TEST(DiscordPeerFlagsTest, ParsesEveryFlagAndRejectsBadValues) {
  tw::discord_peer::Options options;
  std::size_t connections = 0;
  std::string error;
  ASSERT_TRUE(tw::discord_peer::ParseFlags({}, &options, &connections, &error));
  EXPECT_EQ(options.pipe_number, 0);
  EXPECT_EQ(connections, 0u);
  EXPECT_FALSE(options.strict || options.silent || options.close || options.never_read);
  EXPECT_EQ(options.pipe_buffer, 2u * 1024 * 1024);
  ASSERT_TRUE(tw::discord_peer::ParseFlags(
      {"--pipe",   "4",        "--log=peer.log", "--connections", "2",
       "--strict", "--at",     "command",        "--delay",       "250",
       "--reply",  "{}",       "--pad=64",       "--opcode",      "9",
       "--length", "1048577",  "--short",        "--silent",      "--close",
       "--refuse", "--reject", "4005",           "--buffer",      "0",
       "--no-read"},
      &options, &connections, &error))
      << error;
  EXPECT_EQ(options.pipe_number, 4);
  EXPECT_EQ(options.log_path, "peer.log");
  EXPECT_EQ(connections, 2u);
  EXPECT_TRUE(options.strict);
  EXPECT_EQ(options.stage, tw::discord_peer::Stage::kCommand);
  EXPECT_EQ(options.delay_ms, 250);
  EXPECT_EQ(options.reply_text, "{}");
  EXPECT_EQ(options.pad_to, std::size_t{64});
  EXPECT_EQ(options.reply_opcode, 9u);
  EXPECT_EQ(options.announce_length, 1048577u);
  EXPECT_TRUE(options.short_frame && options.silent && options.close && options.refuse_handshake);
  EXPECT_EQ(options.reject_code, 4005);
  EXPECT_EQ(options.pipe_buffer, 0u);
  EXPECT_TRUE(options.never_read);

  // Each case is refused: a pipe number out of range, or no value, or a value with trailing
  // characters. Also refused are an unknown stage, a value given to a switch, an unknown flag, an
  // empty value and a negative buffer. "--connections 0" is refused too, although 0 is what the
  // parser reports when the flag is absent.
  const std::vector<std::vector<std::string>> bad = {
      {"--pipe", "10"},   {"--pipe", "-1"},       {"--pipe"}, {"--pipe", "3x"}, {"--at", "ready"},
      {"--strict=1"},     {"--connections", "0"}, {"--wat"},  {"--delay", ""},  {"--log="},
      {"--buffer", "-1"}, {"--no-read=1"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args[0]);
    // A fresh Options per case, so nothing one case sets can change how the next one parses. Only
    // the false result and a non-empty message are checked.
    tw::discord_peer::Options ignored;
    // Cleared so that a non-empty message proves this call wrote it.
    error.clear();
    EXPECT_FALSE(tw::discord_peer::ParseFlags(args, &ignored, &connections, &error));
    EXPECT_FALSE(error.empty());
  }
}

// A frame written in two pieces, the second after the peer has read the
// first, is what the strict mode refuses; in one piece it is accepted.
TEST(DiscordPeerTest, StrictModeRefusesASplitFrame) {
  tw::discord_peer::Options options;
  options.strict = true;
  tw::discord_peer::Peer peer(options);
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;

  // Opcode 0 carries the handshake. The peer logs this payload with opcode=0 and the payload's
  // byte count as its length.
  const std::string handshake = tw::discord::EncodeFrame(0, "{\"v\":1,\"client_id\":\"1\"}");
  {
    // First connection: the whole frame in one write reaches the peer in one read, and the strict
    // peer answers with READY, opcode 1.
    auto pipe = Connect(0);
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(WriteAll(pipe.get(), handshake));
    tw::discord::FrameHeader header;
    std::string payload;
    ASSERT_TRUE(tw::discord_peer::ReadFrameBlocking(pipe.get(), &header, &payload));
    EXPECT_EQ(header.opcode, 1u);
    EXPECT_EQ(payload, tw::discord_peer::Peer::ReadyPayload());
  }
  {
    auto pipe = Connect(0);
    ASSERT_TRUE(pipe);
    // Second connection: the first 8 bytes go out alone.
    ASSERT_TRUE(WriteAll(pipe.get(), handshake.substr(0, 8)));
    // Gives the peer time to read the first piece by itself. Without the pause, both pieces could
    // arrive together and count as one read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The result is not asserted. The peer still needs the rest: the frame is recorded with 2
    // reads only once it is whole.
    WriteAll(pipe.get(), handshake.substr(8));
    tw::discord::FrameHeader header;
    std::string payload;
    // The strict peer closes without answering, so this read fails.
    EXPECT_FALSE(tw::discord_peer::ReadFrameBlocking(pipe.get(), &header, &payload))
        << "answered a split frame";
  }
  // The two connection threads can end in either order. Connections are numbered from 1, so the
  // split frame belongs to connection 2, whichever slot it landed in.
  ASSERT_TRUE(peer.WaitForEndedConnections(2, 5000));
  const auto ended = peer.ended_connections();
  const auto& refused = ended[0].connection == 2 ? ended[0] : ended[1];
  EXPECT_THAT(refused.text, HasSubstr("refused a frame split over 2 reads"));
  const auto frames = peer.frames();
  // The refused frame is recorded as well. Connection 2 is opened only after connection 1 was
  // answered, so the frames list keeps that order.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].reads, 1);
  EXPECT_EQ(frames[1].reads, 2);
}

// The SET_ACTIVITY echo carries the activity and the command's nonce.
TEST(DiscordPeerTest, EchoesTheActivityWithTheNonce) {
  tw::discord_peer::Peer peer(tw::discord_peer::Options{});
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  auto pipe = Connect(0);
  ASSERT_TRUE(pipe);
  tw::discord::FrameHeader header;
  std::string payload;
  ASSERT_TRUE(WriteAll(pipe.get(), tw::discord::EncodeFrame(0, "{\"v\":1,\"client_id\":\"1\"}")));
  ASSERT_TRUE(tw::discord_peer::ReadFrameBlocking(pipe.get(), &header, &payload));
  // The activity's state holds a brace, an escaped quote and another brace inside a JSON string.
  // The expected echo keeps it byte for byte under "data", with "evt" null and the nonce "7-1". So
  // the activity must not be cut at those characters.
  ASSERT_TRUE(WriteAll(
      pipe.get(),
      tw::discord::EncodeFrame(
          1,
          "{\"cmd\":\"SET_ACTIVITY\",\"args\":{\"pid\":1,\"activity\":{\"state\":\"a}\\\"{\","
          "\"assets\":{}}},\"nonce\":\"7-1\"}")));
  ASSERT_TRUE(tw::discord_peer::ReadFrameBlocking(pipe.get(), &header, &payload));
  EXPECT_EQ(payload,
            "{\"cmd\":\"SET_ACTIVITY\",\"data\":{\"state\":\"a}\\\"{\",\"assets\":{}},"
            "\"evt\":null,\"nonce\":\"7-1\"}");
}

// A reply read on the client side is bounded as the launcher bounds it:
// one byte over the bound is refused even when every byte of it arrives,
// and so is an empty one, before anything is allocated for it.
TEST(DiscordPeerTest, ClientReadRefusesTheLengthsTheLauncherRefuses) {
  // reply_text and pad_to act on the handshake reply, the default stage. With no reply_text, READY
  // is padded to pad_to bytes.
  struct Case {
    const char* name;
    std::optional<std::string> reply_text;
    std::optional<std::size_t> pad_to;
    bool read;
  } cases[] = {
      {"at the bound", std::nullopt, tw::discord::kMaxPayloadSize, true},
      {"one byte over the bound", std::nullopt, tw::discord::kMaxPayloadSize + 1, false},
      {"empty", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tw::discord_peer::Options options;
    options.reply_text = c.reply_text;
    options.pad_to = c.pad_to;
    // Each case gets its own peer on pipe 0. It stops at the end of the iteration, which frees the
    // pipe name, so the next case's Start can create the pipe again.
    tw::discord_peer::Peer peer(options);
    std::string error;
    ASSERT_TRUE(peer.Start(&error)) << error;
    auto pipe = Connect(0);
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(WriteAll(pipe.get(), tw::discord::EncodeFrame(0, "{\"v\":1,\"client_id\":\"1\"}")));
    tw::discord::FrameHeader header;
    std::string payload;
    EXPECT_EQ(tw::discord_peer::ReadFrameBlocking(pipe.get(), &header, &payload), c.read);
    if (c.read) {
      // Padding to kMaxPayloadSize yields a payload of exactly that size, which is still read.
      EXPECT_EQ(payload.size(), *c.pad_to);
    }
  }
}

// Copies each char value into one wchar_t, with no code-page conversion.
std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Unix paths from the build reach Windows programs through Wine's Z: drive.
std::string WindowsPath(std::string path) {
  // For example, "/out/discord-peer.exe" becomes "Z:\out\discord-peer.exe". A path that does not
  // start with '/' only has its slashes turned.
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The program: serves one connection, logs its frames, prints one line for
// it and exits.
TEST(DiscordPeerProgramTest, ServesLogsPrintsAndExits) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring log_path = std::wstring(temp) + L"discord-peer-test.log";
  const std::wstring out_path = std::wstring(temp) + L"discord-peer-test.out";
  ::DeleteFileW(log_path.c_str());

  // Inheritable, so that the child can write its standard output into this file. CreateProcessW
  // below passes TRUE to inherit handles.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  tw::UniqueFile out(::CreateFileW(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(out);
  // The executable path is quoted in case it contains spaces. "--connections 1" makes the program
  // exit after its first connection ends.
  std::wstring command = L"\"" + Widen(WindowsPath(DISCORD_PEER_EXE)) +
                         L"\" --pipe 6 --connections 1 --log \"" + log_path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out.get();
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &process))
      << ::GetLastError();
  tw::UniqueKernelHandle process_handle(process.hProcess);
  tw::UniqueKernelHandle thread_handle(process.hThread);
  // The child holds its own inherited copy, so the test's handle is closed before the output is
  // read back.
  out.reset();

  // Wait until the pipe is being served, then talk to it.
  tw::UniqueFile pipe;
  // CreateFileW fails until the child has created the pipe, so this polls every 20 ms, up to 500
  // times (about 10 s).
  for (int i = 0; i < 500 && !pipe; ++i) {
    pipe = Connect(6);
    if (!pipe) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(pipe) << "discord-peer did not serve pipe 6";
  tw::discord::FrameHeader header;
  std::string payload;
  ASSERT_TRUE(WriteAll(pipe.get(), tw::discord::EncodeFrame(0, "{\"v\":1,\"client_id\":\"77\"}")));
  ASSERT_TRUE(tw::discord_peer::ReadFrameBlocking(pipe.get(), &header, &payload));
  EXPECT_THAT(payload, HasSubstr("\"READY\""));
  // Closing the client end ends connection 1 as "closed by the client". With --connections 1, that
  // lets the program exit.
  pipe.reset();

  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
  // A value other than 0, so a failed GetExitCodeProcess still fails the check below.
  DWORD exit_code = 99;
  ::GetExitCodeProcess(process.hProcess, &exit_code);
  EXPECT_EQ(exit_code, 0u);

  std::ifstream log_file(std::filesystem::path(log_path), std::ios::binary);
  std::stringstream log;
  log << log_file.rdbuf();
  // The log holds one line per frame. Here it is the 24-byte handshake, taken in one read, on
  // connection 1.
  EXPECT_EQ(log.str(),
            "connection=1 opcode=0 length=24 reads=1 payload={\"v\":1,\"client_id\":\"77\"}\n");
  std::ifstream out_file(std::filesystem::path(out_path), std::ios::binary);
  std::stringstream printed;
  printed << out_file.rdbuf();
  // The summary line printed to standard output ends with "\r\n".
  EXPECT_EQ(printed.str(),
            "connection 1: handshake for client_id \"77\"; answered the handshake; closed by the "
            "client (1 frame received)\r\n");
  ::DeleteFileW(log_path.c_str());
  ::DeleteFileW(out_path.c_str());
}

}  // namespace
