/*
 * Searches every recorder disk for recorded spans over a chosen range and plays the chosen ones.
 * Showing the dialog starts a fresh scan of the disks and lists at once; each later answer from a
 * disk comes back through OnDisksRead, which refreshes the calendar marks and, once a search has
 * been made, repeats it. Search replaces the owned span list and writes one root row per span, its
 * data pointing at the span, with the span's blocks below it. Play reads those pointers back from
 * the selected rows and hands them to the play control.
 */
#include "player/app/blockfileplaybackdlg.h"

#include <QComboBox>

#include <cstdio>

#include "player/app/playctrl.h"
#include "player/app/playengine.h"
#include "player/disk/globalteam.h"
#include "player/app/resource.h"
#include "player/app/vyxplaydlg.h"

CBlockFilePlayBackDlg::CBlockFilePlayBackDlg(CPlayCtrl* bar) : CBlockDlgBase(IDD_PLAYBACK, bar) {
  // The search button is wired here, before the window exists; a channel change reaches Search
  // through OnChannelChange.
  OnCommandId(IDC_BF_SEARCH, [this] { Search(); });
}

CBlockFilePlayBackDlg::~CBlockFilePlayBackDlg() {
  // Rows carry raw pointers into m_spans; they are cleared before the window is destroyed.
  m_tree.DeleteAllItems();
  DestroyWindow();
}

BOOL CBlockFilePlayBackDlg::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  InitCommon({{"序号", 50},
              {"通道", 50},
              {"开始时间", 130},
              {"结束时间", 130},
              {"文件大小", 100},
              {"时间长度", 100},
              {"文件块名", 100},
              {"磁盘", 100}});  // two disks may hold the same channel and time
  // The tree-list style lets each span row hold its blocks as child rows, filled by FillTreeList.
  m_tree.SetStyle(m_tree.GetStyle() | TLC_TREELIST);
  // The search always covers every disk, so the partition box holds one fixed entry and cannot be
  // changed.
  if (m_partition) {
    vyx::ui::ComboAddString(m_partition, "全部");
    m_partition->setCurrentIndex(0);
    m_partition->setEnabled(false);
  }
  RefreshDayStates();
  return TRUE;
}

void CBlockFilePlayBackDlg::OnShowWindow(bool show) {
  CBlockDlgBase::OnShowWindow(show);
  if (!show) return;
  // Each disk is read again on a thread of its own; the list shows the disks
  // that answered, and grows as the others do.
  GlobalTeam::Instance().StartScan();
  // Lists what has answered already instead of waiting for the first disk's reply.
  OnDisksRead();
}

void CBlockFilePlayBackDlg::OnDisksRead() {
  GlobalTeam& team = GlobalTeam::Instance();
  ShowIndexDamage(team.UnreadableEntries(), team.RootsReading());
  ReloadList();
}

void CBlockFilePlayBackDlg::RefreshDayStates() { RefreshDayMarks(std::string()); }

void CBlockFilePlayBackDlg::ReloadList() {
  RefreshDayStates();
  // A search is repeated only after the user has made one, so showing the dialog never starts a
  // search by itself.
  if (m_searched) Search();
}

