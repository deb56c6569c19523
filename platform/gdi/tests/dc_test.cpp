/*
 * Unit tests for Dc that paint small pictures and read every result back through getPixel, so each
 * check is exact to the pixel. inkBox reduces a picture to the bounding box of pixels that differ
 * from a background colour, and most shape tests compare that box with the rectangle the GDI rules
 * predict. The stretch test recomputes every destination pixel from a nearest-centre formula. The
 * text tests check only positions, within tolerances, and measurements against each other, because
 * glyph shapes depend on the fonts that are installed.
 */
#include <gtest/gtest.h>

#include "platform/gdi/dc.h"

using vyx::Dc;

namespace {
const COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);

// Bounding box of pixels differing from `bg`; empty when none.
RECT inkBox(const Dc& dc, COLORREF bg) {
  // The box starts inverted (left = width, right = 0), so the first hit collapses it onto that
  // pixel. When nothing differs, right stays below left, which gives an empty RECT.
  RECT r{dc.width(), dc.height(), 0, 0};
  for (int y = 0; y < dc.height(); ++y)
    for (int x = 0; x < dc.width(); ++x)
      if (dc.getPixel(x, y) != bg) {
        r.left = std::min<LONG>(r.left, x);
        r.top = std::min<LONG>(r.top, y);
        r.right = std::max<LONG>(r.right, x + 1);
        r.bottom = std::max<LONG>(r.bottom, y + 1);
      }
  return r;
}
}  // namespace

TEST(Dc, FillsAndFramesCoverExactlyTheirPixelsInsideTheClip) {
  Dc dc(10, 8, kWhite);
  dc.fillRect({2, 1, 5, 3}, kRed);
  EXPECT_EQ((RECT{2, 1, 5, 3}), inkBox(dc, kWhite));
  // RGB(255, 0, 0) is 0x000000FF as a COLORREF, and the mask keeps only its low 24 bits.
  EXPECT_EQ(0xFF0000FFu & 0x00FFFFFF, dc.getPixel(2, 1));  // COLORREF of red
  // This reads pixel (2, 1): one stride down and 2 * 4 bytes across. The stored bytes B, G, R, A
  // are 00, 00, FF, FF, which a little-endian read returns as 0xFFFF0000.
  uint32_t raw = *reinterpret_cast<const uint32_t*>(dc.bits() + dc.stride() + 8);
  EXPECT_EQ(0xFFFF0000u, raw);  // stored B, G, R, A

  Dc f(10, 8, kWhite);
  // The clip keeps rows 0..3, so the bottom side at row 6 is dropped and the left and right sides
  // stop at row 3.
  f.setClipRect({0, 0, 10, 4});
  f.frameRect({1, 1, 9, 7}, kBlue);
  EXPECT_EQ(kBlue, f.getPixel(1, 1));
  EXPECT_EQ(kBlue, f.getPixel(8, 3));
  EXPECT_EQ(kWhite, f.getPixel(2, 2));
  EXPECT_EQ(kWhite, f.getPixel(1, 6));  // clipped away
  EXPECT_EQ((RECT{1, 1, 9, 4}), inkBox(f, kWhite));
  f.resetClip();
  // After resetClip the corner pixel can be written again. Column 10 lies outside the 10-pixel
  // width, so getPixel returns CLR_INVALID.
  f.setPixel(9, 7, kRed);
  EXPECT_EQ(kRed, f.getPixel(9, 7));
  EXPECT_EQ(0xFFFFFFFFu, f.getPixel(10, 0));
}

