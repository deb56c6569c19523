// The media file player with the real H.264 plug-in, playing a recording
// with detection boxes into a window that another thread refreshes and a
// third resizes and repaints, while the user's callbacks ask the player
// about the picture. Every call returns: a hang here is a deadlock (ctest's
// time-out ends it), and ThreadSanitizer fails an inverted lock order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "plexdec/mediafileplayer.h"
#include "platform/window/window.h"
#include "plexdec/plexdec.h"
#include "testing/busywindow.h"
#include "testing/fakeclock.h"
#include "testing/nvm/nvmgen.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

namespace nvm = vyx::testing::nvm;
using vyx::testing::WaitUntil;

namespace {

constexpr UINT kFileEnd = WM_USER + 5;
constexpr int kWidth = 176, kHeight = 144, kFrames = 25, kRounds = 3;

using vyx::testing::BusyWindow;

bool Posted(vyx::MemoryWindow& w, UINT msg) {
  for (const auto& m : w.postedMessages())
    if (m.msg == msg) return true;
  return false;
}

// A tag-98 recording: a detection box before every picture.
std::string WriteRecording(const vyx::testing::TempDir& dir) {
  const auto units = vyx::testing::SplitAccessUnits(
      vyx::testing::ClipBytes(vyx::testing::ClipSpec{"h264", kWidth, kHeight, kFrames, false}), false);
  EXPECT_EQ(units.size(), static_cast<size_t>(kFrames));
  nvm::FileSpec spec;
  spec.tag = 98;
  int64_t ts = 1700000000000;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& u : units) {
      spec.chunks.push_back({80, nvm::BoxPayload(0, 10, 110, 20, 120), ts, {}, 0});
      spec.chunks.push_back({33, u, ts, {}, 0});
      ts += 40;
    }
  }
  // A lone delimiter ends the last picture, as a recorder closing a file does.
  spec.chunks.push_back({33, {0, 0, 0, 1, 0x09, 0xF0}, ts, {}, 0});
  const std::string path = dir.file("boxes.nvm");
  EXPECT_TRUE(nvm::WriteFile(path, spec));
  return path;
}

struct Callbacks {
  MediaFilePlayer* player = nullptr;
  std::atomic<int> fresh{0};  // pictures delivered on the feeder's thread
  std::atomic<int> wrongAnswers{0};
  std::atomic<int> attempts{0}, refusals{0};  // stops and closes from inside, and the refused stops
  std::atomic<bool> drewOnRefresh{false}, drewOnWindow{false};

  void ask(bool draw) {
    const BusyWindow::Loop loop = BusyWindow::LoopOfThisThread();
    if (!draw && loop == BusyWindow::kNoLoop) ++fresh;
    if (draw && loop == BusyWindow::kRefreshLoop) drewOnRefresh = true;
    if (draw && loop == BusyWindow::kWindowLoop) drewOnWindow = true;
    int w = 0, h = 0;
    if (player->GetPictureSize(&w, &h) != 1 || w != kWidth || h != kHeight) ++wrongAnswers;
    double duration = 0;
    if (player->GetDuration(&duration) != 1 || !player->IsOpen() || player->GetScale() != 8.0) ++wrongAnswers;
    const double pos = player->GetPos();
    if (!(pos >= 0.0 && pos <= 1.0)) ++wrongAnswers;
    player->GetState();
    player->Refresh();
    // Stopping or closing the player from inside its own callbacks is
    // refused: both would wait for the feeder, which may wait for this render.
    if (attempts.fetch_add(1) < 6) {
      if (player->Stop() == 0) ++refusals;
      player->CloseFile();
    }
  }
  static void OnDecode(void*, MDecode_Picture*, void* user) { static_cast<Callbacks*>(user)->ask(false); }
  static void OnDraw(void*, HDC, HWND, void* user) { static_cast<Callbacks*>(user)->ask(true); }
};

