#pragma once
// CSListCtrl: the progress list, a report list that colours its rows in two
// alternating colours, draws progress bars in chosen cells, keeps a private
// copy of every row's texts and sorts by a column when its header is clicked.
// Its header is the self-painted CSHeaderCtrl.
//
// Column sorting: the texts of a column are compared as
// numbers, dates (dd-mm-yyyy), times (hh:mm:ss), date-times
// (hh:mm:sssss-mm-yyyy, as the list's rows write them) or plain text.
//
// A pair is compared by value only when both texts are of the same kind;
// otherwise the kinds order the pair (numbers, dates, times, date-times, then
// text), so a column that mixes kinds still sorts in one consistent order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <list>
#include <mutex>

#include "player/controls/pictureshowwnd.h"
#include "platform/gdi/dc.h"
#include "platform/ui/wnd.h"
#include "player/controls/sheaderctrl.h"
#include "common/vyxlock/vyxlock.h"

class QScrollBar;
class QObject;

enum class SortKind { Number = 0, Date = 1, Time = 2, DateTime = 3, Text = 4 };

// The kind a text fits; the empty text is the number 0.
SortKind SortKindOf(const std::string& text);
// -1, 0 or 1 for (a, b) ascending.
int CompareSortTexts(const std::string& a, const std::string& b);

// The sort column and direction a click on `clicked` leads to: the same
// column again turns the direction round, another column sorts ascending.
struct ListSortState {
  int column = -1;
  bool ascending = true;
  void Click(int clicked) {
    ascending = clicked == column ? !ascending : true;
    column = clicked;
  }
};

// The order of `rows` (indices into it) sorted by their texts at `column`;
// a row without that column has the empty text there. Rows that compare
// equal keep their order.
std::vector<size_t> SortRowOrder(const std::vector<std::vector<std::string>>& rows, int column, bool ascending);

// One "title,width" pair of a column list.
struct ListColumnSpec {
  std::string title;
  int width = 0;
};
// Parses "title,width;title,width[;]"; parsing stops at a piece without ','.
std::vector<ListColumnSpec> ParseListColumns(const std::string& spec);
// The header's alignment character for a column format: 0 left -> '0',
// 1 right -> '2', anything else centred -> '1'.
char ListColumnAlignChar(int format);
// Draws a progress cell's box and bar (pos in percent, held to 0..100).
void DrawListProgress(vyx::Dc& dc, const RECT& cell, int pos, COLORREF colour, COLORREF frame);

struct ProgressUint {
  int column;
  int value;
};

// The record kept for every row: the texts it was added with (the sort reads
// these), the caller's value, the text colour and its progress cells.
struct ListRowData {
  std::vector<std::string> texts;
  uintptr_t user = 0;
  COLORREF textColour = 0;
  CVYXCriticalSection progressLock;
  std::vector<ProgressUint> progress;
  // Pictures a preview column shows on hover: {column, path}.
  CVYXCriticalSection imageLock;
  std::vector<std::pair<int, std::string>> images;
  // The path of the first picture of `column`, empty when none.
  std::string ImageOf(int column);
  // The position of the first progress entry of column, -1 when none.
  int ProgressOf(int column);
};

inline constexpr COLORREF kListEvenRow = RGB(240, 247, 249);
inline constexpr COLORREF kListOddRow = RGB(229, 232, 239);
inline constexpr COLORREF kListProgress = RGB(0, 240, 0);
inline constexpr int kListDefaultRowHeight = 18;
inline constexpr int kListDefaultHeaderHeight = 20;
// Messages of the list: a posted cell update (to the list), a drag moving
// and a drag ended (to its parent; wParam the dragged row).
inline constexpr UINT kListPostedUpdate = 0x07EB;
inline constexpr UINT kListDragMove = 0x07EA;
inline constexpr UINT kListDragEnd = 0x07E9;
inline constexpr int kListScrollBarWidth = 16;
// Extended styles (the list-view values): grid lines between cells, images
// in sub-items, the row under a resting pointer selected, and the whole row
// highlighted when selected.
inline constexpr DWORD kListExGridLines = 0x01;
inline constexpr DWORD kListExSubItemImages = 0x02;
inline constexpr DWORD kListExTrackSelect = 0x08;
inline constexpr DWORD kListExFullRowSelect = 0x20;
inline constexpr COLORREF kListGridLine = RGB(192, 192, 192);

// The first row shown when `row` must be visible in a page of `page` rows
// whose first row is `top`.
int ListTopForVisible(int top, int row, int page);

// The picture that follows the pointer while a row is dragged: the row's
// texts on its row colour.
class CListDragImage : public vyx::ui::Wnd {
 public:
  ~CListDragImage() override { DestroyWindow(); }
  void Begin(const std::vector<std::string>& texts, const std::vector<int>& widths, COLORREF back, POINT screen);
  void MoveTo(POINT screen);
  void End();

 protected:
  void OnPaint(HDC dc) override;
  BOOL OnEraseBkgnd(HDC) override { return TRUE; }

 private:
  std::vector<std::string> m_texts;
  std::vector<int> m_widths;
  COLORREF m_back = 0;
};

class CSListCtrl : public vyx::ui::Wnd {
 public:
  CSListCtrl();
  ~CSListCtrl() override;

