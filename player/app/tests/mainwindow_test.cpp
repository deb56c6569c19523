// The main dialog on Qt's offscreen platform: start-up placement and
// children, the split view's layouts, busy panes and zoom, full screen, idle
// pictures, the notice box, the toolbar's drop-downs and opening files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QWidget>

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <tuple>

#include "player/app/browseremulation.h"
#include "player/app/mainlayout.h"
#include "player/disk/globalteam.h"
#include "platform/base/fileutil.h"
#include "platform/base/profile.h"
#include "platform/base/regstore.h"
#include "platform/ui/app.h"
#include "testing/recorder/recorderdisk.h"
#include "player/app/resource.h"
#include "player/app/templates.h"
#include "testing/testsupport.h"
#include "player/app/vyxplay.h"
#include "player/app/vyxplaydlg.h"
#include "player/app/tests/dialogfixture.h"

namespace {

using vyx::testing::TempDir;
namespace rec = vyx::testing::recorder;

// Stands in for the platform's common dialogs. OpenFiles ignores its arguments, counts each call
// in `opened` and hands back whatever `files` holds at that moment. OpenDocument records every
// path it is asked to open and reports success only when `opens` is set, so a test can play both a
// desktop with an opener and one without.
class FakeDialogs : public vyx::ui::CommonDialogs {
 public:
  // The list the next OpenFiles call returns; tests assign it before sending ID_OPEN_FILE.
  std::vector<std::string> files;
  int opened = 0;
  // Paths passed to OpenDocument, in call order, so a test can tell whether the manual was handed
  // to the desktop at all.
  std::vector<std::string> documents;
  bool opens = false;  // whether the desktop has an opener
  bool OpenDocument(const std::string& path) override {
    documents.push_back(path);
    return opens;
  }
  std::vector<std::string> OpenFiles(vyx::ui::Wnd*, const std::string&, bool) override {
    ++opened;
    return files;
  }
};

// Fixture that routes the dialog's file pickers and document opener to FakeDialogs for the length
// of each test, and builds recordings and text files inside the test's temporary directory.
class MainWindow : public apptest::MainDialogTest {
 protected:
  void SetUp() override {
    MainDialogTest::SetUp();
    vyx::ui::SetCommonDialogs(&dialogs);
  }
  void TearDown() override {
    // The dialog is released before the hooks and the common-dialogs pointer are cleared, so it
    // never runs against a cleared pointer. The track hook is reset because tests install lambdas
    // that capture their own locals by reference, and those locals are gone once the test ends.
    dlg.reset();
    vyx::ui::Menu::SetTrackHook(nullptr);
    vyx::ui::SetCommonDialogs(nullptr);
    MainDialogTest::TearDown();
  }
  // A short recorder block file (two seconds of small H.264 pictures); other
  // names are copies of the first one written.
  std::string Recording(const std::string& name) {
    // Every recording is written into the fixture's temporary directory, so names may repeat
    // across tests without clashing.
    const std::string path = dir.file(name);
    // Only the first call pays for building a real block file; later calls write the cached bytes
    // under the new name, so every recording in a test has identical content. Tests that slice
    // `sample` must call Recording at least once first, or the slice runs past an empty vector.
    if (sample.empty()) {
      rec::BlockSpec spec;
      spec.startDisk = 1700000000;
      spec.seconds = 2;
      spec.audio = false;
      // A zero-sized file here means the recorder failed, and every later copy would be empty too.
      EXPECT_GT(rec::WriteBlockFile(path, spec).fileSize, 0u);
      sample = vyx::testing::ReadFileBytes(path);
    } else {
      vyx::testing::WriteFileBytes(path, sample);
    }
    return path;
  }
  std::string Text(const std::string& name) {
    // A non-recording file with fixed contents, for tests of rejected or skipped types.
    vyx::testing::WriteFileText(dir.file(name), "text");
    return dir.file(name);
  }
  // Converts the pane widget's geometry to a RECT whose right and bottom are exclusive (x plus
  // width), matching the rectangles the layout code produces, so the two can be compared directly.
  static RECT PaneGeom(CVYXPlayDlg& d, int i) {
    QWidget* w = d.m_wndSplitter.GetPane(i)->widget();
    return RECT{w->x(), w->y(), w->x() + w->width(), w->y() + w->height()};
  }
  static void Key(CVYXPlayDlg& d, int key) {
    // The press goes to the dialog's own widget through sendEvent, which delivers it
    // synchronously, so the test can check the result on the very next line without pumping
    // events.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(d.widget(), &press);
  }

