// The expected SHA-256 of a package's plain file, as a caller names it: 64
// hexadecimal digits, either case ("sha256" of "decryptPackage",
// `tidewarden-pack open --sha256`). Portable.
#ifndef SECURITY_PACKAGE_DIGEST_H_
#define SECURITY_PACKAGE_DIGEST_H_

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
  for (std::size_t i = 0; i < kSha256Size; ++i) {
    const int high = HexDigitValue(static_cast<char32_t>(text[2 * i]));
    const int low = HexDigitValue(static_cast<char32_t>(text[2 * i + 1]));
    if (high < 0 || low < 0) return false;
    digest->bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace tw::security

#endif  // SECURITY_PACKAGE_DIGEST_H_
