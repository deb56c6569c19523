// Recorder-disk index: choice of file and layout, record acceptance, times,
// ordering and hostile index files, for the global table and the play
// control's partition table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "player/disk/tests/diskfixture.h"
#include "platform/base/bytes.h"
#include "player/disk/blocklist.h"
#include "player/disk/filedownload.h"
#include "player/disk/globalteam.h"
#include "player/disk/partitionindex.h"

using namespace disktest;
using vyx::testing::TempDir;

namespace {

// Collects block names in snapshot order, so a comparison checks order as well as content.
std::vector<std::string> Names(const std::vector<TBlockFileTable>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.name);
  return out;
}

// Overload for the partition table, whose entries are reached through a pointer.
std::vector<std::string> Names(const vyxdisk::BlockTable& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b->name);
  return out;
}

// Each call builds a fresh GlobalTeam that sees only root, so nothing from an earlier scan carries
// over into the result.
std::vector<TBlockFileTable> ScanGlobal(const std::string& root) {
  GlobalTeam team;
  team.SetRootLister([root] { return std::vector<std::string>{root}; });
  team.ScanDisks();
  return team.Snapshot();
}

// index00 and index01 use the 0/1/2 code noted on index00. An empty expected name means neither
// table may list a block.
struct ChoiceCase {
  const char* what;
  int index00;  // 0 absent, 1 unmarked (legacy), 2 marked (table)
  int index01;
  const char* expected;  // name of the block read, "" for none
  bool lowerCaseNames = false;
};

}  // namespace

// A disk is read only when both index files exist. A marked INDEX01 wins, even when INDEX00 is
// also marked. If only INDEX00 is marked, its table is used. If neither is marked, INDEX00 is read
// as a legacy ring. The last case checks that file names are matched without regard to case.
TEST(IndexChoice, PicksFileAndLayoutFromBothHeaders) {
  const ChoiceCase cases[] = {
      {"INDEX00 only, unmarked", 1, 0, ""},
      {"INDEX00 only, marked", 2, 0, ""},
      {"INDEX01 only, marked", 0, 2, ""},
      {"neither marked: INDEX00 legacy", 1, 1, "legacy00"},
      {"INDEX00 marked: INDEX00 table", 2, 1, "table00"},
      {"INDEX01 marked: INDEX01 table", 1, 2, "table01"},
      {"both marked: INDEX01 table", 2, 2, "table01"},
      {"names found without regard to case", 2, 2, "table01", true},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string n00 = dir.file(c.lowerCaseNames ? "index00.rqm" : "INDEX00.RQM");
    const std::string n01 = dir.file(c.lowerCaseNames ? "Index01.Rqm" : "INDEX01.RQM");
    // All three block files exist in every case, so which name comes back depends only on which
    // index and layout were chosen.
    for (const char* name : {"legacy00", "table00", "table01"}) Touch(dir.path(), name);
    if (c.index00 == 1) {
      rec::LegacyRing ring;
      ring.records.push_back(Record("legacy00", 0, 1000, 2000));
      rec::WriteLegacyIndex(n00, 1, {ring});
    } else if (c.index00 == 2) {
      rec::WriteTableIndex(n00, true, {{0, Record("table00", 0, 1000, 2000)}});
    }
    if (c.index01 == 1) {
      // An unmarked INDEX01 is a bare header with no records. It completes the pair of files
      // without offering a table.
      rec::WriteIndexHeader(n01, false);
    } else if (c.index01 == 2) {
      rec::WriteTableIndex(n01, true, {{0, Record("table01", 0, 1000, 2000)}});
    }
    std::vector<std::string> want;
    // want stays empty when expected is "", since only its first character is tested.
    if (*c.expected) want.push_back(c.expected);
    EXPECT_EQ(Names(ScanGlobal(dir.path())), want);
    CPartitionIndex part;
    part.ScanRecorderIndex(dir.path());
    EXPECT_EQ(Names(part.Blocks()), want);
    // The partition status moves to kAnalysed only in the cases where a block was read; otherwise
    // it stays kAnalysing.
    EXPECT_EQ(part.StatusText(), *c.expected ? CPartitionIndex::kAnalysed : CPartitionIndex::kAnalysing);
  }
}

