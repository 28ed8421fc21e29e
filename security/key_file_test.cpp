// Key files on real files of a scratch folder: who may open a new key
// file, and that one whose bytes cannot be written is not left behind.
#include "security/key_file.h"

#include <windows.h>
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "security/testing/package_fixture.h"
#include "util/win_handles.h"

namespace tw::security::test {
namespace {

class KeyFileTest : public ::testing::Test {
 protected:
  std::wstring Path(const wchar_t* name) const { return folder_ / name; }

  ScratchFolder folder_;
};

TEST_F(KeyFileTest, KeyFileIsReadableByItsCreatorOnly) {
  const PackageStatus created = CreateKeyFile(Path(L"a.key"));
  ASSERT_TRUE(created.ok) << created.message;
  UniqueFile file(::CreateFileW(Path(L"a.key").c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  const tw::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor_owner(descriptor);
  ASSERT_NE(dacl, nullptr);

  HANDLE token_handle = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token_handle));
  UniqueKernelHandle token(token_handle);
  std::vector<std::uint64_t> user(64);
  DWORD size = 0;
  ASSERT_TRUE(::GetTokenInformation(token.get(), TokenUser, user.data(),
                                    static_cast<DWORD>(user.size() * sizeof user[0]), &size));
  const PSID user_sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  std::uint8_t system_sid[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system_sid;
  ASSERT_TRUE(::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &system_size));

  // One entry for the user, with full access. Wine reports a file's DACL
  // from its Unix mode and always lists Local System beside the owner, so
  // that one entry is allowed too; any other (Everyone, Users) is a fault.
  bool user_has_full_access = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = &allowed->SidStart;
    if (::EqualSid(sid, user_sid)) {
      user_has_full_access = (allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
    } else {
      tw::UniqueLocal<LPWSTR> text;
      ::ConvertSidToStringSidW(sid, text.put());
      EXPECT_TRUE(::EqualSid(sid, system_sid))
          << "access for " << ::tw::Utf16ToUtf8Lossy(text ? text.get() : L"?");
    }
  }
  EXPECT_TRUE(user_has_full_access);
}

TEST_F(KeyFileTest, KeyFileThatCannotBeWrittenIsRemoved) {
  struct Case {
    const char* name;
    const char* failing;
    DWORD error;
  };
  const Case cases[] = {{"write fails", "write", ERROR_DISK_FULL},
                        {"flush fails", "flush", ERROR_IO_DEVICE},
                        {"mark cannot be cleared", "keep", ERROR_ACCESS_DENIED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFileOperations files;
    files.Fail(c.failing, c.error);
    const PackageStatus status = CreateKeyFile(Path(L"a.key"));
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.message, "Unable to write the key file");
    EXPECT_EQ(ListFolder(folder_.path()), std::vector<std::wstring>{});
  }
  const PackageStatus status = CreateKeyFile(Path(L"a.key"));
  ASSERT_TRUE(status.ok) << status.message;
  EXPECT_EQ(ReadWholeFile(Path(L"a.key"))->size(), 32u);
}

}  // namespace
}  // namespace tw::security::test