  // Cached bytes of the first recording written; empty until Recording runs once.
  std::vector<uint8_t> sample;
  FakeDialogs dialogs;
};

TEST_F(MainWindow, StartsSizedCentredAndLaidOut) {
  struct Case {
    SIZE screen;
    RECT window;
    int zoom;
  };
  // Two screens: at 800 by 600 the window fills the screen at zoom 200; at 1920 by 1080 a 900 by
  // 700 window is centred, giving left (1920 − 900) / 2 = 510 and top (1080 − 700) / 2 = 190, at
  // zoom 100.
  const Case cases[] = {
      {{800, 600}, {0, 0, 800, 600}, 200},
      {{1920, 1080}, {510, 190, 1410, 890}, 100},
  };
  for (const auto& c : cases) {
    vyx::ui::SetScreenSize(c.screen);
    CVYXPlayDlg& d = Start();
    EXPECT_EQ(d.GetWindowRect(), c.window);
    EXPECT_EQ(d.m_nZoom, c.zoom);
    // Below a 30-pixel toolbar and above a 100-pixel play bar, the splitter gets the height minus
    // 130; for the 700-pixel window that is 570, and pane 0 sits one pixel inside it at {1, 1,
    // 899, 569}.
    const LONG w = c.window.Width(), h = c.window.Height();
    EXPECT_EQ(d.m_wndToolBar.GetWindowRect().Height(), 30);
    EXPECT_EQ(d.m_wndSplitter.widget()->geometry(), QRect(0, 30, w, h - 130));
    EXPECT_EQ(d.m_playCtrl.widget()->geometry(), QRect(0, h - 100, w, 100));
    EXPECT_FALSE(d.m_pMapDlg->IsWindowVisible()) << "MapSize 0 hides the map";
    EXPECT_EQ(d.m_wndSplitter.GetLayout(), 1);
    EXPECT_EQ(d.m_wndSplitter.GetPaneCount(), 16);
    EXPECT_EQ(d.m_wndSplitter.GetSelectedPane(), 0);
    EXPECT_EQ(PaneGeom(d, 0), (RECT{1, 1, w - 1, h - 131}));
    // The play bar must hold the native handle of each pane's video window, so commands from the
    // bar reach the same window the splitter shows.
    EXPECT_EQ(d.m_playCtrl.GetPaneWindow(15), d.m_wndSplitter.GetPane(15)->m_videoWnd.GetSafeHwnd());
    EXPECT_EQ(d.GetWindowText(), "RQPlayer");
    // Releasing the dialog inside the loop lets the next case start a fresh one under a different
    // screen size.
    dlg.reset();
  }
}

TEST_F(MainWindow, ReadsItsSettingsAndSetsTheBrowserEmulation) {
  SetConfig("FileList", "1");
  SetConfig("Compress", "1");
  SetConfig("VideoFormat", "2");
  SetConfig("ClipPath", "/media/clips");
  // The browser version is seeded in the registry before Start, and the test expects version
  // 11.0.22621 to be written back as the emulation value 11000 under the executable's name.
  ASSERT_EQ(vyx::RegWriteString(kBrowserKey, "Version", "11.0.22621"), ERROR_SUCCESS);
  CVYXPlayDlg& d = Start();
  EXPECT_EQ(d.m_nFileList, 1);
  EXPECT_EQ(d.m_nCompress, 1);
  EXPECT_EQ(d.m_nVideoFormat, 2);
  EXPECT_EQ(d.m_nSnapWarn, 0);
  // With no SnapPath setting the field holds this marker text, while SnapFolder falls back to the
  // snapshots folder inside the test directory.
  EXPECT_EQ(d.m_strSnapPath, "配置文件出错");
  EXPECT_EQ(d.m_strClipPath, "/media/clips");
  EXPECT_EQ(d.SnapFolder(), dir.file("snapshots"));
  EXPECT_EQ(d.ClipFolder(), "/media/clips");
  DWORD v = 0;
  ASSERT_TRUE(vyx::RegReadDword(kEmulationKey, vyx::FileNameOf(vyx::ExecutablePath()), &v));
  EXPECT_EQ(v, 11000u);
}

TEST_F(MainWindow, TheMissingFolderMarkerNeverReachesTheFile) {
  CVYXPlayDlg& d = Start();
  // The clip dialog writes back the snapshot folder it read, with a new clip folder.
  d.WriteConfigPaths(d.ReadConfigString("SnapPath"), "/data/clips");
  EXPECT_FALSE(vyx::ProfileHasKey(ConfigFile(), "LocalParam", "SnapPath"));
  EXPECT_EQ(vyx::ProfileString(ConfigFile(), "LocalParam", "ClipPath", ""), "/data/clips");
  EXPECT_EQ(d.ClipFolder(), "/data/clips");
  EXPECT_EQ(d.SnapFolder(), dir.file("snapshots"));
}

TEST_F(MainWindow, MapPanelTakesItsShareAndOversizedValuesAreClamped) {
  SetConfig("MapSize", "10");
  CVYXPlayDlg& d = Start();
  EXPECT_TRUE(d.m_pMapDlg->IsWindowVisible());
  // MapSize 10 is expected to give the map 180 of the 900 pixels on the right and the splitter the
  // remaining 720; the setting itself is left as written.
  EXPECT_EQ(d.m_pMapDlg->widget()->geometry(), QRect(720, 30, 180, 570));
  EXPECT_EQ(d.m_wndSplitter.widget()->width(), 720);
  EXPECT_EQ(vyx::ProfileString(ConfigFile(), "LocalParam", "MapSize", ""), "10");
  dlg.reset();

  SetConfig("MapSize", "150");
  CVYXPlayDlg& big = Start();
  // An oversized MapSize of 150 is clamped so the map takes the whole 900-pixel width and the
  // splitter none.
  EXPECT_EQ(big.m_wndSplitter.widget()->width(), 0);
  EXPECT_EQ(big.m_pMapDlg->widget()->geometry(), QRect(0, 30, 900, 570));
}

TEST_F(MainWindow, LayoutsPlacePaneIInCellI) {
  CVYXPlayDlg& d = Start();
  CDecSpliiterWnd& s = d.m_wndSplitter;
  const RECT area = s.GetLayoutRect();
  EXPECT_EQ(area, (RECT{1, 1, 899, 569}));
  for (int count : {4, 6, 9, 16, 1}) {
    s.SetLayout(count);
    std::vector<PaneRect> cells;
    PaneLayout calc;
    calc.SetGap(0);
    // A separate PaneLayout with no gap computes the expected cells over the same area, so each
    // shown pane i must sit exactly in cell i and every pane at or past the count must be hidden.
    calc.Layout(count, area.left, area.top, area.right, area.bottom, cells);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(s.GetPane(i)->IsWindowVisible(), i < count) << count << " " << i;
      if (i < count) {
        EXPECT_EQ(PaneGeom(d, i), cells[static_cast<size_t>(i)].rc) << count << " " << i;
      }
    }
  }
  // SetLayout returns the count it replaces: the loop ended on 1, so 1 comes back. The unsupported
  // count 5 leaves a 16-pane layout, which SetLayout(4) then reports as its previous count.
  EXPECT_EQ(s.SetLayout(5), 1) << "the previous count";
  EXPECT_EQ(s.GetLayout(), 16);
  EXPECT_EQ(s.SetLayout(4), 16);
}

TEST_F(MainWindow, DoubleClickZoomsAPaneAndRestoresTheGrid) {
  CVYXPlayDlg& d = Start();
  CDecSpliiterWnd& s = d.m_wndSplitter;
  s.SetLayout(9);
  const RECT cell5 = PaneGeom(d, 5);
  CVideoWindow& video = s.GetPane(5)->m_videoWnd;
  video.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
  // Step 9 marks the enlarged state and step 1 the grid; the value does not follow the layout
  // count.
  EXPECT_EQ(s.GetStep(), 9);
  EXPECT_EQ(PaneGeom(d, 5), s.GetLayoutRect());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.GetPane(i)->IsWindowVisible(), i == 5);
  video.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
  EXPECT_EQ(s.GetStep(), 1);
  EXPECT_EQ(PaneGeom(d, 5), cell5);
  // A new window size keeps the enlarged pane enlarged over the new area.
  video.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
  // Resizing to 1400 by 900 while a pane is enlarged: the layout area becomes {1, 1, 1399, 769},
  // the height 900 minus the 130 of toolbar and play bar, minus one pixel each side.
  d.MoveWindow(RECT{0, 0, 1400, 900}, true);
  Pump();
  EXPECT_EQ(s.GetLayoutRect(), (RECT{1, 1, 1399, 769}));
  EXPECT_EQ(PaneGeom(d, 5), s.GetLayoutRect());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.GetPane(i)->IsWindowVisible(), i == 5) << i;
  video.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
  EXPECT_EQ(s.GetStep(), 1);
  EXPECT_TRUE(s.GetPane(8)->IsWindowVisible());
  // A layout change while a pane is enlarged shows the grid and keeps the
  // step, so the next double click only re-applies the grid.
  s.OnPaneDoubleClick(s.GetPane(2));
  s.SetLayout(4);
  EXPECT_EQ(s.GetStep(), 9);
  EXPECT_TRUE(s.GetPane(0)->IsWindowVisible());
  s.OnPaneDoubleClick(s.GetPane(2));
  EXPECT_EQ(s.GetStep(), 1);
  // A double click with no pane changes nothing, so the step stays 1.
  s.OnPaneDoubleClick(nullptr);
  EXPECT_EQ(s.GetStep(), 1);
}

