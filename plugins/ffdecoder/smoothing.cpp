/*
 * Producers call enqueue, which copies each unit into the FrameQueue's arena. One pacing thread,
 * started by start, pops each unit, dispatches it, releases its bytes and then sleeps for the wait
 * its plug-in's pacer computes. The H.264 pacer measures lateness from timestamp milliseconds
 * modulo 1000 and the queue length before the pop. The HEVC pacer uses 32-bit timestamp
 * differences and the length left after the pop. Tuning is copied under tuneLock_ for every unit,
 * so retune may run on any thread.
 */
#include "plugins/ffdecoder/smoothing.h"

#include <chrono>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/base/debuglog.h"
#include "platform/base/profile.h"

namespace ffdec {

// ---- H.264 plug-in ---------------------------------------------------------

int Controller98::run(int gap, int n, int a, int d, int c, const Tuning98& t) {
  int target = t.jitterCount;
  // 25 is read as "pace by the stream": the target follows the frame gap.
  // A gap of 0 (a clock set back) keeps the configured target.
  if (t.jitterCount == 25 && gap > 0) target = 1000 / gap;
  // The wait starts as the lateness and each state may reshape it.
  int w = a;
  switch (state) {
    // Filling: while fewer than target units are queued, the wait is stretched by target/n; e.g.
    // a=40, target=25, n=5 gives 200 ms.
    case 0:
      // Moves on once the queue reaches the target or grew by more than one unit since the
      // previous run.
      if (n >= target || n - c > 1) state = 1;
      else if (n > 0) w = w * target / n;
      break;
    // Steady: the wait stays the lateness; only the state changes here.
    case 1:
      if (n <= t.lowMark || (n < target && n - c <= 0)) state = 0;
      else if (n > t.lowMark + t.highBand || (n >= target && n - c > 1)) state = 2;
      break;
    // Draining: shortens the wait while above target; e.g. smooth with n=30, target=25, d=5 gives
    // 4000/130-5 = 30-5 = 25 ms.
    default:
      if (n <= target) {
        state = 1;
      } else if (t.smooth) {
        w = (n - target > 2) ? 4000 / (n + 4 * target) - d : 1000 / (n + target) - d;
      } else {
        // Example: gap=40, n=30, target=25, d=5 gives 6000/155-5 = 38-5 = 33 ms; when div is not
        // positive the 1000/(n+target) form is used.
        const int div = 6 * n - target;
        w = (n - target > 2 && div > 0) ? (gap * n * 5) / div - d : 1000 / (n + target) - d;
      }
      break;
  }
  // Every j0-th run takes 1 ms off; a j0 of 0 or less never does.
  if (++counter >= t.j0 && t.j0 > 0) {
    counter = 0;
    --w;
  }
  return w;
}

int Pacer98::afterUnit(uint64_t timestamp, int n, int d, const Tuning98& t, double speed, bool fileMode) {
  // The first call seeds the previous count with this one.
  if (C == 0) C = n;
  // Pacing stays off until both jitterCount and j0 are positive; for H.264, j0 is 0 until retune.
  if (t.jitterCount <= 0 || t.j0 <= 0) return 0;
  // Only milliseconds within the second are kept, so the gap below handles one wrap: P=980, r=20
  // gives g=1020 and gap 40.
  const int r = static_cast<int>(timestamp % 1000);
  if (P == 0) {
    P = r;
    return 0;
  }
  const int g = r < P ? r + 1000 : r;
  const int gap = g - P;
  // The lateness is the stamp gap minus the time spent; at speed 2 a lateness of 30 becomes 15.
  int l = gap - d;
  if (speed > 0) l = static_cast<int>(l / speed);
  A += l;
  // A deficit beyond 100 ms resets the baseline instead of being paid back.
  if (A < -100) {
    A = 0;
    P = r;
    C = n;
    return 0;
  }
  // A surplus beyond 100 ms keeps only this unit's share.
  if (A > 100) A = l;
  // Nothing owed: no wait, but the baseline moves to this unit.
  if (A < 1) {
    P = r;
    C = n;
    return 0;
  }
  // File mode waits the plain lateness; stream mode lets the controller weigh it against the
  // previous count C.
  const int wait = fileMode ? A : controller.run(gap, n, A, d, C, t);
  A = 0;
  P = r;
  C = n;
  return wait > 0 ? wait : 0;
}

// ---- HEVC plug-in ----------------------------------------------------------

int Controller99::run(int a, int q, const Tuning99& t, bool fileMode, bool* clearQueue, const void* owner) {
  int w = a;
  switch (state) {
    case 0:
      // At or below midMark the wait doubles, so the queue refills.
      if (q > t.midMark) state = 1;
      else w = 2 * a;
      break;
    case 1:
      if (q < t.lowMark) state = 0;
      else if (q > t.lowMark + t.highBand) state = 2;
      break;
    default:
      if (q < t.midMark) state = 1;
      else w = a / 2;
      break;
  }
  // Example: with the default highBand 100, 201 queued units in stream mode ask the caller to
  // empty the queue.
  if (!fileMode && q > 2 * t.highBand && clearQueue) *clearQueue = true;
  if (++counter >= t.j0) {
    counter = 0;
    --w;
    vyx::DebugPrintf("H264Player=0x%08X handleJitter queueSize=%d decodeTimer=%d fps=%d PlayState=%d\r\n",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(owner)), q, w, t.j0, state);
  }
  return w;
}

