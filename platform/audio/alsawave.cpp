// Wave devices over ALSA. Each open device has one thread (WaveWorker) that
// plays (or records) the queued buffers in order and hands them back; Reset
// and Close stop it cooperatively between chunks of at most 20 ms.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/audio/waveio.h"
#include "platform/audio/waveio_internal.h"
#include "platform/audio/wavequeue.h"

namespace vyx::audio {
namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaOnce() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(&QuietAlsa); });
}

int OpenPcm(const WAVEFORMATEX& fmt, snd_pcm_stream_t dir, snd_pcm_t** pcm, size_t* frameBytes) {
  if (fmt.nChannels == 0 || fmt.nSamplesPerSec == 0) return kErrBadFormat;
  snd_pcm_format_t f;
  if (fmt.wBitsPerSample == 16) f = SND_PCM_FORMAT_S16_LE;
  else if (fmt.wBitsPerSample == 8) f = SND_PCM_FORMAT_U8;
  else return kErrBadFormat;
  SilenceAlsaOnce();
  const std::string name = AlsaDeviceName();
  // Non-blocking, with bounded waits, so that a device that stalls never
  // holds up a stop.
  if (snd_pcm_open(pcm, name.c_str(), dir, SND_PCM_NONBLOCK) < 0) return kErrBadDevice;
  if (snd_pcm_set_params(*pcm, f, SND_PCM_ACCESS_RW_INTERLEAVED, fmt.nChannels, fmt.nSamplesPerSec, 1, 100000) < 0) {
    snd_pcm_close(*pcm);
    *pcm = nullptr;
    return kErrBadFormat;
  }
  // Output plays from the first sample written, as a wave-out device does:
  // the default start threshold (a full buffer) would hold every sound back
  // by the buffer's length, behind the time it was given for.
  if (dir == SND_PCM_STREAM_PLAYBACK) {
    snd_pcm_sw_params_t* sw = nullptr;
    if (snd_pcm_sw_params_malloc(&sw) == 0) {
      if (snd_pcm_sw_params_current(*pcm, sw) == 0 && snd_pcm_sw_params_set_start_threshold(*pcm, sw, 1) == 0)
        snd_pcm_sw_params(*pcm, sw);
      snd_pcm_sw_params_free(sw);
    }
  }
  *frameBytes = static_cast<size_t>(fmt.nChannels) * (fmt.wBitsPerSample / 8);
  return kOk;
}

size_t ChunkFrames(const WAVEFORMATEX& fmt) { return std::max<size_t>(1, fmt.nSamplesPerSec / 50); }

// What both directions share: the PCM, its frame size and chunk length,
// and the close that resets, stops the thread and closes the PCM once.
class AlsaDevice : public WaveWorker {
 protected:
  AlsaDevice(snd_pcm_t* pcm, size_t frameBytes, const WAVEFORMATEX& fmt, WaveProc proc, bool callbackBeforeIdle)
      : WaveWorker(std::move(proc), callbackBeforeIdle), pcm_(pcm), frameBytes_(frameBytes), chunk_(ChunkFrames(fmt)) {}

  int CloseDevice(const std::function<int()>& reset) {
    std::lock_guard<std::mutex> once(closeMutex_);
    if (!pcm_) return kOk;
    reset();
    StopThread();
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return kOk;
  }

  snd_pcm_t* pcm_;
  const size_t frameBytes_;
  const size_t chunk_;

 private:
  std::mutex closeMutex_;
};

// A buffer is handed back once the device has played it, not when ALSA
// has taken its bytes: a caller's "done" tells what was heard, and a reset
// still finds (and silences) what the device holds unplayed. While the
// oldest buffer plays, the ones queued behind it are written on, so the
// device never waits for a hand-back.
class AlsaOut final : public WaveOut, public AlsaDevice {
 public:
  AlsaOut(snd_pcm_t* pcm, size_t frameBytes, const WAVEFORMATEX& fmt, WaveProc done)
      : AlsaDevice(pcm, frameBytes, fmt, std::move(done), true), rate_(fmt.nSamplesPerSec) {
    StartThread();
  }
  ~AlsaOut() override { Close(); }

