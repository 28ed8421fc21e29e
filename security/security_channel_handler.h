// The handler of the method channel "fernbrook/security": the channel glue
// of all its methods. It reads the arguments, calls the services with plain
// values (security/token_store.h, security/device_identity.h,
// security/encrypted_package.h) and answers.
//
// Methods (compared case-sensitively, in this order):
//   "writeToken"     string token        -> true | "invalid" | "cred_write"
//   "readToken"      -                   -> the stored token, or null
//   "deleteToken"    -                   -> true, also when nothing was stored
//   "getHardwareId"  -                   -> 64 lower-case hex digits | "hwid"
//   "decryptPackage" {source, destination, key[, sha256]}
//                                        -> true | "invalid" | "decrypt_failed"
// Any other name is answered NotImplemented. Only "writeToken" and
// "decryptPackage" read their arguments.
//
// Every call is answered exactly once before the function returns; the
// result is released on return. A secret that is answered (the token, the
// identifier) is built inside the answer itself and wiped after it, also
// when answering throws. Runs on the window thread; keeps no state between
// calls. "decryptPackage" blocks until the whole package has been processed.
#ifndef SECURITY_SECURITY_CHANNEL_HANDLER_H_
#define SECURITY_SECURITY_CHANNEL_HANDLER_H_

#include <memory>

#include "channels/encodable_value.h"
#include "channels/method_call.h"

namespace tw::security {

void SecurityChannelHandler(const flutter::MethodCall<flutter::EncodableValue>& call,
                            std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);

// "decryptPackage": `arguments` is a map with "source" and "destination"
// (UTF-8 strings) and "key" (32 bytes), and optionally "sha256", the
// expected SHA-256 of the plain file as 64 hexadecimal digits (either case).
// Answers true, "invalid", "Missing arguments" when the arguments are not a
// map, or "decrypt_failed" with a message: "invalid map<K, T> key" for a
// missing entry, "bad variant access" for an entry of the wrong type (the
// texts of the channel's own map and value lookups), "Invalid AES key", then
// "Invalid package digest" for a "sha256" that is not a string of exactly
// 64 hexadecimal digits, then "Invalid file path" for a path that is not
// well-formed UTF-8 or holds a NUL character; none of these touches a file.
// Then those of DecryptPackageFile (security/encrypted_package.h). The key
// is copied once, into memory that is wiped on every path. Running out of
// memory anywhere in the call answers "decrypt_failed", "Out of memory";
// nothing is raised to the caller.
void DecryptPackage(const flutter::EncodableValue* arguments, flutter::MethodResult<>& result);

}  // namespace tw::security

#endif  // SECURITY_SECURITY_CHANNEL_HANDLER_H_
