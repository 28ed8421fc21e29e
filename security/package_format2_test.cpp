// Format-2 packages and the expected digest ("sha256") through the channel
// handler, on real files and the real bcrypt of the test's Wine prefix:
// records bound to their package, their place and the end; the plain file
// pinned by its SHA-256. Format 1 runs beside format 2 where both apply.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/encrypted_package.h"
#include "security/package_writer.h"
#include "security/testing/fake_crypto_provider.h"
#include "security/testing/package_fixture.h"
#include "util/hex.h"

namespace tw::security::test {
namespace {

constexpr char kAuthFailed[] = "Package authentication failed";
constexpr char kInvalidPackage[] = "Invalid encrypted package";
constexpr char kDigestMismatch[] = "Package digest mismatch";

// SHA-256 of "abc" (FIPS 180-2), the plain file of the digest tests.
constexpr char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

const PackageFormat kBothFormats[] = {PackageFormat::k1, PackageFormat::k2};

std::string FormatName(PackageFormat format) {
  return format == PackageFormat::k1 ? "format 1" : "format 2";
}

using Format2Test = PackageFilesTest;

TEST_F(Format2Test, DecryptsAPackageSealedElsewhere) {
  // Two records made with an independent AES-GCM implementation: key 00..1f,
  // package id f0e1..0f, additional data "VQEXE02", the id and the index as
  // eight big-endian bytes; plaintexts 00 "format two" and 01 00 ff " end".
  const Bytes id = tw::ParseHex("f0e1d2c3b4a5968778695a4b3c2d1e0f").value();
  const Bytes record0 = Concat({LengthField(11), tw::ParseHex("101112131415161718191a1b").value(),
                                tw::ParseHex("6977fd67ed95fb38b7a830fdbcd1ae2b").value(),
                                tw::ParseHex("7d98f76424a84e93be0267").value()});
  const Bytes record1 = Concat({LengthField(7), tw::ParseHex("a0a0a0a0a0a0a0a0a0a0a0a0").value(),
                                tw::ParseHex("a144509bd01cec7bda1de1bffcab7d60").value(),
                                tw::ParseHex("24b19dc3dbaa2a").value()});
  WritePackage(Concat({Text("VQEXE02\n"), id, record0, record1}));
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(ReadWholeFile(Destination()),
            Concat({Text("format two"), Bytes{0x00, 0xFF}, Text(" end")}));

  // The sealer used by the other tests makes the same bytes.
  ChunkSealer sealer;
  std::string error;
  const Bytes key = TestKey();
  ASSERT_TRUE(sealer.Init(key.data(), key.size(), &error));
  Bytes sealed;
  const Bytes plaintext = Concat({Bytes{0x01, 0x00, 0xFF}, Text(" end")});
  ASSERT_TRUE(sealer.SealWith(Format2Aad(id.data(), 1), plaintext.data(), 7,
                              tw::ParseHex("a0a0a0a0a0a0a0a0a0a0a0a0").value().data(), &sealed));
  EXPECT_EQ(sealed, record1);
}

TEST_F(Format2Test, SealedFilesOfEverySizeRoundTripInBothFormats) {
  // Digests of Pattern(n, 7) from an independent SHA-256 implementation.
  struct Case {
    std::size_t size;
    const char* sha256;
  };
  const Case cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {1, "3340883aad3038dd993b3c94d2d32c3b20e07859969aca411f7f93ab8847c746"},
      {1048575, "d9e4dfabdfe844df183889bb18a6171c141eec2e2b560193929ef734f3367e8b"},
      {1048576, "c5da9a3a79ce56454a99468e78fe0ea40edcd5c13322f009319e08bafe9cdc82"},
      {3 * 1048576 + 5, "8d34ceb128753816cc07df91c7305352957799c2ada4044fb766165382f9e3ac"},
  };
  const std::wstring plain_path = folder_ / L"source.bin";
  const Bytes key = TestKey();
  for (const PackageFormat format : kBothFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(FormatName(format) + ", " + std::to_string(c.size) + " bytes");
      const Bytes plain = Pattern(c.size, 7);
      ASSERT_TRUE(WriteWholeFile(plain_path, plain));
      PlainDigest digest;
      SealOptions options;
      options.format = format;
      const PackageStatus sealed =
          SealPackageFile(plain_path, Package(), key.data(), key.size(), options, digest.bytes);
      ASSERT_TRUE(sealed.ok) << sealed.message;
      EXPECT_EQ(tw::ToLowerHex(digest.bytes, sizeof digest.bytes), c.sha256);

      // Records of the largest size, the last one shorter; format 2 has
      // ceil(n / 1048575) of them and at least one, each with its marker.
      const std::size_t data_per_record = format == PackageFormat::k1 ? 1048576 : 1048575;
      std::size_t records = (c.size + data_per_record - 1) / data_per_record;
      if (format == PackageFormat::k2 && records == 0) records = 1;
      const std::size_t header = format == PackageFormat::k1 ? 8 : 24;
      const std::size_t marker = format == PackageFormat::k1 ? 0 : 1;
      const auto package = ReadWholeFile(Package());
      ASSERT_TRUE(package);
      EXPECT_EQ(package->size(), header + records * (32 + marker) + c.size);

      ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
      ASSERT_TRUE(IsSuccess(DecryptWithDigest(flutter::EncodableValue(std::string(c.sha256)))));
      EXPECT_EQ(ReadWholeFile(Destination()), plain);
      ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
      EXPECT_EQ(ReadWholeFile(Destination()), plain);
    }
  }
}

