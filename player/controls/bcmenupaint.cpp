// BCMenu's item painting in the 3-D and the flat look, and its measuring.
#include <optional>

#include "player/controls/bcmenu.h"
#include "player/controls/syscolor.h"

namespace {

// What an item shows at its left: its image (from its own list or the shared
// one), with a three-dimensional set of faded and shadow images, or the
// menu's check images.
struct ItemLook {
  bool selected = false;
  bool grayed = false;
  bool checked = false;
  bool hasImage = false;
  bool usesCheckImages = false;
  bool imageSelected = false;
  const CImageList* list = nullptr;
  int index = -1;
  bool threeDSet = false;
  int fadedIndex = -1;
  int shadowIndex = -1;
};

// Works out what an item shows in its left column from its record, the owner-draw state bits and
// the style. DrawItem3D and DrawItemFlat both paint from this one answer.
ItemLook Resolve(const BCMenu& menu, const BCMenuData& rec, UINT state, bool flat) {
  ItemLook look;
  look.selected = state & ODS_SELECTED;
  look.grayed = state & ODS_GRAYED;
  look.checked = state & ODS_CHECKED;
  int bitmapId = rec.m_bitmapId;
  look.list = rec.m_images;
  look.index = rec.m_imageIndex;
  bool shared = false;
  // Falls back to the shared list only when the item names no bitmap. In the flat look an item's
  // own image index wins over the shared one, while the 3-D look takes the shared image whenever
  // the item has one.
  if (bitmapId < 0 && rec.m_sharedImageIndex >= 0 && (!flat || rec.m_imageIndex < 0)) {
    look.list = &BCMenu::SharedImages();
    look.index = rec.m_sharedImageIndex;
    // Setting bitmapId to 0 makes the test below set hasImage.
    bitmapId = 0;
    shared = true;
  }
  if (flat && BCMenu::s_threeDImages) {
    // An item's own list is a three-dimensional set only when it holds
    // exactly the image and its two copies; a toolbar strip is not one.
    if (!shared && look.list && look.index == 0 && look.list->GetImageCount() == 3) {
      // An own list of exactly three images holds the image at 0, its faded copy at 1 and its
      // shadow at 2.
      look.threeDSet = true;
      look.fadedIndex = 1;
      look.shadowIndex = 2;
    } else if (shared && BCMenu::HasThreeDImages(look.index)) {
      look.threeDSet = true;
      // In the shared list the faded and shadow copies sit right after the image.
      look.fadedIndex = look.index + 1;
      look.shadowIndex = look.index + 2;
    }
  }
  // Only a checked item without a bitmap can use the check images, and hasImage then stays false.
  if (!look.checked || bitmapId >= 0) {
    look.hasImage = bitmapId != -1;
    look.imageSelected = look.selected && !look.grayed;
  } else {
    // E.g. with m_checkImageId0 = 0 and m_checkImageId1 = 5 this is true while selected and false
    // otherwise.
    look.usesCheckImages = (look.selected && menu.m_checkImageId1 >= 1) || menu.m_checkImageId0 >= 1;
  }
  return look;
}

// Menu texts show their mnemonic prefixes as the letters alone ("&&" is one
// ampersand).
std::string ShownText(const std::u16string& s) {
  std::u16string out;
  // Each '&' that has a following character is skipped and that character is kept: "A&&B" gives
  // "A&B" and "&File" gives "File". A lone trailing '&' is dropped.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'&' && i + 1 < s.size()) ++i;
    else if (s[i] == u'&') continue;
    out.push_back(s[i]);
  }
  return U16ToUtf8(out);
}

