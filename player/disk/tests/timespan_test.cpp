// Span queries over the global table: selection by time, channel and disk,
// effective ranges and the recorded/gap stretches.
#include <gtest/gtest.h>

#include "player/disk/tests/diskfixture.h"
#include "player/disk/globalteam.h"

using namespace disktest;
using vyx::testing::TempDir;

namespace {

// Added by At to each table time before it reaches Record, so a block written at kTen is stored
// with disk time kTen + kShift, and the queries below, which take table times, find it at kTen.
constexpr uint32_t kShift = 28800;
// 2023-11-14 10:00:00 as table time; disk times are 8 h later.
constexpr uint32_t kTen = 1699956000;

// Gives each test a GlobalTeam that sees only the roots passed in. The lister is installed before
// ScanDisks runs, so the scan gets these roots.
struct Team {
  explicit Team(const std::vector<std::string>& roots) {
    // The roots are captured by value, so the lister stays valid after the constructor's argument
    // is gone.
    team.SetRootLister([roots] { return roots; });
    team.ScanDisks();
  }
  GlobalTeam team;
};

// A record given in table time.
rec::IndexRecordSpec At(const std::string& name, uint32_t channel, uint32_t start, uint32_t end) {
  return Record(name, channel, start + kShift, end + kShift);
}

// A span of blocks given by their start and end, each named by its start.
std::unique_ptr<CTimeSpanRec> SpanOf(const std::vector<std::pair<uint32_t, uint32_t>>& blocks) {
  auto span = std::make_unique<CTimeSpanRec>();
  for (const auto& [start, end] : blocks) {
    TBlockFileTable b;
    b.start = start;
    b.end = end;
    // The key-picture lookup in HandOverAtTheLaterBlocksKeyPicture finds a block's keys by this
    // name. Blocks that share a start share a name, and their key lists are then merged.
    b.name = std::to_string(start);
    span->AddBlock(&b);
  }
  return span;
}

// Turns the span's stretches into (length, recorded) pairs: {{1800, 1}, {600, 0}, {1198, 1}} reads
// as 1800 s recorded, a 600 s gap, then 1198 s recorded.
std::vector<std::pair<uint32_t, uint32_t>> Segments(CTimeSpanRec* span) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const SpanNode& n : span->BuildSegments()) out.emplace_back(n.length, n.recorded);
  return out;
}

}  // namespace

// The range is 2000 to 3000. "before" ends at 2000 and "after" starts at 3000, so each only
// touches it and is left out, while "straddle" on channel 1 reaches in and gives a second span.
TEST(SpanQuery, SelectsBlocksOverlappingTheRangeButNotTouchingIt) {
  TempDir dir;
  TableDisk(dir.path(), {At("before", 0, 1000, 2000), At("inside", 0, 2500, 2600), At("after", 0, 3000, 4000),
                         At("straddle", 1, 2990, 3500)});
  Team t({dir.path()});
  auto list = t.team.QueryTimeSpans(2000, 3000, -1, nullptr);
  ASSERT_EQ(list->size(), 2u);
  ASSERT_EQ(list->at(0)->Blocks().size(), 1u);
  EXPECT_EQ(list->at(0)->Blocks()[0]->name, "inside");
  EXPECT_EQ(list->at(1)->Blocks()[0]->name, "straddle");
  auto none = t.team.QueryTimeSpans(5000, 6000, -1, nullptr);
  // A range with no blocks still returns a list, not null, with no spans in it.
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->empty());
}

