#pragma once
// FramePool: one preallocated arena that holds the bytes of queued units, so
// queuing allocates nothing from the heap.
//
// Layout (offsets from the arena's start, 0 = none): a 16-byte arena header
// (total size, first used block, first free block, unused), then blocks that
// each start with a 16-byte header (block size including the header, previous
// and next block of its list, unused). Both lists are sorted by offset.
// Allocation takes the best fitting free block and splits it when more than 16
// bytes would be left; freeing merges with free neighbours.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ffdec {

class FramePool {
 public:
  static constexpr uint32_t kHeader = 16;

  FramePool() = default;
  ~FramePool() { destroy(); }
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // Allocates the arena; false when one exists already or size is too small.
  bool create(uint32_t size);
  void destroy();
  bool ready() const { return arena_ != nullptr; }
  uint32_t size() const { return size_; }

  // Bytes for `length` (NULL when no free block fits).
  uint8_t* allocate(uint32_t length);
  // Gives a block back; pointers that are not a used block of this arena are
  // ignored.
  void free(const void* p);
  // Largest length allocate() could ever serve in an empty arena.
  uint32_t maxLength() const { return size_ > 2 * kHeader ? ((size_ - 2 * kHeader) & ~7u) : 0; }

  // Inspection for tests: offsets of the first used / free block, and a
  // block's size and next offset.
  uint32_t firstUsed() const { return arena_ ? get(0, 1) : 0; }
  uint32_t firstFree() const { return arena_ ? get(0, 2) : 0; }
  uint32_t blockSize(uint32_t off) const { return get(off, 0); }
  uint32_t blockNext(uint32_t off) const { return get(off, 2); }
  uint32_t offsetOf(const void* p) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - arena_.get()) - kHeader;
  }

 private:
  // Field i (0..3) of the header at `off`.
  uint32_t get(uint32_t off, int i) const { return reinterpret_cast<const uint32_t*>(arena_.get() + off)[i]; }
  void set(uint32_t off, int i, uint32_t v) { reinterpret_cast<uint32_t*>(arena_.get() + off)[i] = v; }
  void unlink(int list, uint32_t off);
  void insertSorted(int list, uint32_t off);

  std::unique_ptr<uint8_t[]> arena_;
  uint32_t size_ = 0;
};

}  // namespace ffdec