TEST_F(Format2Test, RecordsOutOfPlaceOrFromElsewhereFailAndLeaveTheDestination) {
  const std::vector<Bytes> pieces = {Pattern(40, 1), Pattern(50, 2), Pattern(30, 3)};
  const std::vector<Bytes> r = SealFormat2Records(pieces);
  const Bytes h = Format2Header();
  // Another package under the same key: its own id, four records.
  const Bytes other_id = TestPackageId(41);
  const std::vector<Bytes> other = SealFormat2Records(
      {Pattern(40, 5), Pattern(50, 6), Pattern(30, 7), Pattern(20, 8)}, other_id);
  // Its last record is at the same index as ours, and marked last too.
  const Bytes other_last =
      SealFormat2Records({Pattern(40, 5), Pattern(50, 6), Pattern(30, 7)}, other_id)[2];
  auto record = [](const Bytes& plaintext, std::uint64_t index) {
    return SealFormat2Record(plaintext, index, TestPackageId(), 9);
  };
  Bytes altered_tag = Concat({h, r[0], r[1], r[2]});
  altered_tag[24 + (32 + 41) + 16] ^= 0x01;
  struct Case {
    const char* name;
    Bytes package;
    std::string message;
  };
  const Case cases[] = {
      {"the last record dropped", Concat({h, r[0], r[1]}), kAuthFailed},
      {"a middle record dropped", Concat({h, r[0], r[2]}), kAuthFailed},
      {"the first record dropped", Concat({h, r[1], r[2]}), kAuthFailed},
      {"two records swapped", Concat({h, r[1], r[0], r[2]}), kAuthFailed},
      {"a record repeated", Concat({h, r[0], r[0], r[1], r[2]}), kAuthFailed},
      {"the last record repeated", Concat({h, r[0], r[1], r[2], r[2]}), kAuthFailed},
      {"a record of another package appended", Concat({h, r[0], r[1], r[2], other[3]}),
       kAuthFailed},
      {"another package's record at the same index", Concat({h, r[0], r[1], other_last}),
       kAuthFailed},
      {"another package's header", Concat({Format2Header(other_id), r[0], r[1], r[2]}),
       kAuthFailed},
      {"one stray byte after the end", Concat({h, r[0], r[1], r[2], {0x00}}), kAuthFailed},
      {"header without records", h, kAuthFailed},
      {"the last record marked 0x00",
       Concat({h, r[0], r[1], record(Concat({{0x00}, pieces[2]}), 2)}), kAuthFailed},
      {"a marker 0x02", Concat({h, r[0], r[1], record(Concat({{0x02}, pieces[2]}), 2)}),
       kAuthFailed},
      {"a marker 0xFF on the first record",
       Concat({h, record(Concat({{0xFF}, pieces[0]}), 0), r[1], r[2]}), kAuthFailed},
      {"the first record marked last",
       Concat({h, record(Concat({{0x01}, pieces[0]}), 0), r[1], r[2]}), kAuthFailed},
      {"a tag altered", altered_tag, kAuthFailed},
      {"format-1 records under a format-2 header", Concat({h, SealRecords(pieces)}), kAuthFailed},
      {"format-2 records under a format-1 header", Concat({Header(), r[0], r[1], r[2]}),
       kAuthFailed},
      {"the version line alone", Text("VQEXE02\n"), kInvalidPackage},
      {"a package id one byte short", Concat({Text("VQEXE02\n"), Pattern(15, 40)}),
       kInvalidPackage},
      {"a carriage return ends the version line",
       Concat({Text("VQEXE02\r"), TestPackageId(), r[0], r[1], r[2]}), kInvalidPackage},
      {"another version", Concat({Text("VQEXE03\n"), TestPackageId(), r[0], r[1], r[2]}),
       kInvalidPackage},
  };
  // The undamaged package decrypts: the cases fail for what was done to it.
  WritePackage(Concat({h, r[0], r[1], r[2]}));
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(ReadWholeFile(Destination()), Concat(pieces));
  ::DeleteFileW(Destination().c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePackage(c.package);
    ExpectFailureLeavesDestination(c.message,
                                   [&] { return DecryptFiles(Package(), Destination()); });
  }
  // A wrong key opens no record of either format.
  for (const PackageFormat format : kBothFormats) {
    SCOPED_TRACE(FormatName(format) + ", wrong key");
    WritePackage(SealPackageOf(format, pieces));
    ExpectFailureLeavesDestination(
        kAuthFailed, [&] { return DecryptFiles(Package(), Destination(), TestKey(1)); });
  }
}

