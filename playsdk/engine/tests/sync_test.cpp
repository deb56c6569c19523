// Synchronised play: many handles follow one shared clock. Time is the test's
// (FakeClock, held: a pane moves only when a wait of it is let go), and every
// pane's picture carries its frame number, so each check reads what the pane
// really shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "playsdk/engine/engine.h"
#include "playsdk/engine/tests/numberedpictures.h"
#include "platform/window/window.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

namespace {

using vyx::testing::FakeClock;
using vyx::testing::TempDir;
using vyx::testing::WaitUntil;

constexpr int64_t kStartMs = 1700000000000LL;
constexpr uint32_t kStart = 1700000000;
constexpr int kFrameMs = 40;  // 25 pictures a second

int FrameNumberOf(const vyx::Picture& pic) { return numbered::FrameNumberOf(pic); }

// The access units of 20 s of numbered pictures, a key frame every 2 s.
const std::vector<std::vector<uint8_t>>& NumberedUnits(const TempDir& dir) {
  static std::vector<std::vector<uint8_t>> units;
  if (units.empty()) {
    units = numbered::Units(dir.path(), false, 0, 500, 25, 50);
    EXPECT_EQ(500u, units.size());
  }
  return units;
}

// An .nvm recording of the first `seconds` of the numbered pictures, its
// first picture at `startMs`.
std::string WriteRecording(const TempDir& dir, const std::string& name, int64_t startMs, int seconds) {
  const auto& units = NumberedUnits(dir);
  const std::string path = dir.file(name);
  numbered::WriteNvm(path,
                     {units.begin(), units.begin() + std::min<long>(seconds * 25, static_cast<long>(units.size()))},
                     startMs, kFrameMs);
  return path;
}

// The picture of media time `ms` in a recording starting at kStartMs: the
// first one at or after it.
int FrameAt(int64_t ms) { return static_cast<int>((ms - kStartMs + kFrameMs - 1) / kFrameMs); }

class SyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    full_ = WriteRecording(*dir_, "full.nvm", kStartMs, 20);
    short_ = WriteRecording(*dir_, "short.nvm", kStartMs, 4);
    late_ = WriteRecording(*dir_, "late.nvm", kStartMs + 8000, 4);
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override { clock.Hold(true); }
  void TearDown() override {
    engine.synchronise(false);
    clock.Hold(false);
    for (auto& p : panes)
      if (p->handle) engine.close(p->handle);
  }

  struct Pane {
    numbered::NumberingWindow win{true};
    long handle = 0;
    std::shared_ptr<vyxplay::Player> player;
    int frame() const { return FrameNumberOf(win.lastPicture()); }
  };

  Pane& open(const std::string& path) {
    panes.push_back(std::make_unique<Pane>());
    Pane& p = *panes.back();
    p.win.onClientSize = [this] { gate.pass(); };
    p.handle = engine.openPath(path, 0, nullptr, nullptr);
    EXPECT_GT(p.handle, 0);
    p.player = engine.get(p.handle);
    return p;
  }
  // Opens `n` panes of the full recording and plays them synchronised from
  // its start: each shows its first picture and waits for the next.
  void playSynchronised(int n) {
    engine.synchronise(true);
    for (int i = 0; i < n; ++i) {
      Pane& p = open(full_);
      ASSERT_TRUE(engine.play(p.handle, p.win.hwnd()));
    }
    ASSERT_TRUE(settled(n, [](const Pane&) { return 0; }));
  }
  // Every pane shows the picture `expected(pane)` and `parked` waits are held.
  template <class F>
  bool settled(int parked, F&& expected) {
    return WaitUntil([&] {
      for (auto& p : panes)
        if (p->frame() != expected(*p)) return false;
      return clock.Blocked() == parked;
    });
  }
  bool allShow(int frame, int parked) {
    return settled(parked, [frame](const Pane&) { return frame; });
  }
  // Panes that wait on the clock now: playing, not paused, not at the end.
  int waiting() const {
    int n = 0;
    for (auto& p : panes) n += p->player->playing() && !p->player->paused() && !p->player->ended();
    return n;
  }
  int ended() const {
    int n = 0;
    for (auto& p : panes) n += p->player->ended();
    return n;
  }
  // Lets the held waits go one by one until `us` of clock time passed; each
  // time the pane let go shows what is due and waits again (or ends).
  void run(int64_t us) {
    const int64_t until = clock.NowUs() + us;
    while (clock.NowUs() < until) {
      const size_t asked = clock.WaitCount();
      const int endedBefore = ended();
      clock.Release(1);
      ASSERT_TRUE(WaitUntil(
          [&] { return (clock.WaitCount() > asked || ended() > endedBefore) && clock.Blocked() == waiting(); }));
    }
  }
  int64_t sharedMs() const { return vyxplay::SyncClock::instance().nowMs(); }
  std::string frames() const {
    std::string s;
    for (auto& p : panes) s += std::to_string(p->frame()) + " ";
    return s;
  }

