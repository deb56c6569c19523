// The OSD layer and the magnifier inset.
#include "QORPlay/videodisplay.h"

#include <gtest/gtest.h>

#include "QORPlay/streamdecoder.h"
#include "QORPlay/tests/qorplay_fixture.h"
#include "platform/gdi/dc.h"
#include "platform/window/window.h"

using namespace qorplay;

TEST(InsetLayout, InsetAvoidsTheCursorAndZoomStaysInside) {
  InsetLayout l;
  l.Reset(300, 200);
  // Inset 100x66, zoom 30x20: corner rectangles moved inwards by half a zoom.
  EXPECT_EQ(l.topLeft.left, 15);
  EXPECT_EQ(l.topLeft.top, 10);
  EXPECT_EQ(l.topLeft.right, 115);
  EXPECT_EQ(l.topLeft.bottom, 76);
  EXPECT_EQ(l.bottomRight.left, 185);
  EXPECT_EQ(l.bottomRight.bottom, 190);

  RECT inset = l.Update({-1, -1}, false);
  EXPECT_EQ(inset.left, l.topLeft.left);
  inset = l.Update({50, 40}, true);  // the cursor enters the inset: it moves away
  EXPECT_EQ(inset.left, l.bottomRight.left);
  inset = l.Update({150, 100}, true);  // elsewhere: it stays
  EXPECT_EQ(inset.left, l.bottomRight.left);
  inset = l.Update({250, 150}, true);
  EXPECT_EQ(inset.left, l.topLeft.left);

  struct Case {
    POINT cursor;
    RECT zoom;
  } cases[] = {
      {{150, 100}, {135, 90, 165, 110}},  // centred
      {{0, 0}, {0, 0, 30, 20}},           {{5, 195}, {0, 180, 30, 200}},
      {{299, 199}, {270, 180, 300, 200}}, {{290, 3}, {270, 0, 300, 20}},
  };
  for (const Case& c : cases) {
    l.Update(c.cursor, true);
    EXPECT_EQ(l.zoom.left, c.zoom.left) << c.cursor.x << "," << c.cursor.y;
    EXPECT_EQ(l.zoom.top, c.zoom.top) << c.cursor.x << "," << c.cursor.y;
    EXPECT_EQ(l.zoom.right, c.zoom.right) << c.cursor.x << "," << c.cursor.y;
    EXPECT_EQ(l.zoom.bottom, c.zoom.bottom) << c.cursor.x << "," << c.cursor.y;
  }
  // Outside the window the zoom keeps its last place.
  l.Update({500, 500}, true);
  EXPECT_EQ(l.zoom.left, 270);
  // The cross marks the cursor's place inside the inset.
  l.Update({150, 100}, true);
  const RECT in = l.Inset();
  EXPECT_EQ(l.crossX, in.left + 100 * 15 / 30);
  EXPECT_EQ(l.crossY, in.top + 66 * 10 / 20);
}

namespace {

uint32_t Px(const vyx::Picture& p, int x, int y) { return p.pixel(x, y) & 0xFFFFFFu; }

}  // namespace

