// The owner-drawn menu's pictures: bitmaps and toolbar resources, image
// lists, the shared list with its faded and disabled copies, disabled
// drawing, marks, the look probes and the memory drawing context.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "player/controls/bcmenu.h"
#include "player/controls/memdc.h"
#include "platform/base/bytes.h"
#include "platform/base/regstore.h"
#include "player/controls/syscolor.h"

namespace {

// Two distinct image colours, used to tell which strip cell or which painting step a pixel came
// from.
constexpr COLORREF kRed = RGB(200, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);

// Builds a toolbar resource as 16-bit words: version, image width, image height, id count, then
// one word per id. dropBytes trims the tail afterwards, so with three ids and dropBytes 2 the
// count still claims three while only two id words remain.
std::vector<uint8_t> ToolbarBytes(uint16_t version, uint16_t w, uint16_t h, std::vector<uint16_t> ids,
                                  int dropBytes = 0) {
  std::vector<uint8_t> out;
  vyx::ByteWriter wr(out);
  wr.u16(version);
  wr.u16(w);
  wr.u16(h);
  wr.u16(static_cast<uint16_t>(ids.size()));
  for (uint16_t id : ids) wr.u16(id);
  out.resize(out.size() - static_cast<size_t>(dropBytes));
  return out;
}

// A strip of w x h images in the given colours.
CBitmap Strip(int w, int h, std::vector<COLORREF> colours) {
  // The strip holds one w-wide image per colour, side by side. Column x belongs to image x / w, so
  // with w = 16 columns 16 to 31 take the second colour.
  CBitmap b = CBitmap::Filled(w * static_cast<int>(colours.size()), h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < b.width; ++x) b.at(x, y) = colours[static_cast<size_t>(x / w)];
  return b;
}

// The non-background bounding box of what was drawn on white.
RECT InkBox(const vyx::Dc& dc) {
  // The box starts inverted, so the first ink pixel sets all four edges; with no ink it stays
  // inverted. Right and bottom end one past the last ink pixel, so a 7-pixel run from 5 gives
  // right 12.
  RECT r{dc.width(), dc.height(), -1, -1};
  for (int y = 0; y < dc.height(); ++y)
    for (int x = 0; x < dc.width(); ++x)
      if (dc.getPixel(x, y) != RGB(255, 255, 255)) {
        r.left = std::min<LONG>(r.left, x);
        r.top = std::min<LONG>(r.top, y);
        r.right = std::max<LONG>(r.right, x + 1);
        r.bottom = std::max<LONG>(r.bottom, y + 1);
      }
  return r;
}

// Resources, system colours, the shared image list and the look flags are all process-wide, so
// each test resets them on entry and on exit to avoid seeing another test's state.
class MenuImages : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearResources();
    ResetSysColors();
    BCMenu::ResetSharedImages();
    // Tests assign the version code directly, so it is saved here and put back in TearDown.
    saved_ = BCMenu::s_windowsVersion;
  }
  void TearDown() override {
    BCMenu::s_windowsVersion = saved_;
    // The theme flags are zeroed rather than restored, so the next test starts with the theme not
    // yet asked about.
    BCMenu::s_classicTheme = 0;
    BCMenu::s_classicThemeTested = 0;
    BCMenu::ResetSharedImages();
    ClearResources();
    ResetSysColors();
  }
  // The XP look without asking the registry: flat style, 3-D image sets.
  static void XpLook() {
    // Marking the theme as already tested, with classic off, keeps the look probes from reading
    // the registry. With code 7 this gives the flat style, as the version test checks.
    BCMenu::s_windowsVersion = 7;
    BCMenu::s_classicTheme = 0;
    BCMenu::s_classicThemeTested = 1;
  }
  int saved_ = 1;
};

}  // namespace

