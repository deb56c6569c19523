#include "playsdk/engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "plexdec/mediafile.h"
#include "platform/base/fileutil.h"
#include "platform/base/reaper.h"
#include "playsdk/engine/nvmsource.h"
#include "platform/window/window.h"
#include "testing/fakeclock.h"
#include "testing/hunggate.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

namespace {

using vyx::testing::TempDir;

// A 2-second 25 fps 160x120 .nvm file of H.264 (or H.265) pictures, a key
// frame every 10 pictures, starting at `startMs`.
std::string MakeNvm(const TempDir& dir, bool hevc, int64_t startMs, int seconds = 2) {
  std::string es = dir.file(hevc ? "clip.h265" : "clip.h264");
  std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t " + std::to_string(seconds) +
                    (hevc ? " -c:v libx265 -x265-params log-level=none:keyint=10" : " -c:v libx264 -g 10 -bf 0") +
                    " -pix_fmt yuv420p -f " + (hevc ? "hevc " : "h264 ") + es;
  EXPECT_EQ(0, vyx::testing::RunCommand(cmd));
  auto units = vyx::testing::SplitAccessUnits(vyx::testing::ReadFileBytes(es), hevc);
  EXPECT_EQ(25u * seconds, units.size());
  std::string path = dir.file(hevc ? "clip265.nvm" : "clip264.nvm");
  MediaFileWriter w;
  EXPECT_TRUE(w.open(path.c_str()));
  MediaFileHeader h{};
  MediaFileWriter::initFileHeader(h, 98, false);
  w.writeHeader(h);
  int64_t t = startMs;
  for (const auto& u : units) {
    w.writeData(reinterpret_cast<const char*>(u.data()), static_cast<int>(u.size()), 33, t);
    t += 40;
  }
  w.writeTail();
  w.close();
  return path;
}

struct Notes {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> last{0};
};

void Note(int32_t, uint32_t time, void* user) {
  auto* n = static_cast<Notes*>(user);
  ++n->calls;
  n->last = time;
}

using vyx::testing::FakeClock;
using vyx::testing::WaitUntil;

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    nvm264_ = MakeNvm(*dir_, false, 1700000000000LL);
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
  static std::string nvm264_;
  vyxplay::Engine& engine = vyxplay::Engine::instance();
};
TempDir* EngineTest::dir_ = nullptr;
std::string EngineTest::nvm264_;

TEST_F(EngineTest, OpenKnowsTimesAndSizeAtOnce) {
  Notes notes;
  long h = engine.openPath(nvm264_, 0, Note, &notes);
  ASSERT_GT(h, 0);
  auto p = engine.get(h);
  EXPECT_EQ(1700000000u, p->startTime());
  EXPECT_EQ(1700000001u, p->endTime());
  EXPECT_EQ(160u, p->width());
  EXPECT_EQ(120u, p->height());
  EXPECT_TRUE(engine.close(h));
  EXPECT_FALSE(engine.close(h));
  EXPECT_EQ(nullptr, engine.get(h));
  EXPECT_EQ(nullptr, engine.get(0));
  EXPECT_EQ(0, engine.openPath(dir_->file("missing.nvm"), 0, Note, &notes));
}

TEST_F(EngineTest, PlaysIntoTheWindowToTheEndAndReportsIt) {
  vyx::MemoryWindow win(80, 60);
  Notes notes;
  long h = engine.openPath(nvm264_, 0, Note, &notes);
  auto p = engine.get(h);
  p->fast();
  p->fast();  // 4x: 2 s of media in about half a second
  ASSERT_TRUE(p->play(win.hwnd()));
  // play() again returns to normal speed; speed up once more.
  EXPECT_EQ(0, p->speed());
  for (int i = 0; i < 3; ++i) p->fast();
  EXPECT_TRUE(WaitUntil([&] { return p->ended(); }, 5000));
  EXPECT_EQ(50u, p->presentedCount());
  EXPECT_EQ(80, win.lastPicture().width);
  EXPECT_EQ(60, win.lastPicture().height);
  EXPECT_GT(notes.last.load(), p->endTime());  // the end reached the callback
  EXPECT_EQ(p->endTime(), p->curTime());
  engine.close(h);
}

