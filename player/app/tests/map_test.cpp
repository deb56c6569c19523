// The map panel's page in a real web engine: the text reaches the page's
// position() exactly, a page without it fails silently, our own page marks
// the position, and a hidden panel makes no page and no call.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QUrl>

#include <cstdlib>
#include <functional>

#include "player/app/tests/fakeengine.h"
#include "player/app/mapdlg.h"
#include "platform/base/fileutil.h"
#include "platform/base/profile.h"
#include "platform/base/regstore.h"
#include "platform/ui/app.h"
#include "platform/ui/webview.h"
#include "player/disk/timespan.h"
#include "testing/recorder/recorderdisk.h"
#include "player/app/resource.h"
#include "player/app/templates.h"
#include "testing/testsupport.h"
#include "testing/uiappteardown.h"
#include "player/app/vyxplaydlg.h"

namespace {

using vyx::testing::TempDir;

// The view's page as the document CWebPage scripts.
class ViewDocument : public WebDocument {
 public:
  // Keeps the view without owning it, so the view must outlive this document and any CWebPage that
  // scripts through it.
  explicit ViewDocument(vyx::ui::WebView* v) : view(v) {}
  // Passes the script and its completion callback straight to the view, so the callback runs
  // whenever the view reports the result, not before this returns.
  void RunScript(const std::string& script, std::function<void(bool, const std::string&)> done) override {
    view->RunScript(script, std::move(done));
  }
  vyx::ui::WebView* view;
};

// Checks the condition before each 20 ms event pump, so a condition that already holds returns at
// once; the timeout is tested only after a failed check, so the wait can run one pump slice past
// ms.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    vyx::ui::App::ProcessEvents(20);
  }
  return true;
}

// The result of a script in the page, waited for.
std::string Evaluate(vyx::ui::WebView& view, const std::string& script) {
  // The callback fills these by reference; if no result arrives within WaitFor's default 20
  // seconds, the caller gets an empty string.
  std::string out;
  bool got = false;
  // The success flag is ignored, so a failed script yields whatever text the view hands back.
  view.RunScript(script, [&](bool, const std::string& r) {
    out = r;
    got = true;
  });
  WaitFor([&] { return got; });
  return out;
}

class MapPageTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite: the web view's process preparation comes before the application
  // object, and the player templates are registered once for every test.
  static void SetUpTestSuite() {
    vyx::ui::WebView::PrepareProcess();
    vyx::ui::App::Ensure();
    RegisterPlayerTemplates();
  }
  void SetUp() override {
    // Without a DISPLAY variable the test is reported as skipped rather than failed, since every
    // test here needs real windows.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    // A 300 by 200 host window that each test's views and pages are parented to.
    ASSERT_TRUE(host.CreateEx(nullptr, 0, RECT{0, 0, 300, 200}, true));
  }
  // Every call overwrites the same page.html in the temporary folder. A failed assertion here
  // returns only from Load, as gtest fatal failures do inside helpers.
  void Load(vyx::ui::WebView& view, const std::string& html) {
    const std::string file = dir.file("page.html");
    vyx::testing::WriteFileText(file, html);
    view.Navigate(QUrl::fromLocalFile(QString::fromStdString(file)).toString().toStdString());
    ASSERT_TRUE(WaitFor([&] { return view.IsLoaded(); }));
    ASSERT_TRUE(view.LoadSucceeded());
  }

  TempDir dir;
  vyx::ui::Wnd host;
};

TEST_F(MapPageTest, TheTextArrivesAsOneStringExactly) {
  vyx::ui::WebView view(&host);
  // The page's position() writes its percent-encoded first argument, then '|' and the argument
  // count, into the title, so the test can read back exactly what arrived and that it arrived as
  // one argument.
  Load(view,
       "<html><head><title>t</title><script>"
       "function position(t){document.title=encodeURIComponent(t)+'|'+arguments.length;}"
       "</script></head><body></body></html>");
  ViewDocument doc(&view);
  auto sink = std::make_shared<std::string>();
  // Quotes and a backslash, CR and LF line breaks, non-ASCII text, text shaped to close a quoted
  // literal and run its own statement, and a closing script tag: each must reach the page
  // unchanged.
  for (const std::string text : {"a\"b\\c", "first line\nsecond line\r\nthird", "北京市 E116.4,N39.9",
                                 "'); document.title='hijacked'; ('", "</script><b>"}) {
    // A fresh page object for each text, all sharing one error sink.
    CWebPage page(sink);
    ASSERT_TRUE(page.SetDocument(&doc));
    ASSERT_TRUE(page.CallJScript("position", text));
    std::string got;
    ASSERT_TRUE(WaitFor(
        [&] {
          got = view.Title();
          // A title left over from the previous text fails the decode comparison, so the wait goes
          // on until this text's call lands; for a"b\c the title reads a%22b%5Cc|1.
          return got != "t" && got.rfind("|1") == got.size() - 2 &&
                 QUrl::fromPercentEncoding(QByteArray::fromStdString(got.substr(0, got.size() - 2))).toStdString() ==
                     text;
        },
        5000))
        << "the page saw " << got;
    // An empty sink after each call means no script error was recorded.
    EXPECT_EQ(*sink, "");
  }
}

