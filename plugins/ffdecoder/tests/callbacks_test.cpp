// Entry points called from inside the plug-ins' own callbacks while other
// threads decode, refresh, resize and repaint. Every call returns: a hang
// here is the deadlock these tests are for (ctest's time-out ends it), and
// under ThreadSanitizer an inverted lock order fails the run even when the
// threads happened not to meet.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/ffdecoder/tests/mdecode_plugin.h"
#include "platform/base/fileutil.h"
#include "platform/window/window.h"
#include "testing/busywindow.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

using vyx::testing::ClipSpec;
using vyx::testing::WaitUntil;

namespace {

enum class Feed { kStream, kSmoothed, kFile };

struct Mode {
  int tag;
  Feed feed;
};

std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  static const char* const kFeeds[] = {"Stream", "Smoothed", "File"};
  return "Decoder_" + std::to_string(info.param.tag) + "_" + kFeeds[static_cast<int>(info.param.feed)];
}

// The thread a callback runs on: a decoding thread (the feeder, the pacing
// thread or the file reader), the refresh loop or the window's loop.
using Role = vyx::testing::BusyWindow::Loop;
constexpr Role kDecoding = vyx::testing::BusyWindow::kNoLoop;
constexpr Role kRefreshing = vyx::testing::BusyWindow::kRefreshLoop;
constexpr Role kWindow = vyx::testing::BusyWindow::kWindowLoop;

constexpr int kWidth = 176, kHeight = 144, kFrames = 25, kRounds = 2;

// One handle of a plug-in, played into a window while a refresh loop and a
// window loop (resize, repaint, the window's queued messages) run beside the
// decoding. `inside` runs in every callback, with the role of its thread.
class Scenario {
 public:
  Scenario(MDecodePlugin& d, Mode mode) : d_(d), mode_(mode) {}

  std::function<void(Role)> inside;
  std::atomic<int> fresh{0};         // pictures delivered by a decoding thread
  std::atomic<int> wrongAnswers{0};  // queries that did not describe the picture
  std::atomic<bool> drewOnRefresh{false}, drewOnWindow{false};

  void* handle() const { return h_; }
  HWND window() const { return wnd_.hwnd(); }
  int expectedPictures() const { return mode_.feed == Feed::kFile ? kFrames : kFrames * kRounds; }

  // Plays everything through, then stops the loops; the handle stays open.
  void run() {
    const bool hevc = mode_.tag == 99;
    const ClipSpec clip{hevc ? "hevc" : "h264", kWidth, kHeight, kFrames, false};
    h_ = d_.CreateHandle();
    ASSERT_NE(nullptr, h_);
    if (mode_.feed == Feed::kFile) {
      ASSERT_EQ(1, d_.OpenFile(h_, vyx::testing::MakeClip(clip).c_str()));
      d_.SetScale(h_, 2.0);
    } else {
      const uint8_t smoothing[4] = {100, 0, 0, 0};
      ASSERT_EQ(1, d_.OpenStream(h_, mode_.feed == Feed::kSmoothed ? smoothing : nullptr,
                                 mode_.feed == Feed::kSmoothed ? 4 : 0));
    }
    d_.SetVideoWnd(h_, wnd_.hwnd());
    d_.SetDecodeCallback(h_, &Scenario::OnDecode, this);
    d_.SetDrawCallback(h_, &Scenario::OnDraw, this);

    wnd_.start([this] { d_.Refresh(h_); });

    d_.Play(h_);
    if (mode_.feed == Feed::kFile) {
      EXPECT_TRUE(WaitUntil([&] { return fresh >= expectedPictures(); }));
    } else {
      std::thread feeder([&] {
        const auto units = vyx::testing::SplitAccessUnits(vyx::testing::ClipBytes(clip), hevc);
        uint64_t ts = 1700000000000ull;
        for (int round = 0; round < kRounds; ++round) {
          // The rest once both loops draw pictures: they meet the decoding.
          if (round == 1) WaitUntil([&] { return drewOnRefresh && drewOnWindow; });
          for (const auto& u : units) {
            d_.InputData(h_, u.data(), static_cast<uint32_t>(u.size()), 33, ts, 0);
            ts += 40;
          }
        }
      });
      feeder.join();
      // The H.264 parser keeps the last picture until the end of the stream.
      const int held = mode_.tag == 98 ? 1 : 0;
      EXPECT_TRUE(WaitUntil([&] { return fresh >= expectedPictures() - held; }));
      EXPECT_EQ(1, d_.Stop(h_));
    }
    // Both loops drew with pictures there before they end.
    EXPECT_TRUE(WaitUntil([&] { return drewOnRefresh && drewOnWindow; }));
    wnd_.stop();
  }

