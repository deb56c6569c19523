/*
 * Makes reproducible test signals from a seeded linear congruential generator and measures how
 * closely a decoded run matches its source. SpeechLike switches between voiced and silent segments
 * of random length, each with its own pitch, loudness and formant, and sums formant-shaped
 * harmonics. Noise and Tone are single loops. All three round and saturate through Clamp, so the
 * same seed always gives the same samples.
 */
#include "testing/sound/soundfixtures.h"

#include <algorithm>
#include <cmath>

namespace vyx::testing {
namespace {

struct Lcg {
  uint32_t s;
  uint32_t next() {
    s = s * 1664525u + 1013904223u;
    return s;
  }
  // Keeps the top 24 bits, which a double holds exactly, and divides by 2^24 to land in [0,1).
  double uniform() { return (next() >> 8) / double(1u << 24); }  // [0,1)
};

// Saturates before converting so out-of-range sums stick at the int16 limits instead of wrapping.
int16_t Clamp(double v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(std::lround(v));
}

}  // namespace

std::vector<int16_t> SpeechLike(int samples, int rate, uint32_t seed) {
  Lcg rng{seed};
  std::vector<int16_t> out(samples);
  double phase = 0;
  int segLeft = 0;
  bool voiced = false;
  double pitch = 120, amp = 0, targetAmp = 0, formant = 700;
  for (int i = 0; i < samples; ++i) {
    // A new segment is voiced 70% of the time and lasts 0.08 to 0.33 s (640 to 2640 samples at
    // 8000 Hz); an unvoiced one fades to a pause.
    if (segLeft-- <= 0) {
      voiced = rng.uniform() < 0.7;
      segLeft = static_cast<int>(rate * (0.08 + 0.25 * rng.uniform()));
      pitch = 90 + 160 * rng.uniform();
      targetAmp = voiced ? 3000 + 14000 * rng.uniform() : 0;
      formant = 300 + 2200 * rng.uniform();
    }
    // Loudness glides 0.2% of the way to its target each sample, so segment changes do not click.
    amp += (targetAmp - amp) * 0.002;
    pitch *= 1.0 + (rng.uniform() - 0.5) * 0.0004;
    phase += 2 * M_PI * pitch / rate;
    double v = 0;
    // Harmonics stop below half the rate and at 20: pitch 250 at 8000 Hz gives 15 (15 × 250 =
    // 3750).
    for (int h = 1; h * pitch < rate / 2 && h <= 20; ++h) {
      double f = h * pitch;
      double env = std::exp(-std::pow((f - formant) / 600.0, 2)) + 0.3 / h;
      v += env * std::sin(h * phase);
    }
    v = v * amp / 3 + (rng.uniform() - 0.5) * 120;
    out[i] = Clamp(v);
  }
  return out;
}

std::vector<int16_t> Noise(int samples, int peak, uint32_t seed) {
  Lcg rng{seed};
  std::vector<int16_t> out(samples);
  for (auto& s : out) s = Clamp((rng.uniform() * 2 - 1) * peak);
  return out;
}

std::vector<int16_t> Tone(int samples, double hz, int rate, double amplitude) {
  std::vector<int16_t> out(samples);
  for (int i = 0; i < samples; ++i) out[i] = Clamp(amplitude * std::sin(2 * M_PI * hz * i / rate));
  return out;
}

double SnrDb(const std::vector<int16_t>& want, const std::vector<int16_t>& got) {
  size_t n = std::min(want.size(), got.size());
  double sig = 0, err = 0;
  for (size_t i = 0; i < n; ++i) {
    sig += double(want[i]) * want[i];
    double d = double(want[i]) - got[i];
    err += d * d;
  }
  // Identical runs, and empty ones, give 200 dB instead of dividing by zero.
  if (err == 0) return 200;
  return 10 * std::log10(sig / err);
}

}  // namespace vyx::testing
