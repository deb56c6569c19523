// Column sorting of the progress list: kinds of text and the row order.
#include <gtest/gtest.h>

#include "slistctrl.h"

namespace {

TEST(ListSort, KindsOfText) {
  struct Case {
    const char* text;
    SortKind kind;
  } cases[] = {
      {"", SortKind::Number},         {"9", SortKind::Number},
      {"1.5", SortKind::Number},      {".5", SortKind::Number},
      {"1.2.3", SortKind::Text},      {"-5", SortKind::Text},
      {"31-12-2020", SortKind::Date}, {"31-12-20", SortKind::Text},
      {"09:59:59", SortKind::Time},   {"9:59:59", SortKind::Text},
      {"10:20:30000-12-2020", SortKind::DateTime},
      {"2020-12-31 10:20:30", SortKind::Text},  // year-first form is plain text
      {"abc", SortKind::Text},
  };
  for (const Case& c : cases) EXPECT_EQ(SortKindOf(c.text), c.kind) << c.text;
}

TEST(ListSort, ComparesByValue) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"9", "10", -1},
      {"10", "9", 1},
      {"1.5", "1.50", 0},
      {"", "0", 0},
      {"31-12-2020", "01-01-2021", -1},
      {"05-03-2021", "04-04-2021", -1},  // month decides before day
      {"04-04-2021", "04-04-2021", 0},
      {"09:59:59", "10:00:05", -1},
      {"10:00:06", "10:00:05", 1},
      {"10:00:00001-01-2021", "09:00:00031-12-2020", 1},  // the year decides first
      {"2020-12-31 23:59:59", "2021-01-01 00:00:00", -1},
      {"B", "a", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareSortTexts(c.a, c.b), c.result) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareSortTexts(c.b, c.a), -c.result) << c.b << " vs " << c.a;
  }
}

TEST(ListSort, MixedColumnSortsConsistently) {
  // Numbers, words and a date in one column: every pair compares the same way
  // round, so the order is one total order whatever the starting order.
  const std::vector<std::vector<std::string>> rows = {{"5a"}, {"10"}, {"9"}, {"abc"}, {"01-01-2021"}, {""}};
  const std::vector<size_t> up = SortRowOrder(rows, 0, true);
  EXPECT_EQ(up, (std::vector<size_t>{5, 2, 1, 4, 0, 3}));
  const std::vector<size_t> down = SortRowOrder(rows, 0, false);
  EXPECT_EQ(down, (std::vector<size_t>{3, 0, 4, 1, 2, 5}));
  std::vector<std::vector<std::string>> reversed(rows.rbegin(), rows.rend());
  std::vector<size_t> again = SortRowOrder(reversed, 0, true);
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(reversed[again[i]][0], rows[up[i]][0]);
}

TEST(ListSort, ClicksAndMissingColumns) {
  ListSortState s;
  EXPECT_EQ(s.column, -1);
  s.Click(1);
  EXPECT_EQ(s.column, 1);
  EXPECT_TRUE(s.ascending);
  s.Click(1);
  EXPECT_FALSE(s.ascending);
  s.Click(0);
  EXPECT_EQ(s.column, 0);
  EXPECT_TRUE(s.ascending);

  // A short row has the empty text (the number 0) in the missing column; equal
  // rows keep their order; no column leaves the order as it is.
  const std::vector<std::vector<std::string>> rows = {{"a", "3"}, {"b"}, {"c", "1"}, {"d", "1"}};
  EXPECT_EQ(SortRowOrder(rows, 1, true), (std::vector<size_t>{1, 2, 3, 0}));
  EXPECT_EQ(SortRowOrder(rows, -1, true), (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(SortRowOrder(rows, 5, false), (std::vector<size_t>{0, 1, 2, 3}));
}

}  // namespace
