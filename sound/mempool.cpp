/*
 * Size-class block pool: class c holds blocks of 64 << c bytes. Freed blocks are cached on a
 * per-class doubly linked free list and reused by later Alloc calls of the same class, and the
 * cache is trimmed once it passes its limit. Every pool method runs under one critical section.
 * The block queue keeps block pointers in a locked list whose semaphore counts pushed blocks;
 * consumers Wait for a count, then Pop.
 */
#include "sound/mempool.h"

#include <algorithm>
#include <new>

namespace {

// Bit lengths of 0 to 255, built at compile time; entry 0 stays 0.
struct BitLengths {
  uint8_t v[256];
  constexpr BitLengths() : v() {
    for (int i = 1; i < 256; ++i) {
      int n = 0;
      for (int x = i; x; x >>= 1) ++n;
      v[i] = static_cast<uint8_t>(n);
    }
  }
};
constexpr BitLengths kBitLength;

class SectionGuard {
 public:
  explicit SectionGuard(CSWCriticalSection& cs) : m_cs(cs) { m_cs.Lock(0xFFFFFFFF); }
  ~SectionGuard() { m_cs.Unlock(); }

 private:
  CSWCriticalSection& m_cs;
};

}  // namespace

MemPool::MemPool() = default;

MemPool::~MemPool() {
  for (FreeList& l : m_lists) {
    MemPoolBlock* b = l.first;
    while (b) {
      MemPoolBlock* next = b->next;
      delete[] b->data;
      delete b;
      b = next;
    }
    l = FreeList{};
  }
}

// The class is the bit length of (len-1)/64, giving the smallest power-of-two multiple of 64 that
// holds len. Example: 64 gives class 0 (64 bytes), 65 gives class 1 (128), and 20480 gives q 319,
// hi 1, class 9 (32768).
int MemPool::ClassOf(int len) {
  const int q = (len - 1) / kBaseSize;
  const int hi = (q >> 8) & 0xFF;
  return hi ? kBitLength.v[hi] + 8 : kBitLength.v[q & 0xFF];
}

MemPoolBlock* MemPool::Alloc(int len) {
  if (len <= 0 || len > kLargest) return nullptr;
  CVYXLock lock(&m_cs);
  lock.Lock();
  // Once the cache passes 10 MiB, it is trimmed down to half before the class is chosen.
  if (m_cachedBytes > kCacheLimit) TrimLocked();
  const int c = ClassOf(len);
  // The count is taken first and undone on each allocation failure below.
  ++m_handedOut;
  FreeList& l = m_lists[c];
  if (l.first) {
    MemPoolBlock* b = l.first;
    l.first = b->next;
    if (l.first) l.first->prev = nullptr;
    else l.last = nullptr;
    --l.count;
    b->next = b->prev = nullptr;
    --m_cached;
    m_cachedBytes -= b->capacity;
    m_handedOutBytes += b->capacity;
    // A reused block starts empty and marked as handed out; its bytes keep their earlier contents.
    b->used = 0;
    b->inPool = 0;
    return b;
  }
  MemPoolBlock* b = new (std::nothrow) MemPoolBlock;
  if (!b) {
    --m_handedOut;
    return nullptr;
  }
  b->capacity = kBaseSize << c;
  b->data = new (std::nothrow) uint8_t[b->capacity];
  if (!b->data) {
    delete b;
    --m_handedOut;
    return nullptr;
  }
  b->classIndex = c;
  m_handedOutBytes += b->capacity;
  return b;
}

void MemPool::Free(MemPoolBlock* b) {
  if (!b) return;
  CVYXLock lock(&m_cs);
  lock.Lock();
  // A block already on its free list is ignored, so a second Free does not link it twice.
  if (b->inPool) return;
  b->inPool = 1;
  FreeList& l = m_lists[b->classIndex];
  b->prev = nullptr;
  b->next = l.first;
  if (l.first) l.first->prev = b;
  else l.last = b;
  l.first = b;
  ++l.count;
  m_cachedBytes += b->capacity;
  m_handedOutBytes -= b->capacity;
  ++m_cached;
  --m_handedOut;
}

void MemPool::Trim() {
  CVYXLock lock(&m_cs);
  lock.Lock();
  TrimLocked();
}

void MemPool::TrimLocked() {
  // The largest classes go first, so fewer blocks are deleted to reach half the limit.
  for (int c = kClassCount - 1; c >= 0; --c) {
    FreeList& l = m_lists[c];
    while (l.first && m_cachedBytes > kCacheLimit / 2) {
      MemPoolBlock* b = l.first;
      l.first = b->next;
      if (l.first) l.first->prev = nullptr;
      else l.last = nullptr;
      --l.count;
      --m_cached;
      m_cachedBytes -= b->capacity;
      delete[] b->data;
      delete b;
    }
  }
}

int MemPool::HandedOutCount() {
  CVYXLock lock(&m_cs);
  lock.Lock();
  return m_handedOut;
}

int MemPool::CachedCount() {
  CVYXLock lock(&m_cs);
  lock.Lock();
  return m_cached;
}

int64_t MemPool::CachedBytes() {
  CVYXLock lock(&m_cs);
  lock.Lock();
  return m_cachedBytes;
}

int64_t MemPool::HandedOutBytes() {
  CVYXLock lock(&m_cs);
  lock.Lock();
  return m_handedOutBytes;
}

int MemPool::FreeListCount(int c) {
  CVYXLock lock(&m_cs);
  lock.Lock();
  return (c >= 0 && c < kClassCount) ? m_lists[c].count : 0;
}

// The semaphore starts at zero with a maximum of 10000 counts.
MemPoolBuffQueue::MemPoolBuffQueue(MemPool* pool) : m_sem(0, 10000), m_pool(pool) {}

MemPoolBuffQueue::~MemPoolBuffQueue() { Clear(); }

int MemPoolBuffQueue::Push(MemPoolBlock* block) {
  int n;
  {
    SectionGuard g(m_cs);
    try {
      m_list.push_back(block);
    } catch (...) {
      // A failed append releases no count, and the caller keeps the block.
      return -1;
    }
    n = static_cast<int>(m_list.size());
  }
  // The count is released after the lock is left, so a woken consumer does not wait on it.
  m_sem.Unlock(1, nullptr);
  return n;
}

MemPoolBlock* MemPoolBuffQueue::TakeFirst(const std::function<bool(const MemPoolBlock&)>& match) {
  SectionGuard g(m_cs);
  for (auto it = m_list.begin(); it != m_list.end(); ++it) {
    if (match(**it)) {
      MemPoolBlock* b = *it;
      m_list.erase(it);
      return b;
    }
  }
  return nullptr;
}

// Pop takes no semaphore count; callers Wait first.
MemPoolBlock* MemPoolBuffQueue::Pop() {
  SectionGuard g(m_cs);
  if (m_list.empty()) return nullptr;
  MemPoolBlock* b = m_list.front();
  m_list.pop_front();
  return b;
}

void MemPoolBuffQueue::Clear() {
  SectionGuard g(m_cs);
  // Counts are drained first, so waiters do not wake for blocks that are gone.
  while (m_sem.TryLock()) {
  }
  for (MemPoolBlock* b : m_list)
    if (m_pool) m_pool->Free(b);
  m_list.clear();
}

int MemPoolBuffQueue::Size() {
  SectionGuard g(m_cs);
  return static_cast<int>(m_list.size());
}
