// The owner-drawn controls, painted into a Dc on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <utility>

#include "player/controls/btnst.h"
#include "player/controls/menuex.h"
#include "platform/gdi/dc.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "player/controls/tests/ownerdraw.h"
#include "player/controls/syscolor.h"
#include "player/controls/toolbarex.h"

namespace {

// The id under which SetUp registers the three-button dialog template that Host creates.
constexpr UINT kHostTemplate = 9100;
constexpr COLORREF kFace = RGB(240, 240, 240);
constexpr COLORREF kHighlight = RGB(255, 255, 255);
constexpr COLORREF kShadow = RGB(160, 160, 160);
// The background that StylePlayerButton gives the normal and focused states, as PaintedLooks
// checks through colour indexes 2 and 4.
constexpr COLORREF kPlayerButton = RGB(196, 207, 236);

// Counts exact matches over the half-open rectangle [left, right) x [top, bottom). The tests
// compare the count with a threshold such as "more than 10", so they ask for some ink of a colour
// rather than a glyph shape.
int CountColour(vyx::Dc& dc, const RECT& r, COLORREF c) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (dc.getPixel(x, y) == c) ++n;
  return n;
}

using Host = ownerdraw::Host<kHostTemplate>;

// Each test gets a new host dialog whose button 1 is subclassed as `ok` and styled. TearDown
// restores the system colours because one test changes COLOR_BTNFACE.
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::ui::App::Ensure();
    ResetSysColors();
    // Control 1 is a default button with a caption, 2 has an empty caption and 3 has a caption.
    // PaintedLooks subclasses 2, and the focus test moves between 3 and 2.
    vyx::ui::RegisterDialogTemplate(kHostTemplate, [] {
      vyx::ui::DialogTemplate t;
      t.size = SIZE{300, 200};
      t.controls = {
          {1, vyx::ui::ControlKind::DefButton, "确定", RECT{10, 10, 90, 36}},
          {2, vyx::ui::ControlKind::Button, "", RECT{100, 10, 180, 36}},
          {3, vyx::ui::ControlKind::Button, "下一个", RECT{190, 10, 270, 36}},
      };
      return t;
    });
    ASSERT_TRUE(host.Create(kHostTemplate, nullptr));
    // The dialog has to be created first: control 1 only exists once Create has built the
    // template.
    ASSERT_TRUE(ok.SubclassDlgItem(1, &host));
    StylePlayerButton(ok);
  }
  void TearDown() override { ResetSysColors(); }

  // Paints `b` for an item state into a fresh Dc.
  static std::unique_ptr<vyx::Dc> Paint(CButtonST& b, UINT state) {
    // Paints over the button's own client rectangle, so the picture's width and height are the
    // button's.
    return ownerdraw::PaintButton(b, state, b.GetClientRect());
  }

  Host host;
  CButtonST ok;
};

