#include "player/app/blockfilelistdlg.h"

#include <QComboBox>

#include <algorithm>
#include <cstdlib>

#include "player/app/playctrl.h"
#include "player/app/playengine.h"
#include "player/disk/globalteam.h"
#include "player/app/resource.h"
#include "player/app/vyxplaydlg.h"

namespace {

constexpr UINT kDriveTimer = 1;
constexpr UINT kDriveCheckMs = 1000;

}  // namespace

CBlockFileListDlg::CBlockFileListDlg(CPlayCtrl* bar) : CBlockDlgBase(IDD_BLOCKFILELIST, bar) {
  OnCommandId(IDC_BF_SEARCH, [this] { FillList(true); });
}

CBlockFileListDlg::~CBlockFileListDlg() {
  // The rows point into the play control's table.
  m_tree.DeleteAllItems();
  DestroyWindow();
}

BOOL CBlockFileListDlg::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  m_rawLimit = vyxdisk::RawTimeLimit();
  InitCommon({{"序号", 50},
              {"分区", 0},
              {"通道", 50},
              {"开始时间", 130},
              {"结束时间", 130},
              {"文件大小", 100},
              {"时间长度", 100},
              {"文件块名", 100}});
  GlobalTeam::Instance().StartScan(false);
  m_roots = m_lister();
  for (const std::string& r : m_roots) vyx::ui::ComboAddString(m_partition, r);
  if (!m_roots.empty()) {
    m_partition->setCurrentIndex(0);
    OnPartitionChange();
  }
  if (m_partition)
    QObject::connect(m_partition, &QComboBox::activated, m_partition, [this](int) { m_partitionPicked = true; });
  SetTimer(kDriveTimer, kDriveCheckMs);
  return TRUE;
}

std::string CBlockFileListDlg::CurrentRoot() const {
  if (!m_partition || m_partition->currentIndex() < 0) return {};
  std::string root = vyx::ui::ToUtf8(m_partition->currentText());
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::vector<std::string> CBlockFileListDlg::Partitions() const {
  std::vector<std::string> out;
  if (m_partition)
    for (int i = 0; i < m_partition->count(); ++i) out.push_back(vyx::ui::ToUtf8(m_partition->itemText(i)));
  return out;
}

void CBlockFileListDlg::SelectPartition(const std::string& root) {
  if (!m_partition) return;
  const int i = m_partition->findText(vyx::ui::FromUtf8(root));
  if (i < 0) return;
  m_partitionPicked = true;
  m_partition->setCurrentIndex(i);
  OnPartitionChange();
}

void CBlockFileListDlg::OnPartitionChange() {
  const std::string root = CurrentRoot();
  if (!m_pPlayCtrl) return;
  RefreshDayMarks(root);
  // The rescan frees the records the rows point at: the rows go first,
  // whatever the range says afterwards.
  m_tree.DeleteAllItems();
  m_pTable = nullptr;
  if (root.empty()) {
    m_pPlayCtrl->ClearBlockTable();
    ShowReadingDisks();
    return;
  }
  m_pPlayCtrl->ScanRecorderIndex(root);
  m_pTable = &m_pPlayCtrl->GetBlockTable();
  ShowReadingDisks();
  FillList(false);
}

void CBlockFileListDlg::ShowReadingDisks() {
  const std::string root = CurrentRoot();
  std::vector<vyxdisk::IndexDamage> damage;
  if (!root.empty() && m_pTable) damage.push_back({root, m_pPlayCtrl->PartitionIndex().UnreadableEntries()});
  ShowIndexDamage(damage, GlobalTeam::Instance().RootsReading());
}

void CBlockFileListDlg::OnCalendarPage() { RefreshDayMarks(CurrentRoot()); }

void CBlockFileListDlg::FillList(bool notifyEmpty) {
  uint32_t start = 0, end = 0;
  GetRange(&start, &end);
  if (start >= end) {
    Notice("选择时间段有误，请重新选择！", this);
    return;
  }
  if (!m_pTable) return;
  m_tree.DeleteAllItems();
  const std::vector<vyxdisk::BlockRow> rows = vyxdisk::FilterBlocks(*m_pTable, GetChannelEntry(), start, end,
                                                                    m_rawLimit);
  std::vector<std::vector<std::string>> texts;
  std::vector<uintptr_t> data;
  texts.reserve(rows.size());
  data.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    texts.push_back(vyxdisk::BlockRowTexts(static_cast<int>(i), rows[i]));
    data.push_back(reinterpret_cast<uintptr_t>(rows[i].block));
  }
  m_tree.AppendRows(std::move(texts), data);
  if (notifyEmpty && rows.empty()) Notice("无此时间段内的视频文件！", this);
}

