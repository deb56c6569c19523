/*
 * Forwards single-byte and whole-buffer A-law expansion to the voice codec's A-law companding
 * routine.
 */
#include "player/disk/g711.h"

#include "sound/voice/companding.h"

int16_t G711ALawToLinear(uint8_t a) { return vyx::voice::AlawToLinear(a); }

bool G711DecodeALawBuffer(const uint8_t* input, int inputLength, int16_t* output, int* outputBytes) {
  return vyx::voice::ExpandBuffer<vyx::voice::AlawToLinear>(input, inputLength, output, outputBytes);
}
