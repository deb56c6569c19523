// The block-file dialogs' rules without a window: the rows of a partition
// table with their shown times, the play order and the pane cap, the
// calendar's day marks, the three-day limit, the look-ups in the span list,
// and copies of spans that outlive their list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "player/disk/blocklist.h"
#include "testing/testsupport.h"

using namespace vyxdisk;

namespace {

// Runs a test on a machine clock of UTC+8, as the recorders' users have it.
class China : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

std::unique_ptr<TBlockFileTable> Block(uint32_t channel, uint32_t start, uint32_t end, const std::string& name = "b") {
  auto b = std::make_unique<TBlockFileTable>();
  b->channel = channel;
  b->partition = 1;
  b->start = start;
  b->end = end;
  b->duration = end - start;
  b->size = 4096;
  b->name = name;
  b->path = "/disk/" + name + ".rqm";
  return b;
}

// 2023-11-14 00:00:00 at UTC+8, and the raw (disk) time of a table time.
constexpr uint32_t kDay = 1699891200;
constexpr uint32_t Raw(uint32_t t) { return t + kDiskTimeShift; }

}  // namespace

TEST_F(China, RowsListBlocksOfTheChannelWhollyInsideTheRangeWithTheirShownTimes) {
  EXPECT_EQ(RawTimeLimit(), 28800u);
  BlockTable table;
  table.push_back(Block(0, 20000, 20600, "early"));    // raw times kept
  table.push_back(Block(0, 28800, 29000, "atlimit"));  // at the limit: kept
  table.push_back(Block(2, Raw(kDay + 3600), Raw(kDay + 7200), "ch3"));
  table.push_back(Block(1, Raw(kDay + 3600), Raw(kDay + 7200), "ch2"));
  table.push_back(Block(1, Raw(kDay - 600), Raw(kDay + 600), "overnight"));  // 23:50 to 00:10
  table.push_back(Block(1, Raw(kDay + 86400 - 600), Raw(kDay + 86400 + 600), "overnight2"));
  table.push_back(Block(1, Raw(kDay), Raw(kDay + 86399), "wholeday"));
  const uint32_t today0 = kDay, today1 = kDay + 86399;

  const struct {
    int entry;
    uint32_t start, end;
    std::vector<std::string> names;
  } cases[] = {
      {0, today0, today1, {"ch3", "ch2", "wholeday"}},
      {2, today0, today1, {"ch2", "wholeday"}},  // "通道2" is channel 1
      {3, today0, today1, {"ch3"}},
      {0, kDay + 3600, kDay + 7200, {"ch3", "ch2"}},  // ends on the range's edges
      {0, kDay + 3601, kDay + 7200, {}},              // starts before the range
      {0, kDay - 86400, kDay - 1, {}},                // the day before: not the overnight block
      {1, 0, 30000, {"early", "atlimit"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const BlockRow& r : FilterBlocks(table, c.entry, c.start, c.end, RawTimeLimit()))
      names.push_back(r.block->name);
    EXPECT_EQ(names, c.names) << "entry " << c.entry << " " << c.start << ".." << c.end;
  }

  const BlockRow early = FilterBlocks(table, 1, 0, 30000, RawTimeLimit()).at(0);
  EXPECT_EQ(early.times.start, 20000u);
  const ShownTimes late = TimesToShow(*Block(0, 30000, 30060), RawTimeLimit());
  EXPECT_EQ(late.start, 1200u);
  EXPECT_EQ(late.end, 1260u);
}

TEST_F(China, ARowShowsItsNumberChannelTimesSizeDurationAndName) {
  auto b = Block(4, Raw(kDay + 3600), Raw(kDay + 3660), "ch05_x");
  const BlockRow row{b.get(), TimesToShow(*b, RawTimeLimit())};
  const std::vector<std::string> want{"3",    "1",          "5",     "2023-11-14 01:00:00", "2023-11-14 01:01:00",
                                      "4096", "0 00:01:00", "ch05_x"};
  EXPECT_EQ(BlockRowTexts(2, row), want);
  EXPECT_EQ(FormatDaysSpan(90061), "1 01:01:01");
}

TEST(BlockPlay, SelectedRowsPlayInRowOrderAtMostSixteen) {
  auto ids = [](const std::vector<BFTINFO>& v) {
    std::vector<int> out;
    for (const BFTINFO& b : v) out.push_back(b.row);
    return out;
  };
  bool capped = true;
  EXPECT_EQ(ids(OrderForPlay({{5, nullptr}, {2, nullptr}, {9, nullptr}}, &capped)), (std::vector<int>{2, 5, 9}));
  EXPECT_FALSE(capped);
  std::vector<BFTINFO> twenty, sixteen;
  for (int r = 20; r >= 1; --r) twenty.push_back({r, nullptr});
  for (int r = 1; r <= 16; ++r) sixteen.push_back({r, nullptr});
  std::vector<int> lowest;
  for (int r = 1; r <= 16; ++r) lowest.push_back(r);
  EXPECT_EQ(ids(OrderForPlay(twenty, &capped)), lowest);
  EXPECT_TRUE(capped);
  EXPECT_EQ(ids(OrderForPlay(sixteen, &capped)), lowest);
  EXPECT_FALSE(capped);
  // Equal numbers keep the order they were collected in.
  TBlockFileTable a, b;
  const auto same = OrderForPlay({{3, &a}, {1, nullptr}, {3, &b}}, &capped);
  EXPECT_EQ(same[1].block, &a);
  EXPECT_EQ(same[2].block, &b);
}

TEST_F(China, TheCalendarMarksOnlyTheMonthShownInFull) {
  // Blocks on 2023-10-30, 11-01, 11-14, 11-30 and 12-01 (table times, local dates).
  const LocalDate days[] = {{2023, 10, 30}, {2023, 11, 1}, {2023, 11, 14}, {2023, 11, 30}, {2023, 12, 1}};
  std::vector<uint32_t> starts;
  for (const LocalDate& d : days) starts.push_back(LocalTimeOf(d, 12, 0, 0));
  const struct {
    LocalDate first;
    int entry, year, month;
    uint32_t mask;
  } cases[] = {
      {{2023, 10, 30}, 1, 2023, 11, (1u << 0) | (1u << 13) | (1u << 29)},  // partial October before
      {{2023, 11, 1}, 0, 2023, 11, (1u << 0) | (1u << 13) | (1u << 29)},
      {{2023, 11, 27}, 1, 2023, 12, 1u << 0},
      {{2024, 11, 25}, 1, 2024, 12, 0},  // another year: nothing
      {{2023, 12, 25}, 1, 2024, 1, 0},   // over the year's end
  };
  for (const auto& c : cases) {
    const DayMarks m = MarkDays(c.first, starts);
    EXPECT_EQ(m.entry, c.entry);
    EXPECT_EQ(m.year, c.year);
    EXPECT_EQ(m.month, c.month);
    EXPECT_EQ(m.mask, c.mask) << c.first.year << "-" << c.first.month << "-" << c.first.day;
  }
  EXPECT_EQ(LocalMidnight({2023, 11, 14}), kDay);
}

TEST(PlayBackRange, ThreeDaysAreSearchedOneSecondMoreIsNot) {
  const struct {
    uint32_t start, end;
    RangeCheck want;
  } cases[] = {
      {1000, 1000 + 259200, RangeCheck::Ok}, {1000, 1000 + 259201, RangeCheck::TooLong}, {1000, 1001, RangeCheck::Ok},
      {1000, 1000, RangeCheck::NotBefore},   {1000, 999, RangeCheck::NotBefore},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckSearchRange(c.start, c.end), c.want) << c.end - c.start;
}

namespace {

// Channel 1: blocks 100-200 and 200-300; channel 4: 1000-1100 and 1200-1300.
std::unique_ptr<CTimeSpanRecList> TwoChannels() {
  auto list = std::make_unique<CTimeSpanRecList>();
  for (auto [ch, s, e, name] : {std::tuple<int, uint32_t, uint32_t, const char*>{1, 100, 200, "a"},
                                {1, 200, 300, "b"},
                                {4, 1000, 1100, "c"},
                                {4, 1200, 1300, "d"}}) {
    auto b = Block(static_cast<uint32_t>(ch), s, e, name);
    list->FindOrAdd(ch)->AddBlock(b.get());
  }
  list->SetRange(0, 5000);
  return list;
}

}  // namespace

TEST(SpanLookups, BlockFileUnderATimeAndAChannelsSpan) {
  auto list = TwoChannels();
  const struct {
    int channel;
    uint32_t time;
    const char* path;  // nullptr: not found
  } cases[] = {
      {1, 150, "/disk/a.rqm"}, {1, 200, "/disk/a.rqm"},   // the end of a and the start of b: the first block
      {1, 250, "/disk/b.rqm"}, {1, 298, "/disk/b.rqm"},   // the last block lost its last two seconds
      {1, 299, nullptr},       {4, 1100, "/disk/c.rqm"},  // exactly a block's end
      {4, 1150, nullptr},                                 // in the gap
      {2, 150, nullptr},                                  // no span of that channel
  };
  for (const auto& c : cases) {
    std::string path = "unchanged";
    EXPECT_EQ(FindBlockFilePath(list.get(), c.channel, c.time, &path), c.path != nullptr);
    EXPECT_EQ(path, c.path ? c.path : "unchanged") << c.channel << " @" << c.time;
  }
  std::string path = "unchanged";
  EXPECT_FALSE(FindBlockFilePath(nullptr, 1, 150, &path));

  uint32_t s = 7, e = 7;
  EXPECT_TRUE(FindChannelSpan(list.get(), 4, &s, &e));
  EXPECT_EQ(s, 1000u);
  EXPECT_EQ(e, 1298u);
  s = e = 7;
  EXPECT_FALSE(FindChannelSpan(list.get(), 3, &s, &e));
  EXPECT_FALSE(FindChannelSpan(nullptr, 1, &s, &e));
  EXPECT_EQ(s, 7u);
  EXPECT_EQ(e, 7u);
}

TEST(SpanLookups, SelectedSpansOpenOncePerChannelInChannelOrder) {
  CTimeSpanRecList list;
  CTimeSpanRec* five = list.FindOrAdd(5);
  CTimeSpanRec* one = list.FindOrAdd(1);
  CTimeSpanRec* three = list.FindOrAdd(3);
  CTimeSpanRec otherOne;
  otherOne.SetKey(1);
  EXPECT_EQ(SpansByChannel({five, one, three, one, &otherOne, nullptr}),
            (std::vector<CTimeSpanRec*>{one, three, five}));
  EXPECT_TRUE(SpansByChannel({}).empty());
}

TEST(SpanCopies, ACopyKeepsBlocksAndStretchesAfterItsListIsGone) {
  auto list = TwoChannels();
  CTimeSpanRec* span = list->at(1);
  const auto rows = span->BuildTreeRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], "4096");
  EXPECT_EQ(rows[1][3], "98 秒");  // the last block's copy lost two seconds
  EXPECT_EQ(rows[1][4], "d");
  std::unique_ptr<CTimeSpanRec> copy = span->Clone();
  list.reset();
  EXPECT_EQ(copy->GetChannel(), 4);
  ASSERT_EQ(copy->Blocks().size(), 2u);
  EXPECT_EQ(copy->Blocks()[1]->path, "/disk/d.rqm");
  uint32_t s = 0, e = 0;
  copy->GetSpan(s, e);
  EXPECT_EQ(s, 1000u);
  EXPECT_EQ(e, 1298u);
  ASSERT_EQ(copy->Segments().size(), 3u);  // recorded, gap, recorded
  EXPECT_EQ(copy->Segments()[1].length, 100u);
  EXPECT_EQ(copy->Segments()[1].recorded, 0u);
}

