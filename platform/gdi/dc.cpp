// Dc: shapes, pixels and picture copies. Text is in text.cpp.
#include "platform/gdi/dc.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vyx {

namespace {

// Clamps right to left and bottom to top when the rectangles do not meet, so the result is empty
// with a non-negative size rather than inverted.
RECT intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Builds cairo's ARGB32 pixel as one 32-bit word, with opaque alpha and red in bits 16-23, while
// COLORREF keeps red in the low byte: RGB(255,0,0) becomes 0xFFFF0000.
inline uint32_t bgra(COLORREF c) {
  return 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

// The source column of every destination column of `dst` when `from` is
// stretched over `to` (nearest pixel centre), worked out once per blit rather
// than once per pixel; -1 where it falls outside a source `srcWidth` wide.
// True when every column has a source.
bool SourceColumns(const RECT& dst, const RECT& to, const RECT& from, int srcWidth, std::vector<int32_t>* cols) {
  const int64_t tw = to.Width(), fw = from.Width();
  cols->resize(static_cast<size_t>(dst.Width()));
  bool all = true;
  for (LONG x = dst.left; x < dst.right; ++x) {
    // The centre of destination column x maps to source column from.left +
    // ((2(x-to.left)+1)·fw)/(2·tw). With `to` 4 wide and `from` 2 wide, columns 0 to 3 take source
    // columns 0, 0, 1 and 1.
    const int64_t sx = from.left + ((2 * (x - to.left) + 1) * fw) / (2 * tw);
    const bool in = sx >= 0 && sx < srcWidth;
    (*cols)[static_cast<size_t>(x - dst.left)] = in ? static_cast<int32_t>(sx) : -1;
    all = all && in;
  }
  return all;
}

}  // namespace

Dc::Dc(int width, int height, COLORREF fill) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // init() must run before fillRect, which needs bits_, stride_ and clip_.
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
  init();
  fillRect({0, 0, width_, height_}, fill);
}

Dc::Dc(uint8_t* bgra, int width, int height, int stride) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // A null buffer, or a stride that is not whole pixels or is too small for a row, gives an empty
  // 0x0 surface. Otherwise cairo draws straight into the caller's memory, which must outlive this
  // Dc.
  if (!bgra || stride % 4 != 0 || stride < width_ * 4) {
    width_ = height_ = 0;
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
  } else {
    surface_ = cairo_image_surface_create_for_data(bgra, CAIRO_FORMAT_ARGB32, width_, height_, stride);
  }
  init();
}

// Starts as a surface of the picture's size, filled by the delegated constructor, and then copies
// the picture in.
Dc::Dc(const PictureView& picture) : Dc(picture.width, picture.height) {
  if (!picture.empty()) drawPicture(0, 0, picture);
}

Dc::~Dc() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

void Dc::init() {
  cr_ = cairo_create(surface_);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  bits_ = cairo_image_surface_get_data(surface_);
  stride_ = cairo_image_surface_get_stride(surface_);
  // A surface without pixel data keeps the size at 0x0, so every pixel loop below writes nothing.
  if (!bits_) width_ = height_ = 0;
  clip_ = {0, 0, width_, height_};
}

void Dc::flush() { cairo_surface_flush(surface_); }

void Dc::markDirty() { cairo_surface_mark_dirty(surface_); }

// Flushes first so that pending cairo drawing is in memory before the copy.
Picture Dc::toPicture() const {
  cairo_surface_flush(surface_);
  Picture p;
  p.assign(view());
  return p;
}

