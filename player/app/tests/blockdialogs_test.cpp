// The two block-file dialogs inside the main dialog with the real playback
// engine, on Qt's offscreen platform, over a generated 4-channel disk: what
// plays keeps its own spans and blocks, so a new search or a rescan while
// the panes play frees nothing they use (this test also runs under
// AddressSanitizer), and the panes keep playing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/base/clock.h"
#include "platform/base/profile.h"
#include "platform/base/regstore.h"
#include "platform/ui/app.h"
#include "player/disk/globalteam.h"
#include "player/app/resource.h"
#include "player/app/templates.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"
#include "player/app/vyxplaydlg.h"

namespace {

namespace rec = vyx::testing::recorder;
using vyx::testing::TempDir;

class BlockDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two contiguous one-minute blocks per channel, 10:00 to 10:02 of one day.
    day = vyxdisk::LocalDateOf(vyxdisk::LocalTimeOf({2023, 11, 14}, 10, 0, 0));
    t0 = vyxdisk::LocalTimeOf(day, 10, 0, 0);
    root = dir.file("disk");
    std::filesystem::create_directories(root);
    rec::DiskSpec spec;
    spec.channels = 4;
    spec.blockDefaults.width = 64;
    spec.blockDefaults.height = 48;
    spec.blockDefaults.fps = 4;
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t k = 0; k < 2; ++k) {
        rec::DiskBlock b;
        b.channel = c;
        b.startDisk = t0 + vyxdisk::kDiskTimeShift + 60 * k;
        b.seconds = 60;
        spec.blocks.push_back(b);
      }
    ASSERT_TRUE(rec::WriteDisk(root, spec).ok);
    setenv("VYX_RECORDER_ROOTS", root.c_str(), 1);
    GlobalTeam::Instance().Clear();
    vyx::ui::App::Ensure();
    RegisterPlayerTemplates();
    vyx::ui::SetScreenSize(SIZE{1920, 1080});
    vyx::SetRegistryStorePath(dir.file("registry.ini"));
    dlg = std::make_unique<CVYXPlayDlg>(nullptr, PlayerConfig(dir.file("Config.ini"), dir.path()));
    ASSERT_TRUE(dlg->Create(IDD_VYXPLAY_DIALOG, nullptr));
    dlg->ShowWindow(SW_SHOW);
    Pump();
  }
  void TearDown() override {
    if (dlg) dlg->SendMessage(WM_CLOSE, 0, 0);
    dlg.reset();
    GlobalTeam::Instance().Clear();
    unsetenv("VYX_RECORDER_ROOTS");
    vyx::ui::SetScreenSize(SIZE{0, 0});
    vyx::SetRegistryStorePath("");
  }
  static void Pump(int ms = 20) { vyx::ui::App::ProcessEvents(ms); }
  // Pumps until `cond` holds (at most `ms`).
  static bool PumpUntil(const std::function<bool()>& cond, int ms = 10000) {
    const int64_t until = vyx::MonotonicUs() + int64_t{ms} * 1000;
    while (!cond()) {
      if (vyx::MonotonicUs() > until) return false;
      Pump(20);
    }
    return true;
  }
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

  TempDir dir;
  std::string root;
  vyxdisk::LocalDate day;
  uint32_t t0 = 0;
  std::unique_ptr<CVYXPlayDlg> dlg;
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
  ASSERT_NE(std::find(parts.begin(), parts.end(), root), parts.end());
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
