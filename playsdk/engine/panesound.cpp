/*
 * Holds one pane's decoded sound pieces in two queues. feed moves pieces from waiting to handed as
 * they come within kHorizonUs of being due. rewind moves unheard handed pieces back to waiting, so
 * a pause loses no sound. Spent buffers go to a bounded pool, and add gives one back to the caller
 * to reuse.
 */
#include "playsdk/engine/panesound.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <utility>

namespace vyxplay {

namespace {
constexpr size_t kPoolBuffers = 32;
// Pieces handed over are kept this long past their end for a rewind.
constexpr int64_t kKeepHandedMs = 1000;
}  // namespace

void PaneSound::recycle(Piece&& piece) {
  // At most kPoolBuffers spare buffers are kept; a piece's buffer beyond that is freed with it.
  if (pool_.size() < kPoolBuffers) pool_.push_back(std::move(piece.pcm));
}

void PaneSound::add(int64_t ms, std::vector<int16_t>& pcm, int rate) {
  if (rate <= 0 || pcm.empty()) return;
  // Truncating division, e.g. 8000 samples at 8000 Hz give 1000 ms.
  const int64_t lengthMs = static_cast<int64_t>(pcm.size()) * 1000 / rate;
  // The 1 ms slack absorbs that truncation, so a piece that follows the last one directly is never
  // refused.
  if (addedEndMs_ != INT64_MIN && ms < addedEndMs_ - 1) return;  // read before
  addedEndMs_ = ms + lengthMs;
  Piece piece{ms, lengthMs, rate, {}};
  piece.pcm.swap(pcm);
  if (!pool_.empty()) {
    // With the pool empty, `pcm` keeps the piece's empty vector from the swap above.
    pcm.swap(pool_.back());
    pool_.pop_back();
  }
  waiting_.push_back(std::move(piece));
}

void PaneSound::feed(int64_t nowUs, const DueOf& dueOf, const Submit& submit) {
  while (!waiting_.empty()) {
    Piece& piece = waiting_.front();
    const int64_t dueUs = dueOf(piece.ms);
    if (dueUs == INT64_MAX || dueUs - nowUs > kHorizonUs) break;
    // A piece already wholly past is not submitted, but it still moves to handed so its buffer is
    // recycled.
    if (dueUs + piece.lengthMs * 1000 > nowUs) submit(piece, dueUs);
    handed_.push_back(std::move(piece));
    waiting_.pop_front();
  }
  // Keep what a rewind may want back; recycle the rest.
  while (handed_.size() > 1 && handed_.front().ms + handed_.front().lengthMs + kKeepHandedMs < handed_.back().ms) {
    recycle(std::move(handed_.front()));
    handed_.pop_front();
  }
}

int64_t PaneSound::nextFeedUs(const DueOf& dueOf) const {
  if (waiting_.empty()) return INT64_MAX;
  const int64_t dueUs = dueOf(waiting_.front().ms);
  return dueUs == INT64_MAX ? INT64_MAX : dueUs - kHorizonUs;
}

void PaneSound::cutFront(Piece& piece, int64_t ms) {
  if (ms <= piece.ms) return;
  // E.g. 250 ms at 8000 Hz cuts 2000 samples.
  const size_t cut = std::min(piece.pcm.size(), static_cast<size_t>((ms - piece.ms) * piece.rate / 1000));
  piece.pcm.erase(piece.pcm.begin(), piece.pcm.begin() + static_cast<std::ptrdiff_t>(cut));
  piece.ms = ms;
  piece.lengthMs = static_cast<int64_t>(piece.pcm.size()) * 1000 / piece.rate;
}

void PaneSound::rewind(int64_t heardMs) {
  // Taking the newest first and pushing to the front keeps waiting_ in time order.
  while (!handed_.empty() && handed_.back().ms + handed_.back().lengthMs > heardMs) {
    waiting_.push_front(std::move(handed_.back()));
    handed_.pop_back();
  }
  dropBefore(heardMs);
  if (!waiting_.empty()) cutFront(waiting_.front(), heardMs);
}

void PaneSound::dropBefore(int64_t ms) {
  while (!waiting_.empty() && waiting_.front().ms + waiting_.front().lengthMs <= ms) {
    recycle(std::move(waiting_.front()));
    waiting_.pop_front();
  }
}

void PaneSound::clear() {
  for (Piece& p : waiting_) recycle(std::move(p));
  for (Piece& p : handed_) recycle(std::move(p));
  waiting_.clear();
  handed_.clear();
  addedEndMs_ = INT64_MIN;
}

}  // namespace vyxplay
