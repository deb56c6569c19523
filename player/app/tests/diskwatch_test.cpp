#include "player/app/diskwatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/fakeclock.h"

namespace {

using vyx::testing::WaitUntil;

// Disks a test takes out, and one that can be made to hang: a look at it
// waits until the test lets it go.
class Disks {
 public:
  bool There(const std::string& root) {
    std::unique_lock<std::mutex> lock(m_);
    if (root == hanging_) {
      ++waiting_;
      cv_.wait(lock, [&] { return !hung_; });
      --waiting_;
    }
    return !gone_.count(root);
  }
  void Hang(const std::string& root) {
    std::lock_guard<std::mutex> lock(m_);
    hanging_ = root;
    hung_ = true;
  }
  void LetGo() {
    {
      std::lock_guard<std::mutex> lock(m_);
      hung_ = false;
    }
    cv_.notify_all();
  }
  void TakeOut(const std::string& root) {
    std::lock_guard<std::mutex> lock(m_);
    gone_.insert(root);
  }
  int Waiting() {
    std::lock_guard<std::mutex> lock(m_);
    return waiting_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> gone_;
  std::string hanging_;
  bool hung_ = false;
  int waiting_ = 0;
};

// A look reports the disks found gone, for the request it answered; one
// asked while another runs follows it with the roots asked last.
TEST(DiskWatch, ALookFindsTheDisksTakenOut) {
  Disks disks;
  std::atomic<int> looked{0};
  DiskWatch watch([&](const std::string& r) { return disks.There(r); }, [&] { ++looked; });
  EXPECT_EQ(watch.LastFound().request, 0u);
  const uint64_t first = watch.Look({"/a", "/b"});
  ASSERT_TRUE(WaitUntil([&] { return watch.LastFound().request == first; }));
  EXPECT_EQ(watch.LastFound().looked, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(watch.LastFound().gone.empty());
  disks.TakeOut("/b");
  const uint64_t second = watch.Look({"/b", "/c"});
  ASSERT_TRUE(WaitUntil([&] { return watch.LastFound().request == second; }));
  EXPECT_EQ(watch.LastFound().gone, std::vector<std::string>{"/b"});
  EXPECT_GE(looked.load(), 2);
}

// A disk that stops answering holds up the look, never the one who asks:
// asking and reading the last answer return while the look waits, and the
// answer comes when the disk answers again, for the roots asked last.
TEST(DiskWatch, AHungDiskHoldsUpOnlyTheLook) {
  Disks disks;
  DiskWatch watch([&](const std::string& r) { return disks.There(r); }, nullptr);
  const uint64_t before = watch.Look({"/a"});
  ASSERT_TRUE(WaitUntil([&] { return watch.LastFound().request == before; }));
  disks.Hang("/a");
  watch.Look({"/a"});
  ASSERT_TRUE(WaitUntil([&] { return disks.Waiting() == 1; }));
  // Meanwhile the one who asks goes on: more looks asked, the old answer read.
  disks.TakeOut("/a");
  uint64_t last = 0;
  for (int i = 0; i < 5; ++i) last = watch.Look({"/a", "/b"});
  EXPECT_EQ(watch.LastFound().request, before);
  EXPECT_TRUE(watch.LastFound().gone.empty());
  disks.LetGo();
  ASSERT_TRUE(WaitUntil([&] { return watch.LastFound().request == last; }));
  EXPECT_EQ(watch.LastFound().gone, std::vector<std::string>{"/a"});
}

// Ended while a look waits on a hung disk, the watch waits for that look and
// tells nothing after it has gone.
TEST(DiskWatch, EndingWaitsForTheLookInProgress) {
  Disks disks;
  std::atomic<int> looked{0};
  disks.Hang("/a");
  auto watch = std::make_unique<DiskWatch>([&](const std::string& r) { return disks.There(r); }, [&] { ++looked; });
  watch->Look({"/a"});
  ASSERT_TRUE(WaitUntil([&] { return disks.Waiting() == 1; }));
  // Let go while the watch is being ended (before or after it starts waiting).
  std::thread letGo([&] { disks.LetGo(); });
  watch.reset();
  const int atEnd = looked.load();
  letGo.join();
  EXPECT_EQ(looked.load(), atEnd);
}

}  // namespace
