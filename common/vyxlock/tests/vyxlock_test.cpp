#include "common/vyxlock/vyxlock.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>
#include <thread>

namespace {

// True when another thread can take the section right now; it leaves it at
// once. Asks without blocking, so a held section gives false.
bool FreeForOtherThread(CVYXCriticalSection& cs) {
  bool got = false;
  std::thread t([&] {
    got = cs.TryLock();
    if (got) cs.Unlock();
  });
  t.join();
  return got;
}

TEST(LockPair, GuardWithoutSectionGivesMinusOneAndLeavesNothing) {
  CVYXLock guard(nullptr);
  EXPECT_EQ(-1, guard.Lock());
}

TEST(LockPair, NestedGuardsOnOneThreadReleaseOnScopeExit) {
  CVYXCriticalSection cs;
  std::optional<CVYXLock> outer(&cs);
  ASSERT_EQ(0, outer->Lock());
  {
    CVYXLock inner(&cs);
    EXPECT_EQ(0, inner.Lock());
  }
  // The outer guard still holds it: another thread must wait.
  EXPECT_FALSE(FreeForOtherThread(cs));
  outer.reset();  // the guard's end leaves the section
  EXPECT_TRUE(FreeForOtherThread(cs));
}

TEST(LockPair, UnlockedGuardLeavesASectionItNeverEntered) {
  CVYXCriticalSection cs;
  ASSERT_EQ(0, cs.Lock());  // held by this thread through another path
  {
    CVYXLock idle(&cs);  // never locked: must not leave the section
  }
  // Still held once: one Unlock frees it.
  EXPECT_FALSE(FreeForOtherThread(cs));
  cs.Unlock();
  EXPECT_TRUE(FreeForOtherThread(cs));
}

TEST(LockPair, GuardsSerialiseThreads) {
  CVYXCriticalSection cs;
  int counter = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        CVYXLock g(&cs);
        g.Lock();
        ++counter;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(40000, counter);
}

}  // namespace
