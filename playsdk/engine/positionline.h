#pragma once
// Position lines of a recording: frames that are neither pictures nor sound
// and hold a printable text (the place the recorder was at, written by its
// positioning receiver). The engine keeps the newest one it has played.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vyxplay {

// The longest text VYXP_GetPosition hands out (its buffer holds 1024 bytes).
constexpr size_t kPositionTextMax = 1023;

// The text of a frame as UTF-8 when the frame is a printable text line:
// trailing NUL, CR and LF bytes are dropped; any other control byte means
// the frame is no text. Text that is not UTF-8 is taken as code page 936.
// At most kPositionTextMax bytes, cut at a character boundary.
bool PositionLineText(const uint8_t* data, size_t size, std::string* text);

}  // namespace vyxplay
