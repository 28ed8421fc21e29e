/*
 * Computes SHA-256 through bcrypt. Init opens the provider, allocates a buffer of the provider's
 * object length and creates the hash inside it. Update and Finish then work on that hash and
 * return false when none exists. Reset releases the hash, the buffer and the provider, and runs on
 * every Init failure, so a failed Init holds nothing.
 */
#include "security/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <limits>

#include "security/crypto_provider.h"

namespace tw::security {

Sha256::Status Sha256::Init() {
  // Resetting first discards any earlier hash, so bytes hashed before a second Init do not count.
  Reset();
  DWORD object_length = 0;
  ULONG written = 0;
  if (OpenAlgorithmProvider(provider_.put(), BCRYPT_SHA256_ALGORITHM) < 0 ||
      ::BCryptGetProperty(provider_.get(), BCRYPT_OBJECT_LENGTH,
                          reinterpret_cast<PUCHAR>(&object_length), sizeof object_length, &written,
                          /*dwFlags=*/0) < 0) {
    Reset();
    return Status::kUnavailable;
  }
  object_ = SecureBuffer<std::uint8_t>(object_length);
  if (::BCryptCreateHash(provider_.get(), hash_.put(), object_.data(), object_length,
                         /*pbSecret=*/nullptr, /*cbSecret=*/0, /*dwFlags=*/0) < 0) {
    Reset();
    return Status::kFailed;
  }
  return Status::kOk;
}

bool Sha256::Update(const void* data, std::size_t size) {
  if (!hash_) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // BCryptHashData takes a 32-bit length.
  while (size > 0) {
    // For example, 5,368,709,120 bytes go in two pieces: 4,294,967,295 bytes, then 1,073,741,825.
    const ULONG piece = size > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                                 : static_cast<ULONG>(size);
    if (::BCryptHashData(hash_.get(), const_cast<PUCHAR>(bytes), piece, /*dwFlags=*/0) < 0) {
      return false;
    }
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool Sha256::Finish(std::uint8_t* digest) {
  return hash_ && ::BCryptFinishHash(hash_.get(), digest, static_cast<ULONG>(kSha256Size),
                                     /*dwFlags=*/0) >= 0;
}

void Sha256::Reset() {
  // The hash goes before the buffer that holds its state.
  hash_.reset();
  object_ = SecureBuffer<std::uint8_t>();  // wipes what it held
  provider_.reset();
}

}  // namespace tw::security
