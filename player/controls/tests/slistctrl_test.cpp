// Column sorting of the progress list: kinds of text and the row order.
#include <gtest/gtest.h>

#include "player/controls/slistctrl.h"

#include <QApplication>

#include <cstdlib>

#include "player/controls/syscolor.h"

namespace {

// Creates the Qt application once, for the tests that need widgets or system colours; an instance
// already made in this process is reused, and the one made here is never deleted, so it outlives
// every test.
void App() {
  static int argc = 1;
  static char name[] = "slistctrl_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// Pins the kind SortKindOf gives a text: digits with at most one point are numbers, and the empty
// text counts as a number. A sign, a second point, a two-digit year or a one-digit hour makes
// plain text. dd-mm-yyyy is a date, hh:mm:ss a time, and a time followed directly by a date is a
// date-time.
TEST(ListSort, KindsOfText) {
  struct Case {
    const char* text;
    SortKind kind;
  } cases[] = {
      {"", SortKind::Number},
      {"9", SortKind::Number},
      {"1.5", SortKind::Number},
      {".5", SortKind::Number},
      {"1.2.3", SortKind::Text},
      {"-5", SortKind::Text},
      {"31-12-2020", SortKind::Date},
      {"31-12-20", SortKind::Text},
      {"09:59:59", SortKind::Time},
      {"9:59:59", SortKind::Text},
      {"10:20:30000-12-2020", SortKind::DateTime},
      {"2020-12-31 10:20:30", SortKind::Text},  // year-first form is plain text
      {"abc", SortKind::Text},
  };
  for (const Case& c : cases) EXPECT_EQ(SortKindOf(c.text), c.kind) << c.text;
}

// Every pair is checked both ways round, so each expected result also pins its negation. Numbers
// compare by value ("9" before "10", "1.5" equal to "1.50"), dates by year, then month, then day,
// and "B" before "a" shows that text compares upper case first.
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
  // Ascending puts the empty text (the number 0) and the numbers 9 and 10 first, then the date,
  // then "5a" and "abc" compared as text.
  const std::vector<size_t> up = SortRowOrder(rows, 0, true);
  EXPECT_EQ(up, (std::vector<size_t>{5, 2, 1, 4, 0, 3}));
  // Descending is the exact reverse here, because no two texts in the column compare equal.
  const std::vector<size_t> down = SortRowOrder(rows, 0, false);
  EXPECT_EQ(down, (std::vector<size_t>{3, 0, 4, 1, 2, 5}));
  std::vector<std::vector<std::string>> reversed(rows.rbegin(), rows.rend());
  std::vector<size_t> again = SortRowOrder(reversed, 0, true);
  // The reversed input must give the same sequence of texts, which holds only if the comparison is
  // one total order, whatever order the rows start in.
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(reversed[again[i]][0], rows[up[i]][0]);
}

TEST(ListSort, ClicksAndMissingColumns) {
  // A fresh state has no sort column (-1).
  ListSortState s;
  EXPECT_EQ(s.column, -1);
  // The first click on a column sorts it ascending, a second click on the same column flips it,
  // and a click on another column starts that column ascending.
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
  // Row 1 has no column 1, so it reads as the empty text (the number 0) and comes first. Rows 2
  // and 3 both hold "1" and keep their input order, so the sort is stable.
  EXPECT_EQ(SortRowOrder(rows, 1, true), (std::vector<size_t>{1, 2, 3, 0}));
  EXPECT_EQ(SortRowOrder(rows, -1, true), (std::vector<size_t>{0, 1, 2, 3}));
  // Every row lacks column 5, so all rows compare equal and keep their order, even descending.
  EXPECT_EQ(SortRowOrder(rows, 5, false), (std::vector<size_t>{0, 1, 2, 3}));
}

// A trailing semicolon adds no column, and a pair without a comma adds none either. SetColumns
// still returns true when it makes no columns, and every column it makes is centred ('1').
TEST(ListCtrl, ColumnListsFromTitleWidthPairs) {
  struct Case {
    const char* spec;
    size_t columns;
  } cases[] = {{"名称,50;进度,150", 2}, {"名称,50;进度,150;", 2}, {"no comma", 0}, {"", 0}, {"a,1;b", 1}};
  for (const Case& c : cases) {
    CSListCtrl list;
    EXPECT_TRUE(list.SetColumns(c.spec)) << c.spec;
    EXPECT_EQ(static_cast<size_t>(list.GetColumnCount()), c.columns) << c.spec;
    EXPECT_EQ(list.Header().m_titles.size(), c.columns);
    EXPECT_EQ(list.Header().m_align, std::string(c.columns, '1'));
  }
  const auto cols = ParseListColumns("名称,50;进度,150");
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[1].title, "进度");
  EXPECT_EQ(cols[1].width, 150);
  // The alignment character for a format number: 0 is left, 1 is right, and 2 or anything higher
  // is centred.
  EXPECT_EQ(ListColumnAlignChar(0), '0');
  EXPECT_EQ(ListColumnAlignChar(1), '2');
  EXPECT_EQ(ListColumnAlignChar(2), '1');
  EXPECT_EQ(ListColumnAlignChar(7), '1');

