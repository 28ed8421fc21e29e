// The expected SHA-256 of a package's plain file, as a caller names it: 64
// hexadecimal digits, either case ("sha256" of "decryptPackage",
// `tidewarden-pack open --sha256`). Portable.
#ifndef SECURITY_PACKAGE_DIGEST_H_
#define SECURITY_PACKAGE_DIGEST_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/hex.h"

namespace tw::security {

inline constexpr std::size_t kSha256Size = 32;

struct PlainDigest {
  std::uint8_t bytes[kSha256Size] = {};
};

// False unless `text` is exactly 2 * kSha256Size hexadecimal digits; no
// sign, blank, prefix or separator.
template <typename Char>
bool ParsePlainDigest(std::basic_string_view<Char> text, PlainDigest* digest) {
  if (text.size() != 2 * kSha256Size) return false;
  const auto bytes = ParseHex<Char>(text);
  if (!bytes) return false;
  std::copy(bytes->begin(), bytes->end(), digest->bytes);
  return true;
}

}  // namespace tw::security

#endif  // SECURITY_PACKAGE_DIGEST_H_
