#include "security/device_identity.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "security/sha256.h"
#include "security/token_codec.h"
#include "security/volume_seam.h"
#include "util/secure_buffer.h"
#include "util/win_handles.h"

namespace tw::security {
namespace {

constexpr wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";
constexpr wchar_t kMachineGuidValue[] = L"MachineGuid";
constexpr wchar_t kSuffix[] = L"|Fernbrook-HWID-v1";
constexpr DWORD kGuidBufferBytes = 512;
constexpr std::size_t kDigestSize = kSha256Size;

// Reads MachineGuid (up to its first zero unit) into `guid`; false when the
// key or the value cannot be read or the value exceeds 512 bytes.
bool ReadMachineGuid(SecureBuffer<wchar_t>* guid, std::size_t* length) {
  UniqueHKey key;
  // The 64-bit view, whatever this process's own width: a 32-bit build would
  // otherwise read the redirected key.
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCryptographyKey, /*ulOptions=*/0,
                      KEY_READ | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS) {
    return false;
  }
  DWORD size = kGuidBufferBytes;
  // The value's type is not examined: the text is taken as stored.
  if (::RegQueryValueExW(key.get(), kMachineGuidValue, /*lpReserved=*/nullptr, /*lpType=*/nullptr,
                         reinterpret_cast<BYTE*>(guid->data()), &size) != ERROR_SUCCESS) {
    return false;
  }
  std::size_t n = 0;
  while (n < guid->size() && (*guid)[n] != L'\0') ++n;
  *length = n;
  return true;
}

DWORD ReadVolumeSerial() {
  DWORD serial = 0;
  // Failure means 0, which is part of the identity rather than an error;
  // what a failing call left in the serial is not looked at.
  if (!CurrentVolumeApi().get_volume_information(
          L"C:\\", /*lpVolumeNameBuffer=*/nullptr, /*nVolumeNameSize=*/0, &serial,
          /*lpMaximumComponentLength=*/nullptr, /*lpFileSystemFlags=*/nullptr,
          /*lpFileSystemNameBuffer=*/nullptr, /*nFileSystemNameSize=*/0)) {
    return 0;
  }
  return serial;
}

// "<guid>|<serial in decimal>|Fernbrook-HWID-v1", the hash input.
SecureBuffer<wchar_t> IdentityMaterial(const SecureBuffer<wchar_t>& guid, std::size_t guid_length,
                                       DWORD serial) {
  // Decimal serial: at most 10 digits, no sign, "0" for zero.
  wchar_t digits[10];
  std::size_t digit_count = 0;
  do {
    digits[digit_count++] = static_cast<wchar_t>(L'0' + serial % 10);
    serial /= 10;
  } while (serial != 0);

  const std::size_t suffix_length = sizeof(kSuffix) / sizeof(wchar_t) - 1;
  SecureBuffer<wchar_t> material(guid_length + 1 + digit_count + suffix_length);
  wchar_t* out = material.data();
  std::memcpy(out, guid.data(), guid_length * sizeof(wchar_t));
  out += guid_length;
  *out++ = L'|';
  while (digit_count > 0) *out++ = digits[--digit_count];
  std::memcpy(out, kSuffix, suffix_length * sizeof(wchar_t));
  SecureWipe(digits, sizeof digits);
  return material;
}

enum class Hashed { kOk, kUnavailable, kFailed };

// SHA-256 of the material's memory into `*digest` (kDigestSize bytes).
Hashed HashMaterial(const SecureBuffer<wchar_t>& material, SecureBuffer<std::uint8_t>* digest) {
  Sha256 sha256;
  switch (sha256.Init()) {
    case Sha256::Status::kOk:
      break;
    case Sha256::Status::kUnavailable:
      return Hashed::kUnavailable;
    case Sha256::Status::kFailed:
      return Hashed::kFailed;
  }
  // wchar_t is UTF-16LE on Windows, so the material's memory is the hash
  // input as it stands.
  const bool hashed =
      sha256.Update(material.data(), material.size_bytes()) && sha256.Finish(digest->data());
  return hashed ? Hashed::kOk : Hashed::kFailed;
}

}  // namespace

const char* DeriveHardwareId(WipeOnDestroy<std::string>& hex) {
  hex.Clear();
  SecureBuffer<wchar_t> guid(kGuidBufferBytes / sizeof(wchar_t));
  std::size_t guid_length = 0;
  if (!ReadMachineGuid(&guid, &guid_length)) return "Unable to read device identity";
  SecureBuffer<wchar_t> material = IdentityMaterial(guid, guid_length, ReadVolumeSerial());
  guid.Wipe();

  SecureBuffer<std::uint8_t> digest(kDigestSize);
  const Hashed hashed = HashMaterial(material, &digest);
  material.Wipe();
  if (hashed == Hashed::kUnavailable) return "SHA-256 unavailable";
  if (hashed == Hashed::kFailed) return "Unable to hash device identity";
  LowerHex(digest.data(), digest.size(), hex);
  digest.Wipe();
  return nullptr;
}

}  // namespace tw::security
