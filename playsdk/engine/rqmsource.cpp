#include "playsdk/engine/rqmsource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/base/debuglog.h"
#include "player/disk/soundframe.h"
#include "player/disk/timespan.h"

namespace vyxplay {

std::unique_ptr<RqmSource> RqmSource::Open(const std::string& path, int channel, uint32_t shiftSeconds) {
  std::unique_ptr<RqmSource> src(new RqmSource);
  vyxdisk::CRecordFile& file = src->file_;
  if (!file.Open(path, true)) {
    // A damaged index does not hide the frames: time them by walking.
    const std::string why = file.Error();
    if (!file.Open(path, false) || !file.WalkIndex()) return nullptr;
    vyx::DebugPrintf("VYXP: %s: %s; frames timed by walking them\n", path.c_str(), why.c_str());
  } else if (file.IndexWalked()) {
    vyx::DebugPrintf("VYXP: %s: %s; frames timed by walking them\n", path.c_str(), file.IndexNote().c_str());
  }
  src->shift_ = shiftSeconds;
  src->channel_ = static_cast<uint32_t>(channel < 0 ? 0 : channel);
  src->fps_ = file.PictureRate();
  const auto& index = file.Index();
  uint32_t infoStart = static_cast<uint32_t>(file.Info().StartTime() & 0xFFFFFFFFu);
  uint32_t first = index.empty() ? infoStart : index.front().time;
  uint32_t last = index.empty() ? infoStart : index.back().time;
  // A walked index knows the last picture; the head's length speaks for the
  // frames it claims, not for those really present.
  uint32_t byLength = file.IndexWalked() ? file.LastPictureTime() : first + file.Head().LengthMs() / 1000;
  src->start_ = first - shiftSeconds;
  src->end_ = std::max(last, byLength) - shiftSeconds;
  if (src->end_ < src->start_) src->end_ = src->start_;
  src->offset_ = file.Head().FirstFrameOffset();
  src->timer_.Start(file, -1);
  return src;
}

bool RqmSource::next(MediaUnit* unit) {
  while (offset_ != 0) {
    uint64_t at = offset_;
    if (!readFrame(at)) {
      // A frame that cannot be read: play goes on at the next frame the index
      // names (a walked index: the next one found); a cut-off last one ends it.
      offset_ = file_.FrameAfterDamage(at);
      vyx::DebugPrintf("VYXP: %s: frame at %llu unreadable, %s\n", file_.Path().c_str(),
                       static_cast<unsigned long long>(at), offset_ ? "going on behind it" : "end");
      continue;
    }
    offset_ = at + vyxdisk::kFrameHeaderSize + header_.PayloadLength();
    if (offset_ >= file_.EndOfFrames()) offset_ = 0;
    unit->data = payload_.data();
    unit->size = payload_.size();
    unit->decodeOnly = false;
    unit->afterGap = false;
    const int64_t diskMs = header_.IsAudio() ? timer_.SoundTime(at, vyxdisk::SoundFrameUs(payload_.data(), payload_.size()))
                                             : timer_.Time(at, header_.IsVideo());
    unit->timeMs = diskMs - int64_t{shift_} * 1000;
    if (header_.IsVideo()) {
      unit->kind = UnitKind::Video;
    } else if (header_.IsAudio()) {
      unit->kind = UnitKind::Audio;
    } else {
      unit->kind = UnitKind::Other;
    }
    if (unit->size == 0) continue;
    return true;
  }
  return false;
}

bool RqmSource::readFrame(uint64_t at) {
  // The header comes with the frame before (one read a frame, not two).
  if (aheadAt_ == at) {
    header_ = ahead_;
  } else if (!file_.ReadFrameHeader(at, &header_)) {
    return false;
  }
  const uint64_t end = file_.EndOfFrames();
  const uint64_t next = at + vyxdisk::kFrameHeaderSize + header_.PayloadLength();
  if (at < file_.Head().FirstFrameOffset() || next > end) return false;
  const size_t length = header_.PayloadLength();
  aheadAt_ = 0;
  if (next + vyxdisk::kFrameHeaderSize <= end) {
    payload_.resize(length + vyxdisk::kFrameHeaderSize);
    if (file_.ReadAt(at + vyxdisk::kFrameHeaderSize, payload_.data(), payload_.size())) {
      std::memcpy(ahead_.bytes, payload_.data() + length, vyxdisk::kFrameHeaderSize);
      aheadAt_ = next;
    }
  }
  payload_.resize(length);
  return aheadAt_ != 0 || payload_.empty() || file_.ReadAt(at + vyxdisk::kFrameHeaderSize, payload_.data(), length);
}

bool RqmSource::seek(int64_t timeMs) {
  const auto& index = file_.Index();
  if (index.empty()) return false;
  // Start decoding at the key picture at or before the time (the first one
  // for a time before it).
  const int64_t shiftMs = static_cast<int64_t>(shift_) * 1000;
  const size_t k = static_cast<size_t>(std::max(0, file_.KeyEntryAtOrBefore(std::max<int64_t>(0, timeMs) + shiftMs)));
  startAtEntry(k);
  // Where the sound leads its pictures, the key picture's second begins with
  // the sound stored in front of it.
  offset_ = file_.SoundAheadOf(offset_);
  return true;
}

bool RqmSource::seekToStandIn(int64_t timeMs, int64_t shownMs) {
  if (file_.Index().empty()) return false;
  const int64_t shiftMs = int64_t{shift_} * 1000;
  constexpr size_t kWhole = vyxdisk::CRecordFile::kWholeIndex;
  int k = file_.KeyEntryAtOrBefore(std::max<int64_t>(0, timeMs) + shiftMs, kWhole);
  if (k < 0 || !file_.IsKeyEntry(static_cast<size_t>(k))) k = file_.KeyEntryAfter(shownMs + shiftMs, kWhole);
  if (k < 0) return false;
  startAtEntry(static_cast<size_t>(k));
  return true;
}

int64_t RqmSource::soundEndUs() const {
  const int64_t end = timer_.SoundEndUs();
  return end == INT64_MIN ? end : end - int64_t{shift_} * 1000000;
}

void RqmSource::soundRunsOnFrom(int64_t endUs) {
  if (endUs != INT64_MIN) timer_.SoundRunsOnFrom(endUs + int64_t{shift_} * 1000000);
}

void RqmSource::startAtEntry(size_t k) {
  offset_ = file_.Index()[k].offset;
  timer_.Start(file_, static_cast<int>(k));
}

std::unique_ptr<SpanSource> SpanSource::Open(const CTimeSpanRec& span) {
  std::unique_ptr<SpanSource> src(new SpanSource);
  span.GetSpan(src->start_, src->end_);
  src->channel_ = static_cast<uint32_t>(span.GetChannel());
  // Where blocks overlap (two disks with the same channel) each moment plays
  // from one block: the stretches the span gives each block, in time order,
  // handed over at key pictures as clips cut them.
  for (const SpanPiece& p : span.PlayPieces(src->start_, src->end_, &KeyPicturesOfBlockFile)) {
    const int64_t from = p.startMs >= 0 ? p.startMs : int64_t{p.from} * 1000;
    // A piece plays to the second after its end, unless it hands over.
    const int64_t until = p.endMs >= 0 ? p.endMs : (int64_t{p.to} + 1) * 1000;
    src->blocks_.push_back({span.Blocks()[p.block]->path, from, until, p.endMs >= 0});
  }
  for (const auto& b : span.Blocks())
    if (b->end >= b->start)
      src->spanBlocks_.push_back({b->path, int64_t{b->start} * 1000, int64_t{b->end} * 1000});
  if (src->blocks_.empty()) return nullptr;
  if (!src->openBlock(0)) return nullptr;
  src->width_ = src->current_->width();
  src->height_ = src->current_->height();
  src->codec_ = src->current_->codecHint();
  return src;
}

bool SpanSource::openBlock(size_t i, int64_t atMs) {
  std::unique_ptr<RqmSource> playing = std::move(current_);
  const Block before = playing ? blocks_[currentIndex_] : Block{};
  playsOn_ = false;
  while (i < blocks_.size()) {
    const Block& b = blocks_[i];
    if (playing && before.cut && b.path == before.path && b.fromMs == before.untilMs) {
      // Going back to its key picture would play moments already shown.
      current_ = std::move(playing);
      currentIndex_ = i;
      playsOn_ = true;
      return true;
    }
    current_ = RqmSource::Open(b.path, static_cast<int>(channel_), kTableShiftSeconds);
    // Where a block's ends cannot tell how it stores its sound, the next
    // block, from the same recorder, does.
    const int next = NextBlockOf(spanBlocks_, b.path);
    if (current_ && next >= 0) current_->setNextBlock(spanBlocks_[static_cast<size_t>(next)].path);
    // A block that takes over from another starts where that one ended (at
    // its key picture there), or at the time sought; one standing in, at its
    // key picture before the last picture given, which it decodes again to
    // show the pictures after it.
    const int64_t fromMs = std::max(b.fromMs, atMs);
    if (current_ && fromMs > int64_t{current_->startTime()} * 1000) {
      if (!b.standsIn) {
        current_->seek(fromMs);
      } else if (!current_->seekToStandIn(fromMs, lastMs_)) {
        current_.reset();  // no key picture left in the stretch: a gap
        ++i;
        gapPending_ = true;
        continue;
      }
    }
    // Played on into from the block before (no seek): its sound runs on
    // into this one's.
    if (current_ && playing && atMs < 0 && !b.standsIn) current_->soundRunsOnFrom(playing->soundEndUs());
    if (current_) {
      ++blocksOpened_;
      decodeOnlyThroughMs_ = b.standsIn ? lastMs_ : -1;
      currentIndex_ = i;
      blockCodec_ = VideoCodec::Unknown;
      codecPending_ = true;
      return true;
    }
    if (takeStandIn(i, playing && before.cut && b.fromMs == before.untilMs ? before.path : std::string())) continue;
    ++i;  // a block that cannot be read, and that no other block covers, is a gap
    gapPending_ = true;
  }
  return false;
}

bool SpanSource::takeStandIn(size_t i, const std::string& playingOn) {
  const Block stretch = blocks_[i];
  if (std::find(unreadable_.begin(), unreadable_.end(), stretch.path) == unreadable_.end())
    unreadable_.push_back(stretch.path);
  // From a file not known to be unreadable.
  const int found = StandInFor(spanBlocks_, stretch.fromMs, stretch.untilMs, unreadable_, playingOn);
  if (found < 0) return false;
  const BlockReach* best = &spanBlocks_[static_cast<size_t>(found)];
  const int64_t from = std::max(best->fromMs, stretch.fromMs);
  const int64_t until = std::min(best->untilMs, stretch.untilMs);
  // The stand-in stops where it stops covering the stretch, or where the
  // stretch itself was to hand over.
  const Block standIn{best->path, from, until, stretch.cut || until < stretch.untilMs, true};
  vyx::DebugPrintf("VYXP: %s cannot be read; %s plays %lld..%lld ms in its place\n", stretch.path.c_str(),
                   standIn.path.c_str(), static_cast<long long>(from), static_cast<long long>(until));
  // Black until the stand-in begins; what it does not cover stays with the
  // stretch's own block, which then looks for another stand-in or is a gap.
  if (from > stretch.fromMs) gapPending_ = true;
  blocks_[i] = standIn;
  if (until < stretch.untilMs)
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                   Block{stretch.path, until, stretch.untilMs, stretch.cut});
  return true;
}