  CSListCtrl list;
  // An index past the end fails. Inserting at 0 shifts the existing columns right, and the third
  // argument goes through ListColumnAlignChar, which gives "02".
  EXPECT_EQ(list.InsertColumn(3, "x", 0, 10), -1);  // past the end
  EXPECT_EQ(list.InsertColumn(0, "b", 1, 10), 0);
  EXPECT_EQ(list.InsertColumn(0, "a", 0, 10), 0);
  EXPECT_EQ(list.Header().m_titles, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(list.Header().m_align, "02");
}

TEST(ListCtrl, RowsRecordsAndSortOnAddedTexts) {
  CSListCtrl list;
  ASSERT_TRUE(list.SetColumns("n,40;when,80;progress,80"));
  EXPECT_EQ(list.AddRow({"10", "2021-01-01 00:00:00", ""}), 0);
  EXPECT_EQ(list.AddRow({"9", "2020-12-31 23:59:59", ""}), 1);
  // AddRow returns the new row's index and pads a short row with empty texts.
  EXPECT_EQ(list.AddRow({"11"}), 2);  // missing texts are empty
  EXPECT_EQ(list.GetItemText(2, 1), "");
  EXPECT_TRUE(list.SetItemData(0, 0x1234));
  EXPECT_FALSE(list.SetItemData(3, 1));
  // With false, GetItemData gives the value that was stored. With true, it gives some non-zero
  // value for an existing row and 0 for a row out of range.
  EXPECT_EQ(list.GetItemData(0, false), 0x1234u);
  EXPECT_NE(list.GetItemData(0, true), 0u);
  EXPECT_EQ(list.GetItemData(9, true), 0u);

  // Cells written later do not change the sort.
  ASSERT_TRUE(list.SetItemText(0, 2, "99%"));
  ASSERT_TRUE(list.SetItemText(1, 2, "5%"));
  // The first click sorts column 0 ascending as 9, 10, 11. The row that held "10" moves to index 1
  // and carries its later "99%" cell and its item data with it.
  list.OnColumnClick(0);
  EXPECT_EQ(list.GetItemText(0, 0), "9");
  EXPECT_EQ(list.GetItemText(1, 0), "10");
  EXPECT_EQ(list.GetItemText(1, 2), "99%");  // the cells travel with their row
  EXPECT_EQ(list.GetItemData(1, false), 0x1234u);
  // A second click on the same column flips to descending, which puts "11" first.
  list.OnColumnClick(0);
  EXPECT_FALSE(list.SortAscending());
  EXPECT_EQ(list.GetItemText(0, 0), "11");
  // Column 1 holds year-first texts, which are plain text, and the padded row's empty text sorts
  // before both of them.
  list.OnColumnClick(1);
  EXPECT_TRUE(list.SortAscending());
  EXPECT_EQ(list.GetItemText(0, 0), "11");  // empty date-time text first
  EXPECT_EQ(list.GetItemText(1, 0), "9");
}

TEST(ListCtrl, ProgressCells) {
  CSListCtrl list;
  ASSERT_TRUE(list.SetColumns("a,40;b,40"));
  list.AddRow({"1", ""});
  // A cell not marked as a progress cell reports -1.
  EXPECT_EQ(list.GetProgressPos(0, 1), -1);
  EXPECT_TRUE(list.SetProgressCell(0, 1));
  // Marking a cell twice succeeds and leaves its position at 0.
  EXPECT_TRUE(list.SetProgressCell(0, 1));
  EXPECT_EQ(list.GetProgressPos(0, 1), 0);
  EXPECT_TRUE(list.SetProgressPos(0, 1, 40));
  EXPECT_EQ(list.GetProgressPos(0, 1), 40);
  // An existing row with a non-progress cell returns true and changes nothing; only a row out of
  // range returns false.
  EXPECT_TRUE(list.SetProgressPos(0, 0, 70));  // no entry: nothing changes
  EXPECT_EQ(list.GetProgressPos(0, 0), -1);
  EXPECT_FALSE(list.SetProgressPos(5, 1, 10));
}

TEST(ListCtrl, ProgressBarDrawing) {
  // Positions at or below 0 draw no bar, and positions above 100 draw the same bar as 100.
  const RECT cell{0, 0, 104, 20};  // box 102 x 18 at (1, 1)
  struct Case {
    int pos;
    int barRight;  // exclusive; 0 for no bar
  } cases[] = {{0, 0}, {-5, 0}, {100, 101}, {50, 50}, {150, 101}};
  for (const Case& c : cases) {
    vyx::Dc dc(104, 20, RGB(255, 255, 255));
    DrawListProgress(dc, cell, c.pos, kListProgress, RGB(0, 0, 0));
    dc.flush();
    EXPECT_EQ(dc.getPixel(1, 1), RGB(0, 0, 0)) << c.pos;  // the box
    EXPECT_EQ(dc.getPixel(102, 18), RGB(0, 0, 0)) << c.pos;
    if (c.barRight == 0) {
      EXPECT_EQ(dc.getPixel(3, 3), RGB(255, 255, 255)) << c.pos;
      continue;
    }
    // The bar is a vertical gradient that loses 8 green per pixel row: 240 at y=3, 232 at y=4, and
    // 240 - 8 * 13 = 136 at y=16.
    EXPECT_EQ(dc.getPixel(3, 3), RGB(0, 240, 0)) << c.pos;
    EXPECT_EQ(dc.getPixel(3, 4), RGB(0, 232, 0)) << c.pos;
    EXPECT_EQ(dc.getPixel(c.barRight - 1, 16), RGB(0, 136, 0)) << c.pos;
    EXPECT_EQ(dc.getPixel(c.barRight, 16), RGB(255, 255, 255)) << c.pos;
    EXPECT_EQ(dc.getPixel(3, 17), RGB(255, 255, 255)) << c.pos;  // 2 above the box's bottom
  }
}

TEST(ListCtrl, RowColoursAndSelectedProgressCell) {
  App();
  CSListCtrl list;
  // InitStyle copies the colour's components into the header's gradient and sets a gradient step
  // of 8.
  list.InitStyle(RGB(215, 223, 242));
  EXPECT_EQ(list.Header().m_R, 215);
  EXPECT_EQ(list.Header().m_B, 242);
  EXPECT_EQ(list.Header().m_nGradientStep, 8);
  ASSERT_TRUE(list.SetColumns("a,60;b,100"));
  for (int i = 0; i < 3; ++i) {
    list.AddRow({"", ""});
    list.SetProgressCell(i, 1);
  }
  list.SetItemText(0, 1, "WWWW");
  list.SetSelected(0, true);
  vyx::Dc dc(160, 100, RGB(1, 2, 3));
  list.PaintTo(dc, RECT{0, 0, 160, 100});
  dc.flush();
  const int h = list.HeaderHeight();
  // The probes are 20 pixels apart below the header: h+5 lies in row 0, which is selected, h+25 in
  // row 1, and h+45 in row 2.
  EXPECT_EQ(dc.getPixel(5, h + 5), GetSysColor(COLOR_HIGHLIGHT));  // selected
  EXPECT_EQ(dc.getPixel(5, h + 25), kListOddRow);
  EXPECT_EQ(dc.getPixel(5, h + 45), kListEvenRow);
  // h+65 lies past the third row, yet the odd/even banding continues there.
  EXPECT_EQ(dc.getPixel(5, h + 65), kListOddRow);  // banding past the last row
  // The selected row's progress cell: highlight ground, text readable on it.
  const RECT cell = list.GetCellRect(0, 1);
  // The selected row's progress cell is painted on the highlight colour, and its "WWWW" text is
  // drawn in COLOR_HIGHLIGHTTEXT.
  EXPECT_EQ(dc.getPixel(cell.left, cell.top), GetSysColor(COLOR_HIGHLIGHT));
  int textPixels = 0;
  for (int y = cell.top; y < cell.bottom; ++y)
    for (int x = cell.left; x < cell.right; ++x)
      if (dc.getPixel(x, y) == GetSysColor(COLOR_HIGHLIGHTTEXT)) ++textPixels;
  EXPECT_GT(textPixels, 0);
}

}  // namespace
