#pragma once
// Test signals for the audio library: reproducible speech-like and noise
// sample runs, and a small WAV reader.
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::testing {

// Voiced segments (a pitched harmonic series with a slowly moving formant
// envelope and syllable-like amplitude), pauses and low background noise.
std::vector<int16_t> SpeechLike(int samples, int rate = 8000, uint32_t seed = 1);
// Uniform white noise at the given peak amplitude.
std::vector<int16_t> Noise(int samples, int peak = 32767, uint32_t seed = 7);
// A sine tone.
std::vector<int16_t> Tone(int samples, double hz, int rate, double amplitude);

// Signal-to-noise ratio in dB of `got` against `want` over their common length.
double SnrDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got);

}  // namespace vyx::testing
