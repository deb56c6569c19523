#pragma once
// ITU-T G.711 companding of single samples, and the expansion of a buffer of
// codes: the one implementation that the voice codec, VYXSound and the
// player's disk core share. A-law keeps the top 13 bits of the sample (one's
// complement for negative samples), mu-law the top 14 bits of its magnitude
// with the bias of 33 and clipping.
#include <cstdint>

namespace vyx::voice {

inline uint8_t LinearToAlaw(int16_t pcm) {
  int ix = pcm < 0 ? (~pcm) >> 4 : pcm >> 4;  // 0..2047
  if (ix > 15) {
    int exp = 1;
    while (ix > 16 + 15) {
      ix >>= 1;
      ++exp;
    }
    ix -= 16;
    ix += exp << 4;
  }
  if (pcm >= 0) ix |= 0x80;
  return static_cast<uint8_t>(ix ^ 0x55);
}

inline int16_t AlawToLinear(uint8_t code) {
  int ix = (code ^ 0x55) & 0x7F;
  int exp = ix >> 4;
  int mant = ix & 0x0F;
  if (exp > 0) mant += 16;
  mant = (mant << 4) + 8;
  if (exp > 1) mant <<= exp - 1;
  return static_cast<int16_t>((code ^ 0x55) & 0x80 ? mant : -mant);
}

inline uint8_t LinearToUlaw(int16_t pcm) {
  int absno = ((pcm < 0 ? -pcm : pcm) >> 2) + 33;
  if (absno > 0x1FFF) absno = 0x1FFF;
  int i = absno >> 6;
  int segno = 1;
  while (i != 0) {
    ++segno;
    i >>= 1;
  }
  int high = 8 - segno;
  int low = 0x0F - ((absno >> segno) & 0x0F);
  int out = (high << 4) | low;
  if (pcm >= 0) out |= 0x80;
  return static_cast<uint8_t>(out);
}

inline int16_t UlawToLinear(uint8_t code) {
  int sign = code < 0x80 ? -1 : 1;
  int mant = ~code;
  int exponent = (mant >> 4) & 0x07;
  int step = 4 << (exponent + 1);
  mant &= 0x0F;
  return static_cast<int16_t>(sign * ((0x80 << exponent) + step * mant + step / 2 - 4 * 33));
}

// Expands `count` codes into 16-bit samples with Law. `outBytes` gives the
// room at `pcm` in bytes and receives the bytes written. Fails, writing
// nothing, for null buffers, no codes or too little room.
template <int16_t (*Law)(uint8_t)>
bool ExpandBuffer(const uint8_t* codes, int count, int16_t* pcm, int* outBytes) {
  if (!codes || !pcm || !outBytes || count < 1) return false;
  if (static_cast<long long>(*outBytes) < 2LL * count) return false;
  for (int k = 0; k < count; ++k) pcm[k] = Law(codes[k]);
  *outBytes = 2 * count;
  return true;
}

}  // namespace vyx::voice
