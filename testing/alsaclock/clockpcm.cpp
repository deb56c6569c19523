// "vyxclock": an ALSA playback device that plays in real time, for tests.
//
// A sound card without the card: the application's samples go into a ring of
// the buffer size it asked for, and once the PCM is started the hardware
// pointer moves on with CLOCK_MONOTONIC at the sample rate. Frame i after a
// start plays at start + i / rate. When the pointer reaches what was written
// the stream underruns (XRUN), as on real hardware, except while draining.
// Every frame played is appended to the log named by VYX_CLOCKPCM_LOG
// (record layout in alsaclock.h), so a test sees what was heard and when.
//
// The position is computed from the clock at every call, so it never lags;
// only the poll wake-ups come from a thread, at period boundaries and at the
// moment avail reaches avail_min, and may be late by the scheduler's delay.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "testing/alsaclock/alsaclock.h"

namespace {

using vyx::alsaclock::kLogMagic;

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Keeps the log buffered in memory and writes it out in large pieces, so the
// timer thread does not stall on the disk at every period.
constexpr size_t kLogFlushBytes = 256 * 1024;

class ClockPcm {
 public:
  snd_pcm_ioplug_t io{};

  ClockPcm() = default;
  ClockPcm(const ClockPcm&) = delete;
  ClockPcm& operator=(const ClockPcm&) = delete;

  int Init() {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return -errno;
    if (const char* path = std::getenv("VYX_CLOCKPCM_LOG"); path && *path) {
      logFd_ = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (logFd_ < 0) return -errno;
    }
    thread_ = std::thread([this] { Run(); });
    return 0;
  }

