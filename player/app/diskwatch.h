#pragma once
// DiskWatch: whether recorder disks are still there, looked at on a thread of
// its own. Looking reads the disk (its folder listing); a disk or share that
// stops answering holds up only that thread, never the window that asks,
// which reads the last answer and is told when a look has finished.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DiskWatch {
 public:
  // True while `root` still holds a recorder disk.
  using Check = std::function<bool(const std::string& root)>;
  // `looked` runs on the watch's thread after each look (may be empty); it
  // never runs once the destructor has returned.
  DiskWatch(Check check, std::function<void()> looked);
  ~DiskWatch();  // waits for a look in progress to end
  DiskWatch(const DiskWatch&) = delete;
  DiskWatch& operator=(const DiskWatch&) = delete;

  // Asks for a look at `roots` and returns at once, with the number of the
  // request. A look asked while another runs follows it, with the roots of
  // the last request.
  uint64_t Look(std::vector<std::string> roots);

  struct Found {
    uint64_t request = 0;             // the request the look answered (0: none yet)
    std::vector<std::string> looked;  // the roots looked at
    std::vector<std::string> gone;    // of those, the ones found gone
  };
  // What the last look that finished found.
  Found LastFound() const;

 private:
  void Run();

  const Check m_check;
  const std::function<void()> m_looked;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_stop = false;
  uint64_t m_asked = 0;  // the last request
  uint64_t m_taken = 0;  // the last request a look started on
  std::vector<std::string> m_roots;
  Found m_found;
  std::thread m_thread;
};
