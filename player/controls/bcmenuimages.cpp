// BCMenu's images: image lists from bitmap, icon and toolbar resources, the
// shared list with faded and disabled copies, disabled drawing, check cells,
// ticks, dots and bullets, and the look probes.
#include <algorithm>
#include <cctype>

#include "player/controls/bcmenu.h"
#include "platform/base/regstore.h"
#include "player/controls/syscolor.h"

namespace {

// True only while the flat style is in use and s_threeDImages is nonzero; every image-adding path
// below then appends a faded and a disabled copy after each image.
bool ThreeDImagesOn() { return BCMenu::UsesFlatStyle() && BCMenu::s_threeDImages != 0; }

// A function-local static, so the one list is built on first use and shared by every BCMenu in the
// process; its slots line up one for one with s_sharedImageIds.
CImageList& SharedList() {
  static CImageList list;
  return list;
}

}  // namespace

CImageList& BCMenu::SharedImages() { return SharedList(); }

void BCMenu::ResetSharedImages() {
  // The list and the id vector are emptied together so that slot k of one still matches entry k of
  // the other.
  SharedList().DeleteImageList();
  s_sharedImageIds.clear();
}

// ---------------------------------------------------------------------------
// Colours and looks.

COLORREF BCMenu::LightenColour(COLORREF colour, double factor) {
  // A factor outside (0, 1], NaN included, returns the colour unchanged. Otherwise each channel
  // moves that fraction of the way to 255 and is truncated: a channel of 100 at factor 0.3 gives
  // 100 + 155 * 0.3 = 146.5, so 146. A factor of 1 gives white.
  if (!(factor > 0.0 && factor <= 1.0)) return colour;
  auto up = [factor](BYTE c) { return static_cast<unsigned>(c + (255 - c) * factor); };
  return RGB(up(GetRValue(colour)), up(GetGValue(colour)), up(GetBValue(colour)));
}

int BCMenu::ProbeWindowsVersion(DWORD versionWord, int major, int minor) {
  // With the high bit clear, major 4 gives 5, 5.0 gives 6, 5.1 gives 7, and anything else gives 1.
  // With the high bit set, a low byte under 4 gives 0, 4.10 gives 3, 4.90 gives 4, and anything
  // else gives 2.
  if (!(versionWord & 0x80000000u)) {
    if (major == 4) return 5;
    if (major == 5 && minor == 0) return 6;
    if (major == 5 && minor == 1) return 7;
    return 1;
  }
  if ((versionWord & 0xFFu) < 4) return 0;
  if (major == 4 && minor == 10) return 3;
  if (major == 4 && minor == 90) return 4;
  return 2;
}

int BCMenuDefaultWindowsVersion() {
  // This platform answers as an NT-family system of major version 6.
  return BCMenu::ProbeWindowsVersion(6u | (1u << 8), 6, 1);
}

bool BCMenu::IsClassicThemeValue(const std::string& value) {
  static const std::string kClassic = "windows classic.theme";
  // The value is read into a 260-byte buffer: a longer one does not read.
  if (value.size() + 1 > 260 || value.size() < kClassic.size()) return false;
  const std::string tail = value.substr(value.size() - kClassic.size());
  // Only the value's tail is lowered, against the lowercase name, so "...\Windows Classic.theme"
  // matches in any case.
  for (size_t i = 0; i < tail.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(tail[i])) != kClassic[i]) return false;
  return true;
}

BOOL BCMenu::IsClassicTheme() {
  // The answer is cached: once tested, the registry is not read again until ForgetThemeTest clears
  // the flag. A failed read counts as not classic.
  if (!s_classicThemeTested) {
    std::string value;
    // The key's default value is stored under the name "@".
    s_classicTheme = vyx::RegReadString("HKEY_CURRENT_USER\\Software\\Microsoft\\Plus!\\Themes\\Current", "@",
                                        &value) &&
                     IsClassicThemeValue(value);
    s_classicThemeTested = 1;
  }
  return s_classicTheme;
}

// ---------------------------------------------------------------------------
// Image lists.

std::optional<CBitmap> BCMenu::LoadSixteenColourBitmap(UINT resourceId) {
  // Only a bitmap reporting exactly 16 colours is taken. Any other bitmap yields nullopt, and
  // AddBitmapImages then falls back to loading it plain.
  if (BitmapResourceColours(ResName(resourceId)) != 16) return std::nullopt;
  return LoadSysColorBitmapResource(ResName(resourceId));
}

