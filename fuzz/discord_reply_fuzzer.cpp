// Feeds arbitrary bytes to the judgement of what the Discord client sends:
// the first 8 bytes as a frame header, the rest as the reply payload, both
// as the handshake reply and as the command reply. Checks each verdict
// against an independent reading: the length taken byte by byte, the READY
// marker found by a plain position-by-position comparison, and the command
// reply cut into tokens first (every string unescaped whole, every other
// byte outside strings a token of its own) and only then searched for a
// "code" member or an "evt" member whose value is "ERROR".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "discord/ipc_frame.h"
#include "discord/ipc_protocol.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "discord reply fuzzer: %s\n", what);
  std::abort();
}

bool HasAt(const std::string& text, std::size_t at, const char* marker) {
  for (std::size_t i = 0; marker[i] != '\0'; ++i) {
    if (at + i >= text.size() || text[at + i] != marker[i]) return false;
  }
  return true;
}

bool Holds(const std::string& text, const char* marker) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (HasAt(text, at, marker)) return true;
  }
  return false;
}

struct Token {
  bool is_string = false;  // else one byte outside any string
  std::string text;        // the string unescaped (code points as UTF-8), or the byte
};

void AppendUtf8(std::string* out, unsigned code_point) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | code_point >> 6));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | code_point >> 12));
    out->push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The tokens of `text` up to a string that is never closed, which is
// dropped. A malformed escape spoils its string: it then holds a byte no
// judged word has (0xFF), and the escape's characters stay in it.
std::vector<Token> Tokens(const std::string& text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c != '"') {
      tokens.push_back({false, std::string(1, c)});
      continue;
    }
    Token string{true, {}};
    bool closed = false;
    while (i < text.size() && !closed) {
      const char d = text[i++];
      if (d == '"') {
        closed = true;
      } else if (d != '\\') {
        string.text.push_back(d);
      } else if (i < text.size()) {
        const char e = text[i++];
        const std::string simple = "\"\\/bfnrt";
        const std::string meaning = "\"\\/\b\f\n\r\t";
        if (simple.find(e) != std::string::npos) {
          string.text.push_back(meaning[simple.find(e)]);
        } else if (e == 'u' && i + 4 <= text.size() && IsHex(text[i]) && IsHex(text[i + 1]) &&
                   IsHex(text[i + 2]) && IsHex(text[i + 3])) {
          AppendUtf8(&string.text,
                     static_cast<unsigned>(std::stoul(text.substr(i, 4), nullptr, 16)));
          i += 4;
        } else {
          string.text.push_back('\xFF');
          if (e != 'u') string.text.push_back(e);
        }
      }
    }
    if (!closed) break;
    tokens.push_back(std::move(string));
  }
  return tokens;
}

bool IsString(const std::vector<Token>& tokens, std::size_t at, const char* text) {
  return at < tokens.size() && tokens[at].is_string && tokens[at].text == text;
}

bool IsColon(const std::vector<Token>& tokens, std::size_t at) {
  return at < tokens.size() && !tokens[at].is_string && tokens[at].text == ":";
}

bool Rejects(const std::string& payload) {
  const std::vector<Token> tokens = Tokens(payload);
  for (std::size_t at = 0; at < tokens.size(); ++at) {
    if (!IsColon(tokens, at + 1)) continue;
    if (IsString(tokens, at, "code")) return true;
    if (IsString(tokens, at, "evt") && IsString(tokens, at + 2, "ERROR")) return true;
  }
  return false;
}

void CheckHeader(const uint8_t* header) {
  const uint32_t length = uint32_t{header[4]} | uint32_t{header[5]} << 8 |
                          uint32_t{header[6]} << 16 | uint32_t{header[7]} << 24;
  const uint32_t opcode = uint32_t{header[0]} | uint32_t{header[1]} << 8 |
                          uint32_t{header[2]} << 16 | uint32_t{header[3]} << 24;
  const tw::discord::FrameHeader decoded = tw::discord::DecodeFrameHeader(header);
  Check(decoded.opcode == opcode && decoded.length == length, "header decoded wrongly");
  const auto encoded = tw::discord::EncodeFrameHeader(opcode, length);
  for (std::size_t i = 0; i < tw::discord::kFrameHeaderSize; ++i) {
    Check(encoded[i] == header[i], "header does not encode back to its bytes");
  }

  const std::optional<uint32_t> announced = tw::discord::AnnouncedPayloadLength(header);
  const bool readable = length >= 1 && length <= 1048576;
  Check(announced.has_value() == readable, "length outside 1..1048576 accepted, or inside refused");
  Check(!announced || *announced == length, "accepted length differs from the header's");
}

void CheckReplies(const std::string& payload) {
  const tw::discord::ReplyVerdict handshake = tw::discord::JudgeHandshakeReply(&payload);
  const bool ready = Holds(payload, "\"READY\"");
  Check(handshake.accepted == ready, "handshake verdict differs from the READY marker");
  Check(handshake.error == (ready ? "" : "Discord IPC READY response was not received."),
        "handshake text");

  const tw::discord::ReplyVerdict command = tw::discord::JudgeCommandReply(&payload);
  const bool rejected = Rejects(payload);
  Check(command.accepted == !rejected,
        "command verdict differs from the code member and the ERROR event");
  Check(command.error == (rejected ? "Discord rejected SET_ACTIVITY: " + payload : ""),
        "command text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[tw::discord::kFrameHeaderSize] = {};
  for (std::size_t i = 0; i < tw::discord::kFrameHeaderSize && i < size; ++i) header[i] = data[i];
  CheckHeader(header);
  const std::size_t skip =
      size < tw::discord::kFrameHeaderSize ? size : tw::discord::kFrameHeaderSize;
  CheckReplies(std::string(reinterpret_cast<const char*>(data) + skip, size - skip));
  // The whole input as a payload too, so that markers may start anywhere.
  CheckReplies(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