  // Stops and joins the thread and writes out what is left of the log.
  ~ClockPcm() {
    {
      std::lock_guard<std::mutex> lk(m_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    FlushLog();
    if (logFd_ >= 0) close(logFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  int HwParams() {
    std::lock_guard<std::mutex> lk(m_);
    rate_ = io.rate;
    channels_ = io.channels;
    period_ = io.period_size;
    bufferFrames_ = io.buffer_size;
    availMin_ = period_;
    ring_.assign(static_cast<size_t>(bufferFrames_) * channels_, 0);
    ResetLocked();
    return 0;
  }

  int SwParams(snd_pcm_sw_params_t* params) {
    snd_pcm_uframes_t am = 0, boundary = 0;
    std::lock_guard<std::mutex> lk(m_);
    if (snd_pcm_sw_params_get_avail_min(params, &am) == 0) availMin_ = std::max<snd_pcm_uframes_t>(1, am);
    if (snd_pcm_sw_params_get_boundary(params, &boundary) == 0) boundary_ = boundary;
    cv_.notify_all();
    return 0;
  }

  int Prepare() {
    std::lock_guard<std::mutex> lk(m_);
    ResetLocked();
    Signal();
    return 0;
  }

  int Start() {
    {
      std::lock_guard<std::mutex> lk(m_);
      running_ = true;
      startNs_ = NowNs();
    }
    cv_.notify_all();
    return 0;
  }

  // Drop (and the end of a drain): what has played by now stays in the log,
  // the rest is discarded.
  int Stop() {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (running_) Advance(NowNs());
      running_ = false;
      // What was not played is gone; the next prepare starts from zero.
      written_ = played_;
    }
    cv_.notify_all();
    FlushLog();
    Signal();
    return 0;
  }

  snd_pcm_sframes_t Pointer() {
    std::lock_guard<std::mutex> lk(m_);
    SyncWritten();
    if (CheckXrun()) return -EPIPE;
    // Up to the boundary (BOUNDARY_WA), so that however long the application
    // leaves between calls the core never mistakes a whole buffer for none.
    return static_cast<snd_pcm_sframes_t>(boundary_ ? played_ % boundary_ : played_);
  }

  snd_pcm_sframes_t Transfer(const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    std::lock_guard<std::mutex> lk(m_);
    SyncWritten();
    if (CheckXrun()) return -EPIPE;
    // Never more than the free space: frames not yet played are not overwritten.
    const uint64_t space = bufferFrames_ - (written_ - played_);
    size = std::min<snd_pcm_uframes_t>(size, space);
    const snd_pcm_channel_area_t& a = areas[0];
    // Interleaved S16: first and step are in bits.
    const auto* base = static_cast<const uint8_t*>(a.addr) + a.first / 8;
    const size_t step = a.step / 8;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
      const uint8_t* src = base + (offset + i) * step;
      int16_t* dst = &ring_[((written_ + i) % bufferFrames_) * channels_];
      for (unsigned c = 0; c < channels_; ++c) std::memcpy(&dst[c], src + 2 * c, 2);
    }
    written_ += size;
    return static_cast<snd_pcm_sframes_t>(size);
  }

  int Delay(snd_pcm_sframes_t* delay) {
    std::lock_guard<std::mutex> lk(m_);
    SyncWritten();
    if (CheckXrun()) return -EPIPE;
    *delay = static_cast<snd_pcm_sframes_t>(written_ - played_);
    return 0;
  }

  int PollRevents(struct pollfd* pfd, unsigned nfds, unsigned short* revents) {
    if (nfds != 1 || pfd[0].fd != wakeFd_) return -EINVAL;
    uint64_t drained = 0;
    while (read(wakeFd_, &drained, sizeof drained) == static_cast<ssize_t>(sizeof drained)) {
    }
    std::lock_guard<std::mutex> lk(m_);
    SyncWritten();
    *revents = 0;
    if (CheckXrun()) {
      *revents = POLLOUT | POLLERR;
    } else if (io.state == SND_PCM_STATE_DRAINING) {
      if (played_ >= written_) *revents = POLLOUT;
    } else if (Avail() >= availMin_) {
      *revents = POLLOUT;
    }
    return 0;
  }

  int pollFd() const { return wakeFd_; }

 private:
  void ResetLocked() {
    running_ = false;
    written_ = 0;
    played_ = 0;
  }

  uint64_t Avail() const { return bufferFrames_ - (written_ - played_); }

  // The core's application pointer counts every frame handed over since
  // prepare (it wraps only at the boundary, far beyond any test), and a rewind
  // moves it back: it is the truth about what is queued.
  void SyncWritten() {
    const uint64_t appl = io.appl_ptr;
    if (appl >= played_ && appl <= played_ + bufferFrames_) written_ = appl;
    if (running_) Advance(NowNs());
  }

  // Called with the PCM's own lock held: an underrun becomes the XRUN state.
  bool CheckXrun() {
    if (io.state == SND_PCM_STATE_XRUN) return true;
    if (!running_ || io.state != SND_PCM_STATE_RUNNING) return false;
    if (played_ < written_) return false;
    snd_pcm_ioplug_set_state(&io, SND_PCM_STATE_XRUN);
    running_ = false;
    FlushLogLocked();
    return true;
  }

  int64_t FrameNs(uint64_t frame) const {
    return startNs_ + static_cast<int64_t>(frame * 1000000000ull / rate_);
  }

  // Moves the pointer on to `now`, never past what was written, and logs the
  // frames passed.
  void Advance(int64_t now) {
    if (now < startNs_) return;
    const uint64_t byClock = static_cast<uint64_t>(now - startNs_) * rate_ / 1000000000ull + 1;
    const uint64_t to = std::min(byClock, written_);
    if (to <= played_) return;
    if (logFd_ >= 0) LogRun(played_, to);
    played_ = to;
  }

  void LogRun(uint64_t from, uint64_t to) {
    const uint64_t n = to - from;
    log_.reserve(log_.size() + 28 + n * channels_ * 2);
    PutLe(log_, kLogMagic, 4);
    PutLe(log_, static_cast<uint64_t>(FrameNs(from) / 1000), 8);
    PutLe(log_, rate_, 4);
    PutLe(log_, channels_, 2);
    PutLe(log_, 0, 2);
    PutLe(log_, n, 4);
    for (uint64_t f = from; f < to; ++f) {
      const int16_t* s = &ring_[(f % bufferFrames_) * channels_];
      for (unsigned c = 0; c < channels_; ++c) PutLe(log_, static_cast<uint16_t>(s[c]), 2);
    }
  }

  void FlushLog() {
    std::lock_guard<std::mutex> lk(m_);
    FlushLogLocked();
  }

  void FlushLogLocked() {
    if (logFd_ < 0 || log_.empty()) return;
    size_t at = 0;
    while (at < log_.size()) {
      const ssize_t w = write(logFd_, log_.data() + at, log_.size() - at);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      at += static_cast<size_t>(w);
    }
    log_.clear();
  }

  void Signal() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(wakeFd_, &one, sizeof one);
  }

  // The next moment the application may want waking: the next period
  // boundary, when avail reaches avail_min, or when the pointer reaches what
  // was written.
  int64_t NextWakeNs() const {
    const uint64_t nextPeriod = (played_ / period_ + 1) * period_;
    uint64_t frame = nextPeriod;
    const uint64_t queued = written_ - played_;
    if (queued > 0 && bufferFrames_ - queued < availMin_) {
      frame = std::min<uint64_t>(frame, played_ + (availMin_ - (bufferFrames_ - queued)));
    }
    frame = std::min(frame, std::max(written_, played_ + 1));
    // Frame f has been passed once frame f-1 plays (see Advance).
    return FrameNs(frame - 1);
  }

  void Run() {
    std::unique_lock<std::mutex> lk(m_);
    while (!quit_) {
      if (!running_) {
        cv_.wait(lk);
        continue;
      }
      if (played_ >= written_) {
        // Underrun or drained: the pointer stands still until a callback
        // turns it into XRUN or a stop.
        Signal();
        cv_.wait(lk);
        continue;
      }
      const int64_t wakeNs = NextWakeNs();
      const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wakeNs));
      cv_.wait_until(lk, until);
      if (quit_ || !running_) continue;
      const int64_t now = NowNs();
      if (now < wakeNs) continue;
      Advance(now);
      if (log_.size() >= kLogFlushBytes) FlushLogLocked();
      if (played_ >= written_ || Avail() >= availMin_) Signal();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;
  bool quit_ = false;
  int wakeFd_ = -1;
  int logFd_ = -1;

  unsigned rate_ = 48000;
  unsigned channels_ = 1;
  uint64_t period_ = 1;
  uint64_t bufferFrames_ = 1;
  uint64_t availMin_ = 1;
  uint64_t boundary_ = 0;
  std::vector<int16_t> ring_;

  bool running_ = false;
  int64_t startNs_ = 0;
  uint64_t written_ = 0;  // frames handed over since prepare
  uint64_t played_ = 0;   // frames the pointer has passed since prepare
  std::vector<uint8_t> log_;
};

ClockPcm* Self(snd_pcm_ioplug_t* io) { return static_cast<ClockPcm*>(io->private_data); }

int CbStart(snd_pcm_ioplug_t* io) { return Self(io)->Start(); }
int CbStop(snd_pcm_ioplug_t* io) { return Self(io)->Stop(); }
snd_pcm_sframes_t CbPointer(snd_pcm_ioplug_t* io) { return Self(io)->Pointer(); }
snd_pcm_sframes_t CbTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                             snd_pcm_uframes_t size) {
  return Self(io)->Transfer(areas, offset, size);
}
int CbClose(snd_pcm_ioplug_t* io) {
  delete Self(io);
  return 0;
}
int CbHwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) { return Self(io)->HwParams(); }
int CbSwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params) { return Self(io)->SwParams(params); }
int CbPrepare(snd_pcm_ioplug_t* io) { return Self(io)->Prepare(); }
int CbPollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents) {
  return Self(io)->PollRevents(pfd, nfds, revents);
}
int CbDelay(snd_pcm_ioplug_t* io, snd_pcm_sframes_t* delay) { return Self(io)->Delay(delay); }