  int Write(WaveHeader* h) override { return Add(h, false); }

  int Reset() override {
    // What the device itself still holds stops too (the thread is idle here).
    Flush([this] { abort_ = true; },
          [this] {
            if (pcm_) {
              snd_pcm_drop(pcm_);
              snd_pcm_prepare(pcm_);
            }
            abort_ = false;
            written_.clear();
            partFrames_ = 0;
          });
    return kOk;
  }

  int Close() override {
    return CloseDevice([this] { return Reset(); });
  }

 private:
  bool Ready() const override { return !abort_; }
  bool MayHandBack() const override { return !abort_; }

  // h is the oldest queued buffer: written (with what follows it, as far as
  // the device takes it) and waited for until played, or until a reset or
  // close.
  bool Work(WaveHeader* h) override {
    while (KeepWorking()) {
      if (!WriteQueued()) break;  // the device failed: hand h back as played
      const bool hWritten = !written_.empty() && written_.front().header == h;
      const uint64_t played = hWritten ? PlayedFrames() : 0;
      if (hWritten && played >= written_.front().endFrame) break;
      // A device that kept a start threshold of its own starts with what it
      // holds (h, or what filled it before h was all in).
      if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
      if (!hWritten) {
        snd_pcm_wait(pcm_, 20);  // full before h was all in
        continue;
      }
      // Until h has played or another buffer comes, at most a chunk's time
      // (the device may take more by then).
      const uint64_t leftUs = (written_.front().endFrame - played) * 1000000 / rate_;
      std::unique_lock<std::mutex> lk(mu_);
      changed_.wait_for(lk, std::chrono::microseconds(std::clamp<uint64_t>(leftUs, 1000, 20000)),
                        [&] { return abort_ || closed_ || q_.size() > written_.size(); });
    }
    if (!written_.empty() && written_.front().header == h) written_.pop_front();
    return true;
  }

  // Writes the queued buffers not written yet, in order, until the device is
  // full. False when it cannot be written to any more.
  bool WriteQueued() {
    for (;;) {
      WaveHeader* next = nullptr;
      {
        std::lock_guard<std::mutex> lk(mu_);
        if (abort_ || closed_ || written_.size() >= q_.size()) return true;
        next = q_[written_.size()];
      }
      const size_t frames = next->bufferLength / frameBytes_;
      while (partFrames_ < frames) {
        const size_t n = std::min(chunk_, frames - partFrames_);
        const snd_pcm_sframes_t w = snd_pcm_writei(pcm_, next->data + partFrames_ * frameBytes_, n);
        if (w == -EAGAIN) return true;
        if (w < 0) {
          if (snd_pcm_recover(pcm_, static_cast<int>(w), 1) < 0) return false;
          continue;
        }
        partFrames_ += static_cast<size_t>(w);
        framesWritten_ += static_cast<uint64_t>(w);
      }
      written_.push_back({next, framesWritten_});
      partFrames_ = 0;
    }
  }

  // Frames written that the device has played (or lost to an underrun,
  // which plays out all it held).
  uint64_t PlayedFrames() {
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    snd_pcm_sframes_t delay = 0;
    // A device in any other state (an underrun, gone) plays nothing more.
    if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_PREPARED) return framesWritten_;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return framesWritten_;
    return framesWritten_ - std::min<uint64_t>(static_cast<uint64_t>(delay), framesWritten_);
  }

  struct Written {
    WaveHeader* header;
    uint64_t endFrame;  // framesWritten_ once its last frame was
  };
  const uint64_t rate_;
  bool abort_ = false;
  // The worker thread's own, but for a reset's clearing while it is idle.
  std::deque<Written> written_;
  size_t partFrames_ = 0;  // of the buffer being written
  uint64_t framesWritten_ = 0;
};