// The text split at its first tab: the part before left-aligned, the part
// after right-aligned W short of the right edge.
void DrawItemText(vyx::Dc* dc, RECT rc, const std::u16string& text, int iconWidth, COLORREF colour) {
  const size_t tab = text.find(u'\t');
  const std::string left = ShownText(text.substr(0, tab));
  // Both parts share this narrowed rectangle. Without a tab, substr(0, npos) takes the whole text.
  if (tab != std::u16string::npos) rc.right -= iconWidth;
  dc->setTextColor(colour);
  dc->drawText(left, rc, DT_SINGLELINE | DT_VCENTER);
  if (tab != std::u16string::npos)
    dc->drawText(ShownText(text.substr(tab + 1)), rc, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
}

// Moves a rectangle d pixels right and down, for the highlight copy under embossed grayed text.
RECT Offset(const RECT& r, int d) { return RECT{r.left + d, r.top + d, r.right + d, r.bottom + d}; }

}  // namespace

void BCMenu::DrawItem(DRAWITEMSTRUCT* dis) {
  // Both painters dereference the context and the item record without checking them.
  if (!dis || !dis->hDC || !dis->itemData) return;
  // The Dc is never palette-based, so the draw modes decide.
  if (UsesFlatStyle()) DrawItemFlat(dis);
  else DrawItem3D(dis);
}

void BCMenu::DrawItem3D(DRAWITEMSTRUCT* dis) {
  vyx::Dc* dc = dis->hDC;
  const auto* rec = reinterpret_cast<const BCMenuData*>(dis->itemData);
  const int W = m_iconWidth, H = m_iconHeight;
  const COLORREF B = GetSysColor(IsXpLook() ? COLOR_3DFACE : COLOR_MENU);
  UINT state = dis->itemState;
  // A disabled item shows as selected in the 3-D look only when s_selectDisabled3D is set.
  if ((state & ODS_GRAYED) && (state & ODS_SELECTED) && !s_selectDisabled3D) state &= ~ODS_SELECTED;
  RECT rc = dis->rcItem;

  if (rec->m_flags & MF_SEPARATOR) {
    dc->fillRect(rc, B);
    // The etched line runs along the vertical middle of the separator row.
    rc.top += rc.Height() / 2;
    dc->drawEdge(rc, EDGE_ETCHED, BF_TOP);
    return;
  }
  const ItemLook look = Resolve(*this, *rec, state, false);
  COLORREF textColour = GetSysColor(COLOR_MENUTEXT);
  if (look.selected) {
    RECT sel = rc;
    // With an image or a check mark the highlight starts at left + 5 + W, leaving the image column
    // in the background colour.
    if (look.hasImage || look.usesCheckImages || look.checked) sel.left = rc.left + 5 + W;
    dc->fillRect(sel, GetSysColor(COLOR_HIGHLIGHT));
    textColour = GetSysColor(COLOR_HIGHLIGHTTEXT);
  } else {
    dc->fillRect(rc, B);
    dc->frameRect(rc, B);
  }
  // Centres the (H + 4)-high image cell vertically and never above the row: a row of 22 with H 16
  // gives dy = 1.
  const int dy = std::max(0, ((rc.Height() - 4) - H) / 2);
  const RECT cell{rc.left, rc.top + dy, rc.left + 4 + W, rc.top + dy + H + 4};
  const POINT p{rc.left + 2, rc.top + dy + 2};
  const COLORREF shadow = GetSysColor(COLOR_3DSHADOW), hilight = GetSysColor(COLOR_3DHILIGHT);

  if (look.hasImage || look.usesCheckImages) {
    dc->frameRect(RECT{rc.left + 1, rc.top + dy + 1, rc.left + 3 + W, rc.top + dy + H + 3}, B);
    if (look.usesCheckImages) {
      if (m_checkImages) {
        dc->fillRect(cell, B);
        dc->frameRect(cell, B);
        // Index 1 of the check list is the selected image and index 0 the normal one.
        m_checkImages->Draw(dc, look.selected ? 1 : 0, p, ILD_TRANSPARENT);
      }
    } else if (look.grayed) {
      CBitmap face;
      RenderImageOnFace(look.list, look.index, &face);
      dc->frameRect(cell, B);
      // A grayed image is first rendered onto the face colour, then drawn embossed or, with
      // m_altDisabledLook, by mask.
      if (!m_altDisabledLook) DrawDisabledEmbossed(dc, p.x, p.y, W, H, face, 0, 0, B);
      else DrawDisabledByMask(dc, p.x, p.y, W, H, face, 0, 0, B);
    } else if (look.imageSelected) {
      dc->fillRect(cell, B);
      if (IsShellVersion4()) {
        // From shell version 4 on, a checked image sits in a sunken cell and an unchecked one in a
        // raised cell.
        if (look.checked) dc->draw3dRect(cell, shadow, hilight);
        else dc->draw3dRect(cell, hilight, shadow);
      }
      if (look.list) look.list->Draw(dc, look.index, p, ILD_TRANSPARENT);
    } else {
      if (!look.checked) {
        dc->fillRect(cell, B);
        dc->frameRect(cell, B);
      } else {
        // A checked, unselected image gets a lighter cell.
        dc->fillRect(cell, LightenColour(B, 0.6));
        if (IsShellVersion4()) dc->draw3dRect(cell, shadow, hilight);
      }
      if (look.list) look.list->Draw(dc, look.index, p, ILD_TRANSPARENT);
    }
  }
  if (look.checked && !look.hasImage && !look.usesCheckImages) {
    const RECT check{rc.left + 1, rc.top + dy + 2, rc.left + 1 + W, rc.top + dy + H + 2};
    MenuItemInfo info;
    info.fMask = MIIM_CHECKMARKS;
    // Reads the item's own checked bitmap by command id for DrawCheckCell.
    GetMenuItemInfo(rec->m_commandId, &info, FALSE);
    DrawCheckCell(dc, check, look.selected, info.hbmpChecked);
  }

  const std::u16string text = rec->m_text.value_or(std::u16string());
  if (text.empty()) return;
  const RECT tr{rc.left + 9 + W, rc.top - 1, rc.right, rc.bottom - 1};
  const int oldMode = dc->bkMode();
  dc->setBkMode(TRANSPARENT);
  if (!look.grayed) {
    DrawItemText(dc, tr, text, W, textColour);
  } else if (!look.selected) {
    // Unselected grayed text is embossed: a highlight copy one pixel down-right, then the gray
    // text over it.
    DrawItemText(dc, Offset(tr, 1), text, W, hilight);
    DrawItemText(dc, tr, text, W, GetSysColor(COLOR_GRAYTEXT));
  } else {
    // This branch runs only with s_selectDisabled3D, and the text is drawn in the background
    // colour.
    DrawItemText(dc, tr, text, W, B);
  }
  dc->setBkMode(oldMode);
}

