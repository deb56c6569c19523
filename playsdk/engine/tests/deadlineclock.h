#pragma once
// A test clock for several threads that wait at once, as on a real machine:
// every wait has a deadline (the time it began plus its length), and the
// test ends the waits one at a time in the order of their deadlines, moving
// the clock to each deadline (never back). Work that takes time is charged
// with Advance() by the thread doing it. So threads that wait side by side
// for their own times all wake at those times, and a thread that works
// while the others wait delays them, as one core would.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"

namespace vyx::testing {

class DeadlineClock : public vyx::PaceClock {
 public:
  explicit DeadlineClock(int64_t startUs = int64_t{1000} * 1000 * 1000) : nowUs_(startUs) {
    vyx::InstallPaceClock(this);
  }
  ~DeadlineClock() override {
    vyx::InstallPaceClock(nullptr);
    std::unique_lock<std::mutex> lk(m_);
    open_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return inside_ == 0; });
  }
  DeadlineClock(const DeadlineClock&) = delete;
  DeadlineClock& operator=(const DeadlineClock&) = delete;

  int64_t NowUs() override {
    std::lock_guard<std::mutex> lk(m_);
    return nowUs_;
  }

  // Blocks until Next() ends this wait (the clock then stands at its
  // deadline) or `woken` holds (no time passes).
  void Wait(int64_t us, const std::function<bool()>& woken) override {
    std::unique_lock<std::mutex> lk(m_);
    ++inside_;
    const uint64_t ticket = nextTicket_++;
    waiting_.emplace(ticket, nowUs_ + us);
    cv_.notify_all();
    while (!open_ && waiting_.count(ticket) && ended_.count(ticket) == 0) {
      cv_.wait_for(lk, std::chrono::milliseconds(1));
      if (woken) {
        lk.unlock();
        const bool w = woken();
        lk.lock();
        if (w) break;
      }
    }
    waiting_.erase(ticket);
    ended_.erase(ticket);
    ++waitsEnded_;
    --inside_;
    cv_.notify_all();
  }

  // Work of the calling thread took `us`.
  void Advance(int64_t us) {
    std::lock_guard<std::mutex> lk(m_);
    nowUs_ += us;
  }

  // Waits blocked now.
  int Blocked() const {
    std::lock_guard<std::mutex> lk(m_);
    return static_cast<int>(waiting_.size() - ended_.size());
  }
  // Waits that have ended so far, by Next() or woken.
  uint64_t WaitsEnded() const {
    std::lock_guard<std::mutex> lk(m_);
    return waitsEnded_;
  }

  // Ends the wait with the earliest deadline (the first begun of equals) and
  // moves the clock to that deadline when it is later. False when none waits.
  // The earliest deadline of the waits blocked now; INT64_MAX when none waits.
  int64_t NextDeadlineUs() const {
    std::lock_guard<std::mutex> lk(m_);
    int64_t bestUs = INT64_MAX;
    for (const auto& [ticket, deadline] : waiting_)
      if (!ended_.count(ticket)) bestUs = std::min(bestUs, deadline);
    return bestUs;
  }
  bool Next() {
    std::lock_guard<std::mutex> lk(m_);
    uint64_t best = 0;
    int64_t bestUs = 0;
    bool any = false;
    for (const auto& [ticket, deadline] : waiting_) {
      if (ended_.count(ticket)) continue;
      if (!any || deadline < bestUs) {
        best = ticket;
        bestUs = deadline;
        any = true;
      }
    }
    if (!any) return false;
    if (bestUs > nowUs_) nowUs_ = bestUs;
    ended_.emplace(best, bestUs);
    cv_.notify_all();
    return true;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  int64_t nowUs_;
  uint64_t nextTicket_ = 0;
  std::map<uint64_t, int64_t> waiting_;  // ticket -> deadline
  std::map<uint64_t, int64_t> ended_;    // waits let go, not yet left
  uint64_t waitsEnded_ = 0;
  int inside_ = 0;
  bool open_ = false;  // the clock goes: every wait ends
};

}  // namespace vyx::testing
