#pragma once
// Gain in decibels over 16-bit little-endian samples, in place: each whole
// sample is multiplied by 10^(dB/20), truncated toward zero and saturated; an
// odd trailing byte is left alone. 0 dB changes nothing.
#include <cmath>
#include <cstdint>

inline void ApplyGainDb(uint8_t* bytes, int len, double dB) {
  if (dB == 0 || !bytes || len < 2) return;
  const double f = std::pow(10.0, dB / 20.0);
  for (int k = 0; k + 1 < len; k += 2) {
    const int16_t s = static_cast<int16_t>(bytes[k] | (bytes[k + 1] << 8));
    double v = std::trunc(s * f);
    int r = v > 32767 ? 32767 : (v < -32768 ? -32768 : static_cast<int>(v));
    bytes[k] = static_cast<uint8_t>(r);
    bytes[k + 1] = static_cast<uint8_t>(r >> 8);
  }
}

// Adds b's 16-bit samples to a's over len bytes, saturating; an odd trailing
// byte of a stays.
inline void MixSaturated(uint8_t* a, const uint8_t* b, int len) {
  for (int k = 0; k + 1 < len; k += 2) {
    const int sa = static_cast<int16_t>(a[k] | (a[k + 1] << 8));
    const int sb = static_cast<int16_t>(b[k] | (b[k + 1] << 8));
    int r = sa + sb;
    r = r > 32767 ? 32767 : (r < -32768 ? -32768 : r);
    a[k] = static_cast<uint8_t>(r);
    a[k + 1] = static_cast<uint8_t>(r >> 8);
  }
}
