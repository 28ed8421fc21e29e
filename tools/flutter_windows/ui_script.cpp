// The step parser of the development engine's scripted UI (ui_script.h).
#include "tools/flutter_windows/ui_script.h"

#include <cctype>
#include <cstdlib>

#include "tools/flutter_windows/wire_format.h"

namespace tw::dev_engine {
namespace {

// Reads exactly count base-10 integers, one per token, and appends them to numbers. A missing
// token, or a token with text after its digits such as "12px", fails. Values are cast to int, and
// any extra tokens are left for the caller's end-of-line check.
bool ParseNumbers(ScriptValueParser* parser, size_t count, std::vector<int>* numbers) {
  for (size_t i = 0; i < count; ++i) {
    const std::string token = parser->Token();
    char* end = nullptr;
    const long value = std::strtol(token.c_str(), &end, 10);
    if (token.empty() || *end != '\0') return false;
    numbers->push_back(static_cast<int>(value));
  }
  return true;
}

}  // namespace

bool ParseScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error) {
  size_t start = 0;
  int line_number = 0;
  // The text is split at '\n'. A final line without one is still read, and a trailing newline adds
  // no empty line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    // Stripping the carriage return makes CRLF scripts parse the same as LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    ScriptValueParser parser(line, 0);
    // Skipped blank and '#' lines still advance line_number, so errors name the line as it is
    // numbered in the file.
    if (parser.AtEnd() || line[parser.position()] == '#') continue;
    auto fail = [&](const std::string& why) {
      *error = "line " + std::to_string(line_number) + ": " + why;
      return false;
    };

    ScriptStep step;
    step.line = line_number;
    const std::string verb = parser.Token();
    if (verb == "call") {
      step.kind = ScriptStep::Kind::kCall;
      step.channel = parser.Token();
      step.label = parser.Token();
      if (step.channel.empty() || step.label.empty())
        return fail("call <channel> <method> [value]");
      // The message is the method name as an encoded string followed by one encoded value. For
      // example, "start" with no value gives 07 05 73 74 61 72 74 00.
      WriteStandardString(step.label, &step.message);
      if (parser.AtEnd()) {
        step.message.push_back(0);  // no arguments: null
      } else if (!parser.Value(&step.message) || !parser.AtEnd()) {
        // Value can succeed and still leave text behind; that case has no parser error of its own,
        // so one is supplied here.
        if (parser.error().empty()) parser.Fail("unexpected text after the value");
        return fail(parser.error());
      }
    } else if (verb == "raw") {
      step.kind = ScriptStep::Kind::kRaw;
      step.channel = parser.Token();
      step.label = "raw";
      if (step.channel.empty()) return fail("raw <channel> [hex]");
      const std::string hex = parser.Token();
      // The hex must be one token with an even digit count. A missing token gives an empty
      // message.
      if (!parser.AtEnd() || hex.size() % 2 != 0)
        return fail("raw takes one run of hex digit pairs");
      for (size_t i = 0; i < hex.size(); i += 2) {
        char* digits_end = nullptr;
        const std::string pair = hex.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &digits_end, 16);
        // strtol alone accepts a sign in the first position, as in "+f". Requiring the first
        // character to be a hex digit rejects that, and digits_end rejects a bad second character.
        if (*digits_end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0]))) {
          return fail("raw takes hex digit pairs");
        }
        step.message.push_back(static_cast<uint8_t>(value));
      }
    } else if (verb == "font-change") {
      step.kind = ScriptStep::Kind::kFontChange;
    } else if (verb == "resize") {
      step.kind = ScriptStep::Kind::kResize;
      if (!ParseNumbers(&parser, 2, &step.numbers)) return fail("resize <width> <height>");
    } else if (verb == "dpi-changed") {
      step.kind = ScriptStep::Kind::kDpiChanged;
      if (!ParseNumbers(&parser, 5, &step.numbers)) {
        return fail("dpi-changed <dpi> <left> <top> <right> <bottom>");
      }
    } else if (verb == "destroy-waits-for-event") {
      step.kind = ScriptStep::Kind::kDestroyWaitsForEvent;
      step.name = parser.Token();
      if (step.name.empty() || !ParseNumbers(&parser, 1, &step.numbers)) {
        return fail("destroy-waits-for-event <name> <milliseconds>");
      }
    } else if (verb == "pause") {
      step.kind = ScriptStep::Kind::kPause;
      // Negative pauses are rejected because NextStep casts the value to UINT for SetTimer.
      if (!ParseNumbers(&parser, 1, &step.numbers) || step.numbers[0] < 0) {
        return fail("pause <milliseconds>");
      }
    } else if (verb == "stats") {
      step.kind = ScriptStep::Kind::kStats;
    } else if (verb == "hold") {
      step.kind = ScriptStep::Kind::kHold;
    } else {
      return fail("unknown step '" + verb + "'");
    }
    // Catches leftover text after any verb, such as "hold on" or "resize 1 2 3".
    if (!parser.AtEnd()) return fail("unexpected text at the end");
    // A step is appended only after its whole line checks out. On failure, the steps from earlier
    // lines stay in *steps.
    steps->push_back(std::move(step));
  }
  return true;
}

}  // namespace tw::dev_engine