TEST_F(EngineTest, AHiddenOrSizelessWindowGetsNoPicturesButPlayGoesOn) {
  for (bool hidden : {true, false}) {
    vyx::MemoryWindow win(hidden ? 80 : 0, hidden ? 60 : 0);
    win.setVisible(!hidden);
    Notes notes;
    long h = engine.openPath(nvm264_, 0, Note, &notes);
    auto p = engine.get(h);
    ASSERT_TRUE(p->play(win.hwnd()));
    for (int i = 0; i < 4; ++i) p->fast();
    EXPECT_TRUE(WaitUntil([&] { return p->ended(); }, 5000)) << hidden;
    EXPECT_EQ(0, win.presentCount()) << hidden;
    EXPECT_EQ(0u, p->presentedCount()) << hidden;
    EXPECT_GT(notes.last.load(), p->endTime()) << hidden;
    // Shown (or given a size) again: the ended handle shows its newest
    // picture, and the next play presents every one.
    if (hidden) {
      win.setVisible(true);
    } else {
      win.resize(80, 60);
    }
    EXPECT_TRUE(WaitUntil([&] { return win.presentCount() == 1; }, 5000)) << hidden;
    EXPECT_EQ(80, win.lastPicture().width);
    p->seek(p->startTime());
    ASSERT_TRUE(p->play(win.hwnd()));
    for (int i = 0; i < 4; ++i) p->fast();
    EXPECT_TRUE(WaitUntil([&] { return p->ended(); }, 5000)) << hidden;
    EXPECT_EQ(51, win.presentCount()) << hidden;
    engine.close(h);
  }
}

TEST_F(EngineTest, AWindowHiddenWhilePlayingGetsTheNewestPictureWhenShown) {
  vyx::MemoryWindow win(80, 60);
  Notes notes;
  long h = engine.openPath(nvm264_, 0, Note, &notes);
  auto p = engine.get(h);
  ASSERT_TRUE(p->play(win.hwnd()));
  ASSERT_TRUE(WaitUntil([&] { return win.presentCount() >= 3; }, 5000));
  win.setVisible(false);
  for (int i = 0; i < 4; ++i) p->fast();
  EXPECT_TRUE(WaitUntil([&] { return p->ended(); }, 5000));
  const int before = win.presentCount();
  EXPECT_LT(before, 50);
  // Same size as before, but the pictures decoded meanwhile never reached it.
  win.setVisible(true);
  EXPECT_TRUE(WaitUntil([&] { return win.presentCount() == before + 1; }, 5000));
  engine.close(h);
}

TEST_F(EngineTest, EachPictureWaitsItsFrameTimeAtTheSpeed) {
  // 50 pictures 40 ms apart; the first is shown at once. The wait for the
  // second, asked for at normal speed, is held until the speed is set.
  const struct {
    int speed;
    int64_t waitUs;
  } cases[] = {{-1, 80000}, {0, 40000}, {1, 20000}, {3, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    FakeClock clock;
    clock.Hold(true);
    vyx::MemoryWindow win(32, 24);
    Notes notes;
    long h = engine.openPath(nvm264_, 0, Note, &notes);
    auto p = engine.get(h);
    ASSERT_TRUE(p->play(win.hwnd()));
    ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
    for (int i = 0; i < c.speed; ++i) p->fast();
    for (int i = 0; i < -c.speed; ++i) p->slow();
    // The change ends the held wait with no time passed; lifting the hold
    // before the player has seen that would let the whole wait pass.
    if (c.speed != 0) {
      ASSERT_TRUE(WaitUntil([&] { return clock.PacingWaits().size() >= 2; }));
    }
    clock.Hold(false);
    ASSERT_TRUE(WaitUntil([&] { return p->ended(); }));
    EXPECT_EQ(50u, p->presentedCount());
    std::vector<int64_t> expected(49, c.waitUs);
    if (c.speed != 0) expected.insert(expected.begin(), 40000);  // the held wait, ended by the change
    EXPECT_EQ(expected, clock.PacingWaits());
    engine.close(h);
  }
}

TEST_F(EngineTest, SynchronisedPlayersFollowTheEarliest) {
  FakeClock clock;
  clock.Hold(true);
  vyx::MemoryWindow w1(32, 24), w2(32, 24);
  Notes notes;
  long ha = engine.openPath(nvm264_, 0, Note, &notes);
  long hb = engine.openPath(nvm264_, 0, Note, &notes);
  auto a = engine.get(ha);
  auto b = engine.get(hb);
  ASSERT_TRUE(a->play(w1.hwnd()));
  ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(clock.Step(1));
  EXPECT_EQ(1700000000680LL, a->curTimeMs());
  ASSERT_TRUE(b->play(w2.hwnd()));  // starts 680 ms behind
  ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 2; }));
  EXPECT_EQ(1700000000000LL, b->curTimeMs());
  engine.synchronise(true);
  // A second of the shared clock: the one ahead waits for the other. Each
  // may be one held wait (at most 200 ms) behind the clock.
  const int64_t until = clock.NowUs() + 1000000;
  while (clock.NowUs() < until) ASSERT_TRUE(clock.Step(2));
  EXPECT_GE(b->curTimeMs(), 1700000000700LL);
  EXPECT_LE(std::llabs(a->curTimeMs() - b->curTimeMs()), 240);
  engine.synchronise(false);
  clock.Hold(false);
  engine.close(ha);
  engine.close(hb);
}

