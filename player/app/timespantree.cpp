// The rows a recorded span adds to a block-file dialog's tree-list.
#include "player/disk/timespan.h"
#include "outside/treelist/treelistctrl.h"

void CTimeSpanRec::FillTreeList(CTreeListCtrl* ctrl, CTreeListItem* parent) {
  if (!ctrl || !parent) return;
  std::vector<TreeRow> rows = BuildTreeRows();
  std::vector<std::vector<std::string>> texts;
  texts.reserve(rows.size());
  for (TreeRow& row : rows)
    texts.emplace_back(std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
  // Every child row carries the span: selecting a block selects its span.
  const size_t n = texts.size();
  ctrl->AppendRows(std::move(texts), std::vector<uintptr_t>(n, reinterpret_cast<uintptr_t>(this)), parent, 2);
}
