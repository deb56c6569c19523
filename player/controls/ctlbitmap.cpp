/*
 * Holds pictures as grids of COLORREF values and converts them to and from 4-byte-per-pixel
 * pictures, device contexts and uncompressed DIB bytes. DecodeDib reads an optional file header,
 * an info header of at least 40 bytes, an optional palette and bottom-up or top-down rows.
 * EncodeDib24 and EncodeDib4 write an info header and bottom-up rows with no file header, which
 * DecodeDib reads back.
 */
#include "player/controls/ctlbitmap.h"

#include <algorithm>

#include "platform/base/bytes.h"
#include "platform/gdi/dc.h"

CBitmap CBitmap::Filled(int w, int h, COLORREF c) {
  // Negative sizes become 0, giving an empty bitmap rather than a failed allocation.
  w = std::max(w, 0);
  h = std::max(h, 0);
  return CBitmap{w, h, std::vector<COLORREF>(static_cast<size_t>(w) * h, c)};
}

CBitmap CBitmap::FromPicture(const vyx::PictureView& picture) {
  if (picture.empty()) return {};
  CBitmap b = Filled(picture.width, picture.height, 0);
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.row(y);
    // Each source pixel is four bytes in blue, green, red order; the fourth byte is dropped.
    for (int x = 0; x < picture.width; ++x) b.at(x, y) = RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
  }
  return b;
}

CBitmap CBitmap::FromDc(const vyx::Dc& dc, int x, int y, int w, int h) {
  CBitmap b = Filled(w, h, 0);
  for (int j = 0; j < b.height; ++j) {
    for (int i = 0; i < b.width; ++i) {
      const COLORREF c = dc.getPixel(x + i, y + j);
      // Pixels for which getPixel returns 0xFFFFFFFF stay 0 from Filled.
      if (c != 0xFFFFFFFFu) b.at(i, j) = c;
    }
  }
  return b;
}

vyx::Picture CBitmap::ToPicture() const {
  vyx::Picture p(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* q = p.pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
      const COLORREF c = at(x, y);
      q[0] = GetBValue(c);
      q[1] = GetGValue(c);
      q[2] = GetRValue(c);
      // Every pixel is written fully opaque, since COLORREF carries no alpha.
      q[3] = 255;
    }
  }
  return p;
}

void CBitmap::DrawTo(vyx::Dc& dc, int x, int y) const {
  if (empty()) return;
  // The picture is rebuilt on each call.
  const vyx::Picture p = ToPicture();
  dc.drawPicture(x, y, p.view());
}

std::optional<CBitmap> DecodeDib(const std::vector<uint8_t>& bytes, DibInfo* info) {
  size_t base = 0;
  uint32_t bitsOffset = 0;
  // A file that starts with "BM" has a 14-byte file header whose offset at byte 10 gives the start
  // of the pixel rows; bare DIB bytes have none.
  if (bytes.size() >= 14 && bytes[0] == 'B' && bytes[1] == 'M') {
    vyx::ByteReader f(bytes.data(), bytes.size());
    f.skip(10);
    bitsOffset = f.u32();
    base = 14;
  }
  vyx::ByteReader r(bytes.data() + base, bytes.size() - base);
  const uint32_t headerSize = r.u32();
  const int32_t width = r.i32();
  const int32_t rawHeight = r.i32();
  const uint16_t planes = r.u16();
  const uint16_t bitCount = r.u16();
  const uint32_t compression = r.u32();
  r.skip(12);  // image size, resolution
  const uint32_t colorsUsed = r.u32();
  r.skip(4);  // important colours
  // Only uncompressed single-plane data with an info header of at least 40 bytes is accepted.
  if (!r.ok() || headerSize < 40 || planes != 1 || compression != 0) return std::nullopt;
  constexpr int32_t kMaxSide = 16384;
  // A negative height means the rows are stored top row first.
  const bool topDown = rawHeight < 0;
  const int64_t height = topDown ? -static_cast<int64_t>(rawHeight) : rawHeight;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) return std::nullopt;
  // Any header beyond 40 bytes is skipped so the palette is read from the right place.
  if (!r.skip(headerSize - 40)) return std::nullopt;

  std::vector<COLORREF> palette;
  if (bitCount <= 8) {
    const uint32_t full = 1u << bitCount;
    // A zero colour count means the full 2^bits palette; more entries than that is rejected.
    const uint32_t n = colorsUsed == 0 ? full : colorsUsed;
    if (n > full) return std::nullopt;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t b = r.u8(), g = r.u8(), red = r.u8();
      r.u8();
      palette.push_back(RGB(red, g, b));
    }
    if (!r.ok()) return std::nullopt;
  }
  // Rows are padded to 4 bytes: 10 pixels at 24 bits are 30 bytes, giving a stride of 32; 5 pixels
  // at 4 bits give 4.
  const size_t stride = ((static_cast<size_t>(width) * bitCount + 31) / 32) * 4;
  size_t start = base + r.pos();
  if (bitsOffset != 0) {
    // The offset may not point back into the headers or palette already read.
    if (bitsOffset < start) return std::nullopt;
    start = bitsOffset;
  }
  // The division checks that all rows fit without the multiplication overflowing.
  if (start > bytes.size() || (bytes.size() - start) / stride < static_cast<size_t>(height)) return std::nullopt;

  CBitmap bmp = CBitmap::Filled(width, static_cast<int>(height), 0);
  for (int y = 0; y < bmp.height; ++y) {
    const int srcRow = topDown ? y : bmp.height - 1 - y;
    const uint8_t* row = bytes.data() + start + static_cast<size_t>(srcRow) * stride;
    for (int x = 0; x < bmp.width; ++x) {
      COLORREF c = 0;
      if (bitCount <= 8) {
        const size_t bit = static_cast<size_t>(x) * bitCount;
        // Pixels are packed from the high bits down. At 4 bits, x=0 is the high nibble (shift 4)
        // and x=1 the low (shift 0); at 1 bit, x=3 shifts by 4.
        const unsigned index = (row[bit / 8] >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
        // One index past the palette fails the whole decode.
        if (index >= palette.size()) return std::nullopt;
        c = palette[index];
      } else {
        // At 32 bits, the fourth byte of each pixel is skipped.
        const uint8_t* p = row + static_cast<size_t>(x) * (bitCount / 8);
        c = RGB(p[2], p[1], p[0]);
      }
      bmp.at(x, y) = c;
    }
  }
  // The details are written only on success.
  if (info) {
    info->bitCount = bitCount;
    info->colorsUsed = colorsUsed;
    info->palette = std::move(palette);
  }
  return bmp;
}

