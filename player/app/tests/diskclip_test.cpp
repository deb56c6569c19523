// Clips and conversions during synchronised disk replay, inside the main
// dialog with the real playback engine on Qt's offscreen platform: the clip
// dialog takes the selected channel's span, a clip of all channels cuts one
// file per channel, a clip of the selected channel one; the conversion takes
// the block file that holds the playing time. The clip dialog's folder
// button changes only the clip folder in Config.ini.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "player/app/exportwidgets.h"
#include "platform/base/clock.h"
#include "platform/base/regstore.h"
#include "platform/ui/app.h"
#include "player/disk/globalteam.h"
#include "player/disk/recordfile.h"
#include "player/app/resource.h"
#include "player/app/templates.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"
#include "player/app/vyxplaydlg.h"

namespace {

namespace rec = vyx::testing::recorder;

bool PumpUntil(const std::function<bool()>& cond, int ms = 15000) {
  const int64_t until = vyx::MonotonicUs() + int64_t{ms} * 1000;
  while (!cond()) {
    if (vyx::MonotonicUs() > until) return false;
    vyx::ui::App::ProcessEvents(20);
  }
  return true;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DiskClip : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three channels, two one-minute blocks each, 10:00 to 10:02 of one day.
    t0 = vyxdisk::LocalTimeOf({2023, 11, 14}, 10, 0, 0);
    root = dir.file("disk");
    std::filesystem::create_directories(root);
    rec::DiskSpec spec;
    spec.channels = 3;
    spec.blockDefaults.width = 64;
    spec.blockDefaults.height = 48;
    spec.blockDefaults.fps = 4;
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t k = 0; k < 2; ++k) {
        rec::DiskBlock b;
        b.channel = c;
        b.startDisk = t0 + vyxdisk::kDiskTimeShift + 60 * k;
        b.seconds = 60;
        spec.blocks.push_back(b);
      }
    disk = rec::WriteDisk(root, spec);
    ASSERT_TRUE(disk.ok);
    setenv("VYX_RECORDER_ROOTS", root.c_str(), 1);
    GlobalTeam::Instance().Clear();
    clips = dir.path() + "/clips";
    std::ofstream(dir.file("Config.ini")) << "[LocalParam]\nClipPath=" << clips << "\n";
    vyx::ui::App::Ensure();
    RegisterPlayerTemplates();
    vyx::ui::SetScreenSize(SIZE{1920, 1080});
    vyx::SetRegistryStorePath(dir.file("registry.ini"));
    dlg = std::make_unique<CVYXPlayDlg>(nullptr, PlayerConfig(dir.file("Config.ini"), dir.path()));
    ASSERT_TRUE(dlg->Create(IDD_VYXPLAY_DIALOG, nullptr));
    dlg->ShowWindow(SW_SHOW);
    vyx::ui::App::ProcessEvents(20);
  }
  void TearDown() override {
    if (dlg) dlg->SendMessage(WM_CLOSE, 0, 0);
    dlg.reset();
    GlobalTeam::Instance().Clear();
    unsetenv("VYX_RECORDER_ROOTS");
    vyx::ui::SetScreenSize(SIZE{0, 0});
    vyx::SetRegistryStorePath("");
  }
  // Every channel's span of 10:00:00 to 10:01:59 plays in its pane.
  void ReplayAll() {
    dlg->SendMessage(WM_COMMAND, ID_SYNC_PLAYBACK, 0);
    ASSERT_TRUE(dlg->m_pPlayBackDlg);
    CBlockFilePlayBackDlg& pb = *dlg->m_pPlayBackDlg;
    pb.SetRange(vyxdisk::LocalDateOf(t0), 10 * 3600, 10 * 3600 + 119);
    pb.Search();
    pb.SendMessage(WM_COMMAND, IDOK, 0);
    ASSERT_EQ(dlg->m_bDiskReplay, 1);
    ASSERT_TRUE(PumpUntil([&] { return dlg->m_playCtrl.IsPlaying(0) && dlg->m_playCtrl.IsPlaying(2); }));
  }
  // A click on the pane selects its slot.
  void SelectPane(int pane) {
    vyx::ui::App::ProcessEvents(50);
    dlg->m_wndSplitter.GetPane(pane)->OnPaneLButtonDown();
    vyx::ui::App::ProcessEvents(20);
    ASSERT_EQ(dlg->m_playCtrl.GetCurrentSlot(), pane);
  }
  void ClipAndWait(size_t rows) {
    dlg->m_pClipDlg->SendMessage(WM_COMMAND, IDOK, 0);
    CDownloadDlg& progress = *dlg->m_pDownloadDlg;
    ASSERT_TRUE(PumpUntil([&] {
      return progress.m_list.GetItemCount() == static_cast<int>(rows) &&
             progress.m_list.GetItemData(static_cast<int>(rows) - 1, false) == 0;
    })) << dlg->GetMsgBox().GetText();
    EXPECT_EQ(progress.m_list.GetItemText(static_cast<int>(rows) - 1, 3), "100%");
    EXPECT_EQ(dlg->m_pClipDlg->GetStatus(), "剪辑完成");
  }

  vyx::testing::TempDir dir;
  std::string root, clips;
  rec::DiskResult disk;
  uint32_t t0 = 0;
  std::unique_ptr<CVYXPlayDlg> dlg;
};

