#include "player/app/diskwatch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/base/reaper.h"

// One disk: its newest answer and the thread that looks at it.
struct DiskWatch::Disk {
  std::string root;
  uint64_t wanted = 0;    // the newest request that asked for it
  uint64_t taken = 0;     // the request the running or last look started for
  uint64_t answered = 0;  // the request of the last look that finished (0: none)
  bool gone = false;
  bool looking = false;   // in the check, which may wait on the disk
  bool retired = false;   // no longer asked for: the thread ends
  bool ended = false;     // the thread has ended (it may be joined at once)
  std::thread thread;
};

// What the looks share with the watch; it outlives the watch while a look
// still waits on a hung disk.
struct DiskWatch::Shared {
  Check check;
  std::function<void()> looked;
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;  // the watch is gone: looks tell nothing more
  // Held around each call of `looked` (taken under m): the destructor takes
  // it after `ended`, so that no call runs once it has returned.
  std::mutex calling;
  uint64_t asked = 0;
  std::vector<std::string> roots;  // of the last request
  std::map<std::string, std::unique_ptr<Disk>> disks;
};

DiskWatch::DiskWatch(Check check, std::function<void()> looked) : m_shared(std::make_shared<Shared>()) {
  m_shared->check = std::move(check);
  m_shared->looked = std::move(looked);
}

DiskWatch::~DiskWatch() {
  Shared& s = *m_shared;
  std::vector<std::thread> idle;
  {
    std::lock_guard<std::mutex> lock(s.m);
    s.ended = true;
    for (auto& [root, disk] : s.disks) {
      disk->retired = true;
      if (!disk->looking) {
        idle.push_back(std::move(disk->thread));
      } else {
        // Waits on its disk: not for this one to wait for. The reaper joins
        // it, and keeps what it uses, when the disk answers.
        vyx::Reaper::Process().Adopt(std::move(disk->thread), m_shared);
      }
    }
  }
  s.cv.notify_all();
  for (std::thread& t : idle)
    if (t.joinable()) t.join();
  std::lock_guard<std::mutex> wait(s.calling);
}

uint64_t DiskWatch::Look(std::vector<std::string> roots) {
  Shared& s = *m_shared;
  std::vector<std::unique_ptr<Disk>> done;  // joined, then freed, once the lock is let go
  uint64_t request;
  {
    std::lock_guard<std::mutex> lock(s.m);
    request = ++s.asked;
    s.roots = std::move(roots);
    for (auto it = s.disks.begin(); it != s.disks.end();) {
      Disk& d = *it->second;
      const bool asked = std::find(s.roots.begin(), s.roots.end(), d.root) != s.roots.end();
      if (asked || d.looking) {
        d.retired = !asked;
        ++it;
        continue;
      }
      // A disk no longer asked for, whose thread only waits: it ends now.
      d.retired = true;
      done.push_back(std::move(it->second));
      it = s.disks.erase(it);
    }
    for (const std::string& root : s.roots) {
      std::unique_ptr<Disk>& d = s.disks[root];
      if (d && d->ended) done.push_back(std::move(d));  // left while no longer asked for, asked again now
      if (!d) {
        d = std::make_unique<Disk>();
        d->root = root;
        d->thread = std::thread(&DiskWatch::LookAt, m_shared.get(), d.get());
      }
      d->wanted = request;
    }
  }
  s.cv.notify_all();
  for (auto& d : done)
    if (d->thread.joinable()) d->thread.join();
  return request;
}

DiskWatch::Found DiskWatch::LastFound() const {
  Shared& s = *m_shared;
  std::lock_guard<std::mutex> lock(s.m);
  Found found;
  found.request = s.asked;
  for (const std::string& root : s.roots) {
    auto it = s.disks.find(root);
    const Disk* d = it == s.disks.end() ? nullptr : it->second.get();
    const uint64_t answered = d ? d->answered : 0;
    found.request = std::min(found.request, answered);
    if (answered == 0) continue;
    found.looked.push_back(root);
    found.answered.push_back(answered);
    if (d->gone) found.gone.push_back(root);
  }
  return found;
}

void DiskWatch::LookAt(Shared* shared, Disk* disk) {
  Shared& s = *shared;
  std::unique_lock<std::mutex> lock(s.m);
  Run(s, disk, lock);
  disk->ended = true;
}

void DiskWatch::Run(Shared& s, Disk* disk, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    s.cv.wait(lock, [&] { return disk->retired || disk->taken != disk->wanted; });
    if (disk->retired) return;
    disk->taken = disk->wanted;
    disk->looking = true;
    lock.unlock();
    // The one place that may wait on a disk: nothing is held meanwhile.
    const bool there = s.check(disk->root);
    lock.lock();
    disk->looking = false;
    if (s.ended) return;
    disk->answered = disk->taken;
    disk->gone = !there;
    if (disk->retired) return;
    if (s.looked) {
      // Taken before the lock is let go, so that the destructor, once it
      // set `ended`, waits for this call; let go before the lock is taken
      // again (never the other way round).
      std::unique_lock<std::mutex> calling(s.calling);
      lock.unlock();
      s.looked();
      calling.unlock();
      lock.lock();
    }
  }
}
