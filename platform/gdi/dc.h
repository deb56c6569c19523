#pragma once
// Dc: a small GDI-like drawing context over a cairo image surface, with pango
// for text. It is the HDC of the system: decoders hand it to draw callbacks,
// the stream player draws its OSD on it, and owner-drawn controls paint on it.
//
// Pixels are 32-bit BGRA in memory (cairo's ARGB32 on little-endian), rows top
// first. Antialiasing is off and coordinates are whole pixels, so drawing is
// exact to the pixel: a rectangle (l, t, r, b) covers columns l..r-1 and rows
// t..b-1, as in GDI.
//
// Colours are COLORREF (0x00BBGGRR). Drawn pixels get alpha 255.
//
// Fonts: the family names "宋体", "新宋体" and "SimSun" are served by
// WenQuanYi Micro Hei through a fontconfig alias the library loads once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"
#include "platform/window/picture.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

// DrawText format flags (Windows values).
#ifndef DT_TOP
#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_WORDBREAK 0x00000010u
#define DT_SINGLELINE 0x00000020u
#define DT_EXPANDTABS 0x00000040u
#define DT_NOCLIP 0x00000100u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u
#define DT_END_ELLIPSIS 0x00008000u
#define DT_PATH_ELLIPSIS 0x00004000u
#define DT_WORD_ELLIPSIS 0x00040000u
#endif

// Background modes.
#ifndef TRANSPARENT
#define TRANSPARENT 1
#define OPAQUE 2
#endif

