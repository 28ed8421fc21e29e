// Package decryption end to end through the channel handler, on real files
// and the real bcrypt of the test's Wine prefix: what a package decrypts to,
// which packages fail with which answer and leave the destination as it
// was, and the file calls of a decryption. The handler's own argument checks
// are in security_channel_handler_test.cpp, the temporary file's in
// replacement_file_test.cpp, the source's in file_byte_source_test.cpp.
#include "security/encrypted_package.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <psapi.h>

#include <string>
#include <vector>

#include "security/security_channel_handler.h"
#include "security/testing/fake_crypto_provider.h"
#include "security/testing/package_fixture.h"
#include "util/hex.h"

namespace tw::security::test {
namespace {

constexpr char kAuthFailed[] = "Package authentication failed";
constexpr char kInvalidPackage[] = "Invalid encrypted package";

// The bytes of a hexadecimal literal of these tests (which are well-formed).
Bytes FromHex(std::string_view hex) { return tw::ParseHex(hex).value(); }

using PackageTest = PackageFilesTest;

TEST_F(PackageTest, DecryptsAPackageSealedElsewhere) {
  // Two records made with an independent AES-GCM implementation: key 00..1f,
  // additional data "VQEXE01".
  const Bytes package = Concat(
      {Header(), LengthField(15), FromHex("101112131415161718191a1b"),
       FromHex("8c07c96b08a7e2ff3e73ab60ef51ac0c"), FromHex("1290fd363aa45bdfa6556b757a1702"),
       LengthField(6), FromHex("a0a0a0a0a0a0a0a0a0a0a0a0"),
       FromHex("90f5355ff4f11df15b98ecb604c10757"), FromHex("254e4297c9ab")});
  WritePackage(package);
  const Answer answer = DecryptFiles(Package(), Destination());
  ASSERT_TRUE(IsSuccess(answer));
  EXPECT_EQ(answer.value, flutter::EncodableValue(true));
  EXPECT_EQ(ReadWholeFile(Destination()),
            Concat({Text("one small chunk"), Bytes{0x00, 0xFF}, Text(" two")}));
  EXPECT_EQ(ListFolder(folder_.path()), (std::vector<std::wstring>{L"package.vqe", L"plain.bin"}));

  // The sealer used by the other tests makes the same bytes.
  ChunkSealer sealer;
  std::string error;
  const Bytes key = TestKey();
  ASSERT_TRUE(sealer.Init(key.data(), key.size(), &error));
  Bytes record;
  const Bytes nonce = FromHex("101112131415161718191a1b");
  ASSERT_TRUE(sealer.Seal(Text("one small chunk").data(), 15, nonce.data(), &record));
  EXPECT_EQ(Concat({Header(), record}), Bytes(package.begin(), package.begin() + 8 + 32 + 15));
}

TEST_F(PackageTest, RoundTripsChunksOfManySizesIncludingTheLargest) {
  const std::vector<Bytes> chunks = {Pattern(1, 1),  Pattern(15, 2),    Pattern(16, 3),
                                     Pattern(17, 4), Pattern(65537, 5), Pattern(1048576, 6),
                                     Pattern(3, 7)};
  WritePackage(SealPackage(chunks));
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(ReadWholeFile(Destination()), Concat(chunks));
}

TEST_F(PackageTest, HeaderAloneGivesAnEmptyFile) {
  WritePackage(Header());
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(ReadWholeFile(Destination()), Bytes{});
  // An existing destination is replaced by the empty plain file.
  ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(ReadWholeFile(Destination()), Bytes{});
}

TEST_F(PackageTest, SuccessReplacesAnExistingDestination) {
  ASSERT_TRUE(WriteWholeFile(Destination(), Pattern(5000, 9)));
  WritePackage(SealPackage({Text("new")}));
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(ReadWholeFile(Destination()), Text("new"));
  EXPECT_EQ(ListFolder(folder_.path()), (std::vector<std::wstring>{L"package.vqe", L"plain.bin"}));
}

TEST_F(PackageTest, BadPackagesLeaveTheDestinationAsItWas) {
  const Bytes good = SealPackage({Pattern(40, 1), Pattern(50, 2), Pattern(30, 3)});
  const std::size_t second_tag = 8 + (32 + 40) + 4 + 12;
  Bytes altered_tag = good;
  altered_tag[second_tag] ^= 0x01;
  Bytes cr_header = good;
  cr_header[7] = '\r';
  Bytes lower_header = good;
  lower_header[0] = 'v';
  const Bytes filler(64, 0);
  struct Case {
    const char* name;
    Bytes package;
    Bytes key;
    std::string message;
  };
  const Case cases[] = {
      {"empty file", {}, TestKey(), kInvalidPackage},
      {"seven bytes", Text("VQEXE01"), TestKey(), kInvalidPackage},
      {"carriage return ends the header", cr_header, TestKey(), kInvalidPackage},
      {"header in lower case", lower_header, TestKey(), kInvalidPackage},
      {"header and one byte", Concat({Header(), {0x00}}), TestKey(), kAuthFailed},
      {"header and three bytes", Concat({Header(), {0x00, 0x00, 0x01}}), TestKey(), kAuthFailed},
      {"length 0", Concat({Header(), LengthField(0), filler}), TestKey(), kAuthFailed},
      // Sealed correctly, so only the length bound can refuse it.
      {"length 1048577", Concat({Header(), SealRecordOfAnyLength(Pattern(1048577, 8), 1)}),
       TestKey(), kAuthFailed},
      {"length beyond the file", Concat({Header(), LengthField(100), filler}), TestKey(),
       kAuthFailed},
      {"second tag altered", altered_tag, TestKey(), kAuthFailed},
      {"wrong key", good, TestKey(1), kAuthFailed},
      {"last record cut short", Bytes(good.begin(), good.end() - 1), TestKey(), kAuthFailed},
      {"stray bytes after the last record", Concat({good, {0x00, 0x00}}), TestKey(), kAuthFailed},
      {"record header without ciphertext", Concat({good, LengthField(1), Bytes(28, 0)}), TestKey(),
       kAuthFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePackage(c.package);
    ExpectFailureLeavesDestination(c.message,
                                   [&] { return DecryptFiles(Package(), Destination(), c.key); });
  }
}

TEST_F(PackageTest, MissingSourceLeavesNoDestination) {
  ExpectFailureLeavesDestination(
      kInvalidPackage, [&] { return DecryptFiles(folder_ / L"absent.vqe", Destination()); });
}

TEST_F(PackageTest, ExchangedRecordsStillDecryptInTheirNewOrder) {
  const Bytes first = SealRecords({Text("first chunk")});
  Bytes second_only = SealRecords({Text("x"), Text("second")});
  const Bytes second(second_only.begin() + 33, second_only.end());
  WritePackage(Concat({Header(), second, first}));
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(ReadWholeFile(Destination()), Text("secondfirst chunk"));
}

TEST_F(PackageTest, DestinationNamingTheSourceIsReplacedOnlyOnSuccess) {
  Bytes bad = SealPackage({Text("first"), Text("second")});
  bad.back() ^= 0x40;
  WritePackage(bad);
  EXPECT_TRUE(IsError(DecryptFiles(Package(), Package()), "decrypt_failed", kAuthFailed));
  EXPECT_EQ(ReadWholeFile(Package()), bad);

  WritePackage(SealPackage({Text("first"), Text("second")}));
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Package())));
  EXPECT_EQ(ReadWholeFile(Package()), Text("firstsecond"));
  EXPECT_EQ(ListFolder(folder_.path()), std::vector<std::wstring>{L"package.vqe"});
}

