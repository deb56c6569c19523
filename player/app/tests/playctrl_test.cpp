// The play control bar with a stand-in engine, inside the main dialog on Qt's
// offscreen platform: opening, texts, button states, speeds, seeking, the end
// of play, synchronised play, snapshots and the audio frames of the export.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QScreen>
#include <QWidget>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "player/app/decspliiterwnd.h"
#include "player/app/tests/fakeengine.h"
#include "sound/voice/hivoice.h"
#include "platform/base/bytes.h"
#include "platform/base/fileutil.h"
#include "platform/base/profile.h"
#include "platform/base/regstore.h"
#include "platform/ui/app.h"
#include "player/disk/blocklist.h"
#include "player/disk/timespan.h"
#include "player/app/playctrl.h"
#include "player/app/resource.h"
#include "player/app/templates.h"
#include "testing/fakeclock.h"
#include "testing/hunggate.h"
#include "platform/base/reaper.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"
#include "player/app/vyxplaydlg.h"
#include "player/app/tests/dialogfixture.h"

namespace {

using vyx::testing::TempDir;

class PlayBar : public apptest::MainDialogTest {
 protected:
  void SetUp() override {
    MainDialogTest::SetUp();
    SetPlayEngine(&engine);
  }
  void TearDown() override {
    dlg.reset();
    SetPlayEngine(nullptr);
    MainDialogTest::TearDown();
  }
  std::string Recording(const std::string& name) {
    const std::string path = dir.file(name);
    vyx::testing::WriteFileText(path, "rec");
    return path;
  }
  // Opens a recording into a pane and plays it, as the open-file command does.
  VYXP_HANDLE OpenInto(int pane, const std::string& name, uint32_t start = 1000, uint32_t end = 1060) {
    engine.nextStart = start;
    engine.nextEnd = end;
    CPlayCtrl& bar = dlg->m_playCtrl;
    bar.SelectSlot(pane);
    VYXP_HANDLE h = bar.OpenFile(Recording(name));
    if (h == CPlayCtrl::kOpening) {
      WaitOpens();
      h = bar.GetHandle(pane);
    }
    if (h > 0) bar.PlayCurrent();
    return h;
  }
  CPlayCtrl& Bar() { return dlg->m_playCtrl; }
  // A span of one channel whose blocks [start, end] are files on the
  // recorder disk `root`, over the whole of them.
  std::unique_ptr<CTimeSpanRec> Span(int channel, const std::vector<std::pair<uint32_t, uint32_t>>& blocks,
                                     const std::string& root) {
    auto span = std::make_unique<CTimeSpanRec>();
    span->SetChannel(channel);
    std::filesystem::create_directories(root);
    vyx::testing::WriteFileText(vyx::JoinPath(root, "INDEX00.RQM"), "index");
    for (const auto& [start, end] : blocks) {
      TBlockFileTable b;
      b.channel = static_cast<uint32_t>(channel);
      b.start = start;
      b.end = end;
      b.root = root;
      b.path = vyx::JoinPath(root, "ch" + std::to_string(channel) + "_" + std::to_string(start) + ".rqm");
      vyx::testing::WriteFileText(b.path, "rec");
      span->AddBlock(&b);
    }
    span->SetRange(blocks.front().first, blocks.back().second);
    return span;
  }
  // The bar's clock ticks, and the look at the disks it asked for has
  // answered and been told, as the watch's notice tells it.
  void ClockAndDiskLook() {
    Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
    DiskLookAnswered();
  }
  void DiskLookAnswered() {
    ASSERT_TRUE(vyx::testing::WaitUntil([&] { return !Bar().DiskLookPending(); }));
    Bar().SendMessage(WM_DISKS_LOOKED, 0, 0);
  }
  // The engine's own notice that a handle's picture at `time` was shown.
  void Notify(VYXP_HANDLE h, uint32_t time) { engine.open[h].callback(h, time, engine.open[h].user); }
  void ClickPane(int pane) {
    dlg->m_wndSplitter.GetPane(pane)->OnPaneLButtonDown();
    Pump();
  }

  FakeEngine engine;
};

TEST_F(PlayBar, DurationTextsOfTheThreeWaysToOpen) {
  struct Case {
    const char* how;
    uint32_t length;
    const char* time;
    const char* status;
    int sliderMax;
  };
  const Case cases[] = {
      {"plain", 60, "00:00:00/00:01:00", "打开", 59},
      {"plain", 86400000, "00:00:00/24000:00:00", "打开", 86399999},
      {"plain", 86400001, "00:00:00/00:30:00", "异常文件播放，无法识别进度!", 1799},
      {"compress", 60, "00:00:00/00:01:01", "打开", 59},
      {"block", 60, "00:00:00/00:01:01", "播放", 59},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.length));
    Bar().StopAll();
    engine.nextStart = 5000;
    engine.nextEnd = 5000 + c.length;
    Bar().SelectSlot(0);
    const std::string path = Recording("a.RQM");
    if (std::string(c.how) == "plain") {
      ASSERT_EQ(Bar().OpenFile(path), CPlayCtrl::kOpening);
      WaitOpens();
    } else if (std::string(c.how) == "compress") {
      ASSERT_EQ(Bar().OpenFileByCompress(path), CPlayCtrl::kOpening);
      WaitOpens();
    } else {
      TBlockFileTable block;
      block.path = path;
      block.channel = 3;
      block.start = 5000;
      block.end = 5000 + c.length;
      dlg->m_wndSplitter.SetPaneState(0, kPaneFree);
      Bar().OpenFileInPane(&block);
      WaitOpens();
      EXPECT_EQ(engine.open[Bar().GetHandle(0)].channel, 3);
      EXPECT_EQ(Bar().Info(0).blockEnd, 5000 + c.length);
    }
    EXPECT_EQ(Bar().TimeText(), c.time);
    EXPECT_EQ(Bar().StatusText(), c.status);
    EXPECT_EQ(Bar().m_sliderPos.GetRangeMax(), c.sliderMax);
    EXPECT_EQ(Bar().m_sliderPos.GetPos(), 0);
    EXPECT_TRUE(Bar().IsInUse(0));
    EXPECT_EQ(dlg->m_wndSplitter.GetPaneState(0), kPaneBusy);
  }
}

TEST_F(PlayBar, FailedOpensFreeThePaneAndSaySo) {
  Start();
  engine.refuse = {"bad.RQM"};
  Bar().SelectSlot(2);
  EXPECT_EQ(Bar().OpenFile(Recording("bad.RQM")), CPlayCtrl::kOpening);
  WaitOpens();
  EXPECT_EQ(Bar().StatusText(), "不可识别文件!");
  EXPECT_EQ(dlg->m_wndSplitter.GetPaneState(2), kPaneFree);
  EXPECT_EQ(dlg->m_wndSplitter.GetPane(2)->GetCaption(), "");
  EXPECT_FALSE(Bar().HasTimer(PLAYCTRL_TIMER_INDEX));

  CTimeSpanRec span;
  span.SetChannel(1);
  Bar().OpenBlockFileArray(&span);
  WaitOpens();
  EXPECT_EQ(Bar().StatusText(), "播放失败!");
  EXPECT_EQ(dlg->m_wndSplitter.GetPane(0)->GetSpanRec(), nullptr);
  EXPECT_EQ(dlg->m_wndSplitter.CountBusyPanes(), 0);

  // With every pane busy a block is not opened at all.
  for (int i = 0; i < 16; ++i) dlg->m_wndSplitter.SetPaneState(i, kPaneBusy);
  TBlockFileTable block;
  block.path = Recording("b.RQM");
  Bar().OpenFileInPane(&block);
  EXPECT_TRUE(engine.open.empty());
}

TEST_F(PlayBar, ASpanPlaysAsOneRecordingWithItsStretchesOnTheSlider) {
  Start();
  engine.spansOpen = true;
  engine.nextStart = 1;  // the engine's own times are not asked for a span
  engine.nextEnd = 2;
  dlg->m_wndSplitter.SetPaneState(0, kPaneBusy);
  CTimeSpanRec span;
  span.SetChannel(2);
  for (auto [s, e] : {std::pair<uint32_t, uint32_t>{1700000000, 1700000060}, {1700000100, 1700000162}}) {
    TBlockFileTable b;
    b.channel = 2;
    b.start = s;
    b.end = e;
    span.AddBlock(&b);
  }
  span.SetRange(1700000000, 1700000200);
  Bar().OpenBlockFileArray(&span);
  WaitOpens();
  const VYXP_HANDLE h = Bar().GetHandle(1);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(engine.open[h].playing);
  CShowWindow* pane = dlg->m_wndSplitter.GetPane(1);
  // The pane plays its own copy, shared with the slot: the caller's span
  // may go with the next search.
  ASSERT_NE(pane->GetSpanRec(), nullptr);
  EXPECT_NE(pane->GetSpanRec(), &span);
  EXPECT_EQ(pane->GetSpanRec(), Bar().SlotSpan(1));
  EXPECT_EQ(pane->GetSpanRec()->GetChannel(), 2);
  EXPECT_EQ(pane->GetSpanRec()->Blocks().size(), 2u);
  EXPECT_FALSE(pane->GetSpanRec()->Segments().empty());
  EXPECT_TRUE(span.Segments().empty()) << "the span handed in is not changed";
  const std::string title = pane->GetCaption();
  EXPECT_EQ(title.rfind("通道3_", 0), 0u) << title;
  EXPECT_NE(title.find(" - "), std::string::npos);
  EXPECT_EQ(Bar().Info(1).start, 1700000000u);
  EXPECT_EQ(Bar().Info(1).end.load(), 1700000160u);
  EXPECT_EQ(Bar().Info(1).width, 0u);
  EXPECT_EQ(Bar().TimeText(), "00:00:00/00:02:40");
  EXPECT_EQ(Bar().m_sliderPos.GetRangeMax(), 159);

  // Selecting the pane hands its stretches to the position slider, as copies.
  pane->OnPaneLButtonDown();
  EXPECT_EQ(Bar().m_sliderPos.SpanCount(), 3u);
  EXPECT_EQ(Bar().GetCurrentSlot(), 1);
}