BOOL BCMenu::RenderImageOnFace(const CImageList* list, int index, CBitmap* out) const {
  // The context is prefilled with the face colour, so the image's transparent parts come out as
  // that colour. MakeFadedBitmap and MakeDisabledBitmap leave exactly that colour alone. With a
  // null list the result is a plain face-coloured cell.
  vyx::Dc dc(m_iconWidth, m_iconHeight, GetSysColor(COLOR_3DFACE));
  if (list) list->Draw(&dc, index, POINT{0, 0}, ILD_NORMAL);
  *out = CBitmap::FromDc(dc, 0, 0, m_iconWidth, m_iconHeight);
  return TRUE;
}

int BCMenu::AddBitmapImages(CImageList* list, UINT resourceId) {
  if (!list) return -1;
  // In icon-handle mode the resource id is taken as an icon handle and added unmasked. Otherwise
  // the 16-colour load is tried first, then the plain load, both masked with BitmapMask. The
  // result is the index list->Add returns, or -1.
  if (m_iconHandles) {
    const MenuIcon* icon = IconFromHandle(resourceId);
    return icon ? list->Add(*icon) : -1;
  }
  if (std::optional<CBitmap> b = LoadSixteenColourBitmap(resourceId)) return list->Add(*b, BitmapMask());
  if (std::optional<CBitmap> plain = LoadBitmapResource(ResName(resourceId))) return list->Add(*plain, BitmapMask());
  return -1;
}

BOOL BCMenu::AddBitmapToList(CImageList* list, UINT resourceId) {
  if (AddBitmapImages(list, resourceId) < 0) return FALSE;
  // Icon handles never get faded or disabled copies.
  if (m_iconHandles) return TRUE;
  if (ThreeDImagesOn()) {
    // The copies are always made from the list's first image.
    CBitmap faded, disabled;
    RenderImageOnFace(list, 0, &faded);
    RenderImageOnFace(list, 0, &disabled);
    MakeFadedBitmap(faded);
    MakeDisabledBitmap(disabled);
    // Adding with the face colour as the mask makes the copies' background transparent again.
    list->Add(faded, GetSysColor(COLOR_3DFACE));
    list->Add(disabled, GetSysColor(COLOR_3DFACE));
  }
  return TRUE;
}

BOOL BCMenu::CopyImageToList(CImageList* source, int index, CImageList* target) {
  if (!source || !target || index < 0) return FALSE;
  const std::optional<MenuIcon> icon = source->ExtractIcon(index);
  if (!icon) return FALSE;
  const SIZE size = source->ImageSize();
  // The target is rebuilt at the source's image size. It ends up holding the image at 0 and, in
  // 3-D mode, the faded copy at 1 and the disabled copy at 2. Any early failure leaves the target
  // untouched.
  target->Create(size.cx, size.cy, ILC_COLORDDB | ILC_MASK, 1, 1);
  target->Add(*icon);
  if (ThreeDImagesOn()) {
    CBitmap faded, disabled;
    RenderImageOnFace(target, 0, &faded);
    RenderImageOnFace(target, 0, &disabled);
    MakeFadedBitmap(faded);
    MakeDisabledBitmap(disabled);
    target->Add(faded, GetSysColor(COLOR_3DFACE));
    target->Add(disabled, GetSysColor(COLOR_3DFACE));
  }
  return TRUE;
}