// Both tables list a record by one rule in both layouts; a record in use
// that is not listed is counted as unreadable.
TEST(IndexAcceptance, OneRuleForBothTablesAndLayouts) {
  struct Case {
    const char* what;
    bool legacy;
    uint32_t channel, start, end, valid;
    bool fileExists;
    bool listed;
    const char* name = "blk";
  };
  const uint32_t t = 1700000000;
  // In the table layout a record is dropped for any of these: valid word 0, a missing block file,
  // more than 18000 s in length, end before start, start 0, or end all ones. Zero length is
  // accepted. The legacy layout ignores the valid word but keeps the other rules.
  const Case cases[] = {
      {"table: plain record", false, 1, t, t + 600, 1, true, true},
      {"table: valid word 0 (a free slot)", false, 1, t, t + 600, 0, true, false},
      {"table: block file missing", false, 1, t, t + 600, 1, false, false},
      {"table: 18000 s", false, 1, t, t + 18000, 1, true, true},
      {"table: 18001 s", false, 1, t, t + 18001, 1, true, false},
      {"table: end before start", false, 1, t, t - 1, 1, true, false},
      {"table: zero length", false, 1, t, t, 1, true, true},
      {"table: start and end 0", false, 1, 0, 0, 1, true, false},
      {"table: start 0", false, 1, 0, 600, 1, true, false},
      {"table: start and end all ones", false, 1, 0xFFFFFFFF, 0xFFFFFFFF, 1, true, false},
      {"table: end all ones", false, 1, 0xFFFFFFFE, 0xFFFFFFFF, 1, true, false},
      {"legacy: plain record", true, 1, t, t + 600, 1, true, true},
      {"legacy: valid word not looked at", true, 1, t, t + 600, 0, true, true},
      {"legacy: block file missing", true, 1, t, t + 600, 1, false, false},
      {"legacy: 18001 s", true, 1, t, t + 18001, 1, true, false},
      {"legacy: start and end all ones", true, 1, 0xFFFFFFFF, 0xFFFFFFFF, 1, true, false},
      {"legacy: start and end 0", true, 1, 0, 0, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto r = Record(c.name, c.channel, c.start, c.end);
    r.valid = c.valid;
    if (c.fileExists) Touch(dir.path(), c.name);
    // The legacy record sits in INDEX00 (channel count 4) next to an unmarked INDEX01. The table
    // record sits in slot 7 of a marked INDEX01. The choice rules above pick the wanted layout in
    // each case.
    if (c.legacy) {
      rec::LegacyRing ring;
      ring.records.push_back(r);
      rec::WriteLegacyIndex(dir.file("INDEX00.RQM"), 4, {ring});
      rec::WriteIndexHeader(dir.file("INDEX01.RQM"), false);
    } else {
      rec::WriteIndexHeader(dir.file("INDEX00.RQM"), false);
      rec::WriteTableIndex(dir.file("INDEX01.RQM"), true, {{7, r}});
    }
    GlobalTeam team;
    team.SetRootLister([&] { return std::vector<std::string>{dir.path()}; });
    team.ScanDisks();
    const auto global = team.Snapshot();
    CPartitionIndex part;
    part.ScanRecorderIndex(dir.path());
    ASSERT_EQ(global.size(), c.listed ? 1u : 0u);
    ASSERT_EQ(part.Blocks().size(), c.listed ? 1u : 0u);
    // A free table slot is no entry; any other record not listed is told.
    const uint32_t unreadable = c.listed || (!c.legacy && c.valid == 0) ? 0 : 1;
    EXPECT_EQ(part.UnreadableEntries(), unreadable);
    const auto damage = team.UnreadableEntries();
    // The team reports unreadable entries per root; an empty list stands for zero.
    EXPECT_EQ(damage.empty() ? 0 : damage[0].entries, unreadable);
    if (c.listed) {
      // Table time in the global table, raw time in the partition table.
      EXPECT_EQ(global[0].start, c.start - 28800);
      EXPECT_EQ(global[0].end, c.end - 28800);
      EXPECT_EQ(global[0].duration, c.end - c.start);
      // recordNo is the table slot the record was written to (7), or 0 for the first slot of a
      // legacy ring.
      EXPECT_EQ(global[0].recordNo, c.legacy ? 0u : 7u);
      // The path is the root joined with the block name plus a lower-case .rqm extension.
      EXPECT_EQ(global[0].path, dir.file(std::string(c.name) + ".rqm"));
      EXPECT_EQ(global[0].word16, 0x16161616u);
      EXPECT_EQ(global[0].text, "T");
      EXPECT_EQ(part.Blocks()[0]->start, c.start);
      EXPECT_EQ(part.Blocks()[0]->end, c.end);
    }
  }
}

// A block file's name is only a name, and a table-layout disk has no channel
// count: an entry whose block file is there and whose times are a block's is
// listed by both tables, however its file is named and whatever its channel.
// A legacy disk lists channels up to its own channel count.
TEST(IndexAcceptance, NamesAndChannelsDoNotHideRecordings) {
  const uint32_t t = 1700000000;
  const std::string at = std::to_string(t);
  struct Case {
    const char* what;
    std::string name;
    uint32_t channel;
    uint32_t channelCount;  // the legacy disk's
    bool tableListed, legacyListed;
  };
  // The table layout lists every case, whatever the name or channel. The legacy layout lists a
  // channel up to and including its channel count: 16 of 16 and 32 of 32 are listed, while 33 of
  // 32, 5 of 4 and 0xFFFFFFFF are not.
  const Case cases[] = {
      {"named by a sequence number", "ch01_0001", 0, 16, true, true},
      {"named by a sequence number, another channel", "ch02_0004", 1, 16, true, true},
      {"named a second before its start", "ch01_" + std::to_string(t - 1), 0, 16, true, true},
      {"named a second after its start", "ch01_" + std::to_string(t + 1), 0, 16, true, true},
      {"named in UTC, indexed in local time", "ch01_" + std::to_string(t - 28800), 0, 16, true, true},
      {"channels named from 0: channel 0", "ch00_" + at, 0, 16, true, true},
      {"channels named from 0: channel 1", "ch01_" + at, 1, 16, true, true},
      {"named with channel and start", "ch02_" + at, 1, 16, true, true},
      {"a start beyond 32 bits in the name", "ch01_4294967296", 0, 16, true, true},
      {"a name of another form", "b7", 3, 16, true, true},
      {"channel 15", "c", 15, 16, true, true},
      {"channel 16, equal to the count", "c", 16, 16, true, true},
      {"channel 16 of 32", "c", 16, 32, true, true},
      {"channel 31 of 32", "c", 31, 32, true, true},
      {"channel 32, equal to the count", "c", 32, 32, true, true},
      {"channel 33, above the count", "c", 33, 32, true, false},
      {"channel 5 of 4", "c", 5, 4, true, false},
      {"channel 255 of 255", "c", 255, 255, true, true},
      {"channel 255 of 32", "c", 255, 32, true, false},
      {"channel 4294967295", "c", 0xFFFFFFFF, 32, true, false},
  };
  for (const Case& c : cases) {
    // Each case runs once per layout, each time in a new directory.
    for (const bool legacy : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (legacy ? " (legacy)" : " (table)"));
      const bool listed = legacy ? c.legacyListed : c.tableListed;
      TempDir dir;
      const auto r = Record(c.name, c.channel, t, t + 600);
      Touch(dir.path(), c.name);
      if (legacy) {
        rec::LegacyRing ring;
        ring.records.push_back(r);
        rec::WriteLegacyIndex(dir.file("INDEX00.RQM"), c.channelCount, {ring});
        rec::WriteIndexHeader(dir.file("INDEX01.RQM"), false);
      } else {
        TableDisk(dir.path(), {r});
      }
      GlobalTeam team;
      team.SetRootLister([&] { return std::vector<std::string>{dir.path()}; });
      team.ScanDisks();
      const auto global = team.Snapshot();
      CPartitionIndex part;
      part.ScanRecorderIndex(dir.path());
      ASSERT_EQ(global.size(), listed ? 1u : 0u);
      ASSERT_EQ(part.Blocks().size(), listed ? 1u : 0u);
      const auto damage = team.UnreadableEntries();
      EXPECT_EQ(damage.empty() ? 0 : damage[0].entries, listed ? 0u : 1u);
      EXPECT_EQ(part.UnreadableEntries(), listed ? 0u : 1u);
      // Rejected records are checked only through the counts above.
      if (!listed) continue;
      EXPECT_EQ(global[0].channel, c.channel);
      // The global start is shifted by 28800 s; the partition start stays raw.
      EXPECT_EQ(global[0].start, t - 28800);
      EXPECT_EQ(global[0].name, c.name);
      EXPECT_EQ(part.Blocks()[0]->channel, c.channel);
      EXPECT_EQ(part.Blocks()[0]->start, t);
    }
  }
}