  static TempDir* dir_;
  static std::string full_, short_, late_;
  // While armed, holds every pane that asks its window's size (as it does
  // before it decodes a picture) until opened.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false;
    int held = 0;
    void pass() {
      std::unique_lock<std::mutex> lk(m);
      if (!armed) return;
      ++held;
      cv.wait(lk, [&] { return !armed; });
    }
    void arm(bool on) {
      std::lock_guard<std::mutex> lk(m);
      armed = on;
      held = 0;
      cv.notify_all();
    }
    int holding() {
      std::lock_guard<std::mutex> lk(m);
      return held;
    }
  };

  FakeClock clock;
  vyxplay::Engine& engine = vyxplay::Engine::instance();
  Gate gate;
  std::vector<std::unique_ptr<Pane>> panes;
};
TempDir* SyncTest::dir_ = nullptr;
std::string SyncTest::full_, SyncTest::short_, SyncTest::late_;

class SyncPanes : public SyncTest, public ::testing::WithParamInterface<int> {};

TEST_P(SyncPanes, ASeekOfAnyPaneMovesEveryPaneForwardAndBack) {
  const int n = GetParam();
  playSynchronised(n);
  run(1000000);
  // Forward from about a second in to 12 s (a key frame), through the first
  // pane: every pane reports the time at once, shows picture 300 and waits
  // for the next.
  ASSERT_TRUE(engine.seek(panes.front()->handle, kStart + 12));
  for (auto& p : panes) EXPECT_EQ(kStart + 12, p->player->curTime());
  ASSERT_TRUE(allShow(300, n)) << frames();
  // Back to 3 s, through the last pane: picture 75, decoded from the key
  // frame at 2 s. Nothing races forward to the old time: each pane waits.
  run(500000);
  ASSERT_TRUE(engine.seek(panes.back()->handle, kStart + 3));
  for (auto& p : panes) EXPECT_EQ(kStart + 3, p->player->curTime());
  ASSERT_TRUE(allShow(75, n)) << frames();
  // Forward again to 7 s (key frame at 6 s).
  ASSERT_TRUE(engine.seek(panes[panes.size() / 2]->handle, kStart + 7));
  ASSERT_TRUE(allShow(175, n)) << frames();
  // Play goes on from there at the shared time: a second later each pane is
  // within one held wait per pane of it.
  run(1000000);
  const int now = FrameAt(sharedMs()) - 1;
  EXPECT_GE(now, 175 + 24);
  for (auto& p : panes) {
    EXPECT_LE(p->frame(), now + 1);
    EXPECT_GE(p->frame(), now - n - 1);
    EXPECT_GE(p->player->presentedCount(), 4u);
  }
  // Half a second into the next second, a seek to the second now playing
  // goes back to its start, sent through every pane in turn as the bar does.
  run(1500000);
  const uint32_t second = static_cast<uint32_t>(sharedMs() / 1000);
  ASSERT_GT(FrameAt(sharedMs()), FrameAt(int64_t{second} * 1000) + 5);
  for (auto& p : panes) ASSERT_TRUE(engine.seek(p->handle, second));
  for (auto& p : panes) EXPECT_EQ(second, p->player->curTime());
  ASSERT_TRUE(allShow(FrameAt(int64_t{second} * 1000), n)) << frames();
}

