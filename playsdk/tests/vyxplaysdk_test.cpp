/*
 * Drives the play SDK's handle API end to end on small recordings written by the test recorder:
 * opening block files and spans, playing into memory windows, speed steps, seeks, snapshots,
 * position lines, the video-format setting and synchronised play. The suite writes three shared
 * files once into a temporary directory kept for all its tests, and single tests add their own
 * files there. Some tests hold a FakeClock so players move only when the test steps it. The
 * video-format setting and synchronisation take no handle, so tests that change them set them back
 * at the end.
 */
#include "playsdk/vyxplaysdk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/base/fileutil.h"
#include "platform/window/window.h"
#include "player/disk/timespan.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"
#include "testing/fakeclock.h"

namespace {

using vyx::testing::WaitUntil;

namespace rec = vyx::testing::recorder;

// Start of every recording written here. The span tests give their tables times 28800 lower and
// expect the handle to report the table's times, not the file's.
constexpr uint32_t kDisk = 1700028800;

// Atomic so the test can poll them in WaitUntil while callbacks update them; `last` is the newest
// reported time and `calls` the number of callbacks.
struct Notes {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> last{0};
  std::atomic<VYXP_HANDLE> handle{0};
};

// The user pointer is the Notes passed at open.
void OnPlay(VYXP_HANDLE h, uint32_t time, void* user) {
  auto* n = static_cast<Notes*>(user);
  n->handle = h;
  n->last = time;
  ++n->calls;
}

class PlaySdk : public ::testing::Test {
 protected:
  // Written once for the suite: a.rqm runs 2 s at 8 fps, c.rqm 5 s and b.rqm 2 s as H.265. The
  // spec is reused, so c and b keep 8 fps.
  static void SetUpTestSuite() {
    dir_ = new vyx::testing::TempDir;
    rec::BlockSpec spec;
    spec.startDisk = kDisk;
    spec.seconds = 2;
    spec.fps = 8;
    rec::WriteBlockFile(dir_->file("a.rqm"), spec);
    spec.seconds = 5;
    rec::WriteBlockFile(dir_->file("c.rqm"), spec);
    spec.seconds = 2;
    spec.codec = rec::Codec::H265;
    rec::WriteBlockFile(dir_->file("b.rqm"), spec);
  }
  static void TearDownTestSuite() { delete dir_; }
  static vyx::testing::TempDir* dir_;
};
vyx::testing::TempDir* PlaySdk::dir_ = nullptr;

TEST_F(PlaySdk, PlaysABlockFileToItsEndIntoTheWindow) {
  vyx::MemoryWindow win(64, 48);
  Notes notes;
  VYXP_HANDLE h = 0;
  // The handle is filled through the reference argument; 1 means the open worked.
  ASSERT_EQ(1, VYXP_OpenBlockFile(dir_->file("a.rqm").c_str(), h, 0, OnPlay, &notes));
  ASSERT_GT(h, 0);
  EXPECT_EQ(kDisk, VYXP_GetStartTime(h));
  EXPECT_EQ(kDisk + 2, VYXP_GetEndTime(h));
  // The recording's own picture size, not the 64 x 48 window.
  EXPECT_EQ(128u, VYXP_GetWidth(h));
  EXPECT_EQ(96u, VYXP_GetHeight(h));
  EXPECT_FLOAT_EQ(1.0f, VYXP_GetBuildIndex(h));
  ASSERT_EQ(1, VYXP_Play(h, win.hwnd()));
  // Six steps faster still leave the speed at 4, so the steps stop at four.
  for (int i = 0; i < 6; ++i) VYXP_Fast(h);
  EXPECT_EQ(4, VYXP_GetPlaySpeed(h));
  // Playing is over once the callback reports a time beyond the end time.
  ASSERT_TRUE(WaitUntil([&] { return notes.last.load() > VYXP_GetEndTime(h); }, 5000));
  EXPECT_EQ(h, notes.handle.load());
  // The window's picture is scaled to its 64 pixels, while the snapshot below keeps 128 x 96.
  EXPECT_EQ(64, win.lastPicture().width);
  EXPECT_EQ(VYXP_GetEndTime(h), VYXP_GetCurTime(h));
  std::string bmp = dir_->file("snap.bmp");
  ASSERT_EQ(1, VYXP_GetPicture(h, bmp.c_str()));
  // 54 header bytes plus 4 bytes for each of 128 x 96 pixels gives 49,206 bytes.
  EXPECT_EQ(54 + 128 * 96 * 4, vyx::FileSize(bmp));
  EXPECT_EQ(1, VYXP_Stop(h));
  // Callback count after Stop, compared once another file has played to its end.
  int calls = notes.calls.load();
  EXPECT_EQ(1, VYXP_CloseFile(h));
  EXPECT_EQ(0, VYXP_Play(h, win.hwnd()));  // a closed handle does not start again
  // Another file played to its end proves time went on meanwhile.
  Notes other;
  VYXP_HANDLE h2 = 0;
  ASSERT_EQ(1, VYXP_OpenBlockFile(dir_->file("a.rqm").c_str(), h2, 0, OnPlay, &other));
  ASSERT_EQ(1, VYXP_Play(h2, win.hwnd()));
  for (int i = 0; i < 4; ++i) VYXP_Fast(h2);
  ASSERT_TRUE(WaitUntil([&] { return other.last.load() > VYXP_GetEndTime(h2); }));
  EXPECT_EQ(1, VYXP_CloseFile(h2));
  // No callback reached the closed handle's Notes while h2 played.
  EXPECT_EQ(calls, notes.calls.load());
}

TEST_F(PlaySdk, HandleZeroAndStaleHandlesAreAnsweredSafelyAndNeverReused) {
  char text[1024] = "x";
  // None of these handles was ever opened; each call answers 0 or empty, and GetPosition still
  // writes an empty string over "x".
  for (VYXP_HANDLE h : {0, -1, 999999}) {
    EXPECT_EQ(0, VYXP_Play(h, nullptr));
    EXPECT_EQ(0, VYXP_Stop(h));
    EXPECT_EQ(0, VYXP_CloseFile(h));
    EXPECT_EQ(0u, VYXP_GetEndTime(h));
    EXPECT_EQ(0, VYXP_GetPicture(h, "/nonexistent/x.bmp"));
    VYXP_GetPosition(h, text);
    EXPECT_STREQ("", text);
  }
  VYXP_HANDLE a = 0, b = 0;
  ASSERT_EQ(1, VYXP_OpenBlockFile(dir_->file("a.rqm").c_str(), a, 0, nullptr, nullptr));
  VYXP_CloseFile(a);
  EXPECT_EQ(0, VYXP_Pause(a, 1));  // stale
  ASSERT_EQ(1, VYXP_OpenBlockFile(dir_->file("a.rqm").c_str(), b, 0, nullptr, nullptr));
  // A new open after a close gets a different handle, so a stale one cannot act on it.
  EXPECT_NE(a, b);
  VYXP_CloseFile(b);
  VYXP_HANDLE none = 5;
  // A failed open sets the handle to 0 rather than leaving the 5 in it.
  EXPECT_EQ(0, VYXP_OpenBlockFile(dir_->file("nothing.rqm").c_str(), none, 0, nullptr, nullptr));
  EXPECT_EQ(0, none);
  EXPECT_EQ(0, VYXP_OpenBlockFileArray(nullptr, none, nullptr, nullptr));
}

TEST_F(PlaySdk, PositionLinesOfTheRecordingAreReportedAsPlayed) {
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 3;
  spec.fps = 4;
  // Each line carries the seconds since the start. With 3 s the last line is for kDisk + 2, which
  // gives "E116.2,N39.9 北京市".
  spec.positionLine = [](uint32_t t) { return "E116." + std::to_string(t - kDisk) + ",N39.9 北京市"; };
  const std::string file = dir_->file("pos.rqm");
  rec::WriteBlockFile(file, spec);
  vyx::MemoryWindow win(32, 24);
  Notes notes;
  VYXP_HANDLE h = 0;
  ASSERT_EQ(1, VYXP_OpenBlockFile(file.c_str(), h, 0, OnPlay, &notes));
  char text[1024];
  // Filled with 'x' so an empty result shows that GetPosition writes the terminator itself.
  std::memset(text, 'x', sizeof text);
  VYXP_GetPosition(h, text);
  EXPECT_STREQ("", text) << "nothing played yet";
  ASSERT_EQ(1, VYXP_Play(h, win.hwnd()));
  for (int i = 0; i < 4; ++i) VYXP_Fast(h);
  ASSERT_TRUE(WaitUntil([&] { return notes.last.load() > VYXP_GetEndTime(h); }, 5000));
  VYXP_GetPosition(h, text);
  EXPECT_STREQ("E116.2,N39.9 北京市", text) << "the newest line played";
  // Seek back to the start; the test only waits for the text to differ from the old place's line.
  VYXP_SetPlayTime(h, kDisk);
  ASSERT_TRUE(WaitUntil(
      [&] {
        VYXP_GetPosition(h, text);
        return std::string(text) != "E116.2,N39.9 北京市";
      },
      5000))
      << "a seek forgets the line of the old place";
  VYXP_CloseFile(h);
}

TEST_F(PlaySdk, AMismatchedVideoFormatStillPlaysAndUndecodablePicturesRefuseToOpen) {
  // H.265 set, an H.264 recording played: the stream's codec decodes it.
  VYXP_SetVideoFormat(2);
  vyx::MemoryWindow win(32, 24);
  Notes notes;
  VYXP_HANDLE h = 0;
  ASSERT_EQ(1, VYXP_OpenBlockFile(dir_->file("a.rqm").c_str(), h, 0, OnPlay, &notes));
  ASSERT_EQ(1, VYXP_Play(h, win.hwnd()));
  for (int i = 0; i < 4; ++i) VYXP_Fast(h);
  ASSERT_TRUE(WaitUntil([&] { return notes.last.load() > VYXP_GetEndTime(h); }, 5000));
  EXPECT_EQ(32, win.lastPicture().width) << "pictures reached the window";
  VYXP_CloseFile(h);

  // A recording whose pictures do not decode is refused at open.
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 1;
  const std::string bad = dir_->file("bad.rqm");
  const rec::BlockLayout layout = rec::WriteBlockFile(bad, spec);
  std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(bad);
  for (size_t i = 0; i < layout.frameOffsets.size(); ++i) {
    if (layout.frameTypes[i] == rec::kAudioFrame) continue;
    // Sixteen bytes from offset 48 of each video frame are set to 0xEE, clamped to the file's end.
    for (size_t k = layout.frameOffsets[i] + 48; k < layout.frameOffsets[i] + 64 && k < bytes.size(); ++k)
      bytes[k] = 0xEE;
  }
  vyx::testing::WriteFileBytes(bad, bytes);
  // Nonzero beforehand, to show that the refused open resets it.
  h = 7;
  EXPECT_EQ(0, VYXP_OpenBlockFile(bad.c_str(), h, 0, OnPlay, &notes));
  EXPECT_EQ(0, h);
  // Back to auto for the tests that follow.
  VYXP_SetVideoFormat(0);
}

TEST_F(PlaySdk, VideoFormatOfAFileFromSettingHeadOrPicture) {
  VYXP_SetVideoFormat(0);
  // With setting 0 the answer comes from the file: 1 for the H.264 a.rqm, 2 for the H.265 b.rqm.
  EXPECT_EQ(1, VYXP_GetVideoFormat(dir_->file("a.rqm").c_str()));
  EXPECT_EQ(2, VYXP_GetVideoFormat(dir_->file("b.rqm").c_str()));
  std::atomic<int> fromOtherThread{0};
  // Asked from another thread, the answer is the same.
  std::thread([&] { fromOtherThread = VYXP_GetVideoFormat(dir_->file("b.rqm").c_str()); }).join();
  EXPECT_EQ(2, fromOtherThread.load());
  VYXP_SetVideoFormat(1);
  // A nonzero setting wins here, while playback follows the stream's codec, as the test above
  // shows.
  EXPECT_EQ(1, VYXP_GetVideoFormat(dir_->file("b.rqm").c_str()));
  VYXP_SetVideoFormat(0);
}

TEST_F(PlaySdk, SpanOpensOnTableTime) {
  CTimeSpanRec span;
  TBlockFileTable blk;
  blk.path = dir_->file("c.rqm");
  blk.start = kDisk - 28800;
  blk.end = blk.start + 5;
  span.AddBlock(&blk);
  span.SetRange(blk.start, blk.end);
  VYXP_HANDLE h = 0;
  // Start and end must come from the span's table times, not from the file's own start kDisk.
  ASSERT_EQ(1, VYXP_OpenBlockFileArray(&span, h, nullptr, nullptr));
  uint32_t s, e;
  span.GetSpan(s, e);
  EXPECT_EQ(s, VYXP_GetStartTime(h));
  EXPECT_EQ(e, VYXP_GetEndTime(h));
  VYXP_CloseFile(h);
}

TEST_F(PlaySdk, SynchronisedHandlesFollowOneClock) {
  vyx::MemoryWindow w1(32, 24), w2(32, 24);
  VYXP_HANDLE a = 0, b = 0;
  ASSERT_EQ(1, VYXP_OpenBlockFile(dir_->file("a.rqm").c_str(), a, 0, nullptr, nullptr));
  ASSERT_EQ(1, VYXP_OpenBlockFile(dir_->file("a.rqm").c_str(), b, 0, nullptr, nullptr));
  VYXP_Play(a, w1.hwnd());
  // a plays on a while before b starts behind it (the exact waits of
  // synchronised players are the engine tests' business).
  ASSERT_TRUE(WaitUntil([&] { return VYXP_GetCurTime(a) > VYXP_GetStartTime(a); }));
  VYXP_Play(b, w2.hwnd());
  VYXP_Synchronization(true);
  EXPECT_TRUE(
      WaitUntil([&] { return VYXP_GetCurTime(b) > VYXP_GetStartTime(b) && VYXP_GetCurTime(a) == VYXP_GetCurTime(b); }));
  VYXP_Synchronization(false);
  VYXP_CloseFile(a);
  VYXP_CloseFile(b);
}

TEST_F(PlaySdk, HandlesPlayedAfterSynchronisationIsOnStartTogetherFromTheirStart) {
  // The synchronised replay switches the clock on while the old panes still
  // play far into their recording, stops them, then plays its new handles.
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 20;
  spec.fps = 4;
  const std::string path = dir_->file("long.rqm");
  ASSERT_GT(rec::WriteBlockFile(path, spec).fileSize, 0u);
  vyx::MemoryWindow w0(32, 24), w1(32, 24), w2(32, 24);
  VYXP_HANDLE old = 0, b = 0, c = 0;
  ASSERT_EQ(1, VYXP_OpenBlockFile(path.c_str(), old, 0, nullptr, nullptr));
  VYXP_Play(old, w0.hwnd());
  // The old pane is far in, at kDisk + 15, when synchronisation starts.
  VYXP_SetPlayTime(old, kDisk + 15);
  ASSERT_TRUE(WaitUntil([&] { return VYXP_GetCurTime(old) >= kDisk + 15; }, 5000));
  VYXP_Synchronization(true);
  VYXP_Stop(old);
  VYXP_CloseFile(old);
  ASSERT_EQ(1, VYXP_OpenBlockFile(path.c_str(), b, 0, nullptr, nullptr));
  ASSERT_EQ(1, VYXP_OpenBlockFile(path.c_str(), c, 0, nullptr, nullptr));
  VYXP_Play(b, w1.hwnd());
  VYXP_Play(c, w2.hwnd());
  ASSERT_TRUE(WaitUntil([&] { return VYXP_GetCurTime(b) > kDisk && VYXP_GetCurTime(c) > kDisk; }, 5000));
  // The bound of kDisk + 10 leaves room for normal play yet stays well below the old pane's 15.
  EXPECT_LT(VYXP_GetCurTime(b), kDisk + 10) << "the new handles do not jump to the old one's time";
  EXPECT_LT(VYXP_GetCurTime(c), kDisk + 10);
  VYXP_Synchronization(false);
  VYXP_CloseFile(b);
  VYXP_CloseFile(c);
}

TEST_F(PlaySdk, ASynchronisedSeekOrSpeedStepActsOnEveryHandle) {
  // Two handles on one 70 s recording, synchronised; the test's clock moves
  // only when a held wait is let go.
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 70;
  spec.fps = 4;
  spec.width = 32;
  spec.height = 16;
  const std::string path = dir_->file("seventy.rqm");
  ASSERT_GT(rec::WriteBlockFile(path, spec).fileSize, 0u);
  vyx::testing::FakeClock clock;
  // Held: a player's wait blocks until the test steps the clock.
  clock.Hold(true);
  vyx::MemoryWindow w1(32, 16), w2(32, 16);
  VYXP_HANDLE a = 0, b = 0;
  ASSERT_EQ(1, VYXP_OpenBlockFile(path.c_str(), a, 0, nullptr, nullptr));
  ASSERT_EQ(1, VYXP_OpenBlockFile(path.c_str(), b, 0, nullptr, nullptr));
  VYXP_Synchronization(true);
  ASSERT_EQ(1, VYXP_Play(a, w1.hwnd()));
  ASSERT_EQ(1, VYXP_Play(b, w2.hwnd()));
  // Both players are waiting on the clock before any seek.
  ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 2; }));
  // Forward, then back: both report the time as the call returns, show a
  // picture of it and wait there (nothing races back to the old time).
  for (uint32_t to : {kDisk + 60, kDisk + 10}) {
    SCOPED_TRACE(to - kDisk);
    const int shown1 = w1.presentCount(), shown2 = w2.presentCount();
    // Each handle is seeked on its own; as the calls return, both already report `to`.
    ASSERT_EQ(1, VYXP_SetPlayTime(a, to));
    ASSERT_EQ(1, VYXP_SetPlayTime(b, to));
    EXPECT_EQ(to, VYXP_GetCurTime(a));
    EXPECT_EQ(to, VYXP_GetCurTime(b));
    // Each window shows a new picture and both players wait again, still at `to`.
    ASSERT_TRUE(
        WaitUntil([&] { return w1.presentCount() > shown1 && w2.presentCount() > shown2 && clock.Blocked() == 2; }));
    EXPECT_EQ(to, VYXP_GetCurTime(a));
    EXPECT_EQ(to, VYXP_GetCurTime(b));
  }
  // Four steps faster through one handle: both play at x16, a second of the
  // clock carries both about 16 s on.
  int step = 0;
  // Fast returns the step now set; four calls on one handle set step 4 on both handles.
  for (int k = 0; k < 4; ++k) step = VYXP_Fast(a);
  EXPECT_EQ(4, step);
  EXPECT_EQ(4, VYXP_GetPlaySpeed(a));
  EXPECT_EQ(4, VYXP_GetPlaySpeed(b));
  // One second of fake time.
  const int64_t until = clock.NowUs() + 1000000;
  while (clock.NowUs() < until) ASSERT_TRUE(clock.Step(2));
  for (VYXP_HANDLE h : {a, b}) {
    // From kDisk + 10, about 16 s at x16 gives kDisk + 26, with one second either way.
    EXPECT_GE(VYXP_GetCurTime(h), kDisk + 10 + 15);
    EXPECT_LE(VYXP_GetCurTime(h), kDisk + 10 + 17);
  }
  VYXP_Synchronization(false);
  clock.Hold(false);
  VYXP_CloseFile(a);
  VYXP_CloseFile(b);
}

