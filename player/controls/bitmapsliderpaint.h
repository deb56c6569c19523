#pragma once
// The bitmap slider's bitmaps and its painting into a Dc, from the rules of
// SliderCore.
#include <functional>
#include <optional>

#include "player/controls/bitmapslider.h"
#include "platform/gdi/dc.h"

namespace bitmapslider {

// One bitmap as the slider keeps it: its pixels (the key colour turned black
// when transparent) and its mask.
struct SliderBitmap {
  Pixels px;
  std::vector<bool> mask;
  bool transparent = false;
  bool empty() const { return px.width == 0; }
  void clear() { *this = SliderBitmap(); }
};

struct SliderBitmaps {
  SliderBitmap channel, activeChannel, thumb, activeThumb;
};

// Bitmap resources by id; nullopt when one does not load.
using PixelLoader = std::function<std::optional<Pixels>(UINT id)>;

// Sets the channel bitmaps (id 0 drops them): the channel size becomes the
// bitmap's. False when a bitmap does not load or its key pixel lies outside
// it; the channel is then left without bitmaps.
bool SetChannelBitmaps(SliderCore& core, SliderBitmaps& b, const PixelLoader& load, UINT id, UINT activeId,
                       bool transparent, COLORREF key, int x, int y);
// Sets the thumb bitmaps likewise; without a channel bitmap the channel is
// the client area.
bool SetThumbBitmaps(SliderCore& core, SliderBitmaps& b, const PixelLoader& load, UINT id, UINT activeId,
                     bool transparent, COLORREF key, int x, int y, SIZE client);

// What a window keeps between paints: whether its focus rectangle is on the
// screen, and the background saved under the thumb (for a transparent
// channel or none, where the thumb is drawn over what was there).
struct PaintMemory {
  bool focusDrawn = false;
  int savedX = -1;
  int savedY = -1;
  CBitmap saved;
};

// Paints the whole control into dc (already holding its background). The
// focus rectangle is dotted and drawn by inverting, so drawing it twice
// removes it.
void PaintSlider(vyx::Dc& dc, const SliderCore& core, const SliderBitmaps& b, bool wantFocus, bool hasFocus,
                 PaintMemory* memory = nullptr);
void DrawFocusRect(vyx::Dc& dc, const RECT& r);

}  // namespace bitmapslider