void BCMenu::DrawItemFlat(DRAWITEMSTRUCT* dis) {
  const auto* rec = reinterpret_cast<const BCMenuData*>(dis->itemData);
  const int W = m_iconWidth, H = m_iconHeight;
  const bool xp = IsXpLook();
  const COLORREF Wc = GetSysColor(COLOR_WINDOW);
  // K fills the icon column: the 3-D face in the XP look and a lightened face otherwise. S is the
  // selection fill.
  const COLORREF K = xp ? GetSysColor(COLOR_3DFACE) : LightenColour(GetSysColor(COLOR_3DFACE), 0.25);
  const COLORREF Hc = GetSysColor(COLOR_HIGHLIGHT);
  const COLORREF S = LightenColour(Hc, xp ? 0.7 : 0.85);
  // The column is W + gap wide, so with W 16 it is 23 pixels with three-D images and 20 without.
  const int gap = s_threeDImages ? 7 : 4;
  const int Q = W + gap;
  UINT state = dis->itemState;
  const RECT rc = dis->rcItem;

  // A grayed item that may not show as selected paints off-screen in the
  // menu font.
  std::optional<BCMenuMemDC> mem;
  vyx::Dc* dc = dis->hDC;
  std::optional<vyx::Font> oldFont;
  // Disabled items here never show as selected and paint into a memory context over rc in the menu
  // font. oldFont is set only in this case, and the font is restored before returning.
  if ((state & ODS_GRAYED) && !s_selectDisabledFlat) {
    state &= ~ODS_SELECTED;
    mem.emplace(dis->hDC, rc);
    dc = &mem->dc();
    oldFont = dc->font();
    dc->selectFont(GetMenuFont());
  }
  const RECT column{rc.left, rc.top, rc.left + Q, rc.bottom};

  if (rec->m_flags & MF_SEPARATOR) {
    dc->fillRect(rc, Wc);
    // The separator line starts one gap past the icon column, which keeps the column colour.
    dc->drawEdge(RECT{rc.left + Q + gap, rc.top + rc.Height() / 2, rc.right, rc.bottom}, EDGE_ETCHED, BF_TOP);
    dc->fillRect(column, K);
    dc->frameRect(column, K);
    if (oldFont) dc->selectFont(*oldFont);
    return;
  }
  const ItemLook look = Resolve(*this, *rec, state, true);
  if (!look.selected) {
    dc->fillRect(rc, Wc);
    dc->fillRect(column, K);
    dc->frameRect(rc, Wc);
    dc->frameRect(column, K);
  } else {
    dc->fillRect(rc, S);
    dc->frameRect(rc, Hc);
  }
  // Rounds half of v to the nearest pixel, never below 0: half(6) = 3 and half(7) = 4.
  auto half = [](int v) { return std::max(0, static_cast<int>(v / 2.0 + 0.5)); };
  // dx is half the gap, which centres the image in the column: a gap of 7 gives 4 and a gap of 4
  // gives 2.
  const int dy = half(rc.Height() - H), dx = half(Q - W);
  POINT p{rc.left + dx, rc.top + dy};
  const RECT cell{rc.left + 1, rc.top + 1, rc.left + Q - 1, rc.bottom - 1};
  auto draw = [&](int index, POINT at) {
    if (look.list) look.list->Draw(dc, index, at, ILD_TRANSPARENT);
  };

  if (look.hasImage || look.usesCheckImages) {
    if (look.usesCheckImages) {
      if (m_checkImages) {
        dc->fillRect(cell, K);
        m_checkImages->Draw(dc, look.selected ? 1 : 0, p, ILD_TRANSPARENT);
      }
    } else if (look.grayed) {
      CBitmap face;
      RenderImageOnFace(look.list, look.index, &face);
      // The disabled image blends with the fill under it: the selection colour when shown
      // selected, the column colour otherwise.
      const COLORREF back = look.selected ? S : K;
      if (!m_altDisabledLook) DrawDisabledEmbossed(dc, p.x, p.y, W, H, face, 0, 0, back);
      else DrawDisabledByMask(dc, p.x, p.y, W, H, face, 0, 0, back);
      if (look.selected) dc->frameRect(cell, Hc);
    } else if (!look.imageSelected && !look.checked) {
      dc->fillRect(cell, K);
      dc->frameRect(cell, K);
      // An idle, unchecked image shows its faded copy when it has a three-dimensional set.
      draw(look.threeDSet ? look.fadedIndex : look.index, p);
    } else if (!look.imageSelected) {
      dc->fillRect(cell, LightenColour(Hc, 0.85));
      dc->frameRect(cell, Hc);
      // A checked, unselected image sits in a light highlight cell and is drawn one pixel up-left.
      draw(look.index, POINT{p.x - 1, p.y - 1});
    } else {
      dc->fillRect(cell, S);
      if (look.checked) {
        dc->frameRect(cell, Hc);
        p = POINT{p.x - 1, p.y - 1};
      }
      // A hovered image with a three-dimensional set lifts off its shadow: the shadow goes one
      // pixel down-right and the image one pixel up-left.
      if (look.threeDSet && !look.checked) {
        draw(look.shadowIndex, POINT{p.x + 1, p.y + 1});
        draw(look.index, POINT{p.x - 1, p.y - 1});
      } else {
        draw(look.index, p);
      }
    }
  }
  if (look.checked && !look.hasImage && !look.usesCheckImages) {
    // Centres a 16-pixel check box in the column: with Q 23, cx = half(7) = 4.
    const int cy = half(rc.Height() - 16), cx = half(Q - 16);
    const RECT check{rc.left + cx, rc.top + cy, rc.left + cx + 16, rc.top + cy + 16};
    MenuItemInfo info;
    info.fMask = MIIM_CHECKMARKS;
    GetMenuItemInfo(rec->m_commandId, &info, FALSE);
    DrawCheckCellXP(dc, check, info.hbmpChecked, Hc);
  }

  const std::u16string text = rec->m_text.value_or(std::u16string());
  if (!text.empty()) {
    const RECT tr{rc.left + 8 + Q, rc.top - 1, rc.right, rc.bottom - 1};
    const int oldMode = dc->bkMode();
    dc->setBkMode(TRANSPARENT);
    COLORREF colour = GetSysColor(COLOR_MENUTEXT);
    if (look.grayed) {
      colour = GetSysColor(COLOR_GRAYTEXT);
      // Outside the XP look, unselected grayed text is lightened further.
      if (!xp && !look.selected) colour = LightenColour(colour, 0.4);
    }
    DrawItemText(dc, tr, text, W, colour);
    dc->setBkMode(oldMode);
  }
  if (oldFont) dc->selectFont(*oldFont);
}