namespace {

void DibHeader(vyx::ByteWriter& w, int width, int height, int bits, uint32_t colors) {
  // The header is 40 bytes, with a positive height (bottom-up rows), one plane, no compression,
  // and zero image size and resolution.
  w.u32(40);
  w.i32(width);
  w.i32(height);
  w.u16(1);
  w.u16(static_cast<uint16_t>(bits));
  w.u32(0);
  w.u32(0);
  w.i32(0);
  w.i32(0);
  w.u32(colors);
  w.u32(0);
}

}  // namespace

std::vector<uint8_t> EncodeDib24(const CBitmap& bmp) {
  std::vector<uint8_t> out;
  vyx::ByteWriter w(out);
  DibHeader(w, bmp.width, bmp.height, 24, 0);
  const size_t stride = ((static_cast<size_t>(bmp.width) * 24 + 31) / 32) * 4;
  // Rows are written from the bottom up and padded with zeros to the 4-byte stride.
  for (int y = bmp.height - 1; y >= 0; --y) {
    size_t n = 0;
    for (int x = 0; x < bmp.width; ++x, n += 3) {
      const COLORREF c = bmp.at(x, y);
      w.u8(GetBValue(c));
      w.u8(GetGValue(c));
      w.u8(GetRValue(c));
    }
    for (; n < stride; ++n) w.u8(0);
  }
  return out;
}

std::vector<uint8_t> EncodeDib4(int width, int height, const std::vector<COLORREF>& palette,
                                const std::vector<uint8_t>& indices) {
  std::vector<uint8_t> out;
  vyx::ByteWriter w(out);
  DibHeader(w, width, height, 4, 0);
  // A full 16-entry palette is always written, with missing entries black. The colour count of 0
  // in the header means 16 to a reader.
  for (size_t i = 0; i < 16; ++i) {
    const COLORREF c = i < palette.size() ? palette[i] : 0;
    w.u8(GetBValue(c));
    w.u8(GetGValue(c));
    w.u8(GetRValue(c));
    w.u8(0);
  }
  const size_t stride = ((static_cast<size_t>(width) * 4 + 31) / 32) * 4;
  for (int y = height - 1; y >= 0; --y) {
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < width; ++x) {
      // indices holds width*height entries row by row, and only the low four bits of each are
      // used.
      const uint8_t v = indices[static_cast<size_t>(y) * width + x] & 0x0F;
      // Even columns fill the high nibble and odd columns the low nibble of byte x/2.
      row[static_cast<size_t>(x) / 2] |= static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
    }
    w.bytes(row.data(), row.size());
  }
  return out;
}
