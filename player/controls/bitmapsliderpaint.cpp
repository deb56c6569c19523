/*
 * Loads the slider's bitmaps and paints the control from SliderCore's plan. Bitmaps come in normal
 * and active pairs through a loader callback. A pair loads whole or not at all, and setting it
 * sizes the channel or thumb in the core. PaintSlider draws in a fixed order: it removes the
 * previous focus rectangle, lays the channel, restores the background saved under the old thumb,
 * saves what lies under the new thumb, and draws the thumb and then the focus rectangle.
 * PaintMemory carries the saved background and the focus flag from one paint to the next.
 */
#include "player/controls/bitmapsliderpaint.h"

namespace bitmapslider {

namespace {

bool LoadPair(SliderBitmap& normal, SliderBitmap& active, const PixelLoader& load, UINT id, UINT activeId,
              bool transparent, COLORREF key, int x, int y) {
  // Both bitmaps are cleared first, so an earlier pair never survives a reload.
  normal.clear();
  active.clear();
  auto make = [&](SliderBitmap& into, UINT bid) {
    std::optional<Pixels> px = load ? load(bid) : std::nullopt;
    // A missing loader, a failed load or a bitmap without width or height counts as failure.
    if (!px || px->width <= 0 || px->height <= 0) return false;
    into.px = std::move(*px);
    if (transparent) {
      // With kKeyFromPixel, each bitmap of the pair reads its own key at (x, y).
      std::optional<std::vector<bool>> mask = MakeMask(into.px, key, x, y);
      if (!mask) return false;
      into.mask = std::move(*mask);
      into.transparent = true;
    }
    return true;
  };
  // The active bitmap is skipped when its id is 0. Any failure clears both bitmaps, so the pair is
  // all or nothing.
  if (!make(normal, id) || (activeId != 0 && !make(active, activeId))) {
    normal.clear();
    active.clear();
    return false;
  }
  return true;
}

void Put(vyx::Dc& dc, const SliderBitmap& bmp, int dx, int dy, int sx, int sw) {
  for (int y = 0; y < bmp.px.height; ++y) {
    // Copies columns sx..sx+sw, clipped to the bitmap, to dx onwards: sx 30 and sw 20 draw columns
    // 30..49 at dx..dx+19.
    for (int x = sx; x < sx + sw && x < bmp.px.width; ++x) {
      if (x < 0) continue;
      const size_t i = static_cast<size_t>(y) * bmp.px.width + x;
      // Masked pixels are skipped, so whatever lies under them stays.
      if (bmp.transparent && bmp.mask[i]) continue;
      dc.setPixel(dx + x - sx, dy + y, bmp.px.px[i]);
    }
  }
}

}  // namespace

bool SetChannelBitmaps(SliderCore& core, SliderBitmaps& b, const PixelLoader& load, UINT id, UINT activeId,
                       bool transparent, COLORREF key, int x, int y) {
  // Id 0 drops the channel bitmaps but leaves the core's channel size as it was.
  if (id == 0) {
    b.channel.clear();
    b.activeChannel.clear();
    return true;
  }
  if (!LoadPair(b.channel, b.activeChannel, load, id, activeId, transparent, key, x, y)) return false;
  core.SetChannelSize(b.channel.px.width, b.channel.px.height);
  return true;
}

bool SetThumbBitmaps(SliderCore& core, SliderBitmaps& b, const PixelLoader& load, UINT id, UINT activeId,
                     bool transparent, COLORREF key, int x, int y, SIZE client) {
  if (id == 0) {
    b.thumb.clear();
    b.activeThumb.clear();
    return true;
  }
  if (!LoadPair(b.thumb, b.activeThumb, load, id, activeId, transparent, key, x, y)) return false;
  core.SetThumbSize(b.thumb.px.width, b.thumb.px.height);
  // Without a channel bitmap the thumb travels over the whole client area. A channel set later
  // replaces this size.
  if (b.channel.empty()) core.SetChannelSize(client.cx, client.cy);
  return true;
}

void DrawFocusRect(vyx::Dc& dc, const RECT& r) {
  if (r.IsEmpty()) return;
  auto invert = [&dc](int x, int y) {
    const COLORREF c = dc.getPixel(x, y);
    // Pixels that read 0xFFFFFFFF are left alone. Others have their colour bits inverted, which a
    // second pass undoes.
    if (c != 0xFFFFFFFFu) dc.setPixel(x, y, (~c) & 0x00FFFFFFu);
  };
  for (int x = r.left; x < r.right; x += 2) {
    invert(x, r.top);
    // A one-row rectangle is inverted once, because inverting it twice would cancel.
    if (r.bottom - 1 > r.top) invert(x, r.bottom - 1);
  }
  // The sides run from two below the top to above the bottom row, so no corner pixel is inverted
  // twice.
  for (int y = r.top + 2; y < r.bottom - 1; y += 2) {
    invert(r.left, y);
    if (r.right - 1 > r.left) invert(r.right - 1, y);
  }
}

void PaintSlider(vyx::Dc& dc, const SliderCore& core, const SliderBitmaps& b, bool wantFocus, bool hasFocus,
                 PaintMemory* memory) {
  PaintMemory scratch;
  // Without the caller's memory, nothing carries over to the next paint.
  PaintMemory& mem = memory ? *memory : scratch;
  const RECT client{0, 0, dc.width(), dc.height()};
  // With no channel, or a transparent one, the background shows through, so the old focus
  // rectangle and the old thumb have to be undone here.
  const bool overBackground = b.channel.empty() || b.channel.transparent;
  const PaintPlan plan = core.Plan(!b.channel.empty(), !b.activeChannel.empty(), !b.thumb.empty(),
                                   !b.activeThumb.empty(), wantFocus, hasFocus);
  // Inverting again removes the focus rectangle drawn the last time.
  if (mem.focusDrawn && overBackground) {
    DrawFocusRect(dc, client);
    mem.focusDrawn = false;
  }
  if (plan.channel) {
    if (!plan.splitChannel) {
      Put(dc, b.channel, 0, 0, 0, b.channel.px.width);
    } else {
      // The normal channel is drawn right of the thumb's centre and the active channel left of it.
      Put(dc, b.channel, plan.split, 0, plan.split, b.channel.px.width - plan.split);
      Put(dc, b.activeChannel, 0, 0, 0, plan.split);
    }
  }
  // Puts back the background from under the spot where the thumb was last drawn.
  if (mem.savedX >= 0) {
    mem.saved.DrawTo(dc, mem.savedX, mem.savedY);
    mem.savedX = mem.savedY = -1;
  }
  if (plan.thumb) {
    const SliderBitmap& t = plan.activeThumb ? b.activeThumb : b.thumb;
    if (overBackground) {
      // Saves what lies under the new thumb so the next paint can restore it.
      mem.saved = CBitmap::FromDc(dc, plan.thumbX, plan.thumbY, core.ThumbWidth(), core.ThumbHeight());
      mem.savedX = plan.thumbX;
      mem.savedY = plan.thumbY;
    }
    Put(dc, t, plan.thumbX, plan.thumbY, 0, t.px.width);
  }
  if (plan.focusRect) {
    // Drawn last, over the thumb, and remembered so the next paint can remove it.
    DrawFocusRect(dc, client);
    mem.focusDrawn = true;
  }
}

}  // namespace bitmapslider