void CBlockFileListDlg::PlayVideo() {
  if (g_pMainDlg) g_pMainDlg->m_bDiskReplay = 0;
  if (m_pPlayCtrl) {
    Engine().Synchronization(false);
    m_pPlayCtrl->StopAll();
  }
  const int count = m_tree.GetSelectedCount();
  if (count == 0) {
    Notice("请选择要播放的块！", this);
    return;
  }
  if (g_pMainDlg) g_pMainDlg->SetLayoutForCount(count);
  std::vector<vyxdisk::BFTINFO> selected;
  auto pos = m_tree.GetFirstSelectedItemPosition();
  while (pos) {
    const CTreeListItem* item = m_tree.GetNextSelectedItem(pos);
    selected.push_back(
        {std::atoi(item->GetText(0).c_str()), reinterpret_cast<const TBlockFileTable*>(item->GetData())});
  }
  bool capped = false;
  for (const vyxdisk::BFTINFO& b : vyxdisk::OrderForPlay(selected, &capped))
    if (m_pPlayCtrl) m_pPlayCtrl->OpenFileInPane(b.block);
  if (capped) Notice("当前选择的文件个数大于16，只播放前16个！", g_pMainDlg);
}

void CBlockFileListDlg::OnOK() {
  PlayVideo();
  CBlockDlgBase::OnOK();
}

void CBlockFileListDlg::OnTimer(UINT id) {
  if (id == kDriveTimer) {
    CheckDrives();
    return;
  }
  CBlockDlgBase::OnTimer(id);
}

void CBlockFileListDlg::CheckDrives() {
  if (!m_partition) return;
  // Disks that came are read on threads of their own; those that answered
  // are listed (WM_DISK_READ lists them again when one does).
  GlobalTeam::Instance().StartScan(false);
  OnDisksRead();
}

void CBlockFileListDlg::OnDisksRead() {
  if (!m_partition) return;
  // Lists what answered and starts no read: a folder that is no recorder
  // disk would otherwise be read again at each answer, without end.
  ShowReadingDisks();
  std::vector<std::string> now = m_lister();
  const vyxdisk::RootChanges changes = vyxdisk::DiffRoots(m_roots, now);
  if (changes.added.empty() && changes.removed.empty()) return;
  m_roots = std::move(now);
  const std::string current = CurrentRoot();
  // A disk that came takes its place in the listing: recorder disks first.
  for (const std::string& r : changes.added) {
    if (m_partition->findText(vyx::ui::FromUtf8(r), Qt::MatchFixedString) >= 0) continue;
    const int at = static_cast<int>(std::find(m_roots.begin(), m_roots.end(), r) - m_roots.begin());
    m_partition->insertItem(std::min(at, m_partition->count()), vyx::ui::FromUtf8(r));
  }
  bool lostCurrent = false;
  for (const std::string& r : changes.removed) {
    const int i = m_partition->findText(vyx::ui::FromUtf8(r), Qt::MatchFixedString);
    if (i < 0) continue;
    if (r == current) lostCurrent = true;
    m_partition->removeItem(i);
  }
  // Until the user picks a partition the list shows the first: a recorder
  // disk whose read answers after the list opened goes ahead of the other
  // disks and is shown, as it would have been had it answered sooner.
  const bool showFirst = !m_partitionPicked && m_partition->count() > 0 && m_partition->currentIndex() != 0;
  // A list that showed nothing, or the blocks of a disk that went away,
  // shows the partition now selected; otherwise the choice stays.
  if (lostCurrent || current.empty() || showFirst) {
    if (m_partition->count() > 0 && (m_partition->currentIndex() < 0 || showFirst)) m_partition->setCurrentIndex(0);
    OnPartitionChange();
  } else {
    RefreshDayMarks(current);
  }
}
