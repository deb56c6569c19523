/*
 * An owner-painted, sortable list with its own header, a vertical scroll bar, progress-bar cells,
 * a picture preview on hover, and a floating image while a row is dragged. Each Row holds the
 * displayed cells, a selection flag and a ListRowData. That data holds the texts used for sorting,
 * the text colour, the user value, progress values and image paths, with the progress and image
 * lists each guarded by a lock. m_nTop, the index of the first visible row, ties together
 * painting, hit tests and the scroll bar. Drag and drop is reported to the parent through posted
 * messages. Cell updates from elsewhere are queued under a mutex and applied when the posted
 * message arrives.
 */
#include "player/controls/slistctrl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include <QEvent>
#include <QWheelEvent>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>
#include <QScrollBar>
#include <QWidget>

#include "platform/window/window.h"
#include "player/controls/syscolor.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when text matches `pattern`, where 'd' is a digit and any other
// character must be itself.
bool Matches(const std::string& text, const char* pattern) {
  const size_t n = std::strlen(pattern);
  // The length must match the pattern exactly, so nothing extra is allowed before or after.
  if (text.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (pattern[i] == 'd' ? !IsDigit(text[i]) : text[i] != pattern[i]) return false;
  }
  return true;
}

// Accepts only digits with at most one dot. An empty string and a lone "." both count as numbers,
// and atof reads them as 0.
bool IsNumber(const std::string& t) {
  int dots = 0;
  for (char c : t) {
    if (c == '.') {
      if (++dots > 1) return false;
    } else if (!IsDigit(c)) {
      return false;
    }
  }
  return true;
}

// Only called on texts already matched against a pattern, so each substring lies inside the text.
int Field(const std::string& t, size_t from, size_t len) { return std::atoi(t.substr(from, len).c_str()); }