// DrawEdge edges and borders (Windows values).
#ifndef BDR_RAISEDOUTER
#define BDR_RAISEDOUTER 0x0001u
#define BDR_SUNKENOUTER 0x0002u
#define BDR_RAISEDINNER 0x0004u
#define BDR_SUNKENINNER 0x0008u
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define EDGE_BUMP (BDR_RAISEDOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001u
#define BF_TOP 0x0002u
#define BF_RIGHT 0x0004u
#define BF_BOTTOM 0x0008u
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#endif

namespace vyx {

// A logical font: family (UTF-8), height in pixels (the cell height, as a
// negative lfHeight gives in GDI), weight and style.
struct Font {
  std::string family = "宋体";
  int pixelHeight = 12;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

class VYX_EXPORT Dc {
 public:
  // A new picture of width x height, filled with `fill` (alpha 255).
  Dc(int width, int height, COLORREF fill = RGB(0, 0, 0));
  // Draws straight into pixels owned by the caller (BGRA, `stride` bytes per
  // row; stride must be a multiple of 4); they must outlive the Dc.
  Dc(uint8_t* bgra, int width, int height, int stride);
  // A copy of a picture.
  explicit Dc(const PictureView& picture);
  ~Dc();
  Dc(const Dc&) = delete;
  Dc& operator=(const Dc&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  uint8_t* bits() { return bits_; }
  const uint8_t* bits() const { return bits_; }
  // The pixels as a picture view (valid while the Dc lives). Call flush()
  // first when cairo drew since the last look (the drawing calls here do).
  PictureView view() const { return {bits_, width_, height_, stride_}; }
  Picture toPicture() const;
  // For drawing this class does not cover; call flush()/markDirty() around it.
  cairo_t* cairo() { return cr_; }
  void flush();
  // After writing pixels through bits(): cairo drops what it may have kept.
  void markDirty();

  // --- state -------------------------------------------------------------
  void setTextColor(COLORREF c) { textColor_ = c; }
  COLORREF textColor() const { return textColor_; }
  void setBkColor(COLORREF c) { bkColor_ = c; }
  COLORREF bkColor() const { return bkColor_; }
  void setBkMode(int mode) { bkMode_ = mode; }
  int bkMode() const { return bkMode_; }
  void selectFont(const Font& f) { font_ = f; }
  const Font& font() const { return font_; }
  // Pen for lines, frames of ellipses and rectangles.
  void setPen(COLORREF c, int width = 1) {
    penColor_ = c;
    penWidth_ = width < 1 ? 1 : width;
  }
  // Text antialiasing (off by default, for exact pixels).
  void setTextAntialias(bool on) { textAntialias_ = on; }

  // Clipping: everything drawn afterwards stays inside `r` (intersected with
  // the current clip). resetClip() drops it.
  void setClipRect(const RECT& r);
  void resetClip();
  RECT clipBox() const { return clip_; }

  // --- shapes --------------------------------------------------------------
  void fillRect(const RECT& r, COLORREF c);
  // A one-pixel frame just inside r.
  void frameRect(const RECT& r, COLORREF c);
  // MFC's Draw3dRect: top and left in `topLeft`, bottom and right in
  // `bottomRight`, one pixel wide, inside r.
  void draw3dRect(const RECT& r, COLORREF topLeft, COLORREF bottomRight);
  // DrawEdge with the system's 3-D greys (highlight 255, light 227, shadow
  // 160, dark shadow 105); returns the interior left inside the edge.
  RECT drawEdge(const RECT& r, UINT edge, UINT flags);
  // Rectangle: frame in the pen colour, interior filled when fill != nullptr.
  void rectangle(const RECT& r, const COLORREF* fill);
  void moveTo(int x, int y) { cur_ = {x, y}; }
  // A line from the current point to (x, y), the end point not drawn (GDI).
  void lineTo(int x, int y);
  void line(int x0, int y0, int x1, int y1, COLORREF c, int width = 1);
  // Ellipse inscribed in r: outline in the pen colour, filled when fill.
  void ellipse(const RECT& r, const COLORREF* fill);
  void polygon(const POINT* pts, int count, const COLORREF* fill);

  // --- pixels ---------------------------------------------------------------
  void setPixel(int x, int y, COLORREF c);
  // CLR_INVALID (0xFFFFFFFF) outside.
  COLORREF getPixel(int x, int y) const;

  // --- text -----------------------------------------------------------------
  // DrawText: lays `text` (UTF-8) out in r with the DT_* flags; with
  // DT_CALCRECT only measures and sets r's right/bottom. Returns the text
  // height. '&' prefixes are shown as they are (DT_NOPREFIX behaviour always).
  int drawText(std::string_view text, RECT* r, UINT format);
  int drawText(std::string_view text, RECT r, UINT format) { return drawText(text, &r, format); }
  // Text at (x, y) (top-left of the line), in one line.
  void textOut(int x, int y, std::string_view text);
  // Size of one line of text in the current font.
  SIZE textExtent(std::string_view text);

  // --- pictures ---------------------------------------------------------------
  // Copies (sx, sy, w, h) of src to (x, y).
  void bitBlt(int x, int y, int w, int h, const Dc& src, int sx, int sy);
  // Stretches src rectangle `from` over `to` with nearest-pixel sampling
  // (COLORONCOLOR).
  void stretchBlt(const RECT& to, const Dc& src, const RECT& from);
  void drawPicture(const RECT& to, const PictureView& src, const RECT& from);
  void drawPicture(int x, int y, const PictureView& src);
  // Copies pixels with one colour left out (TransparentBlt).
  void transparentBlt(const RECT& to, const Dc& src, const RECT& from, COLORREF key);

 private:
  void init();
  void applyClip();
  void setSource(COLORREF c);
  void* layoutFor(std::string_view text, int width, UINT format);  // PangoLayout*

  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  uint8_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int stride_ = 0;
  RECT clip_;
  COLORREF textColor_ = RGB(0, 0, 0);
  COLORREF bkColor_ = RGB(255, 255, 255);
  int bkMode_ = OPAQUE;
  COLORREF penColor_ = RGB(0, 0, 0);
  int penWidth_ = 1;
  bool textAntialias_ = false;
  POINT cur_;
  Font font_;
};

// Files written from pictures. Each returns false when the file cannot be
// written (nothing half-written is left behind).
// 32-bit BMP: 14-byte file header, 40-byte information header (height
// positive, rows bottom-up), then the rows.
VYX_EXPORT std::vector<uint8_t> EncodeBmp32(const PictureView& picture);
VYX_EXPORT bool WriteBmp32(const std::string& path, const PictureView& picture);
// 24-bit BMP with rows padded to 4 bytes.
VYX_EXPORT std::vector<uint8_t> EncodeBmp24(const PictureView& picture);
VYX_EXPORT bool WriteBmp24(const std::string& path, const PictureView& picture);
// Baseline JPEG, quality 1..100.
VYX_EXPORT bool WriteJpeg(const std::string& path, const PictureView& picture, int quality = 85);
// Reads a JPEG into BGRA; false when it is not one.
VYX_EXPORT bool ReadJpeg(const std::string& path, Picture* out);

}  // namespace vyx
