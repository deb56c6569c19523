#include "treelistctrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

namespace {

constexpr int kRowRole = Qt::UserRole + 17;

Qt::Alignment AlignmentOf(int format) {
  switch (format) {
    case TLF_RIGHT: return Qt::AlignRight | Qt::AlignVCenter;
    case TLF_CENTER: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

UINT KeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  UINT f = 0;
  if (buttons & Qt::LeftButton) f |= MK_LBUTTON;
  if (buttons & Qt::RightButton) f |= MK_RBUTTON;
  if (mods & Qt::ControlModifier) f |= MK_CONTROL;
  if (mods & Qt::ShiftModifier) f |= MK_SHIFT;
  return f;
}

}  // namespace

// Mouse input on the rows' area (the tree widget's viewport) reaches the
// control's handlers: a left double-click goes to OnLButtonDblClk instead of
// the tree's own expand-and-edit behaviour.
class TreeListViewportFilter : public QObject {
 public:
  explicit TreeListViewportFilter(CTreeListCtrl* owner) : m_owner(owner) {}
  bool eventFilter(QObject*, QEvent* ev) override {
    if (ev->type() != QEvent::MouseButtonDblClick) return false;
    auto* me = static_cast<QMouseEvent*>(ev);
    if (me->button() != Qt::LeftButton) return false;
    const QPoint p = me->position().toPoint();
    m_owner->OnLButtonDblClk(KeyFlags(me->buttons(), me->modifiers()), POINT{p.x(), p.y()});
    return true;
  }

