// The in-memory wave devices: a test decides when written buffers complete
// and what recorded buffers hold.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/audio/waveio.h"
#include "platform/audio/waveio_internal.h"
#include "platform/audio/wavequeue.h"
#include "platform/base/clock.h"

namespace vyx::audio {
namespace {

struct Registry {
  std::mutex m;
  bool use = false;
  bool failOpens = false;
  bool autoComplete = false;
  bool inTime = false;
  std::vector<std::shared_ptr<MemoryWaveOut>> outs;
  std::vector<std::shared_ptr<MemoryWaveIn>> ins;
};

Registry& Reg() {
  static Registry r;
  return r;
}

// Counts callbacks running so that Close can wait for them.
class InFlight {
 public:
  void enter() {
    std::lock_guard<std::mutex> lk(m_);
    ++n_;
  }
  void leave() {
    std::lock_guard<std::mutex> lk(m_);
    if (--n_ == 0) cv_.notify_all();
  }
  void waitIdle() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return n_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

// The queue, its lock and the hand-back are WaveQueue's; what the memory
// devices add is a count of callbacks in flight, so that close can wait for
// callbacks that a test's thread is running.
class MemDevice : public WaveQueue {
 public:
  // Hands back every queued buffer (the device's own reset).
  virtual int reset() = 0;
  // Reset; then no more buffers, and no callback running once it returns.
  int close() {
    reset();
    {
      std::lock_guard<std::mutex> lk(mu_);
      closed_ = true;
    }
    inflight_.waitIdle();
    return kOk;
  }

 protected:
  using WaveQueue::WaveQueue;
  ~MemDevice() = default;

  // Hands back every queued buffer; `alsoLocked` runs under the lock with
  // the number taken.
  void Flush(const std::function<void(size_t)>& alsoLocked) {
    std::deque<WaveHeader*> gone;
    {
      std::lock_guard<std::mutex> lk(mu_);
      gone.swap(q_);
      alsoLocked(gone.size());
      inflight_.enter();
    }
    HandBack(gone);
    inflight_.leave();
  }
  // Hands back the oldest buffer once `fill` has had it under the lock; false
  // when there is none or `may` (under the lock) says no.
  bool HandBackNext(const std::function<bool()>& may, const std::function<void(WaveHeader*)>& fill) {
    WaveHeader* h = nullptr;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (q_.empty() || !may()) return false;
      h = q_.front();
      q_.pop_front();
      fill(h);
      inflight_.enter();
    }
    HandBack(h);
    inflight_.leave();
    return true;
  }
  bool Open() const {
    std::lock_guard<std::mutex> lk(mu_);
    return !closed_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lk(mu_);
    return q_.size();
  }
  bool WaitCount(size_t n, int ms) const {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return q_.size() >= n; });
  }

 private:
  InFlight inflight_;
};

class MemOut final : public MemoryWaveOut, public MemDevice {
 public:
  MemOut(const WAVEFORMATEX& f, WaveProc done, bool autoComplete, bool inTime)
      : MemDevice(std::move(done)), fmt_(f), auto_(autoComplete && !inTime) {
    if (inTime) ticker_ = std::thread([this] { tick(); });
  }
  ~MemOut() override { stopTicking(); }

  int write(WaveHeader* h) {
    int r = Add(h, false, [&] {
      sizes_.push_back(h->bufferLength);
      writtenUs_.push_back(vyx::MonotonicUs());
    });
    if (r == kOk && auto_) completeNext();
    return r;
  }
  int reset() override {
    Flush([this](size_t n) {
      discarded_ += n;
      writtenUs_.clear();
      endUs_ = 0;  // the device stops
    });
    return kOk;
  }
  // Ends the playing thread: no buffer completes on its own after this.
  void stopTicking() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stopping_ = true;
    }
    if (ticker_.joinable()) ticker_.join();
  }

  WAVEFORMATEX format() const override { return fmt_; }
  bool isOpen() const override { return Open(); }
  size_t pending() const override { return Count(); }
  bool completeNext() override {
    return HandBackNext([] { return true; },
                        [this](WaveHeader* h) {
                          played_.insert(played_.end(), h->data, h->data + h->bufferLength);
                          if (!writtenUs_.empty()) writtenUs_.pop_front();
                        });
  }
  size_t completeAll() override {
    size_t n = 0;
    while (completeNext()) ++n;
    return n;
  }
  std::vector<uint8_t> played() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return played_;
  }
  std::vector<uint32_t> writeSizes() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return sizes_;
  }
  size_t discarded() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return discarded_;
  }
  bool waitPending(size_t n, int ms) const override { return WaitCount(n, ms); }
  std::vector<int64_t> playStarts() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return starts_;
  }
  bool caughtUp() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return q_.empty() || vyx::MonotonicUs() < frontEndLocked();
  }

 private:
  // Where the oldest buffer written ends playing: it starts when written,
  // or when the one before it ends.
  int64_t frontStartLocked() const { return std::max(writtenUs_.empty() ? 0 : writtenUs_.front(), endUs_); }
  int64_t endLocked(const WaveHeader* h) const {
    const int64_t bytesPerSecond = std::max<int64_t>(1, fmt_.nAvgBytesPerSec);
    return frontStartLocked() + int64_t{h->bufferLength} * 1000000 / bytesPerSecond;
  }
  int64_t frontEndLocked() const { return endLocked(q_.front()); }
  // Plays in time: every buffer whose time is over completes (looked at
  // every millisecond of real time; the clock may be a test's).
  void tick() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        if (stopping_) return;
      }
      bool over = true;
      while (over) {
        over = HandBackNext(
            [this] { return !q_.empty() && vyx::MonotonicUs() >= frontEndLocked(); },
            [this](WaveHeader* h) {
              // (Off the queue already: timed by its own length.)
              starts_.push_back(frontStartLocked());
              endUs_ = endLocked(h);
              played_.insert(played_.end(), h->data, h->data + h->bufferLength);
              writtenUs_.pop_front();
            });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  const WAVEFORMATEX fmt_;
  const bool auto_;
  std::vector<uint8_t> played_;
  std::vector<uint32_t> sizes_;
  size_t discarded_ = 0;
  std::deque<int64_t> writtenUs_;  // when each pending buffer was written
  int64_t endUs_ = 0;              // where the last buffer played ends
  std::vector<int64_t> starts_;    // when each buffer played began
  bool stopping_ = false;
  std::thread ticker_;
};

