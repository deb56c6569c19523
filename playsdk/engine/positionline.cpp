/*
 * Decides whether a frame holds a printable text line and gives it as UTF-8: control bytes reject
 * the frame, text failing the strict check in IsUtf8 is converted from code page 936, and the
 * result is truncated at a character start.
 */
#include "playsdk/engine/positionline.h"

#include "platform/base/text.h"

namespace vyxplay {

namespace {

bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    if (c < 0x80) n = 0;
    else if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c >= 0xE0 && c <= 0xEF) n = 2;
    else if (c >= 0xF0 && c <= 0xF4) n = 3;
    else return false;
    // A lead byte whose continuation bytes would pass the end fails, e.g. 0xC3 as the last byte,
    // where i + 1 >= size.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

bool PositionLineText(const uint8_t* data, size_t size, std::string* text) {
  if (!data || !text) return false;
  while (size > 0 && (data[size - 1] == 0 || data[size - 1] == '\r' || data[size - 1] == '\n')) --size;
  if (size == 0) return false;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = data[i];
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string utf8 = IsUtf8(raw) ? std::move(raw) : vyx::Cp936ToUtf8(raw);
  if (utf8.size() > kPositionTextMax) {
    size_t cut = kPositionTextMax;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
  }
  *text = std::move(utf8);
  return true;
}

}  // namespace vyxplay
