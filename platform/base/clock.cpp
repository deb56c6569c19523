#include "platform/base/clock.h"

#include <chrono>
#include <thread>

extern "C" uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

extern "C" uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

extern "C" uint32_t timeGetTime() { return static_cast<uint32_t>(GetTickCount64()); }

extern "C" void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace vyx {

int64_t WallTimeUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t WallTimeMs() { return WallTimeUs() / 1000; }

int64_t MonotonicUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace vyx