TEST(VideoDisplay, OsdShowsCommittedDrawingWithBlackTransparent) {
  const auto& s = qortest::SmallStream();
  vyx::MemoryWindow window(160, 120, true);
  window.setCursorPos({-1, -1});
  CStreamDecoder dec;
  ASSERT_TRUE(dec.OpenDecoder());
  ASSERT_EQ(dec.Display().Open(window.hwnd(), 160, 120), 0);
  ASSERT_TRUE(dec.Prime(s.config.data(), static_cast<int>(s.config.size())));
  HDC hdc = nullptr;
  EXPECT_FALSE(dec.Display().GetOsdDc(&hdc));  // no surface before the first picture with the layer on
  dec.Display().SetOsd(true);
  size_t next = 0;
  auto feed = [&] {
    ASSERT_TRUE(dec.Decode(s.frames[next].data(), static_cast<int>(s.frames[next].size())));
    ++next;
  };
  feed();
  ASSERT_EQ(window.presentCount(), 1);
  // The red frames of the zoom rectangle (at the top-left without a cursor) and the inset.
  vyx::Picture p = window.lastPicture();
  EXPECT_EQ(Px(p, 0, 0), 0xFF0000u);
  EXPECT_EQ(Px(p, 8, 6), 0xFF0000u);  // inset's top-left corner (half zoom inwards)

  ASSERT_TRUE(dec.Display().GetOsdDc(&hdc));
  ASSERT_NE(hdc, nullptr);
  EXPECT_EQ(hdc->width(), 160);
  hdc->fillRect(RECT{100, 80, 140, 110}, RGB(0, 255, 0));
  feed();
  EXPECT_EQ(window.presentCount(), 1);  // nothing presents while the context is out
  dec.Display().ReleaseOsdDc(&hdc, false);
  feed();
  EXPECT_EQ(window.presentCount(), 2);
  EXPECT_NE(Px(window.lastPicture(), 120, 95), 0x00FF00u);  // not committed: not shown

  ASSERT_TRUE(dec.Display().GetOsdDc(&hdc));
  dec.Display().ReleaseOsdDc(&hdc, true);
  feed();
  p = window.lastPicture();
  EXPECT_EQ(Px(p, 120, 95), 0x00FF00u);
  // Black on the layer lets the video through.
  EXPECT_NE(Px(p, 60, 100), 0u);

  // Turning the layer off drops its surfaces; turned on again it starts empty.
  dec.Display().SetOsd(false);
  feed();
  EXPECT_FALSE(dec.Display().GetOsdDc(&hdc));
  dec.Display().SetOsd(true);
  feed();
  EXPECT_NE(Px(window.lastPicture(), 120, 95), 0x00FF00u);

  // Closing while a context is out does not leave every port unable to present.
  ASSERT_TRUE(dec.Display().GetOsdDc(&hdc));
  EXPECT_TRUE(CVideoDisplay::OsdContextHeld().load());
  dec.Display().Close();
  EXPECT_FALSE(CVideoDisplay::OsdContextHeld().load());
}

TEST(VideoDisplay, InsetFollowsTheWindowCursor) {
  const auto& s = qortest::SmallStream();
  vyx::MemoryWindow window(300, 200, true);
  CStreamDecoder dec;
  ASSERT_TRUE(dec.OpenDecoder());
  ASSERT_EQ(dec.Display().Open(window.hwnd(), 160, 120), 0);
  ASSERT_TRUE(dec.Prime(s.config.data(), static_cast<int>(s.config.size())));
  dec.Display().SetOsd(true);
  window.setCursorPos({50, 40});  // inside the top-left inset
  ASSERT_TRUE(dec.Decode(s.frames[0].data(), static_cast<int>(s.frames[0].size())));
  const vyx::Picture p = window.lastPicture();
  ASSERT_EQ(p.width, 300);
  // Inset frame at the bottom-right corner, zoom frame around the cursor.
  EXPECT_EQ(Px(p, 185, 124), 0xFF0000u);
  EXPECT_EQ(Px(p, 284, 189), 0xFF0000u);
  EXPECT_EQ(Px(p, 35, 30), 0xFF0000u);
  EXPECT_EQ(Px(p, 64, 49), 0xFF0000u);
}

TEST(VideoDisplay, AHiddenWindowGetsNoPictureUntilShown) {
  const auto& s = qortest::SmallStream();
  vyx::MemoryWindow window(160, 120, true);
  window.setVisible(false);
  CStreamDecoder dec;
  ASSERT_TRUE(dec.OpenDecoder());
  ASSERT_EQ(dec.Display().Open(window.hwnd(), 160, 120), 0);
  ASSERT_TRUE(dec.Prime(s.config.data(), static_cast<int>(s.config.size())));
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(dec.Decode(s.frames[i].data(), static_cast<int>(s.frames[i].size())));
  EXPECT_EQ(window.presentCount(), 0);
  window.setVisible(true);
  ASSERT_TRUE(dec.Decode(s.frames[3].data(), static_cast<int>(s.frames[3].size())));
  EXPECT_EQ(window.presentCount(), 1);
  EXPECT_EQ(window.lastPicture().width, 160);
}