TEST_F(MenuImages, LightenColourAndVersionTable) {
  // Each channel moves toward 255 by the factor and the fraction is dropped: 100 + 155 * 0.5 =
  // 177.5 gives 177, and 0 + 255 * 0.5 gives 127. Exactly 1.0 gives white, while factors outside 0
  // to 1 (1.5, -0.2) return the colour unchanged.
  EXPECT_EQ(BCMenu::LightenColour(RGB(100, 0, 255), 0.5), RGB(177, 127, 255));
  EXPECT_EQ(BCMenu::LightenColour(RGB(10, 20, 30), 1.0), RGB(255, 255, 255));
  EXPECT_EQ(BCMenu::LightenColour(RGB(10, 20, 30), 0.0), RGB(10, 20, 30));
  EXPECT_EQ(BCMenu::LightenColour(RGB(10, 20, 30), 1.5), RGB(10, 20, 30));
  EXPECT_EQ(BCMenu::LightenColour(RGB(10, 20, 30), -0.2), RGB(10, 20, 30));

  // Each row passes a packed version word together with a separate major and minor, and gives the
  // look code expected back.
  struct Case {
    DWORD word;
    int major, minor, code;
  } cases[] = {
      {0x00000004, 4, 0, 5}, {0x00000005, 5, 0, 6},  {0x00000105, 5, 1, 7},
      {0x00000106, 6, 1, 1}, {0x00003303, 3, 51, 1}, {0x80000003, 3, 95, 0},
      {0x80000004, 4, 0, 2}, {0x80000A04, 4, 10, 3}, {0x80005A04, 4, 90, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BCMenu::ProbeWindowsVersion(c.word, c.major, c.minor), c.code) << std::hex << c.word;
  // The default code is 1. For it neither the shell-4 answer nor the flat style holds.
  EXPECT_EQ(BCMenuDefaultWindowsVersion(), 1);
  BCMenu::s_windowsVersion = 1;
  EXPECT_FALSE(BCMenu::IsShellVersion4());
  EXPECT_FALSE(BCMenu::UsesFlatStyle()) << "newer than XP: the 3-D look";
  XpLook();
  EXPECT_TRUE(BCMenu::UsesFlatStyle());
}

TEST_F(MenuImages, ClassicThemeValueEndsWithTheThemeFileName) {
  // Matching ignores case and compares only the end of the value. A value shorter than the theme
  // file name, or too long for the probe's buffer, is rejected without comparing.
  struct Case {
    std::string value;
    bool classic;
  } cases[] = {
      {"C:\\WINDOWS\\Resources\\Themes\\Windows Classic.theme", true},
      {"c:\\windows\\resources\\themes\\WINDOWS CLASSIC.THEME", true},
      {"Classic.theme", false},  // shorter than the name: no read before the start
      {"", false},
      {"C:\\Themes\\Luna.theme", false},
      {std::string(300, 'x') + "Windows Classic.theme", false},  // does not fit the buffer
  };
  for (const Case& c : cases) EXPECT_EQ(BCMenu::IsClassicThemeValue(c.value), c.classic) << c.value;

  // The registry store goes to a per-process temp file, so concurrent runs do not share values. It
  // is detached and deleted at the end.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("bcmenu_reg_" + std::to_string(getpid()) + ".ini")).string();
  vyx::SetRegistryStorePath(path);
  vyx::RegWriteString("HKEY_CURRENT_USER\\Software\\Microsoft\\Plus!\\Themes\\Current", "@",
                      "C:\\Themes\\windows classic.THEME");
  // ForgetThemeTest drops the cached answer, so the next IsClassicTheme reads the store. That
  // answer is then cached, which is why writing a non-classic value afterwards still yields true.
  BCMenu::ForgetThemeTest();
  EXPECT_TRUE(BCMenu::IsClassicTheme());
  vyx::RegWriteString("HKEY_CURRENT_USER\\Software\\Microsoft\\Plus!\\Themes\\Current", "@", "Luna.theme");
  EXPECT_TRUE(BCMenu::IsClassicTheme()) << "asked once per process";
  // With the classic theme cached as true, version code 7 alone no longer gives the XP look.
  BCMenu::s_windowsVersion = 7;
  EXPECT_FALSE(BCMenu::IsXpLook());
  vyx::SetRegistryStorePath("");
  std::filesystem::remove(path);
}

TEST_F(MenuImages, SixteenColourBitmapsMapTheirGreys) {
  // Pixel indices 1 and 4 pick the 128 grey and red from this palette, so one pixel tests the grey
  // mapping and the other tests a colour that must pass through.
  const std::vector<COLORREF> palette{RGB(0, 0, 0), RGB(128, 128, 128), RGB(192, 192, 192), RGB(255, 255, 255), kRed};
  AddResource(RT_BITMAP, 10, EncodeDib4(2, 1, palette, {1, 4}));
  AddResource(RT_BITMAP, 11, EncodeDib24(CBitmap{2, 1, {RGB(128, 128, 128), kRed}}));
  // An unusual shadow colour shows that the mapped grey comes from the system colour and not from
  // the bitmap.
  SetSysColor(COLOR_BTNSHADOW, RGB(1, 2, 3));
  std::optional<CBitmap> mapped = BCMenu::LoadSixteenColourBitmap(10);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->at(0, 0), RGB(1, 2, 3));
  EXPECT_EQ(mapped->at(1, 0), kRed);
  // The 16-colour loader refuses a 24-bit bitmap, but the plain loader still returns its pixels
  // unmapped.
  EXPECT_FALSE(BCMenu::LoadSixteenColourBitmap(11)) << "not a 16-colour bitmap";
  EXPECT_EQ(LoadBitmapResource(11)->at(0, 0), RGB(128, 128, 128));

  BCMenu m;
  CImageList list;
  list.Create(2, 1, ILC_COLORDDB | ILC_MASK, 1, 1);
  // Adding succeeds only with a list and a bitmap id that resolves. A missing id or a null list
  // returns false.
  EXPECT_TRUE(m.AddBitmapToList(&list, 11));
  EXPECT_FALSE(m.AddBitmapToList(&list, 12)) << "no such bitmap";
  EXPECT_FALSE(m.AddBitmapToList(nullptr, 11));
}