TEST(Dc, ThreeDRectAndEdgesPutColoursOnTheirSides) {
  Dc dc(6, 5, kBlack);
  dc.draw3dRect({0, 0, 6, 5}, kWhite, kRed);
  EXPECT_EQ(kWhite, dc.getPixel(0, 0));
  EXPECT_EQ(kWhite, dc.getPixel(4, 0));
  EXPECT_EQ(kRed, dc.getPixel(5, 0));  // top-right corner belongs to the right side
  EXPECT_EQ(kRed, dc.getPixel(0, 4));  // bottom-left corner belongs to the bottom
  EXPECT_EQ(kBlack, dc.getPixel(1, 1));

  Dc e(8, 8, kBlack);
  // EDGE_SUNKEN draws two one-pixel rings, so the interior shrinks by 2 on each side: 8x8 becomes
  // {2, 2, 6, 6}. The outer ring is shadow 160 on the left and highlight 255 on the right. The
  // inner ring is dark shadow 105 on the left.
  RECT inside = e.drawEdge({0, 0, 8, 8}, EDGE_SUNKEN, BF_RECT);
  EXPECT_EQ((RECT{2, 2, 6, 6}), inside);
  EXPECT_EQ(RGB(160, 160, 160), e.getPixel(0, 3));
  EXPECT_EQ(RGB(255, 255, 255), e.getPixel(7, 3));
  EXPECT_EQ(RGB(105, 105, 105), e.getPixel(1, 3));
  EXPECT_EQ(kBlack, e.getPixel(3, 3));
}

TEST(Dc, LinesLeaveOutTheirEndPoint) {
  Dc dc(10, 10, kBlack);
  dc.setPen(kWhite);
  dc.moveTo(1, 2);
  dc.lineTo(6, 2);
  // From (1, 2) to (6, 2) the line covers x = 1..5, because the end point is left out, so right is
  // 6.
  EXPECT_EQ((RECT{1, 2, 6, 3}), inkBox(dc, kBlack));
  dc.lineTo(6, 8);  // continues from the current point
  // The vertical run at x = 6 covers rows 2..7, which grows right to 7 and bottom to 8.
  EXPECT_EQ((RECT{1, 2, 7, 8}), inkBox(dc, kBlack));
  Dc d(10, 10, kBlack);
  d.line(0, 0, 4, 4, kRed);
  EXPECT_EQ(kRed, d.getPixel(3, 3));
  EXPECT_EQ(kBlack, d.getPixel(4, 4));
}

TEST(Dc, EllipseStaysInsideItsRectangle) {
  Dc dc(20, 20, kBlack);
  const COLORREF fill = kBlue;
  dc.setPen(kWhite);
  dc.ellipse({2, 3, 18, 15}, &fill);
  RECT box = inkBox(dc, kBlack);
  EXPECT_GE(box.left, 2);
  EXPECT_GE(box.top, 3);
  EXPECT_LE(box.right, 18);
  EXPECT_LE(box.bottom, 15);
  EXPECT_EQ(kBlue, dc.getPixel(10, 9));
  EXPECT_EQ(kBlack, dc.getPixel(2, 3));  // corner outside the ellipse
}

TEST(Dc, BlitsCopyAndStretchWithNearestPixels) {
  Dc src(2, 2, kBlack);
  src.setPixel(1, 0, kRed);
  src.setPixel(0, 1, kBlue);
  Dc dst(6, 6, kWhite);
  // Scaling 2x2 to 4x4 turns each source pixel into a 2x2 block, so red at source (1, 0) fills
  // destination x = 2..3, y = 0..1.
  dst.stretchBlt({0, 0, 4, 4}, src, {0, 0, 2, 2});
  EXPECT_EQ(kBlack, dst.getPixel(1, 1));
  EXPECT_EQ(kRed, dst.getPixel(2, 0));
  EXPECT_EQ(kRed, dst.getPixel(3, 1));
  EXPECT_EQ(kBlue, dst.getPixel(0, 3));
  EXPECT_EQ(kWhite, dst.getPixel(4, 4));
  dst.bitBlt(4, 4, 2, 2, src, 0, 0);
  EXPECT_EQ(kRed, dst.getPixel(5, 4));
  // Parts falling outside either picture are left alone.
  dst.bitBlt(5, 5, 4, 4, src, 1, 1);
  EXPECT_EQ(kBlack, dst.getPixel(5, 5));
  Dc key(6, 6, kWhite);
  // With black as the key, source (0, 0) is skipped and the white destination shows through, while
  // red at (1, 0) is copied.
  key.transparentBlt({0, 0, 2, 2}, src, {0, 0, 2, 2}, kBlack);
  EXPECT_EQ(kWhite, key.getPixel(0, 0));
  EXPECT_EQ(kRed, key.getPixel(1, 0));
}