TEST(SpanQuery, FiltersByChannelAndDiskAndOrdersByChannel) {
  TempDir a, b;
  const std::string rootA = a.path() + "/disk";
  const std::string rootAb = a.path() + "/diskb";  // shares the first characters of rootA
  ASSERT_EQ(::mkdir(rootA.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(rootAb.c_str(), 0755), 0);
  // Channels are added out of order (5, 1, 3), so the check below shows the spans come back sorted
  // by channel.
  TableDisk(rootA, {At("a5", 5, 1000, 2000), At("a1", 1, 1100, 2000), At("a3", 3, 1200, 2000)});
  TableDisk(rootAb, {At("b3", 3, 1000, 2000)});
  Team t({rootA, rootAb});

  auto all = t.team.QueryTimeSpans(0, 5000, -1, nullptr);
  std::vector<int> channels;
  for (const auto& s : *all) channels.push_back(s->GetChannel());
  EXPECT_EQ(channels, (std::vector<int>{1, 3, 5}));
  // Span 1 is channel 3, which holds a3 from rootA and b3 from rootAb.
  EXPECT_EQ(all->at(1)->Blocks().size(), 2u);

  auto ch3 = t.team.QueryTimeSpans(0, 5000, 3, nullptr);
  ASSERT_EQ(ch3->size(), 1u);
  EXPECT_EQ(ch3->at(0)->GetKey(), 3);
  EXPECT_EQ(ch3->at(0)->Blocks().size(), 2u);

  // The filter is rootA with a trailing slash, which is not a prefix of rootAb's path, and only a3
  // comes back.
  auto onA = t.team.QueryTimeSpans(0, 5000, 3, (rootA + "/").c_str());
  ASSERT_EQ(onA->size(), 1u);
  ASSERT_EQ(onA->at(0)->Blocks().size(), 1u);
  EXPECT_EQ(onA->at(0)->Blocks()[0]->name, "a3");
}

// Each case queries channel 2 over [from, to]. Where the range runs past the last block, its end
// is cut by 2 s but never below that block's start: a last block from kTen + 200 to kTen + 201
// gives kTen + 200 and a last stretch of length 0. A range inside a block is kept as asked.
TEST(SpanRange, EffectiveRangeAndStretches) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> blocks;  // table times
    uint32_t from, to;
    uint32_t effStart, effEnd;
    std::vector<std::pair<uint32_t, uint32_t>> segments;
  };
  const uint32_t h = 3600;
  const Case cases[] = {
      {"one block inside a wider range: last 2 s cut",
       {{kTen, kTen + h}},
       kTen - h,
       kTen + 2 * h,
       kTen,
       kTen + h - 2,
       {{3598, 1}}},
      {"contiguous blocks merge",
       {{kTen, kTen + 1800}, {kTen + 1800, kTen + h}},
       kTen - h,
       kTen + 2 * h,
       kTen,
       kTen + h - 2,
       {{3598, 1}}},
      {"a gap between blocks",
       {{kTen, kTen + 1800}, {kTen + 2400, kTen + h}},
       kTen - h,
       kTen + 2 * h,
       kTen,
       kTen + h - 2,
       {{1800, 1}, {600, 0}, {1198, 1}}},
      {"range inside the block", {{kTen, kTen + h}}, kTen + 600, kTen + 1200, kTen + 600, kTen + 1200, {{600, 1}}},
      {"short last block cut to nothing, never below its start",
       {{kTen, kTen + 100}, {kTen + 200, kTen + 201}},
       kTen,
       kTen + h,
       kTen,
       kTen + 200,
       {{100, 1}, {100, 0}, {0, 1}}},
      {"zero-length block inside the range belongs to the span",
       {{kTen, kTen + 100}, {kTen + 150, kTen + 150}},
       kTen,
       kTen + h,
       kTen,
       kTen + 150,
       {{100, 1}, {50, 0}, {0, 1}}},
      {"a copy of the block on another disk adds no time",
       {{kTen, kTen + 1800}, {kTen, kTen + 1800}},
       kTen,
       kTen + h,
       kTen,
       kTen + 1798,
       {{1798, 1}}},
      {"another recorder's blocks 3 s later add their last 3 s",
       {{kTen, kTen + 1800}, {kTen + 3, kTen + 1803}, {kTen + 2400, kTen + h}},
       kTen,
       kTen + h,
       kTen,
       kTen + h - 2,
       {{1803, 1}, {597, 0}, {1198, 1}}},
      // Two disks of one channel whose latest-starting block ends first: the
      // span runs to the end of the block that ends last, which loses its
      // last two seconds.
      {"disk B holds the first half hour of disk A's hour",
       {{kTen, kTen + h}, {kTen, kTen + 1800}},
       kTen - h,
       kTen + 2 * h,
       kTen,
       kTen + h - 2,
       {{3598, 1}}},
      {"disk B starts later and ends first",
       {{kTen, kTen + h}, {kTen + 600, kTen + 1800}},
       kTen - h,
       kTen + 2 * h,
       kTen,
       kTen + h - 2,
       {{3598, 1}}},
      {"disk B starts later and ends first, then a gap and a later block",
       {{kTen, kTen + 1800}, {kTen + 600, kTen + 1200}, {kTen + 2400, kTen + h}, {kTen + 2500, kTen + 3000}},
       kTen,
       kTen + 2 * h,
       kTen,
       kTen + h - 2,
       {{1800, 1}, {600, 0}, {1198, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<rec::IndexRecordSpec> records;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      // Every block goes on channel 2 of one disk, so the query yields a single span.
      records.push_back(At("b" + std::to_string(i), 2, c.blocks[i].first, c.blocks[i].second));
    }
    TableDisk(dir.path(), records);
    Team t({dir.path()});
    auto list = t.team.QueryTimeSpans(c.from, c.to, 2, nullptr);
    ASSERT_EQ(list->size(), 1u);
    uint32_t s = 0, e = 0;
    list->at(0)->GetSpan(s, e);
    EXPECT_EQ(s, c.effStart);
    EXPECT_EQ(e, c.effEnd);
    // The requested range is kept apart from the effective one that GetSpan returns.
    EXPECT_EQ(list->at(0)->RequestedStart(), c.from);
    EXPECT_EQ(list->at(0)->RequestedEnd(), c.to);
    EXPECT_EQ(Segments(list->at(0)), c.segments);
    // What plays (and is clipped) runs as far as the slider's last recorded stretch.
    uint32_t recordedTo = s, at = s;
    // In "short last block cut to nothing", {{100, 1}, {100, 0}, {0, 1}} leaves recordedTo at kTen
    // + 100, because the zero-length recorded stretch does not move it, even though the effective
    // end is kTen + 200.
    for (const auto& [length, recorded] : c.segments) {
      at += length;
      if (recorded && length) recordedTo = at;
    }
    const std::vector<SpanPiece> pieces = list->at(0)->PlayPieces(s, e);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.back().to, recordedTo);
    // The span cut its own copy, not the table's block.
    EXPECT_EQ(t.team.Snapshot().back().end, c.blocks.back().second);
  }
}

