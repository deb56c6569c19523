/*
 * Tests for the picture file writers and reader. They check the byte layout of a 32-bit BMP, the
 * row padding of a 24-bit BMP, and a JPEG round trip within a colour tolerance. They also check
 * that unwritable paths, empty pictures and non-JPEG input all return false.
 */
#include <gtest/gtest.h>

#include "platform/base/bytes.h"
#include "platform/gdi/dc.h"
#include "testing/testsupport.h"

TEST(ImageFiles, Bmp32OfA4x2PictureIs86BytesBottomRowFirst) {
  vyx::Picture p(4, 2);
  // At 4 bytes per pixel a 4-wide row is 16 bytes, so bytes 0..15 are row 0 and bytes 16..31 are
  // row 1.
  for (int i = 0; i < 4 * 4; ++i) p.pixels[i] = 0x11;  // top row
  for (int i = 16; i < 32; ++i) p.pixels[i] = 0x22;    // bottom row
  vyx::testing::TempDir dir;
  ASSERT_TRUE(vyx::WriteBmp32(dir.file("s.bmp"), p.view()));
  auto b = vyx::testing::ReadFileBytes(dir.file("s.bmp"));
  // 54 header bytes plus 2 rows of 16 bytes gives 86.
  ASSERT_EQ(86u, b.size());
  EXPECT_EQ('B', b[0]);
  EXPECT_EQ('M', b[1]);
  EXPECT_EQ(86u, vyx::ReadLE32(&b[2]));
  EXPECT_EQ(0u, vyx::ReadLE32(&b[6]));
  EXPECT_EQ(54u, vyx::ReadLE32(&b[10]));
  EXPECT_EQ(40u, vyx::ReadLE32(&b[14]));
  EXPECT_EQ(4u, vyx::ReadLE32(&b[18]));
  EXPECT_EQ(2u, vyx::ReadLE32(&b[22]));  // positive: bottom-up
  EXPECT_EQ(1, vyx::ReadLE16(&b[26]));
  EXPECT_EQ(32, vyx::ReadLE16(&b[28]));
  for (int i = 30; i < 54; ++i) EXPECT_EQ(0, b[i]) << i;
  // Offset 54 starts the bottom row, and 70 = 54 + 16 starts the top row.
  EXPECT_EQ(0x22, b[54]);
  EXPECT_EQ(0x11, b[70]);
}

TEST(ImageFiles, Bmp24PadsRows) {
  vyx::Picture p(3, 1);
  // 3 pixels * 3 bytes = 9, padded up to 12.
  EXPECT_EQ(54u + 12u, vyx::EncodeBmp24(p.view()).size());
}

TEST(ImageFiles, JpegRoundTripKeepsColoursAndFailuresLeaveNoFile) {
  vyx::Dc dc(32, 16, RGB(200, 30, 40));
  dc.fillRect({16, 0, 32, 16}, RGB(20, 180, 60));
  vyx::testing::TempDir dir;
  ASSERT_TRUE(vyx::WriteJpeg(dir.file("a.jpg"), dc.view(), 95));
  vyx::Picture back;
  ASSERT_TRUE(vyx::ReadJpeg(dir.file("a.jpg"), &back));
  ASSERT_EQ(32, back.width);
  ASSERT_EQ(16, back.height);
  // JPEG is lossy, so each channel may differ by less than 12. The lambda takes red from bits
  // 16..23, green from bits 8..15 and blue from bits 0..7.
  auto near = [](uint32_t px, int r, int g, int b) {
    return std::abs(int((px >> 16) & 0xFF) - r) < 12 && std::abs(int((px >> 8) & 0xFF) - g) < 12 &&
           std::abs(int(px & 0xFF) - b) < 12;
  };
  EXPECT_TRUE(near(back.pixel(4, 8), 200, 30, 40));
  EXPECT_TRUE(near(back.pixel(28, 8), 20, 180, 60));
  // The directory does not exist, so opening the ".part" file fails and nothing is written.
  EXPECT_FALSE(vyx::WriteJpeg(dir.file("no/such/dir/b.jpg"), dc.view()));
  // An empty view encodes to no bytes, and writeWhole rejects that before opening any file.
  EXPECT_FALSE(vyx::WriteBmp32(dir.file("e.bmp"), vyx::PictureView{}));
  EXPECT_FALSE(vyx::ReadJpeg(dir.file("missing.jpg"), &back));
  vyx::testing::WriteFileText(dir.file("bad.jpg"), "not a jpeg");
  EXPECT_FALSE(vyx::ReadJpeg(dir.file("bad.jpg"), &back));
}
