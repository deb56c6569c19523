// The settings dialog inside the main dialog on Qt's offscreen platform: the
// controls as Config.ini holds them, the folder pickers, "应用" and "确定",
// and the play mode reaching the play control bar at once.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <cstdlib>
#include <thread>

#include "player/app/tests/fakeengine.h"
#include "platform/base/profile.h"
#include "platform/base/regstore.h"
#include "platform/ui/app.h"
#include "player/app/resource.h"
#include "player/app/settingdlg.h"
#include "player/app/templates.h"
#include "testing/testsupport.h"
#include "player/app/vyxplaydlg.h"
#include "player/app/tests/dialogfixture.h"

namespace {

using vyx::testing::TempDir;

// Answers are used from the front, one per call. With none left it returns nullopt, as a cancelled
// picker does. Each call's title is recorded in order.
class FolderPicker : public vyx::ui::CommonDialogs {
 public:
  std::vector<std::optional<std::string>> answers;  // one per call, in order
  std::vector<std::string> titles;
  std::optional<std::string> BrowseFolder(vyx::ui::Wnd*, const std::string& title) override {
    titles.push_back(title);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
};

class SettingDlg : public apptest::MainDialogTest {
 protected:
  // Installs the picker and the fake engine after the base setup. TearDown undoes them in reverse,
  // destroying the dialog before the engine is unset.
  void SetUp() override {
    MainDialogTest::SetUp();
    vyx::ui::SetCommonDialogs(&picker);
    SetPlayEngine(&engine);
  }
  void TearDown() override {
    vyx::ui::Dialog::SetModalHook(nullptr);
    dlg.reset();
    SetPlayEngine(nullptr);
    vyx::ui::SetCommonDialogs(nullptr);
    MainDialogTest::TearDown();
  }
  std::string Ini() const { return ConfigFile(); }
  std::string Config(const char* key) { return vyx::ProfileString(Ini(), "LocalParam", key, "<none>"); }
  // Runs the settings dialog modally; `drive` acts on it while it is up.
  intptr_t RunSettings(std::function<void(CSettingDlg&)> drive) {
    vyx::ui::Dialog::SetModalHook([drive](vyx::ui::Dialog& d) { drive(static_cast<CSettingDlg&>(d)); });
    CSettingDlg s(dlg.get());
    const intptr_t r = s.DoModal();
    vyx::ui::Dialog::SetModalHook(nullptr);
    return r;
  }
  // click() raises the same signals as a mouse click, so the dialog's own handlers run.
  static void Click(vyx::ui::Dialog& d, UINT id) { static_cast<QAbstractButton*>(d.GetDlgItem(id))->click(); }
  static QComboBox* Combo(vyx::ui::Dialog& d, UINT id) { return static_cast<QComboBox*>(d.GetDlgItem(id)); }
  static void Pump(int ms = 10) { vyx::ui::App::ProcessEvents(ms); }

