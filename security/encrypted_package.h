// Decryption of encrypted package files of either format (layout in
// security/package_format.h, read by security/package_reader.h); the channel
// method "decryptPackage" that calls it is in
// security/security_channel_handler.h.
//
// The package is streamed one chunk at a time: at most one chunk of
// ciphertext and one of plaintext (1 MiB each) are in memory. A format-2
// package is accepted only whole: every record at its own index, under its
// own package's id, ending with the one record marked last. When the caller
// names the plain file's SHA-256, the plain bytes are hashed as they are
// written and the digest is compared before the destination is replaced. Plain bytes go
// to a temporary file in the destination's folder (see ReplacementFile),
// which no other process can open and which is marked delete-on-close while
// it is written; it replaces the destination only once every chunk has
// authenticated and every byte has been written and flushed. On any failure,
// and when the process is killed, the destination is exactly as it was
// before the call and no temporary file is left behind.
#ifndef SECURITY_ENCRYPTED_PACKAGE_H_
#define SECURITY_ENCRYPTED_PACKAGE_H_

#include <cstdint>
#include <string>

#include "security/package_digest.h"
#include "security/package_status.h"

namespace tw::security {

// Texts that both the decryptor and the channel handler answer with.
inline constexpr char kInvalidKeyMessage[] = "Invalid AES key";
inline constexpr char kOutOfMemoryMessage[] = "Out of memory";
inline constexpr char kPackageDigestMismatchMessage[] = "Package digest mismatch";

// Decrypts the package at `source` into `destination` with the key at `key`;
// with `expected_sha256`, only a plain file of that SHA-256 replaces the
// destination. REQUIRES: `key` holds kKeySize bytes, in memory the caller
// wipes; the size is the caller's to check, and the bytes are not copied.
// Returns null on success, or the failure's message (a literal), in the
// order the failures are checked:
//   "Invalid encrypted package"       source missing, not a disk file (a pipe,
//                                     a console, a device: answered before
//                                     any read), short, a bad header (of
//                                     either format, a format-2 header
//                                     without its whole package id
//                                     included), or a header that cannot be
//                                     read
//   "AES unavailable"                 the AES provider does not open
//   "AES key setup failed"            GCM mode or key cannot be set up
//   "SHA-256 unavailable"             a digest is expected and the SHA-256
//                                     provider cannot be used
//   "Unable to create the destination file"
//   "Package authentication failed"   any record cut short or unreadable, a
//                                     length out of range, a tag that does
//                                     not match; for format 2 also a record
//                                     at another index or from another
//                                     package, a marker other than 0x00 and
//                                     0x01, no record marked last (none at
//                                     all included), bytes after it
//   "Package digest mismatch"         the plain bytes have another SHA-256
//   "Unable to write the destination file"    a write or the flush failed
//   "Unable to replace the destination file"  the final rename failed
//   "Out of memory"                   a buffer could not be allocated
// `destination` may name `source`: the package is replaced by its plain file
// only on success. Raises nothing but what `progress` raises.
const char* DecryptPackageFile(const std::wstring& source, const std::wstring& destination,
                               const std::uint8_t* key, const PackageProgress& progress = {},
                               const PlainDigest* expected_sha256 = nullptr);

}  // namespace tw::security

#endif  // SECURITY_ENCRYPTED_PACKAGE_H_
