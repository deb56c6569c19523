// VYXPlay on an X display, driven as a user drives it: mouse clicks and keys
// go through the X server (xdotool) to the real windows. On a generated
// 4-channel disk the user opens the block list, picks the disk and a day,
// selects three blocks and plays them; opens play by time, searches a range
// across two blocks of each channel and plays it (four panes move together);
// then a new recorder folder appears and the block list offers it. During play
// by time a click on the position slider moves every channel to the new time.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QImage>
#include <QPixmap>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "player/app/tests/dialogfixture.h"

namespace {

void Pump(int ms = 20) { vyx::ui::App::ProcessEvents(ms); }

bool PumpUntil(const std::function<bool()>& cond, int ms = 10000) { return apptest::PumpUntil(cond, ms, 30); }

void Xdo(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }

// A left click at a point of a widget, with Ctrl held when asked.
void ClickAt(QWidget* w, QPoint local, bool ctrl = false) {
  ASSERT_NE(w, nullptr);
  const QPoint g = w->mapToGlobal(local);
  const std::string at = "mousemove " + std::to_string(g.x()) + " " + std::to_string(g.y());
  Xdo(ctrl ? "keydown ctrl " + at + " click 1 keyup ctrl" : at + " click 1");
  Pump(150);
}

void Click(QWidget* w) { ClickAt(w, w->rect().center()); }

// Opens toolbar button 0's drop-down and chooses item `item`. The menu runs
// its own loop, so the item's click is queued before the button's.
void ChooseFileMenuItem(CVYXPlayDlg& dlg, int item) {
  const RECT b = dlg.m_wndToolBar.GetItemRect(0);
  QWidget* bar = dlg.m_wndToolBar.widget();
  const QPoint button = bar->mapToGlobal(QPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2));
  const QPoint menuItem = bar->mapToGlobal(QPoint(b.left + 30, b.top + 30 + 1 + item * 23 + 11));
  QTimer::singleShot(600, [menuItem] {
    std::system(("xdotool mousemove " + std::to_string(menuItem.x()) + " " + std::to_string(menuItem.y()) + " click 1")
                    .c_str());
  });
  Xdo("mousemove " + std::to_string(button.x()) + " " + std::to_string(button.y()) + " click 1");
  Pump(1200);
}

// Picks the entry `text` of a drop-down list with two clicks.
void ChooseComboEntry(QComboBox* combo, const std::string& text) {
  // Disks are listed as their reads answer: the user waits to see it.
  ASSERT_TRUE(PumpUntil([&] { return combo->findText(QString::fromStdString(text)) >= 0; })) << text;
  Click(combo);
  QAbstractItemView* view = combo->view();
  ASSERT_TRUE(PumpUntil([&] { return view->isVisible(); }));
  const int i = combo->findText(QString::fromStdString(text));
  ASSERT_GE(i, 0) << text;
  ClickAt(view->viewport(), view->visualRect(combo->model()->index(i, 0)).center());
}

// Clicks day `day` of the month a calendar shows.
void ClickDay(QCalendarWidget* cal, int day) {
  auto* view = cal->findChild<QTableView*>();
  ASSERT_NE(view, nullptr);
  QAbstractItemModel* m = view->model();
  for (int r = 1; r < m->rowCount(); ++r)
    for (int c = 0; c < m->columnCount(); ++c) {
      const QModelIndex idx = m->index(r, c);
      if (m->data(idx).toInt() == day) {
        ClickAt(view->viewport(), view->visualRect(idx).center());
        return;
      }
    }
  FAIL() << "day " << day << " not shown";
}

// A cheap fingerprint of what a widget shows.
quint64 Fingerprint(QWidget* w) {
  const QImage img = w->grab().toImage();
  quint64 sum = 0;
  for (int y = 0; y < img.height(); y += 3)
    for (int x = 0; x < img.width(); x += 3) sum = sum * 31 + static_cast<quint64>(img.pixel(x, y) & 0xFFFFFF);
  return sum;
}