TEST_F(DiskClip, ClipsOfEveryChannelOrTheSelectedOne) {
  ReplayAll();
  SelectPane(1);
  const int channel = static_cast<int>(VYXP_GetCurChannel(dlg->m_playCtrl.GetHandle(1)));
  dlg->m_playCtrl.OnClip();
  CClipDlg& clip = *dlg->m_pClipDlg;
  ASSERT_TRUE(clip.IsWindowVisible());
  uint32_t spanStart = 0, spanEnd = 0;
  dlg->m_pPlayBackDlg->GetChannelSpan(channel, spanStart, spanEnd);
  EXPECT_EQ(TimeFromDateTime(clip.m_rangeStart), spanStart);
  EXPECT_EQ(TimeFromDateTime(clip.m_rangeEnd), spanEnd);
  EXPECT_EQ(clip.GetChannelChoice(), 0);
  EXPECT_TRUE(clip.IsChannelChoiceEnabled());

  // All channels, across the two blocks of each.
  clip.SetClipRange(DateTimeFromTime(t0 + 30), DateTimeFromTime(t0 + 90));
  ClipAndWait(1);
  std::vector<std::string> made = FilesIn(clips);
  ASSERT_EQ(made.size(), 3u);
  for (size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(made[c].rfind("ch0" + std::to_string(c + 1) + "_", 0), 0u) << made[c];
    vyxdisk::CRecordFile f;
    ASSERT_TRUE(f.Open(clips + "/" + made[c])) << f.Error();
    EXPECT_EQ(f.Index().size(), 61u) << "seconds 30 to 90 of the channel";
  }

  // The selected channel only.
  std::filesystem::remove_all(clips);
  vyx::ui::ComboSetCurSel(clip.GetDlgItem(IDC_CLIP_CHANNELS), 1);
  ClipAndWait(2);
  made = FilesIn(clips);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].rfind("ch0" + std::to_string(channel + 1) + "_", 0), 0u) << made[0];
}

TEST_F(DiskClip, ConversionTakesTheBlockThatHoldsThePlayingTime) {
  ReplayAll();
  SelectPane(2);
  const VYXP_HANDLE h = dlg->m_playCtrl.GetHandle(2);
  const int channel = static_cast<int>(VYXP_GetCurChannel(h));
  ASSERT_TRUE(PumpUntil([&] { return VYXP_GetCurTime(h) >= t0 + 2; }));
  ASSERT_EQ(dlg->m_playCtrl.GetCurrentSlot(), 2);
  dlg->m_playCtrl.OnConvert();
  ASSERT_TRUE(dlg->m_pConvertDlg->IsWindowVisible());
  const std::string source = dlg->m_pConvertDlg->GetDlgItemText(IDC_CONVERT_SOURCE);
  // The first block of that channel (the engine plays seconds 0 to 59 of it now).
  EXPECT_EQ(source, disk.blockPaths[static_cast<size_t>(channel) * 2]);
}

TEST_F(DiskClip, FolderButtonChangesOnlyTheClipFolder) {
  CClipDlg& clip = *dlg->m_pClipDlg;
  const std::string folder = dir.path() + "/elsewhere";
  clip.ChooseFolder(folder);
  EXPECT_EQ(dlg->m_strClipPath, folder);
  EXPECT_EQ(clip.GetDlgItemText(IDC_CLIP_FOLDER), folder);
  const PlayerConfig config(dir.file("Config.ini"), dir.path());
  EXPECT_EQ(config.ReadString("ClipPath"), folder);
  // SnapPath was missing and stays missing: the missing-setting text is
  // never written as a folder.
  EXPECT_EQ(config.ReadString("SnapPath"), kConfigErrorText);
  std::ifstream in(dir.file("Config.ini"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("SnapPath"), std::string::npos) << text;
}

}  // namespace
