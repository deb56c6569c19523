// The owner-drawn menu's items painted in the 3-D and the flat look, compared
// pixel by pixel with pictures built from the look's rules, and measured.
#include <gtest/gtest.h>

#include "player/controls/bcmenu.h"
#include "player/controls/syscolor.h"

namespace {

constexpr COLORREF kRed = RGB(200, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);
constexpr int W = 16, H = 15;

class MenuPaint : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSysColors();
    ClearResources();
    BCMenu::ResetSharedImages();
    saved_ = BCMenu::s_windowsVersion;
    menu.CreatePopupMenu();
  }
  void TearDown() override {
    BCMenu::s_windowsVersion = saved_;
    BCMenu::s_classicTheme = 0;
    BCMenu::s_classicThemeTested = 0;
    BCMenu::ResetSharedImages();
    ClearResources();
  }
  static void Version(int code) {
    BCMenu::s_windowsVersion = code;
    BCMenu::s_classicTheme = 0;
    BCMenu::s_classicThemeTested = 1;
  }
  // Paints item `pos` of the menu into a 60 x 20 picture.
  std::unique_ptr<vyx::Dc> Paint(int pos, UINT state, int width = 60, int height = 20) {
    auto dc = std::make_unique<vyx::Dc>(width, height, RGB(1, 2, 3));
    dc->selectFont(GetMenuFont());
    DRAWITEMSTRUCT dis;
    dis.CtlType = ODT_MENU;
    dis.itemState = state;
    dis.hDC = dc.get();
    dis.rcItem = RECT{0, 0, width, height};
    dis.itemData = menu.GetItemData(pos);
    menu.DrawItem(&dis);
    return dc;
  }
  static void ExpectSame(const vyx::Dc& got, const vyx::Dc& want, const RECT& area) {
    int wrong = 0;
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x)
        if (got.getPixel(x, y) != want.getPixel(x, y) && ++wrong <= 5)
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got.getPixel(x, y) << " want "
                        << want.getPixel(x, y);
    EXPECT_EQ(wrong, 0);
  }
  // A 16 x 15 image: red with a blue 4 x 4 block at (6, 5).
  static CImageList Image() {
    CImageList l;
    l.Create(W, H, ILC_COLORDDB | ILC_MASK, 1, 1);
    CBitmap b = CBitmap::Filled(W, H, kRed);
    for (int y = 5; y < 9; ++y)
      for (int x = 6; x < 10; ++x) b.at(x, y) = kBlue;
    l.Add(b, GetSysColor(COLOR_3DFACE));
    return l;
  }
  static void PutImage(vyx::Dc& dc, int x, int y) {
    CImageList l = Image();
    l.Draw(&dc, 0, POINT{x, y}, ILD_TRANSPARENT);
  }

  BCMenu menu;
  int saved_ = 1;
};

}  // namespace

TEST_F(MenuPaint, ThreeDCheckedItemWithoutImage) {
  Version(1);
  menu.AppendItem(u"", MF_STRING, 5);
  const COLORREF B = GetSysColor(COLOR_MENU);
  // dy = ((20 - 4) - 15) / 2 = 0; the check cell (1, 2, 17, 17), the tick at (5, 6).
  vyx::Dc want(60, 20, B);
  want.fillRect(RECT{1, 2, 17, 17}, BCMenu::LightenColour(B, 0.6));
  BCMenu::DrawTick(&want, 5, 6, GetSysColor(COLOR_MENUTEXT));
  ExpectSame(*Paint(0, ODS_CHECKED), want, RECT{0, 0, 60, 20});

  // Shell version 4 and later: a sunken edge around the cell; selected, the
  // highlight starts right of the image column and the column is left as
  // it was.
  Version(2);
  vyx::Dc sel(60, 20, RGB(1, 2, 3));
  sel.fillRect(RECT{5 + W, 0, 60, 20}, GetSysColor(COLOR_HIGHLIGHT));
  sel.fillRect(RECT{1, 2, 17, 17}, B);
  sel.drawEdge(RECT{1, 2, 17, 17}, BDR_SUNKENOUTER, BF_RECT);
  BCMenu::DrawTick(&sel, 5, 6, GetSysColor(COLOR_MENUTEXT));
  ExpectSame(*Paint(0, ODS_CHECKED | ODS_SELECTED), sel, RECT{0, 0, 60, 20});
  // Not checked and without a check bitmap: no mark at all.
  vyx::Dc plain(60, 20, B);
  ExpectSame(*Paint(0, 0), plain, RECT{0, 0, 60, 20});

  // A radio item (a check bitmap of its own) shows a dot in place of the tick.
  const CBitmap radio = CBitmap::Filled(1, 1, 0);
  menu.SetMenuItemBitmaps(5, 0, nullptr, &radio);
  vyx::Dc dot(60, 20, B);
  dot.fillRect(RECT{1, 2, 17, 17}, BCMenu::LightenColour(B, 0.6));
  dot.drawEdge(RECT{1, 2, 17, 17}, BDR_SUNKENOUTER, BF_RECT);
  BCMenu::DrawDot(&dot, 6, 6, GetSysColor(COLOR_MENUTEXT));
  ExpectSame(*Paint(0, ODS_CHECKED), dot, RECT{0, 0, 60, 20});
}

