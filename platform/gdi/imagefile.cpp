// BMP and JPEG files written from BGRA pictures.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "platform/base/bytes.h"
#include "platform/gdi/dc.h"

namespace vyx {

namespace {

// Writes the 54-byte BMP prologue: a 14-byte file header followed by a 40-byte information header.
// Pixel data therefore starts at offset 54, and the file-size field is 54 + imageBytes.
void bmpHeaders(ByteWriter& w, int width, int height, int bits, uint32_t imageBytes) {
  // File header.
  w.u8('B');
  w.u8('M');
  w.u32(54 + imageBytes);
  // Two reserved fields, which are always zero.
  w.u16(0);
  w.u16(0);
  w.u32(54);
  // Information header: positive height, rows bottom-up.
  w.u32(40);
  w.i32(width);
  // A positive height tells readers the rows run bottom-up, so every caller must emit the last row
  // first.
  w.i32(height);
  w.u16(1);
  w.u16(static_cast<uint16_t>(bits));
  w.u32(0);  // uncompressed
  // An image-size field of 0 is accepted for uncompressed data. It is followed by zero resolutions
  // and zero palette counts.
  w.u32(0);
  w.i32(0);
  w.i32(0);
  w.u32(0);
  w.u32(0);
}

// Writes the bytes to path + ".part" and then renames that file over path. On any failure the
// temporary file is removed, so path never holds a partial file. An empty vector fails before
// anything is opened, which is how an empty picture makes the Write functions return false.
bool writeWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  const std::string tmp = path + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose runs before ok is tested, so the handle is released on every path. The rename happens
  // only when both the write and the close succeeded.
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// libjpeg reaches the error manager through cinfo->err, which points at mgr. Because mgr is the
// first member, jpegErrorExit can cast that pointer back to JpegError to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a longjmp back to the setjmp
// in WriteJpeg or ReadJpeg.
void jpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(e->jump, 1);
}

// Discards libjpeg warnings and trace messages instead of printing them.
void jpegQuiet(j_common_ptr, int) {}

}  // namespace

std::vector<uint8_t> EncodeBmp32(const PictureView& p) {
  std::vector<uint8_t> out;
  if (p.empty()) return out;
  // Pixels are copied as stored (B, G, R, A). At 4 bytes each, a row is already a multiple of 4,
  // so no padding is needed.
  const uint32_t rowBytes = static_cast<uint32_t>(p.width) * 4;
  const uint32_t image = rowBytes * static_cast<uint32_t>(p.height);
  out.reserve(54 + image);
  ByteWriter w(out);
  bmpHeaders(w, p.width, p.height, 32, image);
  // Memory holds rows top first, so the loop walks them last to first to match the positive
  // height.
  for (int y = p.height - 1; y >= 0; --y) w.bytes(p.row(y), rowBytes);
  return out;
}

bool WriteBmp32(const std::string& path, const PictureView& p) { return writeWhole(path, EncodeBmp32(p)); }

std::vector<uint8_t> EncodeBmp24(const PictureView& p) {
  std::vector<uint8_t> out;
  if (p.empty()) return out;
  // 3 bytes per pixel, rounded up to a multiple of 4: a width of 3 gives 9, rounded to 12.
  const uint32_t rowBytes = (static_cast<uint32_t>(p.width) * 3 + 3) & ~3u;
  const uint32_t image = rowBytes * static_cast<uint32_t>(p.height);
  out.reserve(54 + image);
  ByteWriter w(out);
  bmpHeaders(w, p.width, p.height, 24, image);
  // A single row buffer is reused for every row. Its padding bytes stay zero because only the
  // first width * 3 bytes are ever overwritten.
  std::vector<uint8_t> row(rowBytes, 0);
  for (int y = p.height - 1; y >= 0; --y) {
    const uint8_t* in = p.row(y);
    // Copies B, G and R and drops alpha.
    for (int x = 0; x < p.width; ++x) std::memcpy(&row[x * 3], in + x * 4, 3);
    w.bytes(row.data(), rowBytes);
  }
  return out;
}

bool WriteBmp24(const std::string& path, const PictureView& p) { return writeWhole(path, EncodeBmp24(p)); }

// Compresses into a memory buffer first and only then hands the bytes to writeWhole, so the file
// appears only when it is complete.
bool WriteJpeg(const std::string& path, const PictureView& p, int quality) {
  if (p.empty()) return false;
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegQuiet;
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  std::vector<uint8_t> rgb(static_cast<size_t>(p.width) * 3);
  // After a libjpeg error, control comes back here with a nonzero value, and the compressor is
  // destroyed before returning false.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(mem);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &memSize);
  c.image_width = static_cast<JDIMENSION>(p.width);
  c.image_height = static_cast<JDIMENSION>(p.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  // Quality is clamped to 1..100, so 0 becomes 1 and 150 becomes 100. TRUE forces
  // baseline-compatible quantisation tables.
  jpeg_set_quality(&c, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // next_scanline is the row libjpeg expects next, so rows go in top first.
    const uint8_t* in = p.row(static_cast<int>(c.next_scanline));
    for (int x = 0; x < p.width; ++x) {
      // Reorders the stored B, G, R into the R, G, B order that JCS_RGB input expects.
      rgb[x * 3 + 0] = in[x * 4 + 2];
      rgb[x * 3 + 1] = in[x * 4 + 1];
      rgb[x * 3 + 2] = in[x * 4 + 0];
    }
    JSAMPROW row = rgb.data();
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // The encoded bytes are copied out before the libjpeg buffer is freed.
  std::vector<uint8_t> bytes(mem, mem + memSize);
  jpeg_destroy_compress(&c);
  free(mem);
  return writeWhole(path, bytes);
}

// Reads the whole file into memory and decodes it with libjpeg as RGB. Each pixel is written into
// out as B, G, R with alpha 255. A missing, empty or undecodable file returns false.
bool ReadJpeg(const std::string& path, Picture* out) {
  if (!out) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  if (data.empty()) return false;

  jpeg_decompress_struct d;
  JpegError err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegErrorExit;
  err.mgr.emit_message = jpegQuiet;
  std::vector<uint8_t> rgb;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&d, TRUE);
  // Requests three-component RGB output, which the per-pixel loop below assumes.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  // out is sized only after the header is read and decompression has started, because the output
  // dimensions are known only then.
  out->reset(static_cast<int>(d.output_width), static_cast<int>(d.output_height));
  rgb.resize(static_cast<size_t>(d.output_width) * 3);
  while (d.output_scanline < d.output_height) {
    // The destination row is taken from output_scanline before jpeg_read_scanlines advances it.
    uint8_t* o = out->pixels.data() + static_cast<size_t>(d.output_scanline) * out->stride();
    JSAMPROW row = rgb.data();
    jpeg_read_scanlines(&d, &row, 1);
    for (JDIMENSION x = 0; x < d.output_width; ++x) {
      o[x * 4 + 0] = rgb[x * 3 + 2];
      o[x * 4 + 1] = rgb[x * 3 + 1];
      o[x * 4 + 2] = rgb[x * 3 + 0];
      o[x * 4 + 3] = 0xFF;
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

}  // namespace vyx