int ElapsedOf(const std::string& timeText) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(timeText.c_str(), "%d:%d:%d/", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

// Four channels of 160 x 120 pictures at 8 per second, two minutes from `start`.
bool WriteDemoDisk(const std::string& root, uint32_t start) {
  return apptest::WriteTwoMinuteDisk(root, 4, start, 160, 120, 8).ok;
}

void Screenshot(const std::string& name) {
  const char* dir = std::getenv("VYX_BUILD_DIR");
  const std::string path = std::string(dir ? dir : ".") + "/" + name;
  if (std::system(("import -window root '" + path + "' 2>/dev/null").c_str()) == 0)
    std::printf("screenshot: %s\n", path.c_str());
}

// The player on the recorder disks of `roots` (colon-separated), scanned as
// at its start, with the block list offered and its window shown.
struct PlayerOnDisks {
  PlayerOnDisks(const vyx::testing::TempDir& dir, const std::string& roots) : app(argc, argv.data()) {
    setenv("VYX_RECORDER_ROOTS", roots.c_str(), 1);
    WritePrivateProfileStringA("LocalParam", "FileList", "1", dir.file("Config.ini").c_str());
    RegisterPlayerTemplates();
    vyx::SetRegistryStorePath(dir.file("registry.ini"));
    GlobalTeam::Instance().Clear();
    GlobalTeam::Instance().ScanDisks();
    dlg = std::make_unique<CVYXPlayDlg>(nullptr, PlayerConfig(dir.file("Config.ini"), dir.path()));
    created = dlg->Create(IDD_VYXPLAY_DIALOG, nullptr);
    if (!created) return;
    dlg->ShowWindow(SW_SHOW);
    Pump(800);
  }
  std::string program = "VYXPlay";
  std::vector<char*> argv{program.data(), nullptr};
  int argc = 1;
  vyx::ui::App app;
  std::unique_ptr<CVYXPlayDlg> dlg;
  bool created = false;
};

}  // namespace

