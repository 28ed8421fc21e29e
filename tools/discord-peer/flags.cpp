/*
 * Turns the command-line arguments into an `Options` value and a connection count, and supplies
 * the matching usage text. Each argument is a switch, `--flag value` or `--flag=value`. Numeric
 * values go through `ParseNumber` with a range fixed for each flag. The first unknown, malformed
 * or out-of-range argument stops parsing and leaves a message in `*error`. Fields no flag names
 * keep whatever the caller put in `Options`.
 */
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "tools/discord-peer/peer.h"

namespace tw::discord_peer {
namespace {

// Succeeds only when the whole text is one number within [min, max]. For example, "12x" stops
// `from_chars` at 'x', so `ptr != end` rejects it. `*out` is written only on success.
template <typename T>
bool ParseNumber(const std::string& text, T min, T max, T* out) {
  T value{};
  const char* end = text.data() + text.size();
  // `from_chars` accepts no leading whitespace or '+'. A value too big for `T` comes back as
  // `result_out_of_range` rather than being clamped.
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

// The doubled backslashes print as \\.\pipe\discord-ipc-N.
const char* Usage() {
  return "usage: discord-peer [options]\n"
         "Serves \\\\.\\pipe\\discord-ipc-N like the Discord desktop client.\n"
         "  --pipe N             pipe number 0-9 (default 0)\n"
         "  --log FILE           append every received frame to FILE\n"
         "  --connections N      exit after N connections have ended (default: until Ctrl+C)\n"
         "  --strict             refuse a frame that does not arrive whole in one read\n"
         "  --buffer N           pipe buffer of N bytes each way (default 2097152; 0: none)\n"
         "Misbehaviours, applied to the reply chosen by --at:\n"
         "  --at handshake|command  the reply to change (default handshake)\n"
         "  --close              close the connection instead of answering\n"
         "  --silent             never answer\n"
         "  --delay MS           answer after MS milliseconds\n"
         "  --reply TEXT         send TEXT as the reply payload\n"
         "  --pad N              pad the reply payload to exactly N bytes\n"
         "  --opcode N           send the reply with opcode N\n"
         "  --length N           announce a payload of N bytes and send none\n"
         "  --short              announce the full length, send half the payload\n"
         "  --no-read            stop reading before that frame (handshake: never read)\n"
         "  --refuse             refuse the handshake with a close frame (Invalid Client ID)\n"
         "  --reject CODE        answer SET_ACTIVITY with an ERROR event carrying CODE\n";
}

bool ParseFlags(const std::vector<std::string>& args, Options* options, std::size_t* connections,
                std::string* error) {
  *connections = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string flag = args[i];
    std::string value;
    bool has_value = false;
    // "--pipe=3" splits into flag "--pipe" and value "3". "--pipe=" gives an empty value with
    // `has_value` set, so the next argument is not taken and the empty value fails as a bad value.
    if (const auto eq = flag.find('='); eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag.resize(eq);
      has_value = true;
    }
    // Consumes the next argument whatever it looks like, so "--log --strict" logs to a file named
    // "--strict".
    const auto take_value = [&]() {
      if (has_value) return true;
      if (i + 1 >= args.size()) {
        *error = flag + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    const auto bad_value = [&]() {
      *error = "bad value for " + flag + ": \"" + value + "\"";
      return false;
    };
    // Switches refuse an attached value, such as "--strict=1".
    const auto no_value = [&]() {
      if (!has_value) return true;
      *error = flag + " takes no value";
      return false;
    };

    if (flag == "--pipe") {
      if (!take_value()) return false;
      // `T` is deduced as int from the literal bounds, so it must agree with the type of
      // `pipe_number`.
      if (!ParseNumber(value, 0, 9, &options->pipe_number)) return bad_value();
    } else if (flag == "--log") {
      if (!take_value()) return false;
      if (value.empty()) return bad_value();
      options->log_path = value;
    } else if (flag == "--connections") {
      if (!take_value()) return false;
      // Zero is outside the range, so the count stays 0 unless this flag is given.
      if (!ParseNumber<std::size_t>(value, 1, 1000000, connections)) return bad_value();
    } else if (flag == "--strict") {
      if (!no_value()) return false;
      options->strict = true;
    } else if (flag == "--buffer") {
      if (!take_value()) return false;
      // The upper bound 64u << 20 is 67108864 bytes.
      if (!ParseNumber<uint32_t>(value, 0, 64u << 20, &options->pipe_buffer)) return bad_value();
    } else if (flag == "--at") {
      if (!take_value()) return false;
      if (value == "handshake") {
        options->stage = Stage::kHandshake;
      } else if (value == "command") {
        options->stage = Stage::kCommand;
      } else {
        return bad_value();
      }
    } else if (flag == "--close") {
      if (!no_value()) return false;
      options->close = true;
    } else if (flag == "--silent") {
      if (!no_value()) return false;
      options->silent = true;
    } else if (flag == "--delay") {
      if (!take_value()) return false;
      // 600000 ms is ten minutes.
      if (!ParseNumber(value, 0, 600000, &options->delay_ms)) return bad_value();
    } else if (flag == "--reply") {
      if (!take_value()) return false;
      options->reply_text = value;
    } else if (flag == "--pad") {
      if (!take_value()) return false;
      std::size_t size = 0;
      // The value is parsed into a local first, so `pad_to` is assigned only after the parse
      // succeeds.
      if (!ParseNumber<std::size_t>(value, 1, 64u << 20, &size)) return bad_value();
      options->pad_to = size;
    } else if (flag == "--opcode") {
      if (!take_value()) return false;
      uint32_t opcode = 0;
      // The full uint32 range is allowed, so any opcode value, known or not, can be sent.
      if (!ParseNumber<uint32_t>(value, 0, UINT32_MAX, &opcode)) return bad_value();
      options->reply_opcode = opcode;
    } else if (flag == "--length") {
      if (!take_value()) return false;
      uint32_t length = 0;
      if (!ParseNumber<uint32_t>(value, 0, UINT32_MAX, &length)) return bad_value();
      options->announce_length = length;
    } else if (flag == "--short") {
      if (!no_value()) return false;
      options->short_frame = true;
    } else if (flag == "--no-read") {
      if (!no_value()) return false;
      options->never_read = true;
    } else if (flag == "--refuse") {
      if (!no_value()) return false;
      options->refuse_handshake = true;
    } else if (flag == "--reject") {
      if (!take_value()) return false;
      int code = 0;
      if (!ParseNumber(value, 0, 99999, &code)) return bad_value();
      options->reject_code = code;
    } else {
      *error = "unknown option: " + args[i];
      return false;
    }
  }
  // A repeated flag simply overwrites the earlier value, so the last occurrence wins.
  return true;
}

}  // namespace tw::discord_peer
