// The progress list as a window: scrolling to the last rows, sorting by a
// click on the header, selection, cell updates posted from another thread,
// deleting rows, dragging, and the picture preview beside a hovered cell.
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegion>
#include <QWidget>

#include <cstdlib>
#include <thread>

#include "player/controls/pictureshowwnd.h"
#include "platform/gdi/dc.h"
#include "platform/ui/app.h"
#include "player/controls/slistctrl.h"
#include "player/controls/syscolor.h"
#include "testing/testsupport.h"

namespace {

// Creates the QApplication only when none exists, so every fixture and test can call this. The
// argument count and array are static because Qt's application object keeps references to them for
// its whole lifetime.
void App() {
  static int argc = 1;
  static char name[] = "listinteraction_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// A 400 x 200 list: a 20-pixel header and nine 20-pixel rows.
struct ListFixture {
  // The column widths 50 + 120 + 120 + 110 add up to 400, the list's full width. Each column spec
  // is a title and a width, joined by commas and separated by semicolons.
  ListFixture() {
    App();
    parent.CreateEx(nullptr, 0, RECT{0, 0, 420, 220}, false);
    EXPECT_TRUE(list.CreateEx(&parent, 1023, RECT{0, 0, 400, 200}, true));
    list.InitStyle(RGB(215, 223, 242));
    list.SetColumns("序号,50;开始时间,120;结束时间,120;当前进度,110");
  }
  // Each test reads the list's state straight after these calls, so the mouse message must be
  // handled before SendMessage returns.
  void Press(POINT pt, UINT flags = MK_LBUTTON) { list.SendMessage(WM_LBUTTONDOWN, flags, MAKELPARAM(pt.x, pt.y)); }
  void Release(POINT pt) { list.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y)); }
  void Move(POINT pt, UINT flags) { list.SendMessage(WM_MOUSEMOVE, flags, MAKELPARAM(pt.x, pt.y)); }
  // Aims at the centre of column 1, away from column 0 and the grid lines. Column 1 is also where
  // the preview test attaches its picture, so RowPoint(1) hovers that cell.
  POINT RowPoint(int row) const {
    const RECT r = list.GetCellRect(row, 1);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  vyx::ui::Wnd parent;
  CSListCtrl list;
};

// Calling EnsureVisible after each add keeps the newest row on the page. The test then checks that
// the scroll position, the hit test and the painted pixels all agree on where row 39 sits.
TEST(ListWindow, AGrowingListShowsItsLastRows) {
  ListFixture f;
  // (200 - 20) / 20 = 9 whole rows fit below the header.
  EXPECT_EQ(f.list.GetCountPerPage(), 9);
  for (int i = 0; i < 40; ++i) {
    const int row = f.list.AddRow({std::to_string(i + 1), "a", "b", ""});
    f.list.EnsureVisible(row);
  }
  // 40 rows minus 9 per page gives a top index of 31, the largest one that leaves no blank space
  // at the bottom.
  EXPECT_EQ(f.list.GetTopIndex(), 31);
  const RECT last = f.list.GetCellRect(39, 0);
  EXPECT_GE(last.top, f.list.HeaderHeight());
  EXPECT_LE(last.bottom, 200);
  EXPECT_EQ(f.list.HitTestRow(POINT{10, last.top + 5}), 39);
  // The last row is what is painted at its place.
  vyx::Dc dc(400, 200);
  f.list.PaintTo(dc, RECT{0, 0, 400, 200});
  vyx::Dc row40(60, 20);
  // A 60 x 20 reference of row 39's first cell: its row colour with "40" centred in the same text
  // box. The list is expected to paint this at that place.
  row40.fillRect(RECT{0, 0, 60, 20}, f.list.RowColour(39));
  RECT tr{2, 0, 48, 20};
  row40.setBkMode(TRANSPARENT);
  row40.drawText("40", &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  int same = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 50; ++x) same += dc.getPixel(x, last.top + y) == row40.getPixel(x, y);
  // 50 x 20 = 1000 compared pixels, so more than 900 must match. This leaves room for text
  // rendering that differs slightly.
  EXPECT_GT(same, 50 * 20 * 9 / 10);

  // Scroll clamps in both directions: -100 stops at 0 and +1000 stops at the last full page, 31.
  f.list.Scroll(-100);
  EXPECT_EQ(f.list.GetTopIndex(), 0);
  f.list.Scroll(1000);
  EXPECT_EQ(f.list.GetTopIndex(), 31);
  // Row 2 is above the current top of 31, so the list scrolls up until row 2 is the top row.
  f.list.EnsureVisible(2);
  EXPECT_EQ(f.list.GetTopIndex(), 2);
}

TEST(ListWindow, RoundedWindowOfItsSize) {
  ListFixture f;
  f.parent.ShowWindow(SW_SHOW);
  f.list.MoveWindow(RECT{0, 0, 300, 150}, true);
  // The mask is read only after the show and resize events have been handled.
  vyx::ui::App::ProcessEvents(20);
  const QRegion mask = f.list.widget()->mask();
  EXPECT_EQ(mask.boundingRect(), QRect(0, 0, 300, 150));
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));  // the corners are cut
  EXPECT_FALSE(mask.contains(QPoint(299, 149)));
  EXPECT_TRUE(mask.contains(QPoint(3, 3)));
  EXPECT_TRUE(mask.contains(QPoint(150, 0)));
  EXPECT_EQ(f.list.GetCountPerPage(), 6);  // (150 - 20) / 20 rows of the owner-drawn height
}

