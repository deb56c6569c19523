#pragma once
// CTreeListCtrl: a list with columns whose rows can also form a tree, and
// its row object CTreeListItem. Rows are kept by the control; a row object
// stays valid until DeleteAllItems or the control's end. Each row carries
// one pointer-sized value of the caller's.
//
// Rows are addressed either by index (the flat rows at the top level, in
// order) or by row object. Selection is by whole rows, several at a time
// (Ctrl and Shift clicks); the selected rows are walked in row order.
//
// The rows are plain records of the control shown through an item model of
// its own: adding rows costs their texts and nothing more, and only the rows
// on screen are turned into display text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class QTreeView;
class QModelIndex;
class CTreeListCtrl;
class TreeListModel;

class CTreeListItem {
 public:
  std::string GetText(int column = 0) const;
  uintptr_t GetData() const { return m_data; }

 private:
  friend class CTreeListCtrl;
  friend class TreeListModel;
  std::vector<std::string> m_texts;
  uintptr_t m_data = 0;
  CTreeListItem* m_parent = nullptr;
  int m_row = 0;  // place among its siblings
  std::vector<std::unique_ptr<CTreeListItem>> m_children;
};

// Markers for InsertItem (tree row): the top level, and after the last child.
inline CTreeListItem* const TLI_ROOT = nullptr;
inline CTreeListItem* const TLI_LAST = nullptr;

// Style bits of the control.
constexpr uint32_t TLC_TREELIST = 0x0001;        // rows show their tree (expand marks)
constexpr uint32_t TLC_MULTIPLESELECT = 0x0002;  // several rows may be selected
constexpr uint32_t TLC_SHOWSELALWAYS = 0x0004;   // the selection shows without focus
constexpr uint32_t TLC_GRIDROWS = 0x0008;        // alternating row colours

// Window style of Create that shows the control at once.
constexpr DWORD TLC_WS_VISIBLE = 0x10000000;

// Column formats.
constexpr int TLF_LEFT = 0;
constexpr int TLF_RIGHT = 1;
constexpr int TLF_CENTER = 2;

// GetNextItem codes.
constexpr int TLGN_NEXT = 1;

class CTreeListCtrl : public vyx::ui::Wnd {
 public:
  using POSITION = CTreeListItem*;

  CTreeListCtrl();
  ~CTreeListCtrl() override;

  // The window: `style` are window styles (WS_VISIBLE shows it at once).
  BOOL Create(DWORD style, const RECT& rc, vyx::ui::Wnd* parent, UINT id);
  uint32_t GetStyle() const { return m_style; }
  void SetStyle(uint32_t style);

  // Columns are added from 0 upward; a width of 0 hides the column.
  int InsertColumn(const char* title, int format = TLF_LEFT, int width = 100, int subItem = -1, int image = 0,
                   int selectedImage = 0);
  int GetColumnCount() const;
  // Widens every shown column to its title and the texts of the rows on
  // show (never narrower than it was); runs by itself after rows are added,
  // changed or expanded, and then calls OnColumnsFitted.
  void FitColumnsToContents();
  int GetColumnWidth(int column) const;
  // The shown columns side by side: the width the rows need to show whole.
  int ColumnsWidth() const;

  // A flat row at index `row` (clamped to the row count); the new row's index.
  int InsertItem(int row, const char* text);
  // A tree row under `parent` (TLI_ROOT: the top level) after `after`
  // (TLI_LAST: as the last child); the new row object.
  CTreeListItem* InsertItem(const char* text, CTreeListItem* parent = TLI_ROOT, CTreeListItem* after = TLI_LAST);

  // Many rows at once as the last children of `parent` (TLI_ROOT: flat rows
  // at the end): texts from column `firstColumn` on, and a value each.
  void AppendRows(std::vector<std::vector<std::string>> texts, const std::vector<uintptr_t>& data,
                  CTreeListItem* parent = TLI_ROOT, int firstColumn = 0);

  BOOL SetItemText(int row, int column, const char* text);
  BOOL SetItemText(CTreeListItem* item, const char* text, int column);
  std::string GetItemText(int row, int column) const;
  BOOL SetItemData(int row, uintptr_t data);
  BOOL SetItemData(CTreeListItem* item, uintptr_t data);
  uintptr_t GetItemData(int row) const;
  uintptr_t GetItemData(const CTreeListItem* item) const;
  void DeleteAllItems();
  // Top-level rows.
  int GetItemCount() const;
  // The top-level row at an index, or null.
  CTreeListItem* GetItem(int row) const;
  int GetChildCount(const CTreeListItem* item) const;
  CTreeListItem* GetChildItem(const CTreeListItem* item) const;
  void Expand(CTreeListItem* item, bool expand = true);

  int GetSelectedCount() const;
  POSITION GetFirstSelectedItemPosition() const;
  // The row at `pos`; `pos` moves to the next selected row (null after the last).
  CTreeListItem* GetNextSelectedItem(POSITION& pos) const;
  void SelectItem(CTreeListItem* item, bool select = true);
  void ClearSelection();

  CTreeListItem* GetRootItem() const;
  // (row, TLGN_NEXT): its next sibling, null after the last.
  CTreeListItem* GetNextItem(const CTreeListItem* item, int code) const;

  // The row under a point of the rows' area, or null.
  CTreeListItem* HitTest(POINT pt) const;
  // Centre of a row in the rows' area (for a click), {-1,-1} when not shown.
  POINT RowPoint(const CTreeListItem* item) const;
  QWidget* RowsWidget() const;

  // Selects the row under the point: only it, or added to the selection with
  // Ctrl held.
  virtual void OnRButtonDown(UINT flags, POINT pt) override;

 protected:
  QWidget* MakeWidget(QWidget* parent) override;
  // A left double-click on the rows' area (point in that area).
  void OnLButtonDblClk(UINT flags, POINT pt) override;
  // The columns were fitted to what the rows show.
  virtual void OnColumnsFitted() {}

 private:
  friend class TreeListViewportFilter;
  QTreeView* View() const;
  QModelIndex IndexOf(const CTreeListItem* item, int column = 0) const;
  CTreeListItem* ItemAt(const QModelIndex& index) const;
  CTreeListItem* Insert(CTreeListItem* parent, int at, const char* text);

  void ScheduleFit();

  uint32_t m_style = 0;
  bool m_fitPending = false;
  CTreeListItem m_root;  // the invisible parent of the top-level rows
  std::unique_ptr<TreeListModel> m_model;
  mutable std::vector<CTreeListItem*> m_walk;  // selected rows in row order
};
