/*
 * Turns a menu into an owner-drawn one and paints its entries. InitOwnerDraw takes the image size
 * from a toolbar bitmap, then ChangeStyle walks the menu and its submenus and attaches a
 * tagMENUITEM record to each entry as its item data. m_items owns these records, so they must
 * outlive any drawing of the menu. MeasureItem and DrawItem cast the item data back to the record,
 * and both place the text at TextLeft, so the measured width matches the drawn text.
 */
#include "player/controls/menuex.h"

#include "platform/base/debuglog.h"
#include "platform/gdi/dc.h"
#include "platform/ui/app.h"
#include "player/controls/syscolor.h"
#include "player/controls/toolbarex.h"

namespace {

// "&" marks the mnemonic letter; "&&" is one "&".
std::string DisplayText(const std::string& text) {
  // "&Open && Save" becomes "Open & Save", and a lone "&" at the end is dropped.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

RECT Offset(RECT r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

}  // namespace

CMenuEx::CMenuEx()
    : m_crBackground(GetSysColor(COLOR_MENU)), m_crSelectedText(GetSysColor(COLOR_HIGHLIGHTTEXT)),
      m_crText(GetSysColor(COLOR_MENUTEXT)) {}

CMenuEx::~CMenuEx() = default;

void CMenuEx::InitOwnerDraw(vyx::ui::Menu* menu, UINT bitmapId, CToolBarEx* toolBar) {
  // m_bInitialised turns every later call into a no-op, even one with a different menu or toolbar.
  if (m_bInitialised) return;
  if (toolBar) {
    const vyx::Picture* bmp = vyx::ui::LoadBitmapResource(bitmapId);
    int buttons = 0;
    // Separators (id 0) take no image slot, so the image width is the bitmap width divided by the
    // number of command buttons. A 160-pixel bitmap with 10 buttons gives 16-pixel images.
    for (int i = 0; i < toolBar->GetButtonCount(); ++i)
      if (toolBar->GetItemID(i) != 0) ++buttons;
    // Without a bitmap or without command buttons no image width exists:
    // the entries are drawn as text only.
    if (bmp && buttons > 0 && bmp->width / buttons > 0) {
      m_imageList = bmp;
      m_szImage = SIZE{bmp->width / buttons, bmp->height};
      vyx::DebugPrintf("Menu Bitmap--width:%d\theight:%d\n", static_cast<int>(m_szImage.cx),
                       static_cast<int>(m_szImage.cy));
    }
  }
  if (menu) ChangeStyle(menu, toolBar);
  m_bInitialised = 1;
}

void CMenuEx::ChangeStyle(vyx::ui::Menu* menu, CToolBarEx* toolBar) {
  // Runs from the last position to the first. A submenu's records are pushed before the record of
  // the entry that opens it, so m_items holds records in reverse menu order.
  for (int pos = menu->GetMenuItemCount() - 1; pos >= 0; --pos) {
    auto rec = std::make_unique<tagMENUITEM>();
    rec->id = menu->GetMenuItemID(pos);
    rec->offset = -1;
    if (rec->id != 0) {
      rec->text = menu->GetMenuString(static_cast<UINT>(pos), MF_BYPOSITION);
      rec->image = -1;
      // The image index comes from the toolbar button with the same command id. An entry with no
      // matching button keeps -1 and draws as text only.
      if (toolBar && m_imageList) {
        for (int b = 0; b < toolBar->GetButtonCount(); ++b) {
          if (toolBar->GetItemID(b) == rec->id) {
            rec->image = toolBar->GetImageIndex(b);
            break;
          }
        }
      }
      if (vyx::ui::Menu* sub = menu->GetSubMenu(pos)) ChangeStyle(sub, toolBar);
    }
    // The record's address becomes the item data that MeasureItem and DrawItem cast back, and the
    // unique_ptr in m_items keeps the record alive. Separators are converted too, with a record
    // whose id is 0.
    menu->ModifyMenu(static_cast<UINT>(pos), MF_BYPOSITION | MF_OWNERDRAW, rec->id,
                     reinterpret_cast<uintptr_t>(rec.get()));
    m_items.push_back(std::move(rec));
  }
}

void CMenuEx::MeasureItem(MEASUREITEMSTRUCT* mis) {
  const auto* rec = reinterpret_cast<const tagMENUITEM*>(mis->itemData);
  // Null item data or a separator gets only the separator height, and its width is left as the
  // caller set it.
  if (!rec || rec->id == 0) {
    mis->itemHeight = static_cast<UINT>(m_nSeparatorHeight);
    return;
  }
  // The width is what DrawItem draws: the text as shown (mnemonic marks
  // removed, tabs expanded) from the text rectangle's left edge, plus its
  // right margin.
  vyx::Dc dc(1, 1);
  RECT calc{0, 0, 0, 0};
  // DT_CALCRECT only measures: it widens calc to the text's extent and draws nothing.
  dc.drawText(DisplayText(rec->text), &calc, DT_CALCRECT | DT_EXPANDTABS);
  mis->itemWidth = static_cast<UINT>(TextLeft() + calc.Width() + kTextMargin);
  // The default 15-pixel image gives entries 23 pixels high.
  mis->itemHeight = static_cast<UINT>(m_szImage.cy + 8);
}

void CMenuEx::DrawEmbossed(HDC dc, const std::string& text, const RECT& rc) {
  const UINT flags = DT_SINGLELINE | DT_VCENTER | DT_EXPANDTABS;
  // The embossed look comes from a white copy one pixel down and right, with the grey text drawn
  // over it.
  RECT shifted = rc;
  shifted.left += 1;
  shifted.top += 1;
  dc->setTextColor(RGB(255, 255, 255));
  dc->drawText(DisplayText(text), shifted, flags);
  dc->setTextColor(RGB(127, 127, 127));
  dc->drawText(DisplayText(text), rc, flags);
}

void CMenuEx::DrawItem(DRAWITEMSTRUCT* dis) {
  HDC dc = dis->hDC;
  const auto* rec = reinterpret_cast<const tagMENUITEM*>(dis->itemData);
  if (!dc || !rec) return;
  RECT r = dis->rcItem;
  const bool selected = (dis->itemState & ODS_SELECTED) != 0;
  const COLORREF textColour = selected ? m_crSelectedText : m_crText;
  dc->fillRect(r, m_crBackground);
  dc->setBkMode(TRANSPARENT);

  if (rec->id == 0) {
    // Draws a 2-pixel line at half the item's height, inset 2 pixels on each side. An item from
    // top 100 with height 10 gets a line from 105 to 107.
    RECT line = Offset(r, 0, r.Height() / 2);
    line.bottom = line.top + 2;
    line.left += 2;
    line.right -= 2;
    dc->draw3dRect(line, RGB(64, 0, 128), RGB(255, 255, 255));
    return;
  }

  const bool checked = (dis->itemState & ODS_CHECKED) != 0;
  const bool grayed = (dis->itemState & ODS_GRAYED) != 0;
  const bool hasImage = rec->image != -1 && m_imageList;
  RECT text{r.left + TextLeft(), r.top + kTextMargin, r.right - kTextMargin, r.bottom - kTextMargin};
  // The left box is the image size plus 4, and the image is drawn 2 pixels in from its top-left
  // corner.
  RECT box{r.left, r.top, r.left + m_szImage.cx + 4, r.top + m_szImage.cy + 4};

  // A check mark takes the box in place of any image. A checked entry that is also disabled shows
  // the mark embossed.
  if (checked && grayed) {
    DrawEmbossed(dc, "√", box);
  } else if (checked) {
    if (selected) dc->draw3dRect(box, RGB(255, 255, 255), RGB(127, 127, 127));
    RECT inner{box.left + 2, box.top + 2, box.right - 2, box.bottom - 2};
    dc->setTextColor(m_crText);
    dc->drawText("√", inner, DT_SINGLELINE | DT_VCENTER | DT_EXPANDTABS);
  } else if (hasImage) {
    if (selected && !grayed) dc->draw3dRect(box, RGB(255, 255, 255), RGB(127, 127, 127));
    // Image n is the n-th slice of the strip. With 16-pixel images, image 3 covers columns 48 to
    // 63.
    const RECT from{rec->image * m_szImage.cx, 0, (rec->image + 1) * m_szImage.cx, m_szImage.cy};
    const RECT to{box.left + 2, box.top + 2, box.left + 2 + m_szImage.cx, box.top + 2 + m_szImage.cy};
    vyx::Dc images(m_imageList->view());
    // Light grey pixels of the strip are left out, so the background shows through.
    dc->transparentBlt(to, images, from, RGB(192, 192, 192));
    if (grayed) {
      // Half-blend the image into the background.
      for (int y = to.top; y < to.bottom; ++y)
        for (int x = to.left; x < to.right; ++x) {
          const COLORREF p = dc->getPixel(x, y);
          if (p == 0xFFFFFFFFu) continue;
          // Each channel is averaged with the background. A red of 200 over a background red of 40
          // becomes 120.
          dc->setPixel(
              x, y,
              RGB((GetRValue(p) + GetRValue(m_crBackground)) / 2, (GetGValue(p) + GetGValue(m_crBackground)) / 2,
                  (GetBValue(p) + GetBValue(m_crBackground)) / 2));
        }
    }
  }
  // Moves the frame's left edge past the box, which is the image width plus 4, and a 2-pixel gap.
  if (checked || hasImage) r.left += m_szImage.cx + 6;

  // The selected entry's frame is sunken (dark top-left, light bottom-right), the reverse of the
  // image box's raised frame.
  if (selected) dc->draw3dRect(r, RGB(127, 127, 127), RGB(255, 255, 255));

  if (grayed) {
    DrawEmbossed(dc, rec->text, text);
  } else {
    dc->setTextColor(textColour);
    dc->drawText(DisplayText(rec->text), text, DT_VCENTER | DT_EXPANDTABS);
  }
}