TEST_F(MapPageTest, APageWithoutPositionFailsSilentlyWithTheErrorRecorded) {
  vyx::ui::WebView view(&host);
  Load(view, "<html><body>no script</body></html>");
  ViewDocument doc(&view);
  auto sink = std::make_shared<std::string>();
  CWebPage page(sink);
  page.SetDocument(&doc);
  // The call reports success even though the page has no position(); the failure arrives later,
  // only in the sink, hence the wait.
  EXPECT_TRUE(page.CallJScript("position", "E1,N2"));
  ASSERT_TRUE(WaitFor([&] { return !sink->empty(); }, 5000));
  EXPECT_EQ(*sink, "JSCall Error:\nUnknown name: position");
}

TEST_F(MapPageTest, OurMapPageMarksThePositionsItIsTold) {
  vyx::ui::WebView view(&host);
  const std::string page = vyx::JoinPath(vyx::ExecutableFolder(), "VYXMap/demo.html");
  ASSERT_TRUE(vyx::FileExists(page)) << "the build puts the map page beside the programs";
  view.Navigate(MapPageAddress(vyx::ExecutableFolder()));
  ASSERT_TRUE(WaitFor([&] { return view.IsLoaded(); }));
  ASSERT_TRUE(view.LoadSucceeded()) << "the page needs no network";
  ViewDocument doc(&view);
  // Built without a sink, so script errors from these calls are not collected.
  CWebPage call;
  call.SetDocument(&doc);
  // The second text gives latitude before longitude and the third has no coordinates. The checks
  // below expect two track points, the second read as 116.405,39.920, and the label showing the
  // last text.
  call.CallJScript("position", "E116.39713,N39.91653 北京市");
  call.CallJScript("position", "N39.92000 E116.40500");
  call.CallJScript("position", "no position here");
  EXPECT_EQ(Evaluate(view, "String(track.length)"), "2");
  EXPECT_EQ(Evaluate(view, "track[1].lon.toFixed(3)+','+track[1].lat.toFixed(3)"), "116.405,39.920");
  EXPECT_EQ(Evaluate(view, "document.getElementById('label').textContent"), "no position here");
}