TEST(DriveWatch, RootsThatCameAndWent) {
  const RootChanges c = DiffRoots({"/media/a", "/media/b"}, {"/media/b", "/media/c", "/media/d"});
  EXPECT_EQ(c.added, (std::vector<std::string>{"/media/c", "/media/d"}));
  EXPECT_EQ(c.removed, (std::vector<std::string>{"/media/a"}));
  const RootChanges none = DiffRoots({"/x"}, {"/x"});
  EXPECT_TRUE(none.added.empty() && none.removed.empty());
}

// The partition list offers the disks that hold an index file first: the
// mounted ones and the folders named in VYX_RECORDER_ROOTS alike.
TEST(DriveWatch, RecorderDisksComeFirst) {
  vyx::testing::TempDir dir;
  const std::string plain = dir.file("plain"), upper = dir.file("upper"), lower = dir.file("lower");
  for (const std::string& d : {plain, upper, lower}) std::filesystem::create_directories(d);
  vyx::testing::WriteFileText(upper + "/INDEX00.RQM", "");
  vyx::testing::WriteFileText(lower + "/index01.rqm", "");
  vyx::testing::WriteFileText(plain + "/INDEX00.RQM.bak", "");
  EXPECT_FALSE(HoldsRecorderIndex(plain));
  EXPECT_TRUE(HoldsRecorderIndex(upper));
  EXPECT_TRUE(HoldsRecorderIndex(lower));
  EXPECT_FALSE(HoldsRecorderIndex(dir.file("gone")));

  const auto marked = [](const std::string& r) { return r.back() == '*'; };
  EXPECT_EQ(RecorderDisksFirst({"/", "/a*", "/b", "/c*"}, marked), (std::vector<std::string>{"/a*", "/c*", "/", "/b"}));
  EXPECT_TRUE(RecorderDisksFirst({}, marked).empty());

  setenv("VYX_RECORDER_ROOTS", (plain + ":" + upper + ":" + lower).c_str(), 1);
  const std::vector<std::string> roots = AvailableRoots();
  unsetenv("VYX_RECORDER_ROOTS");
  ASSERT_GE(roots.size(), 3u);
  EXPECT_EQ(roots[0], upper);
  EXPECT_EQ(roots[1], lower);
  EXPECT_NE(std::find(roots.begin() + 2, roots.end(), plain), roots.end());
}

TEST(LocalTimeText, AgreesWithTheCalendarAcrossHoursZonesAndShifts) {
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  // UTC, UTC+8, and a zone whose summer time moves the clock by half an hour.
  for (const char* zone : {"UTC0", "CST-8", "LHST-10:30LHDT-11,M10.1.0/2,M4.1.0/2"}) {
    setenv("TZ", zone, 1);
    tzset();
    // 2023-09-30 to 2023-10-03 UTC holds the half-hour shift of the third zone.
    for (uint32_t t = 1696032000; t < 1696032000 + 3 * 86400; t += 419) {
      const time_t tt = t;
      struct tm v {};
      localtime_r(&tt, &v);
      char want[32];
      std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S", &v);
      ASSERT_EQ(FormatLocalTime(t), want) << zone << " " << t;
    }
  }
  if (saved) setenv("TZ", before.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}