snd_pcm_ioplug_callback_t MakeCallbacks() {
  snd_pcm_ioplug_callback_t cb{};
  cb.start = CbStart;
  cb.stop = CbStop;
  cb.pointer = CbPointer;
  cb.transfer = CbTransfer;
  cb.close = CbClose;
  cb.hw_params = CbHwParams;
  cb.sw_params = CbSwParams;
  cb.prepare = CbPrepare;
  cb.poll_revents = CbPollRevents;
  cb.delay = CbDelay;
  return cb;
}

const snd_pcm_ioplug_callback_t kCallbacks = MakeCallbacks();

int SetConstraints(snd_pcm_ioplug_t* io) {
  static const unsigned kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned kFormats[] = {SND_PCM_FORMAT_S16_LE};
  static const unsigned kRates[] = {8000, 16000, 44100, 48000};
  int err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, kAccess)) < 0) return err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, kFormats)) < 0) return err;
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0) return err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_RATE, 4, kRates)) < 0) return err;
  // 16 frames of mono up to 1 MiB a period; 2 to 64 periods; at most 4 MiB.
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 32, 1 << 20)) < 0) return err;
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) return err;
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 64, 4 << 20)) < 0) return err;
  return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) SND_PCM_PLUGIN_DEFINE_FUNC(vyxclock) {
  (void)root;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0) continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_PLAYBACK) return -ENOTSUP;

  auto* pcm = new (std::nothrow) ClockPcm;
  if (!pcm) return -ENOMEM;
  int err = pcm->Init();
  if (err < 0) {
    delete pcm;
    return err;
  }
  pcm->io.version = SND_PCM_IOPLUG_VERSION;
  pcm->io.name = "vyx real-time clock playback";
  pcm->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  pcm->io.poll_fd = pcm->pollFd();
  pcm->io.poll_events = POLLIN;
  pcm->io.mmap_rw = 0;
  pcm->io.callback = &kCallbacks;
  pcm->io.private_data = pcm;
  if ((err = snd_pcm_ioplug_create(&pcm->io, name, stream, mode)) < 0) {
    delete pcm;
    return err;
  }
  if ((err = SetConstraints(&pcm->io)) < 0) {
    snd_pcm_ioplug_delete(&pcm->io);  // runs the close callback, which deletes
    return err;
  }
  *pcmp = pcm->io.pcm;
  return 0;
}

__attribute__((visibility("default"))) SND_PCM_PLUGIN_SYMBOL(vyxclock)

}  // extern "C"
