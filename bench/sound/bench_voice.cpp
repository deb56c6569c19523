// Encode and decode throughput of the voice codec's G.726 (each rate) and
// headerless IMA ADPCM against spandsp on the same 30 s of speech-like
// input, in frames of 480 samples. Prints samples per second and the ratio
// ours / spandsp (above 1.0: ours is faster).
#include <spandsp.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "sound/voice/hivoice.h"
#include "testing/sound/soundfixtures.h"

namespace {

// Every frame holds 480 samples, and the input length is rounded down to whole frames so that each
// pass encodes or decodes only full frames.
constexpr int kFrame = 480;

// Thread CPU time, so that other load on the machine does not count.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// One timed run of at least 100 ms of CPU; samples per CPU second.
double RunOnce(const std::function<void()>& pass, size_t samplesPerPass) {
  // Whole passes repeat until at least 0.1 s of thread CPU time has passed, so a fast codec is
  // timed over many passes. For example, a pass of 240000 samples taking 0.03 s runs four times,
  // giving 960000 / 0.12, or 8 Msamples/s.
  const double t0 = CpuSeconds();
  size_t samples = 0;
  double secs = 0;
  do {
    pass();
    samples += samplesPerPass;
    secs = CpuSeconds() - t0;
  } while (secs < 0.1);
  return samples / secs;
}

// Ours and the peer alternate, seven runs each; the best of each counts.
void Compare(const char* what, const std::function<void()>& ours, const std::function<void()>& peer, size_t samples);

// Each decode pass stores its first output sample here. A volatile store is an effect that must be
// kept, so the decode loops count as work.
volatile int g_sink;

void Report(const char* what, double ours, double peer);

void Compare(const char* what, const std::function<void()>& ours, const std::function<void()>& peer, size_t samples) {
  // Alternating the two sides means a change in machine load during the benchmark touches both.
  // Taking the best of seven runs discards runs slowed by interruptions.
  double a = 0, b = 0;
  for (int run = 0; run < 7; ++run) {
    a = std::max(a, RunOnce(ours, samples));
    b = std::max(b, RunOnce(peer, samples));
  }
  Report(what, a, b);
}

void Report(const char* what, double ours, double peer) {
  // The ratio is ours / peer, so 1.5 means ours handled half as many samples again per CPU second.
  std::printf("%-22s ours %8.2f Msamples/s   spandsp %8.2f Msamples/s   ratio %.2f\n", what, ours / 1e6, peer / 1e6,
              ours / peer);
}

}  // namespace