  void close() {
    if (h_) d_.DestroyHandle(h_);
    h_ = nullptr;
  }
  ~Scenario() {
    wnd_.stop();
    close();
  }

 private:
  void sawPicture(bool draw) {
    const Role role = vyx::testing::BusyWindow::LoopOfThisThread();
    if (role == kDecoding && !draw) ++fresh;
    if (draw && role == kRefreshing) drewOnRefresh = true;
    if (draw && role == kWindow) drewOnWindow = true;
    int w = 0, h = 0;
    double duration = -1, speed = 0;
    if (d_.GetPictureSize(h_, &w, &h) != 1 || w != kWidth || h != kHeight) ++wrongAnswers;
    if (d_.GetDuration(h_, &duration) != 1 || d_.GetScale(h_, &speed) != 1) ++wrongAnswers;
    const double pos = d_.GetPos(h_);
    if (!(pos >= 0.0 && pos <= 1.0)) ++wrongAnswers;
    d_.GetLastError(h_);
    // Its own frame again: the frame being drawn is about to be shown.
    d_.Refresh(h_);
    if (inside) inside(role);
  }
  static void OnDecode(void*, MDecode_Picture*, void* user) { static_cast<Scenario*>(user)->sawPicture(false); }
  static void OnDraw(void*, HDC, HWND, void* user) { static_cast<Scenario*>(user)->sawPicture(true); }

  MDecodePlugin& d_;
  const Mode mode_;
  vyx::testing::BusyWindow wnd_{2 * kWidth, 2 * kHeight};
  void* h_ = nullptr;
};

}  // namespace

class CallbackEntries : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
};

INSTANTIATE_TEST_SUITE_P(All, CallbackEntries,
                         ::testing::Values(Mode{98, Feed::kStream}, Mode{98, Feed::kSmoothed}, Mode{98, Feed::kFile},
                                           Mode{99, Feed::kStream}, Mode{99, Feed::kSmoothed}, Mode{99, Feed::kFile}),
                         ModeName);

// The queries and a refresh from inside the callbacks, on every thread that
// draws; from the decoding thread also snapshots and the window set again
// (which takes the window's hook away while the window may be repainting).
TEST_P(CallbackEntries, QueriesFromInsideTheCallbacksWhileOthersDrawAnswer) {
  MDecodePlugin& d = MDecodePlugin::get(GetParam().tag);
  ASSERT_TRUE(d.ok()) << MDecodePlugin::pathFor(GetParam().tag);
  vyx::testing::TempDir dir;
  const std::string shot = dir.file("shot.bmp");
  std::atomic<int> snaps{0}, served{0};
  Scenario s(d, GetParam());
  s.inside = [&](Role role) {
    // A snapshot asked for inside the callback cannot wait for the next
    // picture: H.264 answers at once and the next picture serves it, HEVC
    // writes the current one.
    if (role != kDecoding || snaps >= 5) return;
    ++snaps;
    served += d.Snap(s.handle(), shot.c_str());
    EXPECT_EQ(1, d.SetVideoWnd(s.handle(), s.window()));
  };
  s.run();
  EXPECT_EQ(s.expectedPictures(), s.fresh.load());
  EXPECT_EQ(0, s.wrongAnswers.load());
  EXPECT_EQ(GetParam().tag == 99 ? snaps.load() : 0, served.load());
  EXPECT_TRUE(vyx::FileExists(shot));
}

// Closing, replacing, stopping or destroying the handle from inside its own
// callbacks is refused on every thread that draws; the player goes on, and
// closes from outside as usual.
TEST_P(CallbackEntries, ClosingItsOwnHandleFromInsideACallbackIsRefused) {
  MDecodePlugin& d = MDecodePlugin::get(GetParam().tag);
  ASSERT_TRUE(d.ok()) << MDecodePlugin::pathFor(GetParam().tag);
  const bool file = GetParam().feed == Feed::kFile;
  Scenario s(d, GetParam());
  std::atomic<int> tried[3] = {0, 0, 0};
  std::atomic<int> answered{0};
  s.inside = [&](Role role) {
    if (tried[role] >= 3) return;
    ++tried[role];
    void* h = s.handle();
    if (file) {
      answered += d.Stop(h);
      answered += d.OpenFile(h, "elsewhere.h264");
      d.CloseFile(h);
    } else {
      answered += d.OpenStream(h, nullptr, 0);
      d.CloseStream(h);
    }
    d.DestroyHandle(h);
  };
  s.run();
  EXPECT_EQ(s.expectedPictures(), s.fresh.load());
  EXPECT_EQ(0, answered.load());
  for (Role role : {kDecoding, kRefreshing, kWindow}) EXPECT_GT(tried[role].load(), 0) << role;
  double speed = 0;
  EXPECT_EQ(1, d.GetScale(s.handle(), &speed)) << "the player is still there";
  s.close();
}
