// Reads an encrypted package of either format (layout in
// security/package_format.h) record by record from a byte source, checking
// everything that can be checked without the key: the header, each length
// against its bounds before any buffer is made, and that every record is
// whole. For format 2 it also numbers the records and, given each record's
// marker once the caller has opened it, applies the end rule: the package
// ends right after the one record marked last.
//
// Portable (no <windows.h>). A reader never reads further once it has met a
// problem or the end.
//
// Example:
//   PackageReader reader(&source);
//   if (!reader.ReadHeader()) ...              // not a package
//   ChunkRecord record;
//   std::vector<std::uint8_t> ciphertext;
//   while (reader.Next(&record, &ciphertext)) {
//     ... open record.length bytes under reader.AadOf(record) ...
//     if (reader.format() == PackageFormat::k2 && !reader.TakeMarker(plain[0])) ...
//   }
//   if (reader.problem() != PackageReader::Problem::kNone) ...
#ifndef SECURITY_PACKAGE_READER_H_
#define SECURITY_PACKAGE_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "security/byte_source.h"
#include "security/package_format.h"

namespace tw::security {

// The fixed part of one record and its place; the ciphertext goes where the
// caller says.
struct ChunkRecord {
  std::uint64_t index = 0;  // from 0, in package order
  std::uint32_t length = 0;
  std::uint8_t nonce[kNonceSize] = {};
  std::uint8_t tag[kTagSize] = {};
};

class PackageReader {
 public:
  enum class Problem {
    kNone,
    kInvalidHeader,    // shorter than its header, another header, or unreadable
    kTruncatedRecord,  // a record cut short by the end of the source
    kInvalidLength,    // a length of 0 or above kMaxChunkSize
    kReadError,        // the source failed inside the records
    // Format 2, markers checked:
    kMissingEnd,     // the source ended without a record marked last
    kAfterEnd,       // bytes follow the record marked last
    kInvalidMarker,  // a marker other than kMarkerMore and kMarkerLast
  };

  // Whether the caller hands over each format-2 record's marker (it has the
  // key), so that the end rule is applied; a walk without the key cannot
  // see the markers and reads the records only.
  enum class Markers { kChecked, kUnseen };

  // `source` must outlive the reader.
  explicit PackageReader(ByteSource* source, Markers markers = Markers::kChecked)
      : source_(source), markers_(markers) {}

  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;

  // Reads and checks the header of either format; false with
  // kInvalidHeader.
  bool ReadHeader();

  // After a successful ReadHeader().
  PackageFormat format() const { return format_; }
  // Format 2: the package id (kPackageIdSize bytes).
  const std::uint8_t* package_id() const { return package_id_; }
  // The additional data `record` was sealed with.
  ChunkAad AadOf(const ChunkRecord& record) const;

  // Reads the next record into `*record` and its ciphertext into the first
  // record->length bytes of `*ciphertext`, which grows to the largest chunk
  // and never shrinks (null: the ciphertext is read and dropped). False at
  // the end of the source, when it falls on a record boundary and (format
  // 2, markers checked) right after the record marked last, so problem()
  // stays kNone; and on a problem. Requires a successful ReadHeader().
  bool Next(ChunkRecord* record, std::vector<std::uint8_t>* ciphertext);

  // Format 2, markers checked: the marker of the record Next() gave last,
  // read from its plaintext once the record has authenticated. False (with
  // kInvalidMarker) for any value but kMarkerMore and kMarkerLast. A record
  // whose marker is not handed over counts as not the last.
  bool TakeMarker(std::uint8_t marker);

  Problem problem() const { return problem_; }
  // The package bytes consumed by the header and the whole records so far.
  std::uint64_t consumed() const { return consumed_; }
  // After kInvalidLength, the length found.
  std::uint32_t invalid_length() const { return invalid_length_; }

 private:
  // Reads exactly `size` bytes; false (with the problem set) when the source
  // ends first or fails.
  bool ReadAll(void* data, std::size_t size);
  // Reads and drops `size` bytes.
  bool Skip(std::size_t size);
  bool Fail(Problem problem);
  bool ChecksEnd() const { return format_ == PackageFormat::k2 && markers_ == Markers::kChecked; }

  ByteSource* source_;
  Markers markers_;
  PackageFormat format_ = PackageFormat::k1;
  std::uint8_t package_id_[kPackageIdSize] = {};
  Problem problem_ = Problem::kNone;
  bool done_ = false;
  bool last_seen_ = false;
  std::uint64_t records_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint32_t invalid_length_ = 0;
};

}  // namespace tw::security

#endif  // SECURITY_PACKAGE_READER_H_