TEST_P(SyncPanes, SpeedStepsChangeTheSharedRate) {
  const int n = GetParam();
  playSynchronised(n);
  const struct {
    int delta;  // steps asked of one pane (+ faster, - slower)
    int step;   // the shared step then
    double rate;
  } cases[] = {{2, 2, 4.0}, {2, 4, 16.0}, {-5, -1, 0.5}, {1, 0, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const long h = panes[static_cast<size_t>(c.step + 4) % panes.size()]->handle;
    int got = 0;
    for (int k = 0; k < c.delta; ++k) got = engine.fast(h);
    for (int k = 0; k < -c.delta; ++k) got = engine.slow(h);
    EXPECT_EQ(c.step, got);
    for (auto& p : panes) EXPECT_EQ(c.step, p->player->speed());
    // Media time per clock time, read from the pictures shown.
    ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == n; }));
    const int64_t wall0 = clock.NowUs();
    const int64_t shared0 = sharedMs();
    run(c.rate >= 4 ? 500000 : 2000000);
    const double wallMs = static_cast<double>(clock.NowUs() - wall0) / 1000.0;
    EXPECT_NEAR(static_cast<double>(sharedMs() - shared0), wallMs * c.rate, 1.0);
    for (auto& p : panes) {
      const double shownMs = static_cast<double>(p->frame()) * kFrameMs + static_cast<double>(kStartMs);
      // Each pane trails the shared time by at most one held wait of each pane.
      EXPECT_LE(shownMs, static_cast<double>(sharedMs()));
      EXPECT_GE(shownMs, static_cast<double>(sharedMs()) - (n + 1) * kFrameMs * std::max(1.0, c.rate)) << frames();
    }
  }
}

TEST_P(SyncPanes, NoPictureFromBeforeASeekReachesAWindowOnceTheSeekReturned) {
  const int n = GetParam();
  playSynchronised(n);
  run(1000000);
  // Each pane goes on to its next picture and is held as it starts to decode
  // it; the seek comes then.
  gate.arm(true);
  clock.Release(n);
  ASSERT_TRUE(WaitUntil([&] { return gate.holding() == n; }));
  ASSERT_TRUE(engine.seek(panes.front()->handle, kStart + 12));
  std::vector<size_t> atReturn;
  for (auto& p : panes) atReturn.push_back(p->win.shownCount());
  gate.arm(false);
  ASSERT_TRUE(allShow(300, n)) << frames();
  // What each window got after the seek returned: the picture sought only.
  for (size_t i = 0; i < panes.size(); ++i) {
    const std::vector<int> shown = panes[i]->win.shown();
    EXPECT_EQ(std::vector<int>{300}, std::vector<int>(shown.begin() + static_cast<long>(atReturn[i]), shown.end()))
        << "pane " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(TwoAndSixteen, SyncPanes, ::testing::Values(2, 16));

TEST_F(SyncTest, APaneOpenedAfterTheOthersEndedJoinsTheirTimeSpeedAndPause) {
  // Two 4 s recordings played to their end at x4 and paused there.
  engine.synchronise(true);
  for (int i = 0; i < 2; ++i) {
    Pane& p = open(short_);
    ASSERT_TRUE(engine.play(p.handle, p.win.hwnd()));
  }
  ASSERT_TRUE(allShow(0, 2));
  engine.fast(panes[0]->handle);
  engine.fast(panes[0]->handle);
  while (ended() < 2) {
    const size_t asked = clock.WaitCount();
    const int endedBefore = ended();
    clock.Release(1);
    ASSERT_TRUE(WaitUntil(
        [&] { return (clock.WaitCount() > asked || ended() > endedBefore) && clock.Blocked() == waiting(); }));
  }
  ASSERT_TRUE(allShow(99, 0));
  ASSERT_TRUE(engine.pause(panes[1]->handle, true));
  const int64_t shared = sharedMs();
  ASSERT_GE(shared, kStartMs + 3960);
  // A third pane joins: the picture of the shared time, paused, at x4.
  Pane& late = open(full_);
  ASSERT_TRUE(engine.play(late.handle, late.win.hwnd()));
  ASSERT_TRUE(WaitUntil([&] { return late.frame() == FrameAt(shared); })) << frames();
  EXPECT_EQ(shared, sharedMs());
  EXPECT_TRUE(late.player->paused());
  for (auto& p : panes) EXPECT_EQ(2, p->player->speed());
  // Resumed, it plays on at x4 from there.
  ASSERT_TRUE(engine.pause(late.handle, false));
  run(500000);
  EXPECT_NEAR(FrameAt(shared + 2000), late.frame(), 4) << frames();
}

TEST_F(SyncTest, PauseStepAndResumeActOnTheSharedTime) {
  playSynchronised(2);
  run(1000000);
  ASSERT_TRUE(engine.pause(panes.front()->handle, true));
  for (auto& p : panes) EXPECT_TRUE(p->player->paused());
  // Paused panes wait on nothing: let them rest, then let the clock run 5 s.
  // Each shows the picture it had (one held wait may leave one a picture
  // behind the other).
  ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 0 && panes[1]->player->restCount() > 0; }));
  const int shared = FrameAt(sharedMs());
  std::vector<int> at;
  for (auto& p : panes) {
    at.push_back(p->frame());
    EXPECT_LE(shared - 1, at.back());
    EXPECT_GE(shared, at.back());
  }
  clock.Advance(5000000);
  EXPECT_EQ(shared, FrameAt(sharedMs()));
  // A single step of each pane: one picture on, the shared time with it.
  for (auto& p : panes) ASSERT_TRUE(engine.oneByOne(p->handle));
  ASSERT_TRUE(settled(0, [&](const Pane& p) { return at[&p == panes[0].get() ? 0 : 1] + 1; })) << frames();
  const int stepped = std::max(at[0], at[1]) + 1;
  EXPECT_EQ(stepped, FrameAt(sharedMs()));
  // Resumed: on from the picture stepped to, not five seconds later.
  ASSERT_TRUE(engine.pause(panes.back()->handle, false));
  for (auto& p : panes) EXPECT_FALSE(p->player->paused());
  ASSERT_TRUE(allShow(stepped, 2)) << frames();
  run(1000000);
  for (auto& p : panes) EXPECT_NEAR(stepped + 25, p->frame(), 3);
}