TEST_F(ControlsTest, ShiftStateColorArithmetic) {
  struct Case {
    COLORREF start;
    int offset;
    int result;
    COLORREF expected;
  };
  // The one shift is added to all three channels but clipped so that no channel leaves 0..255. For
  // example, 240 + 30 stops at +15. For (48, 32, 16) - 40, the 16 limits it to -16, giving (32,
  // 16, 0). For (10, 20, 30) + 255, the 30 limits it to +225. Offsets of 256 or more in size
  // return 5 and leave the colour as it was.
  const Case cases[] = {
      {RGB(240, 240, 240), 30, 0, RGB(255, 255, 255)},  // every channel moves by 15
      {RGB(192, 192, 192), 30, 0, RGB(222, 222, 222)},
      {RGB(48, 32, 16), -40, 0, RGB(32, 16, 0)},
      {RGB(48, 32, 16), -255, 0, RGB(32, 16, 0)},
      {RGB(10, 20, 30), 255, 0, RGB(235, 245, 255)},
      {RGB(10, 20, 30), 256, 5, RGB(10, 20, 30)},
      {RGB(10, 20, 30), -256, 5, RGB(10, 20, 30)},
      {RGB(0, 0, 0), 0, 0, RGB(0, 0, 0)},
  };
  for (const auto& c : cases) {
    CButtonST b;
    ASSERT_EQ(b.SetStateColor(0, c.start, FALSE), 0);
    EXPECT_EQ(b.ShiftStateColor(0, static_cast<short>(c.offset), FALSE), c.result) << c.offset;
    EXPECT_EQ(b.GetStateColor(0), c.expected) << std::hex << c.start << " " << std::dec << c.offset;
  }
  CButtonST b;
  // Index 6 is refused with 3 and shifting it returns 3 as well; 5 is still accepted.
  EXPECT_EQ(b.SetStateColor(6, RGB(1, 1, 1), FALSE), 3);
  EXPECT_EQ(b.ShiftStateColor(6, 10, FALSE), 3);
  EXPECT_EQ(b.SetStateColor(5, RGB(1, 1, 1), FALSE), 0);
  EXPECT_EQ(b.GetStateColor(5), RGB(1, 1, 1));
  // The top byte of a colour does not survive a shift.
  ASSERT_EQ(b.SetStateColor(1, 0xFF000000u | RGB(1, 2, 3), FALSE), 0);
  // The stored 0xFF top byte is gone after the shift, so each low channel simply moves up by 1.
  b.ShiftStateColor(1, 1, FALSE);
  EXPECT_EQ(b.GetStateColor(1), RGB(2, 3, 4));
}

TEST_F(ControlsTest, StateToColourAndEdge) {
  using Edge = CButtonST::Edge;
  struct Case {
    bool over, pressed, focused, disabled;
    int background, text;
    Edge edge;
    int shift;
  };
  // Pressed beats over and gives the sunken edge and a text shift of 1. Over alone gives the
  // raised edge. Focus picks indexes 4 and 5 instead of 2 and 3 only when neither over nor
  // pressed. Disabled gives text -1.
  const Case cases[] = {
      {false, false, false, false, 2, 3, Edge::None, 0},  {false, false, true, false, 4, 5, Edge::None, 0},
      {true, false, false, false, 0, 1, Edge::Raised, 0}, {true, false, true, false, 0, 1, Edge::Raised, 0},
      {false, true, false, false, 0, 1, Edge::Sunken, 1}, {true, true, false, false, 0, 1, Edge::Sunken, 1},
      {false, false, false, true, 2, -1, Edge::None, 0},  {false, false, true, true, 4, -1, Edge::None, 0},
  };
  for (const auto& c : cases) {
    const CButtonST::Look look = ok.LookFor(c.over, c.pressed, c.focused, c.disabled);
    EXPECT_EQ(look.background, c.background);
    EXPECT_EQ(look.text, c.text);
    EXPECT_EQ(look.edge, c.edge);
    EXPECT_EQ(look.textShift, c.shift);
  }
}

