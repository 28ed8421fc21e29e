/*
 * Checks the header's byte layout in both directions, the shape of a whole frame, and the bounds
 * of an announced length that is read.
 */
#include "discord/ipc_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::discord {
namespace {

// Takes ints so that bytes such as 0xD4 can be written as numbers; each is narrowed to char.
std::string Bytes(std::vector<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(IpcFrameTest, HeaderIsLittleEndianOpcodeThenLength) {
  struct Case {
    uint32_t opcode;
    uint32_t length;
    std::string want;
  };
  // Each case is encoded and compared with its bytes, then those bytes are decoded back, so the
  // two directions must agree.
  const Case cases[] = {
      {0, 27, Bytes({0, 0, 0, 0, 27, 0, 0, 0})},
      {1, 0x100000, Bytes({1, 0, 0, 0, 0x00, 0x00, 0x10, 0x00})},
      {2, 0x01020304, Bytes({2, 0, 0, 0, 0x04, 0x03, 0x02, 0x01})},
      {0xA1B2C3D4, 0xFFFFFFFF, Bytes({0xD4, 0xC3, 0xB2, 0xA1, 0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const auto& c : cases) {
    const auto header = EncodeFrameHeader(c.opcode, c.length);
    EXPECT_EQ(std::string(header.begin(), header.end()), c.want) << c.opcode;
    const auto decoded = DecodeFrameHeader(reinterpret_cast<const uint8_t*>(c.want.data()));
    EXPECT_EQ(decoded.opcode, c.opcode);
    EXPECT_EQ(decoded.length, c.length);
  }
}

TEST(IpcFrameTest, FrameIsHeaderFollowedByPayload) {
  const std::string payload = "{\"v\":1}";
  EXPECT_EQ(EncodeFrame(1, payload), Bytes({1, 0, 0, 0, 7, 0, 0, 0}) + payload);
  // An empty payload gives a bare header, because encoding applies no length limit.
  EXPECT_EQ(EncodeFrame(0, ""), Bytes({0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(IpcFrameTest, AnnouncedLengthIsReadOnlyFromOneToOneMebibyte) {
  struct Case {
    uint32_t length;
    std::optional<uint32_t> want;
  };
  // Covers both sides of 1 and of kMaxPayloadSize (1048576), plus lengths with their high bytes
  // set.
  const Case cases[] = {
      {0, std::nullopt},
      {1, 1u},
      {27, 27u},
      {1048575, 1048575u},
      {1048576, 1048576u},
      {1048577, std::nullopt},
      {0x01000000, std::nullopt},
      {0xFFFFFFFF, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Any opcode: it is never examined.
    const auto header = EncodeFrameHeader(0xA1B2C3D4, c.length);
    EXPECT_EQ(AnnouncedPayloadLength(header.data()), c.want);
  }
}

}  // namespace
}  // namespace tw::discord