TEST_F(PackageTest, DestinationThatCannotBeWrittenIsReported) {
  WritePackage(SealPackage({Text("abc")}));
  // No such folder: the temporary file cannot be made.
  EXPECT_TRUE(IsError(DecryptFiles(Package(), folder_ / L"no-such-folder\\plain.bin"),
                      "decrypt_failed", "Unable to create the destination file"));
  // A path that names a folder rather than a file.
  EXPECT_TRUE(IsError(DecryptFiles(Package(), folder_.path() + L"\\"), "decrypt_failed",
                      "Unable to create the destination file"));
  // An existing folder cannot be replaced by a file; it keeps its content.
  const std::wstring taken = folder_ / L"taken";
  ASSERT_TRUE(::CreateDirectoryW(taken.c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(taken + L"\\inside.txt", Text("kept")));
  EXPECT_TRUE(IsError(DecryptFiles(Package(), taken), "decrypt_failed",
                      "Unable to replace the destination file"));
  EXPECT_EQ(ReadWholeFile(taken + L"\\inside.txt"), Text("kept"));
  EXPECT_EQ(ListFolder(folder_.path()), (std::vector<std::wstring>{L"package.vqe", L"taken"}));
  // The package's own failures come first.
  WritePackage(Text("not a package"));
  EXPECT_TRUE(IsError(DecryptFiles(Package(), folder_ / L"no-such-folder\\plain.bin"),
                      "decrypt_failed", kInvalidPackage));
}

TEST_F(PackageTest, NonAsciiPaths) {
  const std::wstring sub = folder_ / L"\u043f\u0430\u043a\u0435\u0442 \u00fc \u6587\u4ef6";
  ASSERT_TRUE(::CreateDirectoryW(sub.c_str(), nullptr));
  const std::wstring source = sub + L"\\\u0434\u0430\u043d\u043d\u044b\u0435.vqe";
  const std::wstring destination = sub + L"\\plain-\u00e9\U0001F600.bin";
  ASSERT_TRUE(WriteWholeFile(source, SealPackage({Text("unicode")})));
  ASSERT_TRUE(IsSuccess(DecryptFiles(source, destination)));
  EXPECT_EQ(ReadWholeFile(destination), Text("unicode"));
}

TEST_F(PackageTest, RelativePathsResolveAgainstTheCurrentDirectory) {
  WritePackage(SealPackage({Text("relative")}));
  wchar_t previous[MAX_PATH];
  ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, previous), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(folder_.path().c_str()));
  const Answer answer =
      Call("decryptPackage",
           flutter::EncodableValue(DecryptArguments("package.vqe", "out.bin", TestKey())));
  ::SetCurrentDirectoryW(previous);
  ASSERT_TRUE(IsSuccess(answer));
  EXPECT_EQ(ReadWholeFile(folder_ / L"out.bin"), Text("relative"));
}