  // Header colour, row height 20, the header's font, colours and gradient,
  // and the extended styles grid lines, sub-item images, track-select and
  // full-row select.
  void InitStyle(COLORREF headerColour, bool resubclass = false);
  void SetExtendedStyle(DWORD style);
  DWORD GetExtendedStyle() const { return m_dwExStyle; }
  void SetRowHeight(int height) { m_nRowHeight = height; }
  int GetRowHeight() const { return m_nRowHeight > 0 ? m_nRowHeight : kListDefaultRowHeight; }
  void SetRowColors(COLORREF even, COLORREF odd) {
    m_crEven = even;
    m_crOdd = odd;
  }
  void SetProgressColor(COLORREF c) { m_crProgress = c; }
  COLORREF RowColour(int row) const { return row % 2 == 0 ? m_crEven : m_crOdd; }

  // FALSE when a column could not be inserted (those before it stay).
  BOOL SetColumns(const std::string& spec);
  // The new column's index, -1 when it cannot be inserted.
  int InsertColumn(int column, const std::string& heading, int format, int width, int subItem = -1);
  int GetColumnCount() const { return m_nColumnCount; }

  // Adds a row at the end with one text per column (missing ones are empty,
  // extra ones ignored); returns its index.
  int AddRow(const std::vector<std::string>& texts);
  int GetItemCount() const { return static_cast<int>(m_rows.size()); }
  // The text a cell shows (the sort does not read it).
  bool SetItemText(int row, int column, const std::string& text);
  std::string GetItemText(int row, int column) const;
  BOOL SetItemData(int row, uintptr_t data);
  // The row's record when `record`, else the caller's value; 0 for no row.
  uintptr_t GetItemData(int row, bool record) const;
  void SetSelected(int row, bool selected);
  bool SetProgressCell(int row, int column);
  bool SetProgressPos(int row, int column, int pos);
  int GetProgressPos(int row, int column) const;

  BOOL DeleteItem(int row);
  BOOL DeleteAllItems();
  bool IsSelected(int row) const;
  // The first selected row, -1 when none.
  int GetSelectedRow() const;
  void SetRowTextColour(int row, COLORREF colour);

  // --- scrolling -------------------------------------------------------------
  int GetTopIndex() const { return m_nTop; }
  // Rows that fit below the header.
  int GetCountPerPage() const;
  // Scrolls so that the row is shown.
  void EnsureVisible(int row);
  // Scrolls by `rows` (negative: up), held to the rows there are.
  void Scroll(int rows);

  // --- hit tests (client coordinates) ------------------------------------------
  int HitTestRow(POINT pt) const;
  int HitTestHeader(POINT pt) const;
  int HitTestColumn(POINT pt) const;

  // --- a cell update from any thread: applied on the list's own thread ---------
  void PostCellUpdate(int row, int column, const std::string& text, COLORREF colour = static_cast<COLORREF>(-1));
  size_t PendingUpdates();

  // --- drag -----------------------------------------------------------------------
  void EnableDrag() { m_bDragEnabled = true; }
  void DisableDrag() { m_bDragEnabled = false; }
  bool IsDragging() const { return m_nDragRow >= 0 && m_bDragging; }
  const CListDragImage& DragImage() const { return m_dragImage; }

  // --- picture preview on hover ------------------------------------------------
  // Makes the popup; cells of `column` with a picture show it on hover.
  bool InitPreview(int column);
  void SetImage(int row, int column, const std::string& path);
  CPictureShowWnd& Preview() { return m_preview; }

  BOOL SortColumn(int column, BOOL ascending);
  LRESULT OnColumnClick(int column);
  int SortColumnIndex() const { return m_sort.column; }
  bool SortAscending() const { return m_sort.ascending; }

  CSHeaderCtrl& Header() { return m_header; }
  int HeaderHeight() const { return m_header.Layout(kListDefaultHeaderHeight); }
  RECT GetCellRect(int row, int column) const;
  // Paints header, rows and progress cells into dc over `client`.
  void PaintTo(vyx::Dc& dc, const RECT& client);

 protected:
  void OnPaint(HDC dc) override;
  BOOL OnEraseBkgnd(HDC dc) override;
  int OnCreate() override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;
  void OnMouseMove(UINT flags, POINT pt) override;
  void OnMouseLeave() override;

 private:
  struct PendingUpdate {
    int row;
    int column;
    std::string text;
    COLORREF colour;
  };
  LRESULT OnPostedCellUpdate(LPARAM record);
  void UpdateScrollBar();
  void HidePreview();
  struct Row {
    std::vector<std::string> cells;
    std::unique_ptr<ListRowData> data;
    bool selected = false;
  };
  Row* RowAt(int row);
  const Row* RowAt(int row) const;

  COLORREF m_crEven = kListEvenRow;
  COLORREF m_crOdd = kListOddRow;
  COLORREF m_crProgress = kListProgress;
  CSHeaderCtrl m_header;
  int m_nRowHeight = 0;
  ListSortState m_sort;
  int m_nColumnCount = 0;
  std::vector<Row> m_rows;
  int m_nTop = 0;
  QScrollBar* m_scroll = nullptr;
  QObject* m_wheelFilter = nullptr;
  std::mutex m_pendingMutex;
  std::list<std::unique_ptr<PendingUpdate>> m_pending;
  bool m_bDragEnabled = false;
  bool m_bDragging = false;
  int m_nDragRow = -1;
  POINT m_ptDragStart{};
  CListDragImage m_dragImage;
  CPictureShowWnd m_preview;
  int m_nPreviewColumn = 0;
  int m_nHoverRow = -1;
  DWORD m_dwExStyle = 0;
};
