// The bitmap slider window on Qt's offscreen platform: bitmaps from
// resources, drags, keys, focus, capture and what it paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <cstdlib>
#include <vector>

#include "player/controls/cbitmapslider.h"
#include "player/controls/ctlresource.h"
#include "platform/gdi/dc.h"
#include "platform/ui/app.h"

namespace {

constexpr COLORREF kChannel = RGB(0, 0, 200), kActive = RGB(0, 200, 0), kThumb = RGB(200, 0, 0);
constexpr COLORREF kKey = RGB(255, 0, 255);
constexpr UINT kId = 77;

struct Posted {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
  bool operator==(const Posted&) const = default;
};

class Parent : public vyx::ui::Wnd {
 public:
  Parent() {
    for (UINT m : {bitmapslider::kMsgMoving, bitmapslider::kMsgMoved})
      OnMessage(m, [this, m](WPARAM wp, LPARAM lp) {
        posted.push_back({m, wp, lp});
        return LRESULT{0};
      });
  }
  std::vector<Posted> posted;
};

class Grabber : public vyx::ui::Wnd {};

class BitmapSliderWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::ui::App::Ensure();
    // 9001 channel 100 x 10, 9002 the active channel, 9003 a 10 x 10 thumb
    // whose left column has the key colour.
    AddResource(RT_BITMAP, 9001, EncodeDib24(CBitmap::Filled(100, 10, kChannel)));
    AddResource(RT_BITMAP, 9002, EncodeDib24(CBitmap::Filled(100, 10, kActive)));
    CBitmap thumb = CBitmap::Filled(10, 10, kThumb);
    for (int y = 0; y < 10; ++y) thumb.at(0, y) = kKey;
    AddResource(RT_BITMAP, 9003, EncodeDib24(thumb));
    ASSERT_TRUE(parent.CreateEx(nullptr, 0, RECT{0, 0, 300, 100}));
    ASSERT_TRUE(slider.CreateEx(&parent, kId, RECT{10, 20, 50, 30}));
    ASSERT_TRUE(slider.SetBitmapChannel(9001, 9002));
    ASSERT_TRUE(slider.SetBitmapThumb(9003, 0, TRUE, 0xFF000000u, 0, 0));
    // 90 pixels of travel for 0..90: one position per pixel.
    slider.SetRange(0, 90);
    slider.SetPos(50);  // the thumb's centre at 55
  }
  void TearDown() override {
    slider.DestroyWindow();
    parent.DestroyWindow();
    ClearResources();
  }
  void Mouse(UINT msg, int x) { slider.SendMessage(msg, msg == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(x, 5)); }
  std::vector<Posted> Drain() {
    vyx::ui::App::ProcessEvents();
    std::vector<Posted> out;
    out.swap(parent.posted);
    return out;
  }
  void Key(int qtKey) {
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QApplication::sendEvent(slider.widget(), &press);
  }
  std::unique_ptr<vyx::Dc> Paint() {
    auto dc = std::make_unique<vyx::Dc>(100, 10, RGB(9, 9, 9));
    slider.SendMessage(WM_PAINT, reinterpret_cast<WPARAM>(dc.get()), 0);
    return dc;
  }

  Parent parent;
  CBitmapSlider slider;
};

}  // namespace

TEST_F(BitmapSliderWindow, TakesTheChannelsSize) {
  const RECT rc = slider.GetClientRect();
  EXPECT_EQ(rc.Width(), 100);
  EXPECT_EQ(rc.Height(), 10);
  EXPECT_FALSE(slider.SetBitmapThumb(9999));
  EXPECT_EQ(slider.SetPageSize(10), 20);
}

TEST_F(BitmapSliderWindow, DragFromTheThumbPostsMovingThenMoved) {
  Mouse(WM_LBUTTONDOWN, 57);  // on the thumb, 2 pixels right of its centre
  EXPECT_TRUE(slider.IsDragging());
  EXPECT_TRUE(Drain().empty()) << "grabbing the thumb does not move it";
  Mouse(WM_MOUSEMOVE, 77);  // the centre follows to 75: position 70
  Mouse(WM_MOUSEMOVE, 77);  // the same pixel again: nothing
  Mouse(WM_MOUSEMOVE, 79);
  Mouse(WM_LBUTTONUP, 79);
  EXPECT_FALSE(slider.IsDragging());
  EXPECT_EQ(Drain(), (std::vector<Posted>{{0x28D1, kId, 70}, {0x28D1, kId, 72}, {0x28D2, kId, 72}}));
  EXPECT_EQ(slider.GetPos(), 72);

  // A press away from the thumb centres it under the pointer at once; the
  // thumb's centre stays within the channel.
  Mouse(WM_LBUTTONDOWN, 25);
  Mouse(WM_MOUSEMOVE, 200);
  Mouse(WM_LBUTTONUP, 200);
  EXPECT_EQ(Drain(), (std::vector<Posted>{{0x28D1, kId, 20}, {0x28D1, kId, 90}, {0x28D2, kId, 90}}));
}