int BCMenu::AddToSharedImages(CImageList* source, int index, int bitmapId) {
  CImageList& shared = SharedList();
  // The shared list is sized by the first menu that adds to it; later menus with other icon sizes
  // still add to that same list. It is created even when the source is null.
  if (!shared.IsCreated()) shared.Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1);
  if (!source) return -1;
  const std::optional<MenuIcon> icon = source->ExtractIcon(index);
  if (!icon) return -1;
  const bool threeD = ThreeDImagesOn();
  CBitmap faded, disabled;
  // Both copies are rendered before the lookup because the append and the replace paths both use
  // them.
  if (threeD) {
    RenderImageOnFace(source, index, &faded);
    RenderImageOnFace(source, index, &disabled);
    MakeFadedBitmap(faded);
    MakeDisabledBitmap(disabled);
  }
  const auto found = std::find(s_sharedImageIds.begin(), s_sharedImageIds.end(), bitmapId);
  // A new id appends. In 3-D mode it takes three slots that all carry that id. Example from empty
  // with copies on: id 42 fills slots 0 to 2 and returns 0, then id 7 returns 3.
  if (found == s_sharedImageIds.end()) {
    const int at = shared.GetImageCount();
    shared.Add(*icon);
    s_sharedImageIds.push_back(bitmapId);
    if (threeD) {
      shared.Add(faded, GetSysColor(COLOR_3DFACE));
      shared.Add(disabled, GetSysColor(COLOR_3DFACE));
      s_sharedImageIds.push_back(bitmapId);
      s_sharedImageIds.push_back(bitmapId);
    }
    return at;
  }
  // k is the id's first slot, the normal image. The copies at k + 1 and k + 2 are replaced only
  // when HasThreeDImages shows that both neighbours carry the same id, so a neighbouring entry's
  // images are never overwritten.
  const int k = static_cast<int>(found - s_sharedImageIds.begin());
  shared.Replace(k, *icon);
  if (threeD && HasThreeDImages(k)) {
    // The copies go through a temporary masked list because Replace takes an icon, and the masking
    // turns the face colour transparent as in the append path.
    CImageList temp;
    temp.Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1);
    temp.Add(faded, GetSysColor(COLOR_3DFACE));
    temp.Add(disabled, GetSysColor(COLOR_3DFACE));
    if (std::optional<MenuIcon> f = temp.ExtractIcon(0)) shared.Replace(k + 1, *f);
    if (std::optional<MenuIcon> d = temp.ExtractIcon(1)) shared.Replace(k + 2, *d);
  }
  return k;
}

int BCMenu::FindSharedImage(int bitmapId) {
  // Returns the first slot for the id, which is the normal image; when there are copies they sit
  // at +1 and +2.
  const auto it = std::find(s_sharedImageIds.begin(), s_sharedImageIds.end(), bitmapId);
  return it == s_sharedImageIds.end() ? -1 : static_cast<int>(it - s_sharedImageIds.begin());
}

BOOL BCMenu::HasThreeDImages(int index) {
  const auto n = static_cast<int>(s_sharedImageIds.size());
  // Both copies must exist inside the vector: with 3 entries, index 0 passes (0 + 2 < 3) and index
  // 1 fails.
  if (index < 0 || index + 2 >= n) return FALSE;
  const int id = s_sharedImageIds[static_cast<size_t>(index)];
  return s_sharedImageIds[static_cast<size_t>(index) + 1] == id &&
         s_sharedImageIds[static_cast<size_t>(index) + 2] == id;
}

void BCMenu::AddToolBarImages(BCMenuToolBar* bar, UINT bitmapId) {
  if (!bar) return;
  for (int i = 0; i < bar->GetCount(); ++i) {
    const UINT id = bar->GetItemID(i);
    // Buttons with command 0 are skipped, as are commands that GetMenuState does not find in this
    // menu or its pop-ups.
    if (id == 0 || GetMenuState(id, 0) == 0xFFFFFFFFu) continue;
    const int image = bar->GetButtonImage(i);
    int pos = -1;
    BCMenu* holder = FindCommandHolder(id, &pos);
    BCMenuData* rec = nullptr;
    // When no record exists at the holder's position, a new record is appended to this menu's own
    // list.
    if (!holder || pos < 0 || static_cast<size_t>(pos) >= holder->m_itemList.size()) {
      m_itemList.push_back(std::make_unique<BCMenuData>());
      rec = m_itemList.back().get();
    } else {
      rec = holder->m_itemList[static_cast<size_t>(pos)].get();
    }
    rec->m_bitmapId = static_cast<int>(bitmapId);
    rec->m_commandId = id;
    // The record's flags are replaced by MF_OWNERDRAW alone. It gets its own list holding the
    // whole bitmap, and m_imageIndex picks the button's image within it.
    rec->m_flags = MF_OWNERDRAW;
    rec->m_imageIndex = image;
    if (!rec->m_images) rec->m_images = new CImageList;
    rec->m_images->Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1);
    // On a failed load the record keeps no images and both indices go back to -1, so painting
    // finds no image.
    if (!AddBitmapToList(rec->m_images, bitmapId)) {
      delete rec->m_images;
      rec->m_images = nullptr;
      rec->m_bitmapId = -1;
      rec->m_imageIndex = -1;
    }
    // The item becomes owner-drawn with the record's address as item data; an owner-drawn item
    // keeps no text, so the empty text is never read.
    if (holder && pos >= 0)
      holder->CMenu::ModifyMenu(static_cast<UINT>(pos), MF_OWNERDRAW | MF_BYPOSITION, id, u"",
                                reinterpret_cast<uintptr_t>(rec));
    else ModifyMenu(id, MF_OWNERDRAW, id, u"", reinterpret_cast<uintptr_t>(rec));
  }
}

