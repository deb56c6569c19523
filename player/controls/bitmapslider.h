#pragma once
// CBitmapSlider's rules without a window: the range and position, the
// mapping between a position and the pixel of the thumb's centre, the mouse
// drag, the keys, the colour-key mask of a transparent bitmap and what one
// paint draws. The window class paints from these answers.
#include <cstdint>
#include <optional>
#include <vector>

#include "player/controls/ctlbitmap.h"
#include "platform/base/wintypes.h"

namespace bitmapslider {

inline constexpr UINT kMsgMoving = 0x28D1;  // posted while the thumb is dragged
inline constexpr UINT kMsgMoved = 0x28D2;   // posted on button up and after keys
inline constexpr COLORREF kKeyFromPixel = 0xFF000000u;

inline constexpr UINT kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24;
inline constexpr UINT kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28;

// A message the slider posts to its parent: lParam is the position.
struct Post {
  UINT msg;
  int pos;
  bool operator==(const Post&) const = default;
};

// What one paint draws, in client pixels.
struct PaintPlan {
  bool channel = false;       // draw the channel
  bool splitChannel = false;  // active part 0..split, normal part split..end
  int split = 0;
  bool thumb = false;
  bool activeThumb = false;
  int thumbX = 0;
  int thumbY = 0;
  bool focusRect = false;
};

// Where a trackbar key moves the thumb, before the slider keeps it inside its
// range: Left and Up one back, Right and Down one on, Page Up and Page Down a
// page, Home and End the ends. nullopt for any other key.
std::optional<int> TrackbarKeyTarget(UINT vk, int pos, int min, int max, int page);

class SliderCore {
 public:
  void SetRangeMax(int v) { m_max = v; }
  void SetRangeMin(int v) { m_min = v; }
  void SetRange(int lo, int hi) {
    m_min = lo;
    m_max = hi;
  }
  int GetRangeMax() const { return m_max; }
  int GetRangeMin() const { return m_min; }
  // Kept within minimum..maximum (the maximum is applied first).
  void SetPos(int pos);
  int GetPos() const { return m_pos; }
  // Returns the previous page size.
  int SetPageSize(int size);
  int GetPageSize() const { return m_page; }
  void SetMargin(int left, int top, int right, int bottom);
  void SetMarginLeft(int v) { m_marginLeft = v; }
  void SetMarginTop(int v) { m_marginTop = v; }
  void SetMarginRight(int v) { m_marginRight = v; }
  void SetMarginBottom(int v) { m_marginBottom = v; }
  void SetChannelSize(int w, int h) {
    m_channelW = w;
    m_channelH = h;
  }
  void SetThumbSize(int w, int h) {
    m_thumbW = w;
    m_thumbH = h;
  }
  int ThumbWidth() const { return m_thumbW; }
  int ThumbHeight() const { return m_thumbH; }

  // Turning the slider off ends a drag; true when one was ended (the window
  // then lets the mouse go).
  bool Enable(bool on);
  bool IsEnabled() const { return m_enabled; }
  bool IsDragging() const { return m_dragging; }

  // Pixel of the thumb's centre for a position, and the position under a
  // pixel. An empty range or a channel with no room for the thumb to travel
  // keeps the thumb at the start and maps every pixel to the minimum.
  int PixelOf(int pos) const;
  int PosOf(int x) const;

  // Mouse and keys; each answers the message to post, if any. A disabled
  // slider ignores all of them.
  std::optional<Post> LButtonDown(int x);
  std::optional<Post> MouseMove(int x);
  std::optional<Post> LButtonUp();
  std::optional<Post> KeyDown(UINT vk);
  // The mouse was taken away during a drag: the drag ends as a button-up
  // would end it (nothing when not dragging).
  std::optional<Post> CaptureLost();

  // hasChannel/hasThumb: the bitmaps are set; the active flags: an active
  // variant exists.
  PaintPlan Plan(bool hasChannel, bool activeChannel, bool hasThumb, bool activeThumb, bool wantFocus,
                 bool hasFocus) const;

 private:
  int UsableLength() const { return m_channelW - m_marginLeft - m_marginRight - m_thumbW; }

  int m_max = 100;
  int m_min = 0;
  int m_pos = 0;
  int m_page = 20;
  int m_channelW = 0, m_channelH = 0;
  int m_thumbW = 0, m_thumbH = 0;
  int m_marginLeft = 0, m_marginRight = 0, m_marginTop = 0, m_marginBottom = 0;
  int m_dragOffset = 0;
  bool m_dragging = false;
  bool m_enabled = true;
};

// A bitmap as COLORREF pixels, row by row.
using Pixels = CBitmap;

// The colour-key mask of a transparent bitmap: true (white) where the bitmap
// has the key colour. Those pixels of the bitmap turn black, so the mask drawn
// with AND and then the bitmap with OR shows the background through them.
// key kKeyFromPixel reads the key from pixel (x, y); nullopt when that pixel
// lies outside the bitmap.
std::optional<std::vector<bool>> MakeMask(Pixels& bitmap, COLORREF key, int x, int y);

}  // namespace bitmapslider
