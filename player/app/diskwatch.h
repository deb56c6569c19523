#pragma once
// DiskWatch: whether recorder disks are still there, each disk looked at on
// a thread of its own. Looking reads the disk (its folder listing); a disk
// or share that stops answering holds up only the look at itself, never the
// looks at other disks nor the window that asks, which reads the last
// answers and is told when a look has finished.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DiskWatch {
 public:
  // True while `root` still holds a recorder disk.
  using Check = std::function<bool(const std::string& root)>;
  // `looked` runs on a look's thread after each look (may be empty); it
  // never runs once the destructor has returned.
  DiskWatch(Check check, std::function<void()> looked);
  // Returns at once, also while a look waits on a hung disk: that look ends
  // unseen when the disk answers (or with the process) and is joined by the
  // process's reaper.
  ~DiskWatch();
  DiskWatch(const DiskWatch&) = delete;
  DiskWatch& operator=(const DiskWatch&) = delete;

  // Asks for a look at `roots` and returns at once, with the number of the
  // request. A disk whose look is still running is looked at again once it
  // ends; the others at once.
  uint64_t Look(std::vector<std::string> roots);

  struct Found {
    // The newest request that each of its roots has been answered for (0:
    // none yet); a hung disk holds it back, not the answers of the others.
    uint64_t request = 0;
    std::vector<std::string> looked;  // the roots of the last request answered so far
    std::vector<uint64_t> answered;   // for each of those, the request its answer is for
    std::vector<std::string> gone;    // of those, the ones found gone
  };
  // What the looks that finished found, for the roots asked last.
  Found LastFound() const;

 private:
  struct Shared;
  struct Disk;
  // The thread of one disk (Run with the lock held).
  static void LookAt(Shared* shared, Disk* disk);
  static void Run(Shared& s, Disk* disk, std::unique_lock<std::mutex>& lock);

  std::shared_ptr<Shared> m_shared;
};
