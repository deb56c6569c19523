#pragma once
// Text from recorder disks and Windows programs: code page 936 bytes to UTF-8
// and back, with an ASCII fast path.
#include <string>
#include <string_view>

#include "platform/base/export.h"

namespace vyx {

VYX_EXPORT bool IsAscii(std::string_view s);
// Converts code page 936 bytes to UTF-8; bytes that do not convert become
// U+FFFD. ASCII input is returned unchanged.
VYX_EXPORT std::string Cp936ToUtf8(std::string_view bytes);
// Converts UTF-8 to code page 936; characters it cannot hold become '?'.
VYX_EXPORT std::string Utf8ToCp936(std::string_view utf8);
// Bytes up to the first NUL (at most `max`), as text.
VYX_EXPORT std::string_view CStringView(const char* bytes, size_t max);

}  // namespace vyx