TEST_F(ControlsTest, PaintedLooks) {
  // The dialogs' colours: normal and focused backgrounds, the lit face.
  EXPECT_EQ(ok.GetStateColor(2), kPlayerButton);
  EXPECT_EQ(ok.GetStateColor(4), kPlayerButton);
  EXPECT_EQ(ok.GetStateColor(0), RGB(255, 255, 255));

  auto normal = Paint(ok, 0);
  const RECT all{0, 0, normal->width(), normal->height()};
  const int w = normal->width(), h = normal->height();
  EXPECT_EQ(normal->getPixel(0, 0), kPlayerButton) << "no edge";
  EXPECT_EQ(normal->getPixel(w - 1, h - 1), kPlayerButton);
  // The caption is drawn in black, text index 3.
  EXPECT_GT(CountColour(*normal, all, RGB(0, 0, 0)), 10) << "caption in the text colour";
  {
    // The caption stands in the middle: as much room at its left as at its right.
    int left = w, right = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (normal->getPixel(x, y) == RGB(0, 0, 0)) left = std::min(left, x), right = std::max(right, x);
    ASSERT_GE(right, left);
    // Allows 2 pixels of difference between the room on the left and on the right, for rounding of
    // an odd leftover width.
    EXPECT_LE(std::abs(left - (w - 1 - right)), 2) << "caption from " << left << " to " << right << " of " << w;
  }

  auto pressed = Paint(ok, ODS_SELECTED);
  // Sunken: shadow along the top and left, highlight at the bottom right.
  EXPECT_EQ(pressed->getPixel(0, 0), kShadow);
  EXPECT_EQ(pressed->getPixel(w - 1, h - 1), kHighlight);
  EXPECT_EQ(pressed->getPixel(w / 2, 0), kShadow);

  // The mouse over the button lights it: raised edge on the lit face.
  ok.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  // A move with no button held marks the button as hovered.
  EXPECT_TRUE(ok.IsMouseOver());
  auto lit = Paint(ok, 0);
  EXPECT_EQ(lit->getPixel(0, 0), kHighlight);
  EXPECT_EQ(lit->getPixel(w - 1, h - 1), kShadow);
  // Inside the raised edge the face takes index 0, white.
  EXPECT_EQ(lit->getPixel(w / 2, 3), RGB(255, 255, 255));
  ok.SendMessage(WM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(ok.IsMouseOver());

  auto disabled = Paint(ok, ODS_DISABLED);
  // Disabled text has no colour index (-1). It is embossed in highlight and shadow, and no black
  // caption pixel remains.
  EXPECT_GT(CountColour(*disabled, all, kHighlight), 10) << "embossed: highlight one pixel down-right";
  EXPECT_GT(CountColour(*disabled, all, kShadow), 10);
  EXPECT_EQ(CountColour(*disabled, all, RGB(0, 0, 0)), 0);

  // An empty caption paints only the background.
  CButtonST blank;
  // Button 2 has the empty caption. It needs its own subclass and style, since SetUp only styled
  // button 1.
  ASSERT_TRUE(blank.SubclassDlgItem(2, &host));
  StylePlayerButton(blank);
  auto empty = Paint(blank, 0);
  EXPECT_EQ(CountColour(*empty, RECT{0, 0, empty->width(), empty->height()}, kPlayerButton),
            empty->width() * empty->height());
}

// The caption sits in the middle of the button, pressed one pixel right and
// down.
TEST_F(ControlsTest, CaptionIsCentred) {
  // Returns the first and last columns holding the ink colour, or -1 for both when there is none.
  // Each column's scan stops at its first hit.
  auto inkColumns = [](vyx::Dc& dc, COLORREF ink) {
    int first = -1, last = -1;
    for (int x = 0; x < dc.width(); ++x)
      for (int y = 0; y < dc.height(); ++y)
        if (dc.getPixel(x, y) == ink) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    return std::pair<int, int>(first, last);
  };
  auto normal = Paint(ok, 0);
  const auto [left, right] = inkColumns(*normal, RGB(0, 0, 0));
  ASSERT_GE(left, 0);
  const int w = normal->width();
  EXPECT_LE(std::abs(left - (w - 1 - right)), 2) << "ink from " << left << " to " << right << " of " << w;
  auto pressed = Paint(ok, ODS_SELECTED);
  // The pressed state's text shift of 1 moves the leftmost ink exactly one column right.
  EXPECT_EQ(inkColumns(*pressed, RGB(0, 0, 0)).first, left + 1);
}

TEST_F(ControlsTest, HoverRules) {
  // A drag that enters the button does not light it.
  ok.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(5, 5));
  // MK_LBUTTON in wParam marks a drag, and a drag entering the button leaves the hover off.
  EXPECT_FALSE(ok.IsMouseOver());
  ok.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  EXPECT_TRUE(ok.IsMouseOver());
  // Leaving while pressed ends the hover.
  ok.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(500, 5));
  // The pointer at x = 500 is outside the button, so leaving with the button held clears the
  // hover.
  EXPECT_FALSE(ok.IsMouseOver());
  ok.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  // The pointer is still over the button at (5, 5), yet losing the focus ends the hover.
  ok.SendMessage(WM_KILLFOCUS, 0, 0);
  EXPECT_FALSE(ok.IsMouseOver());
}