class MemIn final : public MemoryWaveIn, public MemDevice {
 public:
  MemIn(const WAVEFORMATEX& f, WaveProc data) : MemDevice(std::move(data)), fmt_(f) {}

  int addBuffer(WaveHeader* h) { return Add(h, true); }
  int start() {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) return kErrInvalid;
    started_ = true;
    return kOk;
  }
  int stop() {
    std::lock_guard<std::mutex> lk(mu_);
    started_ = false;
    return kOk;
  }
  int reset() override {
    Flush([this](size_t) { started_ = false; });
    return kOk;
  }

  WAVEFORMATEX format() const override { return fmt_; }
  bool isOpen() const override { return Open(); }
  bool isStarted() const override {
    std::lock_guard<std::mutex> lk(mu_);
    return started_;
  }
  size_t queued() const override { return Count(); }
  bool deliver(const void* bytes, size_t n) override {
    return HandBackNext([this] { return !closed_ && started_; },
                        [&](WaveHeader* h) {
                          const size_t k = std::min<size_t>(n, h->bufferLength);
                          std::copy_n(static_cast<const uint8_t*>(bytes), k, h->data);
                          h->bytesRecorded = static_cast<uint32_t>(k);
                        });
  }
  bool waitQueued(size_t n, int ms) const override { return WaitCount(n, ms); }

 private:
  const WAVEFORMATEX fmt_;
  bool started_ = false;
};

// What the caller owns: closes the device when destroyed.
class OutHandle final : public WaveOut {
 public:
  explicit OutHandle(std::shared_ptr<MemOut> d) : d_(std::move(d)) {}
  ~OutHandle() override { Close(); }
  int Write(WaveHeader* h) override { return d_->write(h); }
  int Reset() override { return d_->reset(); }
  int Close() override {
    d_->stopTicking();
    return d_->close();
  }

 private:
  std::shared_ptr<MemOut> d_;
};

class InHandle final : public WaveIn {
 public:
  explicit InHandle(std::shared_ptr<MemIn> d) : d_(std::move(d)) {}
  ~InHandle() override { d_->close(); }
  int AddBuffer(WaveHeader* h) override { return d_->addBuffer(h); }
  int Start() override { return d_->start(); }
  int Stop() override { return d_->stop(); }
  int Reset() override { return d_->reset(); }
  int Close() override { return d_->close(); }

 private:
  std::shared_ptr<MemIn> d_;
};

}  // namespace

bool MemoryBackendActive() {
  std::lock_guard<std::mutex> lk(Reg().m);
  return Reg().use;
}

int OpenMemoryWaveOut(const WAVEFORMATEX& fmt, WaveProc done, std::unique_ptr<WaveOut>* out) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.m);
  if (r.failOpens) return kErrBadDevice;
  auto d = std::make_shared<MemOut>(fmt, std::move(done), r.autoComplete, r.inTime);
  r.outs.push_back(d);
  *out = std::make_unique<OutHandle>(d);
  return kOk;
}

int OpenMemoryWaveIn(const WAVEFORMATEX& fmt, WaveProc data, std::unique_ptr<WaveIn>* out) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lk(r.m);
  if (r.failOpens) return kErrBadDevice;
  auto d = std::make_shared<MemIn>(fmt, std::move(data));
  r.ins.push_back(d);
  *out = std::make_unique<InHandle>(d);
  return kOk;
}

void MemoryAudio::Use(bool on) {
  std::lock_guard<std::mutex> lk(Reg().m);
  Reg().use = on;
  Reg().outs.clear();
  Reg().ins.clear();
  Reg().failOpens = false;
  Reg().autoComplete = false;
  Reg().inTime = false;
}

bool MemoryAudio::InUse() { return MemoryBackendActive(); }

void MemoryAudio::FailOpens(bool fail) {
  std::lock_guard<std::mutex> lk(Reg().m);
  Reg().failOpens = fail;
}

void MemoryAudio::AutoComplete(bool on) {
  std::lock_guard<std::mutex> lk(Reg().m);
  Reg().autoComplete = on;
}

void MemoryAudio::PlayInTime(bool on) {
  std::lock_guard<std::mutex> lk(Reg().m);
  Reg().inTime = on;
}

size_t MemoryAudio::OutputCount() {
  std::lock_guard<std::mutex> lk(Reg().m);
  return Reg().outs.size();
}

size_t MemoryAudio::InputCount() {
  std::lock_guard<std::mutex> lk(Reg().m);
  return Reg().ins.size();
}

std::shared_ptr<MemoryWaveOut> MemoryAudio::Output(size_t i) {
  std::lock_guard<std::mutex> lk(Reg().m);
  return i < Reg().outs.size() ? Reg().outs[i] : nullptr;
}

std::shared_ptr<MemoryWaveIn> MemoryAudio::Input(size_t i) {
  std::lock_guard<std::mutex> lk(Reg().m);
  return i < Reg().ins.size() ? Reg().ins[i] : nullptr;
}

}  // namespace vyx::audio