// Channels beyond 16, up to the last 32-bit one, on a table-layout disk:
// every place keyed by a channel finds each channel's blocks, and every list
// shows the channel's own number (channel + 1, never wrapped).
TEST(BigChannels, EveryPlaceKeyedByAChannelShowsItsNumber) {
  TempDir dir;
  const uint32_t t = 1700000000;
  // Each block starts 600 s after the one before it, and all end at t + 3600, so every block falls
  // inside the one query window below.
  const std::vector<uint32_t> channels = {0, 16, 31, 255, 0xFFFFFFFF};
  std::vector<rec::IndexRecordSpec> records;
  for (size_t i = 0; i < channels.size(); ++i)
    records.push_back(Record("blk" + std::to_string(i), channels[i], t + 600 * static_cast<uint32_t>(i), t + 3600));
  TableDisk(dir.path(), records);

  // The block list: every channel under "all channels", with its number; a
  // channel entry lists only its own channel.
  CPartitionIndex part;
  part.ScanRecorderIndex(dir.path());
  ASSERT_EQ(part.Blocks().size(), channels.size());
  std::vector<std::string> shown;
  // Channel argument 0 selects all channels. Column 2 of a row is the channel plus one, computed
  // without wrapping, so 0xFFFFFFFF shows as 4294967296, not 0.
  for (const vyxdisk::BlockRow& row : vyxdisk::FilterBlocks(part.Blocks(), 0, 0, UINT32_MAX, 0))
    shown.push_back(vyxdisk::BlockRowTexts(0, row).at(2));
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "17", "32", "256", "4294967296"}));
  // The filter's channel argument counts from 1: 16 selects channel 15, which has no block, and 1
  // selects channel 0.
  EXPECT_EQ(vyxdisk::FilterBlocks(part.Blocks(), 16, 0, UINT32_MAX, 0).size(), 0u);  // "通道16": channel 15
  EXPECT_EQ(vyxdisk::FilterBlocks(part.Blocks(), 1, 0, UINT32_MAX, 0).size(), 1u);

  // Play by time: one span per channel, each shown by its number; the
  // channel the engine reports for a pane finds its span and block file; the
  // captions of a pane and the clip files carry the same number.
  GlobalTeam team;
  team.SetRootLister([&] { return std::vector<std::string>{dir.path()}; });
  team.ScanDisks();
  // The window is given in the shifted global time; -1 asks for every channel.
  auto spans = team.QueryTimeSpans(t - 28800, t + 3600 - 28800, -1, nullptr);
  ASSERT_EQ(spans->size(), channels.size());
  std::set<uint64_t> numbers;
  CSynRecordDownload clip;
  clip.SetClipFolder("/clips");
  for (const auto& span : *spans) {
    const uint64_t number = vyxdisk::SpanChannelNumber(*span);
    numbers.insert(number);
    // Subtracting one undoes the displayed numbering: 4294967296 gives back 0xFFFFFFFF, which
    // still fits in uint32_t.
    const uint32_t channel = static_cast<uint32_t>(number - 1);
    ASSERT_EQ(span->Blocks().size(), 1u);
    EXPECT_EQ(span->Blocks()[0]->channel, channel);
    uint32_t s = 0, e = 0;
    // These lookups take an int, so channel 0xFFFFFFFF arrives as the converted int value and must
    // still find its span and block file.
    EXPECT_TRUE(vyxdisk::FindChannelSpan(spans.get(), static_cast<int>(channel), &s, &e));
    std::string path;
    EXPECT_TRUE(vyxdisk::FindBlockFilePath(spans.get(), static_cast<int>(channel), span->Blocks()[0]->start, &path));
    EXPECT_EQ(path, span->Blocks()[0]->path);
    // Clip names begin with "ch0" followed by the full number, for example "/clips/ch04294967296_"
    // for the last channel.
    const std::string file = clip.MakeFileName(span->GetChannel(), 0, s, e);
    EXPECT_EQ(file.rfind("/clips/ch0" + std::to_string(number) + "_", 0), 0u) << file;
    // Asked for on its own, each channel (the last 32-bit one too, which is
    // not "all channels") gives its span alone.
    auto alone = team.QueryTimeSpans(t - 28800, t + 3600 - 28800, int64_t{channel}, nullptr);
    ASSERT_EQ(alone->size(), 1u);
    EXPECT_EQ(vyxdisk::SpanChannelNumber(*alone->at(0)), number);
  }
  EXPECT_EQ(numbers, (std::set<uint64_t>{1, 17, 32, 256, 4294967296ull}));
  std::vector<CTimeSpanRec*> all;
  for (const auto& span : *spans) all.push_back(span.get());
  // One group per channel shows that no two channels, even the widest apart, fall into the same
  // group.
  EXPECT_EQ(vyxdisk::SpansByChannel(all).size(), channels.size());
}