TEST_F(ControlsTest, HoverEndsHoweverTheMouseIsTakenAway) {
  // No leave follows any of these; each one alone must end the hover.
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"window deactivated", [&] { ok.SendMessage(WM_ACTIVATE, WA_INACTIVE, 0); }},
      {"mode cancelled", [&] { ok.SendMessage(WM_CANCELMODE, 0, 0); }},
      {"deactivation event from the window system",
       [&] {
         QEvent deactivate(QEvent::WindowDeactivate);
         QApplication::sendEvent(ok.widget(), &deactivate);
       }},
      {"a pop-up menu opens over the button",
       [&] {
         // The menu tells the window holding the mouse.
         ok.SetCapture();
         // The tracked menu is meant to notify `ok`, the capture holder, which should then drop
         // the hover.
         vyx::ui::Menu menu;
         menu.CreatePopupMenu();
         menu.AppendMenu(MF_STRING, 1, "x");
         // The hook returns 0, so no item is chosen and the track ends at once without a command.
         vyx::ui::Menu::SetTrackHook([](vyx::ui::Menu&, int, int) -> UINT { return 0; });
         menu.TrackPopupMenu(TPM_LEFTALIGN, 0, 0, &host);
         // The hook is static, so it is cleared here to keep it out of later tests.
         vyx::ui::Menu::SetTrackHook(nullptr);
         ok.ReleaseCapture();
       }},
  };
  host.ShowWindow(SW_SHOW);
  for (const auto& [what, take] : ways) {
    // Re-lights the button before each way, so every way starts from a hovered state.
    ok.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
    ASSERT_TRUE(ok.IsMouseOver()) << what;
    take();
    EXPECT_FALSE(ok.IsMouseOver()) << what;
  }
  // Activation alone leaves the hover as it is.
  ok.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
  // WA_ACTIVE, unlike WA_INACTIVE above, must leave the hover alone.
  ok.SendMessage(WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_TRUE(ok.IsMouseOver());
}

TEST_F(ControlsTest, SystemColourChangeRestoresSystemColours) {
  SetSysColor(COLOR_BTNFACE, RGB(200, 100, 50));
  ok.SendMessage(WM_SYSCOLORCHANGE, 0, 0);
  // After WM_SYSCOLORCHANGE the player colours are gone. The background indexes 0, 2 and 4 take
  // the new button face, and the text indexes 1, 3 and 5 take COLOR_BTNTEXT.
  for (BYTE i : {0, 2, 4}) EXPECT_EQ(ok.GetStateColor(i), RGB(200, 100, 50));
  for (BYTE i : {1, 3, 5}) EXPECT_EQ(ok.GetStateColor(i), GetSysColor(COLOR_BTNTEXT));
}

TEST_F(ControlsTest, DefaultButtonCodeFollowsSetStyle) {
  EXPECT_TRUE(ok.IsDefault());
  EXPECT_EQ(ok.OnGetDlgCode(), DLGC_DEFPUSHBUTTON);
  // BM_SETSTYLE with wParam 0 drops the default state. Both the dialog code and the Qt widget's
  // isDefault follow, and wParam 1 brings it back.
  ok.SendMessage(BM_SETSTYLE, 0, 0);
  EXPECT_EQ(ok.OnGetDlgCode(), DLGC_UNDEFPUSHBUTTON);
  EXPECT_FALSE(static_cast<QPushButton*>(ok.widget())->isDefault());
  ok.SendMessage(BM_SETSTYLE, 1, 0);
  EXPECT_EQ(ok.OnGetDlgCode(), DLGC_DEFPUSHBUTTON);
}