void Dc::setSource(COLORREF c) {
  cairo_set_source_rgb(cr_, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

void Dc::applyClip() {
  // cairo_clip only narrows the existing clip, so the clip is reset first and then set to clip_.
  cairo_reset_clip(cr_);
  cairo_rectangle(cr_, clip_.left, clip_.top, clip_.Width(), clip_.Height());
  cairo_clip(cr_);
}

void Dc::setClipRect(const RECT& r) {
  // Intersects with the current clip, so clips only ever narrow until resetClip is called.
  clip_ = intersect(clip_, r);
  applyClip();
}

void Dc::resetClip() {
  clip_ = {0, 0, width_, height_};
  applyClip();
}

// Writes pixels directly: the flush before lets cairo's own drawing land first, and the dirty mark
// after makes cairo reread this area.
void Dc::fillRect(const RECT& r, COLORREF c) {
  RECT f = intersect(r, clip_);
  if (f.IsEmpty()) return;
  cairo_surface_flush(surface_);
  const uint32_t v = bgra(c);
  for (LONG y = f.top; y < f.bottom; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(bits_ + static_cast<size_t>(y) * stride_);
    std::fill(row + f.left, row + f.right, v);
  }
  cairo_surface_mark_dirty_rectangle(surface_, f.left, f.top, f.Width(), f.Height());
}

void Dc::frameRect(const RECT& r, COLORREF c) {
  if (r.IsEmpty()) return;
  // Draws four strips one pixel wide, each clipped by fillRect.
  fillRect({r.left, r.top, r.right, r.top + 1}, c);
  fillRect({r.left, r.bottom - 1, r.right, r.bottom}, c);
  fillRect({r.left, r.top, r.left + 1, r.bottom}, c);
  fillRect({r.right - 1, r.top, r.right, r.bottom}, c);
}

void Dc::draw3dRect(const RECT& r, COLORREF topLeft, COLORREF bottomRight) {
  const LONG x = r.left, y = r.top, cx = r.Width(), cy = r.Height();
  if (cx <= 0 || cy <= 0) return;
  // Top and left stop one pixel short, so the bottom-right colour owns both far corners. For
  // {0,0,4,3}, the top strip is {0,0,3,1} and the right strip is {3,0,4,3}.
  fillRect({x, y, x + cx - 1, y + 1}, topLeft);
  fillRect({x, y, x + 1, y + cy - 1}, topLeft);
  fillRect({x + cx - 1, y, x + cx, y + cy}, bottomRight);
  fillRect({x, y + cy - 1, x + cx, y + cy}, bottomRight);
}

RECT Dc::drawEdge(const RECT& r, UINT edge, UINT flags) {
  const COLORREF hilight = RGB(255, 255, 255), light = RGB(227, 227, 227), shadow = RGB(160, 160, 160),
                 dark = RGB(105, 105, 105);
  RECT in = r;
  // Each ring draws one-pixel lines on the sides named in flags and then shrinks `in` on those
  // sides. The inner ring therefore sits inside the outer one, and the returned rectangle is what
  // lies within the border.
  auto ring = [&](COLORREF tl, COLORREF br) {
    if (in.IsEmpty()) return;
    if (flags & BF_TOP) fillRect({in.left, in.top, in.right, in.top + 1}, tl);
    if (flags & BF_LEFT) fillRect({in.left, in.top, in.left + 1, in.bottom}, tl);
    if (flags & BF_BOTTOM) fillRect({in.left, in.bottom - 1, in.right, in.bottom}, br);
    if (flags & BF_RIGHT) fillRect({in.right - 1, in.top, in.right, in.bottom}, br);
    if (flags & BF_TOP) ++in.top;
    if (flags & BF_LEFT) ++in.left;
    if (flags & BF_BOTTOM) --in.bottom;
    if (flags & BF_RIGHT) --in.right;
  };
  if (edge & BDR_RAISEDOUTER) ring(light, dark);
  else if (edge & BDR_SUNKENOUTER) ring(shadow, hilight);
  if (edge & BDR_RAISEDINNER) ring(hilight, shadow);
  else if (edge & BDR_SUNKENINNER) ring(dark, light);
  return in;
}

void Dc::rectangle(const RECT& r, const COLORREF* fill) {
  if (fill) fillRect(r, *fill);
  if (penWidth_ == 1) {
    frameRect(r, penColor_);
  } else {
    // A pen n pixels wide is drawn as n nested frames stepping inward, so the outline stays inside
    // r.
    for (int i = 0; i < penWidth_; ++i) frameRect({r.left + i, r.top + i, r.right - i, r.bottom - i}, penColor_);
  }
}

void Dc::setPixel(int x, int y, COLORREF c) {
  if (x < clip_.left || y < clip_.top || x >= clip_.right || y >= clip_.bottom) return;
  cairo_surface_flush(surface_);
  reinterpret_cast<uint32_t*>(bits_ + static_cast<size_t>(y) * stride_)[x] = bgra(c);
  cairo_surface_mark_dirty_rectangle(surface_, x, y, 1, 1);
}

COLORREF Dc::getPixel(int x, int y) const {
  // Outside the surface, returns 0xFFFFFFFF, which RGB() can never produce because it keeps only
  // 24 bits.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0xFFFFFFFFu;
  cairo_surface_flush(surface_);
  const uint32_t v = reinterpret_cast<const uint32_t*>(bits_ + static_cast<size_t>(y) * stride_)[x];
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

void Dc::line(int x0, int y0, int x1, int y1, COLORREF c, int width) {
  if (width <= 1) {
    // Bresenham, the end point left out as GDI does.
    cairo_surface_flush(surface_);
    const uint32_t v = bgra(c);
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    // The loop stops on reaching (x1,y1) before writing it. Each point is tested against clip_
    // here, because this path writes memory directly and bypasses cairo's clip.
    int err = dx + dy;
    int x = x0, y = y0;
    while (!(x == x1 && y == y1)) {
      if (x >= clip_.left && y >= clip_.top && x < clip_.right && y < clip_.bottom)
        reinterpret_cast<uint32_t*>(bits_ + static_cast<size_t>(y) * stride_)[x] = v;
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
    cairo_surface_mark_dirty(surface_);
    return;
  }
  setSource(c);
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
  // Cairo pixel centres lie at half coordinates, so the 0.5 offset centres the stroke on the
  // pixels.
  cairo_move_to(cr_, x0 + 0.5, y0 + 0.5);
  cairo_line_to(cr_, x1 + 0.5, y1 + 0.5);
  cairo_stroke(cr_);
}

// Draws from the current point with the pen and then moves the current point to the end, which the
// line itself left unwritten.
void Dc::lineTo(int x, int y) {
  line(cur_.x, cur_.y, x, y, penColor_, penWidth_);
  cur_ = {x, y};
}

void Dc::ellipse(const RECT& r, const COLORREF* fill) {
  if (r.IsEmpty()) return;
  const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
  const double rx = r.Width() / 2.0, ry = r.Height() / 2.0;
  // The path is a unit circle under a translate and scale that is restored before stroking, so the
  // pen keeps a uniform width. The 0.01 floor keeps the scale non-zero.
  auto path = [&](double inset) {
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, std::max(rx - inset, 0.01), std::max(ry - inset, 0.01));
    cairo_new_path(cr_);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr_);
  };
  if (fill) {
    path(0);
    setSource(*fill);
    cairo_fill(cr_);
  }
  // The outline path is inset by half the pen width so that the stroke stays inside r.
  path(penWidth_ / 2.0);
  setSource(penColor_);
  cairo_set_line_width(cr_, penWidth_);
  cairo_stroke(cr_);
}

void Dc::polygon(const POINT* pts, int count, const COLORREF* fill) {
  if (!pts || count < 2) return;
  if (fill) {
    cairo_new_path(cr_);
    cairo_move_to(cr_, pts[0].x, pts[0].y);
    for (int i = 1; i < count; ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
    cairo_close_path(cr_);
    setSource(*fill);
    cairo_fill(cr_);
  }
  // Outline edges go through line(), each leaving out its end point, which the next edge then
  // starts from; the last edge closes back to pts[0].
  for (int i = 0; i < count; ++i) {
    const POINT& a = pts[i];
    const POINT& b = pts[(i + 1) % count];
    line(a.x, a.y, b.x, b.y, penColor_, penWidth_);
  }
}

void Dc::bitBlt(int x, int y, int w, int h, const Dc& src, int sx, int sy) {
  // Source and destination are the same size, so drawPicture takes its per-row copy path.
  drawPicture(RECT{x, y, x + w, y + h}, src.view(), RECT{sx, sy, sx + w, sy + h});
}

void Dc::stretchBlt(const RECT& to, const Dc& src, const RECT& from) {
  // drawPicture reads src's memory directly, so any cairo drawing on src must be flushed first.
  cairo_surface_flush(src.surface_);
  drawPicture(to, src.view(), from);
}

void Dc::drawPicture(int x, int y, const PictureView& src) {
  drawPicture(RECT{x, y, x + src.width, y + src.height}, src, RECT{0, 0, src.width, src.height});
}

void Dc::drawPicture(const RECT& to, const PictureView& src, const RECT& from) {
  if (src.empty() || to.IsEmpty() || from.IsEmpty()) return;
  const RECT dst = intersect(to, clip_);
  if (dst.IsEmpty()) return;
  cairo_surface_flush(surface_);
  const int64_t tw = to.Width(), th = to.Height(), fw = from.Width(), fh = from.Height();
  // When the sizes are equal, each row is copied with memcpy. Otherwise each pixel is picked
  // through the column table, and each row through the same nearest-centre formula.
  const bool same = tw == fw && th == fh;
  thread_local std::vector<int32_t> cols;
  // A row may be copied from the one above when it wrote every pixel and the
  // source is another picture.
  const bool reuseRows = !same && SourceColumns(dst, to, from, src.width, &cols) && src.data != bits_;
  const uint32_t* prevIn = nullptr;
  const uint32_t* prevOut = nullptr;
  for (LONG y = dst.top; y < dst.bottom; ++y) {
    const int64_t sy = same ? from.top + (y - to.top) : from.top + ((2 * (y - to.top) + 1) * fh) / (2 * th);
    uint32_t* out = reinterpret_cast<uint32_t*>(bits_ + static_cast<size_t>(y) * stride_);
    // Rows whose source row falls outside the picture are left as they were.
    if (sy < 0 || sy >= src.height) continue;
    const uint32_t* in = reinterpret_cast<const uint32_t*>(src.row(static_cast<int>(sy)));
    if (same) {
      LONG x0 = dst.left, x1 = dst.right;
      const int64_t shift = from.left - to.left;
      // Clamps so that source columns x0+shift up to x1+shift stay within 0 and src.width. With
      // from.left 0 and to.left 5, shift is -5 and x0 becomes at least 5.
      x0 = static_cast<LONG>(std::max<int64_t>(x0, -shift));
      x1 = static_cast<LONG>(std::min<int64_t>(x1, src.width - shift));
      if (x1 > x0) std::memcpy(out + x0, in + x0 + shift, static_cast<size_t>(x1 - x0) * 4);
      continue;
    }
    if (in == prevIn) {
      // The same source row as the row above (a stretch taller than its
      // source): the same pixels.
      std::memcpy(out + dst.left, prevOut + dst.left, static_cast<size_t>(dst.Width()) * 4);
      continue;
    }
    // Columns that SourceColumns marked -1 leave the destination pixel untouched.
    const int32_t* col = cols.data();
    for (LONG x = dst.left; x < dst.right; ++x, ++col) {
      if (*col >= 0) out[x] = in[*col];
    }
    // prevIn is set only when reuseRows holds, so without it the row copy above is never taken.
    if (reuseRows) {
      prevIn = in;
      prevOut = out;
    }
  }
  cairo_surface_mark_dirty_rectangle(surface_, dst.left, dst.top, dst.Width(), dst.Height());
}

void Dc::transparentBlt(const RECT& to, const Dc& src, const RECT& from, COLORREF key) {
  if (to.IsEmpty() || from.IsEmpty()) return;
  const RECT dst = intersect(to, clip_);
  if (dst.IsEmpty()) return;
  cairo_surface_flush(src.surface_);
  cairo_surface_flush(surface_);
  // Colours compare on RGB alone, ignoring the source alpha. Matching pixels are skipped, and the
  // rest are written opaque.
  const uint32_t k = bgra(key) & 0x00FFFFFFu;
  const PictureView s = src.view();
  const int64_t th = to.Height(), fh = from.Height();
  thread_local std::vector<int32_t> cols;
  // Always samples through the column table, even at equal sizes, where each column maps to
  // itself: ((2d+1)·fw)/(2·fw) is d.
  SourceColumns(dst, to, from, s.width, &cols);
  for (LONG y = dst.top; y < dst.bottom; ++y) {
    const int64_t sy = from.top + ((2 * (y - to.top) + 1) * fh) / (2 * th);
    if (sy < 0 || sy >= s.height) continue;
    const uint32_t* in = reinterpret_cast<const uint32_t*>(s.row(static_cast<int>(sy)));
    uint32_t* out = reinterpret_cast<uint32_t*>(bits_ + static_cast<size_t>(y) * stride_);
    const int32_t* col = cols.data();
    for (LONG x = dst.left; x < dst.right; ++x, ++col) {
      if (*col < 0) continue;
      const uint32_t p = in[*col];
      if ((p & 0x00FFFFFFu) != k) out[x] = p | 0xFF000000u;
    }
  }
  cairo_surface_mark_dirty_rectangle(surface_, dst.left, dst.top, dst.Width(), dst.Height());
}

}  // namespace vyx
