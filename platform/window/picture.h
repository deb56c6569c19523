#pragma once
// Pictures handed between decoders, windows and drawing: 32-bit BGRA pixels
// (byte order B, G, R, A in memory), rows top first.
#include <cstdint>
#include <vector>

#include "platform/base/export.h"

namespace vyx {

// A view of pixels owned by someone else; valid as long as its owner says.
struct PictureView {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next (>= width * 4)

  bool empty() const { return data == nullptr || width <= 0 || height <= 0; }
  const uint8_t* row(int y) const { return data + static_cast<size_t>(y) * stride; }
};

// An owned BGRA picture with packed rows (stride == width * 4).
struct VYX_EXPORT Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  Picture() = default;
  Picture(int w, int h) { reset(w, h); }
  // Resizes (contents undefined when the size changes; zeroed when new).
  void reset(int w, int h) {
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  }
  // Copies `v` in, reusing the buffer when it is large enough.
  void assign(const PictureView& v);
  int stride() const { return width * 4; }
  bool empty() const { return width <= 0 || height <= 0; }
  PictureView view() const { return {pixels.data(), width, height, stride()}; }
  // Pixel at (x, y) as 0xAARRGGBB; 0 outside.
  uint32_t pixel(int x, int y) const;
};

}  // namespace vyx