TEST_F(MainWindow, BusyPanes) {
  CVYXPlayDlg& d = Start();
  CDecSpliiterWnd& s = d.m_wndSplitter;
  for (int i = 0; i < 3; ++i) s.SetPaneState(i, kPaneBusy);
  EXPECT_EQ(s.FindFreePane(), 3);
  // Pane 7 takes state 1, which is not kPaneBusy, so the busy count stays at three.
  s.SetPaneState(7, 1);  // only state 2 counts as busy
  EXPECT_EQ(s.CountBusyPanes(), 3);
  // Indices outside 0 to 15 are ignored when set and read back as 0, leaving the count unchanged.
  s.SetPaneState(16, kPaneBusy);
  s.SetPaneState(-1, kPaneBusy);
  EXPECT_EQ(s.CountBusyPanes(), 3);
  EXPECT_EQ(s.GetPaneState(16), 0);
  EXPECT_EQ(s.GetPaneState(-1), 0);
  for (int i = 0; i < 16; ++i) s.SetPaneState(i, kPaneBusy);
  EXPECT_EQ(s.FindFreePane(), -1);
  EXPECT_EQ(s.CountBusyPanes(), 16);
}

TEST_F(MainWindow, ClickSelectsThePaneAndItsBorder) {
  CVYXPlayDlg& d = Start();
  CDecSpliiterWnd& s = d.m_wndSplitter;
  // With a single pane there is no border, shown by the all-ones colour value.
  EXPECT_EQ(s.GetPane(0)->BorderColour(), 0xFFFFFFFFu) << "no border with one pane";
  s.SetLayout(4);
  // Selection needs only the press; the release follows so the video window sees a complete click.
  s.GetPane(2)->m_videoWnd.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
  s.GetPane(2)->m_videoWnd.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
  EXPECT_EQ(s.GetSelectedPane(), 2);
  EXPECT_EQ(d.m_playCtrl.GetCurrentSlot(), 2);
  EXPECT_EQ(s.GetPane(2)->BorderColour(), kPaneSelectedBorder);
  EXPECT_EQ(s.GetPane(0)->BorderColour(), kPaneNormalBorder);
  Pump();
  const QImage img = s.GetPane(2)->widget()->grab().toImage();
  // The selected border is drawn in the widget's leftmost column, so pixel (0, 5) must be cyan.
  EXPECT_EQ(img.pixelColor(0, 5), QColor(0, 255, 255));
  // A right click selects too.
  s.GetPane(1)->m_videoWnd.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(4, 4));
  EXPECT_EQ(s.GetSelectedPane(), 1);
}

TEST_F(MainWindow, IdlePictures) {
  CVYXPlayDlg& d = Start();
  CDecSpliiterWnd& s = d.m_wndSplitter;
  auto grab = [&](int pane) { return s.GetPane(pane)->m_videoWnd.widget()->grab().toImage(); };
  // One pane: the large picture stretched over the whole video window.
  QImage one = grab(0);
  EXPECT_NE(one.pixelColor(3, 3), QColor(0, 0, 0));
  EXPECT_NE(one.pixelColor(one.width() - 3, 3), QColor(0, 0, 0));
  // A stretched picture lights both left and right corners; the blue limit tells it from a plain
  // light fill.
  EXPECT_LT(one.pixelColor(3, 3).blue(), 80);
  // Other layouts: the small picture centred on black.
  s.SetLayout(4);
  Pump();
  QImage four = grab(0);
  const int cx = four.width() / 2, cy = four.height() / 2;
  EXPECT_EQ(four.pixelColor(3, 3), QColor(0, 0, 0));
  // The small picture is 248 pixels wide, so 130 pixels left of centre falls outside its
  // half-width of 124 and must stay black.
  EXPECT_EQ(four.pixelColor(cx - 130, cy), QColor(0, 0, 0)) << "outside the 248-pixel picture";
  int lit = 0;
  // Counts lit pixels in the 248 by 24 box around the centre; more than 100 shows the picture is
  // drawn there.
  for (int x = cx - 124; x < cx + 124; ++x)
    for (int y = cy - 12; y < cy + 12; ++y)
      if (four.pixelColor(x, y) != QColor(0, 0, 0)) ++lit;
  EXPECT_GT(lit, 100);
  EXPECT_EQ(CVideoWindow::IdlePictureFor(1), static_cast<UINT>(IDB_IDLE_LARGE));
  EXPECT_EQ(CVideoWindow::IdlePictureFor(16), static_cast<UINT>(IDB_IDLE_SMALL));
}

TEST_F(MainWindow, VideoWindowTextRepaintsOnlyOnChange) {
  CVYXPlayDlg& d = Start();
  CVideoWindow& v = d.m_wndSplitter.GetPane(0)->m_videoWnd;
  // RepaintRequests counts the repaints SetText asks for, so the test can see a change of text
  // rather than a change of pixels.
  const int before = v.RepaintRequests();
  // Setting the text the window already shows asks for no repaint.
  v.SetText("无视频");
  EXPECT_EQ(v.RepaintRequests(), before);
  // Text longer than the limit is cut to 63 bytes and counts as one change.
  v.SetText(std::string(100, 'x').c_str());
  EXPECT_EQ(v.GetText().size(), 63u);
  EXPECT_EQ(v.RepaintRequests(), before + 1);
  // A long Chinese name is cut between characters: "a" and twenty of the
  // twenty-one three-byte characters fit.
  std::string name = "a";
  for (int i = 0; i < 21; ++i) name += "视";
  v.SetText(name.c_str());
  EXPECT_EQ(v.GetText(), name.substr(0, 61));
}

