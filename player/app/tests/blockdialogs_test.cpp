// The two block-file dialogs inside the main dialog with the real playback
// engine, on Qt's offscreen platform, over a generated 4-channel disk: what
// plays keeps its own spans and blocks, so a new search or a rescan while
// the panes play frees nothing they use (this test also runs under
// AddressSanitizer), and the panes keep playing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "player/app/tests/dialogfixture.h"

namespace {

using apptest::PumpUntil;

class BlockDialogs : public apptest::DiskDialogTest {
 protected:
  BlockDialogs() : DiskDialogTest(4) {}
  static void Pump(int ms = 20) { vyx::ui::App::ProcessEvents(ms); }
  CPlayCtrl& Bar() { return dlg->m_playCtrl; }
  uint32_t Now(int slot) { return VYXP_GetCurTime(Bar().GetHandle(slot)); }
  // The panes' current times all past `after` and within a second of each other.
  bool PanesPlayTogetherPast(int count, uint32_t after) {
    uint32_t lo = UINT32_MAX, hi = 0;
    for (int i = 0; i < count; ++i) {
      if (!Bar().IsPlaying(i)) return false;
      lo = std::min(lo, Now(i));
      hi = std::max(hi, Now(i));
    }
    return lo > after && hi - lo <= 1;
  }
};

}  // namespace

TEST_F(BlockDialogs, ASecondSearchWhileFourPanesPlayTheFirstFreesNothingTheyUse) {
  dlg->SendMessage(WM_COMMAND, ID_SYNC_PLAYBACK, 0);
  ASSERT_TRUE(dlg->m_pPlayBackDlg);
  CBlockFilePlayBackDlg& pb = *dlg->m_pPlayBackDlg;
  EXPECT_TRUE(pb.IsWindowVisible());
  EXPECT_EQ(GlobalTeam::Instance().BlockCount(), 8u) << "showing scans the disks";
  pb.ShowMonth(day.year, day.month);
  EXPECT_EQ(pb.BoldDays(day.year, day.month), 1u << (day.day - 1));

  // Longer than three days: refused, nothing listed.
  pb.SetRange(day, 0, vyxdisk::LocalDateOf(t0 + 4 * 86400), 0);
  pb.Search();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "时间跨度不能超过三天！");
  EXPECT_EQ(pb.TreeList().GetItemCount(), 0);

  pb.SetRange(day, 10 * 3600 + 30, 10 * 3600 + 90);  // across both blocks of each channel
  pb.Search();
  CBlockTreeList& tree = pb.TreeList();
  ASSERT_EQ(tree.GetItemCount(), 4);
  EXPECT_EQ(tree.GetItemText(2, 1), "通道3");
  EXPECT_EQ(tree.GetChildCount(tree.GetItem(2)), 2);
  std::string path;
  pb.GetBlockFilePath(2, t0 + 60, path);
  EXPECT_NE(path.find("ch03"), std::string::npos) << path;

  pb.SendMessage(WM_COMMAND, IDOK, 0);  // nothing selected: every span plays
  EXPECT_FALSE(pb.IsWindowVisible());
  EXPECT_EQ(dlg->m_bDiskReplay, 1);
  EXPECT_EQ(dlg->m_wndSplitter.GetLayout(), 4);
  ASSERT_NE(Bar().PositionSpans(), nullptr);
  EXPECT_EQ(Bar().PositionSpans()->GetChannel(), 3) << "the slider shows the last span opened";
  ASSERT_TRUE(PumpUntil([&] { return PanesPlayTogetherPast(4, t0 + 30); })) << Now(0) << " " << Now(3);
  const CTimeSpanRec* played = Bar().SlotSpan(3);
  ASSERT_NE(played, nullptr);
  EXPECT_NE(played, pb.CurrentSpans()->at(3));

  // A new search frees the list the panes were opened from.
  pb.SetRange(day, 10 * 3600, 10 * 3600 + 119);
  pb.Search();
  const uint32_t searchedAt = Now(0);
  for (int i = 0; i < 4; ++i) dlg->m_wndSplitter.GetPane(i)->OnPaneLButtonDown();
  Pump();
  EXPECT_EQ(Bar().PositionSpans()->GetChannel(), 3);
  EXPECT_EQ(Bar().PositionSpans()->Blocks().size(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return PanesPlayTogetherPast(4, searchedAt + 2); })) << "the panes keep playing together";
  pb.ReloadList();  // a new showing's reload searches again
  EXPECT_EQ(tree.GetItemCount(), 4);
  ASSERT_TRUE(PumpUntil([&] { return PanesPlayTogetherPast(4, searchedAt + 3); }));
}

TEST_F(BlockDialogs, ARescanWithABadRangeClearsTheRowsAndThePlayingPanesKeepTheirBlocks) {
  dlg->SendMessage(WM_COMMAND, ID_FILE_LIST, 0);
  ASSERT_TRUE(dlg->m_pBlockFileListDlg);
  CBlockFileListDlg& list = *dlg->m_pBlockFileListDlg;
  const auto parts = list.Partitions();
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.front(), root) << "the recorder disk is offered first";
  EXPECT_EQ(list.CurrentRoot(), root) << "and selected";
  list.SelectPartition(root);
  EXPECT_EQ(Bar().StatusText(), "文件分析完毕");
  list.SetRange(day, 0, 86399);
  list.FillList(true);
  CBlockTreeList& tree = list.TreeList();
  ASSERT_EQ(tree.GetItemCount(), 8);
  list.SelectChannelEntry(3);  // "通道3"
  list.FillList(false);
  ASSERT_EQ(tree.GetItemCount(), 2);
  EXPECT_EQ(tree.GetItemText(1, 2), "3");

  list.SelectChannelEntry(0);
  list.FillList(false);
  // Rows 5, 2 and 7 (numbers 6, 3, 8) play in row order.
  for (int r : {5, 2, 7}) tree.SelectItem(tree.GetItem(r));
  std::vector<const void*> rowBlocks;
  for (int r : {2, 5, 7}) rowBlocks.push_back(reinterpret_cast<const void*>(tree.GetItemData(r)));
  list.PlayVideo();
  EXPECT_EQ(dlg->m_wndSplitter.GetLayout(), 4);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(Bar().SlotBlock(i), nullptr);
    EXPECT_NE(static_cast<const void*>(Bar().SlotBlock(i)), rowBlocks[static_cast<size_t>(i)]) << "a copy";
    EXPECT_EQ(Bar().SlotBlock(i)->name, static_cast<const TBlockFileTable*>(rowBlocks[static_cast<size_t>(i)])->name);
  }
  ASSERT_TRUE(PumpUntil([&] { return Bar().IsPlaying(0) && Now(0) > Bar().Info(0).start; }));

  // A range that is no range, then the partition again: the table is
  // refilled, the rows are gone before the range is refused.
  list.SetRange(day, 3600, 3600);
  list.SelectPartition(root);
  EXPECT_EQ(tree.GetItemCount(), 0);
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "选择时间段有误，请重新选择！");
  const uint32_t at = Now(0);
  ASSERT_TRUE(PumpUntil([&] { return Now(0) > at + 1; })) << "the panes keep playing";
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Bar().IsPlaying(i));
    EXPECT_EQ(Bar().SlotBlock(i)->path.rfind(root, 0), 0u);
  }
  list.PlayVideo();  // nothing selected: the panes stop and the user is told
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "请选择要播放的块！");
  EXPECT_FALSE(Bar().IsPlaying(0));
}
