#pragma once
// The wave format most audio tests use: 16-bit mono PCM.
#include "platform/base/wintypes.h"

namespace vyx::testing {

inline WAVEFORMATEX Pcm16(int rate = 8000) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = rate * 2;
  return f;
}

}  // namespace vyx::testing