TEST_F(MenuPaint, BitmapFormsAndBulletsGiveTheItemAnImage) {
  Version(1);
  // Append with a bitmap: the item's own list; the mask colour is the face
  // colour unless the menu has its own.
  CBitmap bmp = CBitmap::Filled(W, H, GetSysColor(COLOR_3DFACE));
  bmp.at(8, 7) = kRed;
  menu.AppendMenu(MF_STRING, 5, u"", &bmp);
  ASSERT_NE(menu.Record(0)->m_images, nullptr);
  EXPECT_EQ(menu.Record(0)->m_imageIndex, 0);
  auto dc = Paint(0, 0);
  EXPECT_EQ(dc->getPixel(2 + 8, 2 + 7), kRed);
  EXPECT_EQ(dc->getPixel(2 + 1, 2 + 1), GetSysColor(COLOR_MENU)) << "the face colour is transparent";
  menu.SetMaskColour(kRed);
  menu.InsertMenu(0, MF_BYPOSITION | MF_STRING, 6, u"", &bmp);
  EXPECT_GE(menu.Record(0)->m_sharedImageIndex, 0);
  EXPECT_EQ(Paint(0, 0)->getPixel(2 + 8, 2 + 7), GetSysColor(COLOR_MENU)) << "now red is transparent";
  EXPECT_EQ(Paint(0, 0)->getPixel(2 + 1, 2 + 1), GetSysColor(COLOR_3DFACE));
  menu.ClearMaskColour();

  // A bullet: a filled ellipse in the item's image cell.
  EXPECT_TRUE(menu.ModifyItemWithBullet(static_cast<const char16_t*>(nullptr), 5, kBlue, kBlue));
  dc = Paint(1, 0);
  EXPECT_EQ(dc->getPixel(2 + 8, 2 + 7), kBlue);
  EXPECT_EQ(dc->getPixel(2, 2), GetSysColor(COLOR_MENU)) << "the corner beside the ellipse";
}