TEST_F(PlaySdk, TheSharedTimeRunsOnWhileAPaneWaitsInAGap) {
  // One span of two 4 s blocks with 6 s between them, synchronised; the
  // test's clock moves only when a held wait is let go.
  rec::BlockSpec spec;
  spec.seconds = 4;
  spec.audio = false;
  spec.fps = 4;
  spec.width = 32;
  spec.height = 16;
  CTimeSpanRec span;
  // Blocks at kDisk and kDisk + 10, each 4 s long, leave a gap from +4 to +10.
  for (uint32_t at : {0u, 10u}) {
    spec.startDisk = kDisk + at;
    TBlockFileTable blk;
    blk.path = dir_->file("gap" + std::to_string(at) + ".rqm");
    ASSERT_GT(rec::WriteBlockFile(blk.path, spec).fileSize, 0u);
    blk.start = kDisk - 28800 + at;
    blk.end = blk.start + 4;
    span.AddBlock(&blk);
  }
  span.SetRange(kDisk - 28800, kDisk - 28800 + 14);
  // 0 means not synchronised.
  EXPECT_EQ(0u, VYXP_GetSyncTime()) << "not synchronised";
  vyx::testing::FakeClock clock;
  clock.Hold(true);
  vyx::MemoryWindow w(32, 16);
  VYXP_HANDLE h = 0;
  ASSERT_EQ(1, VYXP_OpenBlockFileArray(&span, h, nullptr, nullptr));
  VYXP_Synchronization(true);
  ASSERT_EQ(1, VYXP_Play(h, w.hwnd()));
  const uint32_t start = VYXP_GetStartTime(h);
  // Into the gap: the pane's own time stands at its last picture before it,
  // the shared time runs on.
  const int64_t until = clock.NowUs() + 7000000;
  while (clock.NowUs() < until) ASSERT_TRUE(clock.Step(1));
  // After 7 s of fake time the pane's time stands at most at start + 4. The shared time is past +6
  // and short of the next block at +10.
  EXPECT_LE(VYXP_GetCurTime(h), start + 4);
  EXPECT_GE(VYXP_GetSyncTime(), start + 6);
  EXPECT_LT(VYXP_GetSyncTime(), start + 10);
  VYXP_Synchronization(false);
  // Switching synchronisation off returns the shared time to 0.
  EXPECT_EQ(0u, VYXP_GetSyncTime());
  clock.Hold(false);
  VYXP_CloseFile(h);
}