template <size_t N>
int CompareFields(const std::string& a, const std::string& b, const size_t (&fields)[N][2]) {
  // Fields are given most significant first, and the first field that differs decides.
  for (const auto& f : fields) {
    const int x = Field(a, f[0], f[1]);
    const int y = Field(b, f[0], f[1]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

SortKind SortKindOf(const std::string& t) {
  // Numbers are tested first. None of the date or time patterns can pass as a number, because each
  // contains '-' or ':'.
  if (IsNumber(t)) return SortKind::Number;
  if (Matches(t, "dd-dd-dddd")) return SortKind::Date;
  if (Matches(t, "dd:dd:dd")) return SortKind::Time;
  if (Matches(t, "dd:dd:ddddd-dd-dddd")) return SortKind::DateTime;
  return SortKind::Text;
}

int CompareSortTexts(const std::string& a, const std::string& b) {
  const SortKind ka = SortKindOf(a);
  const SortKind kb = SortKindOf(b);
  // Texts of different kinds sort by the order of the SortKind enumerators, whatever their
  // content.
  if (ka != kb) return ka < kb ? -1 : 1;
  switch (ka) {
    case SortKind::Number: {
      const double x = std::atof(a.c_str());
      const double y = std::atof(b.c_str());
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case SortKind::Date: {
      // The four digits at the end are compared first, then the middle pair, then the first pair.
      // For example, "05-03-2021" sorts after "01-12-2020".
      static const size_t f[][2] = {{6, 4}, {3, 2}, {0, 2}};
      return CompareFields(a, b, f);
    }
    case SortKind::Time: {
      static const size_t f[][2] = {{0, 2}, {3, 2}, {6, 2}};
      return CompareFields(a, b, f);
    }
    case SortKind::DateTime: {
      // Compares the date part (characters 9 to 18) first, the same way as Date, and then the
      // three time pairs at 0, 3 and 6.
      static const size_t f[][2] = {{15, 4}, {12, 2}, {9, 2}, {0, 2}, {3, 2}, {6, 2}};
      return CompareFields(a, b, f);
    }
    case SortKind::Text: break;
  }
  // Other text follows the current C locale's collation. The result is folded to -1, 0 or 1.
  const int c = std::strcoll(a.c_str(), b.c_str());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::vector<size_t> SortRowOrder(const std::vector<std::vector<std::string>>& rows, int column, bool ascending) {
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // A negative column leaves the rows in their current order.
  if (column < 0) return order;
  static const std::string kEmpty;
  const size_t col = static_cast<size_t>(column);
  // A row with too few cells compares as an empty string, which SortKindOf treats as a Number.
  auto text = [&](size_t r) -> const std::string& { return col < rows[r].size() ? rows[r][col] : kEmpty; };
  // The stable sort keeps equal rows in their current order. Descending order flips the test, not
  // the result, so equal rows keep their order in both directions.
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    const int c = CompareSortTexts(text(x), text(y));
    return ascending ? c < 0 : c > 0;
  });
  return order;
}

// --- the progress list ---------------------------------------------------------

std::vector<ListColumnSpec> ParseListColumns(const std::string& spec) {
  // Reads "title,width;title,width". For example, "Name,120;Size,80" gives {Name, 120} and {Size,
  // 80}. The last entry needs no ';', and parsing stops at the first piece that has no comma.
  std::vector<ListColumnSpec> out;
  size_t pos = 0;
  while (pos < spec.size()) {
    const size_t comma = spec.find(',', pos);
    if (comma == std::string::npos) break;
    size_t end = spec.find(';', comma + 1);
    if (end == std::string::npos) end = spec.size();
    out.push_back({spec.substr(pos, comma - pos), std::atoi(spec.substr(comma + 1, end - comma - 1).c_str())});
    pos = end + 1;
  }
  return out;
}

// The inverse of HeaderAlignFlag's characters: format 0 aligns left, 1 aligns right, and anything
// else centres.
char ListColumnAlignChar(int format) {
  switch (format) {
    case 0: return '0';
    case 1: return '2';
    default: return '1';
  }
}

void DrawListProgress(vyx::Dc& dc, const RECT& cell, int pos, COLORREF colour, COLORREF frame) {
  const RECT box{cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1};
  // A cell of 2 pixels or less across gets nothing drawn.
  if (box.right <= box.left || box.bottom <= box.top) return;
  dc.frameRect(box, frame);
  if (pos <= 0) return;
  pos = std::min(pos, 100);
  // For example, a cell 102 wide gives a box 100 wide. At pos 50 the fill is 50 pixels, and the
  // bar runs from box.left + 2 to box.left + 48. Values above 100 draw as 100.
  const int filled = box.Width() * pos / 100;
  const RECT bar{box.left + 2, box.top + 2, box.left + filled - 2, box.bottom - 2};
  if (bar.right <= bar.left) return;
  int r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
  // The bar darkens by 8 per pixel row, and no component goes below 0.
  for (int y = bar.top; y < bar.bottom; ++y) {
    dc.fillRect(RECT{bar.left, y, bar.right, y + 1}, RGB(r, g, b));
    r = std::max(0, r - 8);
    g = std::max(0, g - 8);
    b = std::max(0, b - 8);
  }
}

std::string ListRowData::ImageOf(int column) {
  CVYXLock lock(&imageLock);
  lock.Lock();
  // When a column has more than one image, the first one added wins.
  for (const auto& [c, path] : images)
    if (c == column) return path;
  return {};
}

// Returns the smallest change of top that shows row. For example, top 10 and page 5 with row 17
// give 13, so rows 13 to 17 show; row 8 gives 8. A page below 1 counts as 1.
int ListTopForVisible(int top, int row, int page) {
  if (page < 1) page = 1;
  if (row < top) return row;
  if (row >= top + page) return row - page + 1;
  return top;
}

namespace {

// Wheel turns over the list scroll it.
class ListWheelFilter : public QObject {
 public:
  explicit ListWheelFilter(CSListCtrl* list) : m_list(list) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Wheel) return QObject::eventFilter(o, e);
    const int delta = static_cast<QWheelEvent*>(e)->angleDelta().y();
    // Each wheel event scrolls 3 rows in its direction, whatever the size of the delta. All wheel
    // events are swallowed.
    if (delta != 0) m_list->Scroll(delta > 0 ? -3 : 3);
    return true;
  }

 private:
  CSListCtrl* m_list;
};

}  // namespace

void CListDragImage::Begin(const std::vector<std::string>& texts, const std::vector<int>& widths, COLORREF back,
                           POINT screen) {
  m_texts = texts;
  m_widths = widths;
  m_back = back;
  int width = 0;
  for (int w : widths) width += w;
  // The popup is created only once, then reused for later drags.
  if (!IsWindowCreated()) {
    if (!CreateEx(nullptr, 0, RECT{0, 0, 1, 1}, false)) return;
    if (QWidget* w = widget()) {
      w->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
      w->setAttribute(Qt::WA_ShowWithoutActivating);
      // The popup takes no focus and lets mouse events through, so the list keeps getting the
      // moves and the release of the drag.
      w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
  }
  // As wide as all the columns together, at least 1 pixel, and one default row tall.
  MoveWindow(RECT{screen.x, screen.y, screen.x + std::max(width, 1), screen.y + kListDefaultRowHeight}, true);
  ShowWindow(SW_SHOW);
  Invalidate();
}

void CListDragImage::MoveTo(POINT screen) {
  if (IsWindowCreated()) SetWindowPos(screen.x, screen.y);
}

void CListDragImage::End() {
  if (IsWindowCreated()) ShowWindow(SW_HIDE);
}

void CListDragImage::OnPaint(HDC dc) {
  if (!dc) return;
  const RECT c = GetClientRect();
  dc->fillRect(c, m_back);
  dc->frameRect(c, RGB(0, 0, 0));
  dc->setBkMode(TRANSPARENT);
  dc->setTextColor(RGB(0, 0, 0));
  int x = 0;
  // Only columns that have both a text and a width are drawn, each inset 2 pixels on either side.
  for (size_t i = 0; i < m_texts.size() && i < m_widths.size(); ++i) {
    RECT r{x + 2, 0, x + m_widths[i] - 2, c.bottom};
    dc->drawText(m_texts[i], &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    x += m_widths[i];
  }
}

int ListRowData::ProgressOf(int column) {
  CVYXLock lock(&progressLock);
  lock.Lock();
  for (const ProgressUint& p : progress)
    if (p.column == column) return p.value;
  // -1 means the column has no progress cell. PaintTo uses this to choose plain text.
  return -1;
}

CSListCtrl::CSListCtrl() {
  OnMessage(kListPostedUpdate, [this](WPARAM, LPARAM lp) -> LRESULT { return OnPostedCellUpdate(lp); });
}

CSListCtrl::~CSListCtrl() {
  // The window goes first, then the wheel filter that was installed on its widget.
  DestroyWindow();
  delete m_wheelFilter;
}

int CSListCtrl::OnCreate() {
  if (QWidget* w = widget()) {
    w->setMouseTracking(true);
    m_scroll = new QScrollBar(Qt::Vertical, w);
    m_scroll->hide();
    // Dragging the scroll bar moves m_nTop. UpdateScrollBar blocks this signal while it sets the
    // value itself.
    QObject::connect(m_scroll, &QScrollBar::valueChanged, m_scroll, [this](int v) {
      if (v != m_nTop) {
        m_nTop = v;
        Invalidate();
      }
    });
    m_wheelFilter = new ListWheelFilter(this);
    w->installEventFilter(m_wheelFilter);
  }
  return 0;
}

void CSListCtrl::OnSize(UINT type, int cx, int cy) {
  vyx::ui::Wnd::OnSize(type, cx, cy);
  if (QWidget* w = widget(); w && cx > 0 && cy > 0) {
    // A rounded window with 5-pixel corner ellipses.
    QPainterPath path;
    path.addRoundedRect(0, 0, cx, cy, 2.5, 2.5);
    // The mask comes from the fill polygon of a rounded rectangle with 2.5-pixel radii.
    w->setMask(QRegion(path.toFillPolygon().toPolygon()));
  }
  // A new size changes how many rows fit, so the top is clamped again.
  UpdateScrollBar();
}

int CSListCtrl::GetCountPerPage() const {
  const RECT c = GetClientRect();
  // Counts whole rows only. For example, a client 200 high with a 20-pixel header and 20-pixel
  // rows gives 9.
  const int rows = (c.bottom - HeaderHeight()) / GetRowHeight();
  return rows > 0 ? rows : 0;
}

void CSListCtrl::UpdateScrollBar() {
  const int page = GetCountPerPage();
  // For example, 30 items with 9 rows per page give maxTop 21. The clamp is applied to m_nTop even
  // before the scroll bar exists.
  const int maxTop = std::max(0, GetItemCount() - std::max(page, 1));
  if (m_nTop > maxTop) m_nTop = maxTop;
  if (!m_scroll) return;
  const RECT c = GetClientRect();
  const int header = HeaderHeight();
  // The bar sits along the right edge, below the header.
  m_scroll->setGeometry(c.right - kListScrollBarWidth, header, kListScrollBarWidth, std::max(0, c.bottom - header));
  m_scroll->blockSignals(true);
  m_scroll->setRange(0, maxTop);
  m_scroll->setPageStep(std::max(page, 1));
  m_scroll->setValue(m_nTop);
  m_scroll->blockSignals(false);
  // The bar is shown only when not every row fits.
  m_scroll->setVisible(maxTop > 0);
}

void CSListCtrl::EnsureVisible(int row) {
  if (row < 0 || row >= GetItemCount()) return;
  m_nTop = ListTopForVisible(m_nTop, row, GetCountPerPage());
  UpdateScrollBar();
  Invalidate();
}

void CSListCtrl::Scroll(int rows) {
  const int maxTop = std::max(0, GetItemCount() - std::max(GetCountPerPage(), 1));
  m_nTop = std::clamp(m_nTop + rows, 0, maxTop);
  UpdateScrollBar();
  Invalidate();
}

int CSListCtrl::HitTestHeader(POINT pt) const {
  // A point in the header band that lies right of every column gives -1.
  if (pt.y < 0 || pt.y >= HeaderHeight()) return -1;
  return HitTestColumn(pt);
}

int CSListCtrl::HitTestColumn(POINT pt) const {
  for (int c = 0; c < m_header.GetItemCount(); ++c) {
    // Only x is compared, since the header's item rectangles start at x = 0 and do not scroll.
    const RECT h = m_header.GetItemRect(c, 0);
    if (pt.x >= h.left && pt.x < h.right) return c;
  }
  return -1;
}

int CSListCtrl::HitTestRow(POINT pt) const {
  const int header = HeaderHeight();
  if (pt.y < header || pt.x < 0) return -1;
  // For example, with a 20-pixel header, 20-pixel rows and top 5, y = 65 gives row 5 + 45 / 20 =
  // 7.
  const int row = m_nTop + (pt.y - header) / GetRowHeight();
  return row < GetItemCount() ? row : -1;
}

BOOL CSListCtrl::DeleteItem(int row) {
  if (row < 0 || row >= GetItemCount()) return FALSE;
  m_rows.erase(m_rows.begin() + row);
  // A preview that belongs to the deleted row is hidden.
  if (m_nHoverRow == row) HidePreview();
  UpdateScrollBar();
  Invalidate();
  return TRUE;
}

BOOL CSListCtrl::DeleteAllItems() {
  m_rows.clear();
  m_nTop = 0;
  HidePreview();
  UpdateScrollBar();
  Invalidate();
  return TRUE;
}

bool CSListCtrl::IsSelected(int row) const {
  const Row* r = RowAt(row);
  return r && r->selected;
}

int CSListCtrl::GetSelectedRow() const {
  for (int i = 0; i < GetItemCount(); ++i)
    if (m_rows[static_cast<size_t>(i)].selected) return i;
  return -1;
}

void CSListCtrl::SetRowTextColour(int row, COLORREF colour) {
  Row* r = RowAt(row);
  if (!r || !r->data) return;
  r->data->textColour = colour;
  Invalidate();
}

void CSListCtrl::PostCellUpdate(int row, int column, const std::string& text, COLORREF colour) {
  // The record is owned by m_pending, and the message carries only its address. The handler looks
  // that address up, so a message whose record is already gone does nothing.
  auto record = std::make_unique<PendingUpdate>(PendingUpdate{row, column, text, colour});
  PendingUpdate* p = record.get();
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pending.push_back(std::move(record));
  }
  // A list without a window frees the record with itself.
  if (HWND h = GetSafeHwnd())
    ::PostMessage(h, kListPostedUpdate, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(p));
}

size_t CSListCtrl::PendingUpdates() {
  std::lock_guard<std::mutex> lock(m_pendingMutex);
  return m_pending.size();
}

LRESULT CSListCtrl::OnPostedCellUpdate(LPARAM record) {
  std::unique_ptr<PendingUpdate> update;
  {
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
      // Matches by address only. The record is taken out under the lock, and the cell is changed
      // after the lock is released.
      if (reinterpret_cast<LPARAM>(it->get()) == record) {
        update = std::move(*it);
        m_pending.erase(it);
        break;
      }
    }
  }
  if (!update) return 0;
  SetItemText(update->row, update->column, update->text);
  // A colour of (COLORREF)-1 leaves the row's text colour as it was.
  if (update->colour != static_cast<COLORREF>(-1)) SetRowTextColour(update->row, update->colour);
  return 0;
}

bool CSListCtrl::InitPreview(int column) {
  m_nPreviewColumn = column;
  // Only cells in this column show a preview, and only when the popup window was created.
  return m_preview.CreatePopup();
}

void CSListCtrl::SetImage(int row, int column, const std::string& path) {
  Row* r = RowAt(row);
  if (!r || !r->data) return;
  CVYXLock lock(&r->data->imageLock);
  lock.Lock();
  // Appends without replacing, so ImageOf keeps returning the first path given for a column.
  r->data->images.emplace_back(column, path);
}

void CSListCtrl::HidePreview() {
  m_nHoverRow = -1;
  if (m_preview.IsWindowCreated()) m_preview.ShowWindow(SW_HIDE);
}

void CSListCtrl::OnLButtonDown(UINT flags, POINT pt) {
  const int column = HitTestHeader(pt);
  // A click in the header sorts by that column and does not change the selection.
  if (column >= 0) {
    OnColumnClick(column);
    return;
  }
  const int row = HitTestRow(pt);
  const bool toggle = (flags & MK_CONTROL) != 0;
  for (int i = 0; i < GetItemCount(); ++i) {
    bool& sel = m_rows[static_cast<size_t>(i)].selected;
    // A plain click selects only the row under the pointer, and a click below the rows clears
    // every selection. With Ctrl held, the clicked row toggles and the others keep their state.
    sel = i == row ? (toggle ? !sel : true) : (toggle && sel);
  }
  Invalidate();
  // A drag is only armed here. It starts in OnMouseMove once the pointer has moved far enough.
  if (row >= 0 && m_bDragEnabled) {
    m_nDragRow = row;
    m_bDragging = false;
    m_ptDragStart = pt;
  }
}

void CSListCtrl::OnMouseMove(UINT flags, POINT pt) {
  if (m_nDragRow >= 0 && (flags & MK_LBUTTON)) {
    POINT screen = pt;
    ClientToScreen(&screen);
    screen.x -= 100;  // the image hangs left of the pointer
    // The drag starts once the pointer moves more than 4 pixels on either axis, so a plain click
    // never starts one.
    if (!m_bDragging && (std::abs(pt.x - m_ptDragStart.x) > 4 || std::abs(pt.y - m_ptDragStart.y) > 4)) {
      m_bDragging = true;
      SetCapture();
      if (const Row* r = RowAt(m_nDragRow))
        m_dragImage.Begin(r->cells, m_header.m_widths, RowColour(m_nDragRow), screen);
    }
    if (m_bDragging) {
      m_dragImage.MoveTo(screen);
      if (vyx::ui::Wnd* parent = GetParent()) {
        POINT p = screen;
        parent->ScreenToClient(&p);
        // The parent gets the row and the image's position in the parent's client coordinates,
        // packed as x low and y high.
        parent->PostMessage(kListDragMove, static_cast<WPARAM>(m_nDragRow), MAKELPARAM(p.x, p.y));
      }
    }
    // While a row is pressed, moves neither track-select nor preview.
    return;
  }
  const int row = HitTestRow(pt);
  // Track-select: the row under the pointer becomes the one selected.
  if ((m_dwExStyle & kListExTrackSelect) && !(flags & (MK_LBUTTON | MK_RBUTTON)) && row >= 0 && !IsSelected(row)) {
    for (int i = 0; i < GetItemCount(); ++i) m_rows[static_cast<size_t>(i)].selected = i == row;
    Invalidate();
  }
  // The picture of a hovered preview cell.
  const int column = HitTestColumn(pt);
  // Leaving the preview column or the rows hides any preview that is showing.
  if (!m_preview.IsWindowCreated() || row < 0 || column != m_nPreviewColumn) {
    if (m_nHoverRow >= 0) HidePreview();
    return;
  }
  // The popup is placed again only when the pointer reaches a different row.
  if (row == m_nHoverRow) return;
  const Row* r = RowAt(row);
  const std::string path = r && r->data ? r->data->ImageOf(column) : std::string();
  if (path.empty()) {
    HidePreview();
    return;
  }
  RECT cell = GetCellRect(row, column);
  ClientToScreen(&cell);
  POINT cursor = pt;
  ClientToScreen(&cursor);
  m_preview.ShowPictureAt(path, cell, cursor);
  m_preview.ShowWindow(SW_SHOW);
  m_nHoverRow = row;
}

void CSListCtrl::OnLButtonUp(UINT, POINT) {
  if (m_bDragging) {
    ReleaseCapture();
    m_dragImage.End();
    // The parent hears of the drop only when a drag actually started. A click alone sends nothing.
    if (vyx::ui::Wnd* parent = GetParent()) parent->PostMessage(kListDragEnd, static_cast<WPARAM>(m_nDragRow), 0);
  }
  m_bDragging = false;
  m_nDragRow = -1;
}

void CSListCtrl::OnMouseLeave() { HidePreview(); }

void CSListCtrl::InitStyle(COLORREF headerColour, bool) {
  SetRowHeight(20);
  m_header.m_fHeightScale = 1.0f;
  m_header.m_nFontHeight = 12;
  m_header.m_nFontWidth = 0;
  m_header.m_crText = RGB(255, 255, 255);
  m_header.m_R = GetRValue(headerColour);
  m_header.m_G = GetGValue(headerColour);
  m_header.m_B = GetBValue(headerColour);
  m_header.m_nGradientStep = 8;
  // Replaces every extended style with the four listed.
  SetExtendedStyle(kListExGridLines | kListExSubItemImages | kListExTrackSelect | kListExFullRowSelect);
}

void CSListCtrl::SetExtendedStyle(DWORD style) {
  m_dwExStyle = style;
  Invalidate();
}

BOOL CSListCtrl::SetColumns(const std::string& spec) {
  for (const ListColumnSpec& c : ParseListColumns(spec)) {
    // Format 2 centres every column. The first failure stops the loop and returns FALSE, and the
    // columns already added stay.
    if (InsertColumn(m_nColumnCount, c.title, 2, c.width) == -1) return FALSE;
    ++m_nColumnCount;
  }
  return TRUE;
}

int CSListCtrl::InsertColumn(int column, const std::string& heading, int format, int width, int) {
  const int count = m_header.GetItemCount();
  // column == count appends. Every other value outside 0..count is refused.
  if (column < 0 || column > count || width < 0) return -1;
  const size_t at = static_cast<size_t>(column);
  // Title, alignment and width go in at the column's place so that they stay
  // in step with the columns after them.
  m_header.m_titles.insert(
      m_header.m_titles.begin() + static_cast<std::ptrdiff_t>(std::min(at, m_header.m_titles.size())), heading);
  m_header.m_align.insert(std::min(at, m_header.m_align.size()), 1, ListColumnAlignChar(format));
  m_header.m_widths.insert(m_header.m_widths.begin() + static_cast<std::ptrdiff_t>(at), width);
  // Each row gets an empty cell at the new place so that its cells stay lined up with the header.
  for (Row& r : m_rows)
    r.cells.insert(r.cells.begin() + static_cast<std::ptrdiff_t>(std::min(at, r.cells.size())), std::string());
  Invalidate();
  return column;
}

CSListCtrl::Row* CSListCtrl::RowAt(int row) {
  return row >= 0 && row < GetItemCount() ? &m_rows[static_cast<size_t>(row)] : nullptr;
}

const CSListCtrl::Row* CSListCtrl::RowAt(int row) const {
  return row >= 0 && row < GetItemCount() ? &m_rows[static_cast<size_t>(row)] : nullptr;
}

int CSListCtrl::AddRow(const std::vector<std::string>& texts) {
  Row r;
  r.data = std::make_unique<ListRowData>();
  // The sort texts are sized to m_nColumnCount and the display cells to the larger of that and the
  // header's count. Extra texts are dropped.
  r.data->texts.resize(static_cast<size_t>(m_nColumnCount));
  for (size_t i = 0; i < r.data->texts.size() && i < texts.size(); ++i) r.data->texts[i] = texts[i];
  r.cells.resize(static_cast<size_t>(std::max(m_header.GetItemCount(), m_nColumnCount)));
  for (size_t i = 0; i < r.cells.size() && i < r.data->texts.size(); ++i) r.cells[i] = r.data->texts[i];
  m_rows.push_back(std::move(r));
  UpdateScrollBar();
  Invalidate();
  return GetItemCount() - 1;
}

bool CSListCtrl::SetItemText(int row, int column, const std::string& text) {
  Row* r = RowAt(row);
  if (!r || column < 0 || static_cast<size_t>(column) >= r->cells.size()) return false;
  // Only the displayed cell changes. SortColumn still sorts on the texts given to AddRow.
  r->cells[static_cast<size_t>(column)] = text;
  Invalidate();
  return true;
}

std::string CSListCtrl::GetItemText(int row, int column) const {
  const Row* r = RowAt(row);
  if (!r || column < 0 || static_cast<size_t>(column) >= r->cells.size()) return {};
  return r->cells[static_cast<size_t>(column)];
}

BOOL CSListCtrl::SetItemData(int row, uintptr_t data) {
  Row* r = RowAt(row);
  if (!r || !r->data) return FALSE;
  r->data->user = data;
  return TRUE;
}

uintptr_t CSListCtrl::GetItemData(int row, bool record) const {
  const Row* r = RowAt(row);
  if (!r || !r->data) return 0;
  // With record set, the address of the row's ListRowData is returned instead of the user value.
  return record ? reinterpret_cast<uintptr_t>(r->data.get()) : r->data->user;
}

void CSListCtrl::SetSelected(int row, bool selected) {
  if (Row* r = RowAt(row)) {
    r->selected = selected;
    Invalidate();
  }
}

bool CSListCtrl::SetProgressCell(int row, int column) {
  Row* r = RowAt(row);
  if (!r || !r->data) return false;
  CVYXLock lock(&r->data->progressLock);
  lock.Lock();
  // The cell starts at 0, which draws an empty framed bar. PaintTo then draws it as a progress
  // cell instead of plain text.
  r->data->progress.push_back({column, 0});
  return true;
}

bool CSListCtrl::SetProgressPos(int row, int column, int pos) {
  Row* r = RowAt(row);
  if (!r || !r->data) return false;
  {
    CVYXLock lock(&r->data->progressLock);
    lock.Lock();
    // The first progress entry for the column is updated. The value is stored as given, and
    // DrawListProgress limits what it draws.
    for (ProgressUint& p : r->data->progress) {
      if (p.column == column) {
        p.value = pos;
        break;
      }
    }
  }
  Invalidate();
  // Returns true for any existing row, even when the column has no progress cell.
  return true;
}

int CSListCtrl::GetProgressPos(int row, int column) const {
  const Row* r = RowAt(row);
  return r && r->data ? r->data->ProgressOf(column) : -1;
}

BOOL CSListCtrl::SortColumn(int column, BOOL ascending) {
  m_sort.column = column;
  m_sort.ascending = ascending != FALSE;
  std::vector<std::vector<std::string>> texts;
  texts.reserve(m_rows.size());
  // Rows without data sort as if every cell were empty.
  for (const Row& r : m_rows) texts.push_back(r.data ? r.data->texts : std::vector<std::string>{});
  const std::vector<size_t> order = SortRowOrder(texts, column, m_sort.ascending);
  std::vector<Row> sorted;
  sorted.reserve(m_rows.size());
  // The rows are moved, so their selection, cells and data all go with them.
  for (size_t i : order) sorted.push_back(std::move(m_rows[i]));
  m_rows = std::move(sorted);
  Invalidate();
  return TRUE;
}

LRESULT CSListCtrl::OnColumnClick(int column) {
  ListSortState next = m_sort;
  next.Click(column);
  SortColumn(next.column, next.ascending ? TRUE : FALSE);
  return 0;
}

RECT CSListCtrl::GetCellRect(int row, int column) const {
  const RECT h = m_header.GetItemRect(column, 0);
  // Rows above m_nTop get a top above the header, which is negative once they are far enough up.
  const int top = HeaderHeight() + (row - m_nTop) * GetRowHeight();
  return RECT{h.left, top, h.right, top + GetRowHeight()};
}

void CSListCtrl::PaintTo(vyx::Dc& dc, const RECT& client) {
  const int headerH = HeaderHeight();
  const int rowH = GetRowHeight();
  // Background: banded in the row colours below the header, as far down as
  // the client reaches.
  dc.fillRect(RECT{client.left, headerH, client.right, client.bottom}, m_crOdd);
  // The bands go all the way down the client, past the last row.
  for (int i = 0; headerH + i * rowH < client.bottom; ++i)
    dc.fillRect(RECT{client.left, headerH + i * rowH, client.right, headerH + (i + 1) * rowH}, RowColour(m_nTop + i));
  m_header.PaintTo(dc, RECT{client.left, 0, client.right, headerH});

  const int oldMode = dc.bkMode();
  dc.setBkMode(TRANSPARENT);
  for (int i = m_nTop; i < GetItemCount(); ++i) {
    const Row& row = m_rows[static_cast<size_t>(i)];
    // Stops at the first row that starts below the client.
    if (headerH + (i - m_nTop) * rowH >= client.bottom) break;
    for (int c = 0; c < m_header.GetItemCount(); ++c) {
      const RECT cell = GetCellRect(i, c);
      COLORREF text = row.data ? row.data->textColour : RGB(0, 0, 0);
      COLORREF back = RowColour(i);
      // Without full-row select only the first cell shows the selection.
      const bool highlighted = row.selected && (c == 0 || (m_dwExStyle & kListExFullRowSelect));
      const int pos = row.data ? row.data->ProgressOf(c) : -1;
      const std::string label = static_cast<size_t>(c) < row.cells.size() ? row.cells[static_cast<size_t>(c)] : "";
      if (pos == -1) {
        if (highlighted) {
          back = GetSysColor(COLOR_HIGHLIGHT);
          text = GetSysColor(COLOR_HIGHLIGHTTEXT);
        }
        dc.fillRect(cell, back);
        dc.setTextColor(text);
        // Plain text is inset 2 pixels on each side. Progress text uses the whole cell.
        RECT tr{cell.left + 2, cell.top, cell.right - 2, cell.bottom};
        dc.drawText(label, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        continue;
      }
      // A progress cell of a selected row: highlight ground, and its text in
      // the highlight text colour so that it stays readable.
      if (highlighted) {
        back = GetSysColor(COLOR_HIGHLIGHT);
        text = GetSysColor(COLOR_HIGHLIGHTTEXT);
      }
      dc.fillRect(cell, back);
      // The progress colour stays the same whether or not the row is selected.
      DrawListProgress(dc, cell, pos, m_crProgress, RGB(0, 0, 0));
      if (!label.empty()) {
        dc.setTextColor(text);
        RECT tr = cell;
        dc.drawText(label, &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      }
    }
  }
  dc.setBkMode(oldMode);
  // Row lines lie on the last pixel row of each row, and column lines on the last pixel column of
  // each column.
  if (m_dwExStyle & kListExGridLines) {
    // A line under every row and right of every column, down the client.
    for (int y = headerH + rowH - 1; y < client.bottom; y += rowH)
      dc.fillRect(RECT{client.left, y, client.right, y + 1}, kListGridLine);
    for (int c = 0; c < m_header.GetItemCount(); ++c) {
      const int x = m_header.GetItemRect(c, 0).right - 1;
      dc.fillRect(RECT{x, headerH, x + 1, client.bottom}, kListGridLine);
    }
  }
}

void CSListCtrl::OnPaint(HDC dc) {
  if (dc) PaintTo(*dc, GetClientRect());
}

BOOL CSListCtrl::OnEraseBkgnd(HDC) { return TRUE; }
