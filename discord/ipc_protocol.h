// What the launcher and the Discord client say to each other over the
// frames of discord/ipc_frame.h: the handshake the launcher sends, how the
// client's two replies of an update are judged, and every text an update
// can fail with. (The SET_ACTIVITY command itself is built by
// discord/activity_message.h.)
//
// Everything here reads bytes that another process wrote, or builds bytes
// for it, so it is kept free of Windows headers: the host build tests it and
// the fuzz build feeds it arbitrary input.
//
// Example:
//   WriteIpcFrame(pipe, kOpHandshake, BuildHandshakePayload(client_id));
//   ...
//   const ReplyVerdict verdict = JudgeCommandReply(&payload);
//   if (!verdict.accepted) Report(verdict.error);
#ifndef DISCORD_IPC_PROTOCOL_H_
#define DISCORD_IPC_PROTOCOL_H_

#include <string>
#include <string_view>

namespace tw::discord {

// The texts an update fails with, in the order of its steps. A rejection's
// text is followed by the whole reply.
inline constexpr char kPipeNotFound[] = "Discord IPC pipe was not found. Open Discord desktop.";
inline constexpr char kHandshakeWriteFailed[] = "Discord IPC handshake write failed.";
inline constexpr char kReadyNotReceived[] = "Discord IPC READY response was not received.";
inline constexpr char kCommandWriteFailed[] = "Discord SET_ACTIVITY write failed.";
inline constexpr char kCommandReplyNotReceived[] =
    "Discord SET_ACTIVITY response was not received.";
inline constexpr char kCommandRejected[] = "Discord rejected SET_ACTIVITY: ";

inline constexpr int kHandshakeVersion = 1;

// The handshake payload: {"v":1,"client_id":"<escaped client id>"}.
std::string BuildHandshakePayload(const std::string& client_id);

// The handshake reply is judged by this plain, case-sensitive substring.
inline constexpr std::string_view kReadyMarker = "\"READY\"";

struct ReplyVerdict {
  bool accepted = false;
  std::string error;  // the text to report when not accepted; empty otherwise
};

// `reply` is the payload of the frame that answered, or null when no whole
// frame arrived. The frame's opcode is never examined.

// Accepted when the reply holds the READY marker, as a plain case-sensitive
// substring of the whole payload.
ReplyVerdict JudgeHandshakeReply(const std::string* reply);

// Refused when the reply, read as JSON, has a member named "code" at any
// depth, or a member "evt" whose value is the string "ERROR"; names and
// values are compared after their escapes are undone. A string value that
// merely equals "code" or "ERROR" (the client echoes the activity's own
// texts back) refuses nothing. The error text of a refusal ends with the
// whole reply. Linear in the reply's size whatever it holds; malformed JSON
// is read as far as it goes, a string left open at the end counting for
// nothing.
ReplyVerdict JudgeCommandReply(const std::string* reply);

}  // namespace tw::discord

#endif  // DISCORD_IPC_PROTOCOL_H_
