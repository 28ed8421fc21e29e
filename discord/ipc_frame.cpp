/*
 * Packs and unpacks the 8-byte frame header (opcode, then payload length, each little-endian) and
 * prepends it to a payload to make one frame. AnnouncedPayloadLength is the length check that
 * readers apply to a received header.
 */
#include "discord/ipc_frame.h"

namespace tw::discord {

std::array<uint8_t, kFrameHeaderSize> EncodeFrameHeader(uint32_t opcode, uint32_t length) {
  std::array<uint8_t, kFrameHeaderSize> header{};
  // Byte i of each field holds bits 8i to 8i+7, so length 0x01020304 is written 04 03 02 01.
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(opcode >> (8 * i));
    header[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  return header;
}

FrameHeader DecodeFrameHeader(const uint8_t* bytes) {
  FrameHeader header;
  // Walking from the highest byte down, each step shifts the value up, so byte 0 ends in the low
  // bits.
  for (int i = 3; i >= 0; --i) {
    header.opcode = (header.opcode << 8) | bytes[i];
    header.length = (header.length << 8) | bytes[4 + i];
  }
  return header;
}

std::string EncodeFrame(uint32_t opcode, std::string_view payload) {
  const auto header = EncodeFrameHeader(opcode, static_cast<uint32_t>(payload.size()));
  std::string frame;
  frame.reserve(kFrameHeaderSize + payload.size());
  frame.append(reinterpret_cast<const char*>(header.data()), header.size());
  frame.append(payload);
  return frame;
}

std::optional<uint32_t> AnnouncedPayloadLength(const uint8_t* header) {
  const uint32_t length = DecodeFrameHeader(header).length;
  // Zero and anything past kMaxPayloadSize are refused, so a reader never waits for or allocates
  // such a payload.
  if (length == 0 || length > kMaxPayloadSize) return std::nullopt;
  return length;
}

}  // namespace tw::discord
