// The token methods through the channel handler, on the real Credential
// Manager of the test's Wine prefix; a refused write and the record handed
// to CredFree through the store's credential seam. Dispatch and the
// arguments are in security_channel_handler_test.cpp.
#include "security/token_store.h"

#include <windows.h>
#include <gtest/gtest.h>
#include <wincred.h>

#include <algorithm>
#include <string>
#include <vector>

#include "security/testing/recording_credential_api.h"
#include "security/testing/security_support.h"

namespace tw::security::test {
namespace {

// Registered at static initialization, so the environment is in place before any test here runs;
// these tests change the machine's real credential store.
const ::testing::Environment* const kLock =
    ::testing::AddGlobalTestEnvironment(new MachineStateEnvironment);

// The stored credential as the platform returns it, or nothing.
UniqueCredential ReadStored() {
  // The result of CredReadW is ignored: when nothing is stored the handle stays empty and tests
  // false, and whatever is returned is released wiped through FreeCredential.
  UniqueCredential credential;
  ::CredReadW(kTokenTargetName, CRED_TYPE_GENERIC, 0, credential.put());
  return credential;
}

class TokenStoreTest : public ::testing::Test {
 protected:
  // Deleting before and after each test means every test starts with no credential; a delete with
  // nothing stored just fails, and that is ignored.
  void SetUp() override { ::CredDeleteW(kTokenTargetName, CRED_TYPE_GENERIC, 0); }
  void TearDown() override { ::CredDeleteW(kTokenTargetName, CRED_TYPE_GENERIC, 0); }
};

TEST_F(TokenStoreTest, TokensReadBackByteForByte) {
  std::string all_high;
  // The bytes 0x80 to 0xFF turn into units with a high byte of 0xFF when widened (see
  // StoresTheRecordAsDescribed), so this case checks that narrowing gives back the original bytes.
  for (int b = 0x80; b <= 0xFF; ++b) all_high.push_back(static_cast<char>(b));
  struct Case {
    const char* name;
    std::string token;
  };
  const Case cases[] = {
      {"ascii", "mfa.abc-DEF_123"},     {"empty", ""},
      {"bytes 0x80 to 0xFF", all_high}, {"embedded NUL", std::string("a\0b", 3)},
      {"long", std::string(1000, 'x')},
  };
  // Each case is written, read back and deleted in turn, so a case never sees the token left by
  // the case before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer written = Call("writeToken", flutter::EncodableValue(c.token));
    ASSERT_TRUE(IsSuccess(written));
    EXPECT_EQ(written.value, flutter::EncodableValue(true));

    const Answer read = Call("readToken");
    ASSERT_TRUE(IsSuccess(read));
    // The empty token is a string, not null.
    ASSERT_TRUE(read.value.has_value());
    ASSERT_NE(read.value->GetIf<std::string>(), nullptr);
    EXPECT_EQ(*read.value->GetIf<std::string>(), c.token);

    const Answer deleted = Call("deleteToken");
    ASSERT_TRUE(IsSuccess(deleted));
    EXPECT_EQ(deleted.value, flutter::EncodableValue(true));
    EXPECT_FALSE(ReadStored());
  }
}

TEST_F(TokenStoreTest, StoresTheRecordAsDescribed) {
  ASSERT_TRUE(IsSuccess(Call("writeToken", flutter::EncodableValue("A\xC3\xA9"))));
  UniqueCredential stored = ReadStored();
  ASSERT_TRUE(stored);
  const CREDENTIALW& c = *stored.get();
  EXPECT_EQ(c.Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(c.Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  ASSERT_NE(c.UserName, nullptr);
  EXPECT_EQ(std::wstring(c.UserName), L"Discord");
  EXPECT_EQ(std::wstring(c.TargetName), L"Fernbrook.Launcher.DiscordSession");
  // Units 0x0041 0xFFC3 0xFFA9, little-endian, no terminator.
  const std::vector<std::uint8_t> want = {0x41, 0x00, 0xC3, 0xFF, 0xA9, 0xFF};
  // The three bytes of "A\xC3\xA9" become three UTF-16 units of two bytes each, so the blob is 6
  // bytes and holds no terminator.
  ASSERT_EQ(c.CredentialBlobSize, want.size());
  EXPECT_EQ(std::vector<std::uint8_t>(c.CredentialBlob, c.CredentialBlob + c.CredentialBlobSize),
            want);
}

// For an empty token StoreToken passes a null blob of size 0, and the record must still exist.
TEST_F(TokenStoreTest, EmptyTokenStoresAnEmptyBlob) {
  ASSERT_TRUE(IsSuccess(Call("writeToken", flutter::EncodableValue(""))));
  UniqueCredential stored = ReadStored();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored.get()->CredentialBlobSize, 0u);
}

// The second token is shorter than the first, so a read that returned "second" followed by
// leftover bytes of the first would fail.
TEST_F(TokenStoreTest, WriteReplacesAnEarlierToken) {
  ASSERT_TRUE(IsSuccess(Call("writeToken", flutter::EncodableValue("first-and-longer"))));
  ASSERT_TRUE(IsSuccess(Call("writeToken", flutter::EncodableValue("second"))));
  const Answer read = Call("readToken");
  ASSERT_TRUE(IsSuccess(read));
  EXPECT_EQ(read.value, flutter::EncodableValue("second"));
}

// Seven bytes hold three whole units ('o', 'k', 0xFFE9) and a stray '!'. Each unit narrows to its
// low byte, the odd trailing byte is dropped, and the read gives "ok\xE9".
TEST_F(TokenStoreTest, OddSizedBlobWrittenElsewhereReadsWithoutItsLastByte) {
  std::wstring target(kTokenTargetName);
  std::uint8_t blob[] = {'o', 0x00, 'k', 0x00, 0xE9, 0xFF, '!'};
  CREDENTIALW credential = {};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.CredentialBlobSize = sizeof blob;
  credential.CredentialBlob = blob;
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(::CredWriteW(&credential, 0));

  const Answer read = Call("readToken");
  ASSERT_TRUE(IsSuccess(read));
  EXPECT_EQ(read.value, flutter::EncodableValue("ok\xE9"));
}

TEST_F(TokenStoreTest, ReadAndDeleteWithNothingStored) {
  const Answer read = Call("readToken");
  ASSERT_TRUE(IsSuccess(read));
  EXPECT_FALSE(read.value.has_value());  // success without a value: null
  // Deleting twice with nothing stored must succeed both times, because RemoveToken does not care
  // whether a credential exists.
  for (int i = 0; i < 2; ++i) {
    const Answer deleted = Call("deleteToken");
    ASSERT_TRUE(IsSuccess(deleted));
    EXPECT_EQ(deleted.value, flutter::EncodableValue(true));
  }
}

class TokenSeamTest : public TokenStoreTest {
 protected:
  // At the moment of the answer the store's own blob is still alive: it
  // must already be zeros.
  static std::function<void()> NoteAnswer(RecordingCredentialApi* credentials) {
    // Runs when the handler answers and logs whether the blob given to the write was already zero
    // at that moment.
    return [credentials] {
      credentials->AddEvent(credentials->WrittenMemoryIsWiped() ? "answer" : "answer before wipe");
    };
  }
};

TEST_F(TokenSeamTest, WrittenBlobIsWipedBeforeEitherAnswer) {
  const std::string token = "mfa.\xC3\xA9-session";
  // Each byte of the token becomes a little-endian unit. 0xC3 and 0xA9 get a high byte of 0xFF, so
  // the expected blob is twice the token's 14 bytes.
  const std::vector<std::uint8_t> widened = {'m',  0,    'f', 0, 'a', 0, '.', 0, 0xC3, 0xFF,
                                             0xA9, 0xFF, '-', 0, 's', 0, 'e', 0, 's',  0,
                                             's',  0,    'i', 0, 'o', 0, 'n', 0};
  struct Case {
    const char* name;
    bool accept;
  };
  // Both the stored case and the refused case must log exactly "write" then "answer". This shows
  // the wipe comes before the answer on either outcome.
  for (const Case& c : {Case{"stored", true}, Case{"refused", false}}) {
    SCOPED_TRACE(c.name);
    RecordingCredentialApi credentials;
    if (!c.accept) credentials.RefuseWrites();
    const Answer answer =
        Call("writeToken", flutter::EncodableValue(token), NoteAnswer(&credentials));
    EXPECT_EQ(credentials.written_blob(), widened);
    EXPECT_EQ(credentials.events(), (std::vector<std::string>{"write", "answer"}));
    if (c.accept) {
      ASSERT_TRUE(IsSuccess(answer));
      EXPECT_EQ(answer.value, flutter::EncodableValue(true));
      EXPECT_TRUE(ReadStored());
    } else {
      EXPECT_TRUE(IsError(answer, "cred_write", "Credential Manager rejected the token"));
      EXPECT_FALSE(ReadStored()) << "nothing stored by a refused write";
    }
    ::CredDeleteW(kTokenTargetName, CRED_TYPE_GENERIC, 0);
  }
}

TEST_F(TokenSeamTest, RefusedWriteKeepsTheEarlierToken) {
  ASSERT_TRUE(IsSuccess(Call("writeToken", flutter::EncodableValue("earlier"))));
  {
    RecordingCredentialApi credentials;
    credentials.RefuseWrites();
    EXPECT_TRUE(IsError(Call("writeToken", flutter::EncodableValue("later")), "cred_write",
                        "Credential Manager rejected the token"));
  }
  EXPECT_EQ(Call("readToken").value, flutter::EncodableValue("earlier"));
}

TEST_F(TokenSeamTest, ReadRecordGoesBackWipedBeforeTheAnswer) {
  // A 300-byte token gives a 600-byte blob. The log must show the read record freed already wiped
  // before the answer is sent.
  const std::string token(300, 'k');
  ASSERT_TRUE(IsSuccess(Call("writeToken", flutter::EncodableValue(token))));
  RecordingCredentialApi credentials;
  const Answer read =
      Call("readToken", std::nullopt, [&credentials] { credentials.AddEvent("answer"); });
  ASSERT_TRUE(IsSuccess(read));
  EXPECT_EQ(read.value, flutter::EncodableValue(token));
  EXPECT_EQ(credentials.events(), (std::vector<std::string>{"free wiped", "answer"}));
}

}  // namespace
}  // namespace tw::security::test
