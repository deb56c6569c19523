/*
 * Windows-style tick counters and the vyx clocks. MonotonicUs and the sleeps go to the
 * process-wide installed PaceClock when one is set, and to the standard clocks otherwise.
 */
#include "platform/base/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
std::atomic<vyx::PaceClock*> g_clock{nullptr};
}  // namespace

// Always reads the steady clock, even when a PaceClock is installed.
extern "C" uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

extern "C" uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

extern "C" uint32_t timeGetTime() { return static_cast<uint32_t>(GetTickCount64()); }

// Widening before the multiply avoids 32-bit overflow: 5,000,000 ms becomes 5,000,000,000 µs.
extern "C" void Sleep(uint32_t ms) { vyx::SleepUs(int64_t{ms} * 1000); }

namespace vyx {

int64_t WallTimeUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t WallTimeMs() { return WallTimeUs() / 1000; }

int64_t MonotonicUs() {
  if (PaceClock* c = g_clock.load(std::memory_order_acquire)) return c->NowUs();
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void SleepUs(int64_t us) {
  // An installed clock gets every request, including zero or negative ones; the real sleep skips
  // those.
  if (PaceClock* c = g_clock.load(std::memory_order_acquire)) {
    c->Wait(us, {});
    return;
  }
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

PaceClock::~PaceClock() = default;

void InstallPaceClock(PaceClock* clock) { g_clock.store(clock, std::memory_order_release); }

PaceClock* InstalledPaceClock() { return g_clock.load(std::memory_order_acquire); }

}  // namespace vyx
