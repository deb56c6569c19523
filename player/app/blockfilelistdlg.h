#pragma once
// CBlockFileListDlg ("块文件列表"): the user picks a partition of a recorder
// disk, a channel and a time range, sees the blocks recorded there and plays
// up to 16 of them, one pane each. The rows point into the play control's
// table of the partition; a rescan of the partition deletes the rows first,
// and what plays keeps its own copy of its block.
//
// Disks that are mounted or unmounted, and recorder folders that appear, are
// noticed by looking at the disk roots once a second, each disk read on a
// thread of its own: the partition list follows them without a restart, and
// lists a disk once its read has answered (one that does not answer is named
// in the note under the list).
#include <string>
#include <vector>

#include "player/app/blockdlg.h"
#include "player/disk/globalteam.h"

class CBlockFileListDlg : public CBlockDlgBase {
 public:
  explicit CBlockFileListDlg(CPlayCtrl* bar = nullptr);
  ~CBlockFileListDlg() override;
  BOOL Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_BLOCKFILELIST, parent); }

  BOOL OnInitDialog() override;
  // Plays the selected rows (OK and a double-click on the list).
  void PlayVideo();
  // Fills the list from the partition table; `notifyEmpty` tells the user
  // when no block lies in the range.
  void FillList(bool notifyEmpty);
  // The partition list's entries (disk roots).
  std::vector<std::string> Partitions() const;
  void SelectPartition(const std::string& root);
  // The selected partition's root ("" when none).
  std::string CurrentRoot() const;
  // Looks at the disk roots now (the once-a-second check): reads disks that
  // came, lists those that answered.
  void CheckDrives();
  // A disk's read answered: lists the disks that answered, reading none.
  void OnDisksRead();
  // Disk roots the check lists (tests put their own in place).
  void SetRootLister(std::vector<std::string> (*lister)()) { m_lister = lister; }

 protected:
  void OnOK() override;
  void OnTimer(UINT id) override;
  void OnCalendarPage() override;
  void OnChannelChange() override { FillList(false); }
  void OnPartitionChange() override;
  void OnTreeDoubleClick() override { PlayVideo(); }
  // The note under the list: the selected disk's damaged index entries and
  // the disks whose read has not answered yet.
  void ShowReadingDisks();

 private:
  const vyxdisk::BlockTable* m_pTable = nullptr;
  std::vector<std::string> m_roots;
  // The disks whose read answered: listing reads no disk.
  std::vector<std::string> (*m_lister)() = [] { return GlobalTeam::Instance().AnsweredRoots(); };
  uint32_t m_rawLimit = 0;
  // The user (or the program, SelectPartition) chose the partition shown.
  bool m_partitionPicked = false;
};