TEST_F(SyncTest, APaneWithoutPicturesAtTheSharedTimeWaitsAndRejoins) {
  // 20 s, 4 s, and 4 s from 8 s on.
  engine.synchronise(true);
  Pane& full = open(full_);
  Pane& shortOne = open(short_);
  Pane& late = open(late_);
  for (auto* p : {&full, &shortOne, &late}) ASSERT_TRUE(engine.play(p->handle, p->win.hwnd()));
  // The late pane shows its first picture (its own number 0) and waits.
  ASSERT_TRUE(allShow(0, 3)) << frames();
  ASSERT_TRUE(engine.seek(full.handle, kStart + 3));
  ASSERT_TRUE(settled(3, [&](const Pane& p) { return &p == &late ? 0 : 75; })) << frames();
  EXPECT_EQ(kStart + 8, late.player->curTime());
  // Past the short one's end: it stays on its last picture, ended; the others
  // go on.
  run(2000000);
  ASSERT_TRUE(WaitUntil([&] { return shortOne.player->ended(); }));
  EXPECT_EQ(99, shortOne.frame());
  EXPECT_EQ(0, late.frame());
  // (The waiting pane's held waits are up to 200 ms: 5 pictures.)
  EXPECT_NEAR(FrameAt(sharedMs()), full.frame(), 6);
  // To 9 s: the late one plays its second 1; the ended one stays.
  ASSERT_TRUE(engine.seek(full.handle, kStart + 9));
  ASSERT_TRUE(settled(2, [&](const Pane& p) { return &p == &full ? 225 : &p == &late ? 25 : 99; })) << frames();
  EXPECT_TRUE(shortOne.player->ended());
  // Back to 2 s: the short one rejoins; the late one shows its start again.
  ASSERT_TRUE(engine.seek(late.handle, kStart + 2));
  ASSERT_TRUE(settled(3, [&](const Pane& p) { return &p == &late ? 0 : 50; })) << frames();
  EXPECT_FALSE(shortOne.player->ended());
  // The shared time reaches the late one's frames: it plays from its start.
  // (The short one ended again.)
  ASSERT_TRUE(engine.seek(full.handle, kStart + 7));
  ASSERT_TRUE(settled(2, [&](const Pane& p) { return &p == &full ? 175 : &p == &late ? 0 : 99; })) << frames();
  run(1500000);
  EXPECT_GT(late.frame(), 5);
  EXPECT_NEAR(FrameAt(sharedMs()) - 200, late.frame(), 6);
}