TEST_F(BitmapSliderWindow, KeysMoveByLineAndPage) {
  EXPECT_EQ(slider.SendMessage(WM_GETDLGCODE, VK_RETURN, 0), static_cast<LRESULT>(DLGC_WANTALLKEYS));
  EXPECT_EQ(slider.SendMessage(WM_GETDLGCODE, VK_TAB, 0), 0);
  struct Case {
    int key;
    int pos;
  } cases[] = {{Qt::Key_PageDown, 70}, {Qt::Key_Right, 71}, {Qt::Key_Up, 70},  {Qt::Key_PageUp, 50},
               {Qt::Key_Home, 0},      {Qt::Key_Left, 0},   {Qt::Key_End, 90}, {Qt::Key_Down, 90}};
  for (const Case& c : cases) {
    Key(c.key);
    EXPECT_EQ(Drain(), (std::vector<Posted>{{0x28D2, kId, c.pos}})) << c.key;
  }
  Key(Qt::Key_A);
  EXPECT_TRUE(Drain().empty()) << "other keys post nothing";
  slider.Enable(false);
  Key(Qt::Key_Home);
  Mouse(WM_LBUTTONDOWN, 10);
  EXPECT_TRUE(Drain().empty()) << "a disabled slider ignores keys and mouse";
  EXPECT_EQ(slider.GetPos(), 90);
}

TEST_F(BitmapSliderWindow, PaintsChannelThumbAndFocus) {
  auto dc = Paint();
  EXPECT_EQ(dc->getPixel(10, 5), kActive) << "left of the thumb";
  EXPECT_EQ(dc->getPixel(90, 5), kChannel);
  EXPECT_EQ(dc->getPixel(57, 5), kThumb);
  EXPECT_EQ(dc->getPixel(50, 5), kActive) << "the thumb's key column shows the channel";
  EXPECT_EQ(dc->getPixel(2, 0), kActive) << "no focus rectangle without the focus";

  slider.SendMessage(WM_SETFOCUS, 0, 0);
  EXPECT_EQ(Paint()->getPixel(2, 0), RGB(255, 55, 255)) << "dotted, inverting";
  slider.DrawFocusRect(false);
  EXPECT_EQ(Paint()->getPixel(2, 0), kActive);
  slider.DrawFocusRect(true);

  // Disabled: only the normal channel.
  slider.Enable(false);
  dc = Paint();
  for (int x : {2, 10, 50, 57, 90}) EXPECT_EQ(dc->getPixel(x, 5), kChannel) << x;
  EXPECT_EQ(dc->getPixel(2, 0), kChannel);
}

TEST_F(BitmapSliderWindow, ALostCaptureEndsTheDrag) {
  Mouse(WM_LBUTTONDOWN, 20);
  ASSERT_TRUE(slider.IsDragging());
  Grabber other;
  ASSERT_TRUE(other.CreateEx(nullptr, 0, RECT{0, 0, 50, 50}));
  other.SetCapture();  // the mouse goes elsewhere
  EXPECT_FALSE(slider.IsDragging());
  EXPECT_EQ(Drain(), (std::vector<Posted>{{0x28D1, kId, 15}, {0x28D2, kId, 15}}));
  other.ReleaseCapture();
  Mouse(WM_MOUSEMOVE, 80);
  EXPECT_TRUE(Drain().empty()) << "moves after the drag do nothing";

  // A disable during a drag ends it too; so does a cancel of the mode.
  Mouse(WM_LBUTTONDOWN, 30);
  slider.SendMessage(WM_CANCELMODE, 0, 0);
  EXPECT_FALSE(slider.IsDragging());
  Mouse(WM_LBUTTONDOWN, 40);
  slider.Enable(false);
  EXPECT_FALSE(slider.IsDragging());
  other.DestroyWindow();
}

TEST_F(BitmapSliderWindow, WithoutAChannelTheThumbTravelsTheClientArea) {
  CBitmapSlider bare;
  ASSERT_TRUE(bare.CreateEx(&parent, 78, RECT{0, 50, 60, 60}));
  ASSERT_TRUE(bare.SetBitmapThumb(9003, 0, TRUE, 0xFF000000u, 0, 0));
  bare.SetPos(100);
  vyx::Dc dc(60, 10, RGB(9, 9, 9));
  dc.setBkColor(RGB(7, 7, 7));
  bare.SendMessage(WM_PAINT, reinterpret_cast<WPARAM>(&dc), 0);
  // 50 pixels of travel: the thumb ends at the right edge of the client
  // area, over the paint context's background colour.
  EXPECT_EQ(dc.getPixel(59, 5), kThumb);
  EXPECT_EQ(dc.getPixel(50, 5), RGB(7, 7, 7)) << "its key column shows the background";
  EXPECT_EQ(dc.getPixel(45, 5), RGB(7, 7, 7));
  bare.DestroyWindow();
}