TEST(DiskReplayOnADisplay, BlockListPlayByTimeAndANewDiskAsAUserDrivesThem) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  vyx::testing::TempDir dir;
  // A day of this month other than today, so that the user has to pick it.
  const QDate today = QDate::currentDate();
  const int dayNo = today.day() == 15 ? 16 : 15;
  const vyxdisk::LocalDate day{today.year(), today.month(), dayNo};
  const uint32_t t0 = vyxdisk::LocalTimeOf(day, 10, 0, 0);
  const std::string disk1 = dir.file("disk1"), disk2 = dir.file("disk2");
  ASSERT_TRUE(WriteDemoDisk(disk1, t0));
  PlayerOnDisks player(dir, disk1 + ":" + disk2);
  ASSERT_TRUE(player.created);
  CVYXPlayDlg& dlg = *player.dlg;
  CPlayCtrl& bar = dlg.m_playCtrl;

  // --- the block list: disk, day, three blocks, play -------------------------
  ChooseFileMenuItem(dlg, 1);  // "打开文件列表(&B)"
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_pBlockFileListDlg && dlg.m_pBlockFileListDlg->IsWindowVisible(); }));
  CBlockFileListDlg& list = *dlg.m_pBlockFileListDlg;
  Pump(300);
  ChooseComboEntry(qobject_cast<QComboBox*>(list.GetDlgItem(IDC_BF_PARTITION)), disk1);
  ASSERT_TRUE(PumpUntil([&] { return bar.StatusText() == "文件分析完毕"; })) << bar.StatusText();
  auto* cal = qobject_cast<QCalendarWidget*>(list.GetDlgItem(IDC_BF_CALENDAR));
  ASSERT_NE(cal, nullptr);
  EXPECT_EQ(list.BoldDays(day.year, day.month), 1u << (dayNo - 1)) << "the recorded day is bold";
  ClickDay(cal, dayNo);
  Click(list.GetDlgItem(IDC_BF_SEARCH));
  CBlockTreeList& rows = list.TreeList();
  ASSERT_TRUE(PumpUntil([&] { return rows.GetItemCount() == 8; })) << rows.GetItemCount();
  ClickAt(rows.RowsWidget(), QPoint(rows.RowPoint(rows.GetItem(0)).x, rows.RowPoint(rows.GetItem(0)).y));
  for (int r : {1, 2})
    ClickAt(rows.RowsWidget(), QPoint(rows.RowPoint(rows.GetItem(r)).x, rows.RowPoint(rows.GetItem(r)).y), true);
  EXPECT_EQ(rows.GetSelectedCount(), 3);
  Screenshot("vyxplay_blocklist.png");
  Click(list.GetDlgItem(IDOK));
  ASSERT_TRUE(PumpUntil([&] { return bar.IsPlaying(0) && bar.IsPlaying(1) && bar.IsPlaying(2); }));
  EXPECT_FALSE(list.IsWindowVisible());
  EXPECT_FALSE(bar.IsPlaying(3));
  std::vector<std::set<quint64>> seen(3);
  ASSERT_TRUE(PumpUntil([&] {
    bool all = true;
    for (int i = 0; i < 3; ++i) {
      seen[static_cast<size_t>(i)].insert(Fingerprint(dlg.m_wndSplitter.GetPane(i)->m_videoWnd.widget()));
      all = all && seen[static_cast<size_t>(i)].size() >= 3;
    }
    return all;
  })) << "three panes move";
  Screenshot("vyxplay_blocklist_playing.png");

  // --- play by time: a range across two blocks of each channel ---------------
  ChooseFileMenuItem(dlg, 2);  // "同步回放(&S)"
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_pPlayBackDlg && dlg.m_pPlayBackDlg->IsWindowVisible(); }));
  CBlockFilePlayBackDlg& pb = *dlg.m_pPlayBackDlg;
  Pump(300);
  ClickDay(qobject_cast<QCalendarWidget*>(pb.GetDlgItem(IDC_BF_CALENDAR)), dayNo);
  Click(pb.GetDlgItem(IDC_BF_SEARCH));
  CBlockTreeList& spans = pb.TreeList();
  ASSERT_TRUE(PumpUntil([&] { return spans.GetItemCount() == 4; })) << spans.GetItemCount();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(spans.GetChildCount(spans.GetItem(i)), 2);
  Screenshot("vyxplay_playbytime.png");
  Click(pb.GetDlgItem(IDOK));  // "播放": nothing selected, every channel
  ASSERT_TRUE(PumpUntil([&] {
    for (int i = 0; i < 4; ++i)
      if (!bar.IsPlaying(i) || VYXP_GetCurTime(bar.GetHandle(i)) <= t0) return false;
    return true;
  }));
  EXPECT_FALSE(pb.IsWindowVisible());
  for (int round = 0; round < 2; ++round) {
    const int64_t wait = vyx::MonotonicUs() + 2000000;
    PumpUntil([&] { return vyx::MonotonicUs() > wait; }, 3000);
    // The user clicks each pane in turn and reads the time text under the
    // panes when it next changes; taken back to one moment, the four agree.
    std::vector<double> atPaneZero;
    int64_t firstRead = 0;
    for (int i = 0; i < 4; ++i) {
      ClickAt(dlg.m_wndSplitter.GetPane(i)->m_videoWnd.widget(), QPoint(20, 20));
      ASSERT_TRUE(PumpUntil([&] { return bar.GetCurrentSlot() == i; }, 3000));
      const std::string before = bar.TimeText();
      ASSERT_TRUE(PumpUntil([&] { return bar.TimeText() != before; }, 3000)) << before;
      const int64_t readAt = vyx::MonotonicUs();
      if (i == 0) firstRead = readAt;
      const int shown = ElapsedOf(bar.TimeText());
      ASSERT_GE(shown, 0) << bar.TimeText();
      atPaneZero.push_back(shown - static_cast<double>(readAt - firstRead) / 1e6);
    }
    for (int i = 1; i < 4; ++i)
      EXPECT_LE(std::abs(atPaneZero[static_cast<size_t>(i)] - atPaneZero[0]), 1.5)
          << "round " << round << " pane " << i;
    uint32_t lo = UINT32_MAX, hi = 0;
    for (int i = 0; i < 4; ++i) {
      const uint32_t t = VYXP_GetCurTime(bar.GetHandle(i));
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    EXPECT_LE(hi - lo, 1u) << "round " << round;
  }
  Screenshot("vyxplay_playbytime_playing.png");

  // --- a recorder folder appears: the block list offers it --------------------
  ASSERT_TRUE(WriteDemoDisk(disk2, t0 + 3600));
  ChooseFileMenuItem(dlg, 1);
  ASSERT_TRUE(PumpUntil([&] { return list.IsWindowVisible(); }));
  ASSERT_TRUE(PumpUntil([&] {
    const auto p = list.Partitions();
    return std::find(p.begin(), p.end(), disk2) != p.end();
  })) << "the new folder is listed without a restart";
  ChooseComboEntry(qobject_cast<QComboBox*>(list.GetDlgItem(IDC_BF_PARTITION)), disk2);
  ClickDay(cal, dayNo);
  Click(list.GetDlgItem(IDC_BF_SEARCH));
  ASSERT_TRUE(PumpUntil([&] {
    return rows.GetItemCount() == 8 && rows.GetItemText(0, 3).find("11:00:00") != std::string::npos;
  })) << rows.GetItemText(0, 3);
  Screenshot("vyxplay_newdisk.png");
  list.ShowWindow(SW_HIDE);
  dlg.SendMessage(WM_CLOSE, 0, 0);
  unsetenv("VYX_RECORDER_ROOTS");
  vyx::SetRegistryStorePath("");
}