 private:
  CTreeListCtrl* m_owner;
};

std::string CTreeListItem::GetText(int column) const {
  return m_item ? vyx::ui::ToUtf8(m_item->text(column)) : std::string();
}

CTreeListCtrl::CTreeListCtrl() { SetSelfPainted(false); }

CTreeListCtrl::~CTreeListCtrl() { DestroyWindow(); }

QWidget* CTreeListCtrl::MakeWidget(QWidget* parent) {
  auto* tree = new QTreeWidget(parent);
  tree->setColumnCount(0);
  tree->setHeaderLabels({});
  tree->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree->setRootIsDecorated(false);
  tree->setUniformRowHeights(true);
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree->setExpandsOnDoubleClick(false);
  tree->header()->setStretchLastSection(false);
  tree->header()->setSectionsMovable(false);
  tree->viewport()->installEventFilter(new TreeListViewportFilter(this));
  return tree;
}

BOOL CTreeListCtrl::Create(DWORD style, const RECT& rc, vyx::ui::Wnd* parent, UINT id) {
  if (!CreateEx(parent, id, rc, (style & TLC_WS_VISIBLE) != 0)) return FALSE;
  SetStyle(m_style);
  return TRUE;
}

QTreeWidget* CTreeListCtrl::Tree() const { return qobject_cast<QTreeWidget*>(widget()); }

QWidget* CTreeListCtrl::RowsWidget() const {
  QTreeWidget* t = Tree();
  return t ? t->viewport() : nullptr;
}

void CTreeListCtrl::SetStyle(uint32_t style) {
  m_style = style;
  QTreeWidget* t = Tree();
  if (!t) return;
  t->setRootIsDecorated((style & TLC_TREELIST) != 0);
  t->setSelectionMode((style & TLC_MULTIPLESELECT) ? QAbstractItemView::ExtendedSelection
                                                     : QAbstractItemView::SingleSelection);
  t->setAlternatingRowColors((style & TLC_GRIDROWS) != 0);
}

int CTreeListCtrl::InsertColumn(const char* title, int format, int width, int, int, int) {
  QTreeWidget* t = Tree();
  if (!t) return -1;
  const int col = t->columnCount();
  t->setColumnCount(col + 1);
  QTreeWidgetItem* head = t->headerItem();
  head->setText(col, vyx::ui::FromUtf8(title ? title : ""));
  head->setTextAlignment(col, AlignmentOf(format));
  if (width <= 0) {
    t->setColumnHidden(col, true);
  } else {
    t->setColumnWidth(col, width);
  }
  m_formats.push_back(format);
  return col;
}

int CTreeListCtrl::GetColumnCount() const {
  QTreeWidget* t = Tree();
  return t ? t->columnCount() : 0;
}

CTreeListItem* CTreeListCtrl::Wrap(QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  return reinterpret_cast<CTreeListItem*>(item->data(0, kRowRole).toULongLong());
}

CTreeListItem* CTreeListCtrl::Adopt(QTreeWidgetItem* item) {
  auto row = std::make_unique<CTreeListItem>();
  row->m_item = item;
  item->setData(0, kRowRole, QVariant::fromValue(reinterpret_cast<qulonglong>(row.get())));
  for (size_t c = 0; c < m_formats.size(); ++c)
    if (m_formats[c] != TLF_LEFT) item->setTextAlignment(static_cast<int>(c), AlignmentOf(m_formats[c]));
  m_items.push_back(std::move(row));
  return m_items.back().get();
}

int CTreeListCtrl::InsertItem(int row, const char* text) {
  QTreeWidget* t = Tree();
  if (!t) return -1;
  row = std::clamp(row, 0, t->topLevelItemCount());
  auto* item = new QTreeWidgetItem;
  item->setText(0, vyx::ui::FromUtf8(text ? text : ""));
  t->insertTopLevelItem(row, item);
  Adopt(item);
  return row;
}

CTreeListItem* CTreeListCtrl::InsertItem(const char* text, CTreeListItem* parent, CTreeListItem* after) {
  QTreeWidget* t = Tree();
  if (!t) return nullptr;
  auto* item = new QTreeWidgetItem;
  item->setText(0, vyx::ui::FromUtf8(text ? text : ""));
  QTreeWidgetItem* p = parent ? parent->m_item : nullptr;
  const int count = p ? p->childCount() : t->topLevelItemCount();
  int at = count;
  if (after && after->m_item) {
    const int i = p ? p->indexOfChild(after->m_item) : t->indexOfTopLevelItem(after->m_item);
    if (i >= 0) at = i + 1;
  }
  if (p) {
    p->insertChild(at, item);
  } else {
    t->insertTopLevelItem(at, item);
  }
  return Adopt(item);
}

void CTreeListCtrl::AppendRows(const std::vector<std::vector<std::string>>& texts, const std::vector<uintptr_t>& data) {
  QTreeWidget* t = Tree();
  if (!t || texts.empty()) return;
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(texts.size()));
  const int columns = t->columnCount();
  m_items.reserve(m_items.size() + texts.size());
  for (size_t r = 0; r < texts.size(); ++r) {
    auto* item = new QTreeWidgetItem;
    for (int c = 0; c < columns && c < static_cast<int>(texts[r].size()); ++c)
      item->setText(c, vyx::ui::FromUtf8(texts[r][static_cast<size_t>(c)]));
    Adopt(item)->m_data = r < data.size() ? data[r] : 0;
    items.push_back(item);
  }
  t->addTopLevelItems(items);
}

CTreeListItem* CTreeListCtrl::GetItem(int row) const {
  QTreeWidget* t = Tree();
  return t && row >= 0 && row < t->topLevelItemCount() ? Wrap(t->topLevelItem(row)) : nullptr;
}

int CTreeListCtrl::GetItemCount() const {
  QTreeWidget* t = Tree();
  return t ? t->topLevelItemCount() : 0;
}

BOOL CTreeListCtrl::SetItemText(int row, int column, const char* text) { return SetItemText(GetItem(row), text, column); }

BOOL CTreeListCtrl::SetItemText(CTreeListItem* item, const char* text, int column) {
  if (!item || !item->m_item || column < 0 || column >= GetColumnCount()) return FALSE;
  item->m_item->setText(column, vyx::ui::FromUtf8(text ? text : ""));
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
  if (QTreeWidget* t = Tree()) t->clear();
  m_items.clear();
}

