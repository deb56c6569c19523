// Recorder blocks of every shape a recorder writes keep each picture and
// each second of sound at the time it was recorded, in play, after seeks
// and in clips: the fixture's recorded time of every frame is the truth.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "player/disk/filedownload.h"
#include "player/disk/timespan.h"
#include "playsdk/engine/rqmsource.h"
#include "playsdk/engine/tests/numberedpictures.h"
#include "playsdk/engine/tests/shapetiming.h"
#include "testing/testsupport.h"

namespace {

namespace shapes = vyx::testing::shapes;
namespace rec = vyx::testing::recorder;

// The table is run once for both tests.
const std::vector<std::pair<shapes::Shape, shapes::Result>>& TableResults() {
  static const auto* results = [] {
    auto* r = new std::vector<std::pair<shapes::Shape, shapes::Result>>;
    for (const shapes::Shape& shape : shapes::Table()) {
      vyx::testing::TempDir dir;
      r->emplace_back(shape, shapes::Run(dir.path(), shape));
    }
    return r;
  }();
  return *results;
}

TEST(ShapeTiming, EveryShapeKeepsItsPicturesAtTheirRecordedTime) {
  for (const auto& [shape, r] : TableResults()) {
    SCOPED_TRACE(shape.what);
    EXPECT_GT(r.play.pictures, 0u);
    const std::pair<const char*, const shapes::Figures*> ways[] = {
        {"play", &r.play}, {"seek", &r.seek}, {"clip", &r.clip}, {"engine", &r.engine}};
    for (auto [way, fig] : ways) {
      SCOPED_TRACE(way);
      EXPECT_FALSE(fig->failed);
      if (fig == &r.clip && !shape.clipTellsTiming) continue;
      EXPECT_EQ(fig->picturesOff, 0u) << "of " << fig->pictures << " pictures, worst " << fig->worstMs << " ms";
    }
    if (shape.engine) {
      EXPECT_GT(r.engine.pictures, 0u);
    }
  }
}

// Every sound frame of the seconds read is given once, inside its own
// second, wherever the recorder stores it; through the engine, heard so.
TEST(ShapeTiming, EveryShapeKeepsEachSecondsSoundInThatSecond) {
  for (const auto& [shape, r] : TableResults()) {
    SCOPED_TRACE(shape.what);
    const std::pair<const char*, const shapes::Figures*> ways[] = {
        {"play", &r.play}, {"seek", &r.seek}, {"clip", &r.clip}, {"engine", &r.engine}};
    for (auto [way, fig] : ways) {
      SCOPED_TRACE(way);
      // (A layout the block cannot tell on its own: its sound is all given
      // once, in the other layout's seconds.)
      if (!shape.soundLayoutCannotTell) {
        EXPECT_EQ(fig->soundOutside, 0u) << "of " << fig->soundDue;
      }
      EXPECT_EQ(fig->soundLeftOut, 0u) << "of " << fig->soundDue;
      EXPECT_EQ(fig->soundTwice, 0u) << "of " << fig->soundDue;
    }
  }
}

// Play by time of a channel's blocks back to back, and a clip of them from
// inside the first, through the engine: each second's sound is heard once,
// in its second, where the recorder cut the first block between its last
// second's pictures and their sound (the next block starts with it; on its
// own the first block cannot tell it) as where the blocks part between
// seconds. Blocks of 4 s and 6 s, 25 pictures a second, a whole second of
// sound each (the span leaves out the last block's last two seconds).
TEST(ShapeTiming, PlayByTimeHearsEachSecondsSoundOnceAcrossBlocks) {
  using Place = rec::BlockSpec::SoundPlace;
  constexpr uint32_t kDisk = 1700028800, kSecondsA = 4, kSecondsB = 6;
  constexpr int kFps = 25;
  const struct {
    const char* what;
    Place place;
    bool soundInNext;
    bool firstSecondSilent = false;  // the first block's
  } rows[] = {
      {"sound behind the pictures", Place::After, false},
      {"sound ahead of the pictures", Place::Ahead, false},
      {"sound behind, the first block's last second's sound starting the second", Place::After, true},
      // The first block starts and ends as in the row above; the second
      // starts with its own first second's sound, ends with pictures.
      {"sound ahead, the first block's first second silent", Place::Ahead, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    vyx::testing::TempDir dir;
    const auto units = numbered::Units(dir.path(), false, 0, (kSecondsA + kSecondsB) * kFps, kFps, kFps);
    ASSERT_EQ(units.size(), size_t{kSecondsA + kSecondsB} * kFps);
    const std::vector<std::vector<uint8_t>> unitsA(units.begin(), units.begin() + kSecondsA * kFps);
    const std::vector<std::vector<uint8_t>> unitsB(units.begin() + kSecondsA * kFps, units.end());
    std::vector<TBlockFileTable> blocks;
    std::vector<rec::BlockLayout> layouts;
    for (const bool first : {true, false}) {
      rec::BlockSpec spec;
      spec.startDisk = first ? kDisk : kDisk + kSecondsA;
      spec.seconds = first ? kSecondsA : kSecondsB;
      spec.fps = kFps;
      spec.width = numbered::kWidth;
      spec.height = numbered::kHeight;
      spec.pictures = first ? &unitsA : &unitsB;
      spec.fullAudio = true;
      spec.soundPlace = row.place;
      spec.seed = first ? 1 : 2;
      if (row.soundInNext && first) spec.lastSoundInNextBlock = true;
      if (row.firstSecondSilent && first) spec.soundIn = [](uint32_t s) { return s != 0; };
      // The first block's last second's frames (as the fixture counts a second's sound).
      if (row.soundInNext && !first) spec.leadingSound = kSecondsA * 8000 / 480 - (kSecondsA - 1) * 8000 / 480;
      TBlockFileTable b;
      b.path = dir.file(first ? "a_ch01.rqm" : "b_ch01.rqm");
      layouts.push_back(rec::WriteBlockFile(b.path, spec));
      ASSERT_GT(layouts.back().fileSize, 0u);
      b.start = spec.startDisk - vyxplay::kTableShiftSeconds;
      b.end = b.start + spec.seconds;
      b.duration = spec.seconds;
      b.size = static_cast<uint32_t>(layouts.back().fileSize);
      blocks.push_back(b);
    }
    CTimeSpanRec span;
    span.SetChannel(0);
    for (const auto& b : blocks) span.AddBlock(&b);
    span.SetRange(blocks.front().start, blocks.back().end);
    uint32_t from = 0, to = 0;
    span.GetSpan(from, to);
    // What the span plays from `start` (table seconds), in table ms: its
    // seconds' pictures (numbered on from block to block) and sound, in time
    // order.
    auto played = [&](uint32_t start, std::vector<int64_t>* pictureMs, std::vector<int64_t>* soundMs) {
      for (const auto& layout : layouts)
        for (size_t f = 0; f < layout.frameTypes.size(); ++f) {
          const int64_t ms = layout.frameUs[f] / 1000 - int64_t{vyxplay::kTableShiftSeconds} * 1000;
          if (ms < int64_t{start} * 1000 || ms >= (int64_t{to} + 1) * 1000) continue;
          (layout.frameTypes[f] == rec::kAudioFrame ? soundMs : pictureMs)->push_back(ms);
        }
      std::sort(soundMs->begin(), soundMs->end());
    };
    auto check = [](const shapes::Figures& fig) {
      EXPECT_FALSE(fig.failed);
      EXPECT_EQ(fig.picturesOff, 0u) << "of " << fig.pictures << " pictures, worst " << fig.worstMs << " ms";
      EXPECT_EQ(fig.soundOutside, 0u) << "of " << fig.soundDue;
      EXPECT_EQ(fig.soundLeftOut, 0u) << "of " << fig.soundDue;
      EXPECT_EQ(fig.soundTwice, 0u) << "of " << fig.soundDue;
    };
    std::vector<int64_t> pictureMs, soundMs;
    played(from, &pictureMs, &soundMs);
    check(shapes::PlayThroughEngine(vyxplay::SpanSource::Open(span), pictureMs, soundMs));

    // A clip of the span from a second inside the first block cuts it where
    // play starts a seek there; played, it gives the same.
    SCOPED_TRACE("clip from 2 s");
    const std::string clips = dir.path() + "/clips";
    ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
    auto list = std::make_unique<CTimeSpanRecList>();
    CTimeSpanRec* copy = list->FindOrAdd(0);
    for (const auto& b : blocks) copy->AddBlock(&b);
    list->SetRange(from + 2, to);
    uint32_t clipFrom = 0, clipTo = 0;
    copy->GetSpan(clipFrom, clipTo);
    ASSERT_EQ(clipFrom, from + 2);
    CSynRecordDownload task;
    task.SetClipFolder(clips);
    task.SetTask(clipFrom, clipTo, std::move(list));
    ASSERT_TRUE(task.Run()) << task.FailureReason();
    ASSERT_EQ(task.OutputFiles().size(), 1u);
    pictureMs.clear();
    soundMs.clear();
    played(clipFrom, &pictureMs, &soundMs);
    check(shapes::PlayThroughEngine(vyxplay::RqmSource::Open(task.OutputFiles()[0], 0, vyxplay::kTableShiftSeconds),
                                    pictureMs, soundMs));
  }
}

}  // namespace