bool SpanSource::next(MediaUnit* unit) {
  while (current_) {
    const bool held = std::exchange(holding_, false);
    if (held || current_->next(unit)) {
      if (unit->timeMs > static_cast<int64_t>(end_) * 1000 + 999) return false;
      // Where the next stretch begins inside this block (another disk's block
      // of the same channel takes over), its block plays on from there.
      const Block& playing = blocks_[currentIndex_];
      if (currentIndex_ + 1 < blocks_.size() &&
          (unit->timeMs >= blocks_[currentIndex_ + 1].fromMs || (playing.cut && unit->timeMs >= playing.untilMs))) {
        if (!openBlock(currentIndex_ + 1)) return false;
        // A block that plays on gives this unit in the next stretch.
        holding_ = playsOn_;
        continue;
      }
      // A stand-in's way up to the last picture given: its pictures decode,
      // its sound and position lines were heard and told already.
      const bool decodeOnly = unit->timeMs <= decodeOnlyThroughMs_;
      if (decodeOnly && unit->kind != UnitKind::Video) continue;
      // Another block whose first picture comes more than a second after the
      // last one shown starts behind a gap. Within a block that is a pause
      // of its recorder: the last picture holds until the next is due, as
      // when the block is played as a file.
      const bool otherBlock = lastMs_ >= 0 && lastMsBlock_ != blocksOpened_;
      if (!decodeOnly && (gapPending_ || (otherBlock && unit->timeMs > lastMs_ + 1500))) unit->afterGap = true;
      if (codecPending_ && unit->kind == UnitKind::Video) {
        // A block's first picture (a key frame) names its codec by its
        // parameter sets; the block's codec mark speaks where it does not.
        codecPending_ = false;
        blockCodec_ = SniffVideoCodec(unit->data, unit->size);
        if (blockCodec_ == VideoCodec::Unknown) blockCodec_ = current_->codecHint();
      }
      unit->codec = blockCodec_;
      unit->decodeOnly = decodeOnly;
      if (decodeOnly) return true;
      // Sound is timed within its second, so a sound frame can come after
      // that last picture while pictures before it are still on their way.
      if (unit->kind == UnitKind::Video) decodeOnlyThroughMs_ = -1;
      gapPending_ = false;
      // Sound is timed within its second, behind the pictures read before
      // it: where play stands is told by the pictures.
      if (unit->kind != UnitKind::Audio) {
        lastMs_ = unit->timeMs;
        lastMsBlock_ = blocksOpened_;
      }
      return true;
    }
    if (takeOverStopped()) continue;
    if (!openBlock(currentIndex_ + 1)) return false;
  }
  return false;
}

