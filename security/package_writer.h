// Making encrypted packages of either format: the counterpart of
// security/package_reader.h and security/encrypted_package.h, used by the
// package tool, the tests and the benchmark. Never linked into the launcher,
// which only reads packages.
#ifndef SECURITY_PACKAGE_WRITER_H_
#define SECURITY_PACKAGE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "security/aes_gcm.h"
#include "security/package_format.h"
#include "security/package_status.h"

namespace tw::security {

// AES-256-GCM sealing of single chunks into records.
class ChunkSealer {
 public:
  // False (with the reason in `*error`) when the key is not 32 bytes or AES
  // cannot be set up: "Invalid AES key", "AES unavailable", "AES key setup
  // failed".
  bool Init(const std::uint8_t* key, std::size_t key_size, std::string* error);

  // Appends the format-1 record of one chunk, 1 to 1,048,576 plain bytes,
  // sealed under `nonce` (12 bytes). False when the length is out of range
  // or the platform refuses; `*record` is then as it was.
  bool Seal(const std::uint8_t* plain, std::uint32_t length, const std::uint8_t* nonce,
            std::vector<std::uint8_t>* record);

  // The same for a record of either format: `length` bytes of `plaintext`
  // (for format 2 the marker and the data) sealed with `aad`.
  bool SealWith(const ChunkAad& aad, const std::uint8_t* plaintext, std::uint32_t length,
                const std::uint8_t* nonce, std::vector<std::uint8_t>* record);

 private:
  AesGcmKey aes_;
};

struct SealOptions {
  PackageFormat format = PackageFormat::k2;
  // Plain bytes per record, 1 to MaxDataSize(format); 0 means the largest.
  std::uint32_t chunk_size = 0;
  PackageProgress progress;
};

// Seals the file `plain` into the package `package`, each record under a
// fresh random nonce, a format-2 package under a fresh random package id.
// Records carry `options.chunk_size` plain bytes, the last one fewer; a
// format-2 package has at least one record, marked last. The package is
// written beside its final name and moved into place only when complete; on
// failure an existing file at `package` is untouched. `plain_sha256`, when
// not null, receives the SHA-256 of the plain bytes (kSha256Size bytes).
PackageStatus SealPackageFile(const std::wstring& plain, const std::wstring& package,
                              const std::uint8_t* key, std::size_t key_size,
                              const SealOptions& options, std::uint8_t* plain_sha256 = nullptr);

}  // namespace tw::security

#endif  // SECURITY_PACKAGE_WRITER_H_