TEST_F(ControlsTest, ClicksStillReachTheDialogAndDisablingMovesTheFocus) {
  UINT clicks = 0;
  host.OnCommandId(1, [&] { ++clicks; });
  // Clicks made through the Qt widget still run the dialog's handler for id 1, once per click.
  static_cast<QPushButton*>(ok.widget())->click();
  static_cast<QPushButton*>(ok.widget())->click();
  EXPECT_EQ(clicks, 2u);

  host.ShowWindow(SW_SHOW);
  host.widget()->activateWindow();
  // The focus is elsewhere (on the third button); disabling the first one
  // still moves it to the control after the first.
  host.GetDlgItem(3)->setFocus();
  // Lets Qt deliver the focus events before focusWidget is read.
  vyx::ui::App::ProcessEvents(10);
  ASSERT_EQ(QApplication::focusWidget(), host.GetDlgItem(3));
  ok.EnableWindow(false);
  vyx::ui::App::ProcessEvents(10);
  // The focus is not left on button 3: disabling button 1 moves it to button 2, the next control.
  EXPECT_EQ(QApplication::focusWidget(), host.GetDlgItem(2));
}

// --- toolbar -------------------------------------------------------------------

TEST(ToolBar, DarkBackgroundTooltipsAndButtons) {
  vyx::ui::App::Ensure();
  vyx::ui::Wnd parent;
  ASSERT_TRUE(parent.CreateEx(nullptr, 0, RECT{0, 0, 400, 100}, false));
  CToolBarEx bar;
  ASSERT_TRUE(bar.CreateEx(&parent, TBSTYLE_FLAT));
  const UINT ids[] = {110, 111, 112};
  bar.SetButtons(ids, 3);
  ImageList images;
  vyx::Picture red(22, 22);
  // Setting bytes 2 and 3 of each 4-byte pixel to 255 gives opaque red, as the check of the
  // button's centre below shows.
  for (size_t i = 0; i < red.pixels.size(); i += 4) red.pixels[i + 2] = 255, red.pixels[i + 3] = 255;
  for (int i = 0; i < 3; ++i) images.Add(red);
  bar.SetImageList(images);
  // Only button 1 has tooltip text; the empty string for the others means no tooltip.
  bar.SetToolTipSource([](int i) { return i == 1 ? std::string("全屏") : std::string(); });
  bar.EnableToolTips(true);
  bar.MoveWindow(RECT{0, 0, 350, 30});
  bar.ShowWindow(SW_SHOW);
  vyx::ui::App::ProcessEvents(10);

  EXPECT_EQ(bar.CommandToIndex(112), 2);
  EXPECT_EQ(bar.CommandToIndex(999), -1);
  const RECT b1 = bar.GetItemRect(1);
  const QImage img = bar.widget()->grab().toImage();
  // x = 345 lies past the three buttons but inside the 350-wide bar, where the dark fill shows.
  EXPECT_EQ(img.pixelColor(345, 15), QColor(16, 16, 16)) << "area without buttons";
  EXPECT_EQ(img.pixelColor(b1.left, b1.top), QColor(16, 16, 16)) << "around an image";
  EXPECT_EQ(img.pixelColor(b1.left + b1.Width() / 2, b1.top + b1.Height() / 2), QColor(255, 0, 0));

  // Hovering near button 1's top-left corner makes it the hot item and puts its tooltip text on
  // the widget.
  bar.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(b1.left + 3, b1.top + 3));
  EXPECT_EQ(bar.HotItem(), 1);
  EXPECT_EQ(bar.widget()->toolTip().toStdString(), "全屏");

  // A click tells the owner the button's command.
  UINT command = 0;
  parent.OnMessage(WM_COMMAND, [&](WPARAM wp, LPARAM) -> LRESULT {
    command = LOWORD(wp);
    return 0;
  });
  const RECT b2 = bar.GetItemRect(2);
  // A press and a release inside button 2 send WM_COMMAND to the parent, with 112 in the low word
  // of wParam.
  bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(b2.left + 2, b2.top + 2));
  bar.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(b2.left + 2, b2.top + 2));
  EXPECT_EQ(command, 112u);

  // After a resize the whole new area is dark too.
  bar.MoveWindow(RECT{0, 0, 380, 30});
  vyx::ui::App::ProcessEvents(10);
  // Pixel (375, 28) lies only in the area added by the resize from 350 to 380.
  EXPECT_EQ(bar.widget()->grab().toImage().pixelColor(375, 28), QColor(16, 16, 16));
}

// --- owner-drawn menu ------------------------------------------------------------

class MenuExTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::ui::App::Ensure();
    menu.CreatePopupMenu();
    // Five entries: normal, grayed, separator, checked and normal. The tests below rely on this
    // order by position.
    menu.AppendMenu(MF_STRING, 32771, "打开文件(&O)");
    menu.AppendMenu(MF_GRAYED, 32797, "打开文件列表(&B)");
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_CHECKED, 32815, "同步回放(&S)");
    menu.AppendMenu(MF_STRING, 32773, "退出(&E)");
    menu.SetBackColor(RGB(50, 50, 50));
    menu.SetTextColor(RGB(150, 150, 150));
    menu.SetSelectedTextColor(RGB(255, 255, 255));
    // Turns every entry owner-drawn using the colours set just before.
    menu.InitOwnerDraw(&menu, 0, nullptr);
  }
  CMenuEx menu;
};

TEST_F(MenuExTest, ItemsMeasureTwentyThreeAndSeparatorsTen) {
  std::vector<RECT> rects;
  const SIZE size = menu.LayoutItems(&rects);
  ASSERT_EQ(rects.size(), 5u);
  // Each string entry is 23 pixels tall and the separator 10, stacked without gaps, so the total
  // is 23 * 4 + 10.
  const int heights[] = {23, 23, 10, 23, 23};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(rects[i].Height(), heights[i]) << i;
  EXPECT_EQ(size.cy, 23 * 4 + 10);
  for (const RECT& r : rects) EXPECT_EQ(r.Width(), size.cx) << "the pop-up is as wide as its widest entry";
}

TEST(MenuExWidth, EveryEntryShowsWholeAtItsMeasuredWidth) {
  // An entry drawn at its measured width shows exactly what it shows in a
  // much wider pop-up: no glyph is cut at the right edge.
  vyx::ui::App::Ensure();
  for (const char* text : {"十六分屏", "100%", "200%", "打开文件(&O)", "打开文件列表(&B)", "用户手册(&B)",
                           "剪辑进度(&P)", "a&&b", "关闭\tCtrl+W"}) {
    for (bool checked : {false, true}) {
      CMenuEx menu;
      menu.CreatePopupMenu();
      menu.AppendMenu(checked ? MF_CHECKED : MF_STRING, 100, text);
      menu.SetBackColor(RGB(50, 50, 50));
      menu.SetTextColor(RGB(150, 150, 150));
      menu.InitOwnerDraw(&menu, 0, nullptr);
      std::vector<RECT> rects;
      const SIZE size = menu.LayoutItems(&rects);
      auto textPixels = [&](int width) {
        vyx::Dc dc(width, size.cy, RGB(50, 50, 50));
        const std::vector<RECT> wide{RECT{0, 0, width, size.cy}};
        // -1 selects no entry, so each entry is drawn in the plain text colour counted below.
        menu.PaintItems(&dc, wide, -1);
        // Right of the left box, where only the entry's text is drawn.
        return CountColour(dc, RECT{size.cy, 0, width, size.cy}, RGB(150, 150, 150));
      };
      const int atMeasured = textPixels(size.cx);
      EXPECT_GT(atMeasured, 10) << text;
      // If the measured width cut a glyph, the wider picture would hold more text-coloured pixels.
      EXPECT_EQ(atMeasured, textPixels(size.cx + 80)) << text << (checked ? " (checked)" : "");
    }
  }
}

TEST_F(MenuExTest, ASecondInitOwnerDrawChangesNothing) {
  EXPECT_EQ(menu.ItemRecordCount(), 5u);
  // Every entry carries MF_OWNERDRAW after the first InitOwnerDraw.
  for (int i = 0; i < menu.GetMenuItemCount(); ++i) EXPECT_TRUE(menu.items()[i].flags & MF_OWNERDRAW);
  const uintptr_t data = menu.items()[0].data;
  menu.InitOwnerDraw(&menu, 0, nullptr);
  EXPECT_EQ(menu.ItemRecordCount(), 5u);
  // The second call keeps the same item data, so it does not wrap the entries again. Their strings
  // and ids stay readable too.
  EXPECT_EQ(menu.items()[0].data, data);
  EXPECT_EQ(menu.GetMenuString(0, MF_BYPOSITION), "打开文件(&O)");
  EXPECT_EQ(menu.GetMenuItemID(4), 32773u);
}

