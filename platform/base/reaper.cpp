#include "platform/base/reaper.h"

#include <utility>

namespace vyx {

Reaper& Reaper::Process() {
  static Reaper* reaper = new Reaper;  // never destroyed: exit must not wait for a hung read
  return *reaper;
}

Reaper::Reaper() : thread_([this] { Run(); }) {}

Reaper::~Reaper() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Reaper::Adopt(std::thread thread, std::shared_ptr<void> keep) {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lk(m_);
    orphans_.push_back({std::move(thread), std::move(keep)});
  }
  cv_.notify_all();
}

size_t Reaper::Pending() const {
  std::lock_guard<std::mutex> lk(m_);
  return orphans_.size() + joining_;
}

void Reaper::Run() {
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    cv_.wait(lk, [this] { return stop_ || !orphans_.empty(); });
    if (orphans_.empty()) return;  // stopping, and every thread joined
    Orphan orphan = std::move(orphans_.front());
    orphans_.pop_front();
    ++joining_;
    lk.unlock();
    // In the order handed over: each was held up on the same kind of call,
    // and a later one waits only to be joined, not to end.
    orphan.thread.join();
    orphan.keep.reset();
    lk.lock();
    --joining_;
  }
}

}  // namespace vyx
