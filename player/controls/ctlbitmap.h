#pragma once
// A bitmap as the owner-drawn controls keep it: COLORREF pixels, row by row,
// top row first. Bitmaps come from device-independent bitmap bytes (the form
// a bitmap resource has) or from pictures, and are drawn into a Dc.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/window/picture.h"

namespace vyx {
class Dc;
}

struct CBitmap {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> px;

  bool empty() const { return width <= 0 || height <= 0; }
  COLORREF at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
  COLORREF& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
  static CBitmap Filled(int w, int h, COLORREF c);
  static CBitmap FromPicture(const vyx::PictureView& picture);
  // The pixels of (x, y, w, h) of a Dc; parts outside it are black.
  static CBitmap FromDc(const vyx::Dc& dc, int x, int y, int w, int h);
  vyx::Picture ToPicture() const;
  // Draws the whole bitmap with its top-left corner at (x, y).
  void DrawTo(vyx::Dc& dc, int x, int y) const;
};

// A device-independent bitmap: the information header, the colour table and
// the rows, bottom-up unless the height is negative. A leading 14-byte file
// header ("BM") is accepted. 1, 4, 8, 24 and 32 bits per pixel, uncompressed.
// Every read is checked against the size: a short or damaged bitmap gives
// nullopt.
struct DibInfo {
  int bitCount = 0;
  uint32_t colorsUsed = 0;  // the header's used-colour count
  std::vector<COLORREF> palette;
};
std::optional<CBitmap> DecodeDib(const std::vector<uint8_t>& bytes, DibInfo* info = nullptr);
// A 24-bit DIB of a bitmap (no file header), for tests and resources.
std::vector<uint8_t> EncodeDib24(const CBitmap& bmp);
// A 4-bit DIB with the given 16-entry palette and one palette index per pixel.
std::vector<uint8_t> EncodeDib4(int width, int height, const std::vector<COLORREF>& palette,
                                const std::vector<uint8_t>& indices);