TEST_F(EngineTest, PauseStopsPicturesAndSingleFramesStepOne) {
  vyx::MemoryWindow win(32, 24);
  Notes notes;
  long h = engine.openPath(nvm264_, 0, Note, &notes);
  auto p = engine.get(h);
  p->play(win.hwnd());
  ASSERT_TRUE(WaitUntil([&] { return p->presentedCount() >= 3; }));
  p->pause(true);
  p->pause(true);  // idempotent
  // Parked once: nothing more is shown. Two more rounds of its idle wait
  // show it stays so.
  ASSERT_TRUE(WaitUntil([&] { return p->restCount() >= 1; }));
  const uint64_t paused = p->presentedCount();
  ASSERT_TRUE(WaitUntil([&] { return p->restCount() >= 3; }));
  EXPECT_EQ(paused, p->presentedCount());
  p->oneByOne();
  EXPECT_TRUE(WaitUntil([&] { return p->presentedCount() == paused + 1; }));
  const uint64_t rests = p->restCount();
  ASSERT_TRUE(WaitUntil([&] { return p->restCount() >= rests + 2; }));
  EXPECT_EQ(paused + 1, p->presentedCount());
  p->pause(false);
  EXPECT_TRUE(WaitUntil([&] { return p->presentedCount() > paused + 3; }));
  engine.close(h);
}

TEST_F(EngineTest, SpeedStepIsClampedAndSeekLandsOnTheTime) {
  Notes notes;
  long h = engine.openPath(nvm264_, 0, Note, &notes);
  auto p = engine.get(h);
  for (int i = 0; i < 6; ++i) p->fast();
  EXPECT_EQ(4, p->speed());
  for (int i = 0; i < 10; ++i) p->slow();
  EXPECT_EQ(-4, p->speed());
  vyx::MemoryWindow win(32, 24);
  p->play(win.hwnd());
  p->pause(true);
  ASSERT_TRUE(WaitUntil([&] { return p->restCount() >= 1; }));
  const uint64_t base = p->presentedCount();
  // Paused, a seek shows the first picture at or after the time sought at
  // once; a single step then shows the next.
  p->seek(1700000001);
  EXPECT_EQ(1700000001u, p->curTime());
  // Rests counted from here come after the picture sought was shown.
  const uint64_t rests = p->restCount();
  ASSERT_TRUE(WaitUntil([&] { return p->restCount() > rests; }));
  EXPECT_EQ(base + 1, p->presentedCount());
  EXPECT_EQ(1700000001000LL, p->curTimeMs());
  p->oneByOne();
  ASSERT_TRUE(WaitUntil([&] { return p->presentedCount() == base + 2; }));
  EXPECT_EQ(1700000001040LL, p->curTimeMs());
  engine.close(h);
}

TEST_F(EngineTest, NoCallbackAfterCloseReturns) {
  // Closed at the first picture, just before and after a second's note, and
  // near the end (50 pictures, notes at the first and the 26th).
  for (int steps : {0, 23, 24, 25, 47}) {
    SCOPED_TRACE(steps);
    FakeClock clock;
    clock.Hold(true);
    vyx::MemoryWindow win(32, 24);
    Notes notes;
    long h = engine.openPath(nvm264_, 0, Note, &notes);
    auto p = engine.get(h);
    ASSERT_TRUE(p->play(win.hwnd()));
    ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
    for (int i = 0; i < steps; ++i) ASSERT_TRUE(clock.Step(1));
    engine.close(h);
    const int after = notes.calls.load();
    // Time runs freely now; another player going to its end proves it moved
    // on while the closed one stays silent.
    clock.Hold(false);
    Notes other;
    long h2 = engine.openPath(nvm264_, 0, Note, &other);
    auto p2 = engine.get(h2);
    ASSERT_TRUE(p2->play(win.hwnd()));
    ASSERT_TRUE(WaitUntil([&] { return p2->ended(); }));
    engine.close(h2);
    EXPECT_EQ(after, notes.calls.load());
  }
}

