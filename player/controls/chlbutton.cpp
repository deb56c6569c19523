/*
 * Paints a bitmap push button chosen from up to four bitmaps by the item state. SetStateBitmaps
 * loads them by id, either through a loader shared by every button or from the window layer's
 * resources, and it also stores the draw mode, edge, margin and paint style. DrawItem picks the
 * bitmap, puts it with Put in the stored draw mode, then draws the edge, focus frame, latched
 * overlay and caption. The mouse handlers keep the hover flag that selects the hover bitmap.
 */
#include "player/controls/chlbutton.h"

#include <algorithm>

#include "platform/base/debuglog.h"
#include "platform/gdi/dc.h"
#include "platform/ui/app.h"
#include "player/controls/syscolor.h"

namespace {

CChlButton::Loader& BitmapLoader() {
  // One loader, held in a function-local static, serves every CChlButton. An empty function means
  // the resources are used.
  static CChlButton::Loader loader;
  return loader;
}

}  // namespace

void CChlButton::SetBitmapLoader(Loader loader) { BitmapLoader() = std::move(loader); }

CChlButton::CChlButton() : m_crCaption(GetSysColor(COLOR_BTNTEXT)), m_crFace(GetSysColor(COLOR_BTNFACE)) {}

CChlButton::~CChlButton() { DestroyWindow(); }

const vyx::Picture* CChlButton::Load(UINT id) {
  // Every request is counted, including those that return nothing.
  ++m_loads;
  if (BitmapLoader()) return BitmapLoader()(id);
  return vyx::ui::LoadBitmapResource(id);
}

void CChlButton::SetStateBitmaps(UINT idNormal, UINT idPressed, UINT idHover, UINT idDisabled, UINT idReserved,
                                 short drawMode, short drawEdge, short margin, int paintStyle) {
  (void)idReserved;
  bool changed = false;
  struct SlotRef {
    UINT given;
    UINT* stored;
    const vyx::Picture** bmp;
  };
  for (const SlotRef& s :
       {SlotRef{idNormal, &m_nIdNormal, &m_bmpNormal}, SlotRef{idPressed, &m_nIdPressed, &m_bmpPressed},
        SlotRef{idHover, &m_nIdHover, &m_bmpHover}}) {
    // A slot is reloaded only when its id changes. Id 0 empties the slot.
    if (s.given == *s.stored) continue;
    *s.bmp = s.given > 0 ? Load(s.given) : nullptr;
    *s.stored = s.given;
    changed = true;
  }
  // A disabled id of 0 stands for the normal bitmap; the stored id is then
  // the normal id, so the same call again counts as a change.
  const bool disabledDiffers = idDisabled != m_nIdDisabled;
  if (disabledDiffers) m_bmpDisabled = nullptr;
  if (idDisabled > 0) {
    if (disabledDiffers) {
      m_bmpDisabled = Load(idDisabled);
      m_nIdDisabled = idDisabled;
      changed = true;
    }
  } else if (idNormal > 0) {
    m_bmpDisabled = Load(idNormal);
    m_nIdDisabled = idNormal;
    changed = true;
  } else if (disabledDiffers) {
    // The slot was emptied: its id goes with the bitmap, so giving the same
    // id back later loads it again.
    m_nIdDisabled = 0;
  }
  // With no change, the draw settings passed in are ignored. When the disabled id is 0 and the
  // normal id is not, each call counts as a change, loads again and applies the settings.
  if (!changed) return;
  m_nPaintStyle = paintStyle;
  // Draw mode is kept in 0..2 (copy, stretch, tile), and a negative margin becomes 0.
  m_nDrawMode = static_cast<short>(std::clamp<int>(drawMode, 0, 2));
  m_bDrawEdge = drawEdge;
  m_nMargin = margin < 0 ? 0 : margin;
}

void CChlButton::SetTipText(const std::string& text) {
  m_tip = text;
  // The text is kept either way; it reaches the tooltip only if the window already exists.
  if (IsWindowCreated()) SetToolTip(text);
}

std::vector<CChlButton::Tile> CChlButton::TileRects(SIZE bitmap, const RECT& target) {
  std::vector<Tile> tiles;
  if (bitmap.cx <= 0 || bitmap.cy <= 0) return tiles;
  // Tiles run row by row from the top-left, and the last row and column are cut to fit. A 16x16
  // bitmap on (0,0,40,20) gives six tiles, the last going to (32,16,40,20) from (0,0,8,4).
  for (LONG y = target.top; y < target.bottom; y += bitmap.cy) {
    const LONG h = std::min<LONG>(bitmap.cy, target.bottom - y);
    for (LONG x = target.left; x < target.right; x += bitmap.cx) {
      const LONG w = std::min<LONG>(bitmap.cx, target.right - x);
      tiles.push_back(Tile{RECT{x, y, x + w, y + h}, RECT{0, 0, w, h}});
    }
  }
  return tiles;
}

