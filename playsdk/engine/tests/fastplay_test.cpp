// Fast play of synchronised panes whose pictures take longer to decode and
// show than they last on the clock. The test's clock moves to the next
// deadline of the waiting panes, and every picture presented costs its pane
// clock time (a key picture more), as if the panes shared one core; every
// picture carries its frame number, and the shared time is written down as
// each is presented.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "playsdk/engine/engine.h"
#include "playsdk/engine/tests/deadlineclock.h"
#include "playsdk/engine/tests/numberedpictures.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

namespace {

using vyx::testing::DeadlineClock;
using vyx::testing::TempDir;
using vyx::testing::WaitUntil;

constexpr int64_t kStartMs = 1700000000000LL;
constexpr int kFrameMs = 40;   // 25 pictures a second
constexpr int kKeyEvery = 50;  // a key picture every 2 s

struct Case {
  int panes;
  int64_t costUs, keyCostUs;  // of each picture presented
  int backStep;               // a speed every pane keeps up with at these costs
};

class FastPlay : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const auto units = numbered::Units(dir_->path(), false, 0, 500, 25, kKeyEvery);
    ASSERT_EQ(500u, units.size());
    path_ = dir_->file("numbered.nvm");
    numbered::WriteNvm(path_, units, kStartMs, kFrameMs);
  }
  static void TearDownTestSuite() { delete dir_; }

  void TearDown() override {
    engine.synchronise(false);
    for (auto& p : panes)
      if (p->handle) engine.close(p->handle);
  }

  struct Shown {
    int frame;
    int64_t sharedMs;  // the shared time as it was presented
  };
  struct Pane {
    numbered::NumberingWindow win{true};
    long handle = 0;
    std::shared_ptr<vyxplay::Player> player;
    mutable std::mutex m;
    std::vector<Shown> shown;
    std::vector<Shown> shownSince(size_t from) const {
      std::lock_guard<std::mutex> lk(m);
      return {shown.begin() + static_cast<long>(std::min(from, shown.size())), shown.end()};
    }
    size_t shownCount() const {
      std::lock_guard<std::mutex> lk(m);
      return shown.size();
    }
  };

  void playSynchronised(const Case& c) {
    engine.synchronise(true);
    for (int i = 0; i < c.panes; ++i) {
      panes.push_back(std::make_unique<Pane>());
      Pane& p = *panes.back();
      p.win.onPresent = [this, &p, c](int frame) {
        clock.Advance(frame % kKeyEvery == 0 ? c.keyCostUs : c.costUs);
        std::lock_guard<std::mutex> lk(p.m);
        p.shown.push_back({frame, vyxplay::SyncClock::instance().nowMs()});
      };
      p.handle = engine.openPath(path_, 0, nullptr, nullptr);
      ASSERT_GT(p.handle, 0);
      p.player = engine.get(p.handle);
      ASSERT_TRUE(engine.play(p.handle, p.win.hwnd()));
    }
    ASSERT_TRUE(WaitUntil([&] { return settled(); }));
  }
  int waiting() const {
    int n = 0;
    for (auto& p : panes) n += p->player->playing() && !p->player->paused() && !p->player->ended();
    return n;
  }
  bool settled() const { return clock.Blocked() == waiting(); }
  // Lets the clock run for `us`: each time every pane waits, the earliest
  // wait ends.
  void run(int64_t us) {
    const int64_t until = clock.NowUs() + us;
    while (clock.NowUs() < until) {
      ASSERT_TRUE(WaitUntil([&] { return settled(); }));
      const uint64_t ended = clock.WaitsEnded();
      ASSERT_TRUE(clock.Next());
      ASSERT_TRUE(WaitUntil([&] { return clock.WaitsEnded() > ended && settled(); }));
    }
  }
  // Changes the speed while the shared clock is paused, so that no pane
  // still waits under the old speed when the clock runs again.
  void setStep(int step) {
    const long h = panes.front()->handle;
    ASSERT_TRUE(engine.pause(h, true));
    ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 0; }));
    while (panes.front()->player->speed() < step) engine.fast(h);
    while (panes.front()->player->speed() > step) engine.slow(h);
    ASSERT_TRUE(engine.pause(h, false));
    ASSERT_TRUE(WaitUntil([&] { return settled(); }));
  }
  std::vector<size_t> counts() const {
    std::vector<size_t> n;
    for (auto& p : panes) n.push_back(p->shownCount());
    return n;
  }

  static TempDir* dir_;
  static std::string path_;
  DeadlineClock clock;
  vyxplay::Engine& engine = vyxplay::Engine::instance();
  std::vector<std::unique_ptr<Pane>> panes;
};
TempDir* FastPlay::dir_ = nullptr;
std::string FastPlay::path_;

TEST_P(FastPlay, PanesThatCannotKeepUpShowKeyPicturesAtTheirTimesAndEveryPictureAgainWhenTheyCan) {
  const Case c = GetParam();
  playSynchronised(c);
  // At a speed every pane keeps up with, for a second: every picture.
  setStep(c.backStep);
  run(1000000);
  // x16: picture after picture takes longer than the 2.5 ms it lasts, so
  // every pane shows key pictures only, none more than a key-picture interval
  // behind the shared time as it is shown (nor ahead of it).
  setStep(4);
  const std::vector<size_t> before16 = counts();
  run(600000);
  for (size_t i = 0; i < panes.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<Shown> shown = panes[i]->shownSince(before16[i]);
    ASSERT_GE(shown.size(), 3u);
    for (size_t k = 0; k < shown.size(); ++k) {
      EXPECT_EQ(0, shown[k].frame % kKeyEvery) << shown[k].frame;
      const int64_t behindMs = shown[k].sharedMs - (kStartMs + int64_t{shown[k].frame} * kFrameMs);
      EXPECT_GE(behindMs, 0) << shown[k].frame;
      EXPECT_LE(behindMs, kKeyEvery * kFrameMs) << shown[k].frame;
      if (k > 0) {
        EXPECT_EQ(shown[k - 1].frame + kKeyEvery, shown[k].frame);
      }
    }
  }
  // The panes stand within a key-picture interval of each other.
  int lo = 1 << 30, hi = 0;
  for (auto& p : panes) {
    lo = std::min(lo, p->win.frame());
    hi = std::max(hi, p->win.frame());
  }
  EXPECT_LE(hi - lo, kKeyEvery);
  // Back at the speed they keep up with: every picture from the next key
  // picture on (the key picture decoded ahead may come first): within 4.4 s
  // of media, ten in a row.
  setStep(c.backStep);
  const std::vector<size_t> beforeBack = counts();
  run(c.backStep < 0 ? 8800000 : 2200000);
  for (size_t i = 0; i < panes.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<Shown> shown = panes[i]->shownSince(beforeBack[i]);
    int inRow = 0;
    for (size_t k = 0; k < shown.size(); ++k) {
      if (k > 0 && shown[k].frame == shown[k - 1].frame + 1) {
        ++inRow;
      } else {
        EXPECT_EQ(0, shown[k].frame % kKeyEvery) << shown[k].frame;
      }
    }
    EXPECT_GE(inRow, 10);
  }
}

// Two panes keep up at x2, 16 at x1/2 only (16 x 3 ms against 80 ms a
// picture); at x16 the key pictures of 16 panes take 96 ms of the 125 ms
// between two. (Which key picture a pane shows when even they take too long
// is the key-picture rule's own test.)
INSTANTIATE_TEST_SUITE_P(TwoAndSixteen, FastPlay, ::testing::Values(Case{2, 3000, 6000, 1}, Case{16, 3000, 6000, -1}));

}  // namespace
