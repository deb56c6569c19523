#pragma once
// Threads asked to end while in a call that may not return for long (a read
// of a disk, which may have stopped answering). Whoever asked hands the
// thread over and goes on at once; the reaper joins each thread as soon as
// its own call returns, whatever another thread handed over still waits for,
// and only then lets go of what that thread uses.
//
// The process's reaper is never waited for: a thread still held up when the
// program exits ends with the process (the exit interrupts its read).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/export.h"

namespace vyx {

class VYX_EXPORT Reaper {
 public:
  // Lives until the process ends; nothing waits for it at exit.
  static Reaper& Process();

  Reaper();
  // Waits until every thread handed over has been joined (a reaper of a
  // test's own).
  ~Reaper();
  Reaper(const Reaper&) = delete;
  Reaper& operator=(const Reaper&) = delete;

  // `thread` has been asked to end; `keep` (what it uses) is released only
  // after it has been joined. An empty thread is ignored.
  void Adopt(std::thread thread, std::shared_ptr<void> keep = nullptr);
  // Threads handed over and not joined yet (or whose `keep` is not yet let go).
  size_t Pending() const;

 private:
  struct Orphan {
    std::thread thread;
    std::shared_ptr<void> keep;
  };
  // Each orphan gets a waiter of its own, which joins it and lets go of what
  // it used: one read that never returns holds up only its own waiter.
  static void Release(Orphan& orphan);
  void Run();

  mutable std::mutex m_;
  std::condition_variable cv_;
  struct Waiter {
    Orphan orphan;
    std::thread thread;
  };
  std::map<uint64_t, Waiter> waiters_;  // one per orphan, until joined here
  std::vector<uint64_t> finished_;      // waiters done, to be joined
  std::vector<Orphan> unwatched_;       // no waiter could be started: joined here
  uint64_t nextWaiter_ = 0;
  size_t pending_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vyx