TEST_F(MainWindow, FullScreenArrangesEveryPaneInItsOwnCellAndF2Restores) {
  CVYXPlayDlg& d = Start();
  CDecSpliiterWnd& s = d.m_wndSplitter;
  const RECT before = d.GetWindowRect();
  Key(d, Qt::Key_Escape);
  EXPECT_EQ(d.GetWindowRect(), before) << "Esc outside full screen does nothing";
  for (int count : {16, 1}) {
    s.SetLayout(count);
    Key(d, Qt::Key_F2);
    ASSERT_TRUE(d.IsFullScreen());
    EXPECT_FALSE(d.m_playCtrl.IsWindowVisible());
    // The full-screen window reaches 3 pixels past each screen edge, while the splitter covers
    // exactly 1920 by 1080.
    EXPECT_EQ(d.GetWindowRect(), (RECT{-3, -3, 1923, 1083}));
    EXPECT_EQ(s.widget()->geometry(), QRect(0, 0, 1920, 1080));
    // Collecting every pane's rectangle in a set catches two panes drawn in the same cell, which
    // would make the set smaller than the count.
    std::set<std::tuple<LONG, LONG, LONG, LONG>> cells;
    for (int i = 0; i < count; ++i) {
      const RECT r = PaneGeom(d, i);
      cells.insert({r.left, r.top, r.right, r.bottom});
    }
    EXPECT_EQ(cells.size(), static_cast<size_t>(count)) << "no two panes share a cell";
    // With 16 panes the last cell is the bottom-right quarter-grid cell ending at the screen's
    // corner; with one pane it is the whole screen.
    const RECT expectedLast = count == 1 ? RECT{0, 0, 1920, 1080} : RECT{1446, 811, 1920, 1080};
    EXPECT_EQ(PaneGeom(d, count - 1), expectedLast);
    Key(d, Qt::Key_F2);
    EXPECT_FALSE(d.IsFullScreen());
    EXPECT_EQ(d.GetWindowRect(), before);
    EXPECT_TRUE(d.m_playCtrl.IsWindowVisible());
  }
  // Esc ends full screen; F2 inside a pane's video window toggles once.
  Key(d, Qt::Key_F2);
  Key(d, Qt::Key_Escape);
  EXPECT_FALSE(d.IsFullScreen());
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  // The F2 goes to the pane's video window rather than the dialog, and the dialog must toggle
  // exactly once.
  QApplication::sendEvent(s.GetPane(0)->m_videoWnd.widget(), &f2);
  Pump();
  EXPECT_TRUE(d.IsFullScreen());
  d.FullScreenOff();
}

TEST_F(MainWindow, EscInAPaneOrThePlayBarLeavesFullScreenAndTheMaximisedWindowComesBack) {
  CVYXPlayDlg& d = Start();
  d.ShowWindow(SW_SHOW);
  Pump();
  // The normal placement is recorded before maximising, so each round can check that full screen
  // and Esc leave it untouched.
  const RECT normal = d.GetWindowPlacement().normal;
  d.ShowWindow(SW_MAXIMIZE);
  Pump();
  ASSERT_TRUE(d.IsZoomed());
  CShowWindow& pane = *d.m_wndSplitter.GetPane(0);
  // Where the key comes from: each of them used to swallow Esc.
  const std::pair<const char*, QWidget*> sources[] = {{"pane", pane.widget()},
                                                      {"video window", pane.m_videoWnd.widget()},
                                                      {"play bar", d.m_playCtrl.widget()},
                                                      {"position slider", d.m_playCtrl.m_sliderPos.widget()}};
  // F2 is sent to the dialog each time, but Esc comes from a different widget, and each must end
  // full screen and restore the maximised window with zoom 200.
  for (const auto& [what, widget] : sources) {
    Key(d, Qt::Key_F2);
    ASSERT_TRUE(d.IsFullScreen()) << what;
    EXPECT_FALSE(d.IsZoomed()) << what;
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(widget, &esc);
    Pump();
    EXPECT_FALSE(d.IsFullScreen()) << what;
    EXPECT_TRUE(d.IsZoomed()) << what << ": maximised again";
    EXPECT_TRUE(d.m_playCtrl.IsWindowVisible()) << what;
    EXPECT_EQ(d.GetWindowPlacement().normal, normal) << what;
    EXPECT_EQ(d.m_nZoom, 200) << what;
  }
  // 100 % takes the maximised window back to its normal size, centred.
  d.SendMessage(WM_COMMAND, ID_ZOOM_100, 0);
  Pump();
  EXPECT_FALSE(d.IsZoomed());
  // From a maximised window, 100 % restores the normal size centred on the 1920 by 1080 screen.
  EXPECT_EQ(d.GetWindowPlacement().normal, CentredOnScreen(normal, SIZE{1920, 1080}));
  EXPECT_EQ(d.m_nZoom, 100);
}

TEST_F(MainWindow, TheWindowKeepsEveryPlayBarControlUsableAtItsSmallestSize) {
  CVYXPlayDlg& d = Start();
  d.ShowWindow(SW_SHOW);
  // The requested 300 by 200 is smaller than allowed, so the window is expected to clamp to
  // kMinimumClientSize.
  d.MoveWindow(RECT{0, 0, 300, 200}, true);
  Pump();
  const RECT small = d.GetWindowRect();
  EXPECT_EQ(small.Width(), kMinimumClientSize.cx);
  EXPECT_EQ(small.Height(), kMinimumClientSize.cy);
  // No two shown controls of the bar overlap, and each lies inside it.
  const QRect bar = d.m_playCtrl.widget()->rect();
  std::vector<std::pair<QString, QRect>> shown;
  for (QWidget* c : d.m_playCtrl.widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // The status and time texts are skipped in the overlap check; every other visible direct child
    // must lie inside the bar and touch no other.
    if (!c->isVisible() || c->property("vyxCtrlId").toUInt() == IDC_STATUS_TEXT ||
        c->property("vyxCtrlId").toUInt() == IDC_TIME_TEXT)
      continue;
    EXPECT_TRUE(bar.contains(c->geometry())) << c->property("vyxCtrlId").toUInt();
    for (const auto& [name, r] : shown)
      EXPECT_FALSE(r.intersects(c->geometry())) << name.toStdString() << " and " << c->property("vyxCtrlId").toUInt();
    shown.push_back({QString::number(c->property("vyxCtrlId").toUInt()), c->geometry()});
  }
  // At least eleven controls must stay visible at this size, so hiding controls cannot satisfy the
  // check.
  EXPECT_GE(shown.size(), 11u);
}