// Each SpanPiece names a block by its index in span order and the seconds it plays. With blocks
// 0–600, 3–603, 600–1200 and 603–1203, block 0 plays to 600, block 1 fills 600 to 603, block 2
// runs to 1200 and block 3 ends at 1203.
TEST(SpanPlay, EachMomentPlaysFromOneBlock) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> blocks;  // in span order
    uint32_t from, to;
    std::vector<SpanPiece> pieces;
  };
  const Case cases[] = {
      {"blocks one after the other", {{0, 600}, {600, 1200}}, 0, 1200, {{0, 0, 600}, {1, 600, 1200}}},
      {"a gap", {{0, 600}, {900, 1200}}, 0, 1200, {{0, 0, 600}, {1, 900, 1200}}},
      {"a copy on another disk: the first in span order plays", {{0, 600}, {0, 600}}, 0, 600, {{0, 0, 600}}},
      {"a later recorder takes over where the first block ends",
       {{0, 600}, {3, 603}, {600, 1200}, {603, 1203}},
       0,
       1203,
       {{0, 0, 600}, {1, 600, 603}, {2, 603, 1200}, {3, 1200, 1203}}},
      {"a block inside another plays nothing", {{0, 600}, {100, 200}}, 0, 600, {{0, 0, 600}}},
      {"equal starts, the second longer: it plays on after the first",
       {{0, 300}, {0, 600}},
       0,
       600,
       {{0, 0, 300}, {1, 300, 600}}},
      {"span order not by start: start order decides", {{100, 700}, {0, 600}}, 0, 700, {{1, 0, 600}, {0, 600, 700}}},
      {"the range cuts both ends", {{0, 600}, {300, 900}}, 100, 800, {{0, 100, 600}, {1, 600, 800}}},
      {"blocks touching the range, or ending before they start, play nothing",
       {{0, 100}, {500, 400}, {200, 300}, {300, 400}},
       100,
       300,
       {{2, 200, 300}}},
      {"zero length: nothing where another block plays, an empty stretch where none does",
       {{0, 100}, {50, 50}, {100, 100}, {150, 150}, {150, 200}},
       0,
       200,
       {{0, 0, 100}, {2, 100, 100}, {3, 150, 150}, {4, 150, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // SpanOf is given no range here. PlayPieces takes from and to directly, and the pieces show no
    // 2 s cut at the end.
    const std::vector<SpanPiece> got = SpanOf(c.blocks)->PlayPieces(c.from, c.to);
    ASSERT_EQ(got.size(), c.pieces.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].block, c.pieces[i].block) << "piece " << i;
      EXPECT_EQ(got[i].from, c.pieces[i].from) << "piece " << i;
      EXPECT_EQ(got[i].to, c.pieces[i].to) << "piece " << i;
    }
  }
}