void CChlButton::Put(HDC dc, const vyx::Picture* bmp, const RECT& target) const {
  // A missing or empty bitmap or an empty target draws nothing, which lets callers pass an unset
  // slot.
  if (!bmp || bmp->empty() || target.Width() <= 0 || target.Height() <= 0) return;
  const vyx::PictureView v = bmp->view();
  switch (m_nDrawMode) {
    case 2:
      for (const Tile& t : TileRects(SIZE{bmp->width, bmp->height}, target)) dc->drawPicture(t.to, v, t.from);
      break;
    // Mode 1 stretches the whole bitmap over the target.
    case 1: dc->drawPicture(target, v, RECT{0, 0, bmp->width, bmp->height}); break;
    default: {
      // Copied 1:1 from the corner; a larger bitmap is cut at the item's edges.
      const LONG w = std::min<LONG>(target.Width(), bmp->width);
      const LONG h = std::min<LONG>(target.Height(), bmp->height);
      dc->drawPicture(RECT{target.left, target.top, target.left + w, target.top + h}, v, RECT{0, 0, w, h});
      break;
    }
  }
}

void CChlButton::DrawItem(DRAWITEMSTRUCT* dis) {
  // Paint style 0, which holds until SetStateBitmaps sets a style, and any style above 4 leave the
  // item unpainted.
  if (m_nPaintStyle < 1 || m_nPaintStyle > 4) return;
  HDC dc = dis->hDC;
  RECT item = dis->rcItem;
  const int w = item.Width(), h = item.Height();
  dc->setBkMode(TRANSPARENT);
  const std::string caption = GetWindowText();
  const SIZE ext = caption.empty() ? SIZE{0, 0} : dc->textExtent(caption);
  // The caption is centred from its single-line extent. For a 60x20 item and a 40x14 caption it
  // starts at (10,3) from the item's corner.
  const int cx = (w - ext.cx) / 2, cy = (h - ext.cy) / 2;
  auto drawCaption = [&](COLORREF colour, const RECT& clip) {
    if (caption.empty()) return;
    dc->setClipRect(clip);
    dc->setTextColor(colour);
    dc->textOut(item.left + cx, item.top + cy, caption);
    dc->resetClip();
  };

  // A disabled button gets no focus frame, no latched overlay and no hover bitmap, and its caption
  // uses the highlight colour.
  if (dis->itemState & ODS_DISABLED) {
    if (m_bmpDisabled) Put(dc, m_bmpDisabled, item);
    else dc->fillRect(item, m_crFace);
    if (m_bDrawEdge) dc->drawEdge(item, EDGE_RAISED, BF_RECT);
    drawCaption(GetSysColor(COLOR_BTNHIGHLIGHT), item);
    return;
  }
  if (dis->itemState & ODS_SELECTED) {
    if (m_bmpPressed) {
      Put(dc, m_bmpPressed, item);
      // The latch changes while painting: style 2 sets it on a pressed paint, and style 3 flips it
      // on each pressed paint.
      if (m_nPaintStyle == 2) m_bLatched = 1;
      else if (m_nPaintStyle == 3) m_bLatched = m_bLatched ? 0 : 1;
    } else {
      dc->fillRect(item, m_crFace);
    }
    if (m_bDrawEdge) dc->drawEdge(item, EDGE_SUNKEN, BF_RECT);
  } else {
    if (!m_bmpNormal) dc->fillRect(item, m_crFace);
    else Put(dc, (m_bHover && m_bmpHover) ? m_bmpHover : m_bmpNormal, item);
    if (m_bDrawEdge) dc->drawEdge(item, EDGE_RAISED, BF_RECT);
  }
  if ((dis->itemState & ODS_FOCUS) && m_nMargin > 0) {
    // From here, item is the rectangle shrunk by the margin, so the latched overlay and the
    // caption use it too.
    item = RECT{item.left + m_nMargin, item.top + m_nMargin, item.right - m_nMargin, item.bottom - m_nMargin};
    dc->frameRect(item, RGB(0, 0, 0));
  }
  // In styles 2 and 3 a latched button shows its pressed bitmap on top of whatever was drawn. An
  // unset pressed slot draws nothing.
  if ((m_nPaintStyle == 2 || m_nPaintStyle == 3) && m_bLatched) Put(dc, m_bmpPressed, item);
  drawCaption(m_crCaption, item);
}

BOOL CChlButton::OnEraseBkgnd(HDC) { return TRUE; }

void CChlButton::OnMouseMove(UINT flags, POINT pt) {
  if (!m_bHover) {
    // The repaint happens only on entering; later moves just pass on to the base class.
    m_bHover = 1;
    Invalidate();
  }
  vyx::ui::Wnd::OnMouseMove(flags, pt);
}

void CChlButton::OnMouseLeave() {
  m_bHover = 0;
  Invalidate();
}

void CChlButton::OnLButtonDown(UINT flags, POINT pt) {
  // The press ends the mouse-over look until the mouse moves again.
  if (m_bHover) m_bHover = 0;
  vyx::ui::Wnd::OnLButtonDown(flags, pt);
}

// Losing focus lets go of any mouse capture the button holds.
void CChlButton::OnKillFocus() { ReleaseCapture(); }
