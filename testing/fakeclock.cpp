/*
 * Implements the test-controlled pacing clock; construction installs it and destruction uninstalls
 * it. Wait logs each request, runs the hook, may park under a hold until a release reaches its
 * ticket, then advances the shared time. Every member reads and writes state under one mutex.
 */
#include "testing/fakeclock.h"

#include <chrono>
#include <algorithm>
#include <map>

namespace vyx::testing {

FakeClock::FakeClock(int64_t startUs) : nowUs_(startUs) { vyx::InstallPaceClock(this); }

FakeClock::~FakeClock() {
  vyx::InstallPaceClock(nullptr);
  // Lifting the hold lets parked waits leave their loop, so inside_ can reach zero below.
  Hold(false);
  // A thread still inside Wait leaves before the clock goes.
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait(lk, [&] { return inside_ == 0; });
}

int64_t FakeClock::NowUs() {
  std::lock_guard<std::mutex> lk(m_);
  return nowUs_;
}

void FakeClock::Wait(int64_t us, const std::function<bool()>& woken) {
  std::function<void(size_t, int64_t)> hook;
  size_t index;
  {
    std::lock_guard<std::mutex> lk(m_);
    index = waits_.size();
    waits_.push_back({std::this_thread::get_id(), us});
    // The hook is copied under the lock but called after it is dropped, so a hook may call Advance
    // or Release without deadlocking.
    hook = hook_;
    ++inside_;
  }
  if (hook) hook(index, us);
  {
    std::unique_lock<std::mutex> lk(m_);
    bool wokenEarly = false;
    if (held_) {
      // Released waits end in the order they began.
      const uint64_t ticket = nextTicket_++;
      queue_.push_back(ticket);
      ++blocked_;
      // `woken` takes the caller's own lock: ask it with ours released.
      while (held_ && !(released_ > 0 && queue_.front() == ticket)) {
        cv_.wait_for(lk, std::chrono::milliseconds(1));
        if (woken) {
          lk.unlock();
          const bool w = woken();
          lk.lock();
          if (w) {
            wokenEarly = true;
            break;
          }
        }
      }
      // Only a wait that used up a release takes one from the count. One woken early or freed by
      // lifting the hold leaves released_ alone.
      if (!wokenEarly && held_) --released_;
      queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
      --blocked_;
      cv_.notify_all();
    }
    // A wait that what it waited for ended took no time.
    const int64_t passed = wokenEarly ? 0 : us + skewUs_;
    if (passed > 0) nowUs_ += passed;
    --inside_;
    cv_.notify_all();
  }
  std::this_thread::yield();
}

void FakeClock::SetSkewUs(int64_t us) {
  std::lock_guard<std::mutex> lk(m_);
  skewUs_ = us;
}

void FakeClock::OnWait(std::function<void(size_t, int64_t)> hook) {
  std::lock_guard<std::mutex> lk(m_);
  hook_ = std::move(hook);
}

void FakeClock::Hold(bool on) {
  std::lock_guard<std::mutex> lk(m_);
  held_ = on;
  released_ = 0;
  cv_.notify_all();
}

void FakeClock::Release(int waits) {
  std::lock_guard<std::mutex> lk(m_);
  released_ += waits;
  cv_.notify_all();
}

int FakeClock::Blocked() const {
  std::lock_guard<std::mutex> lk(m_);
  return blocked_;
}

void FakeClock::Advance(int64_t us) {
  std::lock_guard<std::mutex> lk(m_);
  nowUs_ += us;
}

std::vector<FakeClock::WaitRecord> FakeClock::Records() const {
  std::lock_guard<std::mutex> lk(m_);
  return waits_;
}

std::vector<int64_t> FakeClock::WaitsOf(std::thread::id thread) const {
  std::lock_guard<std::mutex> lk(m_);
  std::vector<int64_t> out;
  for (const auto& w : waits_)
    if (w.thread == thread) out.push_back(w.us);
  return out;
}

std::vector<int64_t> FakeClock::PacingWaits() const {
  std::map<std::thread::id, size_t> counts;
  {
    std::lock_guard<std::mutex> lk(m_);
    for (const auto& w : waits_) ++counts[w.thread];
  }
  std::thread::id busiest;
  size_t most = 0;
  for (const auto& [id, n] : counts)
    if (n > most) {
      most = n;
      busiest = id;
    }
  // On a tie, the first thread in map order is kept. An empty log gives an empty list.
  return most ? WaitsOf(busiest) : std::vector<int64_t>{};
}

bool FakeClock::Step(int parked) {
  const size_t asked = WaitCount();
  Release(1);
  // With one pacing thread and parked 1, the thread must log a new wait and be held again before
  // Step returns true.
  return WaitUntil([&] { return WaitCount() > asked && Blocked() == parked; });
}

size_t FakeClock::WaitCount() const {
  std::lock_guard<std::mutex> lk(m_);
  return waits_.size();
}

void FakeClock::Clear() {
  std::lock_guard<std::mutex> lk(m_);
  waits_.clear();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  return WaitUntil(done, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }, timeoutMs);
}

bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& pump, int timeoutMs) {
  // A timeout of 500 becomes 20000; only bounds longer than kWaitBoundMs are honoured.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, kWaitBoundMs));
  while (!done()) {
    // One last look after the deadline, so state reached during the final pump still counts.
    if (std::chrono::steady_clock::now() > end) return done();
    pump();
  }
  return true;
}

}  // namespace vyx::testing
