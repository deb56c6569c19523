// The rows a recorded span adds to a block-file dialog's tree-list.
#include "player/disk/timespan.h"
#include "treelistctrl.h"

void CTimeSpanRec::FillTreeList(CTreeListCtrl* ctrl, CTreeListItem* parent) {
  if (!ctrl || !parent) return;
  for (const TreeRow& row : BuildTreeRows()) {
    CTreeListItem* item = ctrl->InsertItem("", parent, TLI_LAST);
    for (size_t c = 0; c < row.size(); ++c) ctrl->SetItemText(item, row[c].c_str(), static_cast<int>(c) + 2);
    ctrl->SetItemData(item, reinterpret_cast<uintptr_t>(this));
  }
}