TEST_F(MenuPaint, ThreeDImageFramesAndSelection) {
  Version(2);
  CImageList img = Image();
  menu.AppendItem(u"", MF_STRING, 5);
  menu.ModifyItemWithImages(static_cast<const char16_t*>(nullptr), 5, &img, 0);
  const COLORREF B = GetSysColor(COLOR_MENU), hi = GetSysColor(COLOR_3DHILIGHT), sh = GetSysColor(COLOR_3DSHADOW);
  // dy 0: the cell C (0, 0, 20, 19), the image at (2, 2); selected: raised.
  vyx::Dc want(60, 20, RGB(1, 2, 3));
  want.frameRect(RECT{1, 1, 3 + W, 3 + H}, B);
  want.fillRect(RECT{5 + W, 0, 60, 20}, GetSysColor(COLOR_HIGHLIGHT));
  want.draw3dRect(RECT{0, 0, 4 + W, 4 + H}, hi, sh);
  PutImage(want, 2, 2);
  ExpectSame(*Paint(0, ODS_SELECTED), want, RECT{0, 0, 60, 20});

  // Checked, not selected: the lightened cell, sunken.
  vyx::Dc checked(60, 20, B);
  checked.fillRect(RECT{0, 0, 4 + W, 4 + H}, BCMenu::LightenColour(B, 0.6));
  checked.draw3dRect(RECT{0, 0, 4 + W, 4 + H}, sh, hi);
  PutImage(checked, 2, 2);
  ExpectSame(*Paint(0, ODS_CHECKED), checked, RECT{0, 0, 60, 20});

  // Version code 1 (every system newer than XP) draws no frames.
  Version(1);
  vyx::Dc flatFrames(60, 20, B);
  flatFrames.fillRect(RECT{0, 0, 4 + W, 4 + H}, BCMenu::LightenColour(B, 0.6));
  PutImage(flatFrames, 2, 2);
  ExpectSame(*Paint(0, ODS_CHECKED), flatFrames, RECT{0, 0, 60, 20});
}

TEST_F(MenuPaint, ThreeDGrayedImageIsEmbossed) {
  Version(1);
  CImageList img = Image();
  menu.AppendItem(u"", MF_STRING, 5);
  menu.ModifyItemWithImages(static_cast<const char16_t*>(nullptr), 5, &img, 0);
  const COLORREF B = GetSysColor(COLOR_MENU);
  vyx::Dc want(60, 20, RGB(1, 2, 3));
  want.frameRect(RECT{1, 1, 3 + W, 3 + H}, B);
  want.frameRect(RECT{0, 0, 4 + W, 4 + H}, B);
  CBitmap face = CBitmap::Filled(W, H, kRed);
  BCMenu::DrawDisabledEmbossed(&want, 2, 2, W, H, face, 0, 0, B);
  // Selected and grayed: the 3-D look still shows the bar.
  want.fillRect(RECT{5 + W, 0, 60, 20}, GetSysColor(COLOR_HIGHLIGHT));
  ExpectSame(*Paint(0, ODS_GRAYED | ODS_SELECTED), want, RECT{0, 0, 60, 20});
  EXPECT_EQ(want.getPixel(2, 2), GetSysColor(COLOR_3DSHADOW));
}

TEST_F(MenuPaint, SeparatorsInBothLooks) {
  menu.AppendItem(u"", MF_SEPARATOR, 0);
  Version(1);
  vyx::Dc want(60, 20, GetSysColor(COLOR_MENU));
  want.drawEdge(RECT{0, 10, 60, 20}, EDGE_ETCHED, BF_TOP);
  ExpectSame(*Paint(0, 0), want, RECT{0, 0, 60, 20});

  // The flat look keeps the icon column; the line starts Q + 7 from the left.
  Version(7);
  const int Q = W + 7;
  const COLORREF K = GetSysColor(COLOR_3DFACE);
  vyx::Dc flat(60, 20, GetSysColor(COLOR_WINDOW));
  flat.drawEdge(RECT{Q + 7, 10, 60, 20}, EDGE_ETCHED, BF_TOP);
  flat.fillRect(RECT{0, 0, Q, 20}, K);
  ExpectSame(*Paint(0, 0), flat, RECT{0, 0, 60, 20});
  EXPECT_EQ(flat.getPixel(Q + 6, 10), GetSysColor(COLOR_WINDOW));
}

