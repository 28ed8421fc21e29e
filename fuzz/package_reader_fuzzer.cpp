// Reads arbitrary bytes as an encrypted package of either format, whole and
// in small pieces, keeping the ciphertext and dropping it. With the
// ciphertext kept, each format-2 record's first ciphertext byte stands in for
// its marker (the fuzzer has no key), so the end rule meets every marker
// sequence. Checks that every way gives the same records and the same
// problem, that the records laid back to back are exactly the bytes the
// reader consumed, that every length is within its bounds, that records are
// numbered in order into their additional data, that a package without a
// problem was consumed to its end, and that the end rule answers exactly as
// its markers say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "security/byte_source.h"
#include "security/package_format.h"
#include "security/package_reader.h"

namespace {

using tw::security::ByteSource;
using tw::security::ChunkAad;
using tw::security::ChunkRecord;
using tw::security::PackageFormat;
using tw::security::PackageReader;
using Problem = PackageReader::Problem;

// At most `piece` bytes per read, as a pipe or a slow disk gives them.
class PieceSource : public ByteSource {
 public:
  PieceSource(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  bool Read(void* out, std::size_t size, std::size_t* got) override {
    *got = 0;
    while (*got < size && offset_ < size_) {
      std::size_t n = size - *got;
      if (n > piece_) n = piece_;
      if (n > size_ - offset_) n = size_ - offset_;
      std::memcpy(static_cast<std::uint8_t*>(out) + *got, data_ + offset_, n);
      offset_ += n;
      *got += n;
    }
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t offset_ = 0;
};

struct Outcome {
  bool header = false;
  PackageFormat format = PackageFormat::k1;
  std::vector<std::uint8_t> rebuilt;  // header and records as they were read
  std::vector<std::uint8_t> markers;  // format 2, markers checked: those handed over
  Problem problem = Problem::kNone;
  std::uint64_t consumed = 0;
  std::size_t records = 0;
};

// The reader's view of the record's additional data, checked against the
// layout: the version, then for format 2 the id and the index, big-endian.
void CheckAad(const PackageReader& reader, const ChunkRecord& record, const std::uint8_t* data) {
  const ChunkAad aad = reader.AadOf(record);
  if (std::memcmp(aad.bytes, data, tw::security::kVersionTagSize) != 0) std::abort();
  if (reader.format() == PackageFormat::k1) {
    if (aad.size != tw::security::kVersionTagSize) std::abort();
    return;
  }
  if (aad.size != 31) std::abort();
  if (std::memcmp(aad.bytes + 7, data + 8, tw::security::kPackageIdSize) != 0) std::abort();
  std::uint64_t index = 0;
  for (int i = 0; i < 8; ++i) index = index << 8 | aad.bytes[23 + i];
  if (index != record.index) std::abort();
}

Outcome Read(ByteSource* source, const std::uint8_t* data, bool keep_ciphertext) {
  Outcome outcome;
  PackageReader reader(
      source, keep_ciphertext ? PackageReader::Markers::kChecked : PackageReader::Markers::kUnseen);
  outcome.header = reader.ReadHeader();
  if (outcome.header) {
    outcome.format = reader.format();
    const std::size_t header_size = tw::security::HeaderSize(outcome.format);
    outcome.rebuilt.assign(data, data + header_size);
    ChunkRecord record;
    std::vector<std::uint8_t> ciphertext;
    while (reader.Next(&record, keep_ciphertext ? &ciphertext : nullptr)) {
      if (!tw::security::IsValidChunkLength(record.length)) std::abort();
      if (record.index != outcome.records) std::abort();
      CheckAad(reader, record, data);
      ++outcome.records;
      std::uint8_t length[tw::security::kLengthSize];
      tw::security::EncodeChunkLength(record.length, length);
      outcome.rebuilt.insert(outcome.rebuilt.end(), length, length + sizeof length);
      outcome.rebuilt.insert(outcome.rebuilt.end(), record.nonce,
                             record.nonce + tw::security::kNonceSize);
      outcome.rebuilt.insert(outcome.rebuilt.end(), record.tag,
                             record.tag + tw::security::kTagSize);
      if (keep_ciphertext) {
        if (ciphertext.size() < record.length) std::abort();
        outcome.rebuilt.insert(outcome.rebuilt.end(), ciphertext.begin(),
                               ciphertext.begin() + record.length);
        if (outcome.format == PackageFormat::k2) {
          outcome.markers.push_back(ciphertext[0]);
          const bool taken = reader.TakeMarker(ciphertext[0]);
          if (taken != (ciphertext[0] <= tw::security::kMarkerLast)) std::abort();
          if (!taken) break;
        }
      }
    }
  }
  outcome.problem = reader.problem();
  outcome.consumed = reader.consumed();
  return outcome;
}

// The end rule of a checked format-2 walk, from the markers it handed over.
void CheckEndRule(const Outcome& o, std::size_t size) {
  std::size_t last_marks = 0;
  for (std::size_t i = 0; i + 1 < o.markers.size(); ++i) {
    if (o.markers[i] != tw::security::kMarkerMore) std::abort();  // the walk went on after it
  }
  if (!o.markers.empty() && o.markers.back() == tw::security::kMarkerLast) last_marks = 1;
  switch (o.problem) {
    case Problem::kNone:
      if (last_marks != 1 || o.consumed != size) std::abort();
      break;
    case Problem::kMissingEnd:
      if (last_marks != 0 || o.consumed != size) std::abort();
      if (!o.markers.empty() && o.markers.back() != tw::security::kMarkerMore) std::abort();
      break;
    case Problem::kAfterEnd:
      if (last_marks != 1 || o.consumed >= size) std::abort();
      break;
    case Problem::kInvalidMarker:
      if (o.markers.empty() || o.markers.back() <= tw::security::kMarkerLast) std::abort();
      break;
    default:
      // A structural problem: never after the last record.
      if (last_marks != 0) std::abort();
      break;
  }
}

bool IsEndRule(Problem problem) {
  return problem == Problem::kMissingEnd || problem == Problem::kAfterEnd ||
         problem == Problem::kInvalidMarker;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::security::MemoryByteSource whole(data, size);
  const Outcome kept = Read(&whole, data, /*keep_ciphertext=*/true);
  PieceSource pieces(data, size, size % 7 + 1);
  const Outcome in_pieces = Read(&pieces, data, /*keep_ciphertext=*/true);
  tw::security::MemoryByteSource again(data, size);
  const Outcome dropped = Read(&again, data, /*keep_ciphertext=*/false);

  if (in_pieces.header != kept.header || in_pieces.problem != kept.problem ||
      in_pieces.consumed != kept.consumed || in_pieces.records != kept.records ||
      in_pieces.rebuilt != kept.rebuilt || in_pieces.markers != kept.markers) {
    std::abort();
  }
  if (dropped.header != kept.header || dropped.format != kept.format) std::abort();
  if (IsEndRule(dropped.problem)) std::abort();  // no markers, no end rule
  if (IsEndRule(kept.problem)) {
    // The walk without the key goes on where the end rule stopped.
    if (dropped.records < kept.records || dropped.consumed < kept.consumed) std::abort();
  } else if (dropped.problem != kept.problem || dropped.consumed != kept.consumed ||
             dropped.records != kept.records) {
    std::abort();
  }
  if (kept.consumed > size) std::abort();
  if (kept.header) {
    // What was read is the input's first bytes, unchanged.
    if (kept.rebuilt.size() != kept.consumed ||
        std::memcmp(kept.rebuilt.data(), data, kept.rebuilt.size()) != 0) {
      std::abort();
    }
    if (kept.format == PackageFormat::k2) {
      CheckEndRule(kept, size);
    } else if (!kept.markers.empty() || IsEndRule(kept.problem)) {
      std::abort();
    }
    if (kept.problem == Problem::kNone && kept.consumed != size) std::abort();
  } else if (kept.problem != Problem::kInvalidHeader) {
    std::abort();
  }
  if (kept.problem == Problem::kReadError) std::abort();  // memory never fails
  return 0;
}
