#include "adapters/framework/qvthread.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "adapters/framework/qvvideo.h"

namespace qv {
namespace {

struct Entry {
  std::thread thread;
  bool done = false;
};

struct Registry {
  std::mutex lock;
  std::condition_variable cv;
  std::list<Entry> threads;
  std::set<LiveObject*> live;
  void (*afterEnd)() = nullptr;

  // Joins threads that have ended (never the calling thread).
  void ReapLocked(std::unique_lock<std::mutex>& lk) {
    std::list<Entry> ended;
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->done && it->thread.get_id() != std::this_thread::get_id()) {
        auto next = std::next(it);
        ended.splice(ended.end(), threads, it);
        it = next;
      } else {
        ++it;
      }
    }
    lk.unlock();
    for (auto& e : ended) e.thread.join();
    lk.lock();
  }

  size_t RunningLocked() const {
    size_t n = 0;
    for (const auto& e : threads) n += e.done ? 0 : 1;
    return n;
  }
};

// The registry outlives the object below (same file: made before it,
// destroyed after it), which ends every object and thread of the module when
// the module goes away (unload or exit), then runs the module's own ending.
// It is the only thing that runs at unload: other files' statics may already
// be gone by then, whatever the link order.
Registry g_registry;
Registry& R() { return g_registry; }

struct EndAtUnload {
  ~EndAtUnload() {
    EndAllAndJoin();
    void (*after)();
    {
      std::lock_guard<std::mutex> lk(R().lock);
      after = R().afterEnd;
    }
    if (after) after();
  }
} g_endAtUnload;

}  // namespace

bool StartThread(std::function<void()> fn) {
  Registry& r = R();
  std::unique_lock<std::mutex> lk(r.lock);
  r.ReapLocked(lk);
  r.threads.emplace_back();
  Entry* e = &r.threads.back();
  try {
    e->thread = std::thread([fn = std::move(fn), e] {
      fn();
      Registry& reg = R();
      std::lock_guard<std::mutex> g(reg.lock);
      e->done = true;
      reg.cv.notify_all();
    });
  } catch (...) {
    r.threads.pop_back();
    return false;
  }
  return true;
}

size_t RunningThreads() {
  Registry& r = R();
  std::lock_guard<std::mutex> lk(r.lock);
  return r.RunningLocked();
}

bool WaitThreadsIdle(unsigned ms) {
  Registry& r = R();
  std::unique_lock<std::mutex> lk(r.lock);
  bool idle = r.cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return r.RunningLocked() == 0; });
  r.ReapLocked(lk);
  return idle;
}

void EndAllAndJoin() {
  Registry& r = R();
  std::unique_lock<std::mutex> lk(r.lock);
  for (LiveObject* o : r.live) o->RequestEnd();
  r.cv.wait(lk, [&] {
    // Objects made meanwhile (a thread may still be creating one) are asked too.
    for (LiveObject* o : r.live) o->RequestEnd();
    return r.RunningLocked() == 0;
  });
  r.ReapLocked(lk);
}

void AtUnloadAfterEnd(void (*fn)()) {
  Registry& r = R();
  std::lock_guard<std::mutex> lk(r.lock);
  r.afterEnd = fn;
}

LiveObject::LiveObject(int endBit, unsigned initiallySet) : m_signals(initiallySet), m_endBit(endBit) {
  Registry& r = R();
  std::lock_guard<std::mutex> lk(r.lock);
  r.live.insert(this);
}

LiveObject::~LiveObject() {
  Registry& r = R();
  std::lock_guard<std::mutex> lk(r.lock);
  r.live.erase(this);
}

}  // namespace qv