TEST_F(SyncTest, APaneOpenedOrClosedLateJoinsWithoutDisturbingTheOthers) {
  playSynchronised(2);
  ASSERT_TRUE(engine.fast(panes.front()->handle));  // 2x
  run(3000000);
  ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 2; }));
  const int before0 = panes[0]->frame(), before1 = panes[1]->frame();
  const uint64_t presented0 = panes[0]->player->presentedCount();
  // Opened now: it shows the picture of the shared time at the shared speed.
  Pane& late = open(full_);
  ASSERT_TRUE(engine.play(late.handle, late.win.hwnd()));
  const int shared = FrameAt(sharedMs());
  ASSERT_TRUE(settled(3, [&](const Pane& p) { return &p == &late ? shared : p.frame(); }));
  EXPECT_EQ(shared, late.frame());
  EXPECT_EQ(1, late.player->speed());
  EXPECT_EQ(1, panes[0]->player->speed());
  // The others were neither moved nor made to decode again.
  EXPECT_EQ(before0, panes[0]->frame());
  EXPECT_EQ(before1, panes[1]->frame());
  EXPECT_EQ(presented0, panes[0]->player->presentedCount());
  // Closed again: the others go on at 2x.
  ASSERT_TRUE(engine.close(late.handle));
  late.handle = 0;
  panes.pop_back();
  const int64_t shared0 = sharedMs();
  run(1000000);
  EXPECT_NEAR(static_cast<double>(sharedMs() - shared0), 2000.0, 1.0);
  for (auto& p : panes) EXPECT_NEAR(FrameAt(sharedMs()), p->frame(), 4);
}

TEST_F(SyncTest, SynchronisationOffLeavesEachPaneAtItsOwnTimeAndSpeed) {
  playSynchronised(2);
  engine.fast(panes.front()->handle);
  engine.fast(panes.front()->handle);  // 4x
  run(1000000);
  ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 2; }));
  std::vector<int> at;
  for (auto& p : panes) at.push_back(p->frame());
  engine.synchronise(false);
  EXPECT_FALSE(engine.synchronised());
  // Nothing jumps: each goes on from its picture at 4x on its own clock.
  ASSERT_TRUE(settled(2, [&](const Pane& p) { return at[&p == panes[0].get() ? 0 : 1]; })) << frames();
  for (auto& p : panes) EXPECT_EQ(2, p->player->speed());
  clock.Clear();
  run(1000000);
  for (size_t i = 0; i < panes.size(); ++i) {
    EXPECT_EQ(2, panes[i]->player->speed());
    EXPECT_NEAR(at[i] + 100, panes[i]->frame(), 3) << frames();
  }
  // A seek now moves only its own pane.
  const int other = panes[1]->frame();
  ASSERT_TRUE(engine.seek(panes[0]->handle, kStart + 15));
  ASSERT_TRUE(settled(2, [&](const Pane& p) { return &p == panes[0].get() ? 375 : other; })) << frames();
}

}  // namespace

namespace {

TEST(SyncClockHold, ASeekHoldsTheSharedTimeUntilEveryPaneAnswersOrTheHoldRunsOut) {
  FakeClock clock;
  vyxplay::SyncClock& shared = vyxplay::SyncClock::instance();
  shared.enable(true, kStartMs, 1);  // x2
  // Two panes answer: the time stands until the second does, then runs from
  // that moment; an answer to an older seek counts for nothing.
  const uint64_t seek = shared.moveToAndHold(kStartMs + 5000, 2);
  clock.Advance(300000);
  EXPECT_TRUE(shared.holding());
  EXPECT_EQ(kStartMs + 5000, shared.nowMs());
  shared.paneReady(seek - 1);
  shared.paneReady(seek);
  clock.Advance(300000);
  EXPECT_TRUE(shared.holding());
  EXPECT_EQ(kStartMs + 5000, shared.nowMs());
  shared.paneReady(seek);
  EXPECT_FALSE(shared.holding());
  clock.Advance(100000);
  EXPECT_EQ(kStartMs + 5200, shared.nowMs());
  // A pane that never answers holds the others no longer than kSeekHoldUs.
  shared.moveToAndHold(kStartMs + 1000, 3);
  clock.Advance(vyxplay::kSeekHoldUs - 1);
  EXPECT_TRUE(shared.holding());
  clock.Advance(100001);
  EXPECT_FALSE(shared.holding());
  EXPECT_EQ(kStartMs + 1200, shared.nowMs());
  shared.enable(false, 0);
}

}  // namespace
