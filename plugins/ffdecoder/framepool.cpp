#include "plugins/ffdecoder/framepool.h"

#include <new>

namespace ffdec {

// List heads live in the arena header: field 1 = used, field 2 = free.
// In a block header: field 0 = size, 1 = previous, 2 = next.
namespace {
constexpr int kUsed = 1;
constexpr int kFree = 2;
}  // namespace

bool FramePool::create(uint32_t size) {
  if (arena_ || size < 4 * kHeader) return false;
  size &= ~7u;
  arena_.reset(new (std::nothrow) uint8_t[size]);
  if (!arena_) return false;
  size_ = size;
  set(0, 0, size);
  set(0, kUsed, 0);
  set(0, kFree, kHeader);
  set(0, 3, 0);
  set(kHeader, 0, size - kHeader);
  set(kHeader, 1, 0);
  set(kHeader, 2, 0);
  set(kHeader, 3, 0);
  return true;
}

void FramePool::destroy() {
  arena_.reset();
  size_ = 0;
}

void FramePool::unlink(int list, uint32_t off) {
  const uint32_t prev = get(off, 1), next = get(off, 2);
  if (prev) set(prev, 2, next);
  else set(0, list, next);
  if (next) set(next, 1, prev);
  set(off, 1, 0);
  set(off, 2, 0);
}

void FramePool::insertSorted(int list, uint32_t off) {
  uint32_t prev = 0, cur = get(0, list);
  while (cur && cur < off) {
    prev = cur;
    cur = get(cur, 2);
  }
  set(off, 1, prev);
  set(off, 2, cur);
  if (prev) set(prev, 2, off);
  else set(0, list, off);
  if (cur) set(cur, 1, off);
}

uint8_t* FramePool::allocate(uint32_t length) {
  if (!arena_ || length > size_) return nullptr;
  const uint32_t need = ((length + 7u) & ~7u) + kHeader;
  uint32_t best = 0;
  for (uint32_t b = get(0, kFree); b; b = get(b, 2)) {
    const uint32_t s = get(b, 0);
    if (s == need) {
      best = b;
      break;
    }
    if (s > need && (!best || s < get(best, 0))) best = b;
  }
  if (!best) return nullptr;
  const uint32_t bsize = get(best, 0);
  if (bsize - need > kHeader) {
    // Split: the rest stays a free block in the chosen block's place.
    const uint32_t rest = best + need;
    const uint32_t prev = get(best, 1), next = get(best, 2);
    set(rest, 0, bsize - need);
    set(rest, 1, prev);
    set(rest, 2, next);
    set(rest, 3, 0);
    if (prev) set(prev, 2, rest);
    else set(0, kFree, rest);
    if (next) set(next, 1, rest);
    set(best, 0, need);
  } else {
    unlink(kFree, best);
  }
  set(best, 3, 0);
  insertSorted(kUsed, best);
  return arena_.get() + best + kHeader;
}

void FramePool::free(const void* p) {
  if (!arena_ || !p) return;
  const uint8_t* bp = static_cast<const uint8_t*>(p);
  const uint8_t* base = arena_.get();
  if (bp < base + 2 * kHeader || bp >= base + size_) return;
  const uint32_t off = static_cast<uint32_t>(bp - base) - kHeader;
  if (off % 8 != 0) return;
  // Only a properly linked used block is accepted.
  const uint32_t size = get(off, 0);
  if (size < kHeader || size > size_ - off) return;
  const uint32_t prev = get(off, 1), next = get(off, 2);
  if (prev >= size_ || next >= size_ || prev % 8 || next % 8) return;
  if (prev ? get(prev, 2) != off : get(0, kUsed) != off) return;
  if (next && get(next, 1) != off) return;
  // A free block can be linked the same way in its own list: make sure this
  // one is on the used list (sorted, so the walk stops at its place).
  uint32_t u = get(0, kUsed);
  while (u && u < off) u = get(u, 2);
  if (u != off) return;

  unlink(kUsed, off);
  insertSorted(kFree, off);
  uint32_t cur = off;
  const uint32_t before = get(cur, 1);
  if (before && before + get(before, 0) == cur) {
    set(before, 0, get(before, 0) + get(cur, 0));
    unlink(kFree, cur);
    cur = before;
  }
  const uint32_t after = get(cur, 2);
  if (after && cur + get(cur, 0) == after) {
    set(cur, 0, get(cur, 0) + get(after, 0));
    unlink(kFree, after);
  }
}

}  // namespace ffdec