TEST_F(MenuExTest, SelectedDisabledSeparatorAndCheckedLooks) {
  std::vector<RECT> rects;
  const SIZE size = menu.LayoutItems(&rects);
  vyx::Dc dc(size.cx, size.cy, RGB(1, 2, 3));
  // Entry 0 is painted as selected.
  menu.PaintItems(&dc, rects, 0);

  const RECT sel = rects[0];
  // The selected entry gets a sunken frame: RGB(127, 127, 127) at the top left, white at the
  // bottom right.
  EXPECT_EQ(dc.getPixel(sel.left, sel.top), RGB(127, 127, 127)) << "sunken frame";
  EXPECT_EQ(dc.getPixel(sel.right - 1, sel.bottom - 1), RGB(255, 255, 255));
  EXPECT_EQ(dc.getPixel(sel.left + 3, sel.top + 3), RGB(50, 50, 50)) << "dark background kept";
  EXPECT_GT(CountColour(dc, sel, RGB(255, 255, 255)), sel.Width() + 20) << "white text";
  EXPECT_EQ(CountColour(dc, sel, RGB(150, 150, 150)), 0);

  const RECT plain = rects[4];
  EXPECT_GT(CountColour(dc, plain, RGB(150, 150, 150)), 10) << "grey text";
  EXPECT_EQ(CountColour(dc, plain, RGB(255, 255, 255)), 0);
  EXPECT_EQ(dc.getPixel(plain.left, plain.top), RGB(50, 50, 50)) << "no frame";

  const RECT gray = rects[1];
  EXPECT_GT(CountColour(dc, gray, RGB(255, 255, 255)), 10) << "embossed: white under";
  EXPECT_GT(CountColour(dc, gray, RGB(127, 127, 127)), 10) << "grey over";
  EXPECT_EQ(CountColour(dc, gray, RGB(150, 150, 150)), 0);

  const RECT sep = rects[2];
  const int y = sep.top + sep.Height() / 2;
  // The separator is a RGB(64, 0, 128) line at half its height with a white line under it,
  // starting 2 pixels in from the left.
  EXPECT_EQ(dc.getPixel(sep.left + 5, y), RGB(64, 0, 128));
  EXPECT_EQ(dc.getPixel(sep.left + 5, y + 1), RGB(255, 255, 255));
  EXPECT_EQ(dc.getPixel(sep.left + 1, y), RGB(50, 50, 50)) << "inset 2 pixels";
  EXPECT_EQ(dc.getPixel(sep.left + 5, sep.top), RGB(50, 50, 50));

  const RECT checked = rects[3];
  // The checked entry's mark is drawn in a 20 x 19 box at its left end.
  const RECT box{checked.left, checked.top, checked.left + 20, checked.top + 19};
  EXPECT_GT(CountColour(dc, box, RGB(150, 150, 150)), 3) << "the check mark in the left box";
}

TEST_F(MenuExTest, TrackedMenuDeliversTheCommand) {
  vyx::ui::Wnd owner;
  ASSERT_TRUE(owner.CreateEx(nullptr, 0, RECT{0, 0, 10, 10}, false));
  UINT command = 0;
  owner.OnMessage(WM_COMMAND, [&](WPARAM wp, LPARAM) -> LRESULT {
    command = LOWORD(wp);
    return 0;
  });
  // The hook stands in for the user's choice and picks the id of entry 4, 32773.
  vyx::ui::Menu::SetTrackHook([](vyx::ui::Menu& m, int, int) -> UINT { return m.GetMenuItemID(4); });
  EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTALIGN, 0, 0, &owner));
  vyx::ui::Menu::SetTrackHook(nullptr);
  // The command is checked only after the events are processed, so a queued WM_COMMAND has reached
  // the owner.
  vyx::ui::App::ProcessEvents(10);
  EXPECT_EQ(command, 32773u);
}

}  // namespace
