// The bitmap slider's rules: range, pixel mapping, drag, keys, colour-key
// mask and what a paint draws.
#include <gtest/gtest.h>

#include "player/controls/bitmapslider.h"

using namespace bitmapslider;

namespace {

// Channel 220 wide, thumb 20 wide, margins 5 and 15: the thumb's centre
// travels from 15 to 195 over 180 pixels; range 0..90 gives 2 px a step.
SliderCore Made() {
  SliderCore s;
  s.SetChannelSize(220, 30);
  s.SetThumbSize(20, 24);
  s.SetMargin(5, 3, 15, 0);
  s.SetRange(0, 90);
  return s;
}

}  // namespace

TEST(BitmapSlider, PositionIsClampedMaximumFirst) {
  SliderCore s;
  EXPECT_EQ(s.GetRangeMax(), 100);
  EXPECT_EQ(s.GetPageSize(), 20);
  s.SetPos(150);
  EXPECT_EQ(s.GetPos(), 100);
  s.SetPos(-4);
  EXPECT_EQ(s.GetPos(), 0);
  EXPECT_EQ(s.SetPageSize(7), 20);
  EXPECT_EQ(s.SetPageSize(9), 7);
}

TEST(BitmapSlider, PixelAndPositionMapBothWays) {
  SliderCore s = Made();
  EXPECT_EQ(s.PixelOf(0), 15);
  EXPECT_EQ(s.PixelOf(90), 195);
  EXPECT_EQ(s.PixelOf(45), 105);
  EXPECT_EQ(s.PosOf(15), 0);
  EXPECT_EQ(s.PosOf(105), 45);
  EXPECT_EQ(s.PosOf(106), 45);  // truncates
  EXPECT_EQ(s.PosOf(195), 90);
  s.SetRange(-10, 80);  // a negative minimum shifts the whole scale
  EXPECT_EQ(s.PixelOf(-10), 15);
  EXPECT_EQ(s.PosOf(105), 35);
}

TEST(BitmapSlider, EmptyRangeOrNoTravelDoesNotDivideByZero) {
  SliderCore s = Made();
  s.SetRange(40, 40);
  EXPECT_EQ(s.PixelOf(40), 15);
  EXPECT_EQ(s.PosOf(100), 40);
  SliderCore t = Made();
  t.SetThumbSize(200, 24);  // 220 - 5 - 15 - 200 = 0 pixels of travel
  EXPECT_EQ(t.PosOf(150), 0);
  EXPECT_EQ(t.PixelOf(50), 105);
  EXPECT_FALSE(t.LButtonDown(150).has_value());  // nowhere to go: no move posted
}

TEST(BitmapSlider, ClickAwayFromThumbJumpsClickOnThumbDoesNot) {
  SliderCore s = Made();
  s.SetPos(45);  // centre at 105
  // Within half a thumb of the centre: grabbed where it is, nothing moves.
  EXPECT_FALSE(s.LButtonDown(112).has_value());
  EXPECT_EQ(s.GetPos(), 45);
  // Dragging keeps the grab offset: the centre follows to 125 -> 55.
  EXPECT_EQ(s.MouseMove(132), (Post{kMsgMoving, 55}));
  EXPECT_FALSE(s.MouseMove(132).has_value());  // same pixel: nothing posted
  EXPECT_EQ(s.LButtonUp(), (Post{kMsgMoved, 55}));
  EXPECT_FALSE(s.IsDragging());
  EXPECT_FALSE(s.MouseMove(150).has_value());  // not dragging any more

  // Far from the thumb: its centre jumps under the pointer.
  EXPECT_EQ(s.LButtonDown(35), (Post{kMsgMoving, 10}));
  // Beyond the ends the centre stops at the travel limits.
  EXPECT_EQ(s.MouseMove(500), (Post{kMsgMoving, 90}));
  EXPECT_EQ(s.MouseMove(-50), (Post{kMsgMoving, 0}));
}

