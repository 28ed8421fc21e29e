#include "security/aes_gcm.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "security/crypto_provider.h"
#include "security/package_format.h"
#include "util/scope_exit.h"

namespace tw::security {
namespace {

// The one mode record of a chunk. bcrypt declares every buffer it takes as
// mutable. The record's nonce and additional data are copies, so that the
// record owns what it points to; the tag is the caller's when sealing (bcrypt
// writes it there) and a copy when opening. The other inputs (the chaining
// mode's name, the key bytes, the text to encrypt or decrypt) are documented
// as read only and are handed over with their constness cast away.
struct ChunkMode {
  ChunkMode(const std::uint8_t* nonce_bytes, const ChunkAad& chunk_aad, std::uint8_t* tag)
      : aad(chunk_aad) {
    std::memcpy(nonce, nonce_bytes, kNonceSize);
    // Each chunk is one complete GCM message: no chaining, no MAC context,
    // no running counts, no flags.
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = nonce;
    info.cbNonce = kNonceSize;
    info.pbAuthData = aad.bytes;
    info.cbAuthData = static_cast<ULONG>(aad.size);
    info.pbTag = tag;
    info.cbTag = kTagSize;
  }

  std::uint8_t nonce[kNonceSize];
  ChunkAad aad;
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
};

}  // namespace

AesGcmKey::Status AesGcmKey::Init(const std::uint8_t* key) {
  Reset();
  // A half-made key (a provider without its key) never outlives a failure.
  scope_exit reset([this] { Reset(); });
  if (OpenAlgorithmProvider(aes_.put(), BCRYPT_AES_ALGORITHM) < 0) return Status::kUnavailable;
  if (::BCryptSetProperty(aes_.get(), BCRYPT_CHAINING_MODE,
                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                          sizeof(BCRYPT_CHAIN_MODE_GCM), /*dwFlags=*/0) < 0 ||
      ::BCryptGenerateSymmetricKey(aes_.get(), key_.put(), /*pbKeyObject=*/nullptr,
                                   /*cbKeyObject=*/0, const_cast<std::uint8_t*>(key), kKeySize,
                                   /*dwFlags=*/0) < 0) {
    return Status::kSetupFailed;
  }
  reset.release();
  return Status::kOk;
}

bool AesGcmKey::Open(const std::uint8_t* nonce, const std::uint8_t* tag,
                     const std::uint8_t* ciphertext, std::uint32_t length, const ChunkAad& aad,
                     std::uint8_t* plain) const {
  std::uint8_t tag_copy[kTagSize];
  std::memcpy(tag_copy, tag, kTagSize);
  ChunkMode mode(nonce, aad, tag_copy);
  ULONG written = 0;
  return ::BCryptDecrypt(key_.get(), const_cast<std::uint8_t*>(ciphertext), length, &mode.info,
                         /*pbIV=*/nullptr, /*cbIV=*/0, plain, length, &written,
                         /*dwFlags=*/0) >= 0 &&
         written == length;
}

bool AesGcmKey::Seal(const std::uint8_t* nonce, const std::uint8_t* plain, std::uint32_t length,
                     const ChunkAad& aad, std::uint8_t* ciphertext, std::uint8_t* tag) const {
  ChunkMode mode(nonce, aad, tag);
  ULONG written = 0;
  return ::BCryptEncrypt(key_.get(), const_cast<std::uint8_t*>(plain), length, &mode.info,
                         /*pbIV=*/nullptr, /*cbIV=*/0, ciphertext, length, &written,
                         /*dwFlags=*/0) >= 0 &&
         written == length;
}

void AesGcmKey::Reset() {
  key_.reset();
  aes_.reset();
}

}  // namespace tw::security