  FolderPicker picker;
  FakeEngine engine;
};

TEST_F(SettingDlg, ControlsShowTheFileAndOkWritesWhatTheUserChose) {
  SetConfig("SnapPath", "/data/快照");
  SetConfig("ClipPath", "/data/clips");
  SetConfig("SnapWarn", "1");
  SetConfig("VideoFormat", "2");
  SetConfig("PlayMode", "1");
  CVYXPlayDlg& d = Start();
  picker.answers = {std::string("/media/新快照"), std::nullopt};
  SettingsView shown;
  std::vector<std::string> entries;
  bool modeEnabled = true;
  const intptr_t r = RunSettings([&](CSettingDlg& s) {
    EXPECT_EQ(s.GetWindowText(), "设置");
    shown = s.ReadControls();
    EXPECT_EQ(s.GetDlgItemText(1030), "/data/快照");
    EXPECT_EQ(s.GetDlgItemText(1031), "/data/clips");
    for (int i = 0; i < Combo(s, 1024)->count(); ++i) entries.push_back(Combo(s, 1024)->itemText(i).toStdString());
    modeEnabled = Combo(s, 1025)->isEnabled();
    EXPECT_TRUE(s.GetDlgItem(1049)->isHidden());
    EXPECT_TRUE(s.GetDlgItem(1048)->isHidden());
    // A new snapshot folder; the clip folder's picker is cancelled.
    Click(s, 1032);
    Click(s, 1033);
    EXPECT_EQ(s.GetDlgItemText(1030), "/media/新快照");
    EXPECT_EQ(s.GetDlgItemText(1031), "/data/clips") << "a cancelled picker changes nothing";
    Click(s, 1037);
    // Index 1 of the three format entries is written as VideoFormat=1.
    Combo(s, 1024)->setCurrentIndex(1);
    Click(s, IDOK);
  });
  EXPECT_EQ(r, IDOK);
  // MapSize is absent from the file, so the scale shows 0.
  EXPECT_EQ(shown, (SettingsView{"/data/快照", "/data/clips", kSnapWarnOnRadio, 0, 2, 1, 0}));
  EXPECT_EQ(entries, (std::vector<std::string>{"自动识别", "H264", "H265"}));
  EXPECT_FALSE(modeEnabled) << "the play mode stays disabled";
  EXPECT_EQ(picker.titles, (std::vector<std::string>{"选择抓拍路径：", "选择剪辑路径："}));
  EXPECT_EQ(Config("SnapPath"), "/media/新快照");
  EXPECT_EQ(Config("ClipPath"), "/data/clips");
  EXPECT_EQ(Config("SnapWarn"), "0");
  EXPECT_EQ(Config("Compress"), "0");
  EXPECT_EQ(Config("VideoFormat"), "1");
  EXPECT_EQ(Config("PlayMode"), "1");
  EXPECT_EQ(Config("MapSize"), "0");
  EXPECT_EQ(d.m_strSnapPath, "/media/新快照");
  EXPECT_EQ(d.m_nSnapWarn, 0);
  EXPECT_EQ(d.m_nVideoFormat, 1);
  // OK passes the format to the engine right away, not only to Config.ini.
  EXPECT_EQ(engine.videoFormat, 1) << "the engine has the new format at once";
}

TEST_F(SettingDlg, CancelWritesNothingAndApplyStaysOpen) {
  CVYXPlayDlg& d = Start();
  bool openAfterApply = false;
  std::string snapShown, clipShown;
  const intptr_t r = RunSettings([&](CSettingDlg& s) {
    snapShown = s.GetDlgItemText(1030);
    clipShown = s.GetDlgItemText(1031);
    // 1036 selects the "on" radio and 1034 applies, writing SnapWarn=1 with the dialog still open.
    // The switch to "off" with 1037 is then discarded by cancel.
    Click(s, 1036);
    Click(s, 1034);
    openAfterApply = s.IsWindowVisible();
    Click(s, 1037);
    s.SendMessage(WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_TRUE(openAfterApply);
  EXPECT_EQ(Config("SnapWarn"), "1") << "what 应用 wrote stays; the later change was cancelled";
  EXPECT_EQ(Config("SnapPath"), "<none>") << "the missing-folder text is never written";
  // Without folders in Config.ini the edits show the folders really used.
  EXPECT_EQ(snapShown, d.SnapFolder());
  EXPECT_EQ(clipShown, d.ClipFolder());
  // With no SnapPath set, the folder in use is "snapshots" under the test folder.
  EXPECT_EQ(snapShown, dir.file("snapshots"));
}

TEST_F(SettingDlg, AChangedMapScaleLaysTheMainWindowOutAgain) {
  CVYXPlayDlg& d = Start();
  ASSERT_FALSE(d.m_pMapDlg->IsWindowVisible());
  RunSettings([&](CSettingDlg& s) {
    // Moves trackbar 1049 to 25 and applies. The test expects the map window, hidden until now, to
    // be shown.
    vyx::ui::TrackBarSetPos(s.GetDlgItem(1049), 25);
    Click(s, 1034);
    s.SendMessage(WM_COMMAND, IDCANCEL, 0);
  });
  // Lets the re-layout that Apply caused reach the windows before the sizes are read.
  Pump(20);
  EXPECT_EQ(Config("MapSize"), "25");
  EXPECT_EQ(d.m_nMapSize, 25);
  EXPECT_TRUE(d.m_pMapDlg->IsWindowVisible());
  const RECT client = d.GetClientRect();
  // The map takes what is left after 75% of the client width, truncated. For example, a client
  // right edge of 1000 gives 1000 - 750 = 250.
  EXPECT_EQ(d.m_pMapDlg->GetClientRect().Width(), client.right - static_cast<int>(client.right * 0.75));
}

TEST_F(SettingDlg, APlayModeChangeIsSeenByASlotWhosePlayEndsAfterwards) {
  Start();
  // The engine reports the recording as 1000..1060, so the callback time 1061 lies past its end.
  engine.nextStart = 1000;
  engine.nextEnd = 1060;
  CPlayCtrl& bar = dlg->m_playCtrl;
  const std::string file = dir.file("a.RQM");
  vyx::testing::WriteFileText(file, "rec");
  bar.SelectSlot(2);
  ASSERT_EQ(bar.OpenFile(file), CPlayCtrl::kOpening);
  WaitOpens();
  const VYXP_HANDLE h = bar.GetHandle(2);
  ASSERT_GT(h, 0);
  bar.PlayCurrent();
  // The engine reports the end on a thread of its own.
  const auto endOfPlay = [&] {
    FakeEngine::Handle x = engine.open[h];
    std::thread([x, h] { x.callback(h, 1061, x.user); }).join();
    Pump();
  };
  RunSettings([](CSettingDlg& s) {
    // The play mode combo is disabled as shipped, so it is enabled here to select mode 1.
    s.GetDlgItem(1025)->setEnabled(true);  // the mode as another build of the dialog would let it be chosen
    Combo(s, 1025)->setCurrentIndex(1);
    Click(s, IDOK);
  });
  endOfPlay();
  // Under play mode 1 the slot keeps its handle, even though the reported time is past the end.
  EXPECT_EQ(bar.GetHandle(2), h) << "play mode 1: the end is not detected";
  RunSettings([](CSettingDlg& s) {
    Combo(s, 1025)->setCurrentIndex(0);
    Click(s, IDOK);
  });
  endOfPlay();
  // With mode 0 chosen again, the same end report releases the slot and its handle becomes 0.
  EXPECT_EQ(bar.GetHandle(2), 0) << "play mode 0 again: the slot stops at its end";
}

}  // namespace