TEST(BitmapSlider, KeysStepThroughClampedSetterAndPostMoved) {
  struct Case {
    UINT vk;
    int from;
    int expect;
  } cases[] = {
      {kVkHome, 50, 0},  {kVkEnd, 50, 90},  {kVkPrior, 50, 30}, {kVkPrior, 5, 0},   {kVkNext, 50, 70},
      {kVkNext, 85, 90}, {kVkLeft, 50, 49}, {kVkUp, 50, 49},    {kVkRight, 50, 51}, {kVkDown, 90, 90},
  };
  for (const Case& c : cases) {
    SliderCore s = Made();
    s.SetPos(c.from);
    EXPECT_EQ(s.KeyDown(c.vk), (Post{kMsgMoved, c.expect})) << "vk " << c.vk << " from " << c.from;
  }
  SliderCore s = Made();
  EXPECT_FALSE(s.KeyDown('A').has_value());
}

TEST(BitmapSlider, DisabledSliderIgnoresInputAndDisablingEndsDrag) {
  SliderCore s = Made();
  s.LButtonDown(100);
  EXPECT_TRUE(s.Enable(false));  // the drag ended: the window lets the mouse go
  EXPECT_FALSE(s.IsDragging());
  EXPECT_FALSE(s.Enable(false));
  EXPECT_FALSE(s.KeyDown(kVkEnd).has_value());
  EXPECT_FALSE(s.LButtonDown(10).has_value());
  EXPECT_FALSE(s.LButtonUp().has_value());
  EXPECT_FALSE(s.IsDragging());
}

TEST(BitmapSlider, PaintPlan) {
  SliderCore s = Made();
  s.SetPos(45);
  PaintPlan p = s.Plan(true, true, true, true, true, true);
  EXPECT_TRUE(p.channel);
  EXPECT_TRUE(p.splitChannel);
  EXPECT_EQ(p.split, 105);
  EXPECT_TRUE(p.thumb);
  EXPECT_FALSE(p.activeThumb);
  EXPECT_EQ(p.thumbX, 95);
  EXPECT_EQ(p.thumbY, 3);
  EXPECT_TRUE(p.focusRect);

  s.LButtonDown(105);
  EXPECT_TRUE(s.Plan(true, true, true, true, true, true).activeThumb);
  EXPECT_FALSE(s.Plan(true, true, true, false, true, true).activeThumb);

  // Disabled: the normal channel only, no thumb, no focus rectangle.
  s.Enable(false);
  p = s.Plan(true, true, true, true, true, true);
  EXPECT_TRUE(p.channel);
  EXPECT_FALSE(p.splitChannel);
  EXPECT_FALSE(p.thumb);
  EXPECT_FALSE(p.focusRect);
}

TEST(BitmapSlider, MaskTakesKeyFromGivenColourOrPixel) {
  const COLORREF pink = RGB(255, 0, 255), red = RGB(200, 0, 0);
  Pixels bmp{2, 2, {pink, red, red, pink}};
  Pixels copy = bmp;

  auto mask = MakeMask(bmp, pink, 0, 0);
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(*mask, (std::vector<bool>{true, false, false, true}));
  EXPECT_EQ(bmp.px, (std::vector<COLORREF>{0, red, red, 0}));

  // The key read from pixel (1, 0), which is red.
  mask = MakeMask(copy, kKeyFromPixel, 1, 0);
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(*mask, (std::vector<bool>{false, true, true, false}));
  EXPECT_EQ(copy.px, (std::vector<COLORREF>{pink, 0, 0, pink}));

  // A key pixel outside the bitmap is refused and leaves the bitmap alone.
  Pixels other{2, 2, {pink, red, red, pink}};
  EXPECT_FALSE(MakeMask(other, kKeyFromPixel, 2, 0).has_value());
  EXPECT_FALSE(MakeMask(other, kKeyFromPixel, 0, -1).has_value());
  EXPECT_EQ(other.px[0], pink);
}
