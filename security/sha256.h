// SHA-256 through bcrypt, opened through the provider seam
// (security/crypto_provider.h): the device identity hashes its material with
// it, the package decryption the plain bytes it writes.
//
// The hash object lives in a buffer that is wiped when it goes, after the
// hash handle has been destroyed: its state has seen what was hashed.
//
// Example:
//   Sha256 sha;
//   if (sha.Init() != Sha256::Status::kOk) ...
//   if (!sha.Update(data, size) || !sha.Finish(digest)) ...  // kSha256Size bytes
#ifndef SECURITY_SHA256_H_
#define SECURITY_SHA256_H_

#include <cstddef>
#include <cstdint>

#include "security/package_digest.h"
#include "util/secure_buffer.h"
#include "util/win_handles.h"

namespace tw::security {

class Sha256 {
 public:
  enum class Status {
    kOk,
    kUnavailable,  // the provider does not open or has no object length
    kFailed,       // the hash cannot be created
  };

  Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Opens the provider and creates an empty hash; on failure nothing is
  // held.
  Status Init();

  // Absorbs `size` bytes; false when the platform refuses.
  bool Update(const void* data, std::size_t size);

  // Writes the digest (kSha256Size bytes) to `digest`; the hash cannot take
  // more bytes after it. False when the platform refuses.
  bool Finish(std::uint8_t* digest);

 private:
  void Reset();

  // Released in reverse order: the hash before the object it lives in, and
  // that before the provider.
  UniqueAlgorithm provider_;
  SecureBuffer<std::uint8_t> object_;
  UniqueHash hash_;
};

}  // namespace tw::security

#endif  // SECURITY_SHA256_H_
