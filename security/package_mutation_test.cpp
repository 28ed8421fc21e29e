// Every single-byte change and every truncation of a small three-chunk
// package is rejected and leaves the destination as it was: in format 1 every
// cut but those on a record boundary, in format 2 every cut.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "security/testing/package_fixture.h"

namespace tw::security::test {
namespace {

TEST(PackageMutationTest, EveryChangedByteAndEveryUnalignedCutIsRejected) {
  ScratchFolder folder;
  const std::wstring package = folder / L"package.vqe";
  const std::wstring destination = folder / L"plain.bin";
  const std::vector<Bytes> chunks = {Pattern(5, 1), Pattern(9, 2), Pattern(3, 3)};
  const Bytes earlier = Text("earlier content");
  const std::vector<std::wstring> listing = {L"package.vqe", L"plain.bin"};

  for (const PackageFormat format : {PackageFormat::k1, PackageFormat::k2}) {
    const bool format1 = format == PackageFormat::k1;
    SCOPED_TRACE(format1 ? "format 1" : "format 2");
    const Bytes good = SealPackageOf(format, chunks);

    // The unchanged package decrypts; it is the baseline of the mutations.
    ASSERT_TRUE(WriteWholeFile(package, good));
    ASSERT_TRUE(IsSuccess(DecryptFiles(package, destination)));
    ASSERT_EQ(ReadWholeFile(destination), Concat(chunks));

    auto expect_rejected = [&](const Bytes& mutated, const std::string& what) {
      ASSERT_TRUE(WriteWholeFile(package, mutated));
      ASSERT_TRUE(WriteWholeFile(destination, earlier));
      const Answer answer = DecryptFiles(package, destination);
      EXPECT_EQ(answer.kind, Answer::Kind::kError) << what;
      EXPECT_EQ(answer.code, "decrypt_failed") << what;
      EXPECT_EQ(ReadWholeFile(destination), earlier) << what;
      EXPECT_EQ(ListFolder(folder.path()), listing) << what;
    };

    for (std::size_t i = 0; i < good.size(); ++i) {
      for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        Bytes mutated = good;
        mutated[i] ^= flip;
        expect_rejected(mutated, "byte " + std::to_string(i) + " ^ " + std::to_string(flip));
      }
    }

    const std::size_t header = format1 ? 8 : 24;
    const std::size_t marker = format1 ? 0 : 1;
    std::set<std::size_t> boundaries = {header};
    std::size_t offset = header;
    for (const Bytes& chunk : chunks) boundaries.insert(offset += 32 + marker + chunk.size());
    for (std::size_t length = 0; length < good.size(); ++length) {
      const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
      if (format1 && boundaries.count(length) != 0) {
        // A cut on a record boundary drops whole chunks without notice:
        // format 1 has no end marker. Documented; shown here so a change of
        // behaviour is seen.
        ASSERT_TRUE(WriteWholeFile(package, cut));
        EXPECT_TRUE(IsSuccess(DecryptFiles(package, destination))) << "cut at " << length;
        continue;
      }
      expect_rejected(cut, "cut at " + std::to_string(length));
    }
  }
}

}  // namespace
}  // namespace tw::security::test
