#pragma once
// Wave-in and wave-out devices with the buffer discipline of the Windows
// multimedia wave functions: the caller hands in buffers, the device hands
// them back in the order given through a callback, one "done" per buffer,
// including buffers a reset or close discards. Callbacks never run while a
// device lock is held, so they may add buffers again; none runs after Close
// has returned.
//
// Backends: ALSA (device name from VYX_AUDIO_DEVICE, default "default") and
// an in-memory backend in which a test decides when buffers complete.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"

namespace vyx::audio {

// Results, with the Windows numbers.
constexpr int kOk = 0;
constexpr int kErrBadDevice = 2;  // no such device / it cannot be opened
constexpr int kErrNoMem = 7;
constexpr int kErrInvalid = 11;
constexpr int kErrBadFormat = 32;
constexpr int kErrStillPlaying = 33;

// 16-bit mono PCM at `rate` samples per second, the format of the voice paths.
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

struct WaveHeader {
  uint8_t* data = nullptr;
  uint32_t bufferLength = 0;
  uint32_t bytesRecorded = 0;  // wave-in: bytes filled when handed back
  bool done = false;
  bool queued = false;
  void* user = nullptr;
};

using WaveProc = std::function<void(WaveHeader*)>;

class VYX_EXPORT WaveOut {
 public:
  virtual ~WaveOut() = default;
  // Queues a buffer for playing; `done` runs for it once it has played.
  virtual int Write(WaveHeader* h) = 0;
  // Discards every queued buffer; each gets its "done", in order, before the
  // call returns.
  virtual int Reset() = 0;
  // Reset, then closes the device. Idempotent.
  virtual int Close() = 0;
};

class VYX_EXPORT WaveIn {
 public:
  virtual ~WaveIn() = default;
  // Queues an empty buffer to record into; `data` runs when it is filled.
  virtual int AddBuffer(WaveHeader* h) = 0;
  virtual int Start() = 0;
  virtual int Stop() = 0;
  // Stops and hands back every queued buffer, in order, before returning.
  virtual int Reset() = 0;
  virtual int Close() = 0;
};

// Opens the output (input) device for the format; kOk and the device, or an
// error number and no device.
VYX_EXPORT int OpenWaveOut(const WAVEFORMATEX& fmt, WaveProc done, std::unique_ptr<WaveOut>* out);
VYX_EXPORT int OpenWaveIn(const WAVEFORMATEX& fmt, WaveProc data, std::unique_ptr<WaveIn>* out);

// The ALSA device name in use: VYX_AUDIO_DEVICE or "default".
VYX_EXPORT std::string AlsaDeviceName();

// ---- In-memory backend -------------------------------------------------

class VYX_EXPORT MemoryWaveOut {
 public:
  virtual ~MemoryWaveOut() = default;
  virtual WAVEFORMATEX format() const = 0;
  virtual bool isOpen() const = 0;
  virtual size_t pending() const = 0;
  // Completes the oldest written buffer: its bytes join played(), then its
  // "done" runs on this thread. False when none is pending.
  virtual bool completeNext() = 0;
  virtual size_t completeAll() = 0;
  virtual std::vector<uint8_t> played() const = 0;
  // Sizes of the buffers written, in order, and of those discarded.
  virtual std::vector<uint32_t> writeSizes() const = 0;
  virtual size_t discarded() const = 0;
  // Waits up to ms for at least n pending buffers.
  virtual bool waitPending(size_t n, int ms) const = 0;
  // A device playing in time (MemoryAudio::PlayInTime): when each buffer
  // played began, on the clock; and whether every buffer whose time is over
  // has completed.
  virtual std::vector<int64_t> playStarts() const = 0;
  virtual bool caughtUp() const = 0;
};

class VYX_EXPORT MemoryWaveIn {
 public:
  virtual ~MemoryWaveIn() = default;
  virtual WAVEFORMATEX format() const = 0;
  virtual bool isOpen() const = 0;
  virtual bool isStarted() const = 0;
  virtual size_t queued() const = 0;
  // Fills the oldest queued buffer with up to its length of bytes and hands
  // it back. False when the device is not started or has no buffer.
  virtual bool deliver(const void* bytes, size_t n) = 0;
  virtual bool waitQueued(size_t n, int ms) const = 0;
};

// Process-wide switch to the in-memory backend, for tests.
class VYX_EXPORT MemoryAudio {
 public:
  // Routes every later open to memory devices (and forgets earlier ones).
  static void Use(bool on);
  static bool InUse();
  // Later opens fail with kErrBadDevice.
  static void FailOpens(bool fail);
  // Written buffers complete at once, inside Write.
  static void AutoComplete(bool on);
  // Later output devices play as a sound card does, in time with the clock
  // (vyx::MonotonicUs: a test's installed clock, or real time): each buffer
  // from when it is written or the one before it ends, as long as its bytes
  // last, and completes then.
  static void PlayInTime(bool on);
  // Devices opened since Use(true), oldest first.
  static size_t OutputCount();
  static size_t InputCount();
  static std::shared_ptr<MemoryWaveOut> Output(size_t i);
  static std::shared_ptr<MemoryWaveIn> Input(size_t i);
};

}  // namespace vyx::audio