// The real plug-ins, loaded for each test and unloaded after it (unloading
// twice does nothing).
class MediaFilePlayerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    ASSERT_TRUE(loader.load(PLEXDEC_PLUGIN_DIR));
    ASSERT_TRUE(loader.exists(98)) << "Decoder_98 is not built in " << PLEXDEC_PLUGIN_DIR;
    loader.init();
  }
  void TearDown() override { unloadPlugins(); }
  void unloadPlugins() {
    loader.uninit();
    loader.unload();
  }

  vyx::testing::TempDir dir;
  PlexdecLoader loader;
};

}  // namespace

TEST_F(MediaFilePlayerThreads, CallbacksAskThePlayerWhileOthersRefreshResizeAndRepaint) {
  BusyWindow wnd(2 * kWidth, 2 * kHeight);
  MediaFilePlayer player;
  player.setDecoderLoader(&loader);
  Callbacks cb;
  cb.player = &player;
  ASSERT_EQ(player.OpenFile(WriteRecording(dir).c_str()), 1);
  player.SetVideoWnd(wnd.hwnd());
  player.SetFileEndMsg(wnd.hwnd(), kFileEnd);
  player.SetScale(8.0);
  player.SetDecodeCallback(&Callbacks::OnDecode, &cb);
  player.SetDrawCallback(&Callbacks::OnDraw, &cb);

  wnd.start([&] { player.Refresh(); });
  ASSERT_EQ(player.Play(), 1);
  EXPECT_TRUE(WaitUntil([&] { return Posted(wnd.window(), kFileEnd); }));
  EXPECT_TRUE(WaitUntil([&] { return cb.drewOnRefresh && cb.drewOnWindow; }));
  wnd.stop();

  EXPECT_EQ(kFrames * kRounds, cb.fresh.load()) << "every picture, once, on the feeder's thread";
  EXPECT_EQ(0, cb.wrongAnswers.load());
  EXPECT_EQ(6, cb.refusals.load());
  EXPECT_TRUE(player.IsOpen());
  EXPECT_EQ(player.Stop(), 1);
  player.CloseFile();
  EXPECT_FALSE(player.IsOpen());
}

// A player destroyed from inside its own decode callback, on the thread that
// feeds the plug-in: the feeder cannot wait for itself, so the player is
// stopped, closed and released once the callback returned. No callback of the
// user's runs after the destructor returned, and unloading the plug-ins waits
// for the release.
TEST_F(MediaFilePlayerThreads, APlayerDestroyedFromItsFeedersCallbackIsReleasedOnceTheCallbackReturned) {
  struct User {
    MediaFilePlayer* player = nullptr;
    std::atomic<int> pictures{0};
    std::atomic<bool> destroyed{false};
    std::atomic<int> callsAfter{0};
    static void OnDecode(void*, MDecode_Picture*, void* u) {
      auto* self = static_cast<User*>(u);
      if (self->destroyed) ++self->callsAfter;
      if (++self->pictures == 3) {
        delete self->player;
        self->destroyed = true;
      }
    }
    static void OnDraw(void*, HDC, HWND, void* u) {
      if (static_cast<User*>(u)->destroyed) ++static_cast<User*>(u)->callsAfter;
    }
  } user;
  user.player = new MediaFilePlayer;
  user.player->setDecoderLoader(&loader);
  ASSERT_EQ(user.player->OpenFile(WriteRecording(dir).c_str()), 1);
  user.player->SetScale(8.0);
  user.player->SetDecodeCallback(&User::OnDecode, &user);
  user.player->SetDrawCallback(&User::OnDraw, &user);
  ASSERT_EQ(user.player->Play(), 1);
  ASSERT_TRUE(WaitUntil([&] { return user.destroyed.load(); }));
  unloadPlugins();
  EXPECT_EQ(user.pictures.load(), 3);
  EXPECT_EQ(user.callsAfter.load(), 0);
}

