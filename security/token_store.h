// The session token in the Windows Credential Manager: one generic
// credential, "Fernbrook.Launcher.DiscordSession", persisted for the local
// machine.
//
// Every copy of the token the store makes (the widened blob, the narrowed
// token, the record the platform returns) is wiped before it is released,
// on every path, exceptions included: the written blob before StoreToken
// returns, the returned record before CredFree. The Credential Manager calls
// go through security/credential_seam.h; the channel methods that use the
// store are in security/security_channel_handler.h.
#ifndef SECURITY_TOKEN_STORE_H_
#define SECURITY_TOKEN_STORE_H_

#include <windows.h>
#include <wincred.h>

#include <cstdint>
#include <string>

#include "util/secure_buffer.h"
#include "util/unique_handle.h"

namespace tw::security {

// The target name of the one credential the launcher reads, writes and deletes.
inline constexpr wchar_t kTokenTargetName[] = L"Fernbrook.Launcher.DiscordSession";

// Stores `blob`, a token widened byte by byte (WidenToken in
// security/token_codec.h), as the credential, replacing the stored one;
// false when the Credential Manager refuses it (the earlier token then
// stays). Wipes `blob` before it returns, on either outcome; the caller keeps
// the wiped buffer until it has answered and then releases it.
bool StoreToken(SecureBuffer<std::uint8_t>& blob);

// Reads the stored token into the guarded string, replacing its content;
// false, leaving it empty, when none can be read. The platform's record goes
// back wiped before this returns.
bool LoadToken(WipeOnDestroy<std::string>& token);

// Removes the credential, whether or not there is one.
void RemoveToken();

// Wipes the blob of a record returned by CredReadW, then releases the record
// through CredFree. Null is ignored.
void FreeCredential(PCREDENTIALW credential) noexcept;

// Owner of a record returned by CredReadW; closing it is FreeCredential, so
// the blob cannot be released unwiped.
using UniqueCredential = UniqueHandle<NullMeansNone<PCREDENTIALW, &FreeCredential>>;

}  // namespace tw::security

#endif  // SECURITY_TOKEN_STORE_H_
