#pragma once
// G.711 A-law to 16-bit linear PCM over a buffer, by the voice codec's
// companding (sound/voice/companding.h).
#include <cstdint>

// ITU-T G.711 A-law expansion of one byte.
int16_t G711ALawToLinear(uint8_t a);

// Converts `inputLength` A-law bytes into 16-bit samples. `outputBytes` gives
// the room at `output` in bytes and receives the bytes written. Fails, writing
// nothing, for null buffers, an empty input or too little room.
bool G711DecodeALawBuffer(const uint8_t* input, int inputLength, int16_t* output, int* outputBytes);
