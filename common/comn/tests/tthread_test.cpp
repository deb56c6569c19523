/*
 * Exercises the comn utilities. A Worker counts each Thread hook and blocks in run() on an Event
 * that interrupt() sets. With it the tests check start, stop and join, a failed startup and a
 * restart after the end. Further tests check that each successful Event wait consumes one set(),
 * ByteBuffer's growth rules, both StopWatch clocks, WallClock arithmetic and the cut-off of long
 * debugLog lines.
 */
#include "common/comn/tthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/base/debuglog.h"
#include "testing/fakeclock.h"

namespace {

using vyx::testing::WaitUntil;

class Worker : public comn::Thread {
 public:
  std::atomic<int> started{0}, ran{0}, cleaned{0}, interrupts{0};
  bool startupResult = true;
  comn::Event wake;
  Worker() { wake.create(); }
  // Ends the thread before the base destructor runs, which asserts that nothing is running.
  ~Worker() override { stopAndWait(); }

 protected:
  bool startup() override {
    ++started;
    return startupResult;
  }
  // Waits at most 1000 ms at a time, so the stop flag is checked again within a second even
  // without interrupt().
  int run() override {
    ++ran;
    while (!isStopRequested()) wake.wait(1000);
    return 7;
  }
  void cleanup() override { ++cleaned; }
  void interrupt() override {
    ++interrupts;
    wake.set();
  }
};

TEST(ComnThread, StartInterruptJoin) {
  Worker w;
  // A thread that was never started is not running, so join returns true at once.
  EXPECT_TRUE(w.join(0));  // never started
  ASSERT_TRUE(w.start());
  EXPECT_TRUE(w.isRunning());
  ASSERT_TRUE(WaitUntil([&] { return w.ran.load() == 1; }));
  EXPECT_FALSE(w.join(50));  // still waiting in run
  w.stop();
  EXPECT_TRUE(w.join(vyx::testing::kWaitBoundMs));
  EXPECT_FALSE(w.isRunning());
  EXPECT_EQ(7, w.exitCode());
  EXPECT_EQ(1, w.started.load());
  EXPECT_EQ(1, w.cleaned.load());
  // stop() calls interrupt() exactly once, and that set() is what wakes run().
  EXPECT_EQ(1, w.interrupts.load());
  // It can be started again after it ended.
  ASSERT_TRUE(w.start());
  ASSERT_TRUE(WaitUntil([&] { return w.ran.load() == 2; }));
  w.stopAndWait();
  EXPECT_EQ(2, w.cleaned.load());
}

TEST(ComnThread, FailedStartupGivesExitCodeOneAndStillCleansUp) {
  Worker w;
  w.startupResult = false;
  ASSERT_TRUE(w.start());
  EXPECT_TRUE(w.join(vyx::testing::kWaitBoundMs));
  // A false startup() skips run() and gives exit code 1, but cleanup() still runs.
  EXPECT_EQ(1, w.exitCode());
  EXPECT_EQ(0, w.ran.load());
  EXPECT_EQ(1, w.cleaned.load());
}

TEST(ComnEvent, ManualResetWaitConsumesOneSet) {
  comn::Event e;
  EXPECT_FALSE(e.set());  // not created yet
  ASSERT_TRUE(e.create());
  EXPECT_FALSE(e.wait(0));
  e.set();
  EXPECT_TRUE(e.wait(0));
  // The wait at 273 consumed the set, so this one times out.
  EXPECT_FALSE(e.wait(10));
  e.close();
  // After close() there is no handle, so wait fails at once.
  EXPECT_FALSE(e.wait(0));
}

TEST(ComnByteBuffer, GrowthRules) {
  comn::ByteBuffer b;
  EXPECT_TRUE(b.ensureFree(0));
  EXPECT_EQ(0u, b.capacity());
  ASSERT_TRUE(b.ensureFree(10));  // first allocation is exact
  EXPECT_EQ(10u, b.capacity());
  std::memcpy(b.writePtr(), "0123456789", 10);
  b.setWritePos(10);
  b.setReadPos(6);
  // Capacity 10 plus 6 read bytes covers write position 10 plus 5, so the buffer compacts in place
  // instead of growing.
  ASSERT_TRUE(b.ensureFree(5));  // fits after dropping the 6 read bytes
  EXPECT_EQ(10u, b.capacity());
  EXPECT_EQ(0u, b.readPos());
  EXPECT_EQ(4u, b.writePos());
  EXPECT_EQ(0, std::memcmp(b.data(), "6789", 4));
  ASSERT_TRUE(b.ensureFree(100));  // grows by the step
  // The write position is 4 after compacting, and 4 + 100 + 1024 step gives 1128.
  EXPECT_EQ(4u + 100 + 1024, b.capacity());
  EXPECT_EQ(0, std::memcmp(b.data(), "6789", 4));
  size_t cap = b.capacity();
  EXPECT_TRUE(b.reserve(cap - 1));
  EXPECT_EQ(cap, b.capacity());
  b.clear();
  EXPECT_EQ(0u, b.capacity());
  EXPECT_EQ(nullptr, b.data());
}

TEST(ComnTime, StopWatchAndWallClock) {
  comn::StopWatch sw;
  comn::StopWatch mm(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_GE(sw.elapsed(), 29);
  EXPECT_GE(mm.elapsed(), 29);
  comn::WallClock a(100, 900), b(99, 950);
  // (100 - 99) * 1000 + 900 - 950 = 950.
  EXPECT_EQ(950, a.diffMs(b));
  EXPECT_EQ(100900, a.getTimeStamp());
  EXPECT_GT(comn::WallClock::current().getTimeStamp(), 1700000000000LL);
}

TEST(ComnLog, LineIsCutAt1024Bytes) {
  vyx::DebugLogCapture cap;
  std::string big(3000, 'y');
  comn::debugLog("%s", big.c_str());
  ASSERT_EQ(1u, cap.lines().size());
  // vsnprintf into the 1024-byte buffer keeps 1023 characters and the terminator.
  EXPECT_EQ(1023u, cap.lines()[0].size());
}

}  // namespace