TEST_F(Format2Test, EmptyDataRecordsAndTheSmallestPackage) {
  // The empty plain file: one record of length 1, marker 0x01.
  const Bytes empty = SealFormat2Package({Bytes{}});
  ASSERT_EQ(empty.size(), 24u + 32 + 1);
  EXPECT_EQ(DecodeChunkLength(empty.data() + 24), 1u);
  WritePackage(empty);
  ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(ReadWholeFile(Destination()), Bytes{});
  // A record without data before the last one is still in its place.
  WritePackage(SealFormat2Package({Text("a"), Bytes{}, Text("b")}));
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(ReadWholeFile(Destination()), Text("ab"));
}

TEST_F(Format2Test, FormatOneKeepsItsOwnEdgeCases) {
  // Format 1 authenticates each chunk alone: what format 2 refuses, it takes.
  const Bytes first = SealRecords({Text("first chunk")});
  const Bytes both = SealRecords({Text("x"), Text("second")});
  const Bytes second(both.begin() + 33, both.end());
  struct Case {
    const char* name;
    Bytes package;
    Bytes plain;
  };
  const Case cases[] = {
      {"records exchanged", Concat({Header(), second, first}), Text("secondfirst chunk")},
      {"the header alone", Header(), Bytes{}},
      {"cut on a record boundary", Concat({Header(), first}), Text("first chunk")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePackage(c.package);
    ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
    ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
    EXPECT_EQ(ReadWholeFile(Destination()), c.plain);
  }
}

TEST_F(Format2Test, ExpectedDigestInBothFormats) {
  for (const PackageFormat format : kBothFormats) {
    SCOPED_TRACE(FormatName(format));
    // "abc" in two records, so that the digest spans them.
    WritePackage(SealPackageOf(format, {Text("ab"), Text("c")}));
    std::string upper = kAbcSha256;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& digest : {std::string(kAbcSha256), upper}) {
      ASSERT_TRUE(WriteWholeFile(Destination(), Text("old")));
      ASSERT_TRUE(IsSuccess(DecryptWithDigest(flutter::EncodableValue(digest))));
      EXPECT_EQ(ReadWholeFile(Destination()), Text("abc"));
    }
    ::DeleteFileW(Destination().c_str());

    // One digit off, first or last: the bytes decrypt, but do not replace
    // the destination.
    for (std::size_t at : {std::size_t{0}, std::size_t{63}}) {
      SCOPED_TRACE(at);
      std::string wrong = kAbcSha256;
      wrong[at] = wrong[at] == '0' ? '1' : '0';
      ExpectFailureLeavesDestination(
          kDigestMismatch, [&] { return DecryptWithDigest(flutter::EncodableValue(wrong)); });
    }
    // The digest of another file: an older package under the same key.
    WritePackage(SealPackageOf(format, {Text("ab"), Text("d")}));
    ExpectFailureLeavesDestination(kDigestMismatch, [&] {
      return DecryptWithDigest(flutter::EncodableValue(std::string(kAbcSha256)));
    });
    // A package that fails to authenticate says so, digest or not.
    WritePackage(Concat({SealPackageOf(format, {Text("ab"), Text("c")}), {0x00}}));
    ExpectFailureLeavesDestination(kAuthFailed, [&] {
      return DecryptWithDigest(flutter::EncodableValue(std::string(kAbcSha256)));
    });
  }
}

TEST_F(Format2Test, DigestNeedsTheHashProviderOnlyWhenGiven) {
  WritePackage(SealFormat2Package({Text("ab"), Text("c")}));
  // Every provider opens as AES: the packages still open, and a SHA-256
  // hash cannot be made on it.
  FakeCryptoProvider provider;
  provider.OpenInstead(L"AES");
  ExpectFailureLeavesDestination("SHA-256 unavailable", [&] {
    return DecryptWithDigest(flutter::EncodableValue(std::string(kAbcSha256)));
  });
  EXPECT_EQ(provider.requested().back(), L"SHA256");
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(ReadWholeFile(Destination()), Text("abc"));
}

TEST_F(Format2Test, EachPlainPieceIsWipedOnceWritten) {
  // Pieces of one size, then a smaller one: the plain buffer is made once,
  // so each write's bytes (after the marker) can still be looked at when
  // the next call comes.
  const std::vector<Bytes> pieces = {Pattern(4095, 1), Pattern(4095, 2), Pattern(99, 3)};
  WritePackage(SealFormat2Package(pieces));
  RecordingFileOperations files;
  files.CheckWipeAfterEachWrite();
  ASSERT_TRUE(IsSuccess(DecryptFiles(Package(), Destination())));
  EXPECT_EQ(files.checked_writes(), 3);
  EXPECT_EQ(files.unwiped_writes(), std::vector<std::string>{});
  EXPECT_EQ(ReadWholeFile(Destination()), Concat(pieces));
}

}  // namespace
}  // namespace tw::security::test