// The snapshot comes back sorted by start whatever the write order. Once scanned, a team does not
// read the disk again until Clear resets it.
TEST(IndexTable, SortedByStartAndScannedOnce) {
  TempDir dir;
  TableDisk(dir.path(), {Record("c", 0, 3000, 3100), Record("a", 1, 1000, 1100), Record("b", 2, 2000, 2100)});
  GlobalTeam team;
  team.SetRootLister([&] { return std::vector<std::string>{dir.path()}; });
  team.ScanDisks();
  EXPECT_EQ(Names(team.Snapshot()), (std::vector<std::string>{"a", "b", "c"}));
  // A later scan sees nothing new until the table is cleared.
  TableDisk(dir.path(), {Record("d", 0, 500, 600)});
  team.ScanDisks();
  EXPECT_EQ(team.Snapshot().size(), 3u);
  team.Clear();
  EXPECT_FALSE(team.IsScanned());
  team.ScanDisks();
  EXPECT_EQ(Names(team.Snapshot()), (std::vector<std::string>{"d"}));
}

// The block file has a UTF-8 name, while the index holds that name in code page 936 bytes. Both
// the name and the path must come back converted so the file is found.
TEST(IndexTable, NonAsciiNamesAreCodePage936) {
  TempDir dir;
  Touch(dir.path(), "通道1");
  // TableDisk with no records sets up the pair of index files; INDEX01 is then rewritten with the
  // single record.
  TableDisk(dir.path(), {});
  rec::WriteTableIndex(dir.file("INDEX01.RQM"), true,
                       {{0, Record("\xcd\xa8\xb5\xc0"
                                   "1",
                                   0, 1000, 1100)}});
  auto blocks = ScanGlobal(dir.path());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].name, "通道1");
  EXPECT_EQ(blocks[0].path, dir.file("通道1.rqm"));
}