void BCMenu::LoadCheckImages(int first, int second) {
  // If either id is zero or negative, nothing changes.
  if (first <= 0 || second <= 0) return;
  // The painting draws image 0, or image 1 when the item is selected: one
  // image of each bitmap, never the faded and disabled copies the flat style
  // adds to item images. A bitmap that cannot be loaded changes nothing.
  CImageList checks;
  checks.Create(m_iconWidth, m_iconHeight, ILC_MASK, 2, 1);
  for (int id : {first, second}) {
    CImageList one;
    one.Create(m_iconWidth, m_iconHeight, ILC_MASK, 1, 1);
    std::optional<MenuIcon> icon;
    // A failure at either bitmap returns before any member is touched, so the old ids and list
    // stay in place.
    if (AddBitmapImages(&one, static_cast<UINT>(id)) < 0 || !(icon = one.ExtractIcon(0)) || checks.Add(*icon) < 0)
      return;
  }
  // The ids are stored only after both images are in the new list.
  m_checkImageId0 = first;
  m_checkImageId1 = second;
  if (m_checkImages && !m_checkImagesShared) {
    // Replaced in place: the pop-ups sharing this menu's list see the new
    // images and never hold a list that was freed.
    *m_checkImages = std::move(checks);
    return;
  }
  // A pop-up sharing its parent's list gets a list of its own and leaves the
  // parent's alone.
  m_checkImages = new CImageList(std::move(checks));
  m_checkImagesShared = 0;
}

BOOL BCMenu::LoadToolbarResource(const ResName& toolbarId) {
  BCMenuToolBar bar;
  if (!bar.LoadToolBar(toolbarId)) return FALSE;
  int w = 0, h = 0;
  bar.GetIconSize(w, h);
  // The icon size only grows, to the larger of the current and the toolbar sizes: 16 x 15 with a
  // 16 x 16 toolbar becomes 16 x 16.
  m_iconWidth = std::max(m_iconWidth, w);
  m_iconHeight = std::max(m_iconHeight, h);
  CImageList list;
  list.Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1);
  // The toolbar's own bitmap, masked as every bitmap of the menu is.
  if (list.Add(bar.Bitmap(), BitmapMask()) < 0) return FALSE;
  for (int i = 0; i < bar.GetCount(); ++i) {
    const UINT id = bar.GetItemID(i);
    if (id == 0 || GetMenuState(id, 0) == 0xFFFFFFFFu) continue;
    const int number = bar.GetButtonImage(i);
    // A button image number of 0 falls back to the button's position, so button 3 with number 0
    // takes image 3.
    ModifyItemWithImages(static_cast<const char16_t*>(nullptr), id, &list, number > 0 ? number : i);
  }
  return TRUE;
}

BOOL BCMenu::LoadToolbarResources(const UINT* ids, int count) {
  if (!ids) return FALSE;
  BOOL all = TRUE;
  // Every id is tried even after a failure. The result is TRUE only when all load, and a count of
  // zero or less gives TRUE.
  for (int i = 0; i < count; ++i)
    if (!LoadToolbarResource(ResName(ids[i]))) all = FALSE;
  return all;
}

BOOL BCMenu::FindToolbarImage(UINT id, const ResName& toolbarId, int* index) {
  BCMenuToolBar bar;
  if (!bar.LoadToolBar(toolbarId)) return FALSE;
  const int i = bar.CommandToIndex(id);
  if (i < 0) return FALSE;
  const int number = bar.GetButtonImage(i);
  // The result is TRUE whenever the command is on the toolbar, but *index is written only for an
  // image number above 0; number 0 leaves the caller's value.
  if (number > 0 && index) *index = number;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Faded and disabled copies, disabled drawing.

void BCMenu::MakeFadedBitmap(CBitmap& bmp) {
  const COLORREF background = GetSysColor(COLOR_3DFACE);
  // Only pixels exactly equal to the face colour are kept; every other pixel moves 30% toward
  // white.
  for (COLORREF& c : bmp.px)
    if (c != background) c = LightenColour(c, 0.3);
}

void BCMenu::MakeDisabledBitmap(CBitmap& bmp) {
  COLORREF colour = GetSysColor(COLOR_3DSHADOW);
  // Outside the XP look the shadow colour is lightened by 0.49. Every non-face pixel becomes that
  // single colour, which gives a flat silhouette.
  if (!IsXpLook()) colour = LightenColour(colour, 0.49);
  const COLORREF background = GetSysColor(COLOR_3DFACE);
  for (COLORREF& c : bmp.px)
    if (c != background) c = colour;
}

namespace {

COLORREF SourceAt(const CBitmap& bmp, int x, int y) {
  // Reads outside the bitmap give black. In DrawDisabledByMask such pixels therefore always count
  // as dark.
  if (x < 0 || y < 0 || x >= bmp.width || y >= bmp.height) return RGB(0, 0, 0);
  return bmp.at(x, y);
}

// Puts colour c at (x + i, y + j) wherever mark(i, j) holds, within w x h.
template <typename Mark>
void Stamp(vyx::Dc* dc, int x, int y, int w, int h, COLORREF c, Mark mark) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      if (mark(i, j)) dc->setPixel(x + i, y + j, c);
}

}  // namespace

