// The expected digest as callers name it: 64 hexadecimal digits, nothing
// else.
#include "security/package_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/bytes.h"

namespace tw::security::test {
namespace {

using ::tw::test::Bytes;

// Mixes lower- and upper-case digits ("Ab", "AABB"), so one parse covers both cases; its 64
// characters make the 32 bytes expected below.
constexpr char kDigest[] = "00ff10Ab9c8d7e6f5a4b3c2d1e0f11223344556677889900aabbccddeeffAABB";

TEST(PackageDigestTest, SixtyFourDigitsOfEitherCase) {
  PlainDigest digest;
  ASSERT_TRUE(ParsePlainDigest(std::string_view(kDigest), &digest));
  // Each pair of digits becomes one byte, in order: "00ff10Ab" gives 0x00, 0xff, 0x10, 0xab.
  EXPECT_EQ(Bytes(digest.bytes, digest.bytes + 32),
            (Bytes{0x00, 0xff, 0x10, 0xab, 0x9c, 0x8d, 0x7e, 0x6f, 0x5a, 0x4b, 0x3c,
                   0x2d, 0x1e, 0x0f, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                   0x99, 0x00, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0xaa, 0xbb}));
  // The tool's wide arguments read the same.
  const std::string narrow = kDigest;
  PlainDigest wide;
  // Widening copies each ASCII digit as it is, so the wide parse must give the same bytes.
  ASSERT_TRUE(
      ParsePlainDigest(std::wstring_view(std::wstring(narrow.begin(), narrow.end())), &wide));
  EXPECT_EQ(Bytes(wide.bytes, wide.bytes + 32), Bytes(digest.bytes, digest.bytes + 32));
}

TEST(PackageDigestTest, AnythingElseIsRefused) {
  const std::string good = kDigest;
  // `good` with the characters from `at` on replaced by `text`.
  auto with = [&good](std::size_t at, const std::string& text) {
    std::string changed = good;
    // Replaces as many characters as `text` holds, so a same-length piece keeps 64 characters:
    // "0x" at 0 overwrites the first two digits.
    changed.replace(at, text.size(), text);
    return changed;
  };
  // Lengths 63, 65, 62, 66 and 0 fail on size; the rest stay 64 long and fail on a non-hex letter,
  // a blank, a prefix, a sign, a NUL or a two-byte sequence.
  const std::string cases[] = {
      good.substr(0, 63),
      good + "0",
      good.substr(0, 62),
      good + "00",
      std::string(),
      with(63, "g"),
      with(0, "g"),
      with(31, " "),
      with(0, "0x"),
      with(0, "+"),
      with(63, std::string(1, '\0')),
      with(62, "\xC3\xA9"),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    PlainDigest digest;
    EXPECT_FALSE(ParsePlainDigest(std::string_view(text), &digest));
  }
}

}  // namespace
}  // namespace tw::security::test