// A disk that can stop answering (a share gone quiet, a dock that hangs),
// and whether the recording read from it was closed and freed.
struct HangingDisk {
  vyx::testing::HungGate gate;
  std::atomic<bool> sourceGone{false};
};

class SourceOnHangingDisk : public vyxplay::MediaSource {
 public:
  SourceOnHangingDisk(std::unique_ptr<vyxplay::MediaSource> inner, std::shared_ptr<HangingDisk> disk)
      : inner_(std::move(inner)), disk_(std::move(disk)) {}
  ~SourceOnHangingDisk() override { disk_->sourceGone = true; }
  bool next(vyxplay::MediaUnit* unit) override {
    disk_->gate.Pass();
    return inner_->next(unit);
  }
  bool seek(int64_t timeMs) override {
    disk_->gate.Pass();
    return inner_->seek(timeMs);
  }
  uint32_t startTime() const override { return inner_->startTime(); }
  uint32_t endTime() const override { return inner_->endTime(); }
  int width() const override { return inner_->width(); }
  int height() const override { return inner_->height(); }
  double frameRate() const override { return inner_->frameRate(); }

 private:
  std::unique_ptr<vyxplay::MediaSource> inner_;
  std::shared_ptr<HangingDisk> disk_;
};

// Opens `nvm` on `disk` in `win`, plays it to its first picture, then hangs
// the disk under the pane's next read: of the next picture, or (`inSeek`) of
// the key picture a seek goes to. The pane's handle (0 on failure).
long PlayThenHang(vyxplay::Engine& engine, const std::string& nvm, const std::shared_ptr<HangingDisk>& disk,
                  vyx::MemoryWindow& win, Notes& notes, bool inSeek) {
  const long h = engine.open(std::make_unique<SourceOnHangingDisk>(vyxplay::NvmSource::Open(nvm), disk), Note, &notes);
  auto p = engine.get(h);
  if (!p || !p->play(win.hwnd()) || !WaitUntil([&] { return p->presentedCount() > 0; })) return 0;
  disk->gate.Hang(true);
  if (inSeek) p->seek(p->startTime() + 1);
  if (WaitUntil([&] { return disk->gate.Waiting() == 1; })) return h;  // the reader waits on the disk
  disk->gate.Hang(false);
  return 0;
}

