#include "player/app/panelayout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <tuple>

namespace {

struct CellCase {
  int count;
  RECT area;
  int gap;
  uint32_t cell;
  RECT expected;
};

TEST(PaneLayout, CellRectangles) {
  const RECT big{1, 1, 801, 601};
  const RECT small{0, 0, 100, 90};
  const CellCase cases[] = {
      // Four panes in (1, 1, 801, 601) without a gap.
      {4, big, 0, 0, {1, 1, 401, 301}},
      {4, big, 0, 1, {401, 1, 801, 301}},
      {4, big, 0, 2, {1, 301, 401, 601}},
      {4, big, 0, 3, {401, 301, 801, 601}},
      // Nine panes in (0, 0, 100, 90) with a gap of 10: cw 26, ch 30.
      {9, small, 10, 0, {0, 1, 26, 31}},
      {9, small, 10, 1, {36, 1, 62, 31}},
      {9, small, 10, 2, {72, 1, 100, 31}},
      {9, small, 10, 8, {72, 61, 100, 90}},
      // Six panes: the big cell 0, the right column, the bottom row.
      {6, small, 10, 0, {0, 0, 62, 60}},
      {6, small, 10, 1, {72, 1, 100, 31}},
      {6, small, 10, 2, {72, 31, 100, 61}},
      {6, small, 10, 3, {0, 61, 26, 90}},
      {6, small, 10, 4, {36, 61, 62, 90}},
      {6, small, 10, 5, {72, 61, 100, 90}},
      // One pane covers everything, gap or not.
      {1, big, 0, 0, big},
      {1, big, 10, 0, big},
      // Sixteen panes in (1, 1, 801, 601): cw 200 (gap 0) or 192 (gap 10), ch 150.
      {16, big, 0, 0, {1, 1, 201, 151}},
      {16, big, 0, 5, {201, 151, 401, 301}},
      {16, big, 0, 15, {601, 451, 801, 601}},
      {16, big, 10, 1, {203, 1, 395, 151}},
      {16, big, 10, 15, {607, 451, 801, 601}},
      // Four panes with a gap: the gap separates columns only.
      {4, big, 10, 1, {406, 1, 801, 301}},
      {4, big, 10, 2, {1, 301, 396, 601}},
  };
  for (const auto& c : cases) {
    PaneLayout calc;
    calc.SetGap(c.gap);
    std::vector<PaneRect> recs;
    ASSERT_TRUE(calc.Layout(c.count, c.area.left, c.area.top, c.area.right, c.area.bottom, recs));
    ASSERT_EQ(recs.size(), static_cast<size_t>(c.count));
    const PaneRect& r = recs[c.cell];
    EXPECT_EQ(r.cell, c.cell);
    EXPECT_EQ(r.rc, c.expected) << "count " << c.count << " gap " << c.gap << " cell " << c.cell << ": got ("
                                << r.rc.left << "," << r.rc.top << "," << r.rc.right << "," << r.rc.bottom << ")";
    EXPECT_EQ(r.flag, 0);
  }
}

// Every layout gives record i cell i, so no two panes share a cell (the
// full-screen arrangement places pane i by its record's cell).
TEST(PaneLayout, RecordIGetsCellIForEveryLayout) {
  for (int count : {1, 4, 6, 9, 16}) {
    PaneLayout calc;
    calc.SetGap(0);
    std::vector<PaneRect> recs;
    ASSERT_TRUE(calc.Layout(count, 0, 0, 1600, 900, recs));
    std::set<std::tuple<LONG, LONG, LONG, LONG>> distinct;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(recs[i].cell, static_cast<uint32_t>(i)) << count;
      distinct.insert({recs[i].rc.left, recs[i].rc.top, recs[i].rc.right, recs[i].rc.bottom});
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(count)) << count;
  }
}

TEST(PaneLayout, RecomputationKeepsCellsAndFollowsTheRectangle) {
  PaneLayout calc;
  calc.SetGap(0);
  std::vector<PaneRect> recs;
  ASSERT_TRUE(calc.Layout(16, 1, 1, 801, 601, recs));
  const PaneRect* before = recs.data();
  recs[3].cell = 7;  // a record names its cell; recomputing honours it
  ASSERT_TRUE(calc.Layout(16, 1, 1, 401, 301, recs));
  EXPECT_EQ(recs.data(), before) << "the records are recomputed in place";
  EXPECT_EQ(recs[3].cell, 7u);
  EXPECT_EQ(recs[3].rc, (RECT{301, 76, 401, 151}));
  EXPECT_EQ(recs[15].rc, (RECT{301, 226, 401, 301}));
}

TEST(PaneLayout, OtherCountsDoNothing) {
  for (int count : {-1, 0, 2, 3, 5, 7, 8, 10, 15, 17}) {
    PaneLayout calc;
    std::vector<PaneRect> recs(2);
    recs[1].cell = 1;
    recs[1].rc = RECT{5, 6, 7, 8};
    EXPECT_TRUE(calc.Layout(count, 0, 0, 100, 100, recs));
    EXPECT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].rc, (RECT{5, 6, 7, 8}));
  }
}

TEST(PaneLayout, LayoutForCount) {
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 4},   {4, 4},   {5, 6},   {6, 6},
                                       {7, 9}, {9, 9}, {10, 16}, {16, 16}, {17, 16}, {-3, 0}};
  for (auto [panes, layout] : cases) EXPECT_EQ(LayoutCountFor(panes), layout) << panes;
}

TEST(SpanCaption, NarrowerFormsKeepTheChannelAndTimesFirst) {
  setenv("TZ", "UTC", 1);
  tzset();
  const time_t start = 1797121440;  // 2026-12-13 00:24:00
  const std::vector<std::string> sameDay = SpanCaptionForms(3, start, start + 3600);
  const std::vector<std::string> expected = {"通道3_2026-12-13 00:24:00 - 2026-12-13 01:24:00",
                                             "通道3 12-13 00:24:00 - 01:24:00", "通道3 00:24:00-01:24:00",
                                             "通道3 00:24-01:24", "通道3"};
  EXPECT_EQ(sameDay, expected);
  // Across midnight the end keeps its day.
  EXPECT_EQ(SpanCaptionForms(3, start, start + 86400)[1], "通道3 12-13 00:24:00 - 12-14 00:24:00");
  // A channel beyond 16, up to the last 32-bit one, keeps its number.
  EXPECT_EQ(SpanCaptionForms(4294967296ull, start, start + 3600).back(), "通道4294967296");

  // One unit per byte: the first form that fits wins, the last when none does.
  auto bytes = [](const std::string& s) { return static_cast<int>(s.size()); };
  const struct {
    int width;
    size_t form;
  } cases[] = {{1000, 0},
               {static_cast<int>(expected[0].size()), 0},
               {static_cast<int>(expected[1].size()), 1},
               {static_cast<int>(expected[2].size()), 2},
               {static_cast<int>(expected[4].size()), 4},
               {3, 4}};
  for (const auto& c : cases) EXPECT_EQ(FittingCaption(expected, c.width, bytes), c.form) << c.width;
  EXPECT_EQ(FittingCaption({}, 10, bytes), 0u);
}

}  // namespace
