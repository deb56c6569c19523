// A-law buffer decoding, checked against spandsp's expander.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
// clang-format on

#include "player/disk/g711.h"

// Four spot codes are checked first, then all 256 codes go through one buffer call and each sample
// must match spandsp's alaw_to_linear, so the table and the buffer path are checked together.
TEST(ALaw, EveryCodeMatchesTheReferenceExpander) {
  EXPECT_EQ(G711ALawToLinear(0xD5), 8);
  EXPECT_EQ(G711ALawToLinear(0x55), -8);
  EXPECT_EQ(G711ALawToLinear(0xAA), 32256);
  EXPECT_EQ(G711ALawToLinear(0x2A), -32256);
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  std::vector<int16_t> out(256);
  // bytes goes in as the output room in bytes: 256 samples of 2 bytes each is 512. After a
  // successful call it must still read 512, the bytes actually written.
  int bytes = 512;
  ASSERT_TRUE(G711DecodeALawBuffer(all.data(), 256, out.data(), &bytes));
  EXPECT_EQ(bytes, 512);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], alaw_to_linear(static_cast<uint8_t>(i))) << i;
}

TEST(ALaw, BufferRules) {
  std::vector<uint8_t> in(320, 0xD5);
  std::vector<int16_t> out(320, 77);
  struct Case {
    const char* what;
    const uint8_t* input;
    int length;
    int16_t* output;
    int room;
    bool ok;
    int bytesAfter;
  };
  // Each input byte needs 2 output bytes, so 320 input bytes need 640 bytes of room. With 639 the
  // call fails and bytes stays 639. Empty or negative input, or a null pointer on either side,
  // also fails and leaves bytes as it was given.
  const Case cases[] = {
      {"exact room", in.data(), 320, out.data(), 640, true, 640},
      {"more room", in.data(), 320, out.data(), 1000, true, 640},
      {"one byte short", in.data(), 320, out.data(), 639, false, 639},
      {"empty input", in.data(), 0, out.data(), 640, false, 640},
      {"negative length", in.data(), -4, out.data(), 640, false, 640},
      {"no input", nullptr, 320, out.data(), 640, false, 640},
      {"no output", in.data(), 320, nullptr, 640, false, 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer is refilled with 77 before each case, so out[0] becomes 8 (0xD5 decodes to 8, as
    // checked above) only when the call wrote samples.
    std::fill(out.begin(), out.end(), 77);
    int bytes = c.room;
    EXPECT_EQ(G711DecodeALawBuffer(c.input, c.length, c.output, &bytes), c.ok);
    EXPECT_EQ(bytes, c.bytesAfter);
    EXPECT_EQ(out[0], c.ok ? 8 : 77);  // nothing written on failure
  }
}