TEST_F(PlayBar, ButtonStatesFollowPlayPauseAndSingleFrames) {
  Start();
  const UINT all[] = {IDC_PLAY,  IDC_STOP, IDC_FAST,         IDC_SLOW,       IDC_STEP,      IDC_SNAPSHOT,
                      IDC_SOUND, IDC_CLIP, IDC_WND_SNAPSHOT, IDC_POS_SLIDER, IDC_VOL_SLIDER};
  for (UINT id : all) EXPECT_FALSE(Bar().IsControlEnabled(id)) << id;
  EXPECT_EQ(Bar().StatusText(), "准备就绪");

  const VYXP_HANDLE h = OpenInto(0, "a.RQM");
  for (UINT id : all) EXPECT_TRUE(Bar().IsControlEnabled(id)) << id;
  EXPECT_FALSE(Bar().IsControlEnabled(IDC_TIMESYNC)) << "one slot in use";
  EXPECT_EQ(Bar().StatusText(), "播放");
  EXPECT_EQ(Bar().Button(IDC_PLAY)->IdNormal(), 184u);
  EXPECT_EQ(Bar().Button(IDC_PLAY)->GetTipText(), "暂停");

  Bar().SendMessage(WM_COMMAND, IDC_PLAY, 0);
  EXPECT_EQ(engine.open[h].paused, 1);
  EXPECT_EQ(Bar().StatusText(), "暂停");
  EXPECT_EQ(Bar().Button(IDC_PLAY)->IdNormal(), 187u);
  EXPECT_FALSE(Bar().m_sliderPos.IsClickSeek());
  for (UINT id :
       {IDC_PLAY, IDC_STEP, IDC_SNAPSHOT, IDC_WND_SNAPSHOT, IDC_SOUND, IDC_POS_SLIDER, IDC_VOL_SLIDER, IDC_CLIP})
    EXPECT_TRUE(Bar().IsControlEnabled(id)) << id;
  for (UINT id : {IDC_STOP, IDC_FAST, IDC_SLOW}) EXPECT_FALSE(Bar().IsControlEnabled(id)) << id;

  Bar().SendMessage(WM_COMMAND, IDC_PLAY, 0);
  EXPECT_EQ(engine.open[h].paused, 0);
  EXPECT_TRUE(Bar().m_sliderPos.IsClickSeek());

  Bar().SendMessage(WM_COMMAND, IDC_STEP, 0);
  EXPECT_EQ(engine.Count("Step " + std::to_string(h)), 1);
  EXPECT_EQ(Bar().StatusText(), "单帧播放");
  EXPECT_FALSE(Bar().IsControlEnabled(IDC_FAST));
  EXPECT_FALSE(Bar().m_sliderPos.IsClickSeek());

  OpenInto(1, "b.RQM");
  EXPECT_TRUE(Bar().IsControlEnabled(IDC_TIMESYNC)) << "two slots in use";
  dlg->m_bDiskReplay = 1;
  Bar().ShowPlayingState();
  EXPECT_FALSE(Bar().IsControlEnabled(IDC_TIMESYNC)) << "never during disk replay";
  dlg->m_bDiskReplay = 0;

  EXPECT_EQ(Bar().Button(IDC_SOUND)->IdNormal(), 200u);
  Bar().SendMessage(WM_COMMAND, IDC_SOUND, 0);
  EXPECT_FALSE(Bar().IsSoundOn());
  EXPECT_EQ(Bar().Button(IDC_SOUND)->IdNormal(), 199u);
  EXPECT_EQ(Bar().Button(IDC_SOUND)->IdDisabled(), 199u);
}

TEST_F(PlayBar, SpeedLabels) {
  const std::pair<int, const char*> labels[] = {{-5, ""}, {-4, "-16"}, {-3, "-8"}, {-2, "-4"}, {-1, "-2"}, {0, "1"},
                                                {1, "2"}, {2, "4"},    {3, "8"},   {4, "16"},  {5, ""}};
  for (const auto& [step, text] : labels) EXPECT_EQ(PlaySpeedLabel(step), text) << step;
}

// Each press of faster or slower is one step along x1/16 .. x1/2, x1, x2 ..
// x16, through normal speed ("播放"); pause and play keep the step. In
// synchronised play one press is one step of every pane, whether or not the
// engine moves them all with one call.
TEST_F(PlayBar, EachSpeedPressIsOneStepThroughNormal) {
  struct Case {
    const char* presses;  // F faster, S slower, P play or pause
    int step;
    const char* status;
  };
  const Case cases[] = {
      {"F", 1, "快放X(2)"},     {"FS", 0, "播放"},         {"FFS", 1, "快放X(2)"},   {"SF", 0, "播放"},
      {"SSF", -1, "慢放X(-2)"}, {"FFFFF", 4, "快放X(16)"}, {"FFFFFSSSS", 0, "播放"}, {"SSSSS", -4, "慢放X(-16)"},
      {"FPPS", 0, "播放"},      {"SPPSFF", 0, "播放"},
  };
  enum class Mode { OnePane, Replay, ReplaySharedClock };
  Start();
  for (Mode mode : {Mode::OnePane, Mode::Replay, Mode::ReplaySharedClock}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + " " + c.presses);
      dlg->m_bDiskReplay = 0;
      Bar().StopAll();
      const VYXP_HANDLE a = OpenInto(0, "a.RQM", 1000, 2000);
      const VYXP_HANDLE b = OpenInto(1, "b.RQM", 1400, 3000);
      Bar().SelectSlot(0);
      dlg->m_bDiskReplay = mode == Mode::OnePane ? 0 : 1;
      engine.sharedSpeed = mode == Mode::ReplaySharedClock;
      const int plays = engine.Count("Play " + std::to_string(a));
      for (const char* k = c.presses; *k; ++k)
        Bar().SendMessage(WM_COMMAND, *k == 'F' ? IDC_FAST : *k == 'S' ? IDC_SLOW : IDC_PLAY, 0);
      EXPECT_EQ(engine.open[a].speed, c.step);
      EXPECT_EQ(engine.open[b].speed, mode == Mode::OnePane ? 0 : c.step);
      EXPECT_EQ(Bar().StatusText(), c.status);
      EXPECT_EQ(engine.Count("Play " + std::to_string(a)), plays) << "no play again, which resets the speed";
      EXPECT_EQ(Bar().Info(0).speedDir, c.step > 0 ? 1u : c.step < 0 ? 2u : 0u);
    }
  }
  dlg->m_bDiskReplay = 0;
  engine.sharedSpeed = false;
}

// The same through the real engine, alone and with the file-sync button on
// (one shared clock).
TEST_F(PlayBar, TheRealEngineStepsThroughNormalSpeed) {
  SetPlayEngine(nullptr);
  vyx::testing::recorder::BlockSpec spec;
  spec.startDisk = 1700000000;
  spec.seconds = 60;
  spec.audio = false;
  const std::string pa = dir.file("a.RQM"), pb = dir.file("b.RQM");
  ASSERT_GT(vyx::testing::recorder::WriteBlockFile(pa, spec).fileSize, 0u);
  ASSERT_GT(vyx::testing::recorder::WriteBlockFile(pb, spec).fileSize, 0u);
  Start();
  for (const std::string& p : {pa, pb}) {
    Bar().SelectSlot(p == pa ? 0 : 1);
    ASSERT_EQ(Bar().OpenFile(p), CPlayCtrl::kOpening);
    WaitOpens();
    ASSERT_GT(Bar().GetHandle(p == pa ? 0 : 1), 0);
    Bar().PlayCurrent();
  }
  Bar().SelectSlot(0);
  const VYXP_HANDLE a = Bar().GetHandle(0), b = Bar().GetHandle(1);
  const std::pair<UINT, int> presses[] = {{IDC_FAST, 1},  {IDC_FAST, 2},  {IDC_SLOW, 1},  {IDC_SLOW, 0},
                                          {IDC_SLOW, -1}, {IDC_SLOW, -2}, {IDC_FAST, -1}, {IDC_FAST, 0}};
  for (bool synced : {false, true}) {
    SCOPED_TRACE(synced);
    if (synced) {
      Bar().SendMessage(WM_COMMAND, IDC_TIMESYNC, 0);
      ASSERT_TRUE(Bar().IsTimeSync());
    }
    for (const auto& [button, step] : presses) {
      Bar().SendMessage(WM_COMMAND, button, 0);
      EXPECT_EQ(VYXP_GetPlaySpeed(a), step);
      EXPECT_EQ(VYXP_GetPlaySpeed(b), synced ? step : 0);
    }
    EXPECT_EQ(Bar().StatusText(), "播放");
  }
  Bar().StopAll();
}

TEST_F(PlayBar, MatchSpeedBringsEveryOpenSlotToTheStep) {
  Start();
  const VYXP_HANDLE a = OpenInto(0, "a.RQM");
  const VYXP_HANDLE b = OpenInto(1, "b.RQM");
  const VYXP_HANDLE c = OpenInto(2, "c.RQM");
  engine.open[a].speed = -2;
  engine.open[b].speed = 3;
  engine.open[c].speed = 4;
  Bar().MatchSpeed(1);
  EXPECT_EQ(engine.open[a].speed, 1);
  EXPECT_EQ(engine.open[b].speed, 1);
  EXPECT_EQ(engine.open[c].speed, 1);
}