TEST_F(PackageTest, ProviderFailures) {
  WritePackage(SealPackage({Text("abc")}));
  {
    FakeCryptoProvider provider;
    provider.FailToOpen();
    ExpectFailureLeavesDestination("AES unavailable",
                                   [&] { return DecryptFiles(Package(), Destination()); });
    EXPECT_EQ(provider.requested(), (std::vector<std::wstring>{L"AES", L"AES"}));
  }
  {
    // A hash provider takes no chaining mode: the key setup fails for real.
    FakeCryptoProvider provider;
    provider.OpenInstead(L"SHA256");
    ExpectFailureLeavesDestination("AES key setup failed",
                                   [&] { return DecryptFiles(Package(), Destination()); });
  }
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
}

TEST_F(PackageTest, ReportsProgressPerChunk) {
  const Bytes package = SealPackage({Pattern(100, 1), Pattern(200, 2)});
  WritePackage(package);
  std::vector<std::uint64_t> done;
  const Bytes key = TestKey();
  const char* failure = DecryptPackageFile(Package(), Destination(), key.data(),
                                           [&](std::uint64_t d, std::uint64_t total) {
                                             done.push_back(d);
                                             EXPECT_EQ(total, package.size());
                                           });
  ASSERT_EQ(failure, nullptr) << failure;
  EXPECT_EQ(done, (std::vector<std::uint64_t>{8 + 132, package.size()}));
}

TEST_F(PackageTest, UnreadableHeaderIsNoPackageAndUnreadableRecordFailsAuthentication) {
  // Reads of the package fail after `served` bytes, as the reads of a
  // failing disk do, though the whole package is there. The record cases
  // read the header in full, so the file does deliver.
  const Bytes good = SealPackage({Pattern(100, 1), Pattern(100, 2)});
  WritePackage(good);
  struct Case {
    const char* name;
    std::size_t served;
    std::string message;
  };
  const Case cases[] = {
      {"nothing readable", 0, kInvalidPackage},
      {"header cut by a read error", 5, kInvalidPackage},
      {"first record cut by a read error", 8 + 20, kAuthFailed},
      {"second ciphertext cut by a read error", 8 + 132 + 32 + 50, kAuthFailed},
  };
  RecordingFileOperations files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailureLeavesDestination(c.message, [&] {
      files.FailReadsAfter(c.served);
      return DecryptFiles(Package(), Destination());
    });
  }
}

