// Layout of an encrypted package, both versions, shared by the launcher's
// decryptor, the package tool and the fuzz target. docs/packages.md describes
// both byte by byte, with what each protects.
//
// The first seven bytes of the header name the version; records have the
// same layout in both:
//
//   record:  length L, unsigned 32-bit big-endian              (4 bytes)
//            AES-GCM nonce                                     (12 bytes)
//            AES-GCM tag                                       (16 bytes)
//            ciphertext                                        (L bytes)
//
// Format 1:  header "VQEXE01" '\n' (8 bytes), then zero or more records.
//   Every chunk is one complete AES-256-GCM message whose additional
//   authenticated data is "VQEXE01": each chunk authenticates alone, so
//   records can be dropped from the end, exchanged or spliced unnoticed.
//
// Format 2:  header "VQEXE02" '\n' and a 16-byte random package id
//   (24 bytes), then one or more records. Record i (from 0) is sealed with
//   the additional data "VQEXE02", the package id and i as an unsigned
//   64-bit big-endian integer (31 bytes). Its plaintext is a marker byte
//   (0x00, or 0x01 for the last record) and then L - 1 bytes of the plain
//   file. The package must end right after the one record marked 0x01.
#ifndef SECURITY_PACKAGE_FORMAT_H_
#define SECURITY_PACKAGE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tw::security {

enum class PackageFormat { k1 = 1, k2 = 2 };

// Both headers start with eight bytes: the seven that name the version, and
// a line feed. A format-2 header goes on with the package id.
inline constexpr std::size_t kVersionLineSize = 8;
inline constexpr std::size_t kVersionTagSize = kVersionLineSize - 1;
inline constexpr std::uint8_t kFormat1VersionLine[] = {'V', 'Q', 'E', 'X', 'E', '0', '1', '\n'};
inline constexpr std::uint8_t kFormat2VersionLine[] = {'V', 'Q', 'E', 'X', 'E', '0', '2', '\n'};
static_assert(sizeof kFormat1VersionLine == kVersionLineSize);
static_assert(sizeof kFormat2VersionLine == kVersionLineSize);

inline constexpr std::size_t kPackageIdSize = 16;
inline constexpr std::size_t kFormat1HeaderSize = kVersionLineSize;
inline constexpr std::size_t kFormat2HeaderSize = kVersionLineSize + kPackageIdSize;

inline constexpr std::size_t HeaderSize(PackageFormat format) {
  return format == PackageFormat::k1 ? kFormat1HeaderSize : kFormat2HeaderSize;
}

// Record header is length (4 bytes), nonce (12 bytes), tag (16 bytes).
inline constexpr std::size_t kLengthSize = 4;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kRecordHeaderSize = kLengthSize + kNonceSize + kTagSize;

// A chunk holds 1 to 1,048,576 bytes in both formats; the limit bounds every
// buffer before it is made. L is never 0: an empty GCM message has nothing
// but its tag, and some bcrypt implementations accept any tag on one.
inline constexpr std::uint32_t kMinChunkSize = 1;
inline constexpr std::uint32_t kMaxChunkSize = 1u << 20;

// Format 2: the marker byte that starts every record's plaintext, and the
// plain bytes that fit after it.
inline constexpr std::uint8_t kMarkerMore = 0x00;
inline constexpr std::uint8_t kMarkerLast = 0x01;
inline constexpr std::size_t kMarkerSize = 1;
inline constexpr std::uint32_t kMaxFormat2DataSize = kMaxChunkSize - kMarkerSize;

// Plain bytes one record can carry.
inline constexpr std::uint32_t MaxDataSize(PackageFormat format) {
  return format == PackageFormat::k1 ? kMaxChunkSize : kMaxFormat2DataSize;
}

// AES-256 key (32 bytes).
inline constexpr std::size_t kKeySize = 32;

inline constexpr bool IsValidChunkLength(std::uint32_t length) {
  return length >= kMinChunkSize && length <= kMaxChunkSize;
}

// Big-endian length field, byte by byte.
inline constexpr std::uint32_t DecodeChunkLength(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline constexpr void EncodeChunkLength(std::uint32_t length, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(length >> 24);
  p[1] = static_cast<std::uint8_t>(length >> 16);
  p[2] = static_cast<std::uint8_t>(length >> 8);
  p[3] = static_cast<std::uint8_t>(length);
}

// The additional authenticated data of one chunk.
struct ChunkAad {
  static constexpr std::size_t kMaxSize = kVersionTagSize + kPackageIdSize + 8;
  std::uint8_t bytes[kMaxSize] = {};
  std::size_t size = 0;
};

// Format 1: "VQEXE01", the same for every chunk (7 bytes).
inline ChunkAad Format1Aad() {
  ChunkAad aad;
  std::memcpy(aad.bytes, kFormat1VersionLine, kVersionTagSize);
  aad.size = kVersionTagSize;
  return aad;
}

// Format 2: "VQEXE02", the package id and the record's index, big-endian
// (31 bytes), so that a record authenticates only in its own package and at
// its own place.
inline ChunkAad Format2Aad(const std::uint8_t* package_id, std::uint64_t index) {
  ChunkAad aad;
  std::memcpy(aad.bytes, kFormat2VersionLine, kVersionTagSize);
  std::memcpy(aad.bytes + kVersionTagSize, package_id, kPackageIdSize);
  std::uint8_t* p = aad.bytes + kVersionTagSize + kPackageIdSize;
  for (int shift = 56; shift >= 0; shift -= 8) *p++ = static_cast<std::uint8_t>(index >> shift);
  aad.size = ChunkAad::kMaxSize;
  return aad;
}

}  // namespace tw::security

#endif  // SECURITY_PACKAGE_FORMAT_H_
