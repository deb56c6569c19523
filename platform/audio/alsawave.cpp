// Wave devices over ALSA. Each open device has one thread that plays (or
// records) the queued buffers in order and hands them back; Reset and Close
// stop it cooperatively between chunks of at most 20 ms.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/audio/waveio.h"
#include "platform/audio/waveio_internal.h"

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
  if (fmt.wBitsPerSample == 16)
    f = SND_PCM_FORMAT_S16_LE;
  else if (fmt.wBitsPerSample == 8)
    f = SND_PCM_FORMAT_U8;
  else
    return kErrBadFormat;
  SilenceAlsaOnce();
  const std::string name = AlsaDeviceName();
  // Non-blocking, with bounded waits, so that a device that stalls never
  // holds up a stop.
  if (snd_pcm_open(pcm, name.c_str(), dir, SND_PCM_NONBLOCK) < 0) return kErrBadDevice;
  if (snd_pcm_set_params(*pcm, f, SND_PCM_ACCESS_RW_INTERLEAVED, fmt.nChannels, fmt.nSamplesPerSec, 1,
                         100000) < 0) {
    snd_pcm_close(*pcm);
    *pcm = nullptr;
    return kErrBadFormat;
  }
  *frameBytes = static_cast<size_t>(fmt.nChannels) * (fmt.wBitsPerSample / 8);
  return kOk;
}

size_t ChunkFrames(const WAVEFORMATEX& fmt) { return std::max<size_t>(1, fmt.nSamplesPerSec / 50); }

class AlsaOut final : public WaveOut {
 public:
  AlsaOut(snd_pcm_t* pcm, size_t frameBytes, const WAVEFORMATEX& fmt, WaveProc done)
      : pcm_(pcm), frameBytes_(frameBytes), chunk_(ChunkFrames(fmt)), done_(std::move(done)) {
    thread_ = std::thread([this] { run(); });
  }
  ~AlsaOut() override { Close(); }

  int Write(WaveHeader* h) override {
    if (!h || !h->data) return kErrInvalid;
    {
      std::lock_guard<std::mutex> lk(m_);
      if (closed_) return kErrInvalid;
      h->done = false;
      h->queued = true;
      q_.push_back(h);
    }
    cv_.notify_all();
    return kOk;
  }

  int Reset() override {
    std::deque<WaveHeader*> gone;
    {
      std::unique_lock<std::mutex> lk(m_);
      abort_ = true;
      cv_.notify_all();
      idle_.wait(lk, [&] { return !busy_; });
      gone.swap(q_);
      abort_ = false;
    }
    for (WaveHeader* h : gone) {
      h->queued = false;
      h->done = true;
      if (done_) done_(h);
    }
    return kOk;
  }

  int Close() override {
    std::lock_guard<std::mutex> once(closeMutex_);
    if (!pcm_) return kOk;
    Reset();
    {
      std::lock_guard<std::mutex> lk(m_);
      closed_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return kOk;
  }

 private:
  void run() {
    for (;;) {
      WaveHeader* h = nullptr;
      {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return closed_ || (!q_.empty() && !abort_); });
        if (closed_) return;
        h = q_.front();
        busy_ = true;
      }
      const size_t frames = h->bufferLength / frameBytes_;
      size_t at = 0;
      while (at < frames) {
        {
          std::lock_guard<std::mutex> lk(m_);
          if (abort_ || closed_) break;
        }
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
      bool handBack = false;
      {
        std::lock_guard<std::mutex> lk(m_);
        // A reset takes the buffer with the rest of the queue.
        if (!abort_ && !q_.empty() && q_.front() == h) {
          q_.pop_front();
          handBack = true;
        }
      }
      if (handBack) {
        h->queued = false;
        h->done = true;
        if (done_) done_(h);
      }
      {
        std::lock_guard<std::mutex> lk(m_);
        busy_ = false;
      }
      idle_.notify_all();
    }
  }

  snd_pcm_t* pcm_;
  const size_t frameBytes_;
  const size_t chunk_;
  const WaveProc done_;
  std::mutex closeMutex_;
  std::mutex m_;
  std::condition_variable cv_, idle_;
  std::deque<WaveHeader*> q_;
  bool abort_ = false, busy_ = false, closed_ = false;
  std::thread thread_;
};

class AlsaIn final : public WaveIn {
 public:
  AlsaIn(snd_pcm_t* pcm, size_t frameBytes, const WAVEFORMATEX& fmt, WaveProc data)
      : pcm_(pcm), frameBytes_(frameBytes), chunk_(ChunkFrames(fmt)), data_(std::move(data)) {
    thread_ = std::thread([this] { run(); });
  }
  ~AlsaIn() override { Close(); }

  int AddBuffer(WaveHeader* h) override {
    if (!h || !h->data) return kErrInvalid;
    {
      std::lock_guard<std::mutex> lk(m_);
      if (closed_) return kErrInvalid;
      h->done = false;
      h->queued = true;
      h->bytesRecorded = 0;
      q_.push_back(h);
    }
    cv_.notify_all();
    return kOk;
  }
  int Start() override {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (closed_) return kErrInvalid;
      started_ = true;
    }
    cv_.notify_all();
    return kOk;
  }
  int Stop() override {
    std::unique_lock<std::mutex> lk(m_);
    started_ = false;
    cv_.notify_all();
    idle_.wait(lk, [&] { return !busy_; });
    return kOk;
  }
  int Reset() override {
    std::deque<WaveHeader*> gone;
    {
      std::unique_lock<std::mutex> lk(m_);
      started_ = false;
      cv_.notify_all();
      idle_.wait(lk, [&] { return !busy_; });
      gone.swap(q_);
    }
    for (WaveHeader* h : gone) {
      h->queued = false;
      h->done = true;
      if (data_) data_(h);
    }
    return kOk;
  }
  int Close() override {
    std::lock_guard<std::mutex> once(closeMutex_);
    if (!pcm_) return kOk;
    Reset();
    {
      std::lock_guard<std::mutex> lk(m_);
      closed_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return kOk;
  }

 private:
  void run() {
    for (;;) {
      WaveHeader* h = nullptr;
      {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait(lk, [&] { return closed_ || (started_ && !q_.empty()); });
        if (closed_) return;
        h = q_.front();
        busy_ = true;
      }
      const size_t frames = h->bufferLength / frameBytes_;
      size_t at = 0;
      bool stopped = false;
      while (at < frames) {
        {
          std::lock_guard<std::mutex> lk(m_);
          if (!started_ || closed_) {
            stopped = true;
            break;
          }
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
      bool handBack = false;
      {
        std::lock_guard<std::mutex> lk(m_);
        // A stopped buffer with data is handed back now; an empty one waits
        // for the next start or the reset.
        if (!q_.empty() && q_.front() == h && (!stopped || at > 0)) {
          q_.pop_front();
          handBack = true;
        }
        // Stop and Reset wait for the read, not for the callback: a callback
        // may itself wait for the thread that is stopping the device.
        busy_ = false;
      }
      idle_.notify_all();
      if (handBack) {
        h->queued = false;
        h->done = true;
        if (data_) data_(h);
      }
    }
  }

  snd_pcm_t* pcm_;
  const size_t frameBytes_;
  const size_t chunk_;
  const WaveProc data_;
  std::mutex closeMutex_;
  std::mutex m_;
  std::condition_variable cv_, idle_;
  std::deque<WaveHeader*> q_;
  bool started_ = false, busy_ = false, closed_ = false;
  std::thread thread_;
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
