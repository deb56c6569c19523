// Clips and conversions during synchronised disk replay, inside the main
// dialog with the real playback engine on Qt's offscreen platform: the clip
// dialog takes the selected channel's span, a clip of all channels cuts one
// file per channel, a clip of the selected channel one; the conversion takes
// the block file that holds the playing time. A clip onto a full disk is
// told whole in the clip dialog. The clip dialog's folder button changes
// only the clip folder in Config.ini.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "player/app/exportwidgets.h"
#include "platform/base/fileutil.h"
#include "player/app/tests/dialogfixture.h"
#include "player/disk/recordfile.h"

namespace {

using apptest::PumpUntil;

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DiskClip : public apptest::DiskDialogTest {
 protected:
  DiskClip() : DiskDialogTest(3) {}
  void BeforeStart() override {
    clips = dir.path() + "/clips";
    std::ofstream(ConfigFile()) << "[LocalParam]\nClipPath=" << clips << "\n";
  }
  // Every channel's span of 10:00:00 to 10:01:59 plays in its pane.
  void ReplayAll() {
    dlg->SendMessage(WM_COMMAND, ID_SYNC_PLAYBACK, 0);
    DisksRead();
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

  std::string clips;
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

// A clip of every channel onto a disk that is full behind channel 1 (a write
// fault stands in for the small file system): the clip dialog shows the
// whole failure, wrapped across it below the buttons: the clip file, the
// cause and the channels left without their clip. Channel 1's file stays.
TEST_F(DiskClip, AClipOntoAFullDiskIsToldWhole) {
  ReplayAll();  // the disks are read
  std::filesystem::create_directories(clips);
  auto task = std::make_unique<CSynRecordDownload>();
  task->SetClipFolder(clips);
  task->SetTask(t0 + 30, t0 + 90, GlobalTeam::Instance().QueryTimeSpans(t0 + 30, t0 + 90, -1, nullptr));
  task->SetWriteFault([](const std::string& path, uint64_t, size_t) {
    return vyx::FileNameOf(path).rfind("ch01_", 0) == 0 ? 0 : ENOSPC;
  });
  CClipDlg& clip = *dlg->m_pClipDlg;
  clip.ShowWindow(SW_SHOW);
  CDownloadDlg& progress = *dlg->m_pDownloadDlg;
  progress.AddTask(task.release());
  ASSERT_TRUE(PumpUntil([&] { return progress.m_list.GetItemData(0, false) == 0; })) << "the clip is retired";
  Pump(50);

  const std::vector<std::string> made = FilesIn(clips);
  const std::string status = clip.GetStatus();
  ASSERT_EQ(made.size(), 1u) << status;
  EXPECT_EQ(made[0].rfind("ch01_", 0), 0u) << made[0];
  const std::string failed = "剪辑失败：写入剪辑文件失败（磁盘空间不足）：" + clips + "/ch02_";
  EXPECT_EQ(status.substr(0, failed.size()), failed) << status;
  EXPECT_EQ(status.substr(status.size() - std::string("\n未剪辑的通道：2、3").size()), "\n未剪辑的通道：2、3");
  EXPECT_EQ(status.find(root), std::string::npos) << "no recorder block is named";
  EXPECT_EQ(progress.m_list.GetItemText(0, 3), "失败：磁盘空间不足");

  // All of it within the dialog, clear of the buttons, nothing cut.
  auto* label = qobject_cast<QLabel*>(clip.GetDlgItem(IDC_CLIP_STATUS));
  ASSERT_NE(label, nullptr);
  const QRect r = label->geometry();
  EXPECT_TRUE(clip.widget()->rect().contains(r));
  EXPECT_FALSE(r.intersects(clip.GetDlgItem(IDOK)->geometry()));
  EXPECT_FALSE(r.intersects(clip.GetDlgItem(IDCANCEL)->geometry()));
  const QRect need =
      QFontMetrics(label->font()).boundingRect(QRect(0, 0, r.width(), 10000), Qt::TextWordWrap, label->text());
  EXPECT_LE(need.width(), r.width());
  EXPECT_LE(need.height(), r.height());
  EXPECT_GE(need.height(), 3 * QFontMetrics(label->font()).height()) << "wrapped, not cut";
  clip.widget()->grab().save(QString::fromStdString(vyx::testing::BuildDir() + "/diskclip_fulldisk.png"));

  // The next status is one line again, where the template has it.
  const int height = clip.widget()->height();
  clip.SetStatus("开始剪辑");
  EXPECT_EQ(label->geometry().top(), 236);
  EXPECT_LT(clip.widget()->height(), height);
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
