// The tree-list control on Qt's offscreen platform: row values by index and
// by row object, the walk of the selected rows in row order, the sibling
// walk, and the selection a double-click makes before its handler runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QFontMetrics>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdlib>

#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "outside/treelist/treelistctrl.h"

namespace {

// A control in a plain parent window with three columns.
struct Fixture {
  Fixture() {
    // The application is made to exist before any window is created.
    vyx::ui::App::Ensure();
    parent.CreateEx(nullptr, 0, RECT{0, 0, 600, 400}, true);
    // The style set before Create is only stored here. Create applies it once the view exists.
    list.SetStyle(TLC_MULTIPLESELECT);
    list.Create(TLC_WS_VISIBLE, RECT{0, 0, 600, 400}, &parent, 123456);
    list.InsertColumn("序号", TLF_LEFT, 50);
    // A width of 0 makes InsertColumn hide this column.
    list.InsertColumn("分区", TLF_LEFT, 0);
    list.InsertColumn("通道", TLF_CENTER, 50);
  }
  vyx::ui::Wnd parent;
  CTreeListCtrl list;
};

// The walk starts at the first position, and each GetNextSelectedItem moves `pos` on until it
// becomes null after the last row.
std::vector<std::string> SelectedTexts(const CTreeListCtrl& list) {
  std::vector<std::string> out;
  auto pos = list.GetFirstSelectedItemPosition();
  while (pos) out.push_back(list.GetNextSelectedItem(pos)->GetText(0));
  return out;
}

}  // namespace

TEST(TreeList, FlatRowsCarryTextsAndValuesByIndexAndByRow) {
  Fixture f;
  int a = 0, b = 0;
  EXPECT_EQ(f.list.InsertItem(0, "1"), 0);
  EXPECT_EQ(f.list.InsertItem(1, "2"), 1);
  EXPECT_EQ(f.list.InsertItem(0, "0"), 0);   // before the others
  // The row index is clamped, so 99 with three rows appends at row 3.
  EXPECT_EQ(f.list.InsertItem(99, "3"), 3);  // past the end: appended
  EXPECT_TRUE(f.list.SetItemText(1, 2, "通道1"));
  // There are only three columns, 0 to 2, so column 3 is refused.
  EXPECT_FALSE(f.list.SetItemText(1, 3, "no such column"));
  EXPECT_FALSE(f.list.SetItemText(7, 0, "no such row"));
  EXPECT_TRUE(f.list.SetItemData(1, reinterpret_cast<uintptr_t>(&a)));
  // The same value can be set through the row object instead of its index.
  EXPECT_TRUE(f.list.SetItemData(f.list.GetItem(2), reinterpret_cast<uintptr_t>(&b)));
  EXPECT_FALSE(f.list.SetItemData(9, 1));
  EXPECT_EQ(f.list.GetItemText(1, 0), "1");
  EXPECT_EQ(f.list.GetItemText(1, 2), "通道1");
  EXPECT_EQ(f.list.GetItemData(1), reinterpret_cast<uintptr_t>(&a));
  EXPECT_EQ(f.list.GetItem(2)->GetData(), reinterpret_cast<uintptr_t>(&b));
  // A row whose data was never set gives 0, and so does a row that does not exist.
  EXPECT_EQ(f.list.GetItemData(0), 0u);
  EXPECT_EQ(f.list.GetItemData(9), 0u);
  f.list.DeleteAllItems();
  EXPECT_EQ(f.list.GetItemCount(), 0);
  EXPECT_EQ(f.list.GetRootItem(), nullptr);
  EXPECT_EQ(f.list.GetFirstSelectedItemPosition(), nullptr);
}

TEST(TreeList, SiblingsAndSelectedRowsAreWalkedInRowOrder) {
  Fixture f;
  CTreeListItem* top1 = f.list.InsertItem("t1", TLI_ROOT, TLI_LAST);
  CTreeListItem* c11 = f.list.InsertItem("c11", top1, TLI_LAST);
  CTreeListItem* c12 = f.list.InsertItem("c12", top1, TLI_LAST);
  CTreeListItem* top2 = f.list.InsertItem("t2", TLI_ROOT, TLI_LAST);
  CTreeListItem* c21 = f.list.InsertItem("c21", top2, TLI_LAST);
  // Passing `after` = top1 inserts at top1's row + 1, pushing t2 to row 2.
  CTreeListItem* mid = f.list.InsertItem("t1b", TLI_ROOT, top1);  // after t1
  f.list.Expand(top1);
  f.list.Expand(top2);

  // The root item is the first top-level row, not the hidden root that holds them.
  EXPECT_EQ(f.list.GetRootItem(), top1);
  EXPECT_EQ(f.list.GetNextItem(top1, TLGN_NEXT), mid);
  EXPECT_EQ(f.list.GetNextItem(mid, TLGN_NEXT), top2);
  // The last sibling has no next item.
  EXPECT_EQ(f.list.GetNextItem(top2, TLGN_NEXT), nullptr);
  EXPECT_EQ(f.list.GetNextItem(c11, TLGN_NEXT), c12);
  EXPECT_EQ(f.list.GetNextItem(c12, TLGN_NEXT), nullptr);
  EXPECT_EQ(f.list.GetChildItem(top2), c21);

  // Selected in another order, walked in row order (a row before its children).
  const struct {
    std::vector<CTreeListItem*> select;
    std::vector<std::string> walk;
  } cases[] = {
      {{c21, top1, c12}, {"t1", "c12", "c21"}},
      {{top2, c11}, {"c11", "t2"}},
      {{mid}, {"t1b"}},
      {{}, {}},
  };
  // Rows are ordered by their path of row numbers, compared element by element. Here t1 = [0], c12
  // = [0,1] and c21 = [2,0], so the walk is t1, c12, c21 whatever order they were selected in.
  for (const auto& c : cases) {
    // The selection is cleared first, so each case walks only its own rows.
    f.list.ClearSelection();
    for (CTreeListItem* i : c.select) f.list.SelectItem(i);
    // The count is taken per row, not per cell.
    EXPECT_EQ(f.list.GetSelectedCount(), static_cast<int>(c.select.size()));
    EXPECT_EQ(SelectedTexts(f.list), c.walk);
  }
}