TEST_F(PlaySdk, APausedPictureFollowsItsWindowsNewSize) {
  vyx::MemoryWindow w(32, 24);
  VYXP_HANDLE h = 0;
  ASSERT_EQ(1, VYXP_OpenBlockFile(dir_->file("c.rqm").c_str(), h, 0, nullptr, nullptr));
  VYXP_Play(h, w.hwnd());
  ASSERT_TRUE(w.waitForPresents(2, vyx::testing::kWaitBoundMs));
  VYXP_Pause(h, 1);
  w.resize(64, 48);  // the pane grew with a new layout
  // Nothing new is decoded while paused, so a 64 x 48 picture can only be the paused picture drawn
  // again at the new size.
  EXPECT_TRUE(WaitUntil([&] { return w.lastPicture().width == 64 && w.lastPicture().height == 48; }, 5000))
      << "the paused picture is shown again at the window's size";
  VYXP_CloseFile(h);
}

TEST_F(PlaySdk, ASpanPlaysOnAfterTheListItCameFromIsDeleted) {
  // A new search deletes the list the panes were opened from.
  auto list = std::make_unique<CTimeSpanRecList>();
  CTimeSpanRec* span = list->FindOrAdd(0);
  TBlockFileTable blk;
  blk.path = dir_->file("c.rqm");
  blk.start = kDisk - 28800;
  blk.end = blk.start + 5;
  span->AddBlock(&blk);
  list->SetRange(blk.start, blk.end);
  vyx::MemoryWindow w(32, 24);
  VYXP_HANDLE h = 0;
  ASSERT_EQ(1, VYXP_OpenBlockFileArray(span, h, nullptr, nullptr));
  // The list, with the span the handle was opened from, is deleted before play; the handle must
  // keep what it needs on its own.
  list.reset();
  VYXP_Play(h, w.hwnd());
  EXPECT_TRUE(w.waitForPresents(3, vyx::testing::kWaitBoundMs));
  EXPECT_EQ(VYXP_GetStartTime(h), kDisk - 28800);
  VYXP_CloseFile(h);
}

}  // namespace
