// The bitmap slider's bitmaps set from resources and painted into a Dc.
#include <gtest/gtest.h>

#include "player/controls/bitmapsliderpaint.h"

using namespace bitmapslider;

namespace {

// The thumb bitmaps carry this colour in their left column, and the fixture names pixel (0, 0) as
// the key, so that column is masked out and whatever lies under it shows.
constexpr COLORREF kKey = RGB(255, 0, 255);
// Each fresh Dc starts in this colour, so any pixel that reads back as kBack was left untouched by
// PaintSlider.
constexpr COLORREF kBack = RGB(9, 9, 9);

// 1: channel 100x10 blue; 2: active channel green; 3: thumb 10x10 red with a
// key-coloured left column; 4: active thumb yellow, the same column; 99 fails.
std::optional<Pixels> Load(UINT id) {
  auto solid = [](int w, int h, COLORREF c) {
    return Pixels{w, h, std::vector<COLORREF>(static_cast<size_t>(w) * h, c)};
  };
  switch (id) {
    case 1: return solid(100, 10, RGB(0, 0, 200));
    case 2: return solid(100, 10, RGB(0, 200, 0));
    case 3:
    case 4: {
      Pixels p = solid(10, 10, id == 3 ? RGB(200, 0, 0) : RGB(200, 200, 0));
      for (int y = 0; y < 10; ++y) p.px[static_cast<size_t>(y) * 10] = kKey;
      return p;
    }
    default: return std::nullopt;
  }
}

// The channel pair loads without a mask. The thumb pair then loads with its key read from pixel
// (0, 0). Both must succeed before SetPos, or the position maps onto no travel.
struct Fixture {
  SliderCore core;
  SliderBitmaps bmps;
  Fixture() {
    EXPECT_TRUE(SetChannelBitmaps(core, bmps, Load, 1, 2, false, 0, 0, 0));
    EXPECT_TRUE(SetThumbBitmaps(core, bmps, Load, 3, 4, true, kKeyFromPixel, 0, 0, SIZE{100, 10}));
    core.SetPos(50);  // thumb centre at 45 + 5 = 50, drawn from 45
  }
  // Builds and paints a whole new picture on each call, so a drag or disable applied to `core`
  // between calls shows in the next read.
  COLORREF At(int x, int y, bool focus = false) {
    vyx::Dc dc(100, 10, kBack);
    PaintSlider(dc, core, bmps, true, focus);
    return dc.getPixel(x, y);
  }
};

}  // namespace

TEST(BitmapSliderPaint, ActiveChannelLeftOfThumbNormalRight) {
  Fixture f;
  EXPECT_EQ(f.At(10, 5), RGB(0, 200, 0));
  EXPECT_EQ(f.At(90, 5), RGB(0, 0, 200));
  EXPECT_EQ(f.At(48, 5), RGB(200, 0, 0));
  // Column 45 is the thumb's first column, the keyed one. It lies left of the split at 50, so the
  // active channel shows there.
  EXPECT_EQ(f.At(45, 5), RGB(0, 200, 0)) << "the thumb's key column shows the channel";
  f.core.LButtonDown(50);
  EXPECT_EQ(f.At(48, 5), RGB(200, 200, 0)) << "dragging shows the active thumb";
  // Pixel (2, 0) is on the top edge of the dotted focus rectangle. Inverting the active channel
  // RGB(0, 200, 0) gives RGB(255, 255 - 200, 255) = RGB(255, 55, 255).
  EXPECT_EQ(f.At(2, 0, true), RGB(255, 55, 255)) << "focus rectangle: the dots invert the channel";
}

TEST(BitmapSliderPaint, DisabledShowsNormalChannelAndNoThumb) {
  Fixture f;
  f.core.Enable(false);
  EXPECT_EQ(f.At(10, 5), RGB(0, 0, 200));
  EXPECT_EQ(f.At(48, 5), RGB(0, 0, 200));
  EXPECT_EQ(f.At(2, 0, true), RGB(0, 0, 200));
}

TEST(BitmapSliderPaint, FailedLoadsLeaveNoBitmap) {
  Fixture f;
  // Id 1 loads but id 99 fails, so the whole call fails, and the normal channel loaded a moment
  // earlier is dropped too.
  EXPECT_FALSE(SetChannelBitmaps(f.core, f.bmps, Load, 1, 99, false, 0, 0, 0));
  EXPECT_TRUE(f.bmps.channel.empty());
  EXPECT_FALSE(SetThumbBitmaps(f.core, f.bmps, Load, 99, 0, false, 0, 0, 0, SIZE{100, 10}));
  EXPECT_TRUE(f.bmps.thumb.empty());
  // A key pixel outside the bitmap refuses it too.
  EXPECT_FALSE(SetThumbBitmaps(f.core, f.bmps, Load, 3, 0, true, kKeyFromPixel, 10, 0, SIZE{100, 10}));
  // Id 0 for both channels is accepted and sets no bitmap. The thumb was cleared by the failed
  // calls above, so nothing is painted at x = 50.
  EXPECT_TRUE(SetChannelBitmaps(f.core, f.bmps, Load, 0, 0, false, 0, 0, 0));
  EXPECT_EQ(f.At(50, 5), kBack);
}