TEST_F(PlayBar, SeekSlotGuards) {
  Start();
  const VYXP_HANDLE h = OpenInto(0, "a.RQM", 7000, 7100);
  Bar().SeekSlot(0, -1);
  Bar().SeekSlot(5, 10);
  Bar().SeekSlot(16, 10);
  Bar().SeekSlot(0, 30);
  Bar().SendMessage(WM_COMMAND, IDC_PLAY, 0);  // paused
  Bar().SeekSlot(0, 40);
  std::vector<std::string> seeks;
  for (const auto& e : engine.log)
    if (e.rfind("Seek", 0) == 0) seeks.push_back(e);
  EXPECT_EQ(seeks, (std::vector<std::string>{"Seek " + std::to_string(h) + " 7030"}));
}

TEST_F(PlayBar, PositionSliderReleaseSeeksAndVolumeFollowsTheDrag) {
  Start();
  const VYXP_HANDLE h = OpenInto(0, "a.RQM", 7000, 7101);
  CPlsySlider& pos = Bar().m_sliderPos;
  const RECT ch = pos.GetChannelRect();
  const POINT mid{(ch.left + ch.right) / 2, (ch.top + ch.bottom) / 2};
  pos.OnLButtonDown(MK_LBUTTON, mid);
  EXPECT_EQ(engine.Count("Seek " + std::to_string(h) + " 7050"), 0) << "no seek before the release";
  pos.OnLButtonUp(0, mid);
  EXPECT_EQ(engine.Count("Seek " + std::to_string(h) + " 7050"), 1);

  CPlsySlider& vol = Bar().m_sliderVolume;
  const RECT vch = vol.GetChannelRect();
  vol.OnLButtonDown(MK_LBUTTON, POINT{vch.left, vch.top});
  vol.OnMouseMove(MK_LBUTTON, POINT{vch.left + 1, vch.top});
  EXPECT_EQ(engine.Count("Volume " + std::to_string(h) + " " + std::to_string(vol.GetPos())), 1);
  vol.OnLButtonUp(0, POINT{vch.left + 1, vch.top});
}

TEST_F(PlayBar, SliderKeysMoveTheThumbAndActAsAFinishedDrag) {
  Start();
  const VYXP_HANDLE h = OpenInto(0, "a.RQM", 7000, 7101);  // positions 0..100
  const std::string hs = std::to_string(h);
  auto key = [](CPlsySlider& slider, int qtKey) {
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
    QApplication::sendEvent(slider.widget(), &press);
    QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
    QApplication::sendEvent(slider.widget(), &release);
  };
  CPlsySlider& pos = Bar().m_sliderPos;
  const struct {
    int key;
    int pos;
  } steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Down, 2}, {Qt::Key_End, 100}, {Qt::Key_PageUp, 99},
               {Qt::Key_Left, 98}, {Qt::Key_Up, 97},  {Qt::Key_Home, 0},  {Qt::Key_PageDown, 1}};
  for (const auto& st : steps) {
    key(pos, st.key);
    EXPECT_EQ(pos.GetPos(), st.pos) << st.key;
    ASSERT_FALSE(engine.log.empty());
    EXPECT_EQ(engine.log.back(), "Seek " + hs + " " + std::to_string(7000 + st.pos)) << st.key;
  }
  EXPECT_EQ(pos.m_bDragging, 0);
  EXPECT_EQ(pos.m_bMoved, 0);
  key(pos, Qt::Key_Home);
  key(pos, Qt::Key_Home);
  EXPECT_EQ(engine.Count("Seek " + hs + " 7000"), 2) << "a key that does not move the thumb does not seek";
  // The wheel steps as the arrows do: towards the user on, away back.
  auto wheel = [&pos](int dy) {
    const QPointF at(5, 5);
    QWheelEvent e(at, pos.widget()->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(pos.widget(), &e);
  };
  wheel(-120);
  EXPECT_EQ(pos.GetPos(), 1);
  EXPECT_EQ(engine.log.back(), "Seek " + hs + " 7001");
  wheel(120);
  EXPECT_EQ(pos.GetPos(), 0);

  // Paused, the position slider does not seek by mouse, nor by key.
  Bar().SendMessage(WM_COMMAND, IDC_PLAY, 0);
  key(pos, Qt::Key_End);
  EXPECT_EQ(pos.GetPos(), 0);
  EXPECT_EQ(engine.Count("Seek " + hs + " 7100"), 1);

  CPlsySlider& vol = Bar().m_sliderVolume;
  key(vol, Qt::Key_PageDown);
  EXPECT_EQ(engine.Count("Volume " + hs + " 33768"), 1);
  key(vol, Qt::Key_Left);
  EXPECT_EQ(engine.Count("Volume " + hs + " 33767"), 1);
}

TEST_F(PlayBar, AFailedOpenStaysSaidWhenItsPaneIsSelected) {
  Start();
  OpenInto(0, "a.RQM", 7000, 7101);
  engine.refuse = {"bad.RQM"};
  EXPECT_EQ(OpenInto(1, "bad.RQM"), 0);
  EXPECT_EQ(Bar().TimeText(), "00:00:00/00:00:00") << "no time of the recording before";
  // The click that follows every open, and any later click on the pane.
  dlg->m_wndSplitter.SelectPane(dlg->m_wndSplitter.GetPane(1));
  Bar().SendMessage(WM_PANE_SELECTED, 0, 0);
  EXPECT_EQ(Bar().StatusText(), "不可识别文件!");
  // Another pane says its own state; a good open ends the notice.
  dlg->m_wndSplitter.SelectPane(dlg->m_wndSplitter.GetPane(2));
  Bar().SelectSlot(2);
  Bar().SendMessage(WM_PANE_SELECTED, 0, 0);
  EXPECT_EQ(Bar().StatusText(), "准备就绪");
  OpenInto(1, "good.RQM");
  EXPECT_EQ(Bar().Button(IDC_PLAY)->IdNormal(), 184u) << "pause offered while playing";
  Bar().StopAll();
  dlg->m_wndSplitter.SelectPane(dlg->m_wndSplitter.GetPane(1));
  Bar().SendMessage(WM_PANE_SELECTED, 0, 0);
  EXPECT_EQ(Bar().StatusText(), "准备就绪");
  EXPECT_EQ(Bar().Button(IDC_PLAY)->IdNormal(), 187u) << "play offered when nothing plays";
}

// In the one-pane layout the first free pane is hidden: a file that does not
// open says so in a notice and leaves the bar with the pane on screen, which
// the user can still pause.
TEST_F(PlayBar, AFailedOpenLeavesTheBarWithThePaneOnScreen) {
  struct Case {
    const char* how;  // "open" (the open-file command) or "drop"
    std::vector<std::string> files;
    int compress;
    const char* notice;
  };
  const Case cases[] = {
      {"open", {"bad.RQM"}, 0, "不可识别文件：bad.RQM"},
      {"drop", {"bad.RQM"}, 0, "不可识别文件：bad.RQM"},
      {"open", {"bad.RQM", "worse.rqm"}, 0, "不可识别文件：bad.RQM、worse.rqm"},
      {"open", {"bad.RQM"}, 1, "不可识别文件：bad.RQM"},
      {"open", {"x.nvm"}, 1, "NVM格式文件不支持视频压缩功能！"},
      {"drop", {"x.nvm"}, 1, "NVM格式的文件不支持视频压缩功能！"},
  };
  Start();
  engine.refuse = {"bad.RQM", "worse.rqm"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.files.front() + " compress " + std::to_string(c.compress));
    Bar().StopAll();
    dlg->m_nCompress = 0;
    dlg->SendMessage(WM_COMMAND, ID_LAYOUT_1, 0);
    dlg->OpenFiles({Recording("good.RQM")});
    WaitOpens();
    const VYXP_HANDLE h = Bar().GetHandle(0);
    ASSERT_GT(h, 0);
    dlg->m_nCompress = c.compress;
    std::vector<std::string> paths;
    for (const std::string& f : c.files) paths.push_back(Recording(f));
    if (std::string(c.how) == "open") dlg->OpenFiles(paths);
    else dlg->DropFiles(paths);
    WaitOpens();
    EXPECT_EQ(dlg->GetMsgBox().GetText(), c.notice);
    EXPECT_EQ(dlg->m_wndSplitter.GetLayout(), 1);
    EXPECT_EQ(dlg->m_wndSplitter.GetSelectedPane(), 0);
    EXPECT_EQ(Bar().GetCurrentSlot(), 0);
    EXPECT_EQ(Bar().StatusText(), "播放");
    EXPECT_TRUE(Bar().IsControlEnabled(IDC_PLAY));
    Bar().SendMessage(WM_COMMAND, IDC_PLAY, 0);
    EXPECT_EQ(engine.open[h].paused, 1) << "the pane on screen pauses";
    EXPECT_EQ(Bar().StatusText(), "暂停");
  }
  dlg->m_nCompress = 0;
}