// The rows go in as "10", "9", "1", "2", and the sort puts the first one last. That order is
// numeric: a text sort would place "10" second.
TEST(ListWindow, HeaderClicksSortOnTheAddedTextsAndRowsSelect) {
  ListFixture f;
  for (const char* n : {"10", "9", "1", "2"}) f.list.AddRow({n, "x", "y", ""});
  // The sort reads the text given to AddRow, so row 0 still sorts as 10. That is why "zzz" ends up
  // last in ascending order and first in descending order.
  f.list.SetItemText(0, 0, "zzz");  // a later cell text: the sort reads the added one
  const RECT h = f.list.Header().GetItemRect(0, f.list.HeaderHeight());
  const POINT header{(h.left + h.right) / 2, 10};
  f.Press(header);
  f.Release(header);
  EXPECT_EQ(f.list.SortColumnIndex(), 0);
  std::vector<std::string> order;
  for (int i = 0; i < 4; ++i) order.push_back(f.list.GetItemText(i, 0));
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "9", "zzz"}));
  // A press alone, with no release, flips the column to descending.
  f.Press(header);
  EXPECT_FALSE(f.list.SortAscending());
  EXPECT_EQ(f.list.GetItemText(0, 0), "zzz");

  // A plain click selects one row and clears the others. A control-click adds its row and keeps
  // the existing selection.
  f.Press(f.RowPoint(2));
  EXPECT_TRUE(f.list.IsSelected(2));
  EXPECT_EQ(f.list.GetSelectedRow(), 2);
  f.Press(f.RowPoint(3));
  EXPECT_FALSE(f.list.IsSelected(2));
  EXPECT_TRUE(f.list.IsSelected(3));
  f.Press(f.RowPoint(1), MK_LBUTTON | MK_CONTROL);
  EXPECT_TRUE(f.list.IsSelected(1));
  EXPECT_TRUE(f.list.IsSelected(3));
}

// The clip-progress list's extended styles: grid lines between the cells,
// the row under a resting pointer selected, the whole row highlighted; and
// without them, no lines, no hover selection, only the first cell lit.
TEST(ListWindow, ExtendedStylesGridTrackSelectAndFullRow) {
  ListFixture f;
  EXPECT_EQ(f.list.GetExtendedStyle(), 0x2Bu);
  for (int i = 0; i < 3; ++i) f.list.AddRow({std::to_string(i + 1), "a", "b", ""});
  // Flags of 0 mean no button is held, which is when hover selection applies. Moving to row 2 then
  // moves the single selection off row 1.
  f.Move(f.RowPoint(1), 0);
  EXPECT_TRUE(f.list.IsSelected(1)) << "hovered";
  f.Move(f.RowPoint(2), MK_LBUTTON);
  EXPECT_FALSE(f.list.IsSelected(2)) << "a button held: no track-select";
  f.Move(f.RowPoint(2), 0);
  EXPECT_TRUE(f.list.IsSelected(2));
  EXPECT_FALSE(f.list.IsSelected(1));

  const RECT cell = f.list.GetCellRect(0, 1);
  const RECT lit = f.list.GetCellRect(2, 1);
  const auto paint = [&](vyx::Dc& dc) { f.list.PaintTo(dc, RECT{0, 0, 400, 200}); };
  vyx::Dc dc(400, 200);
  paint(dc);
  // Row 0's column-1 cell spans y 20 to 40. Grid lines take its last pixel row and its last pixel
  // column. With only three rows ending at y 80, the column line still reaches y 190.
  EXPECT_EQ(dc.getPixel(cell.left + 5, cell.bottom - 1), kListGridLine) << "under the row";
  EXPECT_EQ(dc.getPixel(cell.right - 1, cell.top + 5), kListGridLine) << "right of the column";
  EXPECT_EQ(dc.getPixel(cell.right - 1, 190), kListGridLine) << "down past the last row";
  EXPECT_EQ(dc.getPixel(lit.left + 3, lit.top + 3), GetSysColor(COLOR_HIGHLIGHT)) << "the whole row is lit";

  // With the style cleared, hovering row 0 leaves the earlier selection on row 2. The cell bottom
  // then shows row colour instead of a line, and only column 0 of row 2 is highlighted.
  f.list.SetExtendedStyle(0);
  f.Move(f.RowPoint(0), 0);
  EXPECT_TRUE(f.list.IsSelected(2)) << "no track-select";
  vyx::Dc plain(400, 200);
  paint(plain);
  EXPECT_EQ(plain.getPixel(cell.left + 5, cell.bottom - 1), f.list.RowColour(0));
  EXPECT_EQ(plain.getPixel(lit.left + 3, lit.top + 3), f.list.RowColour(2)) << "only the first cell is lit";
  const RECT first = f.list.GetCellRect(2, 0);
  EXPECT_EQ(plain.getPixel(first.left + 3, first.top + 3), GetSysColor(COLOR_HIGHLIGHT));
}

