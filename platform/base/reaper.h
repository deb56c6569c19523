#pragma once
// Threads asked to end while held up in a call that may not return for long
// (a read of a disk that stopped answering). Whoever asked hands the thread
// over and goes on at once; the reaper joins it when the call returns, and
// only then lets go of what the thread uses.
//
// The process's reaper is never waited for: a thread still held up when the
// program exits ends with the process (the exit interrupts its read).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/export.h"

namespace vyx {

class VYX_EXPORT Reaper {
 public:
  // Lives until the process ends; nothing waits for it at exit.
  static Reaper& Process();

  Reaper();
  // Joins every thread handed over (a reaper of a test's own).
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // `thread` has been asked to end; `keep` (what it uses) is released only
  // after it has been joined. An empty thread is ignored.
  void Adopt(std::thread thread, std::shared_ptr<void> keep = nullptr);
  // Threads handed over and not joined yet.
  size_t Pending() const;

 private:
  struct Orphan {
    std::thread thread;
    std::shared_ptr<void> keep;
  };
  void Run();

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Orphan> orphans_;
  size_t joining_ = 0;  // taken off the queue, being joined
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vyx
