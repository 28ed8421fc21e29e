#include "security/encrypted_package.h"

#include <new>
#include <vector>

#include "security/aes_gcm.h"
#include "security/file_byte_source.h"
#include "security/package_format.h"
#include "security/package_reader.h"
#include "security/replacement_file.h"
#include "security/sha256.h"
#include "util/secure_buffer.h"

namespace tw::security {
namespace {

// Raised inside the decryption and caught once at its boundary; carries the
// message the caller receives. Every message is a literal, so raising one
// allocates nothing.
class PackageError {
 public:
  explicit PackageError(const char* message) noexcept : message_(message) {}
  const char* what() const noexcept { return message_; }

 private:
  const char* message_;
};

constexpr char kInvalidPackage[] = "Invalid encrypted package";
constexpr char kAesUnavailable[] = "AES unavailable";
constexpr char kKeySetupFailed[] = "AES key setup failed";
constexpr char kAuthenticationFailed[] = "Package authentication failed";
constexpr const char* kDigestMismatch = kPackageDigestMismatchMessage;
constexpr char kSha256Unavailable[] = "SHA-256 unavailable";
constexpr char kCannotCreate[] = "Unable to create the destination file";
constexpr char kCannotWrite[] = "Unable to write the destination file";
constexpr char kCannotReplace[] = "Unable to replace the destination file";
constexpr const char* kOutOfMemory = kOutOfMemoryMessage;

[[noreturn]] void ThrowWriteFailure(const ReplacementFile& out) {
  throw PackageError(out.failure() == ReplacementFile::Failure::kReplace ? kCannotReplace
                                                                         : kCannotWrite);
}

// bcrypt makes its own key object from the caller's bytes; none are copied here.
void SetUpKey(const std::uint8_t* key, AesGcmKey* aes) {
  switch (aes->Init(key)) {
    case AesGcmKey::Status::kOk:
      return;
    case AesGcmKey::Status::kUnavailable:
      throw PackageError(kAesUnavailable);
    case AesGcmKey::Status::kSetupFailed:
      throw PackageError(kKeySetupFailed);
  }
}

// The running SHA-256 of the plain bytes, when the caller expects one.
class PlainHash {
 public:
  explicit PlainHash(const PlainDigest* expected) : expected_(expected) {
    if (expected_ != nullptr && sha256_.Init() != Sha256::Status::kOk) {
      throw PackageError(kSha256Unavailable);
    }
  }

  void Update(const std::uint8_t* data, std::size_t size) {
    if (expected_ != nullptr && !sha256_.Update(data, size)) throw PackageError(kSha256Unavailable);
  }

  // Throws unless the bytes so far have the expected digest.
  void Check() {
    if (expected_ == nullptr) return;
    SecureBuffer<std::uint8_t> digest(kSha256Size);
    if (!sha256_.Finish(digest.data())) throw PackageError(kSha256Unavailable);
    // Every byte is looked at, whatever differs first: the comparison takes
    // as long for a near miss as for a wild one.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < kSha256Size; ++i) difference |= digest[i] ^ expected_->bytes[i];
    if (difference != 0) throw PackageError(kDigestMismatch);
  }

 private:
  const PlainDigest* expected_;
  Sha256 sha256_;
};

// One record's plain bytes, appended to `out`: for format 2 the bytes after
// its marker, once the reader has taken the marker. The plain buffer grows
// to the largest chunk and is reused; it is wiped after every chunk, and on
// every exit by its destructor.
void DecryptChunk(const AesGcmKey& aes, PackageReader* reader, const ChunkRecord& record,
                  const std::vector<std::uint8_t>& ciphertext,
                  SecureBuffer<std::uint8_t>* plaintext, PlainHash* hash, ReplacementFile* out) {
  if (plaintext->size() < record.length) *plaintext = SecureBuffer<std::uint8_t>(record.length);
  if (!aes.Open(record.nonce, record.tag, ciphertext.data(), record.length, reader->AadOf(record),
                plaintext->data())) {
    throw PackageError(kAuthenticationFailed);
  }
  const std::uint8_t* data = plaintext->data();
  std::size_t size = record.length;
  if (reader->format() == PackageFormat::k2) {
    if (!reader->TakeMarker(data[0])) throw PackageError(kAuthenticationFailed);
    data += kMarkerSize;
    size -= kMarkerSize;
  }
  const bool stored = size == 0 || out->Write(data, size);
  if (stored) hash->Update(data, size);
  SecureWipe(plaintext->data(), record.length);
  if (!stored) ThrowWriteFailure(*out);
}

void Decrypt(const std::wstring& source, const std::wstring& destination, const std::uint8_t* key,
             const PackageProgress& progress, const PlainDigest* expected_sha256) {
  FileByteSource package(source);
  PackageReader reader(&package);
  if (!package.is_open() || !reader.ReadHeader()) throw PackageError(kInvalidPackage);
  const std::uint64_t package_size = package.size();
  AesGcmKey aes;
  SetUpKey(key, &aes);
  PlainHash hash(expected_sha256);

  ReplacementFile out;
  if (!out.Create(destination)) throw PackageError(kCannotCreate);
  ChunkRecord record;
  std::vector<std::uint8_t> ciphertext;
  SecureBuffer<std::uint8_t> plaintext;
  while (reader.Next(&record, &ciphertext)) {
    DecryptChunk(aes, &reader, record, ciphertext, &plaintext, &hash, &out);
    if (progress) progress(reader.consumed(), package_size);
  }
  if (reader.problem() != PackageReader::Problem::kNone) throw PackageError(kAuthenticationFailed);
  hash.Check();

  // Release the key and the package before the move: when the destination
  // names the package, the package must be closed to be replaced.
  aes.Reset();
  package.Close();
  if (!out.Commit()) ThrowWriteFailure(out);
}

}  // namespace

const char* DecryptPackageFile(const std::wstring& source, const std::wstring& destination,
                               const std::uint8_t* key, const PackageProgress& progress,
                               const PlainDigest* expected_sha256) {
  // The one boundary of the decryption's failures. Each is a literal, so
  // handing it out allocates nothing.
  try {
    Decrypt(source, destination, key, progress, expected_sha256);
    return nullptr;
  } catch (const PackageError& e) {
    return e.what();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

}  // namespace tw::security