TEST_F(MapPageTest, TheMainDialogsPanelMakesItsPageOnlyWhenShown) {
  FakeEngine engine;
  SetPlayEngine(&engine);
  vyx::ui::SetScreenSize(SIZE{1920, 1080});
  vyx::SetRegistryStorePath(dir.file("registry.ini"));
  // "0" keeps the map panel hidden and "30" shows it; each pass builds a new dialog from the value
  // just written.
  for (const char* mapSize : {"0", "30"}) {
    SCOPED_TRACE(mapSize);
    WritePrivateProfileStringA("LocalParam", "MapSize", mapSize, dir.file("Config.ini").c_str());
    CVYXPlayDlg d(nullptr, PlayerConfig(dir.file("Config.ini"), dir.path()));
    ASSERT_TRUE(d.Create(IDD_VYXPLAY_DIALOG, nullptr));
    d.ShowWindow(SW_SHOW);
    vyx::ui::App::ProcessEvents(50);
    // Disk replay with a recording in pane 0 that carries a position.
    vyx::testing::WriteFileText(dir.file("a.RQM"), "rec");
    d.m_playCtrl.SelectSlot(0);
    ASSERT_EQ(d.m_playCtrl.OpenFile(dir.file("a.RQM")), CPlayCtrl::kOpening);
    // Opening is asynchronous, so the test waits until pane 0 has a positive play handle.
    ASSERT_TRUE(WaitFor([&] { return d.m_playCtrl.GetHandle(0) > 0; }));
    d.m_playCtrl.PlayCurrent();
    d.m_bDiskReplay = 1;
    // The text the fake engine reports as the current position on the next clock tick.
    engine.position = "E116.39713,N39.91653 北京市";
    if (std::string(mapSize) == "0") {
      // A single clock tick with the panel hidden must neither create the page nor record a
      // position.
      d.m_playCtrl.OnTimer(PLAYCTRL_TIMER_CLOCK);
      EXPECT_FALSE(d.m_pMapDlg->IsWindowVisible());
      EXPECT_EQ(d.m_pMapDlg->View(), nullptr) << "no page while the panel is hidden";
      EXPECT_EQ(d.m_pMapDlg->LastPosition(), "") << "no call";
    } else {
      ASSERT_TRUE(d.m_pMapDlg->IsWindowVisible());
      vyx::ui::WebView* view = d.m_pMapDlg->View();
      ASSERT_NE(view, nullptr);
      // The page must finish loading before the tick, so the call goes into a page that defines
      // position().
      ASSERT_TRUE(WaitFor([&] { return view->IsLoaded(); }));
      d.m_playCtrl.OnTimer(PLAYCTRL_TIMER_CLOCK);
      EXPECT_EQ(d.m_pMapDlg->LastPosition(), engine.position);
      EXPECT_TRUE(WaitFor([&] { return Evaluate(*view, "lastText") == engine.position; }, 5000));
      EXPECT_EQ(d.m_pMapDlg->ScriptError(), "");
      // An empty text makes no call: the page keeps what it was told.
      d.m_pMapDlg->ShowPosition("");
      engine.position.clear();
      d.m_playCtrl.OnTimer(PLAYCTRL_TIMER_CLOCK);
      // Both the dialog's record and the page's track stay at the previous position: one point,
      // one text.
      EXPECT_EQ(d.m_pMapDlg->LastPosition(), "E116.39713,N39.91653 北京市");
      EXPECT_EQ(Evaluate(*view, "lastText + '|' + track.length"), "E116.39713,N39.91653 北京市|1");
    }
    // Replay flag and panes are reset so the next pass starts from a closed player.
    d.m_bDiskReplay = 0;
    d.m_playCtrl.CloseAll();
  }
  SetPlayEngine(nullptr);
  vyx::ui::SetScreenSize(SIZE{0, 0});
  vyx::SetRegistryStorePath("");
}