bool SpanSource::takeOverStopped() {
  const Block stretch = blocks_[currentIndex_];
  // What the stretch was to give: up to where it hands over or the next one
  // begins, within what its block recorded.
  int64_t limit = stretch.cut                          ? stretch.untilMs
                  : currentIndex_ + 1 < blocks_.size() ? blocks_[currentIndex_ + 1].fromMs
                                                       : (int64_t{end_} + 1) * 1000;
  for (const BlockReach& b : spanBlocks_)
    if (b.path == stretch.path) limit = std::min(limit, b.untilMs);
  const int64_t shown = std::max(lastMs_, stretch.fromMs - 1);
  // The index times a block's end to the second.
  if (shown + 1000 >= limit) return false;
  vyx::DebugPrintf("VYXP: %s gave out at %lld ms of %lld\n", stretch.path.c_str(), static_cast<long long>(shown),
                   static_cast<long long>(limit));
  // The block keeps the stretch it gave (a seek back plays it from there
  // again); the rest is another's.
  size_t rest = currentIndex_;
  const Block restOf{stretch.path, shown + 1, limit, true, stretch.standsIn};
  if (shown >= stretch.fromMs) {
    blocks_[currentIndex_] = Block{stretch.path, stretch.fromMs, shown + 1, true, stretch.standsIn};
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(++rest), restOf);
  } else {
    blocks_[rest] = restOf;
  }
  if (!takeStandIn(rest, std::string())) {
    if (rest != currentIndex_) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(rest));
    blocks_[currentIndex_] = stretch;
    return false;
  }
  return openBlock(rest);
}

bool SpanSource::seek(int64_t timeMs) {
  timeMs = std::max<int64_t>(0, timeMs);
  size_t i = 0;
  while (i + 1 < blocks_.size() && blocks_[i].untilMs <= timeMs) ++i;
  holding_ = false;
  lastMs_ = -1;
  decodeOnlyThroughMs_ = -1;
  // Within the stretch playing, the open block seeks on its own: what it
  // knows of its index stays, and nothing is read again.
  const bool sameStretch = current_ && i == currentIndex_ && current_->stillThere();
  if (!sameStretch && !openBlock(i, timeMs)) return false;
  const int64_t from = blocks_[currentIndex_].fromMs;
  // A time inside the second a block starts in plays from the block's start.
  gapPending_ = from / 1000 > timeMs / 1000;
  // A block opened afresh was sought there already.
  return (!sameStretch && !playsOn_) || current_->seek(std::max(timeMs, from));
}

}  // namespace vyxplay
