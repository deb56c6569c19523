/*
 * Holds the IMA ADPCM tables and the two per-sample routines, each advancing an ImaState. The
 * encoder picks a 4-bit code with a sign bit (8) and magnitude bits (4, 2, 1). The decoder
 * rebuilds the same prediction from that code, so both sides stay in step when fed the same codes.
 */
#pragma once
// IMA/DVI4 ADPCM: the reference shift-and-add quantiser and expander.
#include <cstdint>

namespace vyx::voice {

extern const int16_t kImaStepTable[89];
extern const int8_t kImaIndexTable[16];

struct ImaState {
  int predicted = 0;  // -32768..32767
  int index = 0;      // 0..88
};

inline int ImaEncodeSample(ImaState& s, int sample) {
  int step = kImaStepTable[s.index];
  int diff = sample - s.predicted;
  int code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  // Starting at step/8 and adding each chosen step part makes vpdiff equal to what ImaDecodeSample
  // derives from the code.
  int vpdiff = step >> 3;
  if (diff >= step) {
    code |= 4;
    diff -= step;
    vpdiff += step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 2;
    diff -= step;
    vpdiff += step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 1;
    vpdiff += step;
  }
  int p = (code & 8) ? s.predicted - vpdiff : s.predicted + vpdiff;
  s.predicted = p > 32767 ? 32767 : (p < -32768 ? -32768 : p);
  int idx = s.index + kImaIndexTable[code];
  s.index = idx < 0 ? 0 : (idx > 88 ? 88 : idx);
  return code;
}

inline int16_t ImaDecodeSample(ImaState& s, int code) {
  int step = kImaStepTable[s.index];
  int vpdiff = step >> 3;
  if (code & 4) vpdiff += step;
  if (code & 2) vpdiff += step >> 1;
  if (code & 1) vpdiff += step >> 2;
  int p = (code & 8) ? s.predicted - vpdiff : s.predicted + vpdiff;
  s.predicted = p > 32767 ? 32767 : (p < -32768 ? -32768 : p);
  int idx = s.index + kImaIndexTable[code & 15];
  s.index = idx < 0 ? 0 : (idx > 88 ? 88 : idx);
  return static_cast<int16_t>(s.predicted);
}

}  // namespace vyx::voice
