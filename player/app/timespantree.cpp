// The rows a recorded span adds to a block-file dialog's tree-list.
#include "player/disk/timespan.h"
#include "treelistctrl.h"

void CTimeSpanRec::FillTreeList(CTreeListCtrl* ctrl, CTreeListItem* parent) {
  if (!ctrl || !parent) return;
  const std::vector<TreeRow> rows = BuildTreeRows();
  std::vector<std::vector<std::string>> texts;
  texts.reserve(rows.size());
  for (const TreeRow& row : rows) texts.emplace_back(row.begin(), row.end());
  // Every child row carries the span: selecting a block selects its span.
  ctrl->AppendRows(texts, std::vector<uintptr_t>(rows.size(), reinterpret_cast<uintptr_t>(this)), parent, 2);
}
