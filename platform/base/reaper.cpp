#include "platform/base/reaper.h"

#include <system_error>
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

void Reaper::Release(Orphan& orphan) {
  orphan.thread.join();
  orphan.keep.reset();
}

void Reaper::Adopt(std::thread thread, std::shared_ptr<void> keep) {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lk(m_);
    ++pending_;
    const uint64_t id = nextWaiter_++;
    // A node of the map stays where it is while others come and go: the
    // waiter uses its orphan without the lock.
    Waiter& w = waiters_[id];
    w.orphan = {std::move(thread), std::move(keep)};
    try {
      // Started under the lock, so it is listed before it can say it is done.
      w.thread = std::thread([this, id, &orphan = w.orphan] {
        Release(orphan);
        std::lock_guard<std::mutex> done(m_);
        finished_.push_back(id);
        --pending_;
        cv_.notify_all();
      });
      return;
    } catch (const std::system_error&) {
      // No thread to spare: the reaper's own joins it, after those before it.
      unwatched_.push_back(std::move(w.orphan));
      waiters_.erase(id);
    }
  }
  cv_.notify_all();
}

size_t Reaper::Pending() const {
  std::lock_guard<std::mutex> lk(m_);
  return pending_;
}

void Reaper::Run() {
  std::unique_lock<std::mutex> lk(m_);
  for (;;) {
    cv_.wait(lk, [this] { return !finished_.empty() || !unwatched_.empty() || (stop_ && waiters_.empty()); });
    if (finished_.empty() && unwatched_.empty()) return;  // stopping, and every thread joined
    std::vector<std::thread> done;
    for (uint64_t id : finished_) {
      auto it = waiters_.find(id);
      done.push_back(std::move(it->second.thread));
      waiters_.erase(it);
    }
    finished_.clear();
    std::vector<Orphan> unwatched = std::move(unwatched_);
    unwatched_.clear();
    lk.unlock();
    for (std::thread& waiter : done) waiter.join();  // each has said it is done: returns at once
    for (Orphan& orphan : unwatched) Release(orphan);
    lk.lock();
    pending_ -= unwatched.size();
  }
}

}  // namespace vyx
