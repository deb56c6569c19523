// The progress list's header and text progress bar, painted into a Dc on Qt's
// offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "platform/gdi/dc.h"
#include "player/controls/sheaderctrl.h"
#include "player/controls/stextprogressctrl.h"

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "progresslist_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  return app ? *app : *static_cast<QApplication*>(QApplication::instance());
}

int CountColour(const vyx::Dc& dc, const RECT& r, COLORREF c) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (dc.getPixel(x, y) == c) ++n;
  return n;
}

constexpr COLORREF kBar = RGB(0, 0, 200);
constexpr COLORREF kBack = RGB(255, 255, 255);

TextProgressLook Look(int pos, int lo, int hi) {
  TextProgressLook l;
  l.pos = pos;
  l.lo = lo;
  l.hi = hi;
  l.bar = kBar;
  l.barBk = kBack;
  l.textOnBar = kBack;
  l.textOnBk = kBar;
  return l;
}

TEST(TextProgress, FilledWidthAndPercent) {
  struct Case {
    int width, pos, lo, hi, filled, percent;
  } cases[] = {
      {200, 25, 0, 100, 50, 25}, {200, 0, 0, 100, 0, 0},       {200, 100, 0, 100, 200, 100},
      {199, 1, 0, 3, 66, 33},    {200, 150, 0, 100, 200, 100},  // past the end stays inside the control
      {200, -20, 0, 100, 0, 0},  {200, 5, 5, 5, 0, 0},          // empty range fills nothing
      {200, 5, 10, 0, 0, 0},     {200, 15, 10, 20, 100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.pos << " " << c.lo << ".." << c.hi);
    EXPECT_EQ(TextProgressBarWidth(c.width, c.pos, c.lo, c.hi), c.filled);
    EXPECT_EQ(TextProgressPercent(c.pos, c.lo, c.hi), c.percent);
  }
  EXPECT_EQ(TextProgressLabel("", 25), "25%");
  EXPECT_EQ(TextProgressLabel("正在下载", 25), "正在下载");
}

TEST(TextProgress, PaintsBarAndTextInOppositeColours) {
  vyx::Dc dc(200, 20, RGB(9, 9, 9));
  PaintTextProgress(dc, RECT{0, 0, 200, 20}, Look(25, 0, 100));
  dc.flush();
  // Left of the text the bar colour, right of it the empty colour.
  EXPECT_EQ(CountColour(dc, RECT{0, 0, 50, 2}, kBar), 100);
  EXPECT_EQ(CountColour(dc, RECT{50, 0, 200, 2}, kBack), 300);
  // The text in the middle is drawn in the empty part's colour scheme inverted:
  // pixels of the bar colour exist right of the bar's edge (text over the empty
  // part) and nothing of the background shows through.
  EXPECT_GT(CountColour(dc, RECT{50, 0, 200, 20}, kBar), 0);
  EXPECT_EQ(CountColour(dc, RECT{0, 0, 200, 20}, RGB(9, 9, 9)), 0);

  TextProgressLook hidden = Look(25, 0, 100);
  hidden.showText = false;
  vyx::Dc plain(200, 20);
  PaintTextProgress(plain, RECT{0, 0, 200, 20}, hidden);
  plain.flush();
  EXPECT_EQ(CountColour(plain, RECT{50, 0, 200, 20}, kBar), 0);
}

TEST(TextProgress, TextStraddlingTheEdgeIsSplitInColour) {
  // The percentage text sits across the bar's edge at 50%: glyph pixels left
  // of the edge take the empty colour, those right of it the bar colour.
  TextProgressLook l = Look(50, 0, 100);
  l.text = "WWWWWW";
  vyx::Dc dc(200, 20);
  PaintTextProgress(dc, RECT{0, 0, 200, 20}, l);
  dc.flush();
  EXPECT_GT(CountColour(dc, RECT{60, 0, 100, 20}, kBack), 0);
  EXPECT_GT(CountColour(dc, RECT{100, 0, 140, 20}, kBar), 0);
}

TEST(TextProgress, EmptyRangeDrawsNothing) {
  vyx::Dc dc(50, 10, RGB(9, 9, 9));
  PaintTextProgress(dc, RECT{0, 0, 50, 10}, Look(3, 7, 7));
  dc.flush();
  EXPECT_EQ(CountColour(dc, RECT{0, 0, 50, 10}, RGB(9, 9, 9)), 500);
}

