#include "discord/ipc_protocol.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "discord/activity_message.h"

namespace tw::discord {
namespace {

bool Contains(const std::string& text, std::string_view marker) {
  return text.find(marker) != std::string::npos;
}

ReplyVerdict Refused(std::string error) { return ReplyVerdict{false, std::move(error)}; }

// The names and the value that decide a command reply; none is longer.
constexpr std::string_view kCodeName = "code";
constexpr std::string_view kEventName = "evt";
constexpr std::string_view kErrorEvent = "ERROR";
constexpr std::size_t kLongestJudged = 5;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One string of the reply, unescaped as far as the judgement needs: a text
// longer than kLongestJudged, or one holding anything but ASCII or a
// malformed escape, can equal none of the judged words and is only marked
// as such. Escapes are honoured ("\u0063ode" is "code"), because a writer
// may escape any character.
struct JsonString {
  std::string text;
  bool judged = true;  // false: equals none of the judged words
  bool closed = false;
};

// Reads the string whose opening quotation mark is at `json[at]`; returns
// the position after its closing one (or the end, when there is none).
std::size_t ReadString(std::string_view json, std::size_t at, JsonString* out) {
  const auto keep = [out](unsigned code_point) {
    if (code_point >= 0x80 || out->text.size() == kLongestJudged) {
      out->judged = false;
    } else if (out->judged) {
      out->text.push_back(static_cast<char>(code_point));
    }
  };
  std::size_t i = at + 1;
  while (i < json.size()) {
    const char c = json[i++];
    if (c == '"') {
      out->closed = true;
      return i;
    }
    if (c != '\\') {
      keep(static_cast<unsigned char>(c));
      continue;
    }
    if (i == json.size()) break;
    const char escaped = json[i++];
    switch (escaped) {
      case '"':
      case '\\':
      case '/':
        keep(static_cast<unsigned char>(escaped));
        break;
      case 'b':
        keep('\b');
        break;
      case 'f':
        keep('\f');
        break;
      case 'n':
        keep('\n');
        break;
      case 'r':
        keep('\r');
        break;
      case 't':
        keep('\t');
        break;
      case 'u': {
        unsigned code_point = 0;
        std::size_t digits = 0;
        while (digits < 4 && i + digits < json.size() && HexDigit(json[i + digits]) >= 0) {
          code_point = code_point * 16 + static_cast<unsigned>(HexDigit(json[i + digits]));
          ++digits;
        }
        if (digits == 4) {
          keep(code_point);
          i += 4;
        } else {
          // Malformed: the digits that are there stay ordinary characters.
          out->judged = false;
        }
        break;
      }
      default:
        out->judged = false;
        break;
    }
  }
  return json.size();
}

std::size_t SkipSpace(std::string_view json, std::size_t i) {
  while (i < json.size() && IsJsonSpace(json[i])) ++i;
  return i;
}

// True when `json` has a member named "code" anywhere, or a member "evt"
// whose value is the string "ERROR". One pass, no recursion and nothing
// kept but the string at hand, so hostile input costs linear time and
// constant memory whatever its nesting. A member is a string followed,
// after optional whitespace, by a colon; a string that is a value (an
// activity's "state": "code", echoed back) is no member, and text inside a
// string (escaped quotation marks included) is never read as structure.
bool NamesARejection(std::string_view json) {
  bool at_event_value = false;  // just past the colon of an "evt" member
  std::size_t i = 0;
  while (i < json.size()) {
    if (IsJsonSpace(json[i])) {
      ++i;
      continue;
    }
    if (json[i] != '"') {
      at_event_value = false;
      ++i;
      continue;
    }
    JsonString string;
    i = ReadString(json, i, &string);
    if (!string.closed) return false;
    const bool judged = string.judged;
    if (at_event_value && judged && string.text == kErrorEvent) return true;
    at_event_value = false;
    const std::size_t next = SkipSpace(json, i);
    if (next < json.size() && json[next] == ':') {
      if (judged && string.text == kCodeName) return true;
      at_event_value = judged && string.text == kEventName;
      i = next + 1;
    }
  }
  return false;
}

}  // namespace

std::string BuildHandshakePayload(const std::string& client_id) {
  std::string payload = "{\"v\":";
  payload += std::to_string(kHandshakeVersion);
  payload += ",\"client_id\":\"";
  payload += EscapeJsonString(client_id);
  payload += "\"}";
  return payload;
}

ReplyVerdict JudgeHandshakeReply(const std::string* reply) {
  if (reply == nullptr || !Contains(*reply, kReadyMarker)) return Refused(kReadyNotReceived);
  return ReplyVerdict{true, {}};
}

ReplyVerdict JudgeCommandReply(const std::string* reply) {
  if (reply == nullptr) return Refused(kCommandReplyNotReceived);
  if (NamesARejection(*reply)) return Refused(kCommandRejected + *reply);
  return ReplyVerdict{true, {}};
}

}  // namespace tw::discord
