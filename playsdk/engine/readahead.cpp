/*
 * Queues picture and other units read ahead of the one handed out, while sound goes straight to
 * the sink. next() returns the previous unit's buffer to a bounded pool, pops the queue, then
 * reads on within time, byte and count limits, unless a seek still waits for its first picture.
 */
#include "playsdk/engine/readahead.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace vyxplay {

namespace {
constexpr size_t kPoolBuffers = 64;
// Units read on behind one handed out, at most (a stretch of sound alone).
constexpr size_t kMaxUnitsARead = 4096;
}  // namespace

void ReadAhead::recycle(std::vector<uint8_t>&& bytes) {
  if (pool_.size() < kPoolBuffers && bytes.capacity() > 0) pool_.push_back(std::move(bytes));
}

bool ReadAhead::readOne() {
  MediaUnit unit;
  if (ended_ || !source_.next(&unit)) {
    ended_ = true;
    return false;
  }
  if (unit.kind == UnitKind::Audio) {
    if (sound_) sound_(unit);
    return true;
  }
  Held held;
  if (!pool_.empty()) {
    held.bytes = std::move(pool_.back());
    pool_.pop_back();
  }
  held.bytes.assign(unit.data, unit.data + unit.size);
  held.unit = unit;
  bytes_ += unit.size;
  if (unit.kind == UnitKind::Video) newestPictureMs_ = std::max(newestPictureMs_, unit.timeMs);
  queue_.push_back(std::move(held));
  return true;
}

bool ReadAhead::next(MediaUnit* unit) {
  // The buffer of the unit handed out last is released only here, which keeps that unit valid
  // until the next call.
  recycle(std::move(current_.bytes));
  current_.bytes.clear();
  while (queue_.empty())
    if (!readOne()) return false;
  current_ = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= current_.unit.size;
  *unit = current_.unit;
  unit->data = current_.bytes.data();
  if (holdUntilMs_ != INT64_MAX) {
    // Up to the first picture shown, only what leads to it is read.
    if (current_.unit.kind == UnitKind::Video && current_.unit.timeMs >= holdUntilMs_) holdUntilMs_ = INT64_MAX;
    return true;
  }
  // Read on up to kAheadMs past this unit's time.
  const int64_t fromMs = current_.unit.timeMs;
  // Example: for a unit at 10000 ms with the newest picture at 11700, 1700 is not below kAheadMs,
  // so reading stops. With no picture read yet (INT64_MIN), only the count, byte and end limits
  // stop it.
  for (size_t n = 0; n < kMaxUnitsARead && !ended_ && bytes_ < kMaxBytes &&
                     (newestPictureMs_ == INT64_MIN || newestPictureMs_ - fromMs < kAheadMs);
       ++n)
    if (!readOne()) break;
  return true;
}

bool ReadAhead::seek(int64_t timeMs, int64_t shownFromMs) {
  // With INT64_MIN no shown time was given, so the hold lasts until a picture at the sought time.
  holdUntilMs_ = shownFromMs == INT64_MIN ? timeMs : shownFromMs;
  for (Held& h : queue_) recycle(std::move(h.bytes));
  queue_.clear();
  bytes_ = 0;
  newestPictureMs_ = INT64_MIN;
  ended_ = false;
  return source_.seek(timeMs);
}

}  // namespace vyxplay