TEST(ListWindow, CellUpdatePostedFromAnotherThread) {
  ListFixture f;
  for (int i = 0; i < 6; ++i) f.list.AddRow({std::to_string(i + 1), "a", "b", ""});
  // The update is queued on the worker thread and applied only by the UI event loop, so exactly
  // one is pending after the join.
  std::thread worker([&] { f.list.PostCellUpdate(4, 3, "55%", RGB(200, 0, 0)); });
  worker.join();
  EXPECT_EQ(f.list.PendingUpdates(), 1u);
  // Pumps events at most 50 times and stops as soon as the queue is empty.
  for (int i = 0; i < 50 && f.list.PendingUpdates() > 0; ++i) vyx::ui::App::ProcessEvents(10);
  EXPECT_EQ(f.list.PendingUpdates(), 0u);
  EXPECT_EQ(f.list.GetItemText(4, 3), "55%");
  // Only the addressed cell changes; the row above keeps its empty progress text.
  EXPECT_EQ(f.list.GetItemText(3, 3), "");
  EXPECT_EQ(reinterpret_cast<ListRowData*>(f.list.GetItemData(4, true))->textColour, RGB(200, 0, 0));
}

TEST(ListWindow, DeleteRows) {
  ListFixture f;
  for (int i = 0; i < 20; ++i) f.list.AddRow({std::to_string(i + 1), "a", "b", ""});
  // With 20 rows and 9 per page, the top index becomes 11.
  f.list.EnsureVisible(19);
  EXPECT_TRUE(f.list.DeleteItem(0));
  // After the first delete only indexes 0 to 18 exist, so deleting 19 fails.
  EXPECT_FALSE(f.list.DeleteItem(19));
  EXPECT_EQ(f.list.GetItemCount(), 19);
  EXPECT_EQ(f.list.GetItemText(0, 0), "2");
  // The top index is pulled back to at most 10, so the last page stays full.
  EXPECT_LE(f.list.GetTopIndex(), 19 - 9);
  EXPECT_TRUE(f.list.DeleteAllItems());
  EXPECT_EQ(f.list.GetItemCount(), 0);
  EXPECT_EQ(f.list.GetTopIndex(), 0);
}

// Drag messages reach the parent only after ProcessEvents. Both carry 1, which matches the index
// of the pressed row.
TEST(ListWindow, DragTellsTheParent) {
  ListFixture f;
  for (int i = 0; i < 5; ++i) f.list.AddRow({std::to_string(i + 1), "a", "b", ""});
  std::vector<std::pair<UINT, WPARAM>> seen;
  f.parent.OnMessage(kListDragMove, [&](WPARAM wp, LPARAM) -> LRESULT {
    seen.emplace_back(kListDragMove, wp);
    return 0;
  });
  f.parent.OnMessage(kListDragEnd, [&](WPARAM wp, LPARAM) -> LRESULT {
    seen.emplace_back(kListDragEnd, wp);
    return 0;
  });
  // Without dragging enabled nothing is told.
  POINT p = f.RowPoint(1);
  f.Press(p);
  f.Move(POINT{p.x + 30, p.y + 30}, MK_LBUTTON);
  f.Release(POINT{p.x + 30, p.y + 30});
  vyx::ui::App::ProcessEvents(20);
  EXPECT_TRUE(seen.empty());

  // A 2-pixel move stays below the drag threshold; a 30 x 30 move starts the drag.
  f.list.EnableDrag();
  f.Press(p);
  f.Move(POINT{p.x + 2, p.y}, MK_LBUTTON);  // a jitter is no drag
  EXPECT_FALSE(f.list.IsDragging());
  f.Move(POINT{p.x + 30, p.y + 30}, MK_LBUTTON);
  EXPECT_TRUE(f.list.IsDragging());
  // The row's image follows the pointer, 100 pixels to its left.
  EXPECT_TRUE(f.list.DragImage().IsWindowVisible());
  POINT at{p.x + 30, p.y + 30};
  // The drag image is a top-level window, so its expected position is in screen coordinates.
  f.list.ClientToScreen(&at);
  EXPECT_EQ(f.list.DragImage().GetWindowRect().left, at.x - 100);
  EXPECT_EQ(f.list.DragImage().GetWindowRect().top, at.y);
  f.Release(POINT{p.x + 30, p.y + 30});
  EXPECT_FALSE(f.list.DragImage().IsWindowVisible());
  vyx::ui::App::ProcessEvents(20);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<UINT, WPARAM>{kListDragMove, 1}));
  EXPECT_EQ(seen[1], (std::pair<UINT, WPARAM>{kListDragEnd, 1}));
}