TEST(Dc, StretchesPickTheNearestPixelCentreWhereverTheyReach) {
  // Every pixel of a stretch, against the rule worked out pixel by pixel:
  // destination x takes source from.left + floor((x - to.left + 0.5) * fw / tw),
  // rows alike; what lies outside the source or the clip is left alone.
  Dc src(7, 5, kBlack);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) src.setPixel(x, y, RGB(x * 30, y * 40, 7));
  struct Case {
    RECT to, from, clip;
  } cases[] = {
      {{0, 0, 20, 16}, {0, 0, 7, 5}, {0, 0, 20, 16}},    // larger
      {{2, 1, 5, 4}, {0, 0, 7, 5}, {0, 0, 20, 16}},      // smaller
      {{-3, -2, 17, 13}, {1, 1, 6, 4}, {0, 0, 20, 16}},  // partly off the top left
      {{0, 0, 20, 16}, {-2, -1, 9, 6}, {0, 0, 20, 16}},  // reaching past the source
      {{0, 0, 20, 16}, {0, 0, 7, 5}, {3, 2, 11, 9}},     // clipped
  };
  for (const auto& c : cases) {
    Dc dst(20, 16, kWhite);
    dst.setClipRect(c.clip);
    dst.stretchBlt(c.to, src, c.from);
    dst.resetClip();
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 20; ++x) {
        COLORREF want = kWhite;
        const bool inside = x >= std::max(c.to.left, c.clip.left) && x < std::min(c.to.right, c.clip.right) &&
                            y >= std::max(c.to.top, c.clip.top) && y < std::min(c.to.bottom, c.clip.bottom);
        if (inside) {
          // This is floor((x - to.left + 0.5) * fw / tw) in integers, by doubling the numerator
          // and the denominator. For the "larger" case at x = 5 with fw 7 and tw 20, (11 * 7) / 40
          // = 1. Negative numerators, as in the off-screen case, truncate toward zero here.
          const int sx = c.from.left + ((2 * (x - c.to.left) + 1) * c.from.Width()) / (2 * c.to.Width());
          const int sy = c.from.top + ((2 * (y - c.to.top) + 1) * c.from.Height()) / (2 * c.to.Height());
          // Source coordinates outside the 7x5 picture leave the white destination pixel
          // untouched.
          if (sx >= 0 && sx < 7 && sy >= 0 && sy < 5) want = src.getPixel(sx, sy);
        }
        ASSERT_EQ(want, dst.getPixel(x, y)) << x << "," << y << " to " << c.to.left << "," << c.to.top;
      }
    }
  }
}

TEST(Dc, DrawsIntoPixelsOwnedByTheCaller) {
  // A 3x3 picture with a 16-byte stride, so each row carries 4 unused bytes; the buffer holds 48
  // bytes.
  std::vector<uint8_t> px(4 * 4 * 3, 0);
  {
    Dc dc(px.data(), 3, 3, 16);
    dc.fillRect({1, 1, 2, 2}, RGB(1, 2, 3));
  }
  // Pixel (1, 1) starts one stride down plus 4 bytes. Its bytes are stored B, G, R, so RGB(1, 2,
  // 3) appears as 3, 2, 1.
  const size_t at = 16 + 4;
  EXPECT_EQ(3, px[at]);
  EXPECT_EQ(2, px[at + 1]);
  EXPECT_EQ(1, px[at + 2]);
  EXPECT_EQ(0, px[0]);
}

