#pragma once
// ITU-T G.726 ADPCM at 16, 24, 32 and 40 kbit/s with 16-bit linear samples:
// input is shifted right by 2 into the coder's 14-bit domain, output shifted
// left by 2 and saturated to 16 bits.
#include <cstdint>

namespace vyx::voice {

struct G726State {
  int32_t yl;     // slow quantizer scale factor
  int16_t yu;     // fast quantizer scale factor
  int16_t dms;    // short-term average of F
  int16_t dml;    // long-term average of F
  int16_t ap;     // speed control
  int16_t a[2];   // pole predictor coefficients
  int16_t b[6];   // zero predictor coefficients
  int16_t pk[2];  // signs of dqsez
  int16_t dq[6];  // quantized differences, floating format
  int16_t sr[2];  // reconstructed signals, floating format
  int8_t td;      // tone detector
  int8_t bits;    // 2..5 bits per code
};

void G726Reset(G726State& s, int bits);

// Codes one block, one code per byte. The state's bit width selects the rate.
void G726EncodeBlock(G726State& s, const int16_t* pcm, int n, uint8_t* codes);
void G726DecodeBlock(G726State& s, const uint8_t* codes, int n, int16_t* pcm);

}  // namespace vyx::voice