// Starting at slot 2040, the 20 records fill the ring to its end and then wrap to its start. Each
// must be read exactly once, and their rising starts fix the expected order.
TEST(LegacyRing, WrapsAndVisitsEachSlotOnce) {
  TempDir dir;
  rec::LegacyRing ring;
  ring.first = 2040;
  for (int i = 0; i < 20; ++i) {
    ring.records.push_back(Record("w" + std::to_string(i), 0, 1000u + static_cast<uint32_t>(i), 2000));
    Touch(dir.path(), "w" + std::to_string(i));
  }
  rec::WriteLegacyIndex(dir.file("INDEX00.RQM"), 1, {ring});
  rec::WriteIndexHeader(dir.file("INDEX01.RQM"), false);
  auto blocks = ScanGlobal(dir.path());
  ASSERT_EQ(blocks.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(blocks[static_cast<size_t>(i)].name, "w" + std::to_string(i));
}

// A ring count of 3000 is above the 2048 slots the ring holds. Reading must stop at 2048 distinct
// slots rather than go round a second time, so the number of distinct names equals the number of
// blocks.
TEST(LegacyRing, CountAbove2048ReadsEachSlotOnce) {
  TempDir dir;
  rec::LegacyRing ring;
  ring.count = 3000;
  for (uint32_t i = 0; i < 2048; ++i) {
    ring.records.push_back(Record("r" + std::to_string(i), 0, 1000 + i, 2000 + i));
    Touch(dir.path(), "r" + std::to_string(i));
  }
  rec::WriteLegacyIndex(dir.file("INDEX00.RQM"), 1, {ring});
  rec::WriteIndexHeader(dir.file("INDEX01.RQM"), false);
  CPartitionIndex part;
  part.ScanRecorderIndex(dir.path());
  std::set<std::string> names;
  for (const auto& b : part.Blocks()) names.insert(b->name);
  EXPECT_EQ(part.Blocks().size(), 2048u);
  EXPECT_EQ(names.size(), 2048u);
}

// "../escape" would resolve to a real file beside the disk root. Both tables must reject it, and
// the partition table counts it as one unreadable entry.
TEST(PartitionIndex, NamesStayInsideTheRoot) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("disk").c_str(), 0755), 0);
  Touch(dir.path(), "escape");  // beside the disk, not on it
  rec::LegacyRing ring;
  ring.records = {Record("../escape", 0, 1000, 1100)};
  rec::WriteLegacyIndex(dir.file("disk/INDEX00.RQM"), 1, {ring});
  rec::WriteIndexHeader(dir.file("disk/INDEX01.RQM"), false);
  CPartitionIndex part;
  part.ScanRecorderIndex(dir.file("disk"));
  EXPECT_TRUE(part.Blocks().empty());
  EXPECT_EQ(part.UnreadableEntries(), 1u);
  EXPECT_TRUE(ScanGlobal(dir.file("disk")).empty());
}

