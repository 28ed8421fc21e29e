#include "security/security_channel_handler.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "security/device_identity.h"
#include "security/encrypted_package.h"
#include "security/package_digest.h"
#include "security/package_format.h"
#include "security/token_codec.h"
#include "security/token_store.h"
#include "util/secure_buffer.h"
#include "util/utf.h"

namespace tw::security {
namespace {

// The texts of the channel's own lookups (flutter::EncodableMap::at and
// EncodableValue::Get), which these answers have always carried. The
// entries are looked up without raising, so that no text has to outlive
// the exception that carried it.
constexpr char kMissingEntry[] = "invalid map<K, T> key";
constexpr char kWrongType[] = "bad variant access";
constexpr const char* kInvalidKey = kInvalidKeyMessage;
constexpr char kInvalidDigest[] = "Invalid package digest";
constexpr char kInvalidPath[] = "Invalid file path";
constexpr const char* kOutOfMemory = kOutOfMemoryMessage;

void WriteToken(const flutter::EncodableValue* arguments, flutter::MethodResult<>& result) {
  const std::string* token = arguments != nullptr ? arguments->GetIf<std::string>() : nullptr;
  if (token == nullptr) {
    result.Error("invalid", "Missing token");
    return;
  }
  // Wiped by the store before either answer, and by its destructor if
  // anything throws first; released only after the answer.
  SecureBuffer<std::uint8_t> blob = WidenToken(*token);
  if (StoreToken(blob)) {
    result.Success(flutter::EncodableValue(true));
  } else {
    result.Error("cred_write", "Credential Manager rejected the token");
  }
}

void ReadToken(flutter::MethodResult<>& result) {
  flutter::EncodableValue answer{std::string()};
  WipeOnDestroy<std::string> token(answer.Get<std::string>());
  if (LoadToken(token)) {
    result.Success(answer);
  } else {
    result.Success();
  }
}

void DeleteToken(flutter::MethodResult<>& result) {
  RemoveToken();
  result.Success(flutter::EncodableValue(true));
}

void GetHardwareId(flutter::MethodResult<>& result) {
  flutter::EncodableValue answer{std::string()};
  WipeOnDestroy<std::string> hex(answer.Get<std::string>());
  if (const char* failure = DeriveHardwareId(hex)) {
    result.Error("hwid", failure);
  } else {
    result.Success(answer);
  }
}

// The entry `name` of `map` as a T; null, with `*failure` set, when it is
// missing or of another type.
template <typename T>
const T* Entry(const flutter::EncodableMap& map, const char* name, const char** failure) {
  const auto entry = map.find(flutter::EncodableValue(name));
  if (entry == map.end()) {
    *failure = kMissingEntry;
    return nullptr;
  }
  const T* value = entry->second.GetIf<T>();
  if (value == nullptr) *failure = kWrongType;
  return value;
}

// False for a path that is not well-formed UTF-8 or holds a NUL character,
// which would cut the name the system sees.
bool WidePath(const std::string& utf8, std::wstring* wide) {
  return Utf8ToUtf16(utf8, wide) && wide->find(L'\0') == std::wstring::npos;
}

// The arguments of "decryptPackage" as the decryptor takes them.
struct DecryptRequest {
  std::wstring source;
  std::wstring destination;
  SecureBuffer<std::uint8_t> key;
  std::optional<PlainDigest> expected_sha256;
};

// Fills `request` from the map; null, or the message of the first argument
// that is wrong. Entry by entry, each looked up and then read as its type,
// so that the first entry that is missing or of the wrong type decides the
// message. May raise std::bad_alloc.
const char* ReadRequest(const flutter::EncodableMap& map, DecryptRequest* request) {
  const char* failure = nullptr;
  const auto* source = Entry<std::string>(map, "source", &failure);
  if (source == nullptr) return failure;
  const auto* destination = Entry<std::string>(map, "destination", &failure);
  if (destination == nullptr) return failure;
  const auto* key = Entry<std::vector<std::uint8_t>>(map, "key", &failure);
  if (key == nullptr) return failure;
  if (key->size() != kKeySize) return kInvalidKey;
  // The one copy of the key: the decryptor reads it from here.
  request->key = SecureBuffer<std::uint8_t>(kKeySize);
  std::memcpy(request->key.data(), key->data(), kKeySize);
  // The optional expected digest comes after the key, so that a call
  // without it answers exactly as it always has, and before the paths:
  // like the key, a digest that cannot be right stops the call before any
  // file is touched.
  const auto digest_entry = map.find(flutter::EncodableValue("sha256"));
  if (digest_entry != map.end()) {
    const auto* text = digest_entry->second.GetIf<std::string>();
    if (text == nullptr ||
        !ParsePlainDigest(std::string_view(*text), &request->expected_sha256.emplace())) {
      return kInvalidDigest;
    }
  }
  if (!WidePath(*source, &request->source) || !WidePath(*destination, &request->destination)) {
    return kInvalidPath;
  }
  return nullptr;
}

// Null, or the failure's message. May raise std::bad_alloc.
const char* DecryptFromMap(const flutter::EncodableMap& map) {
  DecryptRequest request;
  if (const char* failure = ReadRequest(map, &request)) return failure;
  return DecryptPackageFile(request.source, request.destination, request.key.data(),
                            /*progress=*/{},
                            request.expected_sha256 ? &*request.expected_sha256 : nullptr);
}

}  // namespace

void SecurityChannelHandler(
    const flutter::MethodCall<flutter::EncodableValue>& call,
    std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
  // Exact, case-sensitive names: "WriteToken" or "readToken " are unknown.
  const std::string& method = call.method_name();
  if (method == "writeToken") {
    WriteToken(call.arguments(), *result);
  } else if (method == "readToken") {
    ReadToken(*result);
  } else if (method == "deleteToken") {
    DeleteToken(*result);
  } else if (method == "getHardwareId") {
    GetHardwareId(*result);
  } else if (method == "decryptPackage") {
    DecryptPackage(call.arguments(), *result);
  } else {
    result->NotImplemented();
  }
}

void DecryptPackage(const flutter::EncodableValue* arguments, flutter::MethodResult<>& result) {
  // Every failure comes back as a literal; the one try below is the
  // boundary for running out of memory in the key copy, the paths and the
  // answer's texts (the decryptor answers for its own buffers). The answer
  // is given after it, once. Both texts of the out-of-memory answer fit in
  // a string's inline storage, so setting them allocates nothing.
  bool ok = false;
  std::string code = "decrypt_failed";
  std::string message;
  try {
    const auto* map = arguments != nullptr ? arguments->GetIf<flutter::EncodableMap>() : nullptr;
    if (map == nullptr) code = "invalid";
    const char* failure = map == nullptr ? "Missing arguments" : DecryptFromMap(*map);
    ok = failure == nullptr;
    if (!ok) message = failure;
  } catch (const std::bad_alloc&) {
    ok = false;
    code = "decrypt_failed";
    message = kOutOfMemory;
  }
  if (ok) {
    result.Success(flutter::EncodableValue(true));
  } else {
    result.Error(code, message);
  }
}

}  // namespace tw::security
