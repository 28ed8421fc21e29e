// The package reader over memory and over a source that fails on demand:
// whole packages, every cut, bad lengths and headers, read errors.
#include "security/package_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "security/byte_source.h"
#include "security/testing/package_bytes.h"

namespace tw::security::test {
namespace {

using Problem = PackageReader::Problem;

// Gives the bytes of `data` in pieces of at most `piece` bytes, as a pipe or
// a slow disk may, and fails every read once `fail_after` bytes are out.
class ChoppySource : public ByteSource {
 public:
  // `data` is held by reference, so the bytes must outlive the source; the default `fail_after` of
  // SIZE_MAX means reads never fail.
  ChoppySource(const Bytes& data, std::size_t piece, std::size_t fail_after = SIZE_MAX)
      : data_(data), piece_(piece), fail_after_(fail_after) {}

  // Fills `out` piece by piece until `size` bytes are given, the data runs out (true with a short
  // `*got`), or `fail_after_` is reached (false). Every call counts in `reads_`, even one that
  // fails.
  bool Read(void* out, std::size_t size, std::size_t* got) override {
    ++reads_;
    *got = 0;
    auto* p = static_cast<std::uint8_t*>(out);
    while (*got < size) {
      // A failure can come after some bytes of the same call were already given, so `*got` may be
      // nonzero when this returns false.
      if (offset_ >= fail_after_) return false;
      std::size_t n = size - *got;
      if (n > piece_) n = piece_;
      if (n > data_.size() - offset_) n = data_.size() - offset_;
      // Each step is capped by the piece size, the bytes left and the distance to the failure
      // point. With piece 5 and fail_after 18, a 16-byte read that starts at offset 8 gets 5 and
      // 5, then fails at offset 18.
      if (n > fail_after_ - offset_) n = fail_after_ - offset_;
      // Only the end of the data makes n zero here, because the failure case returned above.
      if (n == 0) break;
      std::copy(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
                data_.begin() + static_cast<std::ptrdiff_t>(offset_ + n), p + *got);
      offset_ += n;
      *got += n;
    }
    return true;
  }
  int reads() const { return reads_; }