// Stop and Reset wait for the read, not for the callback: a callback may
// itself wait for the thread that is stopping the device.
class AlsaIn final : public WaveIn, public AlsaDevice {
 public:
  AlsaIn(snd_pcm_t* pcm, size_t frameBytes, const WAVEFORMATEX& fmt, WaveProc data)
      : AlsaDevice(pcm, frameBytes, fmt, std::move(data), false) {
    StartThread();
  }
  ~AlsaIn() override { Close(); }

  int AddBuffer(WaveHeader* h) override { return Add(h, true); }
  int Start() override {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (closed_) return kErrInvalid;
      started_ = true;
    }
    changed_.notify_all();
    return kOk;
  }
  int Stop() override {
    std::unique_lock<std::mutex> lk(mu_);
    started_ = false;
    changed_.notify_all();
    WaitIdle(lk);
    return kOk;
  }
  int Reset() override {
    Flush([this] { started_ = false; });
    return kOk;
  }
  int Close() override {
    return CloseDevice([this] { return Reset(); });
  }

 private:
  bool Ready() const override { return started_; }

  // A stopped buffer with data is handed back now; an empty one waits for
  // the next start or the reset.
  bool Work(WaveHeader* h) override {
    const size_t frames = h->bufferLength / frameBytes_;
    size_t at = 0;
    bool stopped = false;
    while (at < frames) {
      if (!KeepWorking()) {
        stopped = true;
        break;
      }
      const size_t n = std::min(chunk_, frames - at);
      if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
      snd_pcm_sframes_t r = snd_pcm_readi(pcm_, h->data + at * frameBytes_, n);
      if (r == -EAGAIN || r == 0) {
        snd_pcm_wait(pcm_, 20);
        continue;
      }
      if (r < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(r), 1) < 0) {
          stopped = true;
          break;
        }
        continue;
      }
      at += static_cast<size_t>(r);
    }
    h->bytesRecorded = static_cast<uint32_t>(at * frameBytes_);
    return !stopped || at > 0;
  }

  bool started_ = false;
};

}  // namespace

int OpenAlsaWaveOut(const WAVEFORMATEX& fmt, WaveProc done, std::unique_ptr<WaveOut>* out) {
  snd_pcm_t* pcm = nullptr;
  size_t fb = 0;
  int r = OpenPcm(fmt, SND_PCM_STREAM_PLAYBACK, &pcm, &fb);
  if (r != kOk) return r;
  *out = std::make_unique<AlsaOut>(pcm, fb, fmt, std::move(done));
  return kOk;
}

int OpenAlsaWaveIn(const WAVEFORMATEX& fmt, WaveProc data, std::unique_ptr<WaveIn>* out) {
  snd_pcm_t* pcm = nullptr;
  size_t fb = 0;
  int r = OpenPcm(fmt, SND_PCM_STREAM_CAPTURE, &pcm, &fb);
  if (r != kOk) return r;
  *out = std::make_unique<AlsaIn>(pcm, fb, fmt, std::move(data));
  return kOk;
}

std::string AlsaDeviceName() {
  const char* v = std::getenv("VYX_AUDIO_DEVICE");
  return (v && *v) ? v : "default";
}

int OpenWaveOut(const WAVEFORMATEX& fmt, WaveProc done, std::unique_ptr<WaveOut>* out) {
  if (!out) return kErrInvalid;
  out->reset();
  if (MemoryBackendActive()) return OpenMemoryWaveOut(fmt, std::move(done), out);
  return OpenAlsaWaveOut(fmt, std::move(done), out);
}

int OpenWaveIn(const WAVEFORMATEX& fmt, WaveProc data, std::unique_ptr<WaveIn>* out) {
  if (!out) return kErrInvalid;
  out->reset();
  if (MemoryBackendActive()) return OpenMemoryWaveIn(fmt, std::move(data), out);
  return OpenAlsaWaveIn(fmt, std::move(data), out);
}

}  // namespace vyx::audio