// Stop and close on a pane whose disk hangs in a read (of the next picture,
// or of the key picture a seek goes to) return at once; the pane gets no
// picture and the bar no callback after they return, and the reader ends
// and is joined, with the recording freed, when its read returns. A pane
// stopped but not closed plays again from the start once its disk answers.
TEST_F(EngineTest, StopAndCloseNeverWaitForAHungRead) {
  struct Case {
    const char* name;
    bool inSeek;     // hung in the seek's read, else in reading on
    bool playAgain;  // stopped and played again before it is closed
  };
  for (const Case& c : {Case{"read on", false, false}, Case{"seek", true, false}, Case{"read on, played again", false, true}}) {
    SCOPED_TRACE(c.name);
    auto disk = std::make_shared<HangingDisk>();
    vyx::MemoryWindow win(32, 24);
    Notes notes;
    const long h = PlayThenHang(engine, nvm264_, disk, win, notes, c.inSeek);
    ASSERT_GT(h, 0);

    // On a thread of its own, so that a stop that waits fails the test
    // rather than hanging it; the disk is let go in any case.
    auto stopped = std::async(std::launch::async, [&] {
      EXPECT_TRUE(engine.get(h)->stop());
      if (c.playAgain) EXPECT_TRUE(engine.get(h)->play(win.hwnd()));
      else EXPECT_TRUE(engine.close(h));
    });
    const bool returned = WaitUntil(
        [&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const int shown = win.presentCount();
    const int called = notes.calls.load();
    disk->gate.Hang(false);
    stopped.get();
    EXPECT_TRUE(returned) << "stop/close waited for the hung read";

    if (c.playAgain) {
      auto p = engine.get(h);
      ASSERT_TRUE(p);
      EXPECT_TRUE(p->playing());
      ASSERT_TRUE(WaitUntil([&] { return p->ended(); }, 10000)) << "plays on once the disk answers";
      EXPECT_EQ(p->endTime(), p->curTime());
      EXPECT_GT(win.presentCount(), shown);
      EXPECT_TRUE(engine.close(h));
      continue;
    }
    // The reader ends when its read returns, and is joined: the recording
    // it read goes with it.
    ASSERT_TRUE(WaitUntil([&] { return disk->sourceGone.load(); }));
    ASSERT_TRUE(WaitUntil([&] { return vyx::Reaper::Process().Pending() == 0; }));
    EXPECT_EQ(win.presentCount(), shown) << "a picture after close";
    EXPECT_EQ(notes.calls.load(), called) << "a callback after close";
    EXPECT_EQ(engine.get(h), nullptr);
  }
}

// A snapshot of a pane whose disk hangs in a read (of the next picture, or
// of the key picture a seek goes to) returns at once with the picture the
// pane showed last: the window never waits for the disk.
TEST_F(EngineTest, SnapshotNeverWaitsForAHungRead) {
  for (const bool inSeek : {false, true}) {
    SCOPED_TRACE(inSeek ? "seek" : "read on");
    auto disk = std::make_shared<HangingDisk>();
    vyx::MemoryWindow win(32, 24);
    Notes notes;
    const long h = PlayThenHang(engine, nvm264_, disk, win, notes, inSeek);
    ASSERT_GT(h, 0);
    auto p = engine.get(h);

    const std::string bmp = dir_->file(inSeek ? "seek.bmp" : "read.bmp");
    auto taken = std::async(std::launch::async, [&] { return p->snapshot(bmp); });
    const bool returned =
        WaitUntil([&] { return taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    disk->gate.Hang(false);
    EXPECT_TRUE(returned) << "the snapshot waited for the hung read";
    EXPECT_TRUE(taken.get());
    EXPECT_EQ(54 + 160 * 120 * 4, vyx::FileSize(bmp));
    p.reset();
    EXPECT_TRUE(engine.close(h));
  }
}

TEST_F(EngineTest, SnapshotWritesTheNewestPictureAtItsOwnSize) {
  vyx::MemoryWindow win(32, 24);
  Notes notes;
  long h = engine.openPath(nvm264_, 0, Note, &notes);
  auto p = engine.get(h);
  EXPECT_FALSE(p->snapshot(dir_->file("none.bmp")));  // nothing decoded yet
  p->play(win.hwnd());
  ASSERT_TRUE(WaitUntil([&] { return p->presentedCount() >= 1; }, 3000));
  std::string bmp = dir_->file("snap.bmp");
  ASSERT_TRUE(p->snapshot(bmp));
  EXPECT_EQ(54 + 160 * 120 * 4, vyx::FileSize(bmp));
  engine.close(h);
}

TEST_F(EngineTest, VideoFormatFromSettingOrFirstPicture) {
  std::string hevc = MakeNvm(*dir_, true, 1700000000000LL, 1);
  engine.setVideoFormat(0);
  EXPECT_EQ(1, engine.videoFormatOf(nvm264_));
  EXPECT_EQ(2, engine.videoFormatOf(hevc));
  engine.setVideoFormat(2);
  EXPECT_EQ(2, engine.videoFormatOf(nvm264_));
  engine.setVideoFormat(0);
  // An H.265 recording plays through the same engine.
  vyx::MemoryWindow win(32, 24);
  Notes notes;
  long h = engine.openPath(hevc, 0, Note, &notes);
  ASSERT_GT(h, 0);
  auto p = engine.get(h);
  for (int i = 0; i < 4; ++i) p->fast();
  p->play(win.hwnd());
  for (int i = 0; i < 4; ++i) p->fast();
  EXPECT_TRUE(WaitUntil([&] { return p->ended(); }, 5000));
  EXPECT_EQ(25u, p->presentedCount());
  engine.close(h);
}

TEST_F(EngineTest, SixteenHandlesAtOnce) {
  std::vector<std::unique_ptr<vyx::MemoryWindow>> wins;
  std::vector<long> handles;
  Notes notes;
  for (int i = 0; i < 16; ++i) {
    wins.push_back(std::make_unique<vyx::MemoryWindow>(16, 12));
    long h = engine.openPath(nvm264_, 0, Note, &notes);
    ASSERT_GT(h, 0);
    handles.push_back(h);
    // At normal speed: above it a pane that cannot decode every picture in
    // time rightly shows key pictures only, which a loaded machine can cause.
    engine.get(h)->play(wins.back()->hwnd());
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (long h : handles)
          if (!engine.get(h)->ended()) return false;
        return true;
      },
      30000));
  for (long h : handles) {
    EXPECT_EQ(50u, engine.get(h)->presentedCount());
    engine.close(h);
  }
  EXPECT_EQ(0u, engine.openCount());
}

}  // namespace