TEST_F(MenuPaint, FlatSelectedImageRaisedAndCheckedMark) {
  Version(7);
  BCMenu::s_threeDImages = 1;
  CImageList img = Image();
  menu.AppendItem(u"", MF_STRING, 5);
  menu.ModifyItemWithImages(static_cast<const char16_t*>(nullptr), 5, &img, 0);
  ASSERT_TRUE(BCMenu::HasThreeDImages(menu.Record(0)->m_sharedImageIndex));
  const int Q = W + 7;
  const COLORREF Hc = GetSysColor(COLOR_HIGHLIGHT), S = BCMenu::LightenColour(Hc, 0.7);
  // dy = (20 - 15) / 2 + 0.5 = 3, dx = (23 - 16) / 2 + 0.5 = 4: the shadow
  // at (5, 4), the image at (3, 2).
  vyx::Dc want(60, 20, S);
  want.frameRect(RECT{0, 0, 60, 20}, Hc);
  BCMenu::SharedImages().Draw(&want, 2, POINT{5, 4}, ILD_TRANSPARENT);
  BCMenu::SharedImages().Draw(&want, 0, POINT{3, 2}, ILD_TRANSPARENT);
  ExpectSame(*Paint(0, ODS_SELECTED), want, RECT{0, 0, 60, 20});

  // Not selected: the faded image in the column.
  vyx::Dc faded(60, 20, GetSysColor(COLOR_WINDOW));
  faded.fillRect(RECT{0, 0, Q, 20}, GetSysColor(COLOR_3DFACE));
  BCMenu::SharedImages().Draw(&faded, 1, POINT{4, 3}, ILD_TRANSPARENT);
  ExpectSame(*Paint(0, 0), faded, RECT{0, 0, 60, 20});

  // A checked item without image: a 16 x 16 cell at ((23 - 16) / 2 + 0.5, 2).
  menu.AppendItem(u"", MF_STRING, 6);
  vyx::Dc check(60, 20, GetSysColor(COLOR_WINDOW));
  check.fillRect(RECT{0, 0, Q, 20}, GetSysColor(COLOR_3DFACE));
  BCMenu::DrawCheckCellXP(&check, RECT{4, 2, 20, 18}, nullptr, Hc);
  ExpectSame(*Paint(1, ODS_CHECKED), check, RECT{0, 0, 60, 20});
}

// Check images in the flat look: the unselected mark is the first bitmap,
// the selected one the second (not a faded copy of the first).
TEST_F(MenuPaint, FlatCheckImagesShowTheSecondBitmapWhenSelected) {
  Version(7);
  BCMenu::s_threeDImages = 1;
  AddResource(RT_BITMAP, 30, EncodeDib24(CBitmap::Filled(W, H, kRed)));
  AddResource(RT_BITMAP, 31, EncodeDib24(CBitmap::Filled(W, H, kBlue)));
  menu.LoadCheckImages(30, 31);
  menu.AppendItem(u"", MF_STRING, 5);
  // The image at ((23 - 16) / 2 + 0.5, (20 - 15) / 2 + 0.5) = (4, 3).
  EXPECT_EQ(Paint(0, ODS_CHECKED)->getPixel(4 + 8, 3 + 7), kRed);
  EXPECT_EQ(Paint(0, ODS_CHECKED | ODS_SELECTED)->getPixel(4 + 8, 3 + 7), kBlue);
}

TEST_F(MenuPaint, FlatToolbarStripIsNotTakenAsAThreeDSet) {
  // A toolbar of two buttons: the item's own list holds both images and the
  // two copies of the first: four images, not a 3-D set.
  Version(7);
  AddResource(RT_BITMAP, 40, [] {
    CBitmap strip = CBitmap::Filled(2 * W, H, kRed);
    for (int y = 0; y < H; ++y)
      for (int x = W; x < 2 * W; ++x) strip.at(x, y) = kBlue;
    return EncodeDib24(strip);
  }());
  std::vector<uint8_t> tb{1, 0, W, 0, H, 0, 2, 0, 0x11, 0x02, 0x12, 0x02};
  AddResource(RT_TOOLBAR, 40, tb);
  menu.AppendItem(u"", MF_STRING, 0x211);
  BCMenuToolBar bar;
  ASSERT_TRUE(bar.LoadToolBar(40));
  menu.AddToolBarImages(&bar, 40);
  ASSERT_NE(menu.Record(0)->m_images, nullptr);
  EXPECT_EQ(menu.Record(0)->m_images->GetImageCount(), 4);
  EXPECT_EQ(menu.Record(0)->m_imageIndex, 0);
  // The image itself shows, not the next button's image.
  EXPECT_EQ(Paint(0, 0)->getPixel(10, 10), kRed);
}

