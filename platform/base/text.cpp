/*
 * Converts between code page 936 and UTF-8 through iconv; ASCII input is returned as it is, since
 * both encodings share it. Convert runs iconv into a 1024-byte buffer and appends each filled
 * chunk. On a byte it cannot convert, it writes the replacement, steps past that byte and resets
 * the converter state.
 */
#include "platform/base/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace vyx {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Stops at `max` when no NUL comes first, so fixed-width fields without a terminator are read in
// full.
std::string_view CStringView(const char* bytes, size_t max) {
  size_t n = 0;
  while (n < max && bytes[n] != '\0') ++n;
  return std::string_view(bytes, n);
}

static std::string Convert(std::string_view in, const char* to, const char* from, const char* replacement) {
  iconv_t cd = ::iconv_open(to, from);
  // When iconv cannot open this pair of encodings, the input comes back unconverted.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.reserve(in.size() * 3 / 2 + 8);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[1024];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof(buf);
    size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1)) {
      // E2BIG only means the buffer filled; those bytes are already appended, so the loop goes on
      // with a fresh buffer.
      if (errno == E2BIG) continue;
      // Invalid or incomplete sequence: replace one byte and go on.
      out += replacement;
      ++src;
      --srcLeft;
      // From UTF-8, skip the rest of the character as well.
      if (std::strcmp(from, "UTF-8") == 0)
        while (srcLeft > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80) {
          ++src;
          --srcLeft;
        }
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  ::iconv_close(cd);
  return out;
}

std::string Cp936ToUtf8(std::string_view bytes) {
  if (IsAscii(bytes)) return std::string(bytes);
  return Convert(bytes, "UTF-8", "CP936", "\xEF\xBF\xBD");
}

std::string Utf8ToCp936(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return Convert(utf8, "CP936", "UTF-8", "?");
}

}  // namespace vyx
