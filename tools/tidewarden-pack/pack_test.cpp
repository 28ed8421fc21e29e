// tidewarden-pack run as a child process, as a user runs it; its packages
// are checked with the launcher's decryption and by reading their bytes.
#include <windows.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "security/encrypted_package.h"
#include "security/package_writer.h"
#include "security/testing/package_fixture.h"
#include "util/file_io.h"
#include "util/hex.h"

namespace tw::security::test {
namespace {

// Result of one run of the tool. `exit_code` starts at 0xFFFFFFFF, so a run that never started
// matches none of the codes 0, 1 or 2 that the tests expect.
struct ToolRun {
  DWORD exit_code = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

std::wstring ToolPath() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  // `n` is the length `GetModuleFileNameW` reports, so the string stops at the path's end, not at
  // the buffer's end.
  std::wstring path(self, n);
  // Keeps everything up to and including the last backslash or slash of the test's own path and
  // appends the tool's name, so "C:\b\t.exe" gives "C:\b\tidewarden-pack.exe". With no separator,
  // npos + 1 is 0 and only the tool's name is left.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"tidewarden-pack.exe";
}

// Reads everything from a pipe's read end until the writer closes it. The
// tool writes text mode, CR LF line ends; they are compared as LF.
std::string Drain(HANDLE pipe) {
  std::string data;
  // The end of the output is the writer closing its end (a broken pipe).
  ::tw::ReadToEnd(pipe, &data);
  std::string text;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Drops a CR only when an LF follows it, so "a\r\nb" becomes "a\nb", while a lone CR, or one
    // at the very end, is kept.
    if (!(data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n')) text.push_back(data[i]);
  }
  return text;
}

// Quotes the tool's path and every argument. An empty argument becomes "" and still reaches the
// tool as an argument of its own; the empty --chunk-size case depends on that.
std::wstring CommandLine(const std::vector<std::wstring>& args) {
  std::wstring command = L"\"" + ToolPath() + L"\"";
  for (const std::wstring& a : args) command += L" \"" + a + L"\"";
  return command;
}

// Starts the tool with its stdout and stderr on two pipes, and collects both outputs and the exit
// code. It waits up to a minute for the tool to end.
ToolRun RunTool(const std::vector<std::wstring>& args) {
  std::wstring command = CommandLine(args);
  // The pipe handles are created inheritable so the child can take the write ends as its standard
  // handles.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write, err_read, err_write;
  EXPECT_TRUE(::CreatePipe(&out_read, &out_write, &inherit, 0));
  EXPECT_TRUE(::CreatePipe(&err_read, &err_write, &inherit, 0));
  // The read ends are then made non-inheritable. If the child held a copy of a read end, that pipe
  // would not break when the child exits.
  UniqueKernelHandle out_r(out_read), out_w(out_write), err_r(err_read), err_w(err_write);
  ::SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_r.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // The tool gets no standard input at all.
  startup.hStdInput = nullptr;
  startup.hStdOutput = out_w.get();
  startup.hStdError = err_w.get();
  PROCESS_INFORMATION process = {};
  ToolRun run;
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    ADD_FAILURE() << "cannot start the tool";
    return run;
  }
  UniqueKernelHandle child(process.hProcess), thread(process.hThread);
  // The parent's copies of the write ends are released once the child has its own. Otherwise the
  // pipes would never break when the child exits, and `Drain` would not return.
  out_w.reset();
  err_w.reset();
  // The outputs are small: stdout is drained first, then stderr.
  run.out = Drain(out_r.get());
  run.err = Drain(err_r.get());
  // Sixty seconds is the most the test waits. A timeout is reported, and the exit code read next
  // may then still be the running process's value.
  EXPECT_EQ(::WaitForSingleObject(child.get(), 60000), WAIT_OBJECT_0);
  ::GetExitCodeProcess(child.get(), &run.exit_code);
  return run;
}

class PackToolTest : public ::testing::Test {
 protected:
  // Each test gets a fresh fixture, so each one works in its own scratch folder.
  std::wstring Path(const wchar_t* name) const { return folder_ / name; }
  ScratchFolder folder_;
};

// Two keygen runs must give 32-byte files that differ from each other. A third run onto an
// existing key must exit 1 and leave that file byte for byte as it was.
TEST_F(PackToolTest, KeygenWritesThirtyTwoRandomBytesAndNeverOverwrites) {
  const ToolRun first = RunTool({L"keygen", Path(L"a.key")});
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  ASSERT_EQ(RunTool({L"keygen", Path(L"b.key")}).exit_code, 0u);
  const auto a = ReadWholeFile(Path(L"a.key"));
  const auto b = ReadWholeFile(Path(L"b.key"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);

  const ToolRun again = RunTool({L"keygen", Path(L"a.key")});
  EXPECT_EQ(again.exit_code, 1u);
  EXPECT_EQ(again.err, "The key file already exists\n");
  EXPECT_EQ(ReadWholeFile(Path(L"a.key")), a);
}

// SHA-256 of Pattern(10, 4), from an independent implementation.
constexpr char kPattern10Sha256[] =
    "93732f3ddaf4baeef51557c8d0ef624fba53d282218f435e79dfc9d1d3c97821";

// Each format seals the same 10 bytes with chunk size 4. The test then checks the byte layout,
// `inspect`'s report, decryption by the launcher's own code, and `open` both with and without a
// digest.
TEST_F(PackToolTest, SealInspectAndOpenRoundTrip) {
  ASSERT_TRUE(WriteWholeFile(Path(L"k.key"), TestKey()));
  const Bytes plain = Pattern(10, 4);
  ASSERT_TRUE(WriteWholeFile(Path(L"plain.bin"), plain));
  struct Case {
    const char* name;
    std::vector<std::wstring> format_option;
    Bytes version_line;
    std::size_t header;
    std::size_t marker;  // bytes of each record's plaintext before the data
  };
  // `header` is 8 bytes for the version line alone. In format 2 a 16-byte package id follows,
  // giving 24.
  const Case cases[] = {
      {"format 2 by default", {}, Text("VQEXE02\n"), 24, 1},
      {"format 2 asked for", {L"--format", L"2"}, Text("VQEXE02\n"), 24, 1},
      {"format 1", {L"--format", L"1"}, Text("VQEXE01\n"), 8, 0},
  };
  std::vector<Bytes> package_ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> args = {L"seal", L"--key", Path(L"k.key"), L"--chunk-size", L"4"};
    args.insert(args.end(), c.format_option.begin(), c.format_option.end());
    args.insert(args.end(), {Path(L"plain.bin"), Path(L"p.vqe")});
    const ToolRun sealed = RunTool(args);
    ASSERT_EQ(sealed.exit_code, 0u) << sealed.err;
    EXPECT_EQ(sealed.out, std::string("sha256: ") + kPattern10Sha256 + "\n");
    EXPECT_EQ(sealed.err, "");

    // Layout: header, then records of 4, 4 and 2 plain bytes, each with its
    // own nonce (and in format 2 its marker).
    const auto package = ReadWholeFile(Path(L"p.vqe"));
    ASSERT_TRUE(package);
    // Each record adds 32 bytes beside its plain bytes and marker. Format 2 gives 24 + 3 × 33 + 10
    // = 133 bytes; format 1 gives 8 + 3 × 32 + 10 = 114.
    ASSERT_EQ(package->size(), c.header + 3 * (32 + c.marker) + 10);
    EXPECT_EQ(Bytes(package->begin(), package->begin() + 8), c.version_line);
    const Bytes id(package->begin() + 8, package->begin() + c.header);
    // Format 1 has no id, since bytes 8 to 8 are empty, so only the two format-2 ids are gathered.
    if (c.header == 24) package_ids.push_back(id);
    std::set<Bytes> nonces;
    std::size_t offset = c.header;
    for (std::uint32_t want : {4u, 4u, 2u}) {
      // Within a record, the first 4 bytes hold the plaintext length, marker included, and the
      // next 12 the nonce. Format 2's first record reads 4 + 1 = 5. Its offsets run 24, 61, 98 and
      // end at 133.
      EXPECT_EQ(DecodeChunkLength(package->data() + offset), want + c.marker);
      nonces.insert(Bytes(package->begin() + offset + 4, package->begin() + offset + 16));
      offset += 32 + c.marker + want;
    }
    // Three distinct nonces means no record's nonce was reused within the package.
    EXPECT_EQ(nonces.size(), 3u);

    const ToolRun inspected = RunTool({L"inspect", Path(L"p.vqe")});
    ASSERT_EQ(inspected.exit_code, 0u) << inspected.err;
    const std::string header_lines =
        c.header == 8
            ? "header: VQEXE01\n"
            : "header: VQEXE02\npackage id: " + tw::ToLowerHex(id.data(), id.size()) + "\n";
    // `inspect` folds a run of equal sizes, so 4, 4, 2 is shown as "4 x 2, 2".
    EXPECT_EQ(inspected.out, header_lines + "chunks: 3\nplain bytes: 10\nchunk sizes: 4 x 2, 2\n");

    // The launcher's own code opens the package.
    const Bytes key = TestKey();
    // A null return means success. Otherwise the returned text names the failure and is printed
    // with the assertion.
    const char* failure = DecryptPackageFile(Path(L"p.vqe"), Path(L"direct.bin"), key.data());
    ASSERT_EQ(failure, nullptr) << failure;
    EXPECT_EQ(ReadWholeFile(Path(L"direct.bin")), plain);

    const ToolRun opened =
        RunTool({L"open", L"--key", Path(L"k.key"), Path(L"p.vqe"), Path(L"out.bin")});
    ASSERT_EQ(opened.exit_code, 0u) << opened.err;
    EXPECT_EQ(ReadWholeFile(Path(L"out.bin")), plain);
    // And with the digest seal printed.
    ::DeleteFileW(Path(L"out.bin").c_str());
    // out.bin is deleted first, so the check below proves this second run wrote it. The digest is
    // the printed one in capitals, so `open` must accept upper-case hex.
    const ToolRun pinned =
        RunTool({L"open", L"--key", Path(L"k.key"), L"--sha256",
                 L"93732F3DDAF4BAEEF51557C8D0EF624FBA53D282218F435E79DFC9D1D3C97821",
                 Path(L"p.vqe"), Path(L"out.bin")});
    ASSERT_EQ(pinned.exit_code, 0u) << pinned.err;
    EXPECT_EQ(ReadWholeFile(Path(L"out.bin")), plain);
  }
  // Each format-2 package has its own id.
  ASSERT_EQ(package_ids.size(), 2u);
  EXPECT_NE(package_ids[0], package_ids[1]);
}

// No --chunk-size is given here, so the tool's defaults apply. Those are 1048576 plain bytes a
// record for format 1 and 1048575 for format 2. The cases sit at 0 and at the boundaries on each
// side.
TEST_F(PackToolTest, DefaultChunkSizeAndEdgeSizes) {
  ASSERT_TRUE(WriteWholeFile(Path(L"k.key"), TestKey()));
  struct Case {
    std::vector<std::wstring> format_option;
    std::size_t plain_size;
    const char* inspect;  // after the header lines
  };
  // Options come after the two paths in these calls, so the tool must accept them in any position.
  const Case cases[] = {
      {{L"--format", L"1"}, 0, "chunks: 0\nplain bytes: 0\nchunk sizes: none\n"},
      {{L"--format", L"1"}, 1048576, "chunks: 1\nplain bytes: 1048576\nchunk sizes: 1048576\n"},
      {{L"--format", L"1"}, 1048577, "chunks: 2\nplain bytes: 1048577\nchunk sizes: 1048576, 1\n"},
      // Format 2 always has its last record, and a record carries one byte
      // less than format 1's.
      {{}, 0, "chunks: 1\nplain bytes: 0\nchunk sizes: 0\n"},
      {{}, 1048575, "chunks: 1\nplain bytes: 1048575\nchunk sizes: 1048575\n"},
      {{}, 1048576, "chunks: 2\nplain bytes: 1048576\nchunk sizes: 1048575, 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plain_size) +
                 (c.format_option.empty() ? " format 2" : " format 1"));
    const Bytes plain = Pattern(c.plain_size, 7);
    ASSERT_TRUE(WriteWholeFile(Path(L"plain.bin"), plain));
    std::vector<std::wstring> args = {L"seal", Path(L"plain.bin"), Path(L"p.vqe"), L"--key",
                                      Path(L"k.key")};
    args.insert(args.end(), c.format_option.begin(), c.format_option.end());
    ASSERT_EQ(RunTool(args).exit_code, 0u);
    const std::string out = RunTool({L"inspect", Path(L"p.vqe")}).out;
    // Cuts off the header lines, which differ between formats and, in format 2, by package id.
    EXPECT_EQ(out.substr(out.find("chunks: ")), c.inspect);
    ASSERT_EQ(
        RunTool({L"open", L"--key", Path(L"k.key"), Path(L"p.vqe"), Path(L"out.bin")}).exit_code,
        0u);
    EXPECT_EQ(ReadWholeFile(Path(L"out.bin")), plain);
  }
}

// Each case must exit 1 with exactly the given message on stderr. out.bin must still hold "keep
// me", so no failing command replaces an existing output.
TEST_F(PackToolTest, FailuresExitOneWithTheLaunchersMessages) {
  ASSERT_TRUE(WriteWholeFile(Path(L"k.key"), TestKey()));
  ASSERT_TRUE(WriteWholeFile(Path(L"other.key"), TestKey(9)));
  ASSERT_TRUE(WriteWholeFile(Path(L"short.key"), Bytes(16, 1)));
  ASSERT_TRUE(WriteWholeFile(Path(L"plain.bin"), Text("hello")));
  ASSERT_TRUE(WriteWholeFile(Path(L"p.vqe"), SealPackage({Text("hello")})));
  // The version line ends in CR where LF belongs, so the header matches neither format.
  ASSERT_TRUE(WriteWholeFile(Path(L"junk.vqe"), Text("VQEXE01\r rest")));
  // The record claims 5 plaintext bytes, but only 30 bytes follow its length, fewer than a
  // record's 32-byte minimum. The error points at offset 8, where the record starts.
  ASSERT_TRUE(WriteWholeFile(Path(L"cut.vqe"), Concat({Header(), {0, 0, 0, 5}, Bytes(30, 0)})));
  // A zero length is refused by itself, even though enough bytes follow it for a whole record.
  ASSERT_TRUE(WriteWholeFile(Path(L"zero.vqe"), Concat({Header(), {0, 0, 0, 0}, Bytes(40, 0)})));
  ASSERT_TRUE(WriteWholeFile(Path(L"abc.vqe"), SealFormat2Package({Text("ab"), Text("c")})));
  // The id is 15 bytes, one short of the 16 that format 2's 24-byte header needs.
  ASSERT_TRUE(WriteWholeFile(Path(L"short-id.vqe"), Concat({Text("VQEXE02\n"), Bytes(15, 1)})));
  // Only the first of two sealed format-2 records is kept. `open` must report an authentication
  // failure for such a package, not write a shorter plain file.
  ASSERT_TRUE(
      WriteWholeFile(Path(L"no-end.vqe"),
                     Concat({Format2Header(), SealFormat2Records({Text("a"), Text("b")})[0]})));
  // SHA-256 of "abc", and the same with its last digit changed.
  const std::wstring abc_sha256 =
      L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // Still 64 hex digits, so well-formed but wrong, which gives a mismatch rather than a format
  // error.
  const std::wstring wrong_sha256 = abc_sha256.substr(0, 63) + L"e";
  ASSERT_TRUE(WriteWholeFile(Path(L"out.bin"), Text("keep me")));
  struct Case {
    std::vector<std::wstring> args;
    std::string err;
  };
  // The last cases fix the order of checks. The key is read before the digest is parsed: a short
  // key with digest "0" gives the key error. The digest is then parsed before any package is
  // opened: a missing package with digest "0" gives the digest error, not a read error.
  const Case cases[] = {
      {{L"open", L"--key", Path(L"other.key"), Path(L"p.vqe"), Path(L"out.bin")},
       "Package authentication failed\n"},
      {{L"open", L"--key", Path(L"k.key"), Path(L"junk.vqe"), Path(L"out.bin")},
       "Invalid encrypted package\n"},
      {{L"open", L"--key", Path(L"short.key"), Path(L"p.vqe"), Path(L"out.bin")},
       "Invalid AES key\n"},
      {{L"open", L"--key", Path(L"none.key"), Path(L"p.vqe"), Path(L"out.bin")},
       "Unable to read the key file\n"},
      {{L"seal", L"--key", Path(L"short.key"), Path(L"plain.bin"), Path(L"out.bin")},
       "Invalid AES key\n"},
      {{L"seal", L"--key", Path(L"k.key"), Path(L"none.bin"), Path(L"out.bin")},
       "Unable to open the plain file\n"},
      {{L"inspect", Path(L"junk.vqe")}, "Invalid encrypted package\n"},
      {{L"inspect", Path(L"cut.vqe")}, "Truncated chunk record at offset 8\n"},
      {{L"inspect", Path(L"zero.vqe")}, "Invalid chunk length 0 at offset 8\n"},
      {{L"inspect", Path(L"short-id.vqe")}, "Invalid encrypted package\n"},
      {{L"open", L"--key", Path(L"k.key"), Path(L"short-id.vqe"), Path(L"out.bin")},
       "Invalid encrypted package\n"},
      {{L"open", L"--key", Path(L"k.key"), Path(L"no-end.vqe"), Path(L"out.bin")},
       "Package authentication failed\n"},
      {{L"open", L"--key", Path(L"k.key"), L"--sha256", wrong_sha256, Path(L"abc.vqe"),
        Path(L"out.bin")},
       "Package digest mismatch\n"},
      {{L"open", L"--key", Path(L"k.key"), L"--sha256", abc_sha256.substr(0, 63), Path(L"abc.vqe"),
        Path(L"out.bin")},
       "Invalid package digest\n"},
      {{L"open", L"--key", Path(L"k.key"), L"--sha256", abc_sha256.substr(0, 63) + L"x",
        Path(L"abc.vqe"), Path(L"out.bin")},
       "Invalid package digest\n"},
      // The key first, as in the launcher; and no package is looked at.
      {{L"open", L"--key", Path(L"short.key"), L"--sha256", L"0", Path(L"abc.vqe"),
        Path(L"out.bin")},
       "Invalid AES key\n"},
      {{L"open", L"--key", Path(L"k.key"), L"--sha256", L"0", Path(L"none.vqe"), Path(L"out.bin")},
       "Invalid package digest\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::tw::Utf16ToUtf8Lossy(c.args[0]) + " " + c.err);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(ReadWholeFile(Path(L"out.bin")), Text("keep me"));
  }
}

// Each argument list is a usage error. It must exit 2 with the usage text on stderr and must not
// create p.vqe.
TEST_F(PackToolTest, UsageErrorsExitTwo) {
  ASSERT_TRUE(WriteWholeFile(Path(L"k.key"), TestKey()));
  ASSERT_TRUE(WriteWholeFile(Path(L"plain.bin"), Text("hello")));
  const std::wstring key = Path(L"k.key"), plain = Path(L"plain.bin"), out = Path(L"p.vqe");
  // 4294967297 is 2^32 + 1, whose low 32 bits are 1, a valid size; it must still be refused. "-h"
  // where the key path belongs is a usage error here, though "-h" in its own place prints help.
  // 1048576 is refused under the default format, which is 2, but accepted by format 1.
  const std::vector<std::wstring> cases[] = {
      {},
      {L"frobnicate"},
      {L"keygen"},
      {L"seal", plain, out},
      {L"seal", L"--key", key, plain},
      {L"seal", L"--key", key, L"--chunk-size", L"0", plain, out},
      {L"seal", L"--key", key, L"--chunk-size", L"1048577", plain, out},
      {L"seal", L"--key", key, L"--chunk-size", L"12k", plain, out},
      {L"seal", L"--key", key, L"--chunk-size", L"-1", plain, out},
      {L"seal", L"--key"},
      {L"open", key, out, plain},
      {L"inspect"},
      {L"inspect", out, L"--verbose"},
      // An option where a path or a value belongs.
      {L"open", L"--key", L"--chunk-size", plain, out},
      {L"seal", L"--key", L"--key", key, plain, out},
      {L"seal", L"--key", key, L"--chunk-size", L"--key", plain, out},
      {L"open", L"--key", L"-h", plain, out},
      // Chunk sizes: digits only, in range however many leading zeros.
      {L"seal", L"--key", key, L"--chunk-size", L"+1024", plain, out},
      {L"seal", L"--key", key, L"--chunk-size", L" 1024", plain, out},
      {L"seal", L"--key", key, L"--chunk-size", L"", plain, out},
      {L"seal", L"--key", key, L"--chunk-size", L"0000000", plain, out},
      {L"seal", L"--key", key, L"--chunk-size", L"00001048577", plain, out},
      {L"seal", L"--key", key, L"--chunk-size", L"99999999999999999999", plain, out},
      {L"seal", L"--key", key, L"--chunk-size", L"4294967297", plain, out},
      {L"seal", L"--key", key, L"--chunk-size", L"0x400", plain, out},
      // Format 2 records carry at most 1048575 plain bytes.
      {L"seal", L"--key", key, L"--chunk-size", L"1048576", plain, out},
      {L"seal", L"--key", key, L"--format", L"2", L"--chunk-size", L"1048576", plain, out},
      {L"seal", L"--key", key, L"--format", L"1", L"--chunk-size", L"1048577", plain, out},
      // Formats: 1 or 2, written so.
      {L"seal", L"--key", key, L"--format", L"3", plain, out},
      {L"seal", L"--key", key, L"--format", L"0", plain, out},
      {L"seal", L"--key", key, L"--format", L"02", plain, out},
      {L"seal", L"--key", key, L"--format", plain, out},
      // Each option where it belongs.
      {L"seal", L"--key", key, L"--sha256", L"00", plain, out},
      {L"open", L"--key", key, L"--format", L"1", plain, out},
      {L"open", L"--key", key, L"--sha256", plain, out},
      {L"inspect", L"--sha256", L"00", out},
      {L"inspect", L"--format", L"2", out},
      {L"keygen", L"--format", L"2", out},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? std::string("(none)") : ::tw::Utf16ToUtf8Lossy(args.back()));
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 2u);
    // Only a substring is checked, since the full usage text may sit among other lines.
    EXPECT_NE(run.err.find("usage: tidewarden-pack"), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(out));
  }
}

// Cyrillic, accented and CJK names must survive keygen, seal and open, from the quoted command
// line to the files on disk.
TEST_F(PackToolTest, NonAsciiFileNames) {
  const std::wstring key = Path(L"\u043a\u043b\u044e\u0447.key");
  const std::wstring plain = Path(L"donn\u00e9es \u6587.bin");
  const std::wstring package = Path(L"\u043f\u0430\u043a\u0435\u0442.vqe");
  ASSERT_EQ(RunTool({L"keygen", key}).exit_code, 0u);
  ASSERT_TRUE(WriteWholeFile(plain, Text("text")));
  ASSERT_EQ(RunTool({L"seal", L"--key", key, plain, package}).exit_code, 0u);
  ASSERT_EQ(RunTool({L"open", L"--key", key, package, Path(L"\u00e9.out")}).exit_code, 0u);
  EXPECT_EQ(ReadWholeFile(Path(L"\u00e9.out")), Text("text"));
}

// Help shows the usage on stdout, with nothing on stderr, and exits 0, even where other arguments
// would be wrong. "inspect -h x" is one such case.
TEST_F(PackToolTest, HelpPrintsTheUsageAndExitsZero) {
  const std::vector<std::wstring> cases[] = {
      {L"--help"},
      {L"-h"},
      {L"seal", L"--help"},
      {L"open", L"--key", Path(L"k.key"), L"-h"},
      {L"inspect", L"-h", L"x"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::tw::Utf16ToUtf8Lossy(args.back()));
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exit_code, 0u);
    // `rfind` from position 0 only matches at the start, so this checks that stdout begins with
    // the usage's first line.
    EXPECT_EQ(run.out.rfind("usage: tidewarden-pack keygen KEYFILE\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// 2500 plain bytes are split as 1024, 1024 and 2500 − 2048 = 452. A size of 1 gives 2500 one-byte
// records. Each format's largest size leaves a single record.
TEST_F(PackToolTest, ChunkSizeIsTheSameNumberHoweverWritten) {
  ASSERT_TRUE(WriteWholeFile(Path(L"k.key"), TestKey()));
  ASSERT_TRUE(WriteWholeFile(Path(L"plain.bin"), Pattern(2500, 3)));
  struct Case {
    const wchar_t* format;
    const wchar_t* text;
    const char* sizes;
  };
  const Case cases[] = {
      {L"1", L"1024", "1024 x 2, 452"},
      {L"1", L"0001024", "1024 x 2, 452"},
      {L"1", L"000000000000001024", "1024 x 2, 452"},
      {L"1", L"01", "1 x 2500"},
      {L"1", L"1048576", "2500"},
      {L"1", L"0001048576", "2500"},
      {L"2", L"0001024", "1024 x 2, 452"},
      {L"2", L"01", "1 x 2500"},
      {L"2", L"1048575", "2500"},
      {L"2", L"00001048575", "2500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::tw::Utf16ToUtf8Lossy(c.format) + " " + ::tw::Utf16ToUtf8Lossy(c.text));
    const ToolRun sealed = RunTool({L"seal", L"--key", Path(L"k.key"), L"--format", c.format,
                                    L"--chunk-size", c.text, Path(L"plain.bin"), Path(L"p.vqe")});
    ASSERT_EQ(sealed.exit_code, 0u) << sealed.err;
    const ToolRun inspected = RunTool({L"inspect", Path(L"p.vqe")});
    EXPECT_NE(inspected.out.find(std::string("chunk sizes: ") + c.sizes + "\n"), std::string::npos)
        << inspected.out;
  }
}

// Every command whose output path names one of its inputs must fail before writing anything. That
// holds through ".\", "sub\..\" and a change of case. Inputs include the plain file, the package
// and the key.
TEST_F(PackToolTest, OutputThatIsAnInputIsRefused) {
  ASSERT_TRUE(WriteWholeFile(Path(L"k.key"), TestKey()));
  ASSERT_TRUE(WriteWholeFile(Path(L"a.bin"), Text("plain")));
  ASSERT_TRUE(WriteWholeFile(Path(L"p.vqe"), SealPackage({Text("sealed")})));
  ASSERT_TRUE(::CreateDirectoryW(Path(L"sub").c_str(), nullptr));
  const Bytes key = *ReadWholeFile(Path(L"k.key"));
  const Bytes plain = *ReadWholeFile(Path(L"a.bin"));
  const Bytes package = *ReadWholeFile(Path(L"p.vqe"));
  const std::wstring dir = folder_.path();
  struct Case {
    const char* name;
    std::vector<std::wstring> args;
  };
  const Case cases[] = {
      {"seal onto its plain file",
       {L"seal", L"--key", Path(L"k.key"), Path(L"a.bin"), Path(L"a.bin")}},
      {"seal onto .\\ of it",
       {L"seal", L"--key", Path(L"k.key"), Path(L"a.bin"), dir + L"\\.\\a.bin"}},
      {"seal onto sub\\..\\ of it",
       {L"seal", L"--key", Path(L"k.key"), Path(L"a.bin"), dir + L"\\sub\\..\\a.bin"}},
      {"seal onto it in capitals",
       {L"seal", L"--key", Path(L"k.key"), Path(L"a.bin"), Path(L"A.BIN")}},
      {"seal onto the key",
       {L"seal", L"--key", Path(L"k.key"), Path(L"a.bin"), dir + L"\\.\\k.key"}},
      {"open onto its package",
       {L"open", L"--key", Path(L"k.key"), Path(L"p.vqe"), dir + L"\\sub\\..\\p.vqe"}},
      {"open onto the key", {L"open", L"--key", Path(L"k.key"), Path(L"p.vqe"), Path(L"k.key")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.err, "The output file is one of the files this command reads\n");
    EXPECT_EQ(ReadWholeFile(Path(L"k.key")), key);
    EXPECT_EQ(ReadWholeFile(Path(L"a.bin")), plain);
    EXPECT_EQ(ReadWholeFile(Path(L"p.vqe")), package);
    // The listing must be exactly these four entries, so a refused command leaves no extra file
    // behind.
    EXPECT_EQ(ListFolder(dir), (std::vector<std::wstring>{L"a.bin", L"k.key", L"p.vqe", L"sub"}));
  }
  // A different file of the same name elsewhere is fine.
  ASSERT_EQ(
      RunTool({L"open", L"--key", Path(L"k.key"), Path(L"p.vqe"), dir + L"\\sub\\p.vqe"}).exit_code,
      0u);
  // Here the name matches but the folder differs, so the file is not an input and `open` must
  // succeed.
  EXPECT_EQ(ReadWholeFile(dir + L"\\sub\\p.vqe"), Text("sealed"));
}

// Names in the folder with their sizes.
std::vector<std::pair<std::wstring, std::uint64_t>> FolderSizes(const std::wstring& folder) {
  std::vector<std::pair<std::wstring, std::uint64_t>> entries;
  for (const std::wstring& name : ListFolder(folder)) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    std::uint64_t size = 0;
    if (::GetFileAttributesExW((folder + L"\\" + name).c_str(), GetFileExInfoStandard, &data)) {
      // The size is built from its high and low 32-bit halves. An entry whose attributes cannot be
      // read keeps size 0.
      size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    }
    entries.emplace_back(name, size);
  }
  return entries;
}

// The tool is killed after it has written all 4 MiB of plain text but before it can take the held
// destination. No plain file may remain, and out.bin must keep its earlier bytes.
TEST_F(PackToolTest, KilledOpenLeavesNoPlainBytesBehind) {
  ASSERT_TRUE(WriteWholeFile(Path(L"k.key"), TestKey()));
  // Four 1 MiB chunks into a destination that the test holds open, as a
  // scanner would: the tool writes and flushes the plain file, then waits
  // for the destination to be free, until it is killed.
  const std::vector<Bytes> chunks = {Pattern(1 << 20, 1), Pattern(1 << 20, 2), Pattern(1 << 20, 3),
                                     Pattern(1 << 20, 4)};
  ASSERT_TRUE(WriteWholeFile(Path(L"p.vqe"), SealPackage(chunks)));
  const Bytes earlier = Text("earlier plain file");
  ASSERT_TRUE(WriteWholeFile(Path(L"out.bin"), earlier));
  // The held handle keeps out.bin busy, so the tool cannot put its result there while the test
  // runs.
  FileHolder holder(Path(L"out.bin"), 30000);
  std::wstring command =
      CommandLine({L"open", L"--key", Path(L"k.key"), Path(L"p.vqe"), Path(L"out.bin")});
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process));
  UniqueKernelHandle child(process.hProcess), thread(process.hThread);

  std::uint64_t plain_on_disk = 0;
  // Polls every 20 ms, at most 1000 times, about 20 s in all, until some file other than the three
  // inputs reaches 4 × 2^20 = 4194304 bytes.
  for (int i = 0; i < 1000 && plain_on_disk < (4u << 20); ++i) {
    ::Sleep(20);
    for (const auto& [name, size] : FolderSizes(folder_.path())) {
      // Any entry besides the three inputs is taken as the tool's plain file. If there are
      // several, the last one listed sets the value.
      if (name != L"k.key" && name != L"p.vqe" && name != L"out.bin") plain_on_disk = size;
    }
  }
  ASSERT_EQ(plain_on_disk, 4u << 20) << "the tool never wrote the four chunks";
  // Past the flush, well inside the wait for the destination.
  ::Sleep(1000);
  // The tool must still be running, waiting on the destination, when it is killed. Otherwise the
  // test would not be checking a kill at this point.
  ASSERT_EQ(::WaitForSingleObject(child.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(::TerminateProcess(child.get(), 9));
  ASSERT_EQ(::WaitForSingleObject(child.get(), 10000), WAIT_OBJECT_0);
  std::printf("plain bytes on disk when killed: %llu; left after: %zu entries besides the inputs\n",
              static_cast<unsigned long long>(plain_on_disk),
              ListFolder(folder_.path()).size() - 3);
  // After the kill, only the three inputs remain: no partly or fully written plain file is left in
  // the folder.
  EXPECT_EQ(ListFolder(folder_.path()),
            (std::vector<std::wstring>{L"k.key", L"out.bin", L"p.vqe"}));
  EXPECT_EQ(ReadWholeFile(Path(L"out.bin")), earlier);
}

// A named-pipe path given as the package must be refused with the invalid-package message within 5
// s. The tool must print nothing on stdout and create no file.
TEST_F(PackToolTest, SourceThatIsNoDiskFileIsRefusedAtOnce) {
  ASSERT_TRUE(WriteWholeFile(Path(L"k.key"), TestKey()));
  // A pipe whose server connects and then never writes: a read of it would
  // wait until the server goes (a minute here).
  const std::vector<std::vector<std::wstring>> commands = {{L"inspect"},
                                                           {L"open", L"--key", Path(L"k.key")}};
  for (const std::vector<std::wstring>& command : commands) {
    SCOPED_TRACE(::tw::Utf16ToUtf8Lossy(command[0]));
    // The pipe carries no bytes and is kept open, so any read of it would block rather than see an
    // end.
    PipeSource source(Bytes{}, /*hold_open=*/true);
    std::vector<std::wstring> args = command;
    args.push_back(source.path());
    if (command[0] == L"open") args.push_back(Path(L"out.bin"));
    const ULONGLONG start = ::GetTickCount64();
    const ToolRun run = RunTool(args);
    const ULONGLONG elapsed = ::GetTickCount64() - start;
    EXPECT_EQ(run.exit_code, 1u);
    EXPECT_EQ(run.err, "Invalid encrypted package\n");
    EXPECT_EQ(run.out, "");
    // Five seconds is well below the wait a blocking read would cause, so passing shows the tool
    // never read from the pipe.
    EXPECT_LT(elapsed, 5000u);
    EXPECT_EQ(ListFolder(folder_.path()), std::vector<std::wstring>{L"k.key"});
  }
}

}  // namespace
}  // namespace tw::security::test
