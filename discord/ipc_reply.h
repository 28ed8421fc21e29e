// How the connection judges what the Discord client sends back: the length
// a received frame header announces, and the two replies of an update.
//
// Everything here reads bytes that another process wrote, so it is kept
// free of Windows headers: the host build tests it and the fuzz build
// feeds it arbitrary input.
//
// Example:
//   const std::optional<uint32_t> length = AnnouncedPayloadLength(header);
//   if (!length) ...;  // refused before anything is allocated or waited for
//   const ReplyVerdict verdict = JudgeCommandReply(&payload);
//   if (!verdict.accepted) Report(verdict.error);
#ifndef DISCORD_IPC_REPLY_H_
#define DISCORD_IPC_REPLY_H_

#include <cstdint>
#include <optional>
#include <string>

#include "discord/ipc_frame.h"

namespace tw::discord {

inline constexpr char kReadyNotReceived[] = "Discord IPC READY response was not received.";
inline constexpr char kCommandReplyNotReceived[] =
    "Discord SET_ACTIVITY response was not received.";
inline constexpr char kCommandRejected[] = "Discord rejected SET_ACTIVITY: ";

// The payload length in the kFrameHeaderSize bytes at `header`, when it is
// one that is read: 1 to kMaxPayloadSize. None for anything else.
std::optional<uint32_t> AnnouncedPayloadLength(const uint8_t* header);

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

#endif  // DISCORD_IPC_REPLY_H_