void BCMenu::DrawDisabledByMask(vyx::Dc* dc, int x, int y, int w, int h, const CBitmap& bmp, int sx, int sy,
                                COLORREF background) {
  if (!dc || w <= 0 || h <= 0) return;
  // The one-bit mask takes the nearer of black and white for every pixel.
  auto dark = [&](int i, int j) {
    const COLORREF c = SourceAt(bmp, sx + i, sy + j);
    const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    const int toBlack = r * r + g * g + b * b;
    const int toWhite = (255 - r) * (255 - r) + (255 - g) * (255 - g) + (255 - b) * (255 - b);
    // Ties count as dark. Grey (128,128,128) is 49152 from black and 48387 from white, so it is
    // light and is not stamped.
    return toBlack <= toWhite;
  };
  dc->fillRect(RECT{x, y, x + w, y + h}, background);
  // The highlight goes one pixel down and right first, and the shadow then covers it wherever the
  // two overlap. The highlight stays visible only along the lower-right edges of the shape.
  Stamp(dc, x + 1, y + 1, w, h, GetSysColor(COLOR_3DHILIGHT), dark);
  Stamp(dc, x, y, w, h, GetSysColor(COLOR_3DSHADOW), dark);
}

void BCMenu::DrawDisabledEmbossed(vyx::Dc* dc, int x, int y, int w, int h, CBitmap& bmp, int sx, int sy,
                                  COLORREF background) {
  if (!dc || w <= 0 || h <= 0) return;
  const COLORREF face = GetSysColor(COLOR_3DFACE), hilight = GetSysColor(COLOR_3DHILIGHT);
  const COLORREF shadow = GetSysColor(COLOR_3DSHADOW);
  // Drawn pixels: neither the face nor the highlight colour.
  std::vector<bool> drawn(static_cast<size_t>(w) * h);
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      const COLORREF c = SourceAt(bmp, sx + i, sy + j);
      drawn[static_cast<size_t>(j) * w + i] = c != face && c != hilight;
    }
  }
  // at() is false outside the cell, so the shifted pass below never marks row 0 or column 0.
  auto at = [&](int i, int j) { return i >= 0 && j >= 0 && i < w && j < h && drawn[static_cast<size_t>(j) * w + i]; };
  // The image context: the background with the highlight where drawn, copied
  // one pixel down and right; then the highlight also one pixel off and the
  // shadow where drawn, copied to the cell itself.
  CBitmap image = CBitmap::Filled(w, h, background);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      if (at(i, j)) image.at(i, j) = hilight;
  image.DrawTo(*dc, x + 1, y + 1);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      if (at(i - 1, j - 1)) image.at(i, j) = hilight;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      if (at(i, j)) image.at(i, j) = shadow;
  image.DrawTo(*dc, x, y);
  // The caller's bitmap held the image context.
  for (int j = 0; j < h && j < bmp.height; ++j)
    for (int i = 0; i < w && i < bmp.width; ++i) bmp.at(i, j) = image.at(i, j);
}

// ---------------------------------------------------------------------------
// Marks.

void BCMenu::DrawTick(vyx::Dc* dc, int x, int y, COLORREF colour) {
  static const int kTop[7] = {2, 3, 4, 3, 2, 1, 0};
  // Seven columns, each a short vertical stroke. The tops fall over columns 0 to 2 and rise over
  // columns 3 to 6, giving a tick with a short left arm that spans about 8 rows from y.
  for (int k = 0; k < 7; ++k) dc->line(x + k, y + kTop[k], x + k, y + kTop[k] + 3, colour);
}