TEST_F(MainWindow, ThePaneJustOpenedBecomesCurrentAndTheBarShowsIt) {
  CVYXPlayDlg& d = Start();
  CDecSpliiterWnd& s = d.m_wndSplitter;
  d.SendMessage(WM_COMMAND, ID_LAYOUT_4, 0);
  // Pane 3 is selected before the open to show that the open moves the selection to the pane that
  // received the file, here pane 0.
  s.GetPane(3)->m_videoWnd.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  Pump();
  ASSERT_EQ(s.GetSelectedPane(), 3);
  dialogs.files = {Recording("a.RQM")};
  d.SendMessage(WM_COMMAND, ID_OPEN_FILE, 0);
  Pump();
  WaitOpens();
  EXPECT_EQ(s.GetSelectedPane(), 0);
  EXPECT_TRUE(d.m_playCtrl.IsPlaying(0));
  EXPECT_EQ(d.m_playCtrl.StatusText(), "播放");
  EXPECT_TRUE(d.m_playCtrl.IsControlEnabled(IDC_STOP));

  // A file that is no recording: a notice names it, the bar stays with the
  // pane that plays, and the pane it was tried in says why when selected.
  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"notes.rqm", "some text\n"}, {"empty.rqm", ""}, {"cut.RQM", std::string(sample.begin(), sample.begin() + 100)}};
  for (const auto& b : bad) {
    vyx::testing::WriteFileText(dir.file(b.name), b.bytes);
    dialogs.files = {dir.file(b.name)};
    d.SendMessage(WM_COMMAND, ID_OPEN_FILE, 0);
    Pump();
    WaitOpens();
    EXPECT_EQ(d.GetMsgBox().GetText(), std::string("不可识别文件：") + b.name);
    EXPECT_EQ(s.GetSelectedPane(), 0) << b.name;
    EXPECT_EQ(d.m_playCtrl.StatusText(), "播放") << b.name;
    // Selecting the pane the bad file was tried in shows the failure in the bar with zero times;
    // clicking pane 0 afterwards returns the bar to the playing pane for the next round.
    s.GetPane(1)->m_videoWnd.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    Pump();
    EXPECT_EQ(d.m_playCtrl.StatusText(), "不可识别文件!") << b.name;
    EXPECT_EQ(d.m_playCtrl.TimeText(), "00:00:00/00:00:00") << b.name;
    s.GetPane(0)->m_videoWnd.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    Pump();
  }
}

TEST_F(MainWindow, SpanCaptionsSayChannelAndTimesInEveryLayout) {
  CVYXPlayDlg& d = Start();
  CShowWindow& pane = *d.m_wndSplitter.GetPane(0);
  const time_t start = 1797121440;
  pane.SetCaptionForms(SpanCaptionForms(2, start, start + 3600));
  for (int layout : {1, 4, 9, 16}) {
    d.m_wndSplitter.SetLayout(layout);
    Pump();
    // Whole, and one of the forms with both times.
    const std::vector<std::string> forms = SpanCaptionForms(2, start, start + 3600);
    // Only the first four forms count: the whole caption or one that keeps both times. Whatever
    // form is shown must also fit the label's width in that layout.
    EXPECT_NE(std::find(forms.begin(), forms.begin() + 4, pane.ShownCaption()), forms.begin() + 4)
        << layout << ": " << pane.ShownCaption();
    const QLabel* label = pane.widget()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << layout;
  }
  // GetCaption returns the full first form, whichever shorter form is on screen.
  EXPECT_EQ(pane.GetCaption(), SpanCaptionForms(2, start, start + 3600).front());
}

TEST_F(MainWindow, NoticeBox) {
  CVYXPlayDlg& d = Start();
  CMsgBox& box = d.GetMsgBox();
  box.ShowMessage("文件格式有误！", &d);
  // The call returned with the notice still up: it does not wait.
  EXPECT_TRUE(box.IsWindowVisible());
  EXPECT_EQ(box.GetText(), "文件格式有误！");
  const RECT owner = d.GetWindowRect();
  const RECT own = box.GetClientRect();
  RECT at = box.GetWindowRect();
  // The box is centred on its owner: its left is the owner's left plus half the owner's width
  // minus half its own width, and the same for the top.
  EXPECT_EQ(at.left, owner.Width() / 2 + owner.left - own.Width() / 2);
  EXPECT_EQ(at.top, owner.Height() / 2 + owner.top - own.Height() / 2);

  // Over a small dialog it centres on that dialog; the second notice replaces the first.
  d.m_pClipDlg->MoveWindow(RECT{100, 100, 420, 260});
  d.m_pClipDlg->ShowWindow(SW_SHOW);
  box.ShowMessage("剪辑完成！", d.m_pClipDlg.get());
  at = box.GetWindowRect();
  // The clip dialog is 320 by 160 at (100, 100), so the box centres on (260, 180).
  EXPECT_EQ(at.left, 160 + 100 - own.Width() / 2);
  EXPECT_EQ(at.top, 80 + 100 - own.Height() / 2);
  EXPECT_EQ(box.GetText(), "剪辑完成！");
  // Counting top-level windows with the notice title proves the second notice reused the first box
  // instead of opening another.
  int notices = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "提醒") ++notices;
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(&d.GetMsgBox(), &box);
  // OK hides it; it stays made for the next notice.
  box.SendMessage(WM_COMMAND, IDOK, 0);
  EXPECT_FALSE(box.IsWindowVisible());
  EXPECT_TRUE(box.IsWindowCreated());
}

TEST_F(MainWindow, NoticeBoxTakesTheWidthOfItsText) {
  CVYXPlayDlg& d = Start();
  CMsgBox& box = d.GetMsgBox();
  auto* label = qobject_cast<QLabel*>(box.GetDlgItem(IDC_MSG_TEXT));
  QWidget* ok = box.GetDlgItem(IDOK);
  ASSERT_TRUE(label && ok);
  const int lineHeight = QFontMetrics(label->font()).lineSpacing();
  for (const char* text : {"文件格式有误！", "当前已打开视频个数大于16个，请关闭后再打开！",
                           "没有选中剪辑文件，请选中播放窗口！", "NVM格式的文件不支持视频压缩功能！"}) {
    box.ShowMessage(text, &d);
    Pump();
    // One line: the label needs no more height at its width than one line.
    EXPECT_LE(label->heightForWidth(label->width()), lineHeight + 2) << text;
    EXPECT_LE(label->geometry().right(), box.GetClientRect().right) << text;
    const int okCentre = ok->geometry().left() + ok->width() / 2;
    // OK is centred to within a pixel and placed below the text.
    EXPECT_LE(std::abs(okCentre - box.GetClientRect().Width() / 2), 1) << "确定 centred: " << text;
    EXPECT_GT(ok->geometry().top(), label->geometry().bottom()) << text;
  }
  // A text longer than the widest box wraps and the box grows downwards.
  std::string chinese;
  // Sixty characters are more than the widest box holds, so the label must wrap past two lines and
  // still be tall enough for all of its text.
  for (int i = 0; i < 60; ++i) chinese += "提";
  box.ShowMessage(chinese, &d);
  Pump();
  EXPECT_GT(label->height(), lineHeight * 2);
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  EXPECT_GT(ok->geometry().top(), label->geometry().bottom());
}

