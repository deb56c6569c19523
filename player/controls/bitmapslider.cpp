/*
 * Keeps a bitmap slider's state without a window: its range, position, page size, margins, channel
 * and thumb sizes, and the drag. PixelOf and PosOf map between a position and the pixel of the
 * thumb's centre over the channel's usable length. The mouse handlers go through them, clamping
 * the pixel first and then the position with SetPos. Each handler answers the message the window
 * should post, and Plan turns the same state into what one paint draws.
 */
#include "player/controls/bitmapslider.h"

#include <algorithm>

namespace bitmapslider {

void SliderCore::SetPos(int pos) {
  // The maximum is applied before the minimum. With min 10 and max 5 every pos ends at 10, and
  // with 0..100 a pos of 150 becomes 100.
  if (pos > m_max) pos = m_max;
  if (pos < m_min) pos = m_min;
  m_pos = pos;
}

int SliderCore::SetPageSize(int size) {
  const int old = m_page;
  // Any value is stored, and KeyDown steps by it for Page Up and Page Down.
  m_page = size;
  return old;
}

void SliderCore::SetMargin(int left, int top, int right, int bottom) {
  m_marginLeft = left;
  m_marginTop = top;
  m_marginRight = right;
  m_marginBottom = bottom;
}

bool SliderCore::Enable(bool on) {
  m_enabled = on;
  if (!on && m_dragging) {
    m_dragging = false;
    return true;
  }
  return false;
}

int SliderCore::PixelOf(int pos) const {
  // Example: a channel of 120, no margins and a thumb of 20 give start 10 and a usable length of
  // 100. In range 0..100, pos 50 maps to pixel 60.
  const int start = m_marginLeft + m_thumbW / 2;
  const int length = UsableLength();
  if (m_max == m_min || length <= 0) return start;
  const double share = (static_cast<double>(pos) - m_min) / (static_cast<double>(m_max) - m_min);
  return static_cast<int>(length * share) + start;
}

int SliderCore::PosOf(int x) const {
  const int length = UsableLength();
  if (m_max == m_min || length <= 0) return m_min;
  // The inverse, truncated toward zero and not clamped here: x 60 in the same setup gives (60 -
  // 10) / 100 = 0.5, so pos 50.
  const double along = (static_cast<double>(x) - m_marginLeft - m_thumbW / 2) / length;
  return static_cast<int>(m_min + along * (static_cast<double>(m_max) - m_min));
}

std::optional<Post> SliderCore::LButtonDown(int x) {
  if (!m_enabled) return std::nullopt;
  m_dragging = true;
  const int centre = PixelOf(m_pos);
  const int away = x - centre;
  // A press within half a thumb of the centre keeps its distance from it, so the thumb does not
  // jump. A press farther away gives offset 0, and the centre jumps to the pointer.
  m_dragOffset = (away > m_thumbW / 2 || away < -(m_thumbW / 2)) ? 0 : away;
  return MouseMove(x);
}

std::optional<Post> SliderCore::MouseMove(int x) {
  if (!m_dragging || !m_enabled) return std::nullopt;
  const int lo = m_thumbW / 2 + m_marginLeft;
  // Keeps the whole thumb inside the channel and its margins.
  const int hi = m_channelW - m_marginRight - m_thumbW / 2;
  int t = x - m_dragOffset;
  t = std::min(t, hi);
  t = std::max(t, lo);
  // Nothing is posted when the thumb would land on its current pixel.
  if (t == PixelOf(m_pos)) return std::nullopt;
  SetPos(PosOf(t));
  return Post{kMsgMoving, m_pos};
}

std::optional<Post> SliderCore::LButtonUp() {
  if (!m_enabled) return std::nullopt;
  // Posts the final position even without a drag, as long as the slider is enabled.
  m_dragging = false;
  return Post{kMsgMoved, m_pos};
}

std::optional<Post> SliderCore::CaptureLost() {
  // Unlike the button handlers, this runs on a disabled slider too, but only while a drag is on.
  if (!m_dragging) return std::nullopt;
  m_dragging = false;
  return Post{kMsgMoved, m_pos};
}

std::optional<int> TrackbarKeyTarget(UINT vk, int pos, int min, int max, int page) {
  switch (vk) {
    case kVkPrior: return pos - page;
    case kVkNext: return pos + page;
    case kVkEnd: return max;
    case kVkHome: return min;
    case kVkLeft:
    case kVkUp: return pos - 1;
    case kVkRight:
    case kVkDown: return pos + 1;
    default: return std::nullopt;
  }
}

std::optional<Post> SliderCore::KeyDown(UINT vk) {
  if (!m_enabled) return std::nullopt;
  // The target may lie outside the range, and SetPos brings it back. The message is posted even
  // when the position does not change, e.g. Home at the minimum.
  const std::optional<int> to = TrackbarKeyTarget(vk, m_pos, m_min, m_max, m_page);
  if (!to) return std::nullopt;
  SetPos(*to);
  return Post{kMsgMoved, m_pos};
}

PaintPlan SliderCore::Plan(bool hasChannel, bool activeChannel, bool hasThumb, bool activeThumb, bool wantFocus,
                           bool hasFocus) const {
  PaintPlan p;
  const int c = PixelOf(m_pos);
  p.channel = hasChannel;
  // split is the pixel of the thumb's centre. The active channel covers 0..split only when the
  // slider is enabled.
  p.splitChannel = hasChannel && activeChannel && m_enabled;
  p.split = c;
  p.thumb = hasThumb && m_enabled;
  // The active thumb shows only during a drag.
  p.activeThumb = p.thumb && m_dragging && activeThumb;
  p.thumbX = c - m_thumbW / 2;
  p.thumbY = m_marginTop;
  p.focusRect = wantFocus && hasFocus && m_enabled;
  return p;
}

std::optional<std::vector<bool>> MakeMask(Pixels& bitmap, COLORREF key, int x, int y) {
  if (key == kKeyFromPixel) {
    if (x < 0 || y < 0 || x >= bitmap.width || y >= bitmap.height) return std::nullopt;
    // The key is read before any pixel is changed.
    key = bitmap.at(x, y);
  }
  // The mask has one entry per pixel, in the bitmap's row-by-row order.
  std::vector<bool> mask(bitmap.px.size());
  for (size_t i = 0; i < bitmap.px.size(); ++i) {
    if (bitmap.px[i] == key) {
      mask[i] = true;
      bitmap.px[i] = 0;
    }
  }
  return mask;
}

}  // namespace bitmapslider