// eq1, eq2 and eq3 share start 3000. They keep their index order, ring 0 before ring 1 and then
// position within a ring, while early and late sort around them.
TEST(PartitionIndex, EqualStartsKeepIndexOrder) {
  TempDir dir;
  rec::LegacyRing ring0, ring1;
  ring0.records = {Record("late", 0, 5000, 5100), Record("eq1", 0, 3000, 3100)};
  ring1.records = {Record("eq2", 1, 3000, 3200), Record("early", 1, 1000, 1100), Record("eq3", 1, 3000, 3050)};
  for (const char* name : {"late", "eq1", "eq2", "early", "eq3"}) Touch(dir.path(), name);
  rec::WriteLegacyIndex(dir.file("INDEX00.RQM"), 2, {ring0, ring1});
  rec::WriteIndexHeader(dir.file("INDEX01.RQM"), false);
  CPartitionIndex part;
  part.ScanRecorderIndex(dir.path());
  EXPECT_EQ(Names(part.Blocks()), (std::vector<std::string>{"early", "eq1", "eq2", "eq3", "late"}));
}

// Every scan must end within 2 seconds and list only records that lie wholly inside the file.
TEST(HostileIndex, TruncatedAndCorruptFilesYieldOnlyWholeRecords) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* what;
    std::function<void(const std::string& root)> make;
    size_t global, partition;
  };
  // Returns a disk maker with two legacy records, a and b, using the given header words for
  // channel count, ring count and first slot.
  auto legacyWith = [](uint32_t channelCount, uint32_t ringCount, uint32_t first) {
    return [=](const std::string& root) {
      rec::LegacyRing ring;
      ring.first = first;
      ring.count = ringCount;
      ring.records = {Record("a", 0, 1000, 1100), Record("b", 0, 1200, 1300)};
      Touch(root, "a");
      Touch(root, "b");
      rec::WriteLegacyIndex(root + "/INDEX00.RQM", channelCount, {ring});
      rec::WriteIndexHeader(root + "/INDEX01.RQM", false);
    };
  };
  auto truncateTo = [](const std::string& path, long long size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); };
  // Channel count 0x7FFFFFFF and first slot 0xFFFFFFFF still give both records. A channel count or
  // ring count with its top bit set gives none.
  const Case cases[] = {
      {"table cut inside its third record",
       [&](const std::string& root) {
         TableDisk(root, {Record("a", 0, 1000, 1100), Record("b", 0, 1200, 1300), Record("c", 0, 1400, 1500)});
         // Records begin at 0x100000 + 12 and take 100 bytes each, so offset 250 falls inside the
         // third record; only a and b are whole.
         truncateTo(root + "/INDEX01.RQM", 0x100000 + 12 + 250);
       },
       2, 2},
      {"table cut before its records",
       [&](const std::string& root) {
         TableDisk(root, {Record("a", 0, 1000, 1100)});
         // Five bytes past 0x100000 cuts before the 12 bytes that precede the first record, so
         // nothing is read.
         truncateTo(root + "/INDEX01.RQM", 0x100000 + 5);
       },
       0, 0},
      {"header of 47 bytes",
       [&](const std::string& root) {
         TableDisk(root, {Record("a", 0, 1000, 1100)});
         // INDEX00 cut to 47 bytes leaves an unreadable header, and the disk lists nothing even
         // though INDEX01 is whole.
         truncateTo(root + "/INDEX00.RQM", 47);
       },
       0, 0},
      {"legacy channel count far beyond the file", legacyWith(0x7FFFFFFF, 2, 0), 2, 2},
      {"legacy channel count negative", legacyWith(0xFFFFFFFF, 2, 0), 0, 0},
      {"legacy ring count negative", legacyWith(1, 0x80000000u, 0), 0, 0},
      {"legacy first slot at the top of the word", legacyWith(1, 2, 0xFFFFFFFF), 2, 2},
      {"legacy ring cut inside its second record",
       [&](const std::string& root) {
         legacyWith(1, 2, 0)(root);
         // Offset 150 lies inside the second 100-byte record, leaving only a.
         truncateTo(root + "/INDEX00.RQM", 0x100000 + 12 + 150);
       },
       1, 1},
      {"legacy ring head cut short",
       [&](const std::string& root) {
         legacyWith(1, 2, 0)(root);
         // Eight bytes leave the 12 bytes before the ring's records incomplete, so the ring is not
         // read.
         truncateTo(root + "/INDEX00.RQM", 0x100000 + 8);
       },
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir.path());
    const auto t0 = Clock::now();
    auto global = ScanGlobal(dir.path());
    CPartitionIndex part;
    part.ScanRecorderIndex(dir.path());
    // Hostile counts must not turn into long loops.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(global.size(), c.global);
    EXPECT_EQ(part.Blocks().size(), c.partition);
    // Only names that were actually written may appear, never bytes read from outside a record.
    for (const auto& b : global) EXPECT_TRUE(b.name == "a" || b.name == "b" || b.name == "c") << b.name;
  }
}