// Files of one command whose opens end in another order, or one of which the
// user stops while it waits for its disk: the notice names the files not
// recognised in the order given, once the last open has ended, and the view
// is the one of opens that all ended at once.
TEST_F(PlayBar, AnOpenCommandEndsAsOneWhateverTheOrderItsOpensEndIn) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // the first waits for its disk
    bool stopFirst;                  // the user stops it, else its disk answers
    const char* notice;
    int layout, selected;
  };
  const Case cases[] = {
      {"both fail, the first last", {"bad.RQM", "worse.rqm"}, false, "不可识别文件：bad.RQM、worse.rqm", 1, 0},
      {"the first stopped", {"slow.RQM", "worse.rqm"}, true, "不可识别文件：worse.rqm", 1, 0},
      {"the first opens last", {"slow.RQM", "worse.rqm"}, false, "不可识别文件：worse.rqm", 4, 1},
  };
  Start();
  engine.refuse = {"bad.RQM", "worse.rqm"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bar().StopAll();
    dlg->GetMsgBox().ShowMessage("", dlg.get());
    dlg->SendMessage(WM_COMMAND, ID_LAYOUT_1, 0);
    dlg->OpenFiles({Recording("good.RQM")});
    WaitOpens();
    auto gate = std::make_shared<vyx::testing::HungGate>(true);
    engine.gates[c.files.front()] = gate;
    std::vector<std::string> paths;
    for (const std::string& f : c.files) paths.push_back(Recording(f));
    dlg->OpenFiles(paths);
    ASSERT_TRUE(vyx::testing::WaitUntil([&] { return gate->Waiting() == 1 && Bar().IsOpening(1) && !Bar().IsOpening(2); },
                                        [] { Pump(); }));
    EXPECT_EQ(dlg->GetMsgBox().GetText(), "") << "nothing told while an open of the command runs";
    if (c.stopFirst) {
      dlg->m_wndSplitter.SelectPane(dlg->m_wndSplitter.GetPane(1));
      Bar().SelectSlot(1);
      Bar().OnStop();
    }
    gate->Hang(false);
    WaitOpens();
    engine.gates.clear();
    EXPECT_EQ(dlg->GetMsgBox().GetText(), c.notice);
    EXPECT_EQ(dlg->m_wndSplitter.GetLayout(), c.layout);
    EXPECT_EQ(dlg->m_wndSplitter.GetSelectedPane(), c.selected);
    EXPECT_EQ(Bar().GetCurrentSlot(), c.selected);
    EXPECT_EQ(Bar().StatusText(), "播放");
  }
}

// A synchronised pane waiting in a gap of its recording shows the shared
// time, which runs on; its own time (the last picture's) stands.
TEST_F(PlayBar, ASynchronisedPaneInAGapShowsTheSharedTime) {
  struct Case {
    const char* what;
    bool synced;
    int playMode;
    uint32_t own, shared;  // the pane's 1000..1100
    const char* time;
    int slider;  // -1: where it was
  };
  const Case cases[] = {
      {"in a gap", true, 0, 1029, 1045, "00:00:45/00:01:40", 45},
      {"playing", true, 0, 1045, 1045, "00:00:45/00:01:40", 45},
      {"not synchronised", false, 0, 1029, 1045, "00:00:29/00:01:40", 29},
      {"no shared time", true, 0, 1029, 0, "00:00:29/00:01:40", 29},
      {"not started yet", true, 0, 1000, 990, "00:00:00/00:01:40", 0},
      {"ended and kept open", true, 1, 1100, 1120, "00:01:40/00:01:40", -1},
  };
  Start();
  const VYXP_HANDLE h = OpenInto(0, "a.RQM", 1000, 1100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dlg->m_bDiskReplay = c.synced ? 1 : 0;
    dlg->m_nPlayMode = c.playMode;
    Bar().m_sliderPos.SetPos(7);
    engine.open[h].cur = c.own;
    engine.syncTime = c.shared;
    Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
    EXPECT_EQ(Bar().TimeText(), c.time);
    EXPECT_EQ(Bar().m_sliderPos.GetPos(), c.slider < 0 ? 7 : c.slider);
    EXPECT_EQ(Bar().GetHandle(0), h) << "the pane's end is its own time's";
  }
  dlg->m_bDiskReplay = 0;
  dlg->m_nPlayMode = 0;
}

TEST_F(PlayBar, SelectingAnEmptyPaneClearsTheTimeAndThePosition) {
  Start();
  const VYXP_HANDLE h = OpenInto(0, "a.RQM", 1000, 1100);
  engine.open[h].cur = 1030;
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  ASSERT_EQ(Bar().TimeText(), "00:00:30/00:01:40");
  ASSERT_EQ(Bar().m_sliderPos.GetPos(), 30);
  ClickPane(3);
  EXPECT_EQ(Bar().StatusText(), "准备就绪");
  EXPECT_EQ(Bar().TimeText(), "00:00:00/00:00:00");
  EXPECT_EQ(Bar().m_sliderPos.GetPos(), 0);
  ClickPane(0);
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  EXPECT_EQ(Bar().TimeText(), "00:00:30/00:01:40");
  EXPECT_EQ(Bar().m_sliderPos.GetPos(), 30);
}

// Play by time, channel 1 recorded for 8 s and channel 2 for 60 s from the
// same moment, channel 1's pane selected. Its end is seen twice: by the
// clock timer and by the engine's notice, in either order. Only that pane
// closes; channel 2 plays on and the bar goes on with it.
TEST_F(PlayBar, TheEndOfTheSelectedChannelLeavesTheOthersPlaying) {
  Start();
  engine.spansOpen = true;
  const std::string root = dir.file("disk");
  const auto ch1 = Span(0, {{1000, 1010}}, root), ch2 = Span(1, {{1000, 1062}}, root);
  for (bool timerFirst : {true, false}) {
    SCOPED_TRACE(timerFirst ? "the clock timer first" : "the engine's notice first");
    Bar().StopAll();
    dlg->m_bDiskReplay = 1;
    Engine().Synchronization(true);
    Bar().OpenBlockFileArray(ch1.get());
    Bar().OpenBlockFileArray(ch2.get());
    WaitOpens();
    ClickPane(0);
    const VYXP_HANDLE a = Bar().GetHandle(0), b = Bar().GetHandle(1);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_EQ(Bar().Info(0).end.load(), 1008u);
    engine.open[a].cur = engine.open[b].cur = 1008;
    // The engine's notice is posted from its thread; the bar handles it
    // after or before its next clock tick.
    Notify(a, 1009);
    if (!timerFirst) Pump();
    Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
    Pump();
    EXPECT_EQ(Bar().GetHandle(0), 0);
    EXPECT_EQ(engine.open.count(a), 0u) << "closed";
    EXPECT_EQ(dlg->m_wndSplitter.GetPaneState(0), kPaneFree);
    EXPECT_EQ(dlg->m_wndSplitter.GetPane(0)->GetCaption(), "无视频");
    EXPECT_EQ(Bar().GetHandle(1), b);
    EXPECT_TRUE(engine.open[b].playing) << "channel 2 plays on";
    EXPECT_EQ(engine.sync, 1) << "still synchronised";
    EXPECT_EQ(dlg->m_wndSplitter.GetSelectedPane(), 1);
    EXPECT_EQ(Bar().GetCurrentSlot(), 1);
    EXPECT_EQ(Bar().StatusText(), "播放");
    const CTimeSpanRec* shown = Bar().PositionSpans();
    EXPECT_EQ(shown ? shown->GetChannel() : -1, 1) << "the slider shows channel 2's stretches";
    Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
    EXPECT_EQ(Bar().TimeText(), "00:00:08/00:01:00");
    Bar().SendMessage(WM_COMMAND, IDC_PLAY, 0);
    EXPECT_EQ(engine.open[b].paused, 1) << "the bar drives channel 2";
  }
  Bar().StopAll();
  dlg->m_bDiskReplay = 0;
}

// Play by time from a disk that goes away: the engine ends each pane where
// its files can no longer be read, as at its end, and the user is told that
// the disk is gone. A replay that simply ends, or a block file missing from
// a disk still there, says nothing of a disk.
TEST_F(PlayBar, AReplayWhoseDiskIsGoneSaysSo) {
  enum class Then { Nothing, BlockFileDeleted, DiskTakenOut };
  Start();
  engine.spansOpen = true;
  int n = 0;
  for (Then then : {Then::Nothing, Then::BlockFileDeleted, Then::DiskTakenOut}) {
    SCOPED_TRACE(static_cast<int>(then));
    const std::string root = dir.file("disk" + std::to_string(n++));
    const auto ch1 = Span(0, {{1000, 1030}, {1040, 1062}}, root), ch2 = Span(1, {{1000, 1062}}, root);
    dlg->GetMsgBox().ShowMessage("-", dlg.get());
    dlg->m_bDiskReplay = 1;
    Bar().OpenBlockFileArray(ch1.get());
    Bar().OpenBlockFileArray(ch2.get());
    WaitOpens();
    const VYXP_HANDLE a = Bar().GetHandle(0), b = Bar().GetHandle(1);
    if (then == Then::BlockFileDeleted) std::filesystem::remove(ch1->Blocks().back()->path);
    if (then == Then::DiskTakenOut) std::filesystem::rename(root, root + ".gone");
    Notify(a, 1061);
    Notify(b, 1061);
    Pump();
    DiskLookAnswered();
    EXPECT_EQ(Bar().CountInUse(), 0);
    EXPECT_EQ(dlg->GetMsgBox().GetText(),
              then == Then::DiskTakenOut ? "-\n录像所在的硬盘已移除：" + root : std::string("-"));
    dlg->m_bDiskReplay = 0;
  }
}