 private:
  const Bytes& data_;
  std::size_t piece_;
  std::size_t fail_after_;
  std::size_t offset_ = 0;
  // Lets a test check that the reader makes no further source calls once it has stopped.
  int reads_ = 0;
};

// What one full walk of a format-1 style package yielded: whether the header passed, each record's
// length, the ciphertexts joined and the reader's final state.
struct Outcome {
  bool header = false;
  std::vector<std::uint32_t> lengths;
  Bytes ciphertexts;  // each record's ciphertext, one after the other
  Problem problem = Problem::kNone;
  std::uint64_t consumed = 0;
};

// Walks the package with Next() until it returns false. With `keep_ciphertext` false it passes
// null, so the reader skips each ciphertext and `ciphertexts` stays empty.
Outcome ReadAll(ByteSource* source, bool keep_ciphertext = true) {
  Outcome outcome;
  PackageReader reader(source);
  outcome.header = reader.ReadHeader();
  if (outcome.header) {
    ChunkRecord record;
    Bytes ciphertext;
    while (reader.Next(&record, keep_ciphertext ? &ciphertext : nullptr)) {
      outcome.lengths.push_back(record.length);
      if (!keep_ciphertext) continue;
      // Only the first record.length bytes belong to this record; the buffer may still be longer
      // from an earlier, larger chunk.
      outcome.ciphertexts.insert(outcome.ciphertexts.end(), ciphertext.begin(),
                                 ciphertext.begin() + record.length);
    }
  }
  outcome.problem = reader.problem();
  outcome.consumed = reader.consumed();
  return outcome;
}

// Checks that the reader splits each unsealed record into a 4-byte length, a 12-byte nonce, a
// 16-byte tag and the ciphertext, and that consumed() grows by the whole record size each time.
TEST(PackageReaderTest, YieldsEveryRecordWithItsFields) {
  const Bytes first = UnsealedRecord(5, 1);
  const Bytes second = UnsealedRecord(1, 3);
  const Bytes third = UnsealedRecord(300, 5);
  const Bytes package = Concat({Header(), first, second, third});
  // Piece sizes of 1 and 7 force short reads that split the fields, and the whole size gives
  // everything in one read. All three must yield the same records.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, package.size()}) {
    SCOPED_TRACE(piece);
    ChoppySource source(package, piece);
    PackageReader reader(&source);
    ASSERT_TRUE(reader.ReadHeader());
    // The format-1 header is the 8-byte version line alone.
    EXPECT_EQ(reader.consumed(), 8u);
    ChunkRecord record;
    Bytes ciphertext;
    std::uint64_t offset = 8;
    for (const Bytes* expected : {&first, &second, &third}) {
      ASSERT_TRUE(reader.Next(&record, &ciphertext));
      EXPECT_EQ(record.length, expected->size() - 32);
      EXPECT_EQ(Bytes(record.nonce, record.nonce + 12),
                Bytes(expected->begin() + 4, expected->begin() + 16));
      EXPECT_EQ(Bytes(record.tag, record.tag + 16),
                Bytes(expected->begin() + 16, expected->begin() + 32));
      EXPECT_EQ(Bytes(ciphertext.begin(), ciphertext.begin() + record.length),
                Bytes(expected->begin() + 32, expected->end()));
      offset += expected->size();
      EXPECT_EQ(reader.consumed(), offset);
    }
    // The buffer grew to the largest chunk and did not shrink.
    EXPECT_EQ(ciphertext.size(), 300u);
    // The source ends right on the last record boundary, so this is a clean end and the problem
    // stays kNone.
    EXPECT_FALSE(reader.Next(&record, &ciphertext));
    EXPECT_EQ(reader.problem(), Problem::kNone);
    EXPECT_EQ(reader.consumed(), package.size());
  }
}

// The test takes 1 and 1048576 as the smallest and largest valid lengths. 0, 1048577 and the
// largest 32-bit value must fail with kInvalidLength.
TEST(PackageReaderTest, LengthsAtTheBoundsAndBeyond) {
  struct Case {
    std::uint32_t length;
    bool valid;
  };
  for (const Case& c : {Case{1, true}, Case{1048576, true}, Case{0, false}, Case{1048577, false},
                        Case{0xFFFFFFFF, false}}) {
    SCOPED_TRACE(c.length);
    // A valid length gets its whole record; an invalid one only the fixed
    // part, so that only the bound can refuse it.
    const Bytes package =
        c.valid ? Concat({Header(), UnsealedRecord(c.length, 1)})
                : Concat({Header(), LengthField(c.length), Pattern(28, 1), Pattern(64, 2)});
    MemoryByteSource source(package.data(), package.size());
    PackageReader reader(&source);
    ASSERT_TRUE(reader.ReadHeader());
    ChunkRecord record;
    Bytes ciphertext;
    // An invalid length leaves consumed() at the header's 8 bytes, because a refused record is
    // never counted.
    EXPECT_EQ(reader.Next(&record, &ciphertext), c.valid);
    if (c.valid) {
      EXPECT_EQ(record.length, c.length);
      EXPECT_EQ(reader.problem(), Problem::kNone);
    } else {
      EXPECT_EQ(reader.problem(), Problem::kInvalidLength);
      EXPECT_EQ(reader.invalid_length(), c.length);
      EXPECT_EQ(reader.consumed(), 8u);
      // Refused before any buffer was made for it.
      EXPECT_EQ(ciphertext.size(), 0u);
    }
  }
}

// The records have chunks of 3, 9 and 2 bytes, so 35, 41 and 34 bytes each, with boundaries at 8,
// 43, 84 and 118. Every prefix is walked, with the ciphertext kept and with it dropped.
TEST(PackageReaderTest, EveryCutEndsCleanlyOnlyOnARecordBoundary) {
  const Bytes package =
      Concat({Header(), UnsealedRecord(3, 1), UnsealedRecord(9, 3), UnsealedRecord(2, 5)});
  const std::vector<std::size_t> boundaries = {8, 8 + 35, 8 + 35 + 41, package.size()};
  for (std::size_t cut = 0; cut <= package.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes prefix(package.begin(), package.begin() + static_cast<std::ptrdiff_t>(cut));
    for (bool keep : {true, false}) {
      MemoryByteSource source(prefix.data(), prefix.size());
      const Outcome outcome = ReadAll(&source, keep);
      if (cut < 8) {
        EXPECT_FALSE(outcome.header);
        EXPECT_EQ(outcome.problem, Problem::kInvalidHeader);
        continue;
      }
      ASSERT_TRUE(outcome.header);
      // `whole` counts the records that fit entirely in the cut. For a cut at 50 the loop stops at
      // 43, so one record is read, 43 bytes are consumed and the problem is kTruncatedRecord. A
      // cut at 84 ends with kNone.
      std::size_t whole = 0;
      while (whole + 1 < boundaries.size() && boundaries[whole + 1] <= cut) ++whole;
      EXPECT_EQ(outcome.lengths.size(), whole);
      EXPECT_EQ(outcome.consumed, boundaries[whole]);
      const bool on_boundary = boundaries[whole] == cut;
      EXPECT_EQ(outcome.problem, on_boundary ? Problem::kNone : Problem::kTruncatedRecord);
    }
  }
}

// Each case changes one byte inside the 8-byte version line, so it matches neither format's line
// and ReadHeader() must refuse it.
TEST(PackageReaderTest, BadHeaders) {
  const Bytes good = Concat({Header(), UnsealedRecord(4, 1)});
  struct Case {
    const char* name;
    std::size_t index;
    std::uint8_t value;
  };
  const Case cases[] = {{"carriage return ends it", 7, '\r'},
                        {"lower case", 0, 'v'},
                        {"a version to come", 6, '3'},
                        {"NUL inside", 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    bad[c.index] = c.value;
    MemoryByteSource source(bad.data(), bad.size());
    PackageReader reader(&source);
    EXPECT_FALSE(reader.ReadHeader());
    EXPECT_EQ(reader.problem(), Problem::kInvalidHeader);
  }
}

// Header, then two records of 100-byte chunks (132 bytes each), read in 13-byte pieces. A source
// that fails, unlike one that ends, gives kReadError inside the records and kInvalidHeader before
// them.
TEST(PackageReaderTest, ReadErrorsInTheHeaderAndInTheRecords) {
  const Bytes package = Concat({Header(), UnsealedRecord(100, 1), UnsealedRecord(100, 3)});
  struct Case {
    const char* name;
    std::size_t fail_after;
    bool header;
    Problem problem;
    std::size_t records;
  };
  // The failure at 8 falls exactly on a boundary. Because the source returns false rather than
  // zero bytes, it is a read error, not a clean end.
  const Case cases[] = {
      {"nothing readable", 0, false, Problem::kInvalidHeader, 0},
      {"inside the header", 5, false, Problem::kInvalidHeader, 0},
      {"right after the header", 8, true, Problem::kReadError, 0},
      {"inside the first record's fixed part", 8 + 20, true, Problem::kReadError, 0},
      {"inside the second ciphertext", 8 + 132 + 32 + 50, true, Problem::kReadError, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool keep : {true, false}) {
      ChoppySource source(package, 13, c.fail_after);
      const Outcome outcome = ReadAll(&source, keep);
      EXPECT_EQ(outcome.header, c.header);
      EXPECT_EQ(outcome.problem, c.problem);
      EXPECT_EQ(outcome.lengths.size(), c.records);
    }
  }
}

// Once Next() has returned false, whether at a clean end or after kInvalidLength from the zero
// length in `broken`, another call must not touch the source or change problem().
TEST(PackageReaderTest, ReadsNothingMoreAfterTheEndOrAProblem) {
  const Bytes ended = Concat({Header(), UnsealedRecord(4, 1)});
  const Bytes broken = Concat({Header(), LengthField(0), Pattern(40, 1)});
  for (const Bytes* package : {&ended, &broken}) {
    ChoppySource source(*package, package->size());
    PackageReader reader(&source);
    ASSERT_TRUE(reader.ReadHeader());
    ChunkRecord record;
    Bytes ciphertext;
    while (reader.Next(&record, &ciphertext)) {
    }
    const int reads = source.reads();
    const Problem problem = reader.problem();
    EXPECT_FALSE(reader.Next(&record, &ciphertext));
    EXPECT_EQ(source.reads(), reads);
    EXPECT_EQ(reader.problem(), problem);
  }
}

// Both chunk sizes exceed the 4096-byte scratch buffer that Skip() drops ciphertext through. That
// makes it loop twice, as 4096 + 904 and 4096 + 1, and both paths must still consume the same
// bytes.
TEST(PackageReaderTest, CiphertextDroppedOrKeptGivesTheSameRecords) {
  const Bytes package = Concat({Header(), UnsealedRecord(5000, 1), UnsealedRecord(4097, 3)});
  MemoryByteSource kept_source(package.data(), package.size());
  MemoryByteSource dropped_source(package.data(), package.size());
  const Outcome kept = ReadAll(&kept_source, true);
  const Outcome dropped = ReadAll(&dropped_source, false);
  EXPECT_EQ(kept.lengths, (std::vector<std::uint32_t>{5000, 4097}));
  EXPECT_EQ(dropped.lengths, kept.lengths);
  EXPECT_EQ(dropped.consumed, kept.consumed);
  EXPECT_EQ(kept.ciphertexts, Concat({Pattern(5000, 2), Pattern(4097, 4)}));
}

// Format 2: a package of records whose markers the test hands over as if it
// had opened them.
struct Format2Walk {
  // The index of every record Next() returned, in order.
  std::vector<std::uint64_t> indexes;
  Problem problem = Problem::kNone;
  std::uint64_t consumed = 0;
};

// In kChecked mode it hands `markers[i]` over after the i-th record. A record past the end of
// `markers` gets 0x00, which the end rule treats as not last. The walk stops as soon as
// TakeMarker() refuses.
Format2Walk WalkFormat2(const Bytes& package, const std::vector<std::uint8_t>& markers,
                        PackageReader::Markers mode = PackageReader::Markers::kChecked) {
  Format2Walk walk;
  MemoryByteSource source(package.data(), package.size());
  PackageReader reader(&source, mode);
  EXPECT_TRUE(reader.ReadHeader());
  EXPECT_EQ(reader.format(), PackageFormat::k2);
  ChunkRecord record;
  Bytes ciphertext;
  while (reader.Next(&record, &ciphertext)) {
    walk.indexes.push_back(record.index);
    if (mode != PackageReader::Markers::kChecked) continue;
    const std::size_t i = walk.indexes.size() - 1;
    if (!reader.TakeMarker(i < markers.size() ? markers[i] : 0x00)) break;
  }
  walk.problem = reader.problem();
  walk.consumed = reader.consumed();
  return walk;
}

TEST(PackageReaderTest, Format2HeaderNumbersItsRecordsIntoTheirAdditionalData) {
  const Bytes id = TestPackageId();
  const Bytes package = Concat(
      {Format2Header(id), UnsealedRecord(5, 1), UnsealedRecord(1, 3), UnsealedRecord(300, 5)});
  ChoppySource source(package, 7);
  PackageReader reader(&source);
  ASSERT_TRUE(reader.ReadHeader());
  EXPECT_EQ(reader.format(), PackageFormat::k2);
  // 24 bytes: the 8-byte version line and the 16-byte package id.
  EXPECT_EQ(reader.consumed(), 24u);
  EXPECT_EQ(Bytes(reader.package_id(), reader.package_id() + 16), id);
  ChunkRecord record;
  Bytes ciphertext;
  for (std::uint64_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(reader.Next(&record, &ciphertext));
    EXPECT_EQ(record.index, index);
    // "VQEXE02", the id, the index in eight big-endian bytes.
    const ChunkAad aad = reader.AadOf(record);
    // The AAD is 31 bytes: 7 of text, 16 of id and 8 of index.
    EXPECT_EQ(Bytes(aad.bytes, aad.bytes + aad.size),
              Concat({Text("VQEXE02"), id,
                      Bytes{0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(index)}}));
    ASSERT_TRUE(reader.TakeMarker(index == 2 ? 0x01 : 0x00));
  }
  EXPECT_FALSE(reader.Next(&record, &ciphertext));
  EXPECT_EQ(reader.problem(), Problem::kNone);
  EXPECT_EQ(reader.consumed(), package.size());

  // Large indexes keep every byte, most significant first.
  record.index = 0x0102030405060708ull;
  // `record.index` is set by hand, so this shows AadOf() builds from the record it is given, not
  // from how many records the reader has read. The index fills bytes 23 to 30.
  const ChunkAad aad = reader.AadOf(record);
  EXPECT_EQ(Bytes(aad.bytes + 23, aad.bytes + 31), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

  // Format 1: "VQEXE01" for every record, whatever its index.
  const Bytes old = Concat({Header(), UnsealedRecord(5, 1), UnsealedRecord(5, 2)});
  MemoryByteSource old_source(old.data(), old.size());
  PackageReader old_reader(&old_source);
  ASSERT_TRUE(old_reader.ReadHeader());
  EXPECT_EQ(old_reader.format(), PackageFormat::k1);
  for (std::uint64_t index = 0; index < 2; ++index) {
    ASSERT_TRUE(old_reader.Next(&record, &ciphertext));
    EXPECT_EQ(record.index, index);
    const ChunkAad old_aad = old_reader.AadOf(record);
    EXPECT_EQ(Bytes(old_aad.bytes, old_aad.bytes + old_aad.size), Text("VQEXE01"));
  }
}

// A format-2 package must end right after its one record marked 0x01, and nothing may follow it.
// The same bytes read in kUnseen mode may not raise any of the three end-rule problems.
TEST(PackageReaderTest, Format2EndsRightAfterTheOneRecordMarkedLast) {
  const Bytes h = Format2Header();
  const Bytes r0 = UnsealedRecord(5, 1), r1 = UnsealedRecord(9, 3), r2 = UnsealedRecord(2, 5);
  struct Case {
    const char* name;
    Bytes package;
    std::vector<std::uint8_t> markers;
    Problem problem;
    std::size_t records;  // read before the answer
  };
  // In the last case the 4 bytes after the record marked last are a cut record. Next() checks the
  // end rule before checking for a short fixed part, so the answer is kAfterEnd, not
  // kTruncatedRecord. A trailing header is likewise under 32 bytes and also gives kAfterEnd.
  const Case cases[] = {
      {"three records, the last marked last",
       Concat({h, r0, r1, r2}),
       {0, 0, 1},
       Problem::kNone,
       3},
      {"one record marked last", Concat({h, r0}), {1}, Problem::kNone, 1},
      {"the header alone", h, {}, Problem::kMissingEnd, 0},
      {"the last record marked 0x00", Concat({h, r0, r1, r2}), {0, 0, 0}, Problem::kMissingEnd, 3},
      {"a record after the one marked last",
       Concat({h, r0, r1, r2}),
       {0, 1, 0},
       Problem::kAfterEnd,
       2},
      {"one stray byte after the end",
       Concat({h, r0, r1, r2, {0x00}}),
       {0, 0, 1},
       Problem::kAfterEnd,
       3},
      {"a whole header's worth after the end", Concat({h, r0, h}), {1}, Problem::kAfterEnd, 1},
      {"a marker 0x02", Concat({h, r0, r1, r2}), {0, 2, 1}, Problem::kInvalidMarker, 2},
      {"a marker 0xFF", Concat({h, r0}), {0xFF}, Problem::kInvalidMarker, 1},
      {"a cut record after the last still answers for the end",
       Concat({h, r0, LengthField(9)}),
       {1},
       Problem::kAfterEnd,
       1},
  };
  // consumed() is compared only on success, since a failing walk stops partway through a record or
  // the markers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Format2Walk walk = WalkFormat2(c.package, c.markers);
    EXPECT_EQ(walk.problem, c.problem);
    EXPECT_EQ(walk.indexes.size(), c.records);
    if (c.problem == Problem::kNone) {
      EXPECT_EQ(walk.consumed, c.package.size());
    }
    // Without the markers the end rule cannot apply: the walk reads every
    // whole record.
    const Format2Walk unseen = WalkFormat2(c.package, {}, PackageReader::Markers::kUnseen);
    // Without markers a trailing stray byte or header shows up only as a cut record, for example
    // kTruncatedRecord after three records.
    EXPECT_NE(unseen.problem, Problem::kMissingEnd);
    EXPECT_NE(unseen.problem, Problem::kAfterEnd);
    EXPECT_NE(unseen.problem, Problem::kInvalidMarker);
    EXPECT_GE(unseen.indexes.size(), c.records);
  }
}

// The package is 24 + 35 + 41 + 34 = 134 bytes. Every cut from 24 upward passes the header and is
// walked with the markers {0, 0, 1}.
TEST(PackageReaderTest, Format2CutsNeverEndCleanly) {
  // Format 1 ends cleanly on every record boundary; format 2 only at its
  // very end. A header cut inside the package id is no package.
  const Bytes package =
      Concat({Format2Header(), UnsealedRecord(3, 1), UnsealedRecord(9, 3), UnsealedRecord(2, 5)});
  for (std::size_t cut = 0; cut <= package.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes prefix(package.begin(), package.begin() + static_cast<std::ptrdiff_t>(cut));
    MemoryByteSource source(prefix.data(), prefix.size());
    PackageReader reader(&source);
    // Cuts from 8 to 23 hold a whole version line, but the package id is short, so the header
    // still fails.
    if (cut < 24) {
      EXPECT_FALSE(reader.ReadHeader());
      EXPECT_EQ(reader.problem(), Problem::kInvalidHeader);
      continue;
    }
    ASSERT_TRUE(reader.ReadHeader());
    ChunkRecord record;
    Bytes ciphertext;
    std::vector<std::uint8_t> markers = {0, 0, 1};
    // None of these markers is refused, so at most three records come and `i` never passes the end
    // of `markers`.
    std::size_t i = 0;
    while (reader.Next(&record, &ciphertext)) ASSERT_TRUE(reader.TakeMarker(markers[i++]));
    // A cut on an earlier boundary ends before any record marked last, giving kMissingEnd. A cut
    // inside a record gives kTruncatedRecord.
    EXPECT_EQ(reader.problem() == Problem::kNone, cut == package.size());
  }
  // A read error inside the package id is no package either.
  ChoppySource failing(package, 5, 8 + 10);
  PackageReader reader(&failing);
  EXPECT_FALSE(reader.ReadHeader());
  EXPECT_EQ(reader.problem(), Problem::kInvalidHeader);
}

}  // namespace
}  // namespace tw::security::test