TEST(TextProgress, ControlKeepsPositionTextAndWidth) {
  App();
  CSTextProgressCtrl bar;
  EXPECT_EQ(bar.SetPos(10), -1);  // no window yet
  EXPECT_EQ(bar.GetPos(), 0);
  ASSERT_TRUE(bar.CreateEx(nullptr, 1, RECT{0, 0, 200, 20}, false));
  const RECT c = bar.GetClientRect();
  ASSERT_EQ(c.Width(), 200);
  EXPECT_EQ(bar.SetPos(25), 0);
  EXPECT_EQ(bar.BarWidth(), 50);
  EXPECT_EQ(bar.OffsetPos(5), 25);
  EXPECT_EQ(bar.BarWidth(), 60);
  EXPECT_EQ(bar.SetStep(10), 10);
  EXPECT_EQ(bar.StepIt(), 30);
  EXPECT_EQ(bar.GetPos(), 40);

  char buf[8];
  bar.SetText("copying files");
  EXPECT_EQ(bar.GetText(buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "copying");
  EXPECT_EQ(bar.GetText(buf, 0), 0);
  bar.SetText(nullptr);
  EXPECT_EQ(bar.Text(), "");

  bar.SetBarColor(kBar);
  bar.SetBarBkColor(kBack);
  bar.SetTextOnBarColor(kBack);
  bar.SetTextOnBkColor(kBar);
  vyx::Dc dc(200, 20, RGB(9, 9, 9));
  bar.PaintTo(&dc);
  dc.flush();
  EXPECT_EQ(CountColour(dc, RECT{0, 0, 80, 2}, kBar), 160);
  EXPECT_EQ(CountColour(dc, RECT{80, 0, 200, 2}, kBack), 240);
}

TEST(Header, GradientRowsStopAtZero) {
  EXPECT_EQ(HeaderGradientColour(200, 100, 50, 8, 0), RGB(200, 100, 50));
  EXPECT_EQ(HeaderGradientColour(200, 100, 50, 8, 7), RGB(144, 44, 0));
  EXPECT_EQ(HeaderGradientColour(200, 100, 50, 8, 100), RGB(0, 0, 0));
  EXPECT_EQ(HeaderAlignFlag('0'), DT_LEFT);
  EXPECT_EQ(HeaderAlignFlag('1'), DT_CENTER);
  EXPECT_EQ(HeaderAlignFlag('2'), DT_RIGHT);
  EXPECT_EQ(HeaderAlignFlag('x'), DT_CENTER);
  EXPECT_EQ(ScaledHeaderHeight(20, 1.0f), 20);
  EXPECT_EQ(ScaledHeaderHeight(20, 1.5f), 30);
  EXPECT_EQ(ScaledHeaderHeight(21, 1.5f), 31);
}

TEST(Header, PaintsColumnsDividersAndFiller) {
  CSHeaderCtrl h;
  h.m_R = 200;
  h.m_G = 100;
  h.m_B = 50;
  h.m_nGradientStep = 8;
  h.m_crText = RGB(255, 255, 255);
  h.m_titles = {"名称", "进度"};
  h.m_align = "0";  // second column has no character: centred
  h.m_widths = {60, 50};
  vyx::Dc dc(160, 24, RGB(1, 2, 3));
  h.PaintTo(dc, RECT{0, 0, 160, 24});
  dc.flush();
  // Each column leaves its first pixel column as a divider.
  EXPECT_EQ(dc.getPixel(0, 0), RGB(1, 2, 3));
  EXPECT_EQ(dc.getPixel(60, 0), RGB(1, 2, 3));
  EXPECT_EQ(dc.getPixel(110, 0), RGB(1, 2, 3));  // filler starts one past the last column
  for (int x : {1, 59, 61, 109, 111, 159}) {
    EXPECT_EQ(dc.getPixel(x, 0), RGB(200, 100, 50)) << x;
    EXPECT_EQ(dc.getPixel(x, 7), RGB(144, 44, 0)) << x;
    EXPECT_EQ(dc.getPixel(x, 23), RGB(16, 0, 0)) << x;
  }
  // Titles in white: the first at the left, the second centred.
  EXPECT_GT(CountColour(dc, RECT{3, 0, 20, 24}, RGB(255, 255, 255)), 0);
  EXPECT_EQ(CountColour(dc, RECT{40, 0, 60, 24}, RGB(255, 255, 255)), 0);
  EXPECT_EQ(CountColour(dc, RECT{61, 0, 66, 24}, RGB(255, 255, 255)), 0);
  EXPECT_GT(CountColour(dc, RECT{70, 0, 100, 24}, RGB(255, 255, 255)), 0);

  // Without columns the whole width is filler.
  CSHeaderCtrl empty;
  empty.m_R = 100;
  vyx::Dc e(40, 10, RGB(1, 2, 3));
  empty.PaintTo(e, RECT{0, 0, 40, 10});
  e.flush();
  EXPECT_EQ(CountColour(e, RECT{0, 0, 40, 1}, RGB(100, 0, 0)), 40);
}

}  // namespace