// Synchronised replay of two channels of a recorder disk whose recordings
// carry position lines, driven through the play control bar and the engine
// as the play-by-time dialog drives them: the map page's marker moves.
TEST_F(MapPageTest, TheMarkerMovesDuringSynchronisedReplay) {
  namespace rec = vyx::testing::recorder;
  vyx::ui::SetScreenSize(SIZE{0, 0});
  vyx::SetRegistryStorePath(dir.file("registry.ini"));
  constexpr uint32_t kDisk = 1700028800;
  // Sized before the loop and never resized, because each span keeps a pointer to its block
  // through AddBlock.
  std::vector<TBlockFileTable> blocks(2);
  std::vector<std::unique_ptr<CTimeSpanRec>> spans;
  for (uint32_t ch = 0; ch < 2; ++ch) {
    rec::BlockSpec spec;
    spec.startDisk = kDisk;
    spec.seconds = 30;
    spec.fps = 5;
    spec.width = 176;
    spec.height = 144;
    // Moves 0.001 east and 0.0005 north per second of disk time: at kDisk+10 the line is
    // E116.40000,N39.91500 followed by the place name.
    spec.positionLine = [](uint32_t t) {
      char line[64];
      std::snprintf(line, sizeof line, "E%.5f,N%.5f", 116.39 + 0.001 * (t - kDisk), 39.91 + 0.0005 * (t - kDisk));
      return std::string(line) + " 北京市";
    };
    TBlockFileTable& b = blocks[ch];
    b.path = dir.file("ch" + std::to_string(ch) + ".rqm");
    ASSERT_GT(rec::WriteBlockFile(b.path, spec).fileSize, 0u);
    b.channel = ch;
    b.start = kDisk - 28800;
    // Each block covers spec.seconds, 30 seconds of recording.
    b.end = b.start + spec.seconds;
    auto span = std::make_unique<CTimeSpanRec>();
    span->SetChannel(static_cast<int32_t>(ch));
    span->AddBlock(&b);
    span->SetRange(b.start, b.end);
    spans.push_back(std::move(span));
  }
  // A non-zero map size, so the panel and its page are created when the dialog is shown.
  WritePrivateProfileStringA("LocalParam", "MapSize", "40", dir.file("Config.ini").c_str());
  CVYXPlayDlg d(nullptr, PlayerConfig(dir.file("Config.ini"), dir.path()));
  ASSERT_TRUE(d.Create(IDD_VYXPLAY_DIALOG, nullptr));
  d.ShowWindow(SW_SHOW);
  vyx::ui::WebView* view = nullptr;
  // Assigns view inside the condition, so once the wait ends it points at the loaded page.
  ASSERT_TRUE(WaitFor([&] { return (view = d.m_pMapDlg->View()) != nullptr && view->IsLoaded(); }));
  // What the play-by-time dialog does with the spans it found.
  d.m_playCtrl.StopAll();
  d.SetLayoutForCount(2);
  for (auto& span : spans) d.m_playCtrl.OpenBlockFileArray(span.get());
  // Both channels must finish opening before replay is marked and synchronisation switched on.
  ASSERT_TRUE(WaitFor([&] { return !d.m_playCtrl.AnyOpening(); }));
  ASSERT_GT(d.m_playCtrl.GetHandle(0), 0);
  ASSERT_GT(d.m_playCtrl.GetHandle(1), 0);
  d.m_bDiskReplay = 1;
  Engine().Synchronization(true);

  // The bar's one-second clock tells the page; wait for two different places.
  // The marker (red) on the screen: the centre of its pixels in the panel.
  const RECT panel = d.m_pMapDlg->GetWindowRect();
  // The panel rectangle in screen coordinates crops a grab of the whole screen.
  const QRect map(panel.left, panel.top, panel.Width(), panel.Height());
  QImage shot;
  // Returns the truncated mean of the exact pure-red pixels: pixels at (10,20) and (13,23) give
  // (11,21). It returns (-1,-1) when none are found, and the last grab is left in shot.
  auto marker = [&] {
    shot = QGuiApplication::primaryScreen()->grabWindow(0).copy(map).toImage();
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (shot.pixelColor(x, y) == QColor(255, 0, 0)) sx += x, sy += y, ++n;
    return n ? QPoint(static_cast<int>(sx / n), static_cast<int>(sy / n)) : QPoint(-1, -1);
  };
  // JSON of the newest track point, or an empty string while the track is empty.
  const char* newest = "track.length ? JSON.stringify(track[track.length-1]) : ''";
  // The bar's one-second clock tells the page; the page draws the marker.
  std::string first, later;
  QPoint at(-1, -1), movedTo(-1, -1);
  // Fills first and at inside the condition, so the failure message shows the last point read.
  ASSERT_TRUE(
      WaitFor([&] { return !(first = Evaluate(*view, newest)).empty() && (at = marker()) != QPoint(-1, -1); }, 15000))
      << "position " << first << ", " << d.m_pMapDlg->ScriptError();
  // Keeps the grab of the first marker position for saving after the move.
  const QImage before = shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        later = Evaluate(*view, newest);
        movedTo = marker();
        // Both the newest point and the drawn marker must have changed, so a track that grows
        // without redrawing does not pass.
        return later != first && movedTo != QPoint(-1, -1) && movedTo != at;
      },
      15000))
      << "the marker stays at " << first;
  if (const char* build = std::getenv("VYX_BUILD_DIR")) {  // for a person to look at
    before.save(QString::fromUtf8(build) + "/vyxplay_map_before.png");
    shot.save(QString::fromUtf8(build) + "/vyxplay_map_after.png");
  }
  // The last text passed to the page starts with E116., so the longitude came first.
  EXPECT_EQ(Evaluate(*view, "lastText").rfind("E116.", 0), 0u);
  EXPECT_EQ(d.m_pMapDlg->ScriptError(), "");

  // The replay ends: the page's track and marker are gone.
  d.m_playCtrl.StopAll();
  // The dialog forgets the position as soon as replay stops, while the page clears its track
  // later, hence the waits below.
  EXPECT_EQ(d.m_pMapDlg->LastPosition(), "");
  ASSERT_TRUE(WaitFor([&] { return Evaluate(*view, "String(track.length)") == "0"; }, 15000))
      << d.m_pMapDlg->ScriptError();
  // No pure-red pixel left in the panel means the marker was removed.
  ASSERT_TRUE(WaitFor([&] { return marker() == QPoint(-1, -1); }, 15000)) << "the marker stays";
  EXPECT_EQ(d.m_pMapDlg->ScriptError(), "");
  Engine().Synchronization(false);
  d.m_bDiskReplay = 0;
  d.m_playCtrl.CloseAll();
  vyx::SetRegistryStorePath("");
}

}  // namespace