// Play by time of a channel recorded on two disks, one of them taken out
// while it plays: the pane plays on from the other disk and never ends
// because of it, so the bar's clock tells of the removal, once.
TEST_F(PlayBar, ADiskTakenOutWhileItsChannelPlaysOnFromAnotherIsTold) {
  Start();
  engine.spansOpen = true;
  const std::string a = dir.file("diskA"), b = dir.file("diskB");
  const auto onA = Span(0, {{1000, 1030}, {1060, 1090}}, a), onB = Span(0, {{1030, 1060}, {1090, 1122}}, b);
  CTimeSpanRec both;
  both.SetChannel(0);
  for (size_t i = 0; i < 2; ++i) {
    both.AddBlock(onA->Blocks()[i].get());
    both.AddBlock(onB->Blocks()[i].get());
  }
  both.SetRange(1000, 1122);
  dlg->m_bDiskReplay = 1;
  Bar().OpenBlockFileArray(&both);
  WaitOpens();
  const VYXP_HANDLE h = Bar().GetHandle(0);
  ASSERT_GT(h, 0);
  engine.open[h].cur = 1010;
  dlg->GetMsgBox().ShowMessage("-", dlg.get());
  ClockAndDiskLook();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "-") << "both disks there";

  std::filesystem::rename(a, a + ".gone");
  ClockAndDiskLook();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "-\n录像所在的硬盘已移除：" + a);
  EXPECT_EQ(Bar().GetHandle(0), h) << "the pane plays on";
  EXPECT_TRUE(engine.open[h].playing);
  dlg->GetMsgBox().ShowMessage("-", dlg.get());
  ClockAndDiskLook();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "-") << "told once";
  Notify(h, 1121);
  Pump();
  DiskLookAnswered();
  EXPECT_EQ(Bar().CountInUse(), 0);
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "-") << "not told again at the end";

  // Put back and played again, then taken out again: told again.
  std::filesystem::rename(a + ".gone", a);
  ClockAndDiskLook();
  dlg->m_wndSplitter.SetPaneState(0, kPaneFree);
  Bar().OpenBlockFileArray(&both);
  WaitOpens();
  ASSERT_GT(Bar().GetHandle(0), 0);
  std::filesystem::rename(a, a + ".gone");
  ClockAndDiskLook();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "-\n录像所在的硬盘已移除：" + a);
  Bar().StopAll();
  dlg->m_bDiskReplay = 0;
}

// The clock tells a gone disk on its own: a notice the user has not
// dismissed yet (a conversion that failed as the disk went) stays, and each
// disk taken out at the same moment gets its line; once dismissed, the next
// notice stands alone.
TEST_F(PlayBar, ADiskToldGoneKeepsTheNoticeStillOpen) {
  Start();
  engine.spansOpen = true;
  const std::string a = dir.file("diskA"), b = dir.file("diskB");
  const auto onA = Span(0, {{1000, 1030}}, a), onB = Span(0, {{1030, 1060}}, b);
  CTimeSpanRec both;
  both.SetChannel(0);
  both.AddBlock(onA->Blocks()[0].get());
  both.AddBlock(onB->Blocks()[0].get());
  both.SetRange(1000, 1060);
  dlg->m_bDiskReplay = 1;
  Bar().OpenBlockFileArray(&both);
  WaitOpens();
  ASSERT_GT(Bar().GetHandle(0), 0);
  CMsgBox& box = dlg->GetMsgBox();
  const std::string failed = "转换失败：读取原始录像出错，AVI文件未保存！\n" + a + "/ch01_1000.rqm（磁盘已断开）";
  box.ShowMessage(failed, dlg.get());

  std::filesystem::rename(a, a + ".gone");
  std::filesystem::rename(b, b + ".gone");
  ClockAndDiskLook();
  EXPECT_EQ(box.GetText(), failed + "\n录像所在的硬盘已移除：" + a + "\n录像所在的硬盘已移除：" + b);
  EXPECT_TRUE(box.IsWindowVisible());

  // Dismissed, put back, taken out again: told alone, and only once.
  box.ShowWindow(SW_HIDE);
  std::filesystem::rename(a + ".gone", a);
  ClockAndDiskLook();
  std::filesystem::rename(a, a + ".gone");
  ClockAndDiskLook();
  ClockAndDiskLook();
  EXPECT_EQ(box.GetText(), "录像所在的硬盘已移除：" + a);
  Bar().StopAll();
  dlg->m_bDiskReplay = 0;
}

// Opening from a disk that does not answer: each way of opening returns to
// the window at once, the pane showing that it opens, and the pane plays
// once the disk answers.
TEST_F(PlayBar, AnOpenWhoseDiskHangsReturnsAtOnceAndPlaysWhenItAnswers) {
  Start();
  engine.spansOpen = true;
  engine.disk = std::make_shared<vyx::testing::HungGate>();
  const auto span = Span(1, {{1000, 1060}}, dir.file("disk"));
  for (const std::string way : {"file", "block", "span"}) {
    SCOPED_TRACE(way);
    Bar().StopAll();
    for (int i = 0; i < PlaySlots::kSlots; ++i) dlg->m_wndSplitter.SetPaneState(i, kPaneFree);
    engine.disk->Hang(true);
    if (way == "file") dlg->OpenFiles({Recording("a.RQM")});
    else if (way == "block") Bar().OpenFileInPane(span->Blocks().front().get());
    else Bar().OpenBlockFileArray(span.get());
    ASSERT_TRUE(vyx::testing::WaitUntil([&] { return engine.disk->Waiting() == 1; })) << "the open reads the disk";
    EXPECT_TRUE(Bar().IsOpening(0));
    EXPECT_FALSE(Bar().IsInUse(0));
    EXPECT_EQ(Bar().GetHandle(0), 0);
    EXPECT_EQ(Bar().StatusText(), "文件分析中......");
    EXPECT_EQ(dlg->m_wndSplitter.GetPaneState(0), kPaneBusy);
    Pump();  // the window goes on while the disk is silent
    EXPECT_TRUE(Bar().IsOpening(0));

    engine.disk->Hang(false);
    WaitOpens();
    EXPECT_TRUE(Bar().IsPlaying(0));
    EXPECT_EQ(engine.Count("Play " + std::to_string(Bar().GetHandle(0))), 1);
  }
}

// With sound on, the selected pane's sound goes with what is opened in it,
// whichever way and however long the open takes; only that pane is heard.
TEST_F(PlayBar, TheSelectedPanesSoundGoesWithTheRecordingOpenedInIt) {
  Start();
  engine.spansOpen = true;
  const auto span = Span(1, {{1000, 1060}}, dir.file("disk"));
  // (Also at once: the bar's road for an engine that reads no disk.)
  for (const bool atOnce : {true, false}) {
    for (const std::string way : {"file", "block", "span"}) {
      SCOPED_TRACE(way + (atOnce ? " at once" : " on the opener's thread"));
      engine.opensAtOnce = atOnce;
      Bar().StopAll();
      for (int i = 0; i < PlaySlots::kSlots; ++i) dlg->m_wndSplitter.SetPaneState(i, kPaneFree);
      Bar().SelectSlot(0);
      if (way == "file") dlg->OpenFiles({Recording("a.RQM")});
      else if (way == "block") Bar().OpenFileInPane(span->Blocks().front().get());
      else Bar().OpenBlockFileArray(span.get());
      WaitOpens();
      ASSERT_GT(Bar().GetHandle(0), 0);
      EXPECT_EQ(engine.sounding, std::set<VYXP_HANDLE>{Bar().GetHandle(0)});
    }
  }
  // A second recording opened into the next pane takes the sound over.
  dlg->OpenFiles({Recording("b.RQM")});
  WaitOpens();
  ASSERT_EQ(Bar().GetCurrentSlot(), 1);
  EXPECT_EQ(engine.sounding, std::set<VYXP_HANDLE>{Bar().GetHandle(1)});
  // Sound off: nothing opened afterwards is heard.
  Bar().SendMessage(WM_COMMAND, IDC_SOUND, 0);
  ASSERT_FALSE(Bar().IsSoundOn());
  Bar().StopAll();
  dlg->OpenFiles({Recording("c.RQM")});
  WaitOpens();
  EXPECT_EQ(engine.sounding, std::set<VYXP_HANDLE>{});
}

// A pane opening from a disk that does not answer is stopped, closed, opened
// again, or the program closes: each returns at once, and the late open is
// closed unseen when the disk answers (the pane stays free, or shows the
// open that replaced it).
TEST_F(PlayBar, AnOpeningPaneLetGoNeverShowsItsLateOpen) {
  Start();
  engine.disk = std::make_shared<vyx::testing::HungGate>();
  const std::string late = Recording("late.RQM"), again = Recording("again.RQM");
  for (const std::string action : {"stop", "close", "stop all", "open again", "close all"}) {
    SCOPED_TRACE(action);
    const bool reopened = action == "open again";
    engine.disk->Hang(true);
    Bar().SelectSlot(0);
    ASSERT_EQ(Bar().OpenFile(late), CPlayCtrl::kOpening);
    ASSERT_TRUE(vyx::testing::WaitUntil([&] { return engine.disk->Waiting() == 1; }));
    const int openedBefore = engine.Opened();
    if (action == "stop") Bar().OnStop();
    else if (action == "close") Bar().CloseFile();
    else if (action == "stop all") Bar().StopAll();
    else if (reopened) EXPECT_EQ(Bar().OpenFile(again), CPlayCtrl::kOpening);
    else Bar().CloseAll();
    EXPECT_EQ(Bar().IsOpening(0), reopened);
    // (The program's close leaves the panes as they are, as for panes that play.)
    const bool freed = action != "close all" && !reopened;
    if (action != "close all") {
      EXPECT_EQ(dlg->m_wndSplitter.GetPaneState(0), freed ? kPaneFree : kPaneBusy);
    }

    engine.disk->Hang(false);
    ASSERT_TRUE(vyx::testing::WaitUntil(
        [&] { return engine.Opened() == openedBefore + (reopened ? 2 : 1) && engine.OpenNow(late) == 0; },
        [&] { Pump(); }))
        << "the late open is closed once its disk answers";
    WaitOpens();
    EXPECT_EQ(Bar().IsInUse(0), reopened);
    EXPECT_EQ(Bar().GetPath(0), reopened ? again : late);
    if (reopened) {
      EXPECT_EQ(engine.OpenNow(again), 1);
    } else {
      EXPECT_EQ(Bar().GetHandle(0), 0);
    }
    if (action != "close all") {
      EXPECT_EQ(dlg->m_wndSplitter.GetPaneState(0), freed ? kPaneFree : kPaneBusy);
    }
    Bar().StopAll();
  }
  EXPECT_TRUE(vyx::testing::WaitUntil([] { return vyx::Reaper::Process().Pending() == 0; }));
}