// Eight blocks, one of them named by an entry someone or something wrote
// over: every entry that can be read is listed, those after the damage too,
// and the entries that cannot be read are counted, alike by both tables and
// in both layouts.
TEST(DamagedIndex, ListsWhatCanBeReadAndCountsTheRest) {
  struct Overwrite {
    // The byte written lands at 0x100000 + 12 + entry * 100 + offset in the index file.
    uint32_t entry, offset;      // entry number, offset in it
    std::vector<uint8_t> bytes;  // written there
  };
  struct Case {
    const char* what;
    bool legacy;
    std::vector<Overwrite> writes;

    std::function<void(const std::string& root)> more;  // other damage
    size_t globalListed, globalUnreadable;
    size_t partitionListed, partitionUnreadable;
  };
  // A fixed 16-byte pattern, so every run damages the same bytes.
  std::vector<uint8_t> garbage(16);
  for (size_t k = 0; k < garbage.size(); ++k) garbage[k] = static_cast<uint8_t>(0x9B + 37 * k);
  // From the cases below: an entry holds its channel at offset 0, its start and end at 8 through
  // 15, and its name at 64. forty writes channel 40 as a little-endian 32-bit word.
  const std::vector<uint8_t> ones(16, 0xFF), zeros(8, 0), forty = {40, 0, 0, 0};
  auto removeBlock = [](const char* name) {
    return [=](const std::string& root) { ASSERT_EQ(::unlink((root + "/" + name + ".rqm").c_str()), 0); };
  };
  auto cutIndexAt = [](const char* file, uint64_t size) {
    return [=](const std::string& root) { ASSERT_EQ(::truncate((root + "/" + file).c_str(), size), 0); };
  };
  // Damaging one entry leaves 7 listed and 1 unreadable. Damaging seven names leaves 1 and 7. A
  // cut at 5 * 100 + 40 keeps five whole entries; the table counts only the cut sixth entry, while
  // the legacy ring also counts the seventh and eighth, which lie past the end.
  const Case cases[] = {
      {"table: 16 bytes over the name of the fourth entry", false, {{3, 64, garbage}}, nullptr, 7, 1, 7, 1},
      {"table: 16 bytes over the times of the fourth entry", false, {{3, 0, garbage}}, nullptr, 7, 1, 7, 1},
      {"table: all ones over channel, partition and times", false, {{3, 0, ones}}, nullptr, 7, 1, 7, 1},
      {"table: start and end all ones", false, {{3, 8, {ones.begin(), ones.begin() + 8}}}, nullptr, 7, 1, 7, 1},
      {"table: start and end 0", false, {{3, 8, zeros}}, nullptr, 7, 1, 7, 1},
      {"table: seven names overwritten",
       false,
       {{0, 64, garbage},
        {1, 64, garbage},
        {2, 64, garbage},
        {3, 64, garbage},
        {5, 64, garbage},
        {6, 64, garbage},
        {7, 64, garbage}},
       nullptr,
       1,
       7,
       1,
       7},
      {"table: a block file gone", false, {}, removeBlock("b6"), 7, 1, 7, 1},
      {"table: cut inside the sixth entry",
       false,
       {},
       cutIndexAt("INDEX01.RQM", 0x100000 + 12 + 5 * 100 + 40),
       5,
       1,
       5,
       1},
      {"table: a clean index", false, {}, nullptr, 8, 0, 8, 0},
      {"legacy: 16 bytes over the name of the fourth entry", true, {{3, 64, garbage}}, nullptr, 7, 1, 7, 1},
      {"legacy: all ones over channel, partition and times", true, {{3, 0, ones}}, nullptr, 7, 1, 7, 1},
      {"legacy: start and end 0", true, {{3, 8, zeros}}, nullptr, 7, 1, 7, 1},
      {"legacy: channel 40 of 2", true, {{3, 0, forty}}, nullptr, 7, 1, 7, 1},
      {"legacy: a block file gone", true, {}, removeBlock("b6"), 7, 1, 7, 1},
      {"legacy: cut inside the sixth entry",
       true,
       {},
       cutIndexAt("INDEX00.RQM", 0x100000 + 12 + 5 * 100 + 40),
       5,
       3,
       5,
       3},
      {"legacy: a clean index", true, {}, nullptr, 8, 0, 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string root = dir.path();
    std::vector<rec::IndexRecordSpec> records;
    // Eight back-to-back 600 s blocks, b0 to b7, alternate between channels 0 and 1, matching the
    // legacy channel count of 2.
    for (uint32_t i = 0; i < 8; ++i)
      records.push_back(Record("b" + std::to_string(i), i % 2, 1000 + 600 * i, 1600 + 600 * i));
    std::string index;
    if (c.legacy) {
      for (const auto& r : records) Touch(root, r.name);
      rec::LegacyRing ring;
      ring.records = records;
      rec::WriteLegacyIndex(dir.file("INDEX00.RQM"), 2, {ring});
      rec::WriteIndexHeader(dir.file("INDEX01.RQM"), false);
      index = dir.file("INDEX00.RQM");
    } else {
      TableDisk(root, records);
      index = dir.file("INDEX01.RQM");
    }
    std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(index);
    std::set<std::string> damaged;
    for (const Overwrite& w : c.writes) {
      // at() throws on an offset past the end of the file, so a bad case fails instead of writing
      // outside the buffer.
      for (size_t k = 0; k < w.bytes.size(); ++k) bytes.at(0x100000 + 12 + w.entry * 100 + w.offset + k) = w.bytes[k];
      // Names of overwritten entries, none of which may be listed.
      damaged.insert("b" + std::to_string(w.entry));
    }
    ASSERT_TRUE(vyx::testing::WriteFileBytes(index, bytes));
    // Other damage, such as a removed block file or a cut index, is applied after the edited bytes
    // are written back.
    if (c.more) c.more(root);

    GlobalTeam team;
    team.SetRootLister([&] { return std::vector<std::string>{root}; });
    team.ScanDisks();
    EXPECT_EQ(team.BlockCount(), c.globalListed);
    for (const auto& b : team.Snapshot()) EXPECT_EQ(damaged.count(b.name), 0u) << b.name;
    const auto unreadable = team.UnreadableEntries();
    if (c.globalUnreadable == 0) {
      EXPECT_TRUE(unreadable.empty());
    } else {
      ASSERT_EQ(unreadable.size(), 1u);
      EXPECT_EQ(unreadable[0].root, root);
      EXPECT_EQ(unreadable[0].entries, c.globalUnreadable);
    }
    CPartitionIndex part;
    part.ScanRecorderIndex(root);
    EXPECT_EQ(part.Blocks().size(), c.partitionListed);
    EXPECT_EQ(part.UnreadableEntries(), c.partitionUnreadable);
    // A clear table forgets them.
    team.Clear();
    EXPECT_TRUE(team.UnreadableEntries().empty());
    part.ClearBlockTable();
    EXPECT_EQ(part.UnreadableEntries(), 0u);
  }
}

TEST(DiskRoots, BlockDeviceFileSystemsAndExtraRoots) {
  // The text uses the /proc/mounts line format. Block-device file systems such as ext4, vfat,
  // fuseblk and ntfs3 are kept. proc, tmpfs, iso9660, nfs and cifs are dropped. \040 becomes a
  // space, and the repeated / is listed once.
  const std::string mounts =
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 /media/rec\\040disk vfat rw 0 0\n"
      "/dev/sdc1 /media/usb fuseblk rw 0 0\n"
      "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
      "server:/x /mnt/nfs nfs rw 0 0\n"
      "//host/share /mnt/smb cifs rw 0 0\n"
      "/dev/sdd1 /mnt/b ntfs3 rw 0 0\n"
      "/dev/sda1 / ext4 rw 0 0\n";
  EXPECT_EQ(vyxdisk::MountedDiskRoots(mounts),
            (std::vector<std::string>{"/", "/media/rec disk", "/media/usb", "/mnt/b"}));

  // The colon-separated list loses its trailing slash, its empty item and its repeated /tmp/recA,
  // and goes at the end of the roots. The variable is unset right away so later tests do not see
  // it.
  setenv("VYX_RECORDER_ROOTS", "/tmp/recA:/tmp/recB/::/tmp/recA", 1);
  auto roots = vyxdisk::ListRecorderRoots();
  unsetenv("VYX_RECORDER_ROOTS");
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(roots[roots.size() - 2], "/tmp/recA");
  EXPECT_EQ(roots.back(), "/tmp/recB");
}
