/*
 * Checks the handshake payload's escaping and the READY substring test of the handshake reply. It
 * then checks the command-reply judgement: which member names and evt values refuse a reply, which
 * echoed string values do not, and that judging stays fast on hostile replies of the largest size.
 */
#include "discord/ipc_protocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "discord/ipc_frame.h"

namespace tw::discord {
namespace {

TEST(IpcProtocolTest, HandshakePayloadEscapesTheClientId) {
  EXPECT_EQ(BuildHandshakePayload("1234567890"), "{\"v\":1,\"client_id\":\"1234567890\"}");
  EXPECT_EQ(BuildHandshakePayload(""), "{\"v\":1,\"client_id\":\"\"}");
  // The quotation mark and newline in the id come out as \" and \n inside the JSON string.
  EXPECT_EQ(BuildHandshakePayload("a\"b\n"), "{\"v\":1,\"client_id\":\"a\\\"b\\n\"}");
}

struct VerdictCase {
  const char* name;
  std::optional<std::string> reply;  // none: no whole frame arrived
  bool accepted;
};

TEST(IpcProtocolTest, HandshakeIsAcceptedByTheQuotedReadyMarkerAlone) {
  const VerdictCase cases[] = {
      {"READY dispatch", "{\"cmd\":\"DISPATCH\",\"data\":{\"v\":1},\"evt\":\"READY\"}", true},
      {"marker alone", "\"READY\"", true},
      {"marker inside other text", "x\"READY\"\"ERROR\"\"code\"", true},
      {"without its quotation marks", "{\"evt\":READY}", false},
      {"in another word", "{\"evt\":\"NOT_READY\"}", false},
      {"other case", "{\"evt\":\"Ready\"}", false},
      {"nothing arrived", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional stands for "no whole frame arrived" and is passed as null.
    const ReplyVerdict verdict = JudgeHandshakeReply(c.reply ? &*c.reply : nullptr);
    EXPECT_EQ(verdict.accepted, c.accepted);
    EXPECT_EQ(verdict.error, c.accepted ? "" : kReadyNotReceived);
  }
}

// What the client sends back for an accepted activity: the activity itself,
// so its own texts appear in the reply as string values.
std::string Accepted(const std::string& state, const std::string& details) {
  // The state and details are inserted unescaped, so a case can place raw JSON escapes inside
  // them.
  return "{\"cmd\":\"SET_ACTIVITY\",\"data\":{\"state\":\"" + state + "\",\"details\":\"" +
         details +
         "\",\"assets\":{\"large_image\":\"tidewarden\",\"large_text\":\"Tidewarden\"}},"
         "\"evt\":null,\"nonce\":\"1700000000-42\"}";
}

TEST(IpcProtocolTest, CommandIsRefusedByACodeMemberOrAnErrorEventWithTheWholeReply) {
  // Accepted cases put code and ERROR anywhere except a member name or an evt string value.
  // Refused ones put them there, reached through whitespace, nesting, arrays or escapes.
  const VerdictCase cases[] = {
      // Accepted:
      {"accepted activity", "{\"cmd\":\"SET_ACTIVITY\",\"data\":{},\"evt\":null}", true},
      {"empty-looking reply", "{}", true},
      {"state code, details ERROR echoed back", Accepted("code", "ERROR"), true},
      {"state ERROR, details code echoed back", Accepted("ERROR", "code"), true},
      {"ERROR as the value of another member", "{\"evt\":null,\"status\":\"ERROR\"}", true},
      {"code and ERROR in an array", "{\"data\":[\"code\",\"ERROR\"],\"evt\":null}", true},
      {"evt is a value, not a member", "{\"name\":\"evt\",\"x\":\"ERROR\"}", true},
      {"member texts inside a string with escaped quotation marks",
       Accepted("\\\"code\\\":1", "\\\"evt\\\":\\\"ERROR\\\""), true},
      {"escaped backslash before the closing quotation mark", Accepted("a\\\\", "code"), true},
      {"evt member with another value", "{\"evt\":\"READY\",\"data\":{}}", true},
      {"evt member whose value is not a string", "{\"evt\":null,\"x\":\"ERROR\"}", true},
      {"ERROR evt value in another case", "{\"evt\":\"error\",\"Code\":1}", true},
      {"unquoted names", "{\"evt\":ERROR,code:1}", true},
      {"longer names", "{\"codes\":1,\"evt\":\"ERRORS\",\"xcode\":2}", true},
      {"code member left open at the end", "{\"x\":1,\"code", true},
      // Not JSON: a malformed escape makes a name that equals nothing.
      {"malformed escapes in names", "{\"\\code\":1,\"\\u06code\":2}", true},
      // Refused:
      {"ERROR event", "{\"cmd\":\"SET_ACTIVITY\",\"evt\":\"ERROR\"}", false},
      {"ERROR event with whitespace around the colon",
       "{\"cmd\":\"SET_ACTIVITY\",\"evt\" :\r\n\t \"ERROR\"}", false},
      {"code as a top-level member", "{\"code\":4000}", false},
      {"code as a nested member", "{\"data\":{\"assets\":{\"code\":1}}}", false},
      {"code member inside an array", "{\"data\":[1,{\"code\":2}]}", false},
      {"code member with whitespace before its colon", "{\"data\":{\"code\"\n : 5}}", false},
      {"code member after a state text code", Accepted("code", "x") + "{\"code\":1}", false},
      {"both", "{\"evt\":\"ERROR\",\"data\":{\"code\":4000}}", false},
      // A string ends only at a quotation mark that no backslash escapes.
      {"code member after a text with an escaped quotation mark",
       "{\"data\":{\"state\":\"a\\\"b\"},\"code\":1}", false},
      {"code member after a text ending in an escaped backslash",
       "{\"data\":{\"state\":\"a\\\\\"},\"code\":1}", false},
      {"code member written with an escape", "{\"data\":{\"\\u0063ode\":1}}", false},
      {"ERROR value written with escapes", "{\"evt\":\"\\u0045RR\\u004FR\"}", false},
      {"evt member written with an escape", "{\"\\u0065vt\":\"ERROR\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case here carries a reply; the null reply is checked separately below.
    const ReplyVerdict verdict = JudgeCommandReply(&*c.reply);
    EXPECT_EQ(verdict.accepted, c.accepted);
    // A refusal's error is the rejection prefix followed by the reply unchanged.
    EXPECT_EQ(verdict.error, c.accepted ? "" : kCommandRejected + *c.reply);
  }
  const ReplyVerdict missing = JudgeCommandReply(nullptr);
  EXPECT_FALSE(missing.accepted);
  EXPECT_EQ(missing.error, kCommandReplyNotReceived);
}

// A reply of the largest size, nested as deep as it can be or made of
// nothing but escapes, is judged in one pass: no recursion to overflow, no
// quadratic rescan.
TEST(IpcProtocolTest, CommandJudgementOfHostileRepliesIsLinear) {
  const std::size_t half = kMaxPayloadSize / 2;
  // The size is half + 10 + (half - 10), exactly kMaxPayloadSize, with the code member at the
  // deepest point.
  const std::string deep = std::string(half, '[') + "{\"code\":1}" + std::string(half - 10, ']');
  // An even count of backslashes pairs into escaped backslashes, so the last quotation mark still
  // closes the string and nothing refuses. The total is kMaxPayloadSize - 8.
  const std::string escapes = "{\"x\":\"" + std::string(kMaxPayloadSize - 16, '\\') + "\"}";
  // Each quotation mark opens a string that a rescan from it would read to
  // the end.
  const std::string quotes = std::string(kMaxPayloadSize - 12, '"') + ":\"code\":1";
  struct Case {
    const char* name;
    const std::string& reply;
    bool accepted;
  };
  for (const Case& c :
       {Case{"deep", deep, false}, Case{"escapes", escapes, true}, Case{"quotes", quotes, false}}) {
    SCOPED_TRACE(c.name);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(JudgeCommandReply(&c.reply).accepted, c.accepted);
    // Along with a wrong verdict, this time bound is what makes a quadratic judgement fail the
    // test.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace tw::discord