// A disk that stops answering (a share gone quiet, a dock that hangs) while
// a pane plays from it: the bar's clock and buttons go on answering while
// the look at the disk waits, and the removal is told once the look finds
// it. Looking at disks never waits on the window's thread.
TEST_F(PlayBar, AHungDiskNeverHoldsUpTheBar) {
  Start();
  engine.spansOpen = true;
  const std::string a = dir.file("diskA");
  const auto onA = Span(0, {{1000, 1060}}, a);
  std::mutex m;
  std::condition_variable cv;
  bool hung = true, there = true;
  int waiting = 0;
  Bar().SetDiskCheck([&](const std::string&) {
    std::unique_lock<std::mutex> lock(m);
    ++waiting;
    cv.wait(lock, [&] { return !hung; });
    --waiting;
    return there;
  });
  auto waitingLooks = [&] {
    std::lock_guard<std::mutex> lock(m);
    return waiting;
  };
  auto answer = [&](bool diskThere) {
    {
      std::lock_guard<std::mutex> lock(m);
      hung = false;
      there = diskThere;
    }
    cv.notify_all();
  };
  dlg->m_bDiskReplay = 1;
  Bar().OpenBlockFileArray(onA.get());
  WaitOpens();
  const VYXP_HANDLE h = Bar().GetHandle(0);
  ASSERT_GT(h, 0);
  dlg->GetMsgBox().ShowMessage("-", dlg.get());
  engine.open[h].cur = 1010;
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return waitingLooks() == 1; })) << "the look waits on the disk";

  // Meanwhile: the clock ticks on, a pause and a resume act at once.
  for (uint32_t t = 1011; t <= 1013; ++t) {
    engine.open[h].cur = t;
    Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  }
  EXPECT_EQ(Bar().TimeText(), "00:00:13/00:00:58");
  Bar().SendMessage(WM_COMMAND, IDC_PLAY, 0);
  EXPECT_EQ(engine.open[h].paused, 1);
  Bar().SendMessage(WM_COMMAND, IDC_PLAY, 0);
  EXPECT_EQ(engine.open[h].paused, 0);
  EXPECT_TRUE(Bar().DiskLookPending());
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "-") << "nothing known yet";

  // The disk answers at last: it is gone, and the user is told.
  answer(false);
  DiskLookAnswered();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "-\n录像所在的硬盘已移除：" + a);
  EXPECT_EQ(Bar().GetHandle(0), h) << "the pane's own end comes from the engine";
  Bar().StopAll();
  dlg->m_bDiskReplay = 0;
  Bar().SetDiskCheck(&vyxdisk::HoldsRecorderIndex);  // no look uses this test's disk after it
}

// Two panes on two disks: one disk stops answering, the other is taken out.
// The removal is told while the look at the hung disk still waits; the hung
// disk, answering at last that it is there, is told nothing of.
TEST_F(PlayBar, ADiskTakenOutIsToldWhileAnotherHangs) {
  Start();
  engine.spansOpen = true;
  const std::string a = dir.file("hungA"), b = dir.file("goneB");
  const auto onA = Span(0, {{1000, 1060}}, a), onB = Span(1, {{1000, 1060}}, b);
  auto diskA = std::make_shared<vyx::testing::HungGate>(true);
  Bar().SetDiskCheck([diskA, a](const std::string& root) {
    if (root == a) diskA->Pass();
    return vyxdisk::HoldsRecorderIndex(root);
  });
  dlg->m_bDiskReplay = 1;
  Bar().OpenBlockFileArray(onA.get());
  Bar().OpenBlockFileArray(onB.get());
  WaitOpens();
  ASSERT_GT(Bar().GetHandle(0), 0);
  ASSERT_GT(Bar().GetHandle(1), 0);
  CMsgBox& box = dlg->GetMsgBox();
  box.ShowMessage("-", dlg.get());
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return diskA->Waiting() == 1; })) << "the look at A waits on it";

  std::filesystem::rename(b, b + ".gone");
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  const std::string told = "-\n录像所在的硬盘已移除：" + b;
  EXPECT_TRUE(vyx::testing::WaitUntil([&] { return box.GetText() == told; }, [&] { Pump(); }))
      << "B's removal waits for the hung A: " << box.GetText();

  diskA->Hang(false);
  ClockAndDiskLook();
  EXPECT_EQ(box.GetText(), told);
  Bar().StopAll();
  dlg->m_bDiskReplay = 0;
  Bar().SetDiskCheck(&vyxdisk::HoldsRecorderIndex);  // no look uses this test's disks after it
}

// A pane that once played a block or a span of a disk since taken out, then
// a recording opened by path or with compression: that recording was never
// on the disk, and its end says nothing of one.
TEST_F(PlayBar, ARecordingOpenedByPathIsNoLongerOnThePanesOldDisk) {
  Start();
  engine.spansOpen = true;
  int n = 0;
  for (bool compress : {false, true}) {
    for (bool span : {false, true}) {
      SCOPED_TRACE(std::string(compress ? "compress" : "plain") + (span ? " after a span" : " after a block"));
      const std::string root = dir.file("disk" + std::to_string(n++));
      const auto ch1 = Span(0, {{1000, 1060}}, root);
      dlg->m_wndSplitter.SetPaneState(0, kPaneFree);
      if (span) {
        Bar().OpenBlockFileArray(ch1.get());
      } else {
        Bar().OpenFileInPane(ch1->Blocks().front().get());
      }
      WaitOpens();
      ASSERT_GT(Bar().GetHandle(0), 0);
      Bar().StopAll();
      std::filesystem::rename(root, root + ".gone");
      dlg->GetMsgBox().ShowMessage("-", dlg.get());
      engine.nextStart = 1000;
      engine.nextEnd = 1060;
      Bar().SelectSlot(0);
      const std::string path = Recording("a.RQM");
      ASSERT_EQ(compress ? Bar().OpenFileByCompress(path) : Bar().OpenFile(path), CPlayCtrl::kOpening);
      WaitOpens();
      const VYXP_HANDLE h = Bar().GetHandle(0);
      ASSERT_GT(h, 0);
      EXPECT_EQ(Bar().SlotBlock(0), nullptr);
      EXPECT_EQ(Bar().SlotSpan(0), nullptr);
      Bar().PlayCurrent();
      Notify(h, 1061);
      Pump();
      EXPECT_EQ(Bar().CountInUse(), 0);
      EXPECT_EQ(dlg->GetMsgBox().GetText(), "-");
    }
  }
}

TEST_F(PlayBar, StopAllStopsEverySlotUntilAStopFails) {
  Start();
  const VYXP_HANDLE a = OpenInto(0, "a.RQM");
  const VYXP_HANDLE b = OpenInto(1, "b.RQM");
  const VYXP_HANDLE c = OpenInto(2, "c.RQM");
  engine.stopFails = {b};
  Bar().StopAll();
  EXPECT_FALSE(Bar().IsInUse(0));
  EXPECT_EQ(Bar().GetHandle(0), 0);
  EXPECT_TRUE(Bar().IsInUse(1));
  EXPECT_TRUE(Bar().IsInUse(2));
  EXPECT_EQ(Bar().GetHandle(2), c);
  EXPECT_NE(Bar().StatusText(), "准备就绪") << "no reset after a failed stop";
  engine.stopFails.clear();
  Bar().StopAll();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Bar().IsInUse(i));
  EXPECT_EQ(Bar().StatusText(), "准备就绪");
  EXPECT_EQ(Bar().TimeText(), "00:00:00/00:00:00");
  EXPECT_TRUE(engine.open.empty()) << "stopped handles are closed";
  EXPECT_EQ(dlg->m_wndSplitter.GetPane(1)->GetCaption(), "无视频");
  (void)a;
}

TEST_F(PlayBar, ALateEndMessageDoesNotStopTheNextRecording) {
  Start();
  const VYXP_HANDLE first = OpenInto(0, "a.RQM");
  engine.open[first].callback(first, 2000, engine.open[first].user);  // past its end: posts the end
  Bar().SelectSlot(0);
  const VYXP_HANDLE second = OpenInto(0, "b.RQM");
  ASSERT_NE(first, second);
  Pump();
  EXPECT_EQ(Bar().GetHandle(0), second);
  EXPECT_TRUE(Bar().IsInUse(0));
  EXPECT_TRUE(engine.open[second].playing);

  engine.open[second].callback(second, 2000, engine.open[second].user);
  Pump();
  EXPECT_EQ(Bar().GetHandle(0), 0);
  EXPECT_EQ(dlg->m_wndSplitter.GetPaneState(0), kPaneFree);
}

TEST_F(PlayBar, EngineThreadCallbacksAndPlayMode) {
  Start();
  const VYXP_HANDLE h = OpenInto(3, "a.RQM", 1000, 1060);
  const auto fire = [&](uint32_t t) {
    FakeEngine::Handle x = engine.open[h];
    std::thread([x, h, t] {
      for (int i = 0; i < 100; ++i) x.callback(h, t, x.user);
    }).join();
    Pump();
  };
  fire(1060);  // at the end, not past it
  EXPECT_EQ(Bar().GetHandle(3), h);
  dlg->m_nPlayMode = 1;
  OpenInto(4, "b.RQM");  // the bar takes the mode at each open
  const VYXP_HANDLE h4 = Bar().GetHandle(4);
  engine.open[h4].callback(h4, 5000, engine.open[h4].user);
  Pump();
  EXPECT_EQ(Bar().GetHandle(4), h4) << "PlayMode 1 does not end by the callback";
  dlg->m_nPlayMode = 0;
  OpenInto(5, "c.RQM");
  fire(1061);
  EXPECT_EQ(Bar().GetHandle(3), 0);
  EXPECT_EQ(dlg->m_wndSplitter.GetPaneState(3), kPaneFree);
}

