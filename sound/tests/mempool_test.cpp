// Size classes, reuse, trimming and the locked block queue.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sound/mempool.h"

namespace {

TEST(MemPool, ClassBoundaries) {
  MemPool pool;
  struct Case {
    int len;
    int capacity;
  };
  // Capacities are powers of two from 64 up to 2 MiB. A request rounds up to the next one, for
  // example 65 to 128 or 204800 to 262144. A request of 2097153 has no class.
  const Case cases[] = {{1, 64},          {64, 64},           {65, 128},          {128, 128},        {129, 256},
                        {204800, 262144}, {1048576, 1048576}, {1048577, 2097152}, {2097152, 2097152}};
  for (const Case& c : cases) {
    MemPoolBlock* b = pool.Alloc(c.len);
    ASSERT_NE(b, nullptr) << c.len;
    EXPECT_EQ(b->capacity, c.capacity) << c.len;
    EXPECT_EQ(b->used, 0);
    // Writing the last requested byte checks that the capacity covers the request.
    b->data[c.len - 1] = 1;  // the whole request is usable
    pool.Free(b);
  }
  EXPECT_EQ(pool.Alloc(0), nullptr);
  EXPECT_EQ(pool.Alloc(-4), nullptr);
  EXPECT_EQ(pool.Alloc(2097153), nullptr);
  EXPECT_EQ(pool.HandedOutCount(), 0);
}

TEST(MemPool, ReuseAndDoubleFree) {
  MemPool pool;
  MemPoolBlock* a = pool.Alloc(100);
  MemPoolBlock* b = pool.Alloc(100);
  EXPECT_EQ(pool.HandedOutCount(), 2);
  // Each 100-byte request takes a 128-byte block, so two of them count as 256 bytes.
  EXPECT_EQ(pool.HandedOutBytes(), 256);
  pool.Free(a);
  // The second Free is ignored: class 1 (128 bytes) still lists a only once.
  pool.Free(a);  // harmless
  EXPECT_EQ(pool.FreeListCount(1), 1);
  EXPECT_EQ(pool.CachedCount(), 1);
  pool.Free(b);
  // Last in, first out.
  EXPECT_EQ(pool.Alloc(128), b);
  // b and a are both 128-byte blocks, so a request of 70 reuses a.
  EXPECT_EQ(pool.Alloc(70), a);
  EXPECT_EQ(pool.CachedBytes(), 0);
  pool.Free(a);
  pool.Free(b);
  pool.Free(nullptr);
  // Free(nullptr) adds nothing, so the cache holds exactly the two 128-byte blocks.
  EXPECT_EQ(pool.CachedBytes(), 256);
}

TEST(MemPool, TrimsFromTheLargestClassesAboveTheCacheLimit) {
  MemPool pool;
  // 12 MiB cached: six 2 MiB blocks, then small ones.
  std::vector<MemPoolBlock*> big, small;
  for (int i = 0; i < 6; ++i) big.push_back(pool.Alloc(2 * 1024 * 1024));
  for (int i = 0; i < 8; ++i) small.push_back(pool.Alloc(64));
  for (auto* b : big) pool.Free(b);
  for (auto* b : small) pool.Free(b);
  // The 2 MiB class is number 15, counting up from 64 bytes as class 0 (2^21 / 2^6).
  EXPECT_EQ(pool.CachedBytes(), 12 * 1024 * 1024 + 8 * 64);
  MemPoolBlock* b = pool.Alloc(64);
  // This allocation, made with over 12 MiB cached, trims the cache to at most 5 MiB.
  EXPECT_LE(pool.CachedBytes(), 5 * 1024 * 1024);
  EXPECT_EQ(pool.FreeListCount(15), 2);  // 4 MiB of large blocks stay
  EXPECT_EQ(pool.FreeListCount(0), 7);   // small ones were not needed
  pool.Free(b);
  // At the limit exactly nothing is trimmed.
  MemPool other;
  std::vector<MemPoolBlock*> five;
  for (int i = 0; i < 5; ++i) five.push_back(other.Alloc(2 * 1024 * 1024));
  for (auto* x : five) other.Free(x);
  // This allocation runs with exactly 10 MiB cached, and all five large blocks survive it.
  other.Free(other.Alloc(64));
  EXPECT_EQ(other.FreeListCount(15), 5);
}

TEST(MemPoolBuffQueue, OrderTakeFirstAndClear) {
  MemPool pool;
  MemPoolBuffQueue q(&pool);
  MemPoolBlock* b[4];
  for (int i = 0; i < 4; ++i) {
    b[i] = pool.Alloc(10);
    b[i]->data[0] = static_cast<uint8_t>(i % 2);
    // Push returns the new queue size.
    EXPECT_EQ(q.Push(b[i]), i + 1);
  }
  // TakeFirst removes only the first match, b[1], and leaves b[3], which also matches.
  EXPECT_EQ(q.TakeFirst([](const MemPoolBlock& x) { return x.data[0] == 1; }), b[1]) << "the first that matches";
  EXPECT_EQ(q.TakeFirst([](const MemPoolBlock& x) { return x.data[0] == 7; }), nullptr);
  EXPECT_EQ(q.Size(), 3);
  EXPECT_TRUE(q.Wait(0));  // one count per push; TakeFirst and Pop leave them
  EXPECT_EQ(q.Pop(), b[0]);
  pool.Free(b[0]);
  pool.Free(b[1]);
  q.Clear();
  EXPECT_EQ(q.Size(), 0);
  // Clear drops both the blocks and their pending counts, so a wait right after it fails.
  EXPECT_FALSE(q.Wait(0));
  EXPECT_EQ(q.Pop(), nullptr);
  // Clear returned b[2] and b[3] to the pool.
  EXPECT_EQ(pool.HandedOutCount(), 0);
}

TEST(MemPoolBuffQueue, ConsumerWakesOnPushAcrossThreads) {
  MemPool pool;
  MemPoolBuffQueue q(&pool);
  constexpr int kBlocks = 2000;
  std::thread producer([&] {
    for (int i = 0; i < kBlocks; ++i) {
      // Sizes from 32 to 331 bytes spread the blocks over several size classes, and used carries
      // the sequence number.
      MemPoolBlock* b = pool.Alloc(32 + i % 300);
      b->used = i;
      q.Push(b);
    }
  });
  int got = 0, last = -1;
  bool ordered = true;
  // The 2-second wait keeps the test from hanging if a push never wakes the consumer.
  while (got < kBlocks && q.Wait(2000)) {
    MemPoolBlock* b = q.Pop();
    // Each popped block must carry the next sequence number, which shows the queue keeps order
    // across threads.
    ordered = ordered && b->used == last + 1;
    last = b->used;
    pool.Free(b);
    ++got;
  }
  producer.join();
  EXPECT_EQ(got, kBlocks);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(pool.HandedOutCount(), 0);
}

}  // namespace
