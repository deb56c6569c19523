#include "player/app/diskwatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/reaper.h"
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
  EXPECT_LT(watch.LastFound().request, last);
  ASSERT_EQ(watch.LastFound().looked.front(), "/a");
  EXPECT_EQ(watch.LastFound().answered.front(), before);
  EXPECT_TRUE(watch.LastFound().gone.empty());
  disks.LetGo();
  ASSERT_TRUE(WaitUntil([&] { return watch.LastFound().request == last; }));
  EXPECT_EQ(watch.LastFound().gone, std::vector<std::string>{"/a"});
}

// One disk hangs while another is taken out: the other's removal is found
// (and told) at once, while the hung one keeps its last answer until it
// answers again.
TEST(DiskWatch, AHungDiskDelaysOnlyNewsOfItself) {
  Disks disks;
  std::atomic<int> looked{0};
  DiskWatch watch([&](const std::string& r) { return disks.There(r); }, [&] { ++looked; });
  const uint64_t first = watch.Look({"/a", "/b"});
  ASSERT_TRUE(WaitUntil([&] { return watch.LastFound().request == first; }));
  disks.Hang("/a");
  watch.Look({"/a", "/b"});
  ASSERT_TRUE(WaitUntil([&] { return disks.Waiting() == 1; }));
  disks.TakeOut("/b");
  const int before = looked.load();
  const uint64_t asked = watch.Look({"/a", "/b"});
  EXPECT_TRUE(WaitUntil([&] { return watch.LastFound().gone == std::vector<std::string>{"/b"}; }))
      << "the removal of /b waits for the hung /a";
  EXPECT_GT(looked.load(), before) << "the window is told";
  const DiskWatch::Found found = watch.LastFound();
  EXPECT_EQ(found.looked, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(found.answered, (std::vector<uint64_t>{first, asked}));
  EXPECT_EQ(found.request, first) << "the look at /a is still pending";
  disks.LetGo();
  ASSERT_TRUE(WaitUntil([&] { return watch.LastFound().request == asked; }));
  EXPECT_EQ(watch.LastFound().gone, std::vector<std::string>{"/b"});
}

// Ended while a look waits on a hung disk (as when the program exits), the
// watch returns at once and tells nothing after; the look ends, and is
// joined, when the disk answers.
TEST(DiskWatch, EndingNeverWaitsForAHungLook) {
  Disks disks;
  std::atomic<int> looked{0};
  disks.Hang("/a");
  auto watch = std::make_unique<DiskWatch>([&](const std::string& r) { return disks.There(r); }, [&] { ++looked; });
  watch->Look({"/a", "/b"});
  ASSERT_TRUE(WaitUntil([&] { return disks.Waiting() == 1; }));
  auto ended = std::async(std::launch::async, [&] { watch.reset(); });
  const bool returned =
      WaitUntil([&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const int atEnd = looked.load();
  disks.LetGo();
  ended.get();
  EXPECT_TRUE(returned) << "ending waited for the hung disk";
  ASSERT_TRUE(WaitUntil([&] { return disks.Waiting() == 0 && vyx::Reaper::Process().Pending() == 0; }));
  EXPECT_EQ(looked.load(), atEnd);
}

}  // namespace
