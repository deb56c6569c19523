// Wave devices over ALSA. Each open device has one thread (WaveWorker) that
// plays (or records) the queued buffers in order and hands them back; Reset
// and Close stop it cooperatively between chunks of at most 20 ms.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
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

class AlsaOut final : public WaveOut, public AlsaDevice {
 public:
  AlsaOut(snd_pcm_t* pcm, size_t frameBytes, const WAVEFORMATEX& fmt, WaveProc done)
      : AlsaDevice(pcm, frameBytes, fmt, std::move(done), true) {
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
          });
    return kOk;
  }

  int Close() override {
    return CloseDevice([this] { return Reset(); });
  }

 private:
  bool Ready() const override { return !abort_; }
  bool MayHandBack() const override { return !abort_; }

  bool Work(WaveHeader* h) override {
    const size_t frames = h->bufferLength / frameBytes_;
    size_t at = 0;
    while (at < frames && KeepWorking()) {
      const size_t n = std::min(chunk_, frames - at);
      snd_pcm_sframes_t w = snd_pcm_writei(pcm_, h->data + at * frameBytes_, n);
      if (w == -EAGAIN) {
        snd_pcm_wait(pcm_, 20);
        continue;
      }
      if (w < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(w), 1) < 0) break;
        continue;
      }
      at += static_cast<size_t>(w);
    }
    return true;
  }

  bool abort_ = false;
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