TEST(DcText, MeasuresAndPlacesTextByItsFlags) {
  Dc dc(200, 60, kBlack);
  dc.setBkMode(TRANSPARENT);
  dc.setTextColor(kWhite);
  dc.selectFont({"宋体", 16});
  const SIZE ext = dc.textExtent("通道 12");
  EXPECT_GT(ext.cx, 30);
  EXPECT_GE(ext.cy, 16);
  RECT calc{10, 10, 10, 10};
  // DT_CALCRECT returns the height and grows the rectangle from its left and top without drawing
  // anything, which the empty ink box below confirms.
  EXPECT_EQ(ext.cy, dc.drawText("通道 12", &calc, DT_CALCRECT | DT_SINGLELINE));
  EXPECT_EQ(10 + ext.cx, calc.right);
  EXPECT_EQ(10 + ext.cy, calc.bottom);
  EXPECT_TRUE(inkBox(dc, kBlack).IsEmpty());

  RECT box{0, 0, 200, 60};
  dc.drawText("通道 12", box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  RECT ink = inkBox(dc, kBlack);
  ASSERT_FALSE(ink.IsEmpty());
  const int midX = (ink.left + ink.right) / 2, midY = (ink.top + ink.bottom) / 2;
  // The tolerances allow for glyph side bearings and for the layout's ascent and descent around
  // the ink.
  EXPECT_NEAR(100, midX, 3);
  EXPECT_NEAR(30, midY, 4);
  for (int y = ink.top; y < ink.bottom; ++y)  // no antialiasing: only the text colour
    for (int x = ink.left; x < ink.right; ++x) {
      const COLORREF c = dc.getPixel(x, y);
      EXPECT_TRUE(c == kBlack || c == kWhite) << x << "," << y;
    }

  Dc right(200, 30, kBlack);
  right.setBkMode(TRANSPARENT);
  right.setTextColor(kWhite);
  right.drawText("ABC", RECT{0, 0, 200, 30}, DT_RIGHT | DT_SINGLELINE);
  // With DT_RIGHT the text ends at x = 200, so three letters at the default 12-pixel font start
  // well past 150.
  EXPECT_GT(inkBox(right, kBlack).left, 150);
}

TEST(DcText, ClipsToItsRectangleAndPaintsAnOpaqueBackground) {
  Dc dc(100, 30, kBlack);
  dc.setTextColor(kWhite);
  dc.setBkColor(kBlue);
  dc.setBkMode(OPAQUE);
  dc.drawText("A long line of text", RECT{10, 5, 40, 25}, DT_LEFT | DT_SINGLELINE);
  RECT ink = inkBox(dc, kBlack);
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.right, 40);
  EXPECT_EQ(kBlue, dc.getPixel(10, 5));
}

TEST(DcText, WordBreakWrapsIntoTheWidth) {
  Dc dc(60, 200, kBlack);
  RECT r{0, 0, 60, 0};
  const int oneLine = dc.textExtent("word").cy;
  // With DT_CALCRECT and DT_WORDBREAK the 60-pixel width forces wrapping, and the returned width
  // never exceeds it.
  const int h = dc.drawText("word word word word word word", &r, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_GE(h, 3 * oneLine);
  EXPECT_LE(r.right, 60);
}

TEST(DcText, SongTiFamiliesUseTheSameCjkFontAsWenQuanYi) {
  Dc dc(10, 10);
  const std::string text = "视频回放宋体ABC";
  dc.selectFont({"WenQuanYi Micro Hei", 14});
  const SIZE want = dc.textExtent(text);
  // Each alias must measure exactly like the family it maps to, in both width and height.
  for (const char* family : {"宋体", "新宋体", "SimSun"}) {
    dc.selectFont({family, 14});
    const SIZE got = dc.textExtent(text);
    EXPECT_EQ(want.cx, got.cx) << family;
    EXPECT_EQ(want.cy, got.cy) << family;
  }
}