int Pacer99::afterUnit(uint64_t timestamp, int elapsed, int q, const Tuning99& t, double speed, bool fileMode,
                       bool* clearQueue, const void* owner) {
  int wait = 0;
  if (previous != 0) {
    // The low 32 bits are subtracted and read as signed, so a wrap gives a small step and an
    // earlier stamp gives a negative one.
    const int32_t step = static_cast<int32_t>(static_cast<uint32_t>(timestamp) - static_cast<uint32_t>(previous));
    A += step - elapsed;
    // Out-of-range lateness restarts at one frame period, e.g. j0 25 gives 40 ms, or 0 when j0 is
    // not positive.
    if (A < -1000 || A > 1000) A = t.j0 > 0 ? 1000 / t.j0 : 0;
    // Negative lateness is carried to the next unit instead of waiting.
    if (A > 0) {
      int w = controller.run(A, q, t, fileMode, clearQueue, owner);
      if (w > 0 && speed > 0) w = static_cast<int>(w / speed);
      wait = w > 0 ? w : 0;
      A = 0;
    }
  }
  // Each unit becomes the new baseline; the first unit, with previous 0, never waits.
  previous = timestamp;
  return wait;
}

// ---- queue -------------------------------------------------------------------

bool FrameQueue::createArena(uint32_t size) {
  std::lock_guard<std::mutex> lk(arenaLock_);
  return pool_.create(size);
}

bool FrameQueue::arenaReady() const {
  std::lock_guard<std::mutex> lk(arenaLock_);
  return pool_.ready();
}

uint32_t FrameQueue::maxUnit() const {
  std::lock_guard<std::mutex> lk(arenaLock_);
  return pool_.maxLength();
}

bool FrameQueue::push(const uint8_t* data, uint32_t length, int type, uint64_t timestamp) {
  QueueEntry e;
  {
    // The copy happens under the arena lock and the append under the entries lock, never both at
    // once, so this cannot invert clear's entries-then-arena order.
    std::lock_guard<std::mutex> lk(arenaLock_);
    e.data = pool_.allocate(length);
    // Arena full: nothing is queued and the caller decides.
    if (!e.data) return false;
    if (length) std::memcpy(e.data, data, length);
  }
  e.length = length;
  e.type = type;
  e.timestamp = timestamp;
  {
    std::lock_guard<std::mutex> lk(entriesLock_);
    entries_.push_back(e);
    // Each push adds a wakeup token, so a pop that starts waiting after the notify still sees it.
    ++wakeups_;
  }
  cv_.notify_one();
  return true;
}

