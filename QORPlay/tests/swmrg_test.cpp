/*
 * Checks that SWMRG admits one thread at a time, even for reads, and that a blocked waiter waits
 * in WaitRoundMs rounds, logging the holder's file and line each round that times out, then enters
 * once the holder leaves.
 */
#include "QORPlay/swmrg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/fakeclock.h"

namespace {

TEST(SWMRG, ReadEntriesOfTwoThreadsNeverOverlap) {
  SWMRG lock;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        lock.EnterRead(__FILE__, __LINE__);
        // A count other than zero on entry means another thread was inside as well.
        if (inside.fetch_add(1) != 0) overlap = true;
        inside.fetch_sub(1);
        lock.Leave();
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_FALSE(overlap);
}

TEST(SWMRG, WaiterLogsTheHolderEachRoundThenProceeds) {
  SWMRG::WaitRoundMs() = 100;
  SWMRG lock;
  vyx::DebugLogCapture cap;
  vyx::testing::FakeClock clock;
  // The holder leaves while the waiter is in its third round.
  clock.OnWait([&](size_t index, int64_t) {
    if (index == 2) lock.Leave();
  });
  lock.EnterWrite("holder.cpp", 77);
  std::thread waiter([&] {
    lock.EnterRead("waiter.cpp", 5);
    EXPECT_STREQ("waiter.cpp", lock.HolderFile());
    lock.Leave();
  });
  waiter.join();
  // The round length is shared by the whole process, so it is put back before other tests run.
  SWMRG::WaitRoundMs() = 30000;
  EXPECT_EQ(std::vector<int64_t>(3, 100000), clock.PacingWaits());
  // The holder leaves during the third wait, so only the first two rounds time out and log.
  EXPECT_EQ(2u, cap.count("timeout_file = holder.cpp,line = 77\n"));
  EXPECT_STREQ("no", lock.HolderFile());
  EXPECT_EQ(0, lock.HolderLine());
}

}  // namespace
