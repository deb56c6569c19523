#pragma once
// Recorder block and clip files (.rqm) as media sources, and a recorded span
// of several blocks played as one recording on table time.
#include <memory>
#include <string>
#include <vector>

#include "playsdk/engine/mediasource.h"
#include "player/disk/recordfile.h"
#include "player/disk/timespan.h"


namespace vyxplay {

// One block or clip file, timed by its frame index in disk time shifted by
// `shiftSeconds` (0 for a file opened by path; 28800 puts it on table time).
class RqmSource : public MediaSource {
 public:
  static std::unique_ptr<RqmSource> Open(const std::string& path, int channel, uint32_t shiftSeconds = 0);

  bool next(MediaUnit* unit) override;
  bool seek(int64_t timeMs) override;
  // As seek, for a block standing in for another whose last picture given
  // is at `shownMs`: to the key picture at or before the time, looked for
  // through the whole index however far apart key pictures lie; where the
  // block has none before it, to its first key picture after `shownMs`.
  // False when there is none.
  bool seekToStandIn(int64_t timeMs, int64_t shownMs);
  uint32_t startTime() const override { return start_; }
  uint32_t endTime() const override { return end_; }
  int width() const override { return static_cast<int>(file_.Info().Width()); }
  int height() const override { return static_cast<int>(file_.Info().Height()); }
  double frameRate() const override { return fps_; }
  VideoCodec codecHint() const override { return file_.IsH265() ? VideoCodec::H265 : VideoCodec::Unknown; }
  uint32_t channel() const override { return channel_; }
  // The file's path still names the file played (its disk not taken out).
  bool stillThere() const { return file_.File().StillAtPath(); }
  // Where the sound given last ends, media µs (INT64_MIN: none given yet);
  // and, for a block that plays on from another, that block's: its first
  // run of sound goes on from there within the run's own second
  // (PictureTimer::SoundRunsOnFrom), so a second's sound the recorder
  // split between the two is heard once, in order.
  int64_t soundEndUs() const;
  void soundRunsOnFrom(int64_t endUs);
  // The block that follows this one on its channel: where this one's ends
  // cannot tell how it stores its sound, that block does, stored alike
  // (CRecordFile::SetNextBlock). Before play or a seek.
  void setNextBlock(const std::string& path) { file_.SetNextBlock(path); }

 private:
  RqmSource() = default;
  void startAtEntry(size_t k);
  // Reads the frame at `at` into header_ and payload_, and the next frame's
  // header with it; false when it cannot be read or lies outside the frames.
  bool readFrame(uint64_t at);

  vyxdisk::CRecordFile file_;
  uint32_t shift_ = 0;
  uint32_t channel_ = 0;
  uint32_t start_ = 0;
  uint32_t end_ = 0;
  double fps_ = 25;
  uint64_t offset_ = 0;  // next frame header
  vyxdisk::PictureTimer timer_;
  vyxdisk::FrameHeader header_;
  std::vector<uint8_t> payload_;
  vyxdisk::FrameHeader ahead_;  // the header at aheadAt_ (0: none)
  uint64_t aheadAt_ = 0;
};

// The blocks of a recorded span, one after the other, on table time; a gap
// between blocks is marked on the first unit behind it. Every unit carries
// its block's codec, so that blocks recorded in different codecs decode.
class SpanSource : public MediaSource {
 public:
  static std::unique_ptr<SpanSource> Open(const CTimeSpanRec& span);

  bool next(MediaUnit* unit) override;
  bool seek(int64_t timeMs) override;
  uint32_t startTime() const override { return start_; }
  uint32_t endTime() const override { return end_; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  double frameRate() const override { return current_ ? current_->frameRate() : 25; }
  VideoCodec codecHint() const override { return codec_; }
  uint32_t channel() const override { return channel_; }

 private:
  // The stretch of a block that plays, in table time (ms): from `fromMs` up
  // to, not including, `untilMs`. A block that hands over to another (`cut`)
  // stops there; any other plays on until the next one starts.
  struct Block {
    std::string path;
    int64_t fromMs;
    int64_t untilMs;
    bool cut;
    bool standsIn = false;  // plays another block's stretch (takeStandIn)
  };
  // Opens stretch i's block, at `atMs` when that lies inside the stretch
  // (a seek). The block that played the stretch before, cut short where
  // this one begins, plays on from where it is when it is also this one's
  // block (`playsOn_`).
  bool openBlock(size_t i, int64_t atMs = -1);
  // The stretch i's block cannot be opened (its disk was taken out): another
  // block of the span that covers part of the stretch plays that part in its
  // place. False when none does. `playingOn`: the block that played up to
  // the stretch and can play on into it without a key picture (or empty).
  bool takeStandIn(size_t i, const std::string& playingOn);
  // The block playing gave out before its stretch ends (its file ends early,
  // a read failed): the rest of the stretch plays from another block of the
  // span that recorded it, opened in its place. False when it did not give
  // out early, or no other block holds the rest (a gap).
  bool takeOverStopped();

  std::vector<Block> blocks_;            // the stretches played, in time order
  std::vector<BlockReach> spanBlocks_;   // every block of the span, whole
  std::vector<std::string> unreadable_;  // block files that could not be opened
  size_t currentIndex_ = 0;
  std::unique_ptr<RqmSource> current_;
  uint32_t start_ = 0, end_ = 0, channel_ = 0;
  int width_ = 0, height_ = 0;
  VideoCodec codec_ = VideoCodec::Unknown;
  VideoCodec blockCodec_ = VideoCodec::Unknown;  // of the current block
  bool codecPending_ = false;                    // told by the block's first picture
  bool gapPending_ = false;
  bool playsOn_ = false;  // the last openBlock kept the block playing
  bool holding_ = false;  // the unit in hand is given again, in the next stretch
  int64_t lastMs_ = -1;
  // Blocks opened so far, and the one of them that gave lastMs_.
  uint64_t blocksOpened_ = 0;
  uint64_t lastMsBlock_ = 0;
  // A stand-in decodes from its key picture before the last picture given:
  // its pictures up to this time only decode (-1: none).
  int64_t decodeOnlyThroughMs_ = -1;
};

// Disk time is recorder local time written as UTC; the table holds it 8 hours
// earlier.
constexpr uint32_t kTableShiftSeconds = 28800;

}  // namespace vyxplay
