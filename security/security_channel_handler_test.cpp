// The channel glue of "fernbrook/security": dispatch by method name, the
// arguments each method reads and the answers to wrong ones, none of which
// touches a file or the stored token, and the out-of-memory answer of
// "decryptPackage". The services behind it have their own tests
// (token_store_test.cpp, device_identity_test.cpp, encrypted_package_test.cpp).
#include "security/security_channel_handler.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <wincred.h>

#include <optional>
#include <string>
#include <vector>

#include "security/testing/package_fixture.h"
#include "security/testing/security_support.h"
#include "security/token_store.h"
#include "testing/allocation_failure.h"
#include "util/hex.h"

namespace tw::security::test {
namespace {

// The token tests below read and clear the one credential of the machine.
const ::testing::Environment* const kLock =
    ::testing::AddGlobalTestEnvironment(new MachineStateEnvironment);

// The message DecryptPackage gives for a "sha256" entry that is not a string of exactly 64
// hexadecimal digits. The handler's own constant sits in its unnamed namespace, so the test spells
// the text out again.
constexpr char kInvalidDigest[] = "Invalid package digest";

// SHA-256 of "abc" (FIPS 180-2).
constexpr char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The stored credential as the platform returns it, or nothing.
UniqueCredential ReadStored() {
  // The return of CredReadW is not looked at. Callers only test whether the holder ended up
  // holding a credential.
  UniqueCredential credential;
  ::CredReadW(kTokenTargetName, CRED_TYPE_GENERIC, 0, credential.put());
  return credential;
}

// A package and a destination in a scratch folder, and no stored token.
class SecurityChannelHandlerTest : public PackageFilesTest {
 protected:
  // Deleting before and after each test means every case starts with no stored token and leaves
  // none behind. A delete that finds nothing to delete is simply ignored.
  void SetUp() override { ::CredDeleteW(kTokenTargetName, CRED_TYPE_GENERIC, 0); }
  void TearDown() override { ::CredDeleteW(kTokenTargetName, CRED_TYPE_GENERIC, 0); }
};

// ---------------------------------------------------------------------------
// Dispatch, and the token methods' arguments.

TEST_F(SecurityChannelHandlerTest, WriteTokenRejectsAnythingButABareString) {
  // A map that holds the token under "token" must still be refused, because only a bare string is
  // read as the token.
  flutter::EncodableMap wrapped;
  wrapped.emplace(flutter::EncodableValue("token"), flutter::EncodableValue("abc"));
  struct Case {
    const char* name;
    // std::nullopt stands for a call with no arguments at all, which differs from arguments that
    // hold an EncodableValue of null.
    std::optional<flutter::EncodableValue> arguments;
  };
  const Case cases[] = {
      {"no arguments", std::nullopt},
      {"null", flutter::EncodableValue()},
      {"map holding the token", flutter::EncodableValue(wrapped)},
      {"int", flutter::EncodableValue(int32_t{42})},
      {"bytes", flutter::EncodableValue(std::vector<std::uint8_t>{'a', 'b'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // WriteToken reads its argument with GetIf<std::string>. So every case that is not a string
    // gets the same "invalid" answer, and nothing reaches the credential store.
    EXPECT_TRUE(IsError(Call("writeToken", c.arguments), "invalid", "Missing token"));
    EXPECT_FALSE(ReadStored());
  }
}

// readToken and deleteToken are handed arguments of the wrong type. They succeed because they
// never look at them: the read still returns "kept", and the delete still clears it.
TEST_F(SecurityChannelHandlerTest, ArgumentsOfOtherMethodsAreNotRead) {
  ASSERT_TRUE(IsSuccess(Call("writeToken", flutter::EncodableValue("kept"))));
  const Answer read = Call("readToken", flutter::EncodableValue(int32_t{7}));
  ASSERT_TRUE(IsSuccess(read));
  EXPECT_EQ(read.value, flutter::EncodableValue("kept"));
  EXPECT_TRUE(IsSuccess(Call("deleteToken", flutter::EncodableValue("kept"))));
  EXPECT_FALSE(ReadStored());
}

TEST_F(SecurityChannelHandlerTest, UnknownNamesAreNotImplemented) {
  // Method names are compared exactly. Other casing, a leading or trailing blank, or an empty name
  // all fall through to NotImplemented.
  for (const char* name : {"WriteToken", "writeToken ", " readToken", "readtoken", "gethardwareid",
                           "decryptpackage", "", "start"}) {
    SCOPED_TRACE(name);
    const Answer answer = Call(name, flutter::EncodableValue("x"));
    // Even an unknown name is answered, and answered only once.
    EXPECT_EQ(answer.count, 1);
    EXPECT_EQ(answer.kind, Answer::Kind::kNotImplemented);
  }
}

TEST_F(SecurityChannelHandlerTest, DecryptPackageWithoutAMapIsInvalid) {
  // No arguments, null, a string and a list are all not a map. This is the only path where the
  // code is "invalid" rather than "decrypt_failed".
  const std::optional<flutter::EncodableValue> cases[] = {
      std::nullopt,
      flutter::EncodableValue(),
      flutter::EncodableValue("source"),
      flutter::EncodableValue(flutter::EncodableList{flutter::EncodableValue("a")}),
  };
  for (const auto& arguments : cases) {
    EXPECT_TRUE(IsError(Call("decryptPackage", arguments), "invalid", "Missing arguments"));
  }
}

// ---------------------------------------------------------------------------
// The arguments of "decryptPackage", and running out of memory in it.

TEST_F(SecurityChannelHandlerTest, ArgumentFailuresTouchNoFile) {
  // A real, valid package exists here. A failure that reached the files would therefore answer
  // some other message or change the destination.
  WritePackage(SealPackage({Text("abc")}));
  const std::string source = ::tw::Utf16ToUtf8Lossy(Package());
  const std::string destination = ::tw::Utf16ToUtf8Lossy(Destination());
  // Both helpers start from a complete, valid argument map and change one entry, so each case
  // differs from a working call in one place.
  auto with = [&](const char* key, flutter::EncodableValue value) {
    flutter::EncodableMap map = DecryptArguments(source, destination, TestKey());
    map[flutter::EncodableValue(key)] = std::move(value);
    return map;
  };
  auto without = [&](const char* key) {
    flutter::EncodableMap map = DecryptArguments(source, destination, TestKey());
    map.erase(flutter::EncodableValue(key));
    return map;
  };
  // These combined maps pin down the order of checks. A missing source is reported before a key of
  // the wrong type, and a source of the wrong type before a missing key. "\xC3" is a lead byte
  // with no continuation, yet the 16-byte key is reported first.
  flutter::EncodableMap no_source_bad_key = without("source");
  no_source_bad_key[flutter::EncodableValue("key")] = flutter::EncodableValue("not bytes");
  flutter::EncodableMap bad_source_no_key = with("source", flutter::EncodableValue(int32_t{1}));
  bad_source_no_key.erase(flutter::EncodableValue("key"));
  flutter::EncodableMap short_key_bad_path = with("key", flutter::EncodableValue(Bytes(16, 1)));
  short_key_bad_path[flutter::EncodableValue("source")] = flutter::EncodableValue("\xC3");

  struct Case {
    const char* name;
    flutter::EncodableMap map;
    std::string message;
  };
  // The order traced through ReadRequest is: look up and type-check source, destination and key;
  // then check the key's size; then the digest; then convert both paths.
  const Case cases[] = {
      {"no key", without("key"), "invalid map<K, T> key"},
      {"no source", without("source"), "invalid map<K, T> key"},
      {"no destination", without("destination"), "invalid map<K, T> key"},
      {"key as a string", with("key", flutter::EncodableValue("0123456789abcdef0123456789abcdef")),
       "bad variant access"},
      {"source as an int", with("source", flutter::EncodableValue(int32_t{1})),
       "bad variant access"},
      {"destination as bytes", with("destination", flutter::EncodableValue(Bytes{'a'})),
       "bad variant access"},
      {"missing source decides before a bad key", no_source_bad_key, "invalid map<K, T> key"},
      {"bad source decides before a missing key", bad_source_no_key, "bad variant access"},
      {"16-byte key", with("key", flutter::EncodableValue(Bytes(16, 1))), "Invalid AES key"},
      {"24-byte key", with("key", flutter::EncodableValue(Bytes(24, 1))), "Invalid AES key"},
      {"33-byte key", with("key", flutter::EncodableValue(Bytes(33, 1))), "Invalid AES key"},
      {"empty key", with("key", flutter::EncodableValue(Bytes{})), "Invalid AES key"},
      {"key decides before the path", short_key_bad_path, "Invalid AES key"},
      {"ill-formed source", with("source", flutter::EncodableValue(source + "\xFF")),
       "Invalid file path"},
      {"surrogate in destination",
       with("destination", flutter::EncodableValue(destination + "\xED\xA0\x80")),
       "Invalid file path"},
      {"NUL in destination",
       with("destination", flutter::EncodableValue(destination + std::string("\0.txt", 5))),
       "Invalid file path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailureLeavesDestination(
        c.message, [&] { return Call("decryptPackage", flutter::EncodableValue(c.map)); });
  }
}

// ReadRequest only finds the entries it names. An unknown string entry and an entry keyed by an
// int are both passed over, and the call decrypts as usual.
TEST_F(SecurityChannelHandlerTest, ExtraEntriesAreIgnored) {
  WritePackage(SealPackage({Text("abc")}));
  flutter::EncodableMap map = DecryptArguments(::tw::Utf16ToUtf8Lossy(Package()),
                                               ::tw::Utf16ToUtf8Lossy(Destination()), TestKey());
  map.emplace(flutter::EncodableValue("overwrite"), flutter::EncodableValue(false));
  map.emplace(flutter::EncodableValue(int32_t{3}), flutter::EncodableValue());
  ASSERT_TRUE(IsSuccess(Call("decryptPackage", flutter::EncodableValue(map))));
  EXPECT_EQ(ReadWholeFile(Destination()), Text("abc"));
}

TEST_F(SecurityChannelHandlerTest, IllFormedUtf8PathsAnswerTheirFailureWithoutTouchingAFile) {
  // Overlong, surrogate, out-of-range and cut sequences: each would name
  // some file if it were decoded leniently (E0 82 80 as U+0080, C0 AF as
  // '/'), so it must be refused before any file is opened.
  WritePackage(SealPackage({Text("abc")}));
  const std::string source = ::tw::Utf16ToUtf8Lossy(Package());
  const std::string destination = ::tw::Utf16ToUtf8Lossy(Destination());
  // The sequences are: overlong '/' in two and three bytes; overlong U+0080; overlong '/' in four
  // bytes; overlong U+FFFF; a lone high surrogate; a value above U+10FFFF; and a three-byte
  // sequence cut after two bytes.
  const std::string sequences[] = {
      "\xC0\xAF",         "\xE0\x80\xAF", "\xE0\x82\x80",     "\xF0\x80\x80\xAF",
      "\xF0\x8F\xBF\xBF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82",
  };
  for (const std::string& bad : sequences) {
    SCOPED_TRACE(::testing::PrintToString(bad));
    // The third path puts the bad bytes in the middle of a file name inside the scratch folder,
    // not only at the end of a path.
    const std::pair<std::string, std::string> paths[] = {
        {source + bad, destination},
        {source, destination + bad},
        {source, ::tw::Utf16ToUtf8Lossy(folder_.path()) + "\\x" + bad + "y.bin"},
    };
    for (const auto& [from, to] : paths) {
      // With no opens and no file calls recorded, the refusal came before DecryptPackageFile was
      // reached.
      RecordingFileOperations files;
      ExpectFailureLeavesDestination("Invalid file path", [&] {
        return Call("decryptPackage",
                    flutter::EncodableValue(DecryptArguments(from, to, TestKey())));
      });
      EXPECT_TRUE(files.opens().empty());
      EXPECT_EQ(files.calls(), std::vector<std::string>{});
    }
  }
}

TEST_F(SecurityChannelHandlerTest, RunningOutOfMemoryAnywhereAnswersOutOfMemory) {
  // Format 1 as the launcher has always called it, and format 2 with an
  // expected digest, whose hash object is one more allocation.
  const std::vector<Bytes> chunks = {Pattern(70, 1), Pattern(70, 2)};
  struct Case {
    const char* name;
    Bytes package;
    std::optional<std::string> sha256;
  };
  const Case cases[] = {
      {"format 1", SealPackage(chunks), std::nullopt},
      // The plain file's digest, from an independent SHA-256 implementation.
      {"format 2 with sha256", SealFormat2Package(chunks),
       "81b0371bb3bcf15b85ef0d7b97abc78441a263fc33e8d6969daf0163ed70fe75"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePackage(c.package);
    ASSERT_TRUE(WriteWholeFile(Destination(), Text("earlier")));
    flutter::EncodableMap map = DecryptArguments(::tw::Utf16ToUtf8Lossy(Package()),
                                                 ::tw::Utf16ToUtf8Lossy(Destination()), TestKey());
    if (c.sha256)
      map.emplace(flutter::EncodableValue("sha256"), flutter::EncodableValue(*c.sha256));
    const flutter::EncodableValue arguments(map);
    // The n-th allocation of the call fails, for every n until the call
    // makes fewer than n.
    bool completed = false;
    // The loop makes allocation 1 fail, then 2, and so on. It stops at the first n that the whole
    // call never reaches, which is when the call completes. The bound of 10000 only keeps a
    // runaway from looping forever.
    for (long n = 1; n < 10000 && !completed; ++n) {
      SCOPED_TRACE(n);
      Answer answer;
      RecordingResult result(&answer);
      bool raised = false;
      bool failed = false;
      {
        // The scope ends before the answer is checked, so the checks themselves allocate normally.
        const ::tw::test::FailAllocation fail(n);
        try {
          DecryptPackage(&arguments, result);
        } catch (...) {
          raised = true;
        }
        failed = fail.failed();
      }
      // The bad_alloc is caught inside DecryptPackage, so nothing may escape to the caller for any
      // n.
      ASSERT_FALSE(raised);
      if (!failed) {
        completed = true;
        EXPECT_TRUE(IsSuccess(answer));
        EXPECT_GT(n, 5);  // the key copy, two paths, buffers: the loop did reach them
        continue;
      }
      // Every failed allocation must answer "Out of memory" and leave the earlier destination as
      // it was. The folder may hold only the package and the destination, with no temporary file
      // left behind.
      EXPECT_TRUE(IsError(answer, "decrypt_failed", "Out of memory"));
      EXPECT_EQ(ReadWholeFile(Destination()), Text("earlier"));
      EXPECT_EQ(ListFolder(folder_.path()),
                (std::vector<std::wstring>{L"package.vqe", L"plain.bin"}));
    }
    EXPECT_TRUE(completed);
    // The one call that completed wrote the two plain chunks, one after the other, over the
    // earlier destination.
    EXPECT_EQ(ReadWholeFile(Destination()), Concat(chunks));
  }
}

TEST_F(SecurityChannelHandlerTest, DigestThatCannotBeRightTouchesNoFile) {
  // A well-formed digest, used as the base for each malformed variant below.
  const std::string good = kAbcSha256;
  struct Case {
    const char* name;
    flutter::EncodableValue sha256;
  };
  // The 32 raw bytes are a byte vector, not a string. So GetIf<std::string> finds nothing, and
  // they are refused like the int and the null.
  const Case cases[] = {
      {"63 digits", flutter::EncodableValue(good.substr(0, 63))},
      {"65 digits", flutter::EncodableValue(good + "0")},
      {"empty", flutter::EncodableValue(std::string())},
      {"a non-hex character", flutter::EncodableValue(good.substr(0, 63) + "g")},
      {"a blank inside", flutter::EncodableValue(good.substr(0, 31) + " " + good.substr(32))},
      {"a 0x prefix", flutter::EncodableValue("0x" + good.substr(2))},
      {"the 32 bytes themselves", flutter::EncodableValue(tw::ParseHex(good).value())},
      {"an int", flutter::EncodableValue(int32_t{7})},
      {"null", flutter::EncodableValue()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No package at all: a call that looked at the files would answer
    // "Invalid encrypted package".
    ::DeleteFileW(Package().c_str());
    // The package has been deleted. An "Invalid package digest" answer therefore shows the digest
    // was refused before any file was looked at.
    ExpectFailureLeavesDestination(kInvalidDigest, [&] { return DecryptWithDigest(c.sha256); });
    // The key is checked first; the paths after the digest.
    EXPECT_TRUE(
        IsError(DecryptWithDigest(c.sha256, Bytes(16, 1)), "decrypt_failed", "Invalid AES key"));
    // "\xFF" is an ill-formed source path, yet the answer names the digest. This shows the digest
    // is checked before the paths are converted.
    flutter::EncodableMap map = DecryptArguments("\xFF", "plain.bin", TestKey());
    map.emplace(flutter::EncodableValue("sha256"), c.sha256);
    EXPECT_TRUE(IsError(Call("decryptPackage", flutter::EncodableValue(map)), "decrypt_failed",
                        kInvalidDigest));
  }
}

}  // namespace
}  // namespace tw::security::test
