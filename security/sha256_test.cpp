// Sha256 on the real bcrypt of the test's Wine prefix, against published
// vectors (FIPS 180-2), whole and fed in pieces.
#include "security/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "util/hex.h"

namespace tw::security::test {
namespace {

// The digest of `message` fed in pieces of `piece` bytes (and one empty
// piece first), or "failed".
std::string Digest(const std::string& message, std::size_t piece) {
  Sha256 sha;
  if (sha.Init() != Sha256::Status::kOk || !sha.Update(message.data(), 0)) return "failed";
  for (std::size_t at = 0; at < message.size(); at += piece) {
    if (!sha.Update(message.data() + at, std::min(piece, message.size() - at))) return "failed";
  }
  std::uint8_t digest[kSha256Size];
  if (!sha.Finish(digest)) return "failed";
  return ToLowerHex(digest, sizeof digest);
}

TEST(Sha256Test, PublishedVectorsWholeAndInPieces) {
  struct Case {
    const char* name;
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(Digest(c.message, piece), c.digest);
    }
  }
}

TEST(Sha256Test, InitStartsAnEmptyHashAndNothingWorksBeforeIt) {
  Sha256 sha;
  std::uint8_t digest[kSha256Size];
  EXPECT_FALSE(sha.Update("abc", 3));
  EXPECT_FALSE(sha.Finish(digest));
  // What was hashed before a second Init counts for nothing.
  ASSERT_EQ(sha.Init(), Sha256::Status::kOk);
  ASSERT_TRUE(sha.Update("xyz", 3));
  ASSERT_EQ(sha.Init(), Sha256::Status::kOk);
  ASSERT_TRUE(sha.Update("abc", 3));
  ASSERT_TRUE(sha.Finish(digest));
  EXPECT_EQ(ToLowerHex(digest, sizeof digest),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tw::security::test
