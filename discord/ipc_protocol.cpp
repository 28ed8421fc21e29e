#include "discord/ipc_protocol.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "discord/activity_message.h"
#include "util/hex.h"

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

// The four hexadecimal digits of a \u escape, starting at `json[at]`;
// false when fewer than four follow.
bool ReadFourHexDigits(std::string_view json, std::size_t at, unsigned* value) {
  if (json.size() - at < 4) return false;
  *value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int digit = HexDigitValue(static_cast<unsigned char>(json[at + k]));
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<unsigned>(digit);
  }
  return true;
}

// One string of the reply, unescaped as far as the judgement needs: a text
// longer than kLongestJudged, or one holding anything but ASCII or an escape
// other than \uXXXX, can equal none of the judged words and is only marked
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
    // The judged words hold letters only, so of the escapes only \uXXXX can
    // spell one of them. Any other (a quotation mark, a control character,
    // a malformed \u whose digits then stay ordinary characters) is stepped
    // over and rules the string out.
    unsigned code_point = 0;
    if (json[i] == 'u' && ReadFourHexDigits(json, i + 1, &code_point)) {
      keep(code_point);
      i += 5;
    } else {
      out->judged = false;
      ++i;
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
