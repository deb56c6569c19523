#include "bitmapsliderpaint.h"

namespace bitmapslider {

namespace {

bool LoadPair(SliderBitmap& normal, SliderBitmap& active, const PixelLoader& load, UINT id, UINT activeId,
              bool transparent, COLORREF key, int x, int y) {
  normal.clear();
  active.clear();
  auto make = [&](SliderBitmap& into, UINT bid) {
    std::optional<Pixels> px = load ? load(bid) : std::nullopt;
    if (!px || px->width <= 0 || px->height <= 0) return false;
    into.px = std::move(*px);
    if (transparent) {
      std::optional<std::vector<bool>> mask = MakeMask(into.px, key, x, y);
      if (!mask) return false;
      into.mask = std::move(*mask);
      into.transparent = true;
    }
    return true;
  };
  if (!make(normal, id) || (activeId != 0 && !make(active, activeId))) {
    normal.clear();
    active.clear();
    return false;
  }
  return true;
}

void Put(vyx::Dc& dc, const SliderBitmap& bmp, int dx, int dy, int sx, int sw) {
  for (int y = 0; y < bmp.px.height; ++y) {
    for (int x = sx; x < sx + sw && x < bmp.px.width; ++x) {
      if (x < 0) continue;
      const size_t i = static_cast<size_t>(y) * bmp.px.width + x;
      if (bmp.transparent && bmp.mask[i]) continue;
      dc.setPixel(dx + x - sx, dy + y, bmp.px.px[i]);
    }
  }
}

}  // namespace

bool SetChannelBitmaps(SliderCore& core, SliderBitmaps& b, const PixelLoader& load, UINT id, UINT activeId,
                       bool transparent, COLORREF key, int x, int y) {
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
  if (b.channel.empty()) core.SetChannelSize(client.cx, client.cy);
  return true;
}

void PaintSlider(vyx::Dc& dc, const SliderCore& core, const SliderBitmaps& b, bool wantFocus, bool hasFocus) {
  const PaintPlan plan = core.Plan(!b.channel.empty(), !b.activeChannel.empty(), !b.thumb.empty(),
                                   !b.activeThumb.empty(), wantFocus, hasFocus);
  if (plan.channel) {
    if (!plan.splitChannel) {
      Put(dc, b.channel, 0, 0, 0, b.channel.px.width);
    } else {
      Put(dc, b.channel, plan.split, 0, plan.split, b.channel.px.width - plan.split);
      Put(dc, b.activeChannel, 0, 0, 0, plan.split);
    }
  }
  if (plan.thumb) {
    const SliderBitmap& t = plan.activeThumb ? b.activeThumb : b.thumb;
    Put(dc, t, plan.thumbX, plan.thumbY, 0, t.px.width);
  }
  if (plan.focusRect) {
    // Dotted: every other pixel of the border.
    const int w = dc.width(), h = dc.height();
    for (int x = 0; x < w; x += 2) {
      dc.setPixel(x, 0, RGB(0, 0, 0));
      dc.setPixel(x, h - 1, RGB(0, 0, 0));
    }
    for (int y = 0; y < h; y += 2) {
      dc.setPixel(0, y, RGB(0, 0, 0));
      dc.setPixel(w - 1, y, RGB(0, 0, 0));
    }
  }
}

}  // namespace bitmapslider