// Play and clips hand over to a block that takes over inside its recording
// at its key picture at or before the moment, never earlier than the piece
// before starts; the pieces stay as they are where nothing takes over.
TEST(SpanPlay, HandOverAtTheLaterBlocksKeyPicture) {
  // startMs and endMs are -1 where an edge has no key-picture time, as in the first case.
  // Otherwise they hold the hand-over in ms: 58500 ends block 0 and starts block 1, while from and
  // to stay whole seconds (58).
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> blocks;  // in span order
    std::vector<std::vector<int64_t>> keys;             // ms, per block
    std::vector<SpanPiece> pieces;                      // block, from, to, startMs, endMs
  };
  // In the third case, block 1 takes over from block 0 at its key 18000. Block 2's key at or
  // before 30 s is 15000, which is earlier than block 1's piece start of 18 s, so block 2 starts
  // at its next key 33000 and 30 to 33 is a gap.
  const Case cases[] = {
      {"a key picture at the hand-over: unchanged",
       {{0, 60}, {3, 63}},
       {{0, 30000}, {3000, 60000}},
       {{0, 0, 60, -1, -1}, {1, 60, 61, -1, -1}}},
      {"the later block's key picture 1.5 s before",
       {{0, 60}, {3, 63}},
       {{0}, {3000, 13000, 58500, 63000}},
       {{0, 0, 58, -1, 58500}, {1, 58, 61, 58500, -1}}},
      {"no key picture after the piece before starts: the next one, with a gap before it",
       {{0, 20}, {10, 30}, {15, 40}},
       {{0}, {10000, 18000}, {15000, 33000}},
       {{0, 0, 18, -1, 18000}, {1, 18, 30, 18000, 30000}, {2, 33, 38, 33000, -1}}},
      {"a block that starts with its piece needs no key picture looked up",
       {{0, 10}, {20, 30}},
       {{}, {}},
       {{0, 0, 10, -1, -1}, {1, 20, 28, -1, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto span = SpanOf(c.blocks);
    // The range is wider than every block, so GetSpan's end is the last block's end less 2 s: 63
    // gives 61, 40 gives 38, 30 gives 28.
    span->SetRange(0, 100);
    uint32_t s = 0, e = 0;
    span->GetSpan(s, e);
    // Stands in for the key-picture lookup. atOrBefore ends as the last key at or below at, and
    // after as the first key above it, since it is filled only while still negative. Block 1 of
    // the second case asked at 60000 gets 58500 and 63000.
    const auto keys = [&](const TBlockFileTable& block, int64_t at) {
      KeyPictures k;
      for (size_t i = 0; i < c.blocks.size(); ++i) {
        if (std::to_string(c.blocks[i].first) != block.name) continue;
        for (const int64_t key : c.keys[i]) {
          if (key <= at) k.atOrBefore = key;
          if (key > at && k.after < 0) k.after = key;
        }
      }
      return k;
    };
    const std::vector<SpanPiece> got = span->PlayPieces(s, e, keys);
    ASSERT_EQ(got.size(), c.pieces.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("piece " + std::to_string(i));
      EXPECT_EQ(got[i].block, c.pieces[i].block);
      EXPECT_EQ(got[i].from, c.pieces[i].from);
      EXPECT_EQ(got[i].to, c.pieces[i].to);
      EXPECT_EQ(got[i].startMs, c.pieces[i].startMs);
      EXPECT_EQ(got[i].endMs, c.pieces[i].endMs);
    }
  }
}