void BCMenu::MeasureItem(MEASUREITEMSTRUCT* mis) {
  if (!mis || !mis->itemData) return;
  const auto* rec = reinterpret_cast<const BCMenuData*>(mis->itemData);
  const int W = m_iconWidth, H = m_iconHeight;
  const bool flat = UsesFlatStyle();
  // M matches the flat painter's gap: 7 with three-D images and 4 otherwise.
  const int M = flat && s_threeDImages ? 7 : 4;
  const int menuRow = GetSystemMetrics(SM_CYMENU);
  if (rec->m_flags & MF_SEPARATOR) {
    mis->itemWidth = 0;
    // A separator is half a menu row or half of H + M, whichever is larger: a row of 19 with H 16
    // and M 4 gives max(9, 10) = 10.
    mis->itemHeight = static_cast<UINT>(std::max(menuRow >> 1, (H + M) / 2));
    return;
  }
  // The main window's context: the menu font from shell version 4 on, its
  // own font before.
  vyx::Dc dc(1, 1);
  if (IsShellVersion4()) dc.selectFont(GetMenuFont());
  const std::u16string text = rec->m_text.value_or(std::u16string());
  int textWidth = 0;
  if (s_windowsVersion != 0) {
    // The raw text is measured, with its prefixes and tab included.
    textWidth = text.empty() ? 0 : static_cast<int>(dc.textExtent(U16ToUtf8(text)).cx);
  } else if (!text.empty()) {
    RECT r{0, 0, 0, 0};
    dc.drawText(U16ToUtf8(text), &r, DT_CALCRECT | DT_SINGLELINE | DT_VCENTER);
    const int w = r.Width();
    // Pads the drawn width by 3 plus three average characters: 60 pixels over 10 characters gives
    // 60 + 3 + 18 = 81.
    textWidth = w + 3 + 3 * w / static_cast<int>(text.size());
  }
  // A flat item reserves the column, an 8-pixel text inset and the text. A 3-D item reserves the
  // text, W on each side and one pixel.
  mis->itemWidth = static_cast<UINT>(flat ? W + M + 8 + textWidth : W + textWidth + 1 + W);
  mis->itemHeight = static_cast<UINT>(std::max(menuRow, H + M));
}