TEST_F(PlayBar, ClockTimerMovesTheSliderAndEndsRecordings) {
  Start();
  const VYXP_HANDLE other = OpenInto(1, "b.RQM", 1000, 1010);
  const VYXP_HANDLE h = OpenInto(0, "a.RQM", 1000, 4700);
  EXPECT_TRUE(Bar().HasTimer(PLAYCTRL_TIMER_CLOCK));
  dlg->m_nPlayMode = 1;              // the current recording does not end here
  engine.open[h].cur = 1000 + 3725;  // 1:02:05, beyond the slider's maximum
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  EXPECT_EQ(Bar().TimeText(), "01:02:05/01:01:40");
  EXPECT_EQ(Bar().m_sliderPos.GetPos(), 0);
  EXPECT_EQ(Bar().GetHandle(0), h);
  engine.open[h].cur = 1100;
  Bar().m_sliderPos.m_bDragging = 1;
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  EXPECT_EQ(Bar().m_sliderPos.GetPos(), 0) << "not while dragged";
  Bar().m_sliderPos.m_bDragging = 0;
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  EXPECT_EQ(Bar().m_sliderPos.GetPos(), 100);

  engine.open[other].cur = 1010;
  engine.open[h].cur = 4700;
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  EXPECT_EQ(Bar().GetHandle(0), h) << "PlayMode 1 keeps the current slot";
  EXPECT_EQ(Bar().GetHandle(1), 0) << "other slots end whatever the mode";
  dlg->m_nPlayMode = 0;
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  EXPECT_EQ(Bar().GetHandle(0), 0);
  EXPECT_EQ(dlg->m_wndSplitter.GetPaneState(0), kPaneFree);
}

TEST_F(PlayBar, DiskReplayGivesSlotZerosPositionToTheVisibleMap) {
  Start();
  OpenInto(0, "a.RQM", 1000, 2000);
  engine.position = "E116.3,N39.9";
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  EXPECT_EQ(dlg->m_pMapDlg->LastPosition(), "") << "only during disk replay";
  dlg->m_bDiskReplay = 1;
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  EXPECT_EQ(dlg->m_pMapDlg->LastPosition(), "") << "only while the map shows";
  dlg->m_pMapDlg->ShowWindow(SW_SHOW);
  Bar().OnTimer(PLAYCTRL_TIMER_CLOCK);
  EXPECT_EQ(dlg->m_pMapDlg->LastPosition(), "E116.3,N39.9");
  // The replay ends: the map forgets where it was.
  Bar().StopAll();
  EXPECT_EQ(dlg->m_pMapDlg->LastPosition(), "");
  dlg->m_bDiskReplay = 0;
}

TEST_F(PlayBar, TimeSynchronisedPlay) {
  Start();
  const VYXP_HANDLE a = OpenInto(0, "a.RQM", 1000, 2000);
  Bar().SendMessage(WM_COMMAND, IDC_TIMESYNC, 0);
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "没有可时间同步的视频文件！");
  EXPECT_FALSE(Bar().IsTimeSync());

  const VYXP_HANDLE b = OpenInto(1, "b.RQM", 1400, 3000);
  Bar().SelectSlot(0);
  engine.open[a].cur = 1500;
  engine.open[a].speed = 2;
  Bar().SendMessage(WM_COMMAND, IDC_TIMESYNC, 0);
  EXPECT_TRUE(Bar().IsTimeSync());
  EXPECT_EQ(engine.sync, 1);
  EXPECT_EQ(engine.open[b].speed, 2);
  EXPECT_EQ(engine.open[b].cur, 1500u) << "realigned to the current slot's time";
  // Every 10 s: panes within a second of the current one's time are left
  // to play on.
  engine.open[b].cur = 1501;
  engine.log.clear();
  Bar().OnTimer(PLAYCTRL_TIMER_SYNC);
  EXPECT_EQ(engine.Count("Seek " + std::to_string(b) + " 1500"), 0);
  engine.open[b].cur = 1502;
  Bar().OnTimer(PLAYCTRL_TIMER_SYNC);
  EXPECT_EQ(engine.Count("Seek " + std::to_string(b) + " 1500"), 1);
  EXPECT_EQ(Bar().Button(IDC_TIMESYNC)->GetTipText(), "文件同步播放开启");

  Bar().SendMessage(WM_COMMAND, IDC_PLAY, 0);
  EXPECT_EQ(engine.open[a].paused, 1);
  EXPECT_EQ(engine.open[b].paused, 1) << "pause reaches every slot";

  Bar().SendMessage(WM_COMMAND, IDC_TIMESYNC, 0);
  EXPECT_FALSE(Bar().IsTimeSync());
  EXPECT_FALSE(Bar().HasTimer(PLAYCTRL_TIMER_SYNC));
  EXPECT_EQ(engine.sync, 0);
  EXPECT_EQ(Bar().Button(IDC_TIMESYNC)->GetTipText(), "文件同步播放关闭");
}

TEST_F(PlayBar, ASynchronisedSeekMovesEveryPaneToOneMoment) {
  // Two channels of play by time whose spans start 400 s apart; the current
  // pane is the earlier one.
  Start();
  const VYXP_HANDLE a = OpenInto(0, "a.RQM", 1000, 2000);
  const VYXP_HANDLE b = OpenInto(1, "b.RQM", 1400, 3000);
  Bar().SelectSlot(0);
  dlg->m_bDiskReplay = 1;
  // A click at 500 s on the slider: both panes to the moment 1500, not each
  // 500 s into its own span.
  engine.log.clear();
  Bar().SeekAll(500);
  EXPECT_EQ(engine.log,
            (std::vector<std::string>{"Seek " + std::to_string(a) + " 1500", "Seek " + std::to_string(b) + " 1500"}));
  dlg->m_bDiskReplay = 0;
}

// Time sync and its button mean something only while two or more slots are
// open, however the others end: their end of play, a stop, a close.
TEST_F(PlayBar, TimeSyncEndsWhenFewerThanTwoSlotsRemain) {
  Start();
  QWidget* sync = Bar().GetDlgItem(IDC_TIMESYNC);
  const VYXP_HANDLE a = OpenInto(0, "a.RQM", 1000, 2000);
  EXPECT_FALSE(sync->isEnabled()) << "one slot";
  const VYXP_HANDLE b = OpenInto(1, "b.RQM", 1000, 2000);
  const VYXP_HANDLE c = OpenInto(2, "c.RQM", 1000, 2000);
  Bar().SelectSlot(0);
  Bar().ShowPlayingState();
  EXPECT_TRUE(sync->isEnabled());
  Bar().SendMessage(WM_COMMAND, IDC_TIMESYNC, 0);
  ASSERT_TRUE(Bar().IsTimeSync());

  Bar().OnPlayEnd(2, c);  // a slot that is not current ends: two remain
  EXPECT_TRUE(Bar().IsTimeSync());
  EXPECT_TRUE(sync->isEnabled());

  Bar().OnPlayEnd(1, b);  // one remains
  EXPECT_FALSE(Bar().IsTimeSync());
  EXPECT_FALSE(Bar().HasTimer(PLAYCTRL_TIMER_SYNC));
  EXPECT_EQ(engine.sync, 0);
  EXPECT_EQ(Bar().Button(IDC_TIMESYNC)->GetTipText(), "文件同步播放关闭");
  EXPECT_FALSE(sync->isEnabled());

  OpenInto(1, "d.RQM", 1000, 2000);
  Bar().ShowPlayingState();
  EXPECT_TRUE(sync->isEnabled());
  Bar().StopSlot(1);
  EXPECT_FALSE(sync->isEnabled()) << "a stop as well";
  Bar().OnPlayEnd(0, a);
  EXPECT_FALSE(sync->isEnabled()) << "every pane ended";
}

TEST_F(PlayBar, ClosingTheMainDialogClosesEveryHandle) {
  Start();
  OpenInto(0, "a.RQM");
  OpenInto(5, "b.RQM");
  OpenInto(9, "c.RQM");
  Bar().SelectSlot(5);
  dlg->SendMessage(WM_CLOSE, 0, 0);
  EXPECT_TRUE(engine.open.empty());
  dlg.reset();
  EXPECT_TRUE(engine.open.empty());
}

TEST_F(PlayBar, AStoppedPaneClearsTheSpansOnlyWhenSelected) {
  Start();
  OpenInto(0, "a.RQM");
  OpenInto(1, "b.RQM");
  CTimeSpanRec span;
  TBlockFileTable b;
  b.start = 10;
  b.end = 60;
  span.AddBlock(&b);
  span.SetRange(0, 100);
  Bar().SetPositionSpans(&span);
  // The bar shows the stretches of its own copy and leaves the span as it was.
  EXPECT_TRUE(span.Segments().empty());
  const CTimeSpanRec* shown = Bar().PositionSpans();
  ASSERT_NE(shown, nullptr);
  EXPECT_NE(shown, &span);
  ASSERT_EQ(shown->Segments().size(), 1u);
  EXPECT_EQ(shown->Segments()[0].length, 48u);
  dlg->m_wndSplitter.SelectPane(dlg->m_wndSplitter.GetPane(0));
  Bar().SelectSlot(1);
  Bar().OnStop();  // stops pane 1 while pane 0 is the selected one
  EXPECT_EQ(Bar().PositionSpans(), shown);
  Bar().SelectSlot(0);
  Bar().OnStop();
  EXPECT_EQ(Bar().PositionSpans(), nullptr);
}