namespace {

// A subclass that records what the selection was when its double-click
// handler ran.
class Probe : public CTreeListCtrl {
 public:
  // The first-column texts of the selected rows, in walk order, as they were when the handler last
  // ran.
  std::vector<std::string> seen;
  // How many times the double-click handler ran.
  int calls = 0;

 protected:
  void OnLButtonDblClk(UINT flags, POINT pt) override {
    // The base right-button handler selects the row under the pointer. It replaces the selection,
    // or adds to it when MK_CONTROL is set, and does nothing below the rows.
    CTreeListCtrl::OnRButtonDown(flags, pt);
    ++calls;
    auto pos = GetFirstSelectedItemPosition();
    seen.clear();
    while (pos) seen.push_back(GetNextSelectedItem(pos)->GetText(0));
  }
};

}  // namespace

TEST(TreeList, ADoubleClickFirstSelectsTheRowUnderThePointer) {
  vyx::ui::App::Ensure();
  vyx::ui::Wnd parent;
  parent.CreateEx(nullptr, 0, RECT{0, 0, 400, 300}, true);
  Probe list;
  list.SetStyle(TLC_MULTIPLESELECT);
  list.Create(TLC_WS_VISIBLE, RECT{0, 0, 400, 300}, &parent, 7);
  list.InsertColumn("序号", TLF_LEFT, 80);
  for (const char* t : {"1", "2", "3", "4"}) list.InsertItem(list.GetItemCount(), t);
  // Pending events are processed so the rows get laid out and RowPoint can find their rectangles.
  vyx::ui::App::ProcessEvents(20);

  const struct {
    std::vector<int> before;  // rows selected before
    int clicked;              // row under the double-click, -1 below the rows
    Qt::KeyboardModifiers mods;
    std::vector<std::string> seen;
  } cases[] = {
      {{0, 2}, 3, Qt::NoModifier, {"4"}},         // the clicked row alone
      {{0}, 2, Qt::ControlModifier, {"1", "3"}},  // Ctrl keeps the others
      {{}, 1, Qt::NoModifier, {"2"}},
      {{1}, -1, Qt::NoModifier, {"2"}},  // no row there: selection stays
  };
  for (const auto& c : cases) {
    list.ClearSelection();
    for (int r : c.before) list.SelectItem(list.GetItem(r));
    // RowPoint gives the centre of the row's cell, or {-1, -1} if the row has no rectangle yet.
    // {20, 290} lies below the four rows in the 300-high control.
    POINT p = c.clicked >= 0 ? list.RowPoint(list.GetItem(c.clicked)) : POINT{20, 290};
    ASSERT_GE(p.x, 0);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(p.x, p.y), QPointF(p.x, p.y), Qt::LeftButton, Qt::LeftButton,
                    c.mods);
    const int before = list.calls;
    // The event goes to the viewport, where the filter sits. The filter calls the handler and
    // stops the view from seeing the event.
    QApplication::sendEvent(list.RowsWidget(), &dbl);
    EXPECT_EQ(list.calls, before + 1);
    EXPECT_EQ(list.seen, c.seen) << "clicked row " << c.clicked;
  }
}

TEST(TreeList, ColumnsWidenToTheirTitlesAndTheTextsOnShow) {
  Fixture f;
  // The control's widget may itself be the tree view, so both places are tried.
  auto* view = f.list.widget()->findChild<QTreeView*>();
  if (!view) view = qobject_cast<QTreeView*>(f.list.widget());
  ASSERT_NE(view, nullptr);
  const QFontMetrics metrics(view->font());
  f.list.InsertColumn("文件块名", TLF_LEFT, 10);
  // The new column is widened to at least its header's size hint, even though 10 was asked for.
  EXPECT_GE(view->columnWidth(3), metrics.horizontalAdvance(QString::fromUtf8("文件块名"))) << "the title whole";
  const std::string longText = "2026-12-13 00:24:00 /media/recorder/disk1/ch01_1797121440.rqm";
  CTreeListItem* parent = f.list.InsertItem("1");
  f.list.SetItemText(parent, "通道1", 2);
  // With firstColumn = 3, columns 0 to 2 of the new row stay empty and the long text lands in
  // column 3.
  f.list.AppendRows({{longText}}, {0}, parent, 3);
  vyx::ui::App::ProcessEvents(10);
  // The child's parent is collapsed, so the child is not on show and the fit does not count it.
  EXPECT_LT(view->columnWidth(3), metrics.horizontalAdvance(QString::fromStdString(longText)))
      << "a collapsed child is not on show";
  f.list.Expand(parent);
  vyx::ui::App::ProcessEvents(10);
  // Expanding emits `expanded`, which schedules a fit. Processing events runs the zero-delay timer
  // that widens the column.
  EXPECT_GE(view->columnWidth(3), metrics.horizontalAdvance(QString::fromStdString(longText)));
  // Fitting only ever widens, so column 0 stays at its given 50.
  EXPECT_EQ(view->columnWidth(0), 50) << "never narrower than given";
  EXPECT_TRUE(view->isColumnHidden(1)) << "a hidden column stays hidden";
}
