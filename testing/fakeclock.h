#pragma once
// Time that a test controls. FakeClock takes the place of the real clock of
// pacing code while it lives: every wait asked for is written down and moves
// the clock on by exactly that much, so a pacing test checks the waits its
// frame times give, however loaded the machine is. WaitUntil waits, in real
// time, for state that the code under test publishes.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/clock.h"

namespace vyx::testing {

// Declare it before the objects whose threads wait on it, so they end first.
class FakeClock : public vyx::PaceClock {
 public:
  struct WaitRecord {
    std::thread::id thread;
    int64_t us;
  };

  explicit FakeClock(int64_t startUs = int64_t{1000} * 1000 * 1000);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  int64_t NowUs() override;
  // Writes the wait down, runs the hook, moves the clock on by `us` and lets
  // other threads run. While held, the wait first blocks until released.
  void Wait(int64_t us, const std::function<bool()>& woken) override;

  void Advance(int64_t us);
  // Makes `us` more (or fewer) than asked pass on every wait: an oversleeping
  // or early-waking system.
  void SetSkewUs(int64_t us);
  // Runs on the waiting thread for every wait, after it is written down;
  // `index` counts the waits from 0.
  void OnWait(std::function<void(size_t index, int64_t us)> hook);
  // Held: each wait blocks until Release() lets it end, what it waits for
  // wakes it (then no time passes), or the hold is lifted.
  void Hold(bool on);
  void Release(int waits = 1);
  // Waits blocked by the hold just now.
  int Blocked() const;
  // Lets one held wait end, then waits until the next one is asked and
  // `parked` waits are held again; false when that does not happen.
  bool Step(int parked = 1);
  // Every wait so far, in the order asked.
  std::vector<WaitRecord> Records() const;
  // The waits of one thread, in microseconds.
  std::vector<int64_t> WaitsOf(std::thread::id thread) const;
  // The waits of the thread that asked for the most of them (the pacing
  // thread of a player), in microseconds.
  std::vector<int64_t> PacingWaits() const;
  size_t WaitCount() const;
  void Clear();

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  int64_t nowUs_;
  int64_t skewUs_ = 0;
  std::vector<WaitRecord> waits_;
  std::function<void(size_t, int64_t)> hook_;
  bool held_ = false;
  int released_ = 0;
  uint64_t nextTicket_ = 0;
  std::deque<uint64_t> queue_;
  int blocked_ = 0;
  int inside_ = 0;
};

// Polls `done` every millisecond of real time until it holds; false when it
// still does not after `timeoutMs`. The bound only ends a test that would
// otherwise hang: on a machine busy with other work anything may take long,
// so a bound under kWaitBoundMs counts as kWaitBoundMs.
constexpr int kWaitBoundMs = 20000;
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitBoundMs);
// The same, running `pump` between looks in place of the nap: for state that
// moves on the caller's own event loop (a UI test pumps its events there).
bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& pump, int timeoutMs = kWaitBoundMs);

}  // namespace vyx::testing