void BCMenu::DrawDot(vyx::Dc* dc, int x, int y, COLORREF colour) {
  dc->setPen(colour, 1);
  // A 6 x 6 box at (x, y), outlined and filled in the same colour.
  dc->ellipse(RECT{x, y, x + 6, y + 6}, &colour);
}

BOOL BCMenu::DrawCheckCell(vyx::Dc* dc, const RECT& rc, BOOL selected, const CBitmap* check) {
  COLORREF colour = GetSysColor(IsXpLook() ? COLOR_3DFACE : COLOR_MENU);
  // A selected cell uses the full colour; an unselected one is lightened by 0.6. The sunken edge
  // is drawn only when IsShellVersion4 holds.
  if (!selected) colour = LightenColour(colour, 0.6);
  dc->fillRect(rc, colour);
  if (IsShellVersion4()) dc->drawEdge(rc, BDR_SUNKENOUTER, BF_RECT);
  // The check bitmap is never drawn itself: non-null only chooses a dot over the tick.
  if (!check) DrawTick(dc, rc.left + 4, rc.top + 4, GetSysColor(COLOR_MENUTEXT));
  else DrawDot(dc, rc.left + 5, rc.top + 4, GetSysColor(COLOR_MENUTEXT));
  return TRUE;
}

BOOL BCMenu::DrawCheckCellXP(vyx::Dc* dc, const RECT& rc, const CBitmap* check, COLORREF colour) {
  // The cell is filled with the colour lightened by 0.85 and framed in the full colour.
  dc->fillRect(rc, LightenColour(colour, 0.85));
  dc->frameRect(rc, colour);
  if (!check) DrawTick(dc, rc.left + 5, rc.top + 4, GetSysColor(COLOR_MENUTEXT));
  else DrawDot(dc, rc.left + 5, rc.top + 4, GetSysColor(COLOR_MENUTEXT));
  return TRUE;
}

void BCMenu::DrawBulletBitmap(CBitmap* out, int ellipseW, int ellipseH, int bitmapW, int bitmapH, COLORREF brush,
                              COLORREF pen, int hatch) {
  // A null output or a size of zero or less leaves *out as it was.
  if (!out || bitmapW <= 0 || bitmapH <= 0) return;
  const COLORREF background = GetSysColor(IsXpLook() ? COLOR_3DFACE : COLOR_MENU);
  // The whole bitmap starts as the background, so that the corners beside
  // the ellipse are masked away with it.
  vyx::Dc dc(bitmapW, bitmapH, background);
  RECT box{0, 0, ellipseW, ellipseH};
  if (ellipseW != bitmapW || ellipseH != bitmapH) {
    // A smaller ellipse is centred with integer halves: an ellipse 7 wide in a bitmap 16 wide
    // spans 4 to 11.
    box.left = (bitmapW - ellipseW) / 2;
    box.top = (bitmapH - ellipseH) / 2;
    box.right = box.left + ellipseW;
    box.bottom = box.top + ellipseH;
  }
  dc.setPen(pen, 1);
  if (hatch < 0) {
    dc.ellipse(box, &brush);
  } else {
    // A hatched brush: the hatch lines in the brush colour on the context's
    // (white) background, every 8 pixels.
    const COLORREF white = RGB(255, 255, 255);
    // The marker is chosen to differ from the background, so the ellipse's inside can be found
    // again by its pixel colour while the pen outline stays untouched.
    const COLORREF marker = RGB(1, 2, 3) == background ? RGB(3, 2, 1) : RGB(1, 2, 3);
    dc.ellipse(box, &marker);
    for (int y = box.top; y < box.bottom; ++y) {
      for (int x = box.left; x < box.right; ++x) {
        if (dc.getPixel(x, y) != marker) continue;
        // The pattern uses the absolute x and y modulo 8, so it is aligned to the bitmap's origin.
        // For hatch 2, pixel (9, 1) has u = 1 and v = 1 and lies on a line.
        const int u = x & 7, v = y & 7;
        bool line = false;
        switch (hatch) {
          case 0: line = v == 4; break;                 // horizontal
          case 1: line = u == 4; break;                 // vertical
          case 2: line = u == v; break;                 // forward diagonal
          case 3: line = u == 7 - v; break;             // backward diagonal
          case 4: line = u == 4 || v == 4; break;       // cross
          // Any hatch value above 4 falls to this case and draws the diagonal cross.
          default: line = u == v || u == 7 - v; break;  // diagonal cross
        }
        dc.setPixel(x, y, line ? brush : white);
      }
    }
  }
  *out = CBitmap::FromDc(dc, 0, 0, bitmapW, bitmapH);
}