int FrameQueue::pop(QueueEntry* out, uint32_t waitMs) {
  std::unique_lock<std::mutex> lk(entriesLock_);
  if (entries_.empty()) {
    // Ends on a token or the time-out; a token from wake() with the queue still empty makes the
    // pop return 0, which is how stop reaches the pacing thread.
    cv_.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return wakeups_ > 0; });
    if (wakeups_ > 0) --wakeups_;
    if (entries_.empty()) return 0;
  } else if (wakeups_ > 0) {
    --wakeups_;
  }
  // Counted before removal: 1 means this was the last entry.
  const int n = static_cast<int>(entries_.size());
  *out = entries_.front();
  entries_.pop_front();
  return n;
}

// Each popped entry must be released once, after its bytes were dispatched.
void FrameQueue::release(const QueueEntry& e) {
  std::lock_guard<std::mutex> lk(arenaLock_);
  pool_.free(e.data);
}

void FrameQueue::clear() {
  std::lock_guard<std::mutex> lk(entriesLock_);
  std::lock_guard<std::mutex> ak(arenaLock_);
  for (auto& e : entries_) pool_.free(e.data);
  entries_.clear();
}

int FrameQueue::size() const {
  std::lock_guard<std::mutex> lk(entriesLock_);
  return static_cast<int>(entries_.size());
}

void FrameQueue::wake() {
  {
    std::lock_guard<std::mutex> lk(entriesLock_);
    ++wakeups_;
  }
  cv_.notify_all();
}

void FrameQueue::destroy() {
  // Queued bytes go back to the pool before the pool itself is destroyed.
  clear();
  std::lock_guard<std::mutex> ak(arenaLock_);
  pool_.destroy();
}

// ---- filter --------------------------------------------------------------------

SmoothingFilter::SmoothingFilter(bool hevc, std::string iniPath, Dispatch dispatch, const void* owner)
    : hevc_(hevc), ini_(std::move(iniPath)), dispatch_(std::move(dispatch)), owner_(owner) {
  // Only H.264 reads the INI here; e.g. JitterCount 25 gives highBand 125 and lowMark 5.
  if (!hevc_ && !ini_.empty()) {
    t98_.smooth = GetPrivateProfileIntA("PlayControl", "SmoothFirst", 0, ini_.c_str()) == 0;
    t98_.jitterCount = static_cast<int>(GetPrivateProfileIntA("Decoder", "JitterCount", 0, ini_.c_str()));
    t98_.highBand = 5 * t98_.jitterCount;
    t98_.lowMark = t98_.jitterCount / 5;
  }
}

SmoothingFilter::~SmoothingFilter() {
  stop();
  queue_.destroy();
}