TEST_F(MenuImages, DamagedBitmapsDoNotDecode) {
  // A 3 x 2 four-bit image with a two-colour palette. Index 1 at (1, 0) decodes to blue.
  const std::vector<uint8_t> good = EncodeDib4(3, 2, {kRed, kBlue}, {0, 1, 0, 1, 0, 1});
  ASSERT_TRUE(DecodeDib(good));
  EXPECT_EQ(DecodeDib(good)->at(1, 0), kBlue);
  // Every strict prefix must fail. Each header field and every pixel row is checked against the
  // buffer length before it is read.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(DecodeDib(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)))) << n;
  std::vector<uint8_t> huge = good;
  // Writing the largest positive 32-bit value at offset 4 must make decoding fail, not allocate or
  // read that much.
  vyx::WriteLE32(huge.data() + 4, 0x7FFFFFFF);
  EXPECT_FALSE(DecodeDib(huge));
  std::vector<uint8_t> colours = good;
  // A colour count of 17 exceeds the 16 entries a 4-bit image can index, so it is refused.
  vyx::WriteLE32(colours.data() + 32, 17);  // more colours than 4 bits hold
  EXPECT_FALSE(DecodeDib(colours));
}

TEST_F(MenuImages, ToolbarResourcesAreCheckedAgainstTheirSize) {
  AddResource(RT_BITMAP, 20, EncodeDib24(Strip(16, 15, {kRed, kBlue})));
  // Id 0 in the middle is a separator, so three buttons share a strip of two images.
  AddResource(RT_TOOLBAR, 20, ToolbarBytes(1, 16, 15, {501, 0, 502}));
  BCMenuToolBar bar;
  ASSERT_TRUE(bar.LoadToolBar(20));
  EXPECT_EQ(bar.GetCount(), 3);
  // Button 2 gets image 1 because the separator uses no image slot.
  EXPECT_EQ(bar.GetButtonImage(2), 1) << "separators take no image";
  // The button is larger than its image: a 16-pixel image gives a 23-pixel button.
  EXPECT_EQ(bar.ButtonSize().cx, 23);
  BCMenu m;
  int index = 0;
  // The lookup loads toolbar 20 and maps command 502 to image 1, after the separator is skipped. A
  // command not on the toolbar fails.
  EXPECT_TRUE(m.FindToolbarImage(502, 20, &index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(m.FindToolbarImage(999, 20, &index));

  // Each damaged toolbar is paired with a valid bitmap of the same id, so a failure comes from the
  // toolbar data alone. Both the toolbar loader and the menu's loader must refuse it.
  struct Case {
    std::vector<uint8_t> bytes;
    const char* what;
  } bad[] = {
      {ToolbarBytes(1, 16, 15, {501, 0, 502}, 2), "one id short"},
      {ToolbarBytes(1, 16, 15, {}, 1), "header cut"},
      {ToolbarBytes(2, 16, 15, {501}), "unknown version"},
      {ToolbarBytes(1, 0, 15, {501}), "no image width"},
      {{}, "empty"},
  };
  for (const Case& c : bad) {
    AddResource(RT_TOOLBAR, 21, c.bytes);
    AddResource(RT_BITMAP, 21, EncodeDib24(Strip(16, 15, {kRed})));
    BCMenuToolBar b;
    EXPECT_FALSE(b.LoadToolBar(21)) << c.what;
    EXPECT_FALSE(m.LoadToolbarResource(21)) << c.what;
  }
  // A well-formed toolbar whose bitmap of the same id is missing also fails.
  AddResource(RT_TOOLBAR, 22, ToolbarBytes(1, 16, 15, {501}));
  EXPECT_FALSE(bar.LoadToolBar(22)) << "its bitmap is missing";

  // A toolbar's greys follow the system colours when it reloads its bitmap.
  AddResource(RT_TOOLBAR, 24, ToolbarBytes(1, 2, 1, {501}));
  // The first pixel is the light grey. Loading maps it to the button face colour, while red passes
  // through unchanged.
  AddResource(RT_BITMAP, 24, EncodeDib4(2, 1, {RGB(192, 192, 192), kRed}, {0, 1}));
  BCMenuToolBar grey;
  ASSERT_TRUE(grey.LoadToolBar(24));
  EXPECT_EQ(grey.Bitmap().at(0, 0), GetSysColor(COLOR_BTNFACE));
  // Reloading reads the resource again and repeats the mapping, so the grey now follows the
  // changed face colour. A toolbar that was never loaded has nothing to reload.
  SetSysColor(COLOR_BTNFACE, RGB(1, 2, 3));
  EXPECT_TRUE(grey.ReloadBitmap());
  EXPECT_EQ(grey.Bitmap().at(0, 0), RGB(1, 2, 3));
  EXPECT_EQ(grey.Bitmap().at(1, 0), kRed);
  EXPECT_FALSE(BCMenuToolBar().ReloadBitmap());
}

TEST_F(MenuImages, ToolbarImagesReachTheItemsOfTheirCommands) {
  AddResource(RT_BITMAP, 20, EncodeDib24(Strip(16, 15, {kRed, kBlue})));
  AddResource(RT_TOOLBAR, 20, ToolbarBytes(1, 16, 15, {501, 0, 502}));
  BCMenu m;
  m.CreatePopupMenu();
  m.AppendItem(u"One", MF_STRING, 501);
  BCMenu* sub = m.AppendPopup(u"Sub");
  sub->AppendItem(u"Two", MF_STRING, 502);
  // The same toolbar may be listed twice. When a later id cannot be loaded, the call as a whole
  // reports failure.
  const UINT both[] = {20, 20};
  EXPECT_TRUE(m.LoadToolbarResources(both, 2));
  const UINT oneMissing[] = {20, 23};
  EXPECT_FALSE(m.LoadToolbarResources(oneMissing, 2));
  // The item of command 502 sits inside the pop-up, so toolbar images also reach items of
  // sub-menus.
  const int two = sub->Record(0)->m_sharedImageIndex;
  ASSERT_GE(two, 0);
  std::optional<MenuIcon> icon = BCMenu::SharedImages().ExtractIcon(two);
  ASSERT_TRUE(icon);
  // Pixel (3, 3) is blue, so the item got the strip's second image, the one for command 502.
  EXPECT_EQ(icon->colour.at(3, 3), kBlue);

  // An item appended with the toolbar as its image resource finds its button.
  m.AppendItem(u"Again", MF_STRING, 502, 20);
  // Passing toolbar 20 as the image resource makes the item look up its command's button and reuse
  // that shared slot.
  EXPECT_EQ(m.Record(2)->m_sharedImageIndex, two);
  // Without an image id, an image already shared for the command is used.
  m.AppendItem(u"Shared", MF_STRING, 501);
  // With no image id, the item takes the slot already shared for command 501.
  EXPECT_EQ(m.Record(3)->m_sharedImageIndex, m.Record(0)->m_sharedImageIndex);
}

TEST_F(MenuImages, ThreeDSetsOfTheSharedListReplaceInPlace) {
  XpLook();
  BCMenu m;
  CImageList source;
  source.Create(16, 15, ILC_COLORDDB | ILC_MASK, 1, 1);
  source.Add(Strip(16, 15, {kRed, kBlue}), GetSysColor(COLOR_3DFACE));
  // In the flat look each image takes three slots: the image, its faded copy and its disabled
  // copy. So the first add answers 0 and the second answers 3.
  EXPECT_EQ(m.AddToSharedImages(&source, 0, 42), 0);
  EXPECT_EQ(BCMenu::SharedImages().GetImageCount(), 3);
  EXPECT_EQ(m.AddToSharedImages(&source, 1, 43), 3);
  // Every slot is tagged with the id it was added under, three slots per image.
  EXPECT_EQ(BCMenu::SharedImageIds(), (std::vector<int>{42, 42, 42, 43, 43, 43}));
  EXPECT_TRUE(BCMenu::HasThreeDImages(0));
  // Indices 4 and 5 have fewer than two slots after them in a list of 6, so they answer false.
  EXPECT_FALSE(BCMenu::HasThreeDImages(4)) << "last but one";
  EXPECT_FALSE(BCMenu::HasThreeDImages(5)) << "last";
  // The faded copy lightens the image by 0.3; the disabled one is the shadow colour.
  EXPECT_EQ(BCMenu::SharedImages().ExtractIcon(1)->colour.at(0, 0), BCMenu::LightenColour(kRed, 0.3));
  EXPECT_EQ(BCMenu::SharedImages().ExtractIcon(2)->colour.at(0, 0), GetSysColor(COLOR_3DSHADOW));

  // The same id again replaces its three images and answers the first index.
  EXPECT_EQ(m.AddToSharedImages(&source, 1, 42), 0);
  EXPECT_EQ(BCMenu::SharedImages().GetImageCount(), 6);
  EXPECT_EQ(BCMenu::SharedImages().ExtractIcon(0)->colour.at(0, 0), kBlue);
  EXPECT_EQ(BCMenu::SharedImages().ExtractIcon(1)->colour.at(0, 0), BCMenu::LightenColour(kBlue, 0.3));
  EXPECT_EQ(BCMenu::FindSharedImage(43), 3);
  EXPECT_EQ(BCMenu::FindSharedImage(44), -1);
  // A null source or an image index past the source list returns -1 and adds nothing.
  EXPECT_EQ(m.AddToSharedImages(nullptr, 0, 44), -1);
  EXPECT_EQ(m.AddToSharedImages(&source, 9, 44), -1);

  // Without the flat look no copies are made.
  BCMenu::s_windowsVersion = 1;
  EXPECT_EQ(m.AddToSharedImages(&source, 0, 45), 6);
  EXPECT_EQ(BCMenu::SharedImages().GetImageCount(), 7);
}

TEST_F(MenuImages, FadedAndDisabledBitmapsKeepTheBackground) {
  const COLORREF face = GetSysColor(COLOR_3DFACE);
  CBitmap b{2, 1, {face, kRed}};
  CBitmap faded = b, disabled = b;
  BCMenu::MakeFadedBitmap(faded);
  BCMenu::MakeDisabledBitmap(disabled);
  // Pixels in the 3-D face colour count as background and are kept. Other pixels fade by 0.3, or
  // become the shadow colour lightened by 0.49.
  EXPECT_EQ(faded.px, (std::vector<COLORREF>{face, BCMenu::LightenColour(kRed, 0.3)}));
  EXPECT_EQ(disabled.px, (std::vector<COLORREF>{face, BCMenu::LightenColour(GetSysColor(COLOR_3DSHADOW), 0.49)}));
}

TEST_F(MenuImages, DisabledImagesEmbossed) {
  // One drawn pixel at (1, 1) of a 3 x 3 face-coloured image.
  const COLORREF face = GetSysColor(COLOR_3DFACE), back = RGB(9, 9, 9);
  const COLORREF hi = GetSysColor(COLOR_3DHILIGHT), sh = GetSysColor(COLOR_3DSHADOW);
  CBitmap img = CBitmap::Filled(3, 3, face);
  img.at(1, 1) = kRed;
  // Both disabled painters must give the same picture, so each one draws on a fresh white context.
  for (bool byMask : {false, true}) {
    vyx::Dc dc(6, 6, RGB(255, 255, 255));
    CBitmap copy = img;
    // The image is placed at (1, 1), so its drawn pixel (1, 1) lands on context pixel (2, 2).
    if (byMask) BCMenu::DrawDisabledByMask(&dc, 1, 1, 3, 3, copy, 0, 0, back);
    else BCMenu::DrawDisabledEmbossed(&dc, 1, 1, 3, 3, copy, 0, 0, back);
    EXPECT_EQ(dc.getPixel(2, 2), sh) << byMask;
    EXPECT_EQ(dc.getPixel(3, 3), hi) << byMask << ": the highlight one pixel down and right";
    // Face-coloured image pixels become the back colour, and nothing is painted outside the 3 x 3
    // area.
    EXPECT_EQ(dc.getPixel(1, 1), back) << byMask;
    EXPECT_EQ(dc.getPixel(3, 1), back) << byMask;
    EXPECT_EQ(dc.getPixel(0, 0), RGB(255, 255, 255)) << byMask;
  }
}

TEST_F(MenuImages, TickDotAndCheckCells) {
  vyx::Dc tick(20, 20, RGB(255, 255, 255));
  BCMenu::DrawTick(&tick, 5, 5, RGB(0, 0, 0));
  // InkBox edges are exclusive, so 5 to 12 is seven pixels.
  EXPECT_EQ(InkBox(tick), (RECT{5, 5, 12, 12})) << "a 7 x 7 square";
  // In the tick's left column, row 7 is inked and row 6 is not.
  EXPECT_EQ(tick.getPixel(5, 7), RGB(0, 0, 0));
  EXPECT_EQ(tick.getPixel(5, 6), RGB(255, 255, 255));
  vyx::Dc dot(20, 20, RGB(255, 255, 255));
  BCMenu::DrawDot(&dot, 5, 5, RGB(0, 0, 0));
  EXPECT_EQ(InkBox(dot), (RECT{5, 5, 11, 11})) << "a 6 x 6 square";

  // 3-D check cell: the lightened menu colour, the tick at (4, 4); with a
  // check bitmap a dot at (5, 4).
  const CBitmap radio = CBitmap::Filled(1, 1, 0);
  vyx::Dc cell(16, 16, RGB(255, 255, 255));
  // With FALSE and no check bitmap, the cell takes the menu colour lightened by 0.6 and a tick
  // drawn from (4, 4), so (4, 6) is text-coloured.
  BCMenu::DrawCheckCell(&cell, RECT{0, 0, 16, 16}, FALSE, nullptr);
  EXPECT_EQ(cell.getPixel(0, 0), BCMenu::LightenColour(GetSysColor(COLOR_MENU), 0.6));
  EXPECT_EQ(cell.getPixel(4, 6), GetSysColor(COLOR_MENUTEXT));
  // With TRUE and a check bitmap, the cell keeps the plain menu colour and shows a dot from (5, 4)
  // instead of the tick.
  BCMenu::DrawCheckCell(&cell, RECT{0, 0, 16, 16}, TRUE, &radio);
  EXPECT_EQ(cell.getPixel(0, 0), GetSysColor(COLOR_MENU));
  EXPECT_EQ(cell.getPixel(7, 6), GetSysColor(COLOR_MENUTEXT));
  EXPECT_EQ(cell.getPixel(4, 6), GetSysColor(COLOR_MENU)) << "no tick with a check bitmap";
  vyx::Dc xp(16, 16, RGB(255, 255, 255));
  // The XP cell has a border in the given colour and an inside lightened by 0.85.
  BCMenu::DrawCheckCellXP(&xp, RECT{0, 0, 16, 16}, nullptr, kBlue);
  EXPECT_EQ(xp.getPixel(0, 0), kBlue);
  EXPECT_EQ(xp.getPixel(1, 1), BCMenu::LightenColour(kBlue, 0.85));
  EXPECT_EQ(xp.getPixel(5, 6), GetSysColor(COLOR_MENUTEXT));
}

TEST_F(MenuImages, BulletBitmapsAndCheckImages) {
  CBitmap bullet;
  // An 8 x 8 bullet drawn in a 16 x 15 cell is centred, so (8, 7) is red and the corner keeps the
  // menu colour.
  BCMenu::DrawBulletBitmap(&bullet, 8, 8, 16, 15, kRed, kRed, -1);
  EXPECT_EQ(bullet.width, 16);
  EXPECT_EQ(bullet.at(8, 7), kRed) << "centred";
  EXPECT_EQ(bullet.at(0, 0), GetSysColor(COLOR_MENU));
  // Drawn full size with the last argument 0, the cell shows alternating rows, red at row 4 and
  // white at row 5, while the corners keep the background.
  BCMenu::DrawBulletBitmap(&bullet, 16, 15, 16, 15, kRed, kBlue, 0);
  EXPECT_EQ(bullet.at(0, 0), GetSysColor(COLOR_MENU)) << "corners keep the background";
  EXPECT_EQ(bullet.at(8, 4), kRed) << "horizontal hatch line";
  EXPECT_EQ(bullet.at(8, 5), RGB(255, 255, 255));

  AddResource(RT_BITMAP, 30, EncodeDib24(Strip(16, 15, {kRed})));
  AddResource(RT_BITMAP, 31, EncodeDib24(Strip(16, 15, {kBlue})));
  BCMenu m;
  // Both ids are needed; with the second one 0, no list is made.
  m.LoadCheckImages(30, 0);
  EXPECT_EQ(m.m_checkImages, nullptr) << "both ids are needed";
  m.LoadCheckImages(30, 31);
  ASSERT_NE(m.m_checkImages, nullptr);
  EXPECT_EQ(m.m_checkImages->ExtractIcon(1)->colour.at(0, 0), kBlue);
  const CImageList* loaded = m.m_checkImages;
  // The failing second id leaves the loaded list and the remembered id unchanged.
  m.LoadCheckImages(30, 99);
  EXPECT_EQ(m.m_checkImages, loaded) << "a bitmap that cannot be loaded changes nothing";
  EXPECT_EQ(m.m_checkImageId1, 31);
}

// The check list holds the two images the painting indexes, in every style,
// and a pop-up that loads its own never frees or changes its parent's list.
TEST_F(MenuImages, CheckImagesAreTwoAndAPopUpLoadsItsOwn) {
  XpLook();
  const int savedThreeD = BCMenu::s_threeDImages;
  // A static flag, saved here and restored at the end so other tests are unaffected.
  BCMenu::s_threeDImages = 1;  // item images get faded and disabled copies
  AddResource(RT_BITMAP, 30, EncodeDib24(Strip(16, 15, {kRed})));
  AddResource(RT_BITMAP, 31, EncodeDib24(Strip(16, 15, {kBlue})));
  AddResource(RT_BITMAP, 32, EncodeDib24(Strip(16, 15, {kBlue})));
  AddResource(RT_BITMAP, 33, EncodeDib24(Strip(16, 15, {kRed})));
  {
    BCMenu parent;
    parent.CreatePopupMenu();
    parent.LoadCheckImages(30, 31);
    ASSERT_NE(parent.m_checkImages, nullptr);
    // Even with 3-D images switched on, the check list holds exactly two images.
    EXPECT_EQ(parent.m_checkImages->GetImageCount(), 2);
    EXPECT_EQ(parent.m_checkImages->ExtractIcon(1)->colour.at(0, 0), kBlue) << "the selected check mark";
    BCMenu* shared = parent.AppendPopup(u"shares");
    BCMenu* own = parent.AppendPopup(u"own");
    // A new pop-up starts out sharing its parent's check list.
    ASSERT_EQ(own->m_checkImages, parent.m_checkImages);
    own->LoadCheckImages(32, 33);
    // The first load gives the pop-up its own list. The second replaces that list's images in
    // place, so the count stays 2.
    own->LoadCheckImages(32, 33);  // its own list now: replaced in place
    ASSERT_NE(own->m_checkImages, parent.m_checkImages);
    EXPECT_EQ(own->m_checkImages->GetImageCount(), 2);
    EXPECT_EQ(own->m_checkImages->ExtractIcon(0)->colour.at(0, 0), kBlue);
    EXPECT_EQ(parent.m_checkImages->ExtractIcon(0)->colour.at(0, 0), kRed) << "the parent's list is untouched";
    // A failed load on a pop-up that shares the list does not detach it.
    shared->LoadCheckImages(30, 99);
    EXPECT_EQ(shared->m_checkImages, parent.m_checkImages) << "a failed load leaves the shared list alone";
    // The parent reloads its list in place, so the sharer, holding the same pointer, sees the new
    // images.
    parent.LoadCheckImages(32, 33);
    EXPECT_EQ(shared->m_checkImages->ExtractIcon(0)->colour.at(0, 0), kBlue) << "the sharer sees the parent's new list";
  }  // the parent frees its list and its pop-ups, each list once
  BCMenu::s_threeDImages = savedThreeD;
}

TEST_F(MenuImages, MemoryContextPaintsItsRectangleInOnePiece) {
  vyx::Dc target(10, 10, RGB(1, 1, 1));
  // This background colour is what a memory context that does not copy first starts filled with.
  target.setBkColor(RGB(7, 7, 7));
  target.fillRect(RECT{0, 0, 10, 10}, RGB(50, 50, 50));
  {
    const RECT area{2, 2, 6, 6};
    // With false, the memory surface starts in the target's background colour. Drawing reaches the
    // target only when the context is destroyed.
    CMemDC mem(&target, &area, false);
    EXPECT_EQ(mem.dc().getPixel(3, 3), RGB(7, 7, 7)) << "starts with the background colour";
    // The fill covers more than the area, but only the rectangle is copied back, so (6, 6) keeps
    // its grey.
    mem.dc().fillRect(RECT{0, 0, 10, 10}, kRed);
    EXPECT_EQ(target.getPixel(3, 3), RGB(50, 50, 50)) << "nothing reaches the target before the end";
  }
  EXPECT_EQ(target.getPixel(3, 3), kRed);
  EXPECT_EQ(target.getPixel(6, 6), RGB(50, 50, 50)) << "only the rectangle";
  {
    // With no rectangle the target's clip box is used, and true copies the target's pixels in
    // first, so the earlier red shows.
    CMemDC mem(&target, nullptr, true);  // the clip box, copied first
    EXPECT_EQ(mem.dc().getPixel(3, 3), kRed);
    mem.dc().setPixel(9, 9, kBlue);
  }
  EXPECT_EQ(target.getPixel(9, 9), kBlue);
}
