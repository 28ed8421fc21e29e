// The one shape of the security seams, checked for each through the scoped
// override the tests install them with: inside its scope the installed entry
// is in use and a null entry stands for the platform call; after it the table
// it replaced is back. (The addresses of imported functions differ between a
// static table and code that takes them at run time, so the platform entries
// are checked for being there, not compared.)
#include <windows.h>
#include <bcrypt.h>
#include <gtest/gtest.h>
#include <wincred.h>

#include "security/credential_seam.h"
#include "security/crypto_provider_seam.h"
#include "security/file_operations_seam.h"
#include "security/volume_seam.h"
#include "testing/scoped_override.h"

namespace tw::security::test {
namespace {

BOOL WINAPI NoFlush(HANDLE) { return FALSE; }
NTSTATUS WINAPI NoProvider(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG) { return -1; }
VOID WINAPI NoFree(PVOID) {}
BOOL WINAPI NoVolume(LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD) {
  return FALSE;
}

TEST(SecuritySeamTest, FileOperationsApi) {
  {
    tw::test::ScopedOverride<FileOperationsApi, &SetFileOperationsApiForTesting> flush(
        FileOperationsApi{nullptr, nullptr, &NoFlush, nullptr, nullptr, nullptr, nullptr});
    const FileOperationsApi& now = CurrentFileOperationsApi();
    EXPECT_EQ(now.flush, &NoFlush);
    EXPECT_NE(now.read, nullptr);
    EXPECT_NE(now.write, nullptr);
    EXPECT_NE(now.set_information, nullptr);
    EXPECT_NE(now.create, nullptr);
    EXPECT_NE(now.get_attributes, nullptr);
    EXPECT_NE(now.get_security, nullptr);
  }
  EXPECT_NE(CurrentFileOperationsApi().flush, nullptr);
  EXPECT_NE(CurrentFileOperationsApi().flush, &NoFlush);
}

TEST(SecuritySeamTest, CryptoProviderApi) {
  {
    tw::test::ScopedOverride<CryptoProviderApi, &SetCryptoProviderApiForTesting> open(
        CryptoProviderApi{&NoProvider});
    EXPECT_EQ(CurrentCryptoProviderApi().open_algorithm_provider, &NoProvider);
  }
  EXPECT_NE(CurrentCryptoProviderApi().open_algorithm_provider, nullptr);
  EXPECT_NE(CurrentCryptoProviderApi().open_algorithm_provider, &NoProvider);
}

TEST(SecuritySeamTest, CredentialApi) {
  {
    tw::test::ScopedOverride<CredentialApi, &SetCredentialApiForTesting> free(
        CredentialApi{nullptr, nullptr, nullptr, &NoFree});
    const CredentialApi& now = CurrentCredentialApi();
    EXPECT_EQ(now.cred_free, &NoFree);
    EXPECT_NE(now.cred_write, nullptr);
    EXPECT_NE(now.cred_read, nullptr);
    EXPECT_NE(now.cred_delete, nullptr);
  }
  EXPECT_NE(CurrentCredentialApi().cred_free, nullptr);
  EXPECT_NE(CurrentCredentialApi().cred_free, &NoFree);
}

TEST(SecuritySeamTest, VolumeApi) {
  {
    tw::test::ScopedOverride<VolumeApi, &SetVolumeApiForTesting> volume(VolumeApi{&NoVolume});
    EXPECT_EQ(CurrentVolumeApi().get_volume_information, &NoVolume);
  }
  EXPECT_NE(CurrentVolumeApi().get_volume_information, nullptr);
  EXPECT_NE(CurrentVolumeApi().get_volume_information, &NoVolume);
}

}  // namespace
}  // namespace tw::security::test