bool SmoothingFilter::start() {
  if (thread_.joinable()) return false;
  // Each plug-in gets its own arena size; failure leaves the filter unstarted.
  if (!queue_.createArena(hevc_ ? kArena99 : kArena98)) return false;
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void SmoothingFilter::stop() {
  // The flag is set first, then every place the thread may block is woken: the event, the queue
  // pop and enqueue's retry wait.
  stop_ = true;
  event_.set();
  queue_.wake();
  { std::lock_guard<std::mutex> lk(stopLock_); }
  stopCv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SmoothingFilter::setPaused(bool p) {
  paused_ = p;
  // Unpausing sets the event, so the paused loop resumes before its 100 ms poll ends.
  if (!p) event_.set();
}

void SmoothingFilter::retune(int rate) {
  if (rate <= 0) return;
  std::lock_guard<std::mutex> lk(tuneLock_);
  if (hevc_) {
    t99_.retune(rate);
    return;
  }
  t98_.j0 = rate;
  // The INI's JitterCount overrides the rate, and a missing key falls back to the rate; e.g. rate
  // 30 without an INI gives jitterCount 30, highBand 150 and lowMark 6.
  t98_.jitterCount = ini_.empty()
                         ? rate
                         : static_cast<int>(GetPrivateProfileIntA("Decoder", "JitterCount", rate, ini_.c_str()));
  t98_.highBand = 5 * t98_.jitterCount;
  t98_.lowMark = t98_.jitterCount / 5;
}

Tuning98 SmoothingFilter::tuning98() const {
  std::lock_guard<std::mutex> lk(tuneLock_);
  return t98_;
}

Tuning99 SmoothingFilter::tuning99() const {
  std::lock_guard<std::mutex> lk(tuneLock_);
  return t99_;
}

bool SmoothingFilter::enqueue(const uint8_t* data, uint32_t length, int type, uint64_t timestamp) {
  if (!queue_.arenaReady() || length > queue_.maxUnit()) {
    // No arena, or a unit the arena can never hold: decode it at once rather
    // than refuse it (and, in stream mode, lose the whole queue with it).
    if (dispatch_ && data) dispatch_(data, length, type, timestamp);
    return true;
  }
  if (queue_.push(data, length, type, timestamp)) return true;
  // H.264 with a full arena: stream mode drops the whole queue, and both modes answer false.
  if (!hevc_) {
    if (!fileMode_) queue_.clear();
    return false;
  }
  // HEVC stream mode drops the queue and this unit but answers success.
  if (!fileMode_) {
    queue_.clear();
    return true;
  }
  // File mode: try again every second until there is room or we stop.
  std::unique_lock<std::mutex> lk(stopLock_);
  // File mode blocks the producer until the push succeeds or stop is set.
  while (!stop_) {
    vyx::PacedWait(stopCv_, lk, 1000000, [&] { return stop_.load(); });
    if (stop_) break;
    if (queue_.push(data, length, type, timestamp)) break;
  }
  return true;
}

// The pacing loop's time and waits come from platform/base, which tests replace.
int64_t SmoothingFilter::now() { return vyx::MonotonicUs() / 1000; }

void SmoothingFilter::waitEvent(uint32_t ms) {
  if (ms == 0) return;
  // The event is reset only when it ended the wait, so a pending set is not lost on time-out.
  if (event_.pacedWait(ms)) event_.reset();
}

void SmoothingFilter::run() {
  if (hevc_) run99();
  else run98();
}

void SmoothingFilter::run98() {
  Pacer98 pacer;
  while (!stop_) {
    if (paused_) {
      if (event_.wait(100)) event_.reset();
      continue;
    }
    // Stamped before the pop, so d includes time spent waiting for a unit.
    const int64_t s = now();
    QueueEntry e;
    const int n = queue_.pop(&e, 100);
    if (n == 0) {
      // An empty pop drops the baseline, so idle time is not counted as lateness.
      pacer.nothingPopped();
      continue;
    }
    if (dispatch_ && e.data) dispatch_(e.data, e.length, e.type, e.timestamp);
    queue_.release(e);
    const int d = static_cast<int>(now() - s);
    const int wait = pacer.afterUnit(e.timestamp, n, d, tuning98(), speed_.load(), fileMode_.load());
    if (wait > 0 && !stop_) waitEvent(static_cast<uint32_t>(wait));
  }
}

void SmoothingFilter::run99() {
  Pacer99 pacer;
  while (!stop_) {
    if (paused_) {
      if (event_.wait(100)) event_.reset();
      continue;
    }
    QueueEntry e;
    const int n = queue_.pop(&e, 1000);
    if (n == 0) continue;
    // Stamped after the pop: only dispatch time counts, and q is the length left.
    const int64_t s = now();
    if (dispatch_ && e.data) dispatch_(e.data, e.length, e.type, e.timestamp);
    queue_.release(e);
    bool clearQueue = false;
    const int wait = pacer.afterUnit(e.timestamp, static_cast<int>(now() - s), queue_.size(), tuning99(), speed_.load(),
                                     fileMode_.load(), &clearQueue, owner_);
    // Emptied only after the pacer ran, so the popped unit was still dispatched.
    if (clearQueue) queue_.clear();
    if (wait > 0 && !stop_) waitEvent(static_cast<uint32_t>(wait));
  }
}

}  // namespace ffdec