// For a 160 x 120 picture the popup is 200 x 140, placed at the cell's right edge, x 400. Its top
// is the cursor's y minus 60. For 500 that gives 440. For 30 it gives -30, which is clamped to 0.
// For 1070 the bottom would be 1150, so the popup moves up to 940 - 1080.
TEST(PicturePreview, Placement) {
  const RECT cell{300, 480, 400, 500};
  struct Case {
    int cursorY, picW, picH, screenH;
    RECT expect;
  } cases[] = {
      {500, 160, 120, 1080, RECT{400, 440, 600, 580}},
      {30, 160, 120, 1080, RECT{400, 0, 600, 140}},       // not above the screen
      {1070, 160, 120, 1080, RECT{400, 940, 600, 1080}},  // moved up to the bottom edge
  };
  for (const Case& c : cases) {
    const RECT r = PictureShowRect(cell, POINT{350, c.cursorY}, c.picW, c.picH, c.screenH);
    EXPECT_EQ(r.left, c.expect.left) << c.cursorY;
    EXPECT_EQ(r.top, c.expect.top) << c.cursorY;
    EXPECT_EQ(r.right, c.expect.right) << c.cursorY;
    EXPECT_EQ(r.bottom, c.expect.bottom) << c.cursorY;
  }
  // The bubble's point touches the cell at the cursor's height; 40 high, 20 wide.
  const auto o = PictureShowOutline(RECT{0, 0, 200, 140}, 0, 60);
  EXPECT_EQ(o[0].x, 0);
  EXPECT_EQ(o[0].y, 60);
  EXPECT_EQ(o[6].y - o[1].y, 40);
  EXPECT_EQ(o[1].x - o[0].x, 20);
}

TEST(PicturePreview, HoveredCellShowsItsPictureOnScreen) {
  ListFixture f;
  // A fixed 1920 x 1080 screen makes the clamping predictable; it is reset to 0 x 0 at the end.
  vyx::ui::SetScreenSize(SIZE{1920, 1080});
  vyx::testing::TempDir dir;
  vyx::Picture pic(160, 120);
  // Pixels are 4 bytes each; only the byte at offset 2 of each pixel is set.
  for (size_t i = 0; i < pic.pixels.size(); i += 4) pic.pixels[i + 2] = 200;  // red
  const std::string path = dir.file("p.bmp");
  ASSERT_TRUE(vyx::WriteBmp24(path, pic.view()));
  for (int i = 0; i < 3; ++i) f.list.AddRow({std::to_string(i + 1), "a", "b", ""});
  ASSERT_TRUE(f.list.InitPreview(1));
  f.list.SetImage(1, 1, path);
  // Near the screen's bottom edge the popup stays on the screen.
  f.list.Preview().ShowPictureAt(path, RECT{300, 1040, 420, 1060}, POINT{350, 1050});
  EXPECT_TRUE(f.list.Preview().HasPicture());
  EXPECT_EQ(f.list.Preview().PictureWidth(), 160);
  const RECT w = f.list.Preview().GetWindowRect();
  EXPECT_EQ(w.bottom, 1080);
  EXPECT_EQ(w.bottom - w.top, 140);
  EXPECT_EQ(w.right - w.left, 200);
  EXPECT_EQ(w.left, 420);

  // A hover over a cell with a picture shows it; a cell without one, or leaving, hides it.
  f.Move(f.RowPoint(1), 0);
  EXPECT_TRUE(f.list.Preview().IsWindowVisible());
  f.Move(f.RowPoint(2), 0);
  EXPECT_FALSE(f.list.Preview().IsWindowVisible());
  f.Move(f.RowPoint(1), 0);
  EXPECT_TRUE(f.list.Preview().IsWindowVisible());
  // Leaving the list hides the preview just as a picture-less cell does.
  f.list.SendMessage(WM_MOUSELEAVE, 0, 0);
  EXPECT_FALSE(f.list.Preview().IsWindowVisible());
  vyx::ui::SetScreenSize(SIZE{0, 0});
}

}  // namespace
