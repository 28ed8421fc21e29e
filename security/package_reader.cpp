#include "security/package_reader.h"

#include <cstring>

namespace tw::security {

bool PackageReader::ReadHeader() {
  std::uint8_t line[kVersionLineSize] = {};
  std::size_t got = 0;
  // A header that cannot be read is no package at all; only a record that
  // cannot be read counts against the package.
  if (!source_->Read(line, sizeof line, &got) || got != sizeof line) {
    return Fail(Problem::kInvalidHeader);
  }
  if (std::memcmp(line, kFormat1VersionLine, sizeof line) == 0) {
    format_ = PackageFormat::k1;
  } else if (std::memcmp(line, kFormat2VersionLine, sizeof line) == 0) {
    format_ = PackageFormat::k2;
    if (!source_->Read(package_id_, sizeof package_id_, &got) || got != sizeof package_id_) {
      return Fail(Problem::kInvalidHeader);
    }
  } else {
    return Fail(Problem::kInvalidHeader);
  }
  consumed_ = HeaderSize(format_);
  return true;
}

ChunkAad PackageReader::AadOf(const ChunkRecord& record) const {
  return format_ == PackageFormat::k1 ? Format1Aad() : Format2Aad(package_id_, record.index);
}

bool PackageReader::Next(ChunkRecord* record, std::vector<std::uint8_t>* ciphertext) {
  if (done_) return false;
  // Length, nonce and tag in one read: an end that falls exactly here is
  // the package's end; anywhere else inside them, a record cut short.
  std::uint8_t fixed[kRecordHeaderSize];
  std::size_t got = 0;
  if (!source_->Read(fixed, sizeof fixed, &got)) return Fail(Problem::kReadError);
  if (ChecksEnd()) {
    // Nothing may follow the last record, and the source may not end
    // before it: a cut on a record boundary, or records dropped from the
    // end, are found here.
    if (last_seen_) {
      if (got != 0) return Fail(Problem::kAfterEnd);
      done_ = true;
      return false;
    }
    if (got == 0) return Fail(Problem::kMissingEnd);
  }
  if (got == 0) {
    done_ = true;
    return false;
  }
  if (got != sizeof fixed) return Fail(Problem::kTruncatedRecord);
  const std::uint32_t length = DecodeChunkLength(fixed);
  if (!IsValidChunkLength(length)) {
    invalid_length_ = length;
    return Fail(Problem::kInvalidLength);
  }
  record->index = records_;
  record->length = length;
  std::memcpy(record->nonce, fixed + kLengthSize, kNonceSize);
  std::memcpy(record->tag, fixed + kLengthSize + kNonceSize, kTagSize);
  if (ciphertext == nullptr) {
    if (!Skip(length)) return false;
  } else {
    if (ciphertext->size() < length) ciphertext->assign(length, 0);
    if (!ReadAll(ciphertext->data(), length)) return false;
  }
  ++records_;
  consumed_ += kRecordHeaderSize + length;
  return true;
}

bool PackageReader::TakeMarker(std::uint8_t marker) {
  if (done_) return false;
  if (marker == kMarkerLast) {
    last_seen_ = true;
    return true;
  }
  return marker == kMarkerMore || Fail(Problem::kInvalidMarker);
}

bool PackageReader::ReadAll(void* data, std::size_t size) {
  std::size_t got = 0;
  if (!source_->Read(data, size, &got)) return Fail(Problem::kReadError);
  if (got != size) return Fail(Problem::kTruncatedRecord);
  return true;
}

bool PackageReader::Skip(std::size_t size) {
  std::uint8_t scratch[4096];
  while (size > 0) {
    const std::size_t piece = size < sizeof scratch ? size : sizeof scratch;
    if (!ReadAll(scratch, piece)) return false;
    size -= piece;
  }
  return true;
}

bool PackageReader::Fail(Problem problem) {
  problem_ = problem;
  done_ = true;
  return false;
}

}  // namespace tw::security
