#pragma once
// A sound device for tests that plays in real time: the "vyxclock" ALSA
// plug-in (clockpcm.cpp) takes samples into a ring of the buffer size asked
// for and, once started, consumes them at the sample rate on CLOCK_MONOTONIC,
// with start threshold, underrun (-EPIPE), snd_pcm_delay and drop behaving as
// on a sound card. Every frame it plays goes to a log a test reads back.
//
//   const std::string log = vyx::alsaclock::Setup(dir.path());
//   ... open "vyxclock" (or vyx::audio::OpenWaveOut), play, close ...
//   auto played = vyx::alsaclock::ReadPlayed(log);
//
// Clock: the log is in real CLOCK_MONOTONIC microseconds, not in the time of
// vyx::MonotonicUs, which a test may have replaced by a fake clock. A test
// compares played times with RealMonotonicUs() read around its own calls, and
// a test using this device runs on the real clock. Assert on what the log
// says (order, spacing, times relative to a write or a drop), never on how
// long the test took: the device's pointer follows the clock exactly, but its
// poll wake-ups and the test's own thread may be late on a loaded machine.
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::alsaclock {

// Log record, little-endian, appended for each run of consecutive frames:
//   u32 magic  i64 firstFrameUs  u32 rate  u16 channels  u16 zero  u32 frames
//   then frames * channels signed 16-bit samples, interleaved.
// Frame k of a record plays at firstFrameUs + k * 1e6 / rate.
constexpr uint32_t kLogMagic = 0x4B4C4356;  // "VCLK"

// Points ALSA at a configuration in `dir` that keeps the system's and adds
// pcm.vyxclock; sets ALSA_CONFIG_PATH, VYX_AUDIO_DEVICE=vyxclock and
// VYX_CLOCKPCM_LOG (the log path, returned; an old log there is removed), so
// that vyx::audio::OpenWaveOut in this process plays through the device.
// Call it before the first PCM is opened with the new configuration.
std::string Setup(const std::string& dir);
// Takes back what Setup set: later opens find the system's devices again.
void Leave();

struct PlayedFrame {
  int64_t us;          // CLOCK_MONOTONIC time the frame began to play
  uint32_t rate;
  uint16_t channels;
  int16_t sample[2];   // sample[1] is 0 for mono
};

// The frames in the log, in the order played. A damaged or cut-off record
// ends the reading; what came before it is kept.
std::vector<PlayedFrame> ReadPlayed(const std::string& path);

// CLOCK_MONOTONIC in microseconds, the log's clock.
int64_t RealMonotonicUs();

}  // namespace vyx::alsaclock
