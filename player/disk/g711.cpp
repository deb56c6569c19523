#include "player/disk/g711.h"

int16_t G711ALawToLinear(uint8_t a) {
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else if (seg == 1) {
    t += 0x108;
  } else {
    t = (t + 0x108) << (seg - 1);
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

bool G711DecodeALawBuffer(const uint8_t* input, int inputLength, int16_t* output, int* outputBytes) {
  if (!input || !output || !outputBytes || inputLength < 1) return false;
  if (static_cast<long long>(*outputBytes) < 2LL * inputLength) return false;
  for (int i = 0; i < inputLength; ++i) output[i] = G711ALawToLinear(input[i]);
  *outputBytes = 2 * inputLength;
  return true;
}