TEST_F(MainWindow, ToolbarButtonsTooltipsAndBackground) {
  CVYXPlayDlg& d = Start();
  const char* tips[] = {"文件", "全屏", "播放画面布局", "显示比例", "编辑", "帮助"};
  for (int i = 0; i < 6; ++i) {
    // Toolbar items take the IDs 110 to 115 and image i in turn; outside 0 to 5 the tooltip text
    // is empty.
    EXPECT_EQ(d.m_wndToolBar.GetItemID(i), static_cast<UINT>(110 + i));
    EXPECT_EQ(d.m_wndToolBar.GetImageIndex(i), i);
    EXPECT_EQ(CVYXPlayDlg::ToolTipTextFor(i), tips[i]);
  }
  EXPECT_EQ(CVYXPlayDlg::ToolTipTextFor(6), "");
  EXPECT_EQ(CVYXPlayDlg::ToolTipTextFor(-1), "");
  const QImage img = d.m_wndToolBar.widget()->grab().toImage();
  // Both the top-left corner and a point near the right edge must show the dark background colour
  // (16, 16, 16).
  EXPECT_EQ(img.pixelColor(img.width() - 4, 15), QColor(16, 16, 16));
  EXPECT_EQ(img.pixelColor(1, 1), QColor(16, 16, 16));
  const RECT b0 = d.m_wndToolBar.GetItemRect(0);
  // At least 20 pixels of the first button differing from the background show its image was drawn.
  int drawn = 0;
  for (int x = b0.left; x < b0.right; ++x)
    for (int y = b0.top; y < b0.bottom; ++y)
      if (img.pixelColor(x, y) != QColor(16, 16, 16)) ++drawn;
  EXPECT_GT(drawn, 20) << "the button's image";
}

TEST_F(MainWindow, DropDownMenus) {
  struct Seen {
    std::vector<UINT> ids;
    std::vector<std::string> texts;
    POINT at;
  } seen;
  UINT choose = 0;
  // Replaces the menu loop: the hook records each menu's IDs, texts and screen position, checks
  // every item is owner-drawn, and returns `choose` as the picked command.
  vyx::ui::Menu::SetTrackHook([&](vyx::ui::Menu& m, int x, int y) -> UINT {
    seen = Seen{};
    seen.at = POINT{x, y};
    for (int i = 0; i < m.GetMenuItemCount(); ++i) {
      seen.ids.push_back(m.GetMenuItemID(i));
      seen.texts.push_back(m.GetMenuString(static_cast<UINT>(i), MF_BYPOSITION));
      EXPECT_TRUE(m.items()[static_cast<size_t>(i)].flags & MF_OWNERDRAW);
    }
    return choose;
  });
  CVYXPlayDlg& d = Start();
  d.SendMessage(WM_COMMAND, ID_TB_FILE, 0);
  EXPECT_EQ(seen.ids, (std::vector<UINT>{32771, 32815, 32773}));
  RECT button = d.m_wndToolBar.GetItemRect(0);
  d.m_wndToolBar.ClientToScreen(&button);
  EXPECT_EQ(seen.at.x, button.left);
  // The menu opens under the first button, 30 pixels below its top, which is the toolbar's height.
  EXPECT_EQ(seen.at.y, button.top + 30);
  // With the file-list setting on, the file menu gains a fourth item.
  d.m_nFileList = 1;
  d.SendMessage(WM_COMMAND, ID_TB_FILE, 0);
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"打开文件(&O)", "打开文件列表(&B)", "同步回放(&S)", "退出(&E)"}));
  d.SendMessage(WM_COMMAND, ID_TB_HELP, 0);
  EXPECT_EQ(seen.ids, (std::vector<UINT>{32781, 32811}));
  d.SendMessage(WM_COMMAND, ID_TB_EDIT, 0);
  EXPECT_EQ(seen.ids, (std::vector<UINT>{32800, 32782, 32783, 32804}));
  d.SendMessage(WM_COMMAND, ID_TB_ZOOM, 0);
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"100%", "200%"}));
  // Only the layout menu gets a real choice; picking ID_LAYOUT_9 must switch the splitter to nine
  // panes once the posted command is pumped.
  choose = ID_LAYOUT_9;
  d.SendMessage(WM_COMMAND, ID_TB_LAYOUT, 0);
  EXPECT_EQ(seen.ids, (std::vector<UINT>{32788, 32789, 32790, 32791, 32817}));
  Pump();
  EXPECT_EQ(d.m_wndSplitter.GetLayout(), 9);
}

TEST_F(MainWindow, OpeningSeventeenFilesFillsSixteenPanes) {
  // Seventeen files for sixteen panes: one must be left out.
  for (int i = 0; i < 17; ++i) dialogs.files.push_back(Recording("r" + std::to_string(i) + ".RQM"));
  CVYXPlayDlg& d = Start();
  d.SendMessage(WM_COMMAND, ID_OPEN_FILE, 0);
  Pump();
  WaitOpens();
  // All seventeen came from a single OpenFiles call; the sixteen panes fill, the layout grows to
  // 16, and a notice reports the overflow.
  EXPECT_EQ(dialogs.opened, 1);
  EXPECT_EQ(d.m_wndSplitter.CountBusyPanes(), 16);
  EXPECT_EQ(d.m_wndSplitter.GetLayout(), 16);
  EXPECT_TRUE(d.GetMsgBox().IsWindowVisible());
  EXPECT_EQ(d.GetMsgBox().GetText(), "当前已打开视频个数大于16个，请关闭后再打开！");
  EXPECT_TRUE(d.m_playCtrl.IsPlaying(15));
  EXPECT_EQ(d.m_wndSplitter.GetPane(3)->GetCaption(), "r3.RQM");
  // The last path kept is the sixteenth file, index 15, the last one that found a pane.
  EXPECT_EQ(d.m_strOpenPath, dialogs.files[15]);
}

