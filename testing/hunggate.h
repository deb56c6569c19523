#pragma once
// A disk or share that stops answering, for tests: while hung, every call
// that passes the gate waits until the test lets it go, as a read of such a
// disk does. Shared (std::shared_ptr) with what reads through it, so that it
// outlives a reader freed as soon as its read returns.
#include <condition_variable>
#include <mutex>

namespace vyx::testing {

class HungGate {
 public:
  explicit HungGate(bool hung = false) : hung_(hung) {}
  // Waits while the gate is hung.
  void Pass() {
    std::unique_lock<std::mutex> lock(m_);
    ++waiting_;
    cv_.wait(lock, [&] { return !hung_; });
    --waiting_;
  }
  void Hang(bool on) {
    {
      std::lock_guard<std::mutex> lock(m_);
      hung_ = on;
    }
    cv_.notify_all();
  }
  // Calls waiting in Pass now.
  int Waiting() {
    std::lock_guard<std::mutex> lock(m_);
    return waiting_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool hung_;
  int waiting_ = 0;
};

}  // namespace vyx::testing