int main() {
  // 8000 * 30 / 480 * 480 gives 240000 samples, which is 30 s at 8000 samples per second, or
  // exactly 500 frames.
  const std::vector<int16_t> input = vyx::testing::SpeechLike(8000 * 30 / kFrame * kFrame, 8000, 5);
  const size_t frames = input.size() / kFrame;
  std::printf("input: %zu samples of speech-like audio, frames of %d samples; CPU time, best of 7\n", input.size(),
              kFrame);
  std::vector<int16_t> out(kFrame);

  const int rates[] = {16000, 24000, 32000, 40000};
  for (int r = 0; r < 4; ++r) {
    // The rate divided by 8000 samples per second gives the bits per code. For example, 16000
    // gives 2 and 40000 gives 5.
    const int bits = r + 2;
    const short mode = static_cast<short>(4 + r);
    // At 2 bits a frame packs to 480 * 2 / 8 = 120 bytes, and at 5 bits to 300 bytes.
    const int bytes = kFrame * bits / 8;
    // Each of our frames is 4 bytes longer than its codes, and those 4 bytes come first. The
    // comparison below skips them. The spandsp buffer holds only the codes.
    std::vector<uint8_t> ourFrames(frames * (4 + bytes));
    std::vector<uint8_t> peerBytes(frames * bytes);
    alignas(8) uint8_t ctx[HI_VOICE_CTX_BYTES];
    // One spandsp state is made here. Each pass re-initialises it in place, so every pass starts
    // from a reset state, as our side does with its Reset calls.
    g726_state_t* ps = g726_init(nullptr, rates[r], G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
    auto encOurs = [&] {
      HI_VOICE_EncReset(ctx, mode);
      for (size_t f = 0; f < frames; ++f)
        HI_VOICE_EncodeFrame(ctx, input.data() + f * kFrame, ourFrames.data() + f * (4 + bytes), kFrame);
    };
    auto encPeer = [&] {
      g726_init(ps, rates[r], G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
      for (size_t f = 0; f < frames; ++f)
        g726_encode(ps, peerBytes.data() + f * bytes, input.data() + f * kFrame, kFrame);
    };
    auto decOurs = [&] {
      HI_VOICE_DecReset(ctx, mode);
      short n = 0;
      for (size_t f = 0; f < frames; ++f) HI_VOICE_DecodeFrame(ctx, ourFrames.data() + f * (4 + bytes), out.data(), &n);
      g_sink = out[0];
    };
    auto decPeer = [&] {
      g726_init(ps, rates[r], G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
      for (size_t f = 0; f < frames; ++f) g726_decode(ps, out.data(), peerBytes.data() + f * bytes, bytes);
      g_sink = out[0];
    };
    // Both encoders run once before any timing. This fills the buffers the decode passes read, and
    // lets the codes be compared.
    encOurs();
    encPeer();
    bool same = true;
    for (size_t f = 0; f < frames; ++f)
      same = same && std::memcmp(ourFrames.data() + f * (4 + bytes) + 4, peerBytes.data() + f * bytes, bytes) == 0;
    char name[64];
    std::snprintf(name, sizeof name, "G.726 %d encode", rates[r] / 1000);
    // Encode and decode are both rated by input samples, so the two figures are on the same scale.
    Compare(name, encOurs, encPeer, input.size());
    std::snprintf(name, sizeof name, "G.726 %d decode", rates[r] / 1000);
    Compare(name, decOurs, decPeer, input.size());
    if (!same) std::printf("  (the two encoders' codes differ)\n");
    g726_free(ps);
  }

  // IMA ADPCM uses 4 bits per sample, so 480 samples pack into 240 bytes.
  const int bytes = kFrame / 2;
  std::vector<uint8_t> ourFrames(frames * (4 + bytes));
  // The spandsp buffer also reserves 4 extra bytes per frame, and its decode is given 4 + bytes
  // per frame.
  std::vector<uint8_t> peerBytes(frames * (4 + bytes));
  alignas(8) uint8_t ctx[HI_VOICE_CTX_BYTES];
  ima_adpcm_state_t* ps = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
  auto encOurs = [&] {
    HI_VOICE_EncReset(ctx, 67);
    for (size_t f = 0; f < frames; ++f)
      HI_VOICE_EncodeFrame(ctx, input.data() + f * kFrame, ourFrames.data() + f * (4 + bytes), kFrame);
  };
  auto encPeer = [&] {
    ima_adpcm_init(ps, IMA_ADPCM_DVI4, 0);
    for (size_t f = 0; f < frames; ++f)
      ima_adpcm_encode(ps, peerBytes.data() + f * (4 + bytes), input.data() + f * kFrame, kFrame);
  };
  auto decOurs = [&] {
    HI_VOICE_DecReset(ctx, 67);
    short n = 0;
    for (size_t f = 0; f < frames; ++f) HI_VOICE_DecodeFrame(ctx, ourFrames.data() + f * (4 + bytes), out.data(), &n);
    g_sink = out[0];
  };
  auto decPeer = [&] {
    ima_adpcm_init(ps, IMA_ADPCM_DVI4, 0);
    for (size_t f = 0; f < frames; ++f) ima_adpcm_decode(ps, out.data(), peerBytes.data() + f * (4 + bytes), 4 + bytes);
    g_sink = out[0];
  };
  // Unlike G.726, no code comparison is made here. These calls only fill the buffers the decode
  // passes read.
  encOurs();
  encPeer();
  Compare("IMA ADPCM encode", encOurs, encPeer, input.size());
  Compare("IMA ADPCM decode", decOurs, decPeer, input.size());
  ima_adpcm_free(ps);
  return 0;
}