TEST_F(PlayBar, SnapshotsOfTheEnginePicture) {
  SetConfig("SnapWarn", "1");
  SetConfig("SnapPath", dir.file("snaps/deeper"));
  Start();
  Bar().OnSnapshot();  // nothing open: nothing happens
  EXPECT_FALSE(vyx::IsDirectory(dir.file("snaps/deeper")));
  OpenInto(0, "a.RQM");
  Bar().OnSnapshot();
  Bar().OnSnapshot();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "抓拍成功！");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("snaps/deeper")))
    files += e.path().extension() == ".bmp";
  EXPECT_EQ(files, 2) << "two snapshots in one second keep both";

  engine.pictureFails = true;
  Bar().OnSnapshot();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "抓拍失败！");
}

TEST_F(PlayBar, SnapshotNamesAndScreenCopies) {
  const time_t when = 1700000000;
  const std::string first = SnapshotPath(dir.path(), when);
  EXPECT_EQ(vyx::ExtensionOf(first), ".bmp");
  EXPECT_EQ(vyx::FileNameOf(first).size(), 18u);
  vyx::testing::WriteFileText(first, "x");
  const std::string second = SnapshotPath(dir.path(), when);
  EXPECT_EQ(second, first.substr(0, first.size() - 4) + "_1.bmp");
  vyx::testing::WriteFileText(second, "x");
  EXPECT_EQ(SnapshotPath(dir.path(), when), first.substr(0, first.size() - 4) + "_2.bmp");

  Start();
  EXPECT_FALSE(CopyScreenRect(RECT{9000, 0, 9100, 50}));
  EXPECT_FALSE(CopyScreenRect(RECT{10, 10, 10, 60}));
  const auto part = CopyScreenRect(RECT{-30, -20, 70, 40});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->width, 70);
  EXPECT_EQ(part->height, 40);
}

TEST_F(PlayBar, WindowSnapshotWritesTheSplitView) {
  SetConfig("SnapWarn", "1");
  SetConfig("SnapPath", dir.file("shots"));
  CVYXPlayDlg& d = Start();
  d.ShowWindow(SW_SHOW);
  Pump();
  OpenInto(0, "a.RQM");
  Bar().OnWindowSnapshot();
  EXPECT_EQ(d.GetMsgBox().GetText(), "抓拍成功！");
  std::string shot;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("shots"))) shot = e.path().string();
  const std::vector<uint8_t> bmp = vyx::testing::ReadFileBytes(shot);
  ASSERT_GT(bmp.size(), 54u);
  const RECT r = d.m_wndSplitter.GetWindowRect();
  EXPECT_EQ(static_cast<int>(vyx::ReadLE32(bmp.data() + 18)), r.Width());
  EXPECT_EQ(static_cast<int>(vyx::ReadLE32(bmp.data() + 22)), r.Height());
}

TEST_F(PlayBar, ClipAndConvertNeedAnOpenRecording) {
  Start();
  Bar().OnClip();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "没有选中剪辑文件，请选中播放窗口！");
  Bar().OnConvert();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "没有选中转码文件，请选中播放窗口！");
  OpenInto(0, "a.nvm");
  Bar().OnClip();
  EXPECT_EQ(dlg->GetMsgBox().GetText(), "NVM格式文件不支持视频剪辑功能！");
  OpenInto(1, "b.rqm");
  Bar().OnClip();
  EXPECT_TRUE(dlg->m_pClipDlg->IsWindowVisible());
  // No ClipPath in Config.ini: the folder clips really go to is shown.
  EXPECT_EQ(dlg->m_pClipDlg->GetDlgItemText(IDC_CLIP_FOLDER), dlg->ClipFolder());
  EXPECT_EQ(dlg->ClipFolder(), vyx::JoinPath(dir.path(), "clips"));
}

// The conversion's source picker starts in the clip folder only once that
// folder exists: a folder not made yet would stand in the file-name box.
TEST_F(PlayBar, TheSourcePickerStartsInTheClipFolderOnceItExists) {
  struct Picker : vyx::ui::CommonDialogs {
    std::vector<std::string> startedIn;
    std::vector<std::string> OpenFiles(vyx::ui::Wnd*, const std::string&, bool) override {
      startedIn.push_back(vyx::ui::NextDialogFolder());
      vyx::ui::SetNextDialogFolder("");
      return {};
    }
  } picker;
  vyx::ui::SetCommonDialogs(&picker);
  Start();
  CConvertDlg& conv = *dlg->m_pConvertDlg;
  conv.SendMessage(WM_COMMAND, IDC_CONVERT_PICK_SOURCE, 0);
  std::filesystem::create_directories(dlg->ClipFolder());
  conv.SendMessage(WM_COMMAND, IDC_CONVERT_PICK_SOURCE, 0);
  vyx::ui::SetCommonDialogs(nullptr);
  EXPECT_EQ(picker.startedIn, (std::vector<std::string>{"", dlg->ClipFolder()}));
}

TEST_F(PlayBar, TheRealEngineEndsPlayThroughTheCallback) {
  SetPlayEngine(nullptr);
  const std::string path = dir.file("short.RQM");
  vyx::testing::recorder::BlockSpec spec;
  spec.startDisk = 1700000000;
  spec.seconds = 2;
  spec.audio = false;
  ASSERT_GT(vyx::testing::recorder::WriteBlockFile(path, spec).fileSize, 0u);
  SetConfig("SnapPath", dir.file("real"));
  CVYXPlayDlg& d = Start();
  d.OpenCommandLineFile(path);
  WaitOpens();
  ASSERT_TRUE(Bar().IsPlaying(0));
  EXPECT_EQ(Bar().TimeText(), "00:00:00/00:00:02");
  Pump(300);
  Bar().OnSnapshot();  // the engine's picture, at the recording's size
  std::string shot;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("real"))) shot = e.path().string();
  const std::vector<uint8_t> bmp = vyx::testing::ReadFileBytes(shot);
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(vyx::ReadLE32(bmp.data() + 18), static_cast<uint32_t>(spec.width));
  EXPECT_EQ(vyx::ReadLE32(bmp.data() + 22), static_cast<uint32_t>(spec.height));
  for (int i = 0; i < 60 && Bar().IsPlaying(0); ++i) Pump(100);
  EXPECT_FALSE(Bar().IsPlaying(0)) << "the end of the recording stops the slot";
  EXPECT_EQ(d.m_wndSplitter.GetPaneState(0), kPaneFree);
  EXPECT_EQ(Bar().StatusText(), "准备就绪");
  EXPECT_EQ(d.m_wndSplitter.GetPane(0)->GetCaption(), "无视频");
}

TEST_F(PlayBar, TheRealEngineRefusesARecordingWhosePicturesDoNotDecode) {
  SetPlayEngine(nullptr);
  namespace rec = vyx::testing::recorder;
  const std::string path = dir.file("garbled.RQM");
  rec::BlockSpec spec;
  spec.startDisk = 1700000000;
  spec.seconds = 2;
  const rec::BlockLayout layout = rec::WriteBlockFile(path, spec);
  std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(path);
  for (size_t i = 0; i < layout.frameOffsets.size(); ++i)
    if (layout.frameTypes[i] != rec::kAudioFrame)
      for (size_t k = layout.frameOffsets[i] + 48; k < layout.frameOffsets[i] + 64; ++k) bytes[k] = 0xEE;
  vyx::testing::WriteFileBytes(path, bytes);
  SetConfig("VideoFormat", "2");
  CVYXPlayDlg& d = Start();
  d.OpenCommandLineFile(path);
  WaitOpens();
  EXPECT_FALSE(Bar().IsInUse(0));
  EXPECT_EQ(Bar().StatusText(), "不可识别文件!") << "the bar says the recording cannot be played";
  EXPECT_EQ(d.m_wndSplitter.GetPaneState(0), kPaneFree);
}

TEST_F(PlayBar, AudioFramesOfTheExport) {
  CVYXPlayDlg& d = Start();
  std::vector<uint8_t> frame(484, 0xD5);
  std::vector<short> pcm(2560);
  struct Case {
    int length;
    bool alaw;
    int capacity;
    int result;
    int bytes;
  };
  const Case cases[] = {
      {484, false, 5120, 1, 960},  // 480 A-law bytes give 480 samples
      {484, true, 5120, 1, 960},   {480, true, 5120, 1, 960},
      {480, true, 959, 0, 959},     // too little room: the converter refuses
      {480, false, 5120, 0, 5120},  // not a voice packet: the codec refuses
  };
  for (const Case& c : cases) {
    int bytes = c.capacity;
    EXPECT_EQ(d.DecodeAudioFrame(frame.data(), c.length, pcm.data(), &bytes, c.alaw), c.result) << c.length;
    EXPECT_EQ(bytes, c.bytes) << c.length;
  }

  // A voice-codec packet in ADPCM: what the codec decodes is what is reported.
  alignas(8) unsigned char enc[HI_VOICE_CTX_BYTES] = {};
  ASSERT_EQ(HI_VOICE_EncReset(enc, 3), 0);
  std::vector<short> in(320);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<short>((i % 40) * 300 - 6000);
  std::vector<uint8_t> packet(1024);
  ASSERT_EQ(HI_VOICE_EncodeFrame(enc, in.data(), packet.data(), 320), 0);
  const int length = 4 + 2 * packet[2];
  int bytes = 5120;
  EXPECT_EQ(d.DecodeAudioFrame(packet.data(), length, pcm.data(), &bytes, false), 1);
  EXPECT_EQ(bytes, 640);
  bytes = 5120;
  EXPECT_EQ(d.DecodeAudioFrame(packet.data(), length - 2, pcm.data(), &bytes, false), 0) << "cut short";
}

}  // namespace