void CBlockFilePlayBackDlg::Search() {
  uint32_t start = 0, end = 0;
  GetRange(&start, &end);
  // Both refusals return before anything is cleared, so the previous rows and m_spans stay in
  // place.
  switch (vyxdisk::CheckSearchRange(start, end)) {
    case vyxdisk::RangeCheck::NotBefore: Notice("选择时间段有误！", this); return;
    case vyxdisk::RangeCheck::TooLong: Notice("时间跨度不能超过三天！", this); return;
    case vyxdisk::RangeCheck::Ok: break;
  }
  m_searched = true;
  m_tree.DeleteAllItems();
  // The old list is freed only after every row pointing into it is gone.
  m_spans.reset();
  const int entry = GetChannelEntry();
  // Channel entry 0 means all channels, so the filter below is skipped; entry 3 keeps only spans
  // whose GetChannel() is 2.
  m_spans = GlobalTeam::Instance().QueryTimeSpans(start, end, entry - 1, nullptr);
  ShowIndexDamage(GlobalTeam::Instance().UnreadableEntries(), GlobalTeam::Instance().RootsReading());
  int r = 0;
  for (const auto& span : *m_spans) {
    // Skipped spans take no number: the first kept span is row 1 even when earlier spans were
    // dropped.
    if (entry > 0 && span->GetChannel() != entry - 1) continue;
    ++r;
    char num[16], channel[32];
    std::snprintf(num, sizeof num, "%d", r);
    std::snprintf(channel, sizeof channel, "通道%llu",
                  static_cast<unsigned long long>(vyxdisk::SpanChannelNumber(*span)));
    uint32_t s = 0, e = 0;
    span->GetSpan(s, e);
    CTreeListItem* row = m_tree.InsertItem(num, TLI_ROOT, TLI_LAST);
    m_tree.SetItemText(row, channel, 1);
    m_tree.SetItemText(row, GlobalTeam::FormatTime(s).c_str(), 2);
    m_tree.SetItemText(row, GlobalTeam::FormatTime(e).c_str(), 3);
    // The row's data is the span's address inside m_spans; Play casts it back, so it is valid only
    // until the next search replaces the list.
    m_tree.SetItemData(row, reinterpret_cast<uintptr_t>(span.get()));
    span->FillTreeList(&m_tree, row);
  }
}

void CBlockFilePlayBackDlg::Play() {
  // Marks disk replay in the main dialog; the clip dialog enables its all-channels choice only
  // while this is set.
  if (g_pMainDlg) g_pMainDlg->m_bDiskReplay = 1;
  if (m_pPlayCtrl) {
    // Time sync and every pane are stopped before new spans are opened.
    m_pPlayCtrl->StopTimeSync();
    m_pPlayCtrl->StopAll();
  }
  std::vector<CTimeSpanRec*> selected;
  auto pos = m_tree.GetFirstSelectedItemPosition();
  while (pos) selected.push_back(reinterpret_cast<CTimeSpanRec*>(m_tree.GetNextSelectedItem(pos)->GetData()));
  const std::vector<CTimeSpanRec*> chosen = vyxdisk::SpansByChannel(selected);
  const CTimeSpanRec* last = nullptr;
  size_t opened = 0;
  auto open = [&](CTimeSpanRec* span) {
    if (m_pPlayCtrl) m_pPlayCtrl->OpenBlockFileArray(span);
    last = span;
    ++opened;
  };
  // With a selection, the layout is set for the full count of chosen spans even when the loop
  // stops at kMaxPanes.
  if (!chosen.empty()) {
    if (g_pMainDlg) g_pMainDlg->SetLayoutForCount(static_cast<int>(chosen.size()));
    for (CTimeSpanRec* span : chosen) {
      if (opened == vyxdisk::kMaxPanes) break;
      open(span);
    }
  } else if (selected.empty()) {
    for (CTreeListItem* row = m_tree.GetRootItem(); row && opened < vyxdisk::kMaxPanes;
         row = m_tree.GetNextItem(row, TLGN_NEXT))
      open(reinterpret_cast<CTimeSpanRec*>(row->GetData()));
    if (g_pMainDlg) g_pMainDlg->SetLayoutForCount(static_cast<int>(opened));
  }
  // The position bar follows the last span opened.
  if (last && m_pPlayCtrl) m_pPlayCtrl->SetPositionSpans(last);
}

void CBlockFilePlayBackDlg::OnOK() {
  // Synchronisation is switched on only on OK; a double-click reaches Play without it.
  Engine().Synchronization(true);
  Play();
  CBlockDlgBase::OnOK();
}

void CBlockFilePlayBackDlg::GetBlockFilePath(int channel, uint32_t time, std::string& path) const {
  // Looks up in the current list; m_spans.get() is null before the first search.
  vyxdisk::FindBlockFilePath(m_spans.get(), channel, time, &path);
}

void CBlockFilePlayBackDlg::GetChannelSpan(int channel, uint32_t& start, uint32_t& end) const {
  vyxdisk::FindChannelSpan(m_spans.get(), channel, &start, &end);
}
