// The demo disk, found the way the player finds it: through the extra roots
// of VYX_RECORDER_ROOTS, in both index layouts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "player/disk/globalteam.h"
#include "player/disk/recordfile.h"
#include "testing/testsupport.h"

// Each layout is written as 3 channels × 2 minutes, so 6 one-minute block files are expected. They
// should form 3 channel spans of 2 blocks, each with 60 index entries.
TEST(DemoDisk, ScansAsChannelsOfContiguousMinutes) {
  for (const char* layout : {"", " --legacy"}) {
    SCOPED_TRACE(*layout ? "legacy" : "table");
    vyx::testing::TempDir dir;
    const std::string program = vyx::testing::BuildDir() + "/bin/demodisk";
    ASSERT_EQ(vyx::testing::RunCommand(program + " " + dir.path() + "/disk --channels 3 --minutes 2" + layout), 0);
    // The environment variable is set only around ScanDisks and removed right after, so it does
    // not carry into later tests.
    setenv("VYX_RECORDER_ROOTS", (dir.path() + "/disk").c_str(), 1);
    GlobalTeam team;
    team.ScanDisks();
    unsetenv("VYX_RECORDER_ROOTS");
    std::vector<TBlockFileTable> blocks = team.Snapshot();
    ASSERT_EQ(blocks.size(), 6u);
    // The query covers everything from the first block's start to the last block's end.
    auto spans = team.QueryTimeSpans(blocks.front().start, blocks.back().end, -1, nullptr);
    ASSERT_EQ(spans->size(), 3u);
    for (const auto& span : *spans) {
      ASSERT_EQ(span->Blocks().size(), 2u);
      const auto& segments = span->BuildSegments();
      ASSERT_EQ(segments.size(), 1u) << "two contiguous minutes make one recorded stretch";
      EXPECT_EQ(segments[0].length, 118u);
      vyxdisk::CRecordFile f;
      ASSERT_TRUE(f.Open(span->Blocks()[0]->path)) << f.Error();
      EXPECT_EQ(f.Index().size(), 60u);
      // demodisk gives H.265 to the last channel when there is more than one; with 3 channels that
      // is channel index 2.
      EXPECT_EQ(f.IsH265(), span->GetChannel() == 2);
    }
  }
}

// Any frame that is neither video nor audio is taken as a position line. One minute at one line a
// second gives 60.
TEST(DemoDisk, EverySecondCarriesAPositionLineOnAMovingTrack) {
  vyx::testing::TempDir dir;
  const std::string program = vyx::testing::BuildDir() + "/bin/demodisk";
  ASSERT_EQ(vyx::testing::RunCommand(program + " " + dir.path() + "/disk --channels 1 --minutes 1"), 0);
  setenv("VYX_RECORDER_ROOTS", (dir.path() + "/disk").c_str(), 1);
  GlobalTeam team;
  team.ScanDisks();
  unsetenv("VYX_RECORDER_ROOTS");
  std::vector<TBlockFileTable> blocks = team.Snapshot();
  ASSERT_EQ(blocks.size(), 1u);
  vyxdisk::CRecordFile f;
  ASSERT_TRUE(f.Open(blocks[0].path)) << f.Error();
  std::vector<std::string> lines;
  vyxdisk::FrameHeader header;
  std::vector<uint8_t> payload;
  // Frames are walked by offset from the first one; NextFrame returning 0 ends the walk.
  for (uint64_t at = f.Head().FirstFrameOffset(); at != 0; at = f.NextFrame(at)) {
    ASSERT_TRUE(f.ReadFrame(at, &header, &payload));
    if (header.IsVideo() || header.IsAudio()) continue;
    lines.emplace_back(payload.begin(), payload.end());
  }
  ASSERT_EQ(lines.size(), 60u) << "one position line a second";
  // Starting at 1 lets each line be compared with the one before. Every longitude lies within
  // 116.397 ± 0.01, so each line begins "E116.".
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("E116.", 0), 0u) << lines[i];
    EXPECT_NE(lines[i], lines[i - 1]) << "the track moves";
  }
}