int CTreeListCtrl::GetChildCount(const CTreeListItem* item) const {
  return item && item->m_item ? item->m_item->childCount() : 0;
}

CTreeListItem* CTreeListCtrl::GetChildItem(const CTreeListItem* item) const {
  return item && item->m_item && item->m_item->childCount() > 0 ? Wrap(item->m_item->child(0)) : nullptr;
}

void CTreeListCtrl::Expand(CTreeListItem* item, bool expand) {
  if (item && item->m_item) item->m_item->setExpanded(expand);
}

int CTreeListCtrl::GetSelectedCount() const {
  QTreeWidget* t = Tree();
  return t ? static_cast<int>(t->selectedItems().size()) : 0;
}

namespace {

// The first selected row at or after `from` in row order (a row, then its
// children, then its next sibling).
QTreeWidgetItem* SelectedFrom(QTreeWidget* t, QTreeWidgetItem* from) {
  if (!t) return nullptr;
  QTreeWidgetItemIterator it = from ? QTreeWidgetItemIterator(from) : QTreeWidgetItemIterator(t);
  for (; *it; ++it)
    if ((*it)->isSelected()) return *it;
  return nullptr;
}

}  // namespace

CTreeListCtrl::POSITION CTreeListCtrl::GetFirstSelectedItemPosition() const {
  return Wrap(SelectedFrom(Tree(), nullptr));
}

CTreeListItem* CTreeListCtrl::GetNextSelectedItem(POSITION& pos) const {
  CTreeListItem* item = pos;
  if (!item || !item->m_item) {
    pos = nullptr;
    return nullptr;
  }
  QTreeWidgetItemIterator it(item->m_item);
  ++it;
  pos = *it ? Wrap(SelectedFrom(Tree(), *it)) : nullptr;
  return item;
}

void CTreeListCtrl::SelectItem(CTreeListItem* item, bool select) {
  if (item && item->m_item) item->m_item->setSelected(select);
}

void CTreeListCtrl::ClearSelection() {
  if (QTreeWidget* t = Tree()) t->clearSelection();
}

CTreeListItem* CTreeListCtrl::GetRootItem() const { return GetItem(0); }

CTreeListItem* CTreeListCtrl::GetNextItem(const CTreeListItem* item, int code) const {
  if (!item || !item->m_item || code != TLGN_NEXT) return nullptr;
  QTreeWidgetItem* q = item->m_item;
  if (QTreeWidgetItem* p = q->parent()) {
    const int i = p->indexOfChild(q);
    return i + 1 < p->childCount() ? Wrap(p->child(i + 1)) : nullptr;
  }
  QTreeWidget* t = Tree();
  const int i = t ? t->indexOfTopLevelItem(q) : -1;
  return i >= 0 && i + 1 < t->topLevelItemCount() ? Wrap(t->topLevelItem(i + 1)) : nullptr;
}

CTreeListItem* CTreeListCtrl::HitTest(POINT pt) const {
  QTreeWidget* t = Tree();
  return t ? Wrap(t->itemAt(QPoint(pt.x, pt.y))) : nullptr;
}

POINT CTreeListCtrl::RowPoint(const CTreeListItem* item) const {
  QTreeWidget* t = Tree();
  if (!t || !item || !item->m_item) return POINT{-1, -1};
  const QRect r = t->visualItemRect(item->m_item);
  if (r.isEmpty()) return POINT{-1, -1};
  return POINT{r.center().x(), r.center().y()};
}

void CTreeListCtrl::OnRButtonDown(UINT flags, POINT pt) {
  QTreeWidget* t = Tree();
  if (!t) return;
  QTreeWidgetItem* item = t->itemAt(QPoint(pt.x, pt.y));
  if (!item) return;
  if (!(flags & MK_CONTROL)) t->clearSelection();
  item->setSelected(true);
  t->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
}

void CTreeListCtrl::OnLButtonDblClk(UINT, POINT) {}
