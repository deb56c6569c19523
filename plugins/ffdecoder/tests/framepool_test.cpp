#include <gtest/gtest.h>

#include "plugins/ffdecoder/framepool.h"

using ffdec::FramePool;

TEST(FramePool, FirstAllocationSplitsTheArenaAndFreeMergesItBack) {
  FramePool pool;
  ASSERT_TRUE(pool.create(921600));
  EXPECT_FALSE(pool.create(921600));  // one arena only
  uint8_t* p = pool.allocate(100);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(16u, pool.offsetOf(p));
  EXPECT_EQ(16u, pool.firstUsed());
  EXPECT_EQ(120u, pool.blockSize(16));
  EXPECT_EQ(136u, pool.firstFree());
  EXPECT_EQ(921600u - 136u, pool.blockSize(136));
  pool.free(p);
  EXPECT_EQ(0u, pool.firstUsed());
  EXPECT_EQ(16u, pool.firstFree());
  EXPECT_EQ(921600u - 16u, pool.blockSize(16));
  EXPECT_EQ(0u, pool.blockNext(16));
}

TEST(FramePool, BestFitAndMergingWithBothNeighbours) {
  FramePool pool;
  ASSERT_TRUE(pool.create(1024));
  uint8_t* a = pool.allocate(64);   // 80 bytes at 16
  uint8_t* b = pool.allocate(200);  // 216 at 96
  uint8_t* c = pool.allocate(32);   // 48 at 312
  uint8_t* d = pool.allocate(16);   // 32 at 360
  ASSERT_TRUE(a && b && c && d);
  pool.free(b);
  pool.free(d);  // merges with the rest of the arena
  EXPECT_EQ(96u, pool.firstFree());
  // 40 bytes: the 216-byte hole is the smallest that fits, and it is split.
  uint8_t* e = pool.allocate(40);
  EXPECT_EQ(96u, pool.offsetOf(e));
  EXPECT_EQ(152u, pool.firstFree());
  EXPECT_EQ(216u - 56u, pool.blockSize(152));
  // A remainder of 16 bytes or less is not split off: the whole block goes.
  uint8_t* f = pool.allocate(216 - 56 - 16 - 16);
  EXPECT_EQ(152u, pool.offsetOf(f));
  EXPECT_EQ(216u - 56u, pool.blockSize(152));
  pool.free(a);
  pool.free(e);
  pool.free(f);
  pool.free(c);
  EXPECT_EQ(16u, pool.firstFree());
  EXPECT_EQ(1024u - 16u, pool.blockSize(16));
  EXPECT_EQ(0u, pool.firstUsed());
}

TEST(FramePool, ForeignDoubleAndOddPointersAreIgnored) {
  FramePool pool;
  ASSERT_TRUE(pool.create(4096));
  uint8_t* a = pool.allocate(100);
  uint8_t* b = pool.allocate(100);
  int outside = 0;
  pool.free(&outside);
  pool.free(nullptr);
  pool.free(a + 8);  // inside a block, not its start
  EXPECT_EQ(16u, pool.firstUsed());
  pool.free(a);
  pool.free(a);  // already free: ignored
  EXPECT_EQ(pool.offsetOf(b), pool.firstUsed());
  EXPECT_EQ(16u, pool.firstFree());
  EXPECT_EQ(120u, pool.blockSize(16));
  EXPECT_EQ(nullptr, pool.allocate(5000));
  EXPECT_EQ(pool.maxLength(), 4096u - 32u);
}

TEST(FramePool, FullArenaRefusesUntilSomethingIsFreed) {
  FramePool pool;
  ASSERT_TRUE(pool.create(256));
  uint8_t* a = pool.allocate(pool.maxLength());
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(nullptr, pool.allocate(1));
  pool.free(a);
  EXPECT_NE(nullptr, pool.allocate(1));
}