// Peak private bytes and peak working set of the process.
std::pair<SIZE_T, SIZE_T> PeakMemory() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  EXPECT_TRUE(::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters));
  return {counters.PeakPagefileUsage, counters.PeakWorkingSetSize};
}

TEST_F(PackageTest, OversizedLengthIsRefusedBeforeAnyBufferIsMade) {
  // 40 bytes: the header and one record header claiming far more than the
  // file holds. Smaller claim first, so that a missing bound shows up before
  // the 4 GiB claim would zero-fill two buffers of that size.
  for (std::uint32_t claimed : {0x01000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(claimed);
    const Bytes package = Concat({Header(), LengthField(claimed), Pattern(28, 3)});
    ASSERT_EQ(package.size(), 40u);
    WritePackage(package);
    const auto before = PeakMemory();
    const Answer answer = DecryptFiles(Package(), Destination());
    const auto after = PeakMemory();
    EXPECT_TRUE(IsError(answer, "decrypt_failed", kAuthFailed));
    ASSERT_LT(after.first - before.first, SIZE_T{4} << 20) << "peak private bytes grew";
    ASSERT_LT(after.second - before.second, SIZE_T{4} << 20) << "peak working set grew";
  }
}

TEST_F(PackageTest, FileCallsInOrderAndEachFailureReported) {
  WritePackage(SealPackage({Text("first"), Text("second")}));
  RecordingFileOperations files;

  // The bytes are on disk before the file gets the destination's name, and it
  // keeps the delete-on-close mark until then. The POSIX rename comes first;
  // Wine refuses it, so the classic rename follows.
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(files.calls(),
            (std::vector<std::string>{"delete-on-close", "write", "write", "flush", "attributes",
                                      "keep", "rename-posix", "rename"}));
  EXPECT_EQ(ReadWholeFile(Destination()), Text("firstsecond"));
  ::DeleteFileW(Destination().c_str());

  struct Case {
    const char* failing;
    DWORD error;
    std::string message;
  };
  const Case cases[] = {
      {"delete-on-close", ERROR_ACCESS_DENIED, "Unable to create the destination file"},
      {"write", ERROR_DISK_FULL, "Unable to write the destination file"},
      {"flush", ERROR_IO_DEVICE, "Unable to write the destination file"},
      {"keep", ERROR_ACCESS_DENIED, "Unable to replace the destination file"},
      // Not a refusal of the class: the classic rename is not tried.
      {"rename-posix", ERROR_WRITE_PROTECT, "Unable to replace the destination file"},
      {"rename", ERROR_WRITE_PROTECT, "Unable to replace the destination file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    ExpectFailureLeavesDestination(c.message, [&] {
      files.Clear();
      files.Fail(c.failing, c.error);
      const Answer answer = DecryptFiles(Package(), Destination());
      files.Fail("", ERROR_SUCCESS);
      return answer;
    });
  }
}

TEST_F(PackageTest, EachPlainChunkIsWipedOnceWritten) {
  // Chunks of one size, then a smaller one: the plain buffer is made once,
  // so each write's bytes can still be looked at when the next call comes.
  const std::vector<Bytes> chunks = {Pattern(4096, 1), Pattern(4096, 2), Pattern(4096, 3),
                                     Pattern(100, 4)};
  WritePackage(SealPackage(chunks));
  RecordingFileOperations files;
  files.CheckWipeAfterEachWrite();
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(files.checked_writes(), 4);
  EXPECT_EQ(files.unwiped_writes(), std::vector<std::string>{});
  EXPECT_EQ(ReadWholeFile(Destination()), Concat(chunks));
}

}  // namespace
}  // namespace tw::security::test