TEST_F(MainWindow, IndexFilesAndOtherTypesAreSkippedSilently) {
  // An index file and a text file produce neither a pane nor a notice.
  dialogs.files = {Recording("INDEX00.RQM"), Text("notes.txt")};
  CVYXPlayDlg& d = Start();
  d.SendMessage(WM_COMMAND, ID_OPEN_FILE, 0);
  Pump();
  WaitOpens();
  EXPECT_EQ(d.m_wndSplitter.CountBusyPanes(), 0);
  EXPECT_FALSE(d.GetMsgBox().IsWindowVisible());
}

TEST_F(MainWindow, CompressRefusesNvmAndOpensTheRest) {
  SetConfig("Compress", "1");
  // With compression on, the .nvm file is refused with a notice while the two .RQM files open, and
  // two busy panes choose the four-pane layout.
  dialogs.files = {Recording("a.RQM"), Recording("b.nvm"), Recording("c.rqm")};
  CVYXPlayDlg& d = Start();
  d.SendMessage(WM_COMMAND, ID_OPEN_FILE, 0);
  Pump();
  WaitOpens();
  EXPECT_EQ(d.m_wndSplitter.CountBusyPanes(), 2);
  EXPECT_EQ(d.GetMsgBox().GetText(), "NVM格式文件不支持视频压缩功能！");
  EXPECT_EQ(d.m_wndSplitter.GetLayout(), 4);
}

TEST_F(MainWindow, DroppedFiles) {
  CVYXPlayDlg& d = Start();
  // When every dropped file is of the wrong type a notice names the format and nothing opens.
  d.DropFiles({Text("a.txt"), Text("b.doc")});
  EXPECT_EQ(d.GetMsgBox().GetText(), "文件格式有误！");
  EXPECT_EQ(d.m_wndSplitter.CountBusyPanes(), 0);
  d.GetMsgBox().ShowWindow(SW_HIDE);

  // Dropping recordings clears the disk-replay flag, and the single text file among them is
  // skipped without a notice.
  d.m_bDiskReplay = 1;
  d.DropFiles({Recording("x.RQM"), Text("readme.txt"), Recording("y.Rqm")});
  WaitOpens();
  EXPECT_EQ(d.m_bDiskReplay, 0);
  EXPECT_EQ(d.m_wndSplitter.CountBusyPanes(), 2);
  EXPECT_FALSE(d.GetMsgBox().IsWindowVisible());
  EXPECT_EQ(d.m_wndSplitter.GetLayout(), 4);
}

// Recordings whose paths are longer than 260 bytes (folders of Chinese
// names: about 100 and 330 characters) are dropped like any other.
TEST_F(MainWindow, DroppedFilesWithLongPathsOpen) {
  std::string folder;
  std::vector<std::string> dropped;
  // Each level adds a slash and 80 three-byte characters, 241 bytes, so the first recording's path
  // passes 260 bytes with the directory prefix and the fourth passes 4 × 241 = 964.
  for (int depth = 1; depth <= 4; ++depth) {
    folder += "/";
    for (int i = 0; i < 80; ++i) folder += "录";
    // Folders are made one level at a time, so each parent exists before its child.
    ASSERT_EQ(::mkdir(dir.file(folder.substr(1)).c_str(), 0755), 0);
    if (depth == 1 || depth == 4) dropped.push_back(Recording(folder.substr(1) + "/x.RQM"));
  }
  ASSERT_GT(dropped[0].size(), 260u);
  ASSERT_GT(dropped[1].size(), 960u);
  CVYXPlayDlg& d = Start();
  d.DropFiles(dropped);
  WaitOpens();
  EXPECT_FALSE(d.GetMsgBox().IsWindowVisible()) << d.GetMsgBox().GetText();
  EXPECT_EQ(d.m_wndSplitter.CountBusyPanes(), 2);
  EXPECT_TRUE(d.m_playCtrl.IsPlaying(0));
  EXPECT_TRUE(d.m_playCtrl.IsPlaying(1));
}

TEST_F(MainWindow, CommandLineRecordingOpensIntoPaneZeroAndPlays) {
  CVYXPlayDlg& d = Start();
  // A file that does not exist opens nothing.
  d.OpenCommandLineFile(dir.file("other.nvm"));
  EXPECT_EQ(d.m_wndSplitter.CountBusyPanes(), 0);
  const std::string rec = Recording("cam 1.RQM");
  // The command line is built with the program and the recording each in quotes, so the space in
  // "cam 1" must survive CommandLineFile's parsing.
  d.OpenCommandLineFile(CommandLineFile("\"/opt/vyx/VYXPlay\" \"" + rec + "\""));
  WaitOpens();
  EXPECT_EQ(d.m_wndSplitter.GetPaneState(0), kPaneBusy);
  EXPECT_TRUE(d.m_playCtrl.IsPlaying(0));
  EXPECT_EQ(d.m_strOpenPath, rec);
}

TEST_F(MainWindow, StoppingAPaneFreesItAndRestoresItsCaption) {
  CVYXPlayDlg& d = Start();
  d.OpenCommandLineFile(Recording("a.RQM"));
  WaitOpens();
  ASSERT_EQ(d.m_wndSplitter.GetPane(0)->GetCaption(), "a.RQM");
  d.m_playCtrl.SelectSlot(0);
  // Stopping through the bar must free the pane, put back the idle caption and drop the bar's
  // position spans.
  d.m_playCtrl.OnStop();
  Pump();
  EXPECT_EQ(d.m_wndSplitter.GetPaneState(0), kPaneFree);
  EXPECT_EQ(d.m_wndSplitter.GetPane(0)->GetCaption(), "无视频");
  EXPECT_EQ(d.m_playCtrl.PositionSpans(), nullptr);
}

TEST_F(MainWindow, ExitEndsTheModalLoop) {
  // The modal hook sends ID_EXIT as soon as the loop starts, so DoModal must return IDCANCEL and
  // leave the window destroyed.
  vyx::ui::Dialog::SetModalHook([](vyx::ui::Dialog& dialog) { dialog.SendMessage(WM_COMMAND, ID_EXIT, 0); });
  CVYXPlayDlg d(nullptr, PlayerConfig(ConfigFile(), dir.path()));
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  EXPECT_FALSE(d.IsWindowCreated());
  vyx::ui::Dialog::SetModalHook(nullptr);
}

