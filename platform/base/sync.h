#pragma once
// Windows-style synchronisation: re-entrant critical sections and events with
// auto- and manual-reset semantics and timed waits.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/export.h"

namespace vyx {

// A critical section re-enters on the owning thread, as Windows' does.
class VYX_EXPORT CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void enter() { m_.lock(); }
  bool tryEnter() { return m_.try_lock(); }
  void leave() { m_.unlock(); }
  // BasicLockable, so std::lock_guard and std::unique_lock work too.
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool try_lock() { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

// Wait result of Event::wait, with the Windows numbers.
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// An event object. Auto-reset: a successful wait consumes the signal, and set()
// releases exactly one waiter. Manual-reset: stays set until reset().
class VYX_EXPORT Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false) : manual_(manualReset), set_(initiallySet) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() {
    {
      std::lock_guard<std::mutex> lk(m_);
      set_ = true;
    }
    if (manual_) cv_.notify_all();
    else cv_.notify_one();
  }
  void reset() {
    std::lock_guard<std::mutex> lk(m_);
    set_ = false;
  }
  bool isSet() const {
    std::lock_guard<std::mutex> lk(m_);
    return set_;
  }
  // Waits up to ms milliseconds (kInfinite waits forever); true when signalled.
  bool wait(uint32_t ms = kInfinite) {
    std::unique_lock<std::mutex> lk(m_);
    if (ms == kInfinite) {
      cv_.wait(lk, [&] { return set_; });
    } else if (!cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return set_; })) {
      return false;
    }
    if (!manual_) set_ = false;
    return true;
  }
  // A wait of pacing code: as wait(ms), but through the installed PaceClock
  // when a test has put one in place.
  bool pacedWait(uint32_t ms) {
    std::unique_lock<std::mutex> lk(m_);
    if (!PacedWait(cv_, lk, int64_t{ms} * 1000, [&] { return set_; })) return false;
    if (!manual_) set_ = false;
    return true;
  }
  // The Windows shape: kWaitObject0 or kWaitTimeout.
  uint32_t waitResult(uint32_t ms) { return wait(ms) ? kWaitObject0 : kWaitTimeout; }
  bool manualReset() const { return manual_; }

 private:
  const bool manual_;
  bool set_;
  mutable std::mutex m_;
  std::condition_variable cv_;
};

}  // namespace vyx
