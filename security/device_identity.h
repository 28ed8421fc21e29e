// The machine's stable identifier: SHA-256, in lower-case hexadecimal, of
//
//   <MachineGuid as stored> "|" <serial of volume C:, decimal> "|Fernbrook-HWID-v1"
//
// hashed as UTF-16LE without terminator. Derived anew on every call; nothing
// is cached. A missing volume C: counts as serial 0. The channel method
// "getHardwareId" is in security/security_channel_handler.h.
#ifndef SECURITY_DEVICE_IDENTITY_H_
#define SECURITY_DEVICE_IDENTITY_H_

#include <string>

#include "util/secure_buffer.h"

namespace tw::security {

// Writes the 64-digit identifier into the guarded string, replacing its
// content, and returns null; or returns the failure's message, "Unable to
// read device identity", "SHA-256 unavailable" or "Unable to hash device
// identity", leaving the string empty. Every copy of the material and the
// digest is wiped before this returns.
const char* DeriveHardwareId(WipeOnDestroy<std::string>& hex);

}  // namespace tw::security

#endif  // SECURITY_DEVICE_IDENTITY_H_
