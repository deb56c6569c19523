#pragma once
// Size-class block pool and the locked block queue channels pass audio in.
#include <cstdint>
#include <functional>
#include <list>

#include "sound/swsync.h"
#include "common/vyxlock/vyxlock.h"

struct MemPoolBlock {
  MemPoolBlock* next = nullptr;
  MemPoolBlock* prev = nullptr;
  int capacity = 0;
  int used = 0;
  uint8_t* data = nullptr;
  int classIndex = 0;
  uint8_t inPool = 0;
};

class MemPool {
 public:
  static constexpr int kBaseSize = 64;
  static constexpr int kClassCount = 16;
  static constexpr int kLargest = 0x200000;
  static constexpr int64_t kCacheLimit = 0xA00000;

  MemPool();
  ~MemPool();
  MemPool(const MemPool&) = delete;
  MemPool& operator=(const MemPool&) = delete;

  // A block of at least len bytes (contents not cleared), or NULL for 0 or
  // fewer bytes or more than 2 MiB.
  MemPoolBlock* Alloc(int len);
  // Back to its class's free list; NULL and blocks already there are ignored.
  void Free(MemPoolBlock* block);
  // Deletes cached blocks, largest classes first, down to half the cache limit.
  void Trim();

  static int ClassOf(int len);

  int HandedOutCount();
  int CachedCount();
  int64_t CachedBytes();
  int64_t HandedOutBytes();
  int FreeListCount(int classIndex);

 private:
  void TrimLocked();

  struct FreeList {
    int count = 0;
    MemPoolBlock* first = nullptr;
    MemPoolBlock* last = nullptr;
  };
  FreeList m_lists[kClassCount];
  int m_handedOut = 0;
  int m_cached = 0;
  int64_t m_cachedBytes = 0;
  int64_t m_handedOutBytes = 0;
  CVYXCriticalSection m_cs;
};

class MemPoolBuffQueue {
 public:
  explicit MemPoolBuffQueue(MemPool* pool);
  virtual ~MemPoolBuffQueue();
  MemPoolBuffQueue(const MemPoolBuffQueue&) = delete;
  MemPoolBuffQueue& operator=(const MemPoolBuffQueue&) = delete;

  // Appends and releases one semaphore count; the length after the push, or
  // -1 when appending failed.
  int Push(MemPoolBlock* block);
  MemPoolBlock* Pop();
  // Takes the first block `match` accepts out of the queue, or null. Looking
  // and taking are one step under the queue's lock: a block is never handed
  // out while the queue still owns it, so a Clear cannot free it meanwhile.
  MemPoolBlock* TakeFirst(const std::function<bool(const MemPoolBlock&)>& match);
  // Takes every available count, then hands every block back to the pool.
  void Clear();
  int Size();
  // Waits up to ms for one pushed count.
  bool Wait(DWORD ms) { return m_sem.Lock(ms); }
  // Gives back a count taken by Wait for a block left in the queue.
  void Signal() { m_sem.Unlock(1, nullptr); }

 private:
  CSWCriticalSection m_cs;
  CSWSemaphore m_sem;
  std::list<MemPoolBlock*> m_list;
  MemPool* m_pool;
};
