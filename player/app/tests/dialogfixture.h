#pragma once
// The main dialog in a test, on Qt's offscreen platform or a display: the
// application, the dialog templates, a 1920 x 1080 screen and a registry
// store of its own; recorder disks of whole-minute blocks for the replay
// tests; pumping events until a state is reached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/profile.h"
#include "platform/base/regstore.h"
#include "platform/ui/app.h"
#include "testing/fakeclock.h"
#include "player/app/resource.h"
#include "player/app/templates.h"
#include "player/app/vyxplaydlg.h"
#include "player/disk/globalteam.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"
#include "testing/uiappteardown.h"

namespace apptest {

// Pumps events in rounds of `step` ms until `cond` holds; false when it did
// not within `ms`.
inline bool PumpUntil(const std::function<bool()>& cond, int ms = 15000, int step = 20) {
  const int64_t until = vyx::MonotonicUs() + int64_t{ms} * 1000;
  while (!cond()) {
    if (vyx::MonotonicUs() > until) return false;
    vyx::ui::App::ProcessEvents(step);
  }
  return true;
}

// A recorder disk at `root` with two contiguous one-minute blocks per
// channel from local time `start`, pictures of width x height at `fps`.
inline vyx::testing::recorder::DiskResult WriteTwoMinuteDisk(const std::string& root, uint32_t channels,
                                                             uint32_t start, int width, int height, int fps) {
  namespace rec = vyx::testing::recorder;
  std::filesystem::create_directories(root);
  rec::DiskSpec spec;
  spec.channels = channels;
  spec.blockDefaults.width = width;
  spec.blockDefaults.height = height;
  spec.blockDefaults.fps = fps;
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t k = 0; k < 2; ++k) {
      rec::DiskBlock b;
      b.channel = c;
      b.startDisk = start + vyxdisk::kDiskTimeShift + 60 * k;
      b.seconds = 60;
      spec.blocks.push_back(b);
    }
  return rec::WriteDisk(root, spec);
}

// The main dialog over a temporary folder that holds its Config.ini and
// registry store; Start() creates it.
class MainDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyx::ui::App::Ensure();
    RegisterPlayerTemplates();
    vyx::ui::SetScreenSize(SIZE{1920, 1080});
    vyx::SetRegistryStorePath(dir.file("registry.ini"));
  }
  void TearDown() override {
    dlg.reset();
    vyx::ui::SetScreenSize(SIZE{0, 0});
    vyx::SetRegistryStorePath("");
  }
  std::string ConfigFile() const { return dir.file("Config.ini"); }
  void SetConfig(const char* key, const std::string& value) {
    WritePrivateProfileStringA("LocalParam", key, value.c_str(), ConfigFile().c_str());
  }
  CVYXPlayDlg& Start() {
    dlg = std::make_unique<CVYXPlayDlg>(nullptr, PlayerConfig(ConfigFile(), dir.path()));
    EXPECT_TRUE(dlg->Create(IDD_VYXPLAY_DIALOG, nullptr));
    Pump();
    return *dlg;
  }
  static void Pump(int ms = 10) { vyx::ui::App::ProcessEvents(ms); }
  // The bar's opens of the real engine run off the window's thread: waits
  // until every one is done and finished on the window's thread.
  void WaitOpens() { ASSERT_TRUE(OpensDone(dlg->m_playCtrl)); }
  // (and what finishing them posted is handled).
  static bool OpensDone(const CPlayCtrl& bar) {
    const bool done = vyx::testing::WaitUntil([&] { return !bar.AnyOpening(); }, [] { Pump(); });
    Pump();
    return done;
  }

  vyx::testing::TempDir dir;
  std::unique_ptr<CVYXPlayDlg> dlg;
};

// The main dialog, shown, over a generated recorder disk of `channels`
// channels (two one-minute blocks each, 10:00 to 10:02 of one day) that is
// the only recorder root. `BeforeStart` runs before the dialog is made.
class DiskDialogTest : public MainDialogTest {
 protected:
  explicit DiskDialogTest(uint32_t channels) : channels_(channels) {}
  virtual void BeforeStart() {}
  void SetUp() override {
    MainDialogTest::SetUp();
    day = vyxdisk::LocalDateOf(vyxdisk::LocalTimeOf({2023, 11, 14}, 10, 0, 0));
    t0 = vyxdisk::LocalTimeOf(day, 10, 0, 0);
    root = dir.file("disk");
    disk = WriteTwoMinuteDisk(root, channels_, t0, 64, 48, 4);
    ASSERT_TRUE(disk.ok);
    setenv("VYX_RECORDER_ROOTS", root.c_str(), 1);
    GlobalTeam::Instance().Clear();
    BeforeStart();
    Start();
    ASSERT_FALSE(HasFailure());
    dlg->ShowWindow(SW_SHOW);
    Pump(20);
  }
  void TearDown() override {
    if (dlg) dlg->SendMessage(WM_CLOSE, 0, 0);
    dlg.reset();
    GlobalTeam::Instance().Clear();
    unsetenv("VYX_RECORDER_ROOTS");
    MainDialogTest::TearDown();
  }

  // The disks' reads a dialog started have answered, and the dialogs shown
  // have been told.
  static void DisksRead() {
    ASSERT_TRUE(PumpUntil([] { return GlobalTeam::Instance().RootsReading().empty(); }));
    Pump(20);
  }

  std::string root;
  vyx::testing::recorder::DiskResult disk;
  vyxdisk::LocalDate day;
  uint32_t t0 = 0;

 private:
  uint32_t channels_;
};

}  // namespace apptest
