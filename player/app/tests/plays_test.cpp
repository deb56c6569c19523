// VYXPlay on a display: started with a recorder block file on its command
// line, pane 0 shows moving pictures and the bar's time text advances; Esc in
// a pane or the play bar ends full screen and the window stands where it
// stood, still running.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <set>

#include "platform/base/clock.h"
#include "platform/base/regstore.h"
#include "platform/ui/app.h"
#include "player/app/resource.h"
#include "player/app/templates.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"
#include "player/app/vyxplaydlg.h"
#include "player/app/tests/dialogfixture.h"

namespace {

namespace rec = vyx::testing::recorder;

// Turns the elapsed part of a time text such as "00:01:05/00:00:30" into seconds: 0*3600 + 1*60 +
// 5 = 65. It returns -1 unless all three leading numbers parse.
int ElapsedOf(const std::string& timeText) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(timeText.c_str(), "%d:%d:%d/", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

// Writes a 30-second, 160x120, 8 fps block file and names it as the program's first argument. It
// then checks that the dialog opens it by itself and plays it in pane 0.
TEST(VYXPlayOnADisplay, CommandLineRecordingPlaysInPaneZero) {
  // The test skips, not fails, where no X display is set.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  vyx::testing::TempDir dir;
  // The pane caption is expected to be this bare file name. The number in the name matches
  // spec.startDisk.
  const std::string path = dir.file("ch01_1700000000.rqm");
  rec::BlockSpec spec;
  spec.startDisk = 1700000000;
  spec.seconds = 30;
  spec.width = 160;
  spec.height = 120;
  spec.fps = 8;
  // A zero size would mean there is no recording for the dialog to open, so the test stops here.
  ASSERT_GT(rec::WriteBlockFile(path, spec).fileSize, 0u);

  std::string program = "VYXPlay";
  // argc counts the two real entries; the trailing nullptr only ends the array.
  std::vector<char*> argv{program.data(), const_cast<char*>(path.c_str()), nullptr};
  int argc = 2;
  vyx::ui::App app(argc, argv.data());
  RegisterPlayerTemplates();
  // Registry values go to a file in the temporary folder and are pointed back to "" at the end.
  // Later tests then never write into a folder that is already gone.
  vyx::SetRegistryStorePath(dir.file("registry.ini"));

  CVYXPlayDlg dlg(nullptr, PlayerConfig(dir.file("Config.ini"), dir.path()));
  ASSERT_TRUE(dlg.Create(IDD_VYXPLAY_DIALOG, nullptr));
  dlg.ShowWindow(SW_SHOW);
  // Gives the dialog 200 ms of events to pick up the command-line file before IsPlaying is
  // checked.
  vyx::ui::App::ProcessEvents(200);
  ASSERT_TRUE(dlg.m_playCtrl.IsPlaying(0));
  EXPECT_EQ(dlg.m_wndSplitter.GetPane(0)->GetCaption(), "ch01_1700000000.rqm");

  QWidget* video = dlg.m_wndSplitter.GetPane(0)->m_videoWnd.widget();
  ASSERT_NE(video, nullptr);
  std::set<quint64> pictures;
  int first = -1, last = -1;
  // Until the pictures and the time text have moved on; the bound only ends
  // a run that would never get there.
  const auto until = vyx::MonotonicUs() + 30000000;
  // The loop stops once three distinct fingerprints are seen and the elapsed time is at least 2
  // seconds past its first parsed reading. The 30,000,000 µs bound equals the recording's 30
  // seconds.
  while (vyx::MonotonicUs() < until && !(pictures.size() >= 3 && first >= 0 && last >= first + 2)) {
    vyx::ui::App::ProcessEvents(150);
    const QImage img = video->grab().toImage();
    // A cheap fingerprint of what the pane shows.
    quint64 sum = 0;
    // Samples every third pixel in both directions and drops the alpha byte with 0xFFFFFF. It
    // folds the samples with factor 31, so two different pictures almost surely give different
    // sums.
    for (int y = 0; y < img.height(); y += 3)
      for (int x = 0; x < img.width(); x += 3) sum = sum * 31 + static_cast<quint64>(img.pixel(x, y) & 0xFFFFFF);
    pictures.insert(sum);
    // While readings fail to parse, first stays -1 and is taken again from the next reading. The
    // advance is therefore measured from the first valid one.
    const int e = ElapsedOf(dlg.m_playCtrl.TimeText());
    if (first < 0) first = e;
    last = e;
  }
  EXPECT_TRUE(dlg.m_wndSplitter.GetPane(0)->m_videoWnd.HasPresented());
  EXPECT_GE(pictures.size(), 3u) << "the pictures in pane 0 move";
  EXPECT_GE(first, 0);
  EXPECT_GE(last, first + 2) << "the time text advances: " << dlg.m_playCtrl.TimeText();
  // The total after the slash must be the 30 seconds written in spec.seconds.
  EXPECT_NE(dlg.m_playCtrl.TimeText().find("/00:00:30"), std::string::npos);
  // Closes the dialog while the App still exists; app is destroyed after dlg at scope end.
  dlg.SendMessage(WM_CLOSE, 0, 0);
  vyx::SetRegistryStorePath("");
}

// With no file on the command line, the window is placed, and then F2 and Esc are sent twice. The
// test checks that the dialog returns to exactly that rectangle each time.
TEST(VYXPlayOnADisplay, EscInAPaneOrThePlayBarEndsFullScreenWhereTheWindowStood) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  vyx::testing::TempDir dir;
  std::string program = "VYXPlay";
  std::vector<char*> argv{program.data(), nullptr};
  int argc = 1;
  vyx::ui::App app(argc, argv.data());
  RegisterPlayerTemplates();
  vyx::SetRegistryStorePath(dir.file("registry.ini"));
  CVYXPlayDlg dlg(nullptr, PlayerConfig(dir.file("Config.ini"), dir.path()));

  // A 1000x720 window at 130,90, away from the screen edges, so "back where it stood" cannot match
  // a default position by chance.
  const RECT placed{130, 90, 1130, 810};
  const SIZE screen = vyx::ui::GetScreenSize();
  // The full-screen rectangle the test expects reaches 3 pixels past every screen edge.
  const RECT full{-3, -3, screen.cx + 3, screen.cy + 3};
  bool stepsDone = false;
  // The hook runs once DoModal has shown a dialog, so all steps run inside the modal loop. It
  // clears itself first so that it cannot run a second time.
  vyx::ui::Dialog::SetModalHook([&](vyx::ui::Dialog& d) {
    if (&d != &dlg) return;
    vyx::ui::Dialog::SetModalHook(nullptr);
    dlg.MoveWindow(placed, true);
    // Waits for the move to take effect, so the later comparisons are against a rectangle the
    // window really had.
    ASSERT_TRUE(apptest::PumpUntil([&] { return dlg.GetWindowRect() == placed; })) << "placed";
    auto press = [](QWidget* w, int key) {
      QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(w, &e);
    };
    CShowWindow& pane = *dlg.m_wndSplitter.GetPane(0);
    // First round: Esc to the pane widget. Second round: Esc to the play bar. Each round first
    // enters full screen again with F2 on the video widget.
    for (QWidget* escFrom : {pane.widget(), dlg.m_playCtrl.widget()}) {
      press(pane.m_videoWnd.widget(), Qt::Key_F2);
      ASSERT_TRUE(apptest::PumpUntil([&] { return dlg.IsFullScreen() && dlg.GetWindowRect() == full; }))
          << "full screen before Esc from the " << (escFrom == pane.widget() ? "pane" : "bar") << ": "
          << dlg.GetWindowRect().left << "," << dlg.GetWindowRect().top;
      press(escFrom, Qt::Key_Escape);
      ASSERT_TRUE(apptest::PumpUntil([&] { return !dlg.IsFullScreen() && dlg.GetWindowRect() == placed; }))
          << "back: " << dlg.GetWindowRect().left << "," << dlg.GetWindowRect().top;
      // Still the running program: shown, modal, with its bar.
      EXPECT_TRUE(dlg.IsWindowVisible());
      // The dialog must still be the active modal widget, so leaving full screen did not end or
      // replace the modal loop.
      EXPECT_EQ(QApplication::activeModalWidget(), dlg.widget());
      EXPECT_TRUE(dlg.m_playCtrl.IsWindowVisible());
      EXPECT_FALSE(dlg.IsFrameless());
    }
    stepsDone = true;
    dlg.EndDialog(IDCANCEL);
  });
  // Blocks until EndDialog inside the hook ends the modal loop.
  dlg.DoModal();
  EXPECT_TRUE(stepsDone);
  vyx::SetRegistryStorePath("");
}

}  // namespace