// The plug-ins cannot be ended from inside a player's callback (the plug-in
// is inside that call, and the player released from it waits for the call to
// return): both refuse at once rather than hang, and end them afterwards.
TEST_F(MediaFilePlayerThreads, EndingThePluginsFromInsideACallbackIsRefused) {
  struct User {
    MediaFilePlayer* player = nullptr;
    PlexdecLoader* loader = nullptr;
    std::atomic<int> pictures{0};
    std::atomic<int> uninitResult{-1}, unloadResult{-1};
    std::atomic<bool> returned{false};
    static void OnDecode(void*, MDecode_Picture*, void* u) {
      auto* self = static_cast<User*>(u);
      if (++self->pictures != 3) return;
      delete self->player;  // released once this callback returned
      self->uninitResult = self->loader->uninit() ? 1 : 0;
      self->unloadResult = self->loader->unload() ? 1 : 0;
      self->returned = true;
    }
  } user;
  user.loader = &loader;
  user.player = new MediaFilePlayer;
  user.player->setDecoderLoader(&loader);
  ASSERT_EQ(user.player->OpenFile(WriteRecording(dir).c_str()), 1);
  user.player->SetScale(8.0);
  user.player->SetDecodeCallback(&User::OnDecode, &user);
  ASSERT_EQ(user.player->Play(), 1);
  ASSERT_TRUE(WaitUntil([&] { return user.returned.load(); }));
  EXPECT_EQ(0, user.uninitResult.load());
  EXPECT_EQ(0, user.unloadResult.load());
  EXPECT_TRUE(loader.exists(98)) << "nothing was unloaded";
  // From here, outside every callback, both go ahead.
  EXPECT_TRUE(loader.uninit());
  EXPECT_TRUE(loader.unload());
  EXPECT_FALSE(loader.exists(98));
}

// A player released from its draw callback on another thread than the feeder
// while the feeder reaches the file's end: the end message is either on its
// way before the release returned or never sent. The end window holds the
// feeder in its post until the release returned (or a while passed), as a
// feeder that lost its time slice there would be held.
TEST_F(MediaFilePlayerThreads, NoEndMessageOfAPlayerReleasedFromItsDrawCallbackArrivesAfterTheRelease) {
  struct EndWindow : vyx::MemoryWindow {
    EndWindow() : MemoryWindow(16, 16, true) {}
    std::atomic<bool> posting{false}, released{false};
    std::atomic<int> afterRelease{0}, ends{0};
    void messagePosted(UINT msg, WPARAM wp, LPARAM lp) override {
      if (msg == kFileEnd) {
        posting = true;
        // Held a second at most: a release that must wait for this post
        // cannot return meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!released && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ends;
        if (released) ++afterRelease;
      }
      MemoryWindow::messagePosted(msg, wp, lp);
    }
  } endWnd;
  struct User {
    std::atomic<MediaFilePlayer*> player{nullptr};
    EndWindow* endWnd = nullptr;
    static void OnDraw(void*, HDC, HWND, void* u) {
      auto* self = static_cast<User*>(u);
      if (!self->endWnd->posting || !self->player) return;
      delete self->player.exchange(nullptr);  // from inside its own callback
      self->endWnd->released = true;
    }
  } user;
  vyx::MemoryWindow video(kWidth, kHeight, true);
  user.endWnd = &endWnd;
  MediaFilePlayer* player = new MediaFilePlayer;
  user.player = player;
  player->setDecoderLoader(&loader);
  ASSERT_EQ(player->OpenFile(WriteRecording(dir).c_str()), 1);
  player->SetVideoWnd(video.hwnd());
  player->SetFileEndMsg(endWnd.hwnd(), kFileEnd);
  player->SetScale(8.0);
  player->SetDrawCallback(&User::OnDraw, &user);
  ASSERT_EQ(player->Play(), 1);
  // Another thread repaints the player until the draw callback released it.
  std::thread painter([&] {
    while (user.player) player->Refresh();
  });
  EXPECT_TRUE(WaitUntil([&] { return endWnd.released.load(); }));
  painter.join();
  loader.uninit();  // waits until the released player is gone, and its feeder
  EXPECT_EQ(1, endWnd.ends.load());
  EXPECT_EQ(0, endWnd.afterRelease.load()) << "an end message posted after the release returned";
}
