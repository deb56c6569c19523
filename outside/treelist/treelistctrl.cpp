/*
 * Shows a tree of CTreeListItem rows in a QTreeView through a TreeListModel. Each row owns its
 * children through unique_ptr and keeps its own row number and parent, and the control's hidden
 * root holds the top-level rows. Insertions and text changes go through the model's begin/end
 * calls so the view follows them, while selection lives in the view's selection model. The
 * insertion calls do nothing until the view exists, and the selection calls do nothing or return
 * nothing or 0 without it. A selection walk is built as a sorted list of row pointers, and a
 * POSITION is a pointer into that list. Row inserts, text changes and expansion schedule one
 * deferred column fit, which only ever widens. A viewport filter sends left double-clicks to
 * OnLButtonDblClk.
 */
#include "outside/treelist/treelistctrl.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// An unknown format falls back to left alignment. Every alignment is also centred vertically.
Qt::Alignment AlignmentOf(int format) {
  switch (format) {
    case TLF_RIGHT: return Qt::AlignRight | Qt::AlignVCenter;
    case TLF_CENTER: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// Maps Qt's buttons and modifiers to MK_ flags. Other buttons and modifiers are dropped.
UINT KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  UINT f = 0;
  if (buttons & Qt::LeftButton) f |= MK_LBUTTON;
  if (buttons & Qt::RightButton) f |= MK_RBUTTON;
  if (mods & Qt::ControlModifier) f |= MK_CONTROL;
  if (mods & Qt::ShiftModifier) f |= MK_SHIFT;
  return f;
}

// Rows from the root down to `item`: compared, they give the row order.
std::vector<int> PathOf(const CTreeListItem* item, const CTreeListItem* root, int (*rowOf)(const CTreeListItem*),
                        const CTreeListItem* (*parentOf)(const CTreeListItem*)) {
  std::vector<int> path;
  // Climbs parents until the root or null, then reverses. For example, the second child of
  // top-level row 0 gives [0, 1].
  for (const CTreeListItem* i = item; i && i != root; i = parentOf(i)) path.push_back(rowOf(i));
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

// The rows of the control as an item model: one index per row and column,
// its internal pointer the row record.
class TreeListModel : public QAbstractItemModel {
 public:
  // The model only points at the root, which the control owns.
  explicit TreeListModel(CTreeListItem* root) : m_root(root) {}

  CTreeListItem* Node(const QModelIndex& index) const {
    // An invalid index stands for the hidden root, so top-level queries pass an empty parent
    // index.
    return index.isValid() ? static_cast<CTreeListItem*>(index.internalPointer()) : m_root;
  }
  QModelIndex IndexOf(const CTreeListItem* item, int column) const {
    // The root and null map to the invalid index, which is what Qt uses for the top level. The
    // index uses the cached m_row, so that value must stay current.
    if (!item || item == m_root) return {};
    return createIndex(item->m_row, column, const_cast<CTreeListItem*>(item));
  }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    const CTreeListItem* p = Node(parent);
    // A row or column out of range gives an invalid index.
    if (row < 0 || column < 0 || column >= columnCount() || row >= static_cast<int>(p->m_children.size())) return {};
    return createIndex(row, column, p->m_children[static_cast<size_t>(row)].get());
  }
  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    // A top-level row's parent is the root, which IndexOf turns into an invalid index.
    return IndexOf(Node(child)->m_parent, 0);
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // Only column 0 carries children, so the view never looks for children under other columns.
    if (parent.column() > 0) return 0;
    return static_cast<int>(Node(parent)->m_children.size());
  }
  int columnCount(const QModelIndex& = {}) const override { return static_cast<int>(m_titles.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) {
      const auto& texts = Node(index)->m_texts;
      const size_t c = static_cast<size_t>(index.column());
      // A row with fewer texts than there are columns shows empty cells for the rest.
      return c < texts.size() ? vyx::ui::FromUtf8(texts[c]) : QString();
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignmentOf(FormatOf(index.column())));
    return {};
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return vyx::ui::FromUtf8(m_titles[static_cast<size_t>(section)]);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(AlignmentOf(FormatOf(section)));
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    // Rows can be enabled and selected, but not edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  // The begin/end pair tells attached views about the new last column before they ask for its
  // data.
  int AddColumn(const std::string& title, int format) {
    const int col = columnCount();
    beginInsertColumns({}, col, col);
    m_titles.push_back(title);
    m_formats.push_back(format);
    endInsertColumns();
    return col;
  }
  // Puts `rows` under `parent` from place `at` on.
  void AddRows(CTreeListItem* parent, int at, std::vector<std::unique_ptr<CTreeListItem>> rows) {
    if (rows.empty()) return;
    auto& kids = parent->m_children;
    // The place is clamped, so 99 with three children gives 3 (an append) and a negative place
    // gives 0.
    at = std::clamp(at, 0, static_cast<int>(kids.size()));
    beginInsertRows(IndexOf(parent, 0), at, at + static_cast<int>(rows.size()) - 1);
    for (auto& r : rows) r->m_parent = parent;
    kids.insert(kids.begin() + at, std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    // Every row from `at` on has shifted, so their cached row numbers are rewritten. IndexOf and
    // the sibling walk both read those numbers.
    for (size_t i = static_cast<size_t>(at); i < kids.size(); ++i) kids[i]->m_row = static_cast<int>(i);
    endInsertRows();
  }
  void Clear() {
    beginResetModel();
    // Clearing the children frees every row, since they are owned through unique_ptr.
    m_root->m_children.clear();
    endResetModel();
  }
  void TextChanged(CTreeListItem* item, int column) {
    const QModelIndex i = IndexOf(item, column);
    // A change to one cell emits dataChanged, which the connection made in MakeWidget turns into a
    // scheduled fit.
    emit dataChanged(i, i, {Qt::DisplayRole});
  }

 private:
  int FormatOf(int column) const {
    // An unknown column falls back to TLF_LEFT.
    return column >= 0 && column < static_cast<int>(m_formats.size()) ? m_formats[static_cast<size_t>(column)]
                                                                      : TLF_LEFT;
  }
  CTreeListItem* m_root;
  std::vector<std::string> m_titles;
  std::vector<int> m_formats;
};

// Mouse input on the rows' area (the view's viewport) reaches the control's
// handlers: a left double-click goes to OnLButtonDblClk instead of the view's
// own expand behaviour.
class TreeListViewportFilter : public QObject {
 public:
  explicit TreeListViewportFilter(CTreeListCtrl* owner) : m_owner(owner) {}
  bool eventFilter(QObject*, QEvent* ev) override {
    // Events other than a left double-click pass through to the view.
    if (ev->type() != QEvent::MouseButtonDblClick) return false;
    auto* me = static_cast<QMouseEvent*>(ev);
    if (me->button() != Qt::LeftButton) return false;
    // The position is in viewport coordinates, the same ones indexAt and HitTest use.
    const QPoint p = me->position().toPoint();
    m_owner->OnLButtonDblClk(KeyFlags(me->buttons(), me->modifiers()), POINT{p.x(), p.y()});
    // Returning true keeps the view from handling the double-click at all, so any selection change
    // comes from the handler.
    return true;
  }

 private:
  CTreeListCtrl* m_owner;
};

std::string CTreeListItem::GetText(int column) const {
  // A column out of range gives an empty string.
  return column >= 0 && static_cast<size_t>(column) < m_texts.size() ? m_texts[static_cast<size_t>(column)]
                                                                     : std::string();
}

// The model is built against the hidden root before any window exists, so columns can be added
// early.
CTreeListCtrl::CTreeListCtrl() : m_model(std::make_unique<TreeListModel>(&m_root)) { SetSelfPainted(false); }

// The window is torn down first, while the model and the control that the view, its filter and its
// lambdas point to still exist.
CTreeListCtrl::~CTreeListCtrl() { DestroyWindow(); }

QWidget* CTreeListCtrl::MakeWidget(QWidget* parent) {
  auto* view = new QTreeView(parent);
  view->setModel(m_model.get());
  // Clicks select whole rows and can extend the selection, editing is off, and double-clicks do
  // not expand. Create then applies the stored style on top of these settings.
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setRootIsDecorated(false);
  view->setUniformRowHeights(true);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setExpandsOnDoubleClick(false);
  view->header()->setStretchLastSection(false);
  view->header()->setSectionsMovable(false);
  auto* filter = new TreeListViewportFilter(this);
  // Parenting the filter to the view deletes the filter with the view.
  filter->setParent(view);
  view->viewport()->installEventFilter(filter);
  // Columns fit what they show once a batch of changes is done.
  QObject::connect(m_model.get(), &QAbstractItemModel::rowsInserted, view, [this] { ScheduleFit(); });
  QObject::connect(m_model.get(), &QAbstractItemModel::dataChanged, view, [this] { ScheduleFit(); });
  QObject::connect(view, &QTreeView::expanded, view, [this] { ScheduleFit(); });
  return view;
}

void CTreeListCtrl::ScheduleFit() {
  QTreeView* v = View();
  // The pending flag merges a burst of signals into a single fit on the next pass of the event
  // loop.
  if (!v || m_fitPending) return;
  m_fitPending = true;
  // Using the view as the timer's context means the fit is skipped if the view is destroyed first.
  QTimer::singleShot(0, v, [this] {
    m_fitPending = false;
    FitColumnsToContents();
  });
}

void CTreeListCtrl::FitColumnsToContents() {
  QTreeView* v = View();
  if (!v) return;
  // The tree view's own hint (its override is not public) through the base.
  const QAbstractItemView* base = v;
  for (int c = 0; c < GetColumnCount(); ++c) {
    if (v->isColumnHidden(c)) continue;
    // The wanted width is the larger of the content hint and the header hint, and it is only
    // applied when it exceeds the current width. Hidden columns are skipped.
    const int want = std::max(base->sizeHintForColumn(c), v->header()->sectionSizeHint(c));
    if (want > v->columnWidth(c)) v->setColumnWidth(c, want);
  }
  // The hook runs after every fit, whether or not any column changed.
  OnColumnsFitted();
}

int CTreeListCtrl::GetColumnWidth(int column) const {
  QTreeView* v = View();
  // A hidden column, or a missing view, counts as width 0, so ColumnsWidth sums only the columns
  // on show.
  return v && column >= 0 && column < GetColumnCount() && !v->isColumnHidden(column) ? v->columnWidth(column) : 0;
}

int CTreeListCtrl::ColumnsWidth() const {
  int width = 0;
  for (int c = 0; c < GetColumnCount(); ++c) width += GetColumnWidth(c);
  return width;
}

BOOL CTreeListCtrl::Create(DWORD style, const RECT& rc, vyx::ui::Wnd* parent, UINT id) {
  // Of `style`, only TLC_WS_VISIBLE is read here. The behaviour style is the one stored earlier by
  // SetStyle, applied now that the view exists.
  if (!CreateEx(parent, id, rc, (style & TLC_WS_VISIBLE) != 0)) return FALSE;
  SetStyle(m_style);
  return TRUE;
}

QTreeView* CTreeListCtrl::View() const { return qobject_cast<QTreeView*>(widget()); }

QWidget* CTreeListCtrl::RowsWidget() const {
  QTreeView* v = View();
  return v ? v->viewport() : nullptr;
}

QModelIndex CTreeListCtrl::IndexOf(const CTreeListItem* item, int column) const {
  return m_model->IndexOf(item, column);
}

CTreeListItem* CTreeListCtrl::ItemAt(const QModelIndex& index) const {
  return index.isValid() ? m_model->Node(index) : nullptr;
}

void CTreeListCtrl::SetStyle(uint32_t style) {
  // The style is stored even without a view, and Create applies it later.
  m_style = style;
  QTreeView* v = View();
  if (!v) return;
  v->setRootIsDecorated((style & TLC_TREELIST) != 0);
  v->setSelectionMode((style & TLC_MULTIPLESELECT) ? QAbstractItemView::ExtendedSelection
                                                   : QAbstractItemView::SingleSelection);
  v->setAlternatingRowColors((style & TLC_GRIDROWS) != 0);
}

int CTreeListCtrl::InsertColumn(const char* title, int format, int width, int, int, int) {
  // A null title becomes an empty one. The trailing int parameters are ignored.
  const int col = m_model->AddColumn(title ? title : "", format);
  if (QTreeView* v = View()) {
    // A width of 0 or less hides the column. Any other width is raised to the header's hint so the
    // whole title fits, for example 10 for a long title.
    if (width <= 0) {
      v->setColumnHidden(col, true);
    } else {
      v->setColumnWidth(col, std::max(width, v->header()->sectionSizeHint(col)));
    }
  }
  return col;
}

int CTreeListCtrl::GetColumnCount() const { return m_model->columnCount(); }

CTreeListItem* CTreeListCtrl::Insert(CTreeListItem* parent, int at, const char* text) {
  auto row = std::make_unique<CTreeListItem>();
  // A new row starts with a text only in column 0.
  row->m_texts.assign(1, text ? text : "");
  CTreeListItem* made = row.get();
  std::vector<std::unique_ptr<CTreeListItem>> rows;
  rows.push_back(std::move(row));
  m_model->AddRows(parent, at, std::move(rows));
  // The row is owned by its parent's children, and the pointer returned stays valid until the row
  // is deleted.
  return made;
}

int CTreeListCtrl::InsertItem(int row, const char* text) {
  if (!View()) return -1;
  // Without a view this returns -1. Otherwise it returns the row number after clamping.
  return Insert(&m_root, row, text)->m_row;
}

CTreeListItem* CTreeListCtrl::InsertItem(const char* text, CTreeListItem* parent, CTreeListItem* after) {
  if (!View()) return nullptr;
  CTreeListItem* p = parent ? parent : &m_root;
  int at = static_cast<int>(p->m_children.size());
  // `after` only counts if it is a child of the chosen parent. Otherwise the row is appended.
  if (after && after->m_parent == p) at = after->m_row + 1;
  return Insert(p, at, text);
}

void CTreeListCtrl::AppendRows(std::vector<std::vector<std::string>> texts, const std::vector<uintptr_t>& data,
                               CTreeListItem* parent, int firstColumn) {
  // The texts are taken by value so each string can be moved into its row.
  if (!View() || texts.empty() || firstColumn < 0) return;
  std::vector<std::unique_ptr<CTreeListItem>> rows;
  rows.reserve(texts.size());
  for (size_t r = 0; r < texts.size(); ++r) {
    auto row = std::make_unique<CTreeListItem>();
    if (firstColumn == 0) {
      row->m_texts = std::move(texts[r]);
    } else {
      row->m_texts.reserve(static_cast<size_t>(firstColumn) + texts[r].size());
      // Leading columns are filled with empty strings. For example, firstColumn 3 with one text
      // gives four texts, the last at index 3.
      row->m_texts.resize(static_cast<size_t>(firstColumn));
      for (std::string& t : texts[r]) row->m_texts.push_back(std::move(t));
    }
    // Rows with no matching data entry get 0.
    row->m_data = r < data.size() ? data[r] : 0;
    rows.push_back(std::move(row));
  }
  CTreeListItem* p = parent ? parent : &m_root;
  // The whole batch goes in with one AddRows call, so the view sees a single row insertion.
  m_model->AddRows(p, static_cast<int>(p->m_children.size()), std::move(rows));
}

CTreeListItem* CTreeListCtrl::GetItem(int row) const {
  // Only top-level rows are found by number.
  return row >= 0 && static_cast<size_t>(row) < m_root.m_children.size()
             ? m_root.m_children[static_cast<size_t>(row)].get()
             : nullptr;
}

int CTreeListCtrl::GetItemCount() const { return static_cast<int>(m_root.m_children.size()); }

BOOL CTreeListCtrl::SetItemText(int row, int column, const char* text) {
  return SetItemText(GetItem(row), text, column);
}

BOOL CTreeListCtrl::SetItemText(CTreeListItem* item, const char* text, int column) {
  if (!item || column < 0 || column >= GetColumnCount()) return FALSE;
  // The text list grows up to the column, leaving any skipped columns empty.
  if (item->m_texts.size() <= static_cast<size_t>(column)) item->m_texts.resize(static_cast<size_t>(column) + 1);
  item->m_texts[static_cast<size_t>(column)] = text ? text : "";
  m_model->TextChanged(item, column);
  return TRUE;
}

std::string CTreeListCtrl::GetItemText(int row, int column) const {
  CTreeListItem* item = GetItem(row);
  return item ? item->GetText(column) : std::string();
}

BOOL CTreeListCtrl::SetItemData(int row, uintptr_t data) { return SetItemData(GetItem(row), data); }

BOOL CTreeListCtrl::SetItemData(CTreeListItem* item, uintptr_t data) {
  if (!item) return FALSE;
  item->m_data = data;
  return TRUE;
}

uintptr_t CTreeListCtrl::GetItemData(int row) const { return GetItemData(GetItem(row)); }

uintptr_t CTreeListCtrl::GetItemData(const CTreeListItem* item) const { return item ? item->m_data : 0; }

void CTreeListCtrl::DeleteAllItems() {
  // The walk is emptied first, because its pointers would dangle once the rows are freed.
  m_walk.clear();
  m_model->Clear();
}

int CTreeListCtrl::GetChildCount(const CTreeListItem* item) const {
  return item ? static_cast<int>(item->m_children.size()) : 0;
}

CTreeListItem* CTreeListCtrl::GetChildItem(const CTreeListItem* item) const {
  return item && !item->m_children.empty() ? item->m_children.front().get() : nullptr;
}

void CTreeListCtrl::Expand(CTreeListItem* item, bool expand) {
  if (QTreeView* v = View(); v && item) v->setExpanded(IndexOf(item), expand);
}

int CTreeListCtrl::GetSelectedCount() const {
  QTreeView* v = View();
  // Rows are counted, not cells.
  return v && v->selectionModel() ? static_cast<int>(v->selectionModel()->selectedRows().size()) : 0;
}

CTreeListCtrl::POSITION CTreeListCtrl::GetFirstSelectedItemPosition() const {
  m_walk.clear();
  QTreeView* v = View();
  if (!v || !v->selectionModel()) return nullptr;
  // The walk is rebuilt on every call, from the view's current selection.
  for (const QModelIndex& i : v->selectionModel()->selectedRows()) m_walk.push_back(ItemAt(i));
  auto rowOf = [](const CTreeListItem* i) { return i->m_row; };
  auto parentOf = [](const CTreeListItem* i) -> const CTreeListItem* { return i->m_parent; };
  std::vector<std::pair<std::vector<int>, CTreeListItem*>> keyed;
  keyed.reserve(m_walk.size());
  for (CTreeListItem* i : m_walk) keyed.emplace_back(PathOf(i, &m_root, rowOf, parentOf), i);
  // Paths are compared element by element, so a row comes before its children and siblings come in
  // row order.
  std::sort(keyed.begin(), keyed.end());
  for (size_t k = 0; k < keyed.size(); ++k) m_walk[k] = keyed[k].second;
  // A POSITION is the item pointer itself, or null when nothing is selected.
  return m_walk.empty() ? nullptr : m_walk.front();
}

CTreeListItem* CTreeListCtrl::GetNextSelectedItem(POSITION& pos) const {
  CTreeListItem* item = pos;
  const auto it = std::find(m_walk.begin(), m_walk.end(), item);
  // A pointer that is not in the walk, or is the last entry, sets `pos` to null.
  pos = it != m_walk.end() && it + 1 != m_walk.end() ? *(it + 1) : nullptr;
  return item;
}

void CTreeListCtrl::SelectItem(CTreeListItem* item, bool select) {
  QTreeView* v = View();
  if (!v || !item || !v->selectionModel()) return;
  // The Rows flag selects or deselects the whole row, not only column 0.
  v->selectionModel()->select(IndexOf(item), (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                                 QItemSelectionModel::Rows);
}

void CTreeListCtrl::ClearSelection() {
  if (QTreeView* v = View(); v && v->selectionModel()) v->selectionModel()->clearSelection();
}

CTreeListItem* CTreeListCtrl::GetRootItem() const { return GetItem(0); }

CTreeListItem* CTreeListCtrl::GetNextItem(const CTreeListItem* item, int code) const {
  // Only TLGN_NEXT is handled. Top-level rows have the hidden root as parent, so they have
  // siblings too. Any other code, or an item with no parent, gives null.
  if (!item || !item->m_parent || code != TLGN_NEXT) return nullptr;
  const auto& kids = item->m_parent->m_children;
  const size_t next = static_cast<size_t>(item->m_row) + 1;
  return next < kids.size() ? kids[next].get() : nullptr;
}

CTreeListItem* CTreeListCtrl::HitTest(POINT pt) const {
  QTreeView* v = View();
  // The point is in viewport coordinates, and a point with no row under it gives null.
  return v ? ItemAt(v->indexAt(QPoint(pt.x, pt.y))) : nullptr;
}

POINT CTreeListCtrl::RowPoint(const CTreeListItem* item) const {
  QTreeView* v = View();
  if (!v || !item) return POINT{-1, -1};
  const QRect r = v->visualRect(IndexOf(item));
  // A row with no rectangle, such as one under a collapsed parent, gives {-1, -1}. Otherwise the
  // result is the centre of its first-column cell.
  if (r.isEmpty()) return POINT{-1, -1};
  return POINT{r.center().x(), r.center().y()};
}

void CTreeListCtrl::OnRButtonDown(UINT flags, POINT pt) {
  QTreeView* v = View();
  if (!v || !v->selectionModel()) return;
  const QModelIndex i = v->indexAt(QPoint(pt.x, pt.y));
  // A point below the rows leaves the selection unchanged.
  if (!i.isValid()) return;
  const QModelIndex row = i.siblingAtColumn(0);
  // With MK_CONTROL the row is added to the selection. Otherwise it replaces the selection.
  v->selectionModel()->select(
      row, ((flags & MK_CONTROL) ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
               QItemSelectionModel::Rows);
  // The current index moves to the row without changing the selection again.
  v->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
}

// Does nothing by default. Subclasses override it and get called from the viewport filter.
void CTreeListCtrl::OnLButtonDblClk(UINT, POINT) {}