TEST(DiskReplayOnADisplay, AClickOnThePositionSliderMovesEveryChannelOfPlayByTime) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  vyx::testing::TempDir dir;
  const QDate today = QDate::currentDate();
  const int dayNo = today.day() == 15 ? 16 : 15;
  const vyxdisk::LocalDate day{today.year(), today.month(), dayNo};
  const uint32_t t0 = vyxdisk::LocalTimeOf(day, 10, 0, 0);
  const std::string disk = dir.file("disk");
  ASSERT_TRUE(WriteDemoDisk(disk, t0));
  PlayerOnDisks player(dir, disk);
  ASSERT_TRUE(player.created);
  CVYXPlayDlg& dlg = *player.dlg;
  CPlayCtrl& bar = dlg.m_playCtrl;

  // 文件 → 同步回放, the day, 检索, 播放: four channels of two minutes.
  ChooseFileMenuItem(dlg, 2);
  ASSERT_TRUE(PumpUntil([&] { return dlg.m_pPlayBackDlg && dlg.m_pPlayBackDlg->IsWindowVisible(); }));
  CBlockFilePlayBackDlg& pb = *dlg.m_pPlayBackDlg;
  Pump(300);
  ClickDay(qobject_cast<QCalendarWidget*>(pb.GetDlgItem(IDC_BF_CALENDAR)), dayNo);
  Click(pb.GetDlgItem(IDC_BF_SEARCH));
  ASSERT_TRUE(PumpUntil([&] { return pb.TreeList().GetItemCount() == 4; }));
  Click(pb.GetDlgItem(IDOK));
  ASSERT_TRUE(PumpUntil([&] {
    for (int i = 0; i < 4; ++i)
      if (!bar.IsPlaying(i) || VYXP_GetCurTime(bar.GetHandle(i)) <= t0) return false;
    return true;
  }));

  // The user clicks the position slider at three quarters, then at a
  // quarter. Each channel reports the time the slider names as the click is
  // handled, then shows pictures from there on (its time moves past it, and
  // not back to where play was); the time text says the same.
  CPlsySlider& slider = bar.m_sliderPos;
  const RECT ch = slider.GetChannelRect();
  for (double at : {0.75, 0.25}) {
    SCOPED_TRACE(at);
    const int x = ch.left + static_cast<int>((ch.right - ch.left) * at);
    ClickAt(slider.widget(), QPoint(x, (ch.top + ch.bottom) / 2));
    const uint32_t sought = VYXP_GetCurTime(bar.GetHandle(0));
    EXPECT_NEAR(static_cast<double>(sought - t0), slider.GetRangeMax() * at, 3.0);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(sought, VYXP_GetCurTime(bar.GetHandle(i))) << "pane " << i;
    std::vector<std::set<quint64>> seen(4);
    ASSERT_TRUE(PumpUntil([&] {
      bool all = true;
      for (int i = 0; i < 4; ++i) {
        seen[static_cast<size_t>(i)].insert(Fingerprint(dlg.m_wndSplitter.GetPane(i)->m_videoWnd.widget()));
        all = all && seen[static_cast<size_t>(i)].size() >= 3 && VYXP_GetCurTime(bar.GetHandle(i)) > sought;
      }
      return all;
    })) << "every pane plays on from the new time";
    for (int i = 0; i < 4; ++i) EXPECT_LE(VYXP_GetCurTime(bar.GetHandle(i)), sought + 10) << "pane " << i;
    ASSERT_TRUE(PumpUntil([&] {
      const int shown = ElapsedOf(bar.TimeText());
      return shown > static_cast<int>(sought - t0) && shown <= static_cast<int>(sought - t0) + 10;
    })) << bar.TimeText();
    Screenshot(at > 0.5 ? "vyxplay_playbytime_seek_forward.png" : "vyxplay_playbytime_seek_back.png");
  }
  EXPECT_EQ(bar.StatusText(), "播放");
  dlg.SendMessage(WM_CLOSE, 0, 0);
  unsetenv("VYX_RECORDER_ROOTS");
  vyx::SetRegistryStorePath("");
}