TEST_F(MainWindow, StartUpScansTheDisksBeforeAnyWindowAndExitClearsThem) {
  int scans = 0;
  bool windowsAtScan = true;
  GlobalTeam::Instance().Clear();
  // The root lister counts scans and records whether the main dialog existed when the scan ran; it
  // returns no roots.
  GlobalTeam::Instance().SetRootLister([&] {
    ++scans;
    windowsAtScan = g_pMainDlg != nullptr;
    return std::vector<std::string>{};
  });
  bool scannedWhileRunning = false;
  // Inside the modal loop the team must already be scanned; the hook then closes the dialog so
  // InitInstance can return.
  vyx::ui::Dialog::SetModalHook([&](vyx::ui::Dialog& dialog) {
    scannedWhileRunning = GlobalTeam::Instance().IsScanned();
    dialog.SendMessage(WM_CLOSE, 0, 0);
  });
  int argc = 1;
  char name[] = "VYXPlay";
  char* argv[] = {name, nullptr};
  CVYXPlayApp app(argc, argv);
  // InitInstance is expected to return false after the dialog closes, so the application runs no
  // second window loop.
  EXPECT_FALSE(app.InitInstance()) << "no second window loop";
  EXPECT_EQ(scans, 1);
  EXPECT_FALSE(windowsAtScan);
  EXPECT_TRUE(scannedWhileRunning);
  // ExitInstance must clear the scan, and the hooks are reset so later tests keep neither lambda,
  // which capture this test's locals.
  app.ExitInstance();
  EXPECT_FALSE(GlobalTeam::Instance().IsScanned());
  vyx::ui::Dialog::SetModalHook(nullptr);
  GlobalTeam::Instance().SetRootLister(nullptr);
}

TEST_F(MainWindow, PaneMenuSelectsFirstAndItsCommandsReachTheBar) {
  std::vector<std::string> texts;
  vyx::ui::Menu::SetTrackHook([&](vyx::ui::Menu& m, int, int) -> UINT {
    texts.clear();
    for (int i = 0; i < m.GetMenuItemCount(); ++i)
      texts.push_back(m.GetMenuString(static_cast<UINT>(i), MF_BYPOSITION));
    // Every pane menu picks close, so the test can see which pane the command reached.
    return ID_PANE_CLOSE;
  });
  CVYXPlayDlg& d = Start();
  d.m_wndSplitter.SetLayout(4);
  dialogs.files = {Recording("a.RQM"), Recording("b.RQM")};
  d.SendMessage(WM_COMMAND, ID_OPEN_FILE, 0);
  Pump();
  WaitOpens();
  ASSERT_EQ(d.m_wndSplitter.CountBusyPanes(), 2);
  CVideoWindow& video = d.m_wndSplitter.GetPane(1)->m_videoWnd;
  // A right click on pane 1 opens the pane menu; the close must land on pane 1 because the click
  // selects it first, leaving pane 0 busy.
  video.SendMessage(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
  video.SendMessage(WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
  EXPECT_EQ(texts, (std::vector<std::string>{"关闭(&C)", "全部关闭(&A)", "抓图(&P)", "转码(&T)", "剪辑(&C)",
                                             "剪辑进度(&P)", "系统设置(&S)"}));
  Pump(50);
  EXPECT_EQ(d.m_wndSplitter.GetPaneState(1), kPaneFree) << "the right-clicked pane was selected and stopped";
  EXPECT_EQ(d.m_wndSplitter.GetPaneState(0), kPaneBusy);
  EXPECT_EQ(d.m_wndSplitter.GetPane(1)->GetCaption(), "无视频");
}

TEST_F(MainWindow, AboutBoxAndManualFromTheHelpMenu) {
  CVYXPlayDlg& d = Start();
  std::string caption, text;
  // The hook reads the about box's caption and text, then closes it with IDOK so the modal call
  // returns.
  vyx::ui::Dialog::SetModalHook([&](vyx::ui::Dialog& box) {
    caption = box.GetWindowText();
    text = box.GetDlgItemText(IDC_ABOUT_TEXT);
    box.SendMessage(WM_COMMAND, IDOK, 0);
  });
  d.SendMessage(WM_COMMAND, ID_ABOUT, 0);
  vyx::ui::Dialog::SetModalHook(nullptr);
  EXPECT_EQ(caption, "关于");
  EXPECT_EQ(text, "RQPlayer V4.2.2.15 版");
  // No manual beside the program: a notice says so.
  d.SendMessage(WM_COMMAND, ID_MANUAL, 0);
  // With no manual beside the program nothing is handed to the desktop, and the notice names the
  // expected path.
  EXPECT_TRUE(dialogs.documents.empty());
  EXPECT_EQ(d.GetMsgBox().GetText(), "找不到用户手册：" + dir.file("播放器操作手册.pdf"));
  d.GetMsgBox().ShowWindow(SW_HIDE);
  // A manual but no opener: a notice instead of nothing.
  vyx::testing::WriteFileText(dir.file("播放器操作手册.pdf"), "%PDF-1.4");
  d.SendMessage(WM_COMMAND, ID_MANUAL, 0);
  // The manual exists but OpenDocument reports failure, so it is handed over once and a notice
  // follows.
  EXPECT_EQ(dialogs.documents, std::vector<std::string>{dir.file("播放器操作手册.pdf")});
  EXPECT_TRUE(d.GetMsgBox().IsWindowVisible());
  EXPECT_EQ(d.GetMsgBox().GetText(), "没有可以打开用户手册的程序！");
  d.GetMsgBox().ShowWindow(SW_HIDE);
  // The desktop opens it: nothing else to say.
  dialogs.opens = true;
  // With an opener the second handover succeeds and no notice appears.
  d.SendMessage(WM_COMMAND, ID_MANUAL, 0);
  EXPECT_EQ(dialogs.documents.size(), 2u);
  EXPECT_FALSE(d.GetMsgBox().IsWindowVisible());
}

TEST(UserManual, TheBuildPutsOurManualBesideTheProgram) {
  // Checks the built program folder rather than the test directory: the manual must exist, start
  // with the PDF signature and be more than 2000 bytes.
  const std::string manual = vyx::JoinPath(vyx::testing::BuildDir(), "bin/播放器操作手册.pdf");
  ASSERT_TRUE(vyx::FileExists(manual));
  const std::string head = vyx::testing::ReadFileText(manual).substr(0, 5);
  EXPECT_EQ(head, "%PDF-");
  EXPECT_GT(vyx::FileSize(manual), 2000);
}

}  // namespace
