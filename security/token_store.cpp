#include "security/token_store.h"

#include <string>

#include "security/credential_seam.h"
#include "security/token_codec.h"
#include "util/secure_buffer.h"

namespace tw::security {

void FreeCredential(PCREDENTIALW credential) noexcept {
  if (credential == nullptr) return;
  SecureWipe(credential->CredentialBlob, credential->CredentialBlobSize);
  CurrentCredentialApi().cred_free(credential);
}

bool StoreToken(SecureBuffer<std::uint8_t>& blob) {
  // CREDENTIALW wants mutable strings; the API does not modify them.
  std::wstring target(kTokenTargetName);
  std::wstring user_name(L"Discord");
  CREDENTIALW credential = {};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.Comment = nullptr;
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = nullptr;
  credential.UserName = user_name.data();

  // A blob larger than DWORD can describe would be silently truncated by the
  // cast above; let the store refuse it instead.
  const bool too_large = blob.size() > MAXDWORD;
  const bool stored = !too_large && CurrentCredentialApi().cred_write(&credential, /*Flags=*/0);
  blob.Wipe();
  return stored;
}

bool LoadToken(WipeOnDestroy<std::string>& token) {
  token.Clear();
  UniqueCredential credential;
  if (!CurrentCredentialApi().cred_read(kTokenTargetName, CRED_TYPE_GENERIC, /*Flags=*/0,
                                        credential.put())) {
    return false;
  }
  // Straight into the caller's string, so that no moved-from copy of the
  // token is left behind.
  NarrowToken(credential.get()->CredentialBlob, credential.get()->CredentialBlobSize, token);
  return true;
}

void RemoveToken() {
  CurrentCredentialApi().cred_delete(kTokenTargetName, CRED_TYPE_GENERIC, /*Flags=*/0);
}

}  // namespace tw::security
