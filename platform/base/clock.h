#pragma once
// Clocks: the tick count and multimedia time (milliseconds on a monotonic
// clock) and the wall clock (milliseconds since 1970-01-01 UTC).
//
// Pacing code (players that show frames at their times, time-outs between
// retries) takes its time from MonotonicUs() and waits through Sleep() and
// PacedWait(). A test installs a PaceClock of its own in their place, so it
// sees the waits that were asked for and decides how time moves.
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/base/export.h"

extern "C" {
VYX_EXPORT uint32_t GetTickCount();
VYX_EXPORT uint64_t GetTickCount64();
VYX_EXPORT uint32_t timeGetTime();
VYX_EXPORT void Sleep(uint32_t ms);
}

namespace vyx {
// Milliseconds since the Unix epoch, UTC.
VYX_EXPORT int64_t WallTimeMs();
// Microseconds since the Unix epoch, UTC.
VYX_EXPORT int64_t WallTimeUs();
// Monotonic microseconds (arbitrary origin); the installed clock's when there is one.
VYX_EXPORT int64_t MonotonicUs();
// Sleeps `us` microseconds (through the installed clock when there is one).
VYX_EXPORT void SleepUs(int64_t us);

// The time of pacing code, replaceable in tests.
class VYX_EXPORT PaceClock {
 public:
  virtual ~PaceClock();
  virtual int64_t NowUs() = 0;
  // A wait of `us` microseconds was asked for: a sleep (`woken` empty) or a
  // timed wait that `woken()` turning true ends early. Returns when the
  // caller is to go on.
  virtual void Wait(int64_t us, const std::function<bool()>& woken) = 0;
};

// Installs `clock` for the whole process (nullptr: the real clock again).
VYX_EXPORT void InstallPaceClock(PaceClock* clock);
// The installed clock, or nullptr when time is real.
VYX_EXPORT PaceClock* InstalledPaceClock();

// A paced wait on a condition variable: up to `us` microseconds, ended early
// when `done()` holds after a notification. Returns done(). With an installed
// clock the wait goes to the clock, the lock released meanwhile.
template <class Cv, class Lock, class Pred>
bool PacedWait(Cv& cv, Lock& lk, int64_t us, Pred done) {
  if (done()) return true;
  if (us <= 0) return false;
  if (PaceClock* c = InstalledPaceClock()) {
    lk.unlock();
    c->Wait(us, [&] {
      lk.lock();
      const bool d = done();
      lk.unlock();
      return d;
    });
    lk.lock();
    return done();
  }
  return cv.wait_for(lk, std::chrono::microseconds(us), done);
}
}  // namespace vyx