TEST_F(MenuPaint, FlatGrayedItemShowsNoSelectionAndGreyText) {
  Version(7);
  menu.AppendItem(u"Ab\tCtrl", MF_STRING, 5);
  const auto dc = Paint(0, ODS_GRAYED | ODS_SELECTED, 120, 20);
  const int Q = W + 7;
  const COLORREF S = BCMenu::LightenColour(GetSysColor(COLOR_HIGHLIGHT), 0.7);
  int grey = 0, rightmost = -1;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 120; ++x) {
      const COLORREF c = dc->getPixel(x, y);
      EXPECT_NE(c, S) << "no selection bar at (" << x << ", " << y << ")";
      if (c == GetSysColor(COLOR_GRAYTEXT)) {
        ++grey;
        rightmost = std::max(rightmost, x);
        EXPECT_GE(x, Q + 8) << "text starts right of the column";
      }
    }
  }
  EXPECT_GT(grey, 10);
  EXPECT_LT(rightmost, 120 - W) << "the text after the tab ends W short of the right edge";
  EXPECT_GT(rightmost, 80) << "and is right-aligned";
}

TEST_F(MenuPaint, ThreeDGrayedTextIsEmbossedAndMnemonicsHidden) {
  Version(1);
  menu.AppendItem(u"&&&File", MF_STRING, 5);
  const auto grayed = Paint(0, ODS_GRAYED, 120, 20);
  int hi = 0, grey = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 120; ++x) {
      hi += grayed->getPixel(x, y) == GetSysColor(COLOR_3DHILIGHT);
      grey += grayed->getPixel(x, y) == GetSysColor(COLOR_GRAYTEXT);
    }
  EXPECT_GT(hi, 0);
  EXPECT_GT(grey, 0);

  // What is drawn is "&File": the text as DrawText shows it.
  vyx::Dc want(120, 20, GetSysColor(COLOR_MENU));
  want.selectFont(GetMenuFont());
  want.setBkMode(TRANSPARENT);
  want.setTextColor(GetSysColor(COLOR_MENUTEXT));
  want.drawText("&File", RECT{9 + W, -1, 120, 19}, DT_SINGLELINE | DT_VCENTER);
  ExpectSame(*Paint(0, 0, 120, 20), want, RECT{0, 0, 120, 20});
}

TEST_F(MenuPaint, MeasuringFormulas) {
  menu.AppendItem(u"", MF_SEPARATOR, 0);
  menu.AppendItem(u"", MF_STRING, 5);
  menu.AppendItem(u"Open", MF_STRING, 6);
  auto measure = [&](int pos) {
    MEASUREITEMSTRUCT mis;
    mis.CtlType = ODT_MENU;
    mis.itemData = menu.GetItemData(pos);
    menu.MeasureItem(&mis);
    return std::make_pair(static_cast<int>(mis.itemWidth), static_cast<int>(mis.itemHeight));
  };
  vyx::Dc font(1, 1);
  font.selectFont(GetMenuFont());
  const int open = font.textExtent("Open").cx;
  vyx::Dc plainFont(1, 1);
  const int openPlain = plainFont.textExtent("Open").cx;

  struct Case {
    int version, W, H, pos, width, height;
  } cases[] = {
      {1, 16, 15, 0, 0, 10},               // separator: half a menu row
      {1, 16, 30, 0, 0, 17},               // a large image: (H + 4) / 2
      {1, 16, 15, 1, 33, 20},              // 3-D: 2 W + 1, the menu row
      {1, 16, 30, 1, 33, 34},              // H + 4
      {1, 16, 15, 2, 33 + openPlain, 20},  // the context's own font before version 4
      {2, 16, 15, 2, 33 + open, 20},       // the menu font
      {7, 16, 15, 1, 16 + 7 + 8, 22},      // flat with 3-D images: W + 15, H + 7
      {7, 16, 15, 0, 0, 11},
      {7, 20, 15, 2, 20 + 15 + open, 22},
  };
  for (const Case& c : cases) {
    Version(c.version);
    menu.SetImageSize(c.W, c.H);
    EXPECT_EQ(measure(c.pos), std::make_pair(c.width, c.height)) << "version " << c.version << " item " << c.pos;
  }
}
