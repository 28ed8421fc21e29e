/*
 * Seals a plain file into an encrypted package of either format. SealPackageFile checks the chunk
 * size and sets up a ChunkSealer from the key, an optional SHA-256 and, for format 2, a random
 * package id. It then opens the plain file, writes the version line (and the id) to a
 * ReplacementFile, and lets SealChunks append one record per piece of plain bytes. Only after
 * every record is written and the digest is finished is the package committed. Every earlier
 * return leaves the ReplacementFile uncommitted, so the destination is left as it was.
 */
#include "security/package_writer.h"

#include <windows.h>

#include <cstring>
#include <utility>
#include <vector>

#include "security/random_bytes.h"
#include "security/replacement_file.h"
#include "security/sha256.h"
#include "util/file_io.h"
#include "util/secure_buffer.h"
#include "util/win_handles.h"

namespace tw::security {

bool ChunkSealer::Init(const std::uint8_t* key, std::size_t key_size, std::string* error) {
  if (key_size != kKeySize) {
    *error = "Invalid AES key";
    return false;
  }
  // kSetupFailed, and any status not listed, falls through to the final message.
  switch (aes_.Init(key)) {
    case AesGcmKey::Status::kOk:
      return true;
    case AesGcmKey::Status::kUnavailable:
      *error = "AES unavailable";
      return false;
    case AesGcmKey::Status::kSetupFailed:
      break;
  }
  *error = "AES key setup failed";
  return false;
}

bool ChunkSealer::Seal(const std::uint8_t* plain, std::uint32_t length, const std::uint8_t* nonce,
                       std::vector<std::uint8_t>* record) {
  return SealWith(Format1Aad(), plain, length, nonce, record);
}

bool ChunkSealer::SealWith(const ChunkAad& aad, const std::uint8_t* plaintext, std::uint32_t length,
                           const std::uint8_t* nonce, std::vector<std::uint8_t>* record) {
  // Refuses when aes_ tests false (Init never succeeded) or the length is outside the range
  // IsValidChunkLength allows.
  if (!aes_ || !IsValidChunkLength(length)) return false;
  const std::size_t start = record->size();
  // The record grows in place after any earlier bytes: the encoded length, the nonce, the field
  // Seal fills at r + kLengthSize + kNonceSize, then the sealed bytes.
  record->resize(start + kRecordHeaderSize + length);
  std::uint8_t* r = record->data() + start;
  EncodeChunkLength(length, r);
  std::memcpy(r + kLengthSize, nonce, kNonceSize);
  if (!aes_.Seal(nonce, plaintext, length, aad, r + kRecordHeaderSize,
                 r + kLengthSize + kNonceSize)) {
    // Cutting back to start keeps the promise that `*record` is unchanged on failure.
    record->resize(start);
    return false;
  }
  return true;
}

namespace {

constexpr char kCannotRead[] = "Unable to read the plain file";
constexpr char kCannotEncrypt[] = "Unable to encrypt a chunk";
constexpr char kCannotWrite[] = "Unable to write the package file";
constexpr char kNoSha256[] = "SHA-256 unavailable";

// What one sealing run needs besides the files.
struct Sealing {
  ChunkSealer* sealer;
  PackageFormat format;
  std::uint32_t chunk_size;
  const std::uint8_t* package_id;  // format 2
  Sha256* sha256;                  // null: no digest wanted
  std::uint64_t total;
  const PackageProgress* progress;
};

// Seals `in` from its current position to its end into records appended to
// `out`; null, or the failure's message. A format-2 record is marked last
// only when the next read finds the end, so one piece is read ahead: each
// buffer holds a marker byte and then a piece of plain bytes.
const char* SealChunks(HANDLE in, const Sealing& s, ReplacementFile* out) {
  SecureBuffer<std::uint8_t> current(kMarkerSize + s.chunk_size);
  SecureBuffer<std::uint8_t> next(kMarkerSize + s.chunk_size);
  std::vector<std::uint8_t> record;
  record.reserve(kRecordHeaderSize + kMarkerSize + s.chunk_size);
  // A whole piece: ReadFile may return less than asked before the end.
  std::size_t filled = 0;
  if (!ReadUpTo(in, current.data() + kMarkerSize, s.chunk_size, &filled)) return kCannotRead;
  std::uint64_t done = 0;
  for (std::uint64_t index = 0;; ++index) {
    std::size_t next_filled = 0;
    // Reads ahead only after a full piece, because a short piece already met the end. With chunk
    // size 4, a 10-byte file gives 4, 4 and then 2, and the 2 is last without a further read. An
    // 8-byte file gives 4 and 4, and the empty read-ahead makes the second piece last.
    if (filled == s.chunk_size &&
        !ReadUpTo(in, next.data() + kMarkerSize, s.chunk_size, &next_filled)) {
      return kCannotRead;
    }
    // For an empty file, filled is 0 and no read-ahead happens, so a format-2 package gets one
    // marker-only record.
    const bool last = next_filled == 0;
    // Format 1 has no record for an empty file or an empty end; format 2
    // always has its last record.
    if (s.format == PackageFormat::k1 && filled == 0) return nullptr;
    const std::uint8_t* data = current.data() + kMarkerSize;
    if (s.sha256 != nullptr && !s.sha256->Update(data, filled)) return kNoSha256;
    std::uint8_t nonce[kNonceSize];
    record.clear();
    // Each record gets its own fresh nonce, and a failed draw is reported as an encryption
    // failure.
    bool sealed = RandomBytes(nonce, sizeof nonce);
    if (sealed && s.format == PackageFormat::k1) {
      sealed = s.sealer->SealWith(Format1Aad(), data, static_cast<std::uint32_t>(filled), nonce,
                                  &record);
    } else if (sealed) {
      // The marker sits just before the data in the same buffer, so marker and data are sealed as
      // one plaintext. The AAD ties the record to this package id and index.
      current[0] = last ? kMarkerLast : kMarkerMore;
      sealed = s.sealer->SealWith(Format2Aad(s.package_id, index), current.data(),
                                  static_cast<std::uint32_t>(kMarkerSize + filled), nonce, &record);
    }
    if (!sealed) return kCannotEncrypt;
    if (!out->Write(record.data(), record.size())) return kCannotWrite;
    done += filled;
    // `done` counts plain bytes only, not markers, so it can reach `total`.
    if (*s.progress) (*s.progress)(done, s.total);
    if (last) return nullptr;
    // Swapping turns the read-ahead piece into the current one without copying it.
    std::swap(current, next);
    filled = next_filled;
  }
}

}  // namespace

PackageStatus SealPackageFile(const std::wstring& plain, const std::wstring& package,
                              const std::uint8_t* key, std::size_t key_size,
                              const SealOptions& options, std::uint8_t* plain_sha256) {
  const std::uint32_t largest = MaxDataSize(options.format);
  // Zero is replaced by the largest size, so only the upper bound needs checking.
  const std::uint32_t chunk_size = options.chunk_size == 0 ? largest : options.chunk_size;
  if (chunk_size > largest) {
    return {false, "Chunk size must be 1 to " + std::to_string(largest) + " bytes"};
  }
  ChunkSealer sealer;
  std::string error;
  if (!sealer.Init(key, key_size, &error)) return {false, error};
  Sha256 sha256;
  // The digest is set up only when a caller wants it, so a missing SHA-256 fails only those calls.
  if (plain_sha256 != nullptr && sha256.Init() != Sha256::Status::kOk) {
    return {false, kNoSha256};
  }
  // The id stays all zero for format 1, whose records never use it.
  std::uint8_t package_id[kPackageIdSize] = {};
  if (options.format == PackageFormat::k2 && !RandomBytes(package_id, sizeof package_id)) {
    return {false, "Unable to draw a package id"};
  }

  UniqueFile in(::CreateFileW(plain.c_str(), GENERIC_READ, FILE_SHARE_READ,
                              /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, /*hTemplateFile=*/nullptr));
  if (!in) return {false, "Unable to open the plain file"};
  LARGE_INTEGER total = {};
  // The size only feeds progress; if it cannot be read, the total shown is 0.
  if (!::GetFileSizeEx(in.get(), &total)) total.QuadPart = 0;

  ReplacementFile out;
  if (!out.Create(package)) return {false, "Unable to create the package file"};
  const bool header_written = options.format == PackageFormat::k1
                                  ? out.Write(kFormat1VersionLine, sizeof kFormat1VersionLine)
                                  : out.Write(kFormat2VersionLine, sizeof kFormat2VersionLine) &&
                                        out.Write(package_id, sizeof package_id);
  if (!header_written) return {false, kCannotWrite};
  const Sealing sealing = {&sealer,
                           options.format,
                           chunk_size,
                           package_id,
                           plain_sha256 != nullptr ? &sha256 : nullptr,
                           static_cast<std::uint64_t>(total.QuadPart),
                           &options.progress};
  if (const char* failure = SealChunks(in.get(), sealing, &out)) return {false, failure};
  // The digest is finished before Commit, so a digest failure still leaves the destination
  // untouched.
  if (plain_sha256 != nullptr && !sha256.Finish(plain_sha256)) return {false, kNoSha256};
  if (!out.Commit()) return {false, kCannotWrite};
  return {true, std::string()};
}

}  // namespace tw::security
