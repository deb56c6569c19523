/*
 * Declares the per-backend openers that OpenWaveOut and OpenWaveIn dispatch to: a memory pair, an
 * ALSA pair, and the check for whether memory is switched on.
 */
#pragma once
// Backend entry points behind OpenWaveOut / OpenWaveIn.
#include "platform/audio/waveio.h"

namespace vyx::audio {

bool MemoryBackendActive();
int OpenMemoryWaveOut(const WAVEFORMATEX& fmt, WaveProc done, std::unique_ptr<WaveOut>* out);
int OpenMemoryWaveIn(const WAVEFORMATEX& fmt, WaveProc data, std::unique_ptr<WaveIn>* out);
int OpenAlsaWaveOut(const WAVEFORMATEX& fmt, WaveProc done, std::unique_ptr<WaveOut>* out);
int OpenAlsaWaveIn(const WAVEFORMATEX& fmt, WaveProc data, std::unique_ptr<WaveIn>* out);

}  // namespace vyx::audio
