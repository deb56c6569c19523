// The decoder core with a memory window: scaling, display region, the
// presenter fall-back rules, snapshots and the decode callback's pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugins/ffdecoder/tests/collector.h"
#include "plugins/ffdecoder/tests/units.h"
#include "plugins/ffdecoder/decodecore.h"
#include "platform/base/bytes.h"
#include "platform/base/debuglog.h"
#include "platform/gdi/dc.h"
#include "platform/window/window.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

using namespace ffdec;
using vyx::testing::ClipSpec;

namespace {

// Ten 352x288 H.264 frames; tests below expect exactly 10 pictures, presents or callbacks for each
// feed of it.
const ClipSpec kSmall{"h264", 352, 288, 10, true};

struct Core {
  // A failed open is reported but not fatal, so the test goes on with an unopened core.
  explicit Core(bool hevc = false) : core(Variant{hevc}, PcmFormat(8000, 16, 1)) { EXPECT_TRUE(core.open()); }
  DecodeCore core;
};

std::vector<uint8_t> clip(const ClipSpec& s) {
  // An empty result is reported without stopping the test.
  auto b = vyx::testing::ClipBytes(s);
  EXPECT_FALSE(b.empty());
  return b;
}

void feedAll(DecodeCore& core, const std::vector<uint8_t>& bytes) {
  // The whole buffer in one call, then a drain so the decoder gives up the pictures it still
  // holds; the per-clip counts below rely on the drain.
  core.feed(bytes.data(), bytes.size());
  core.drain();
}

double meanDiff(const uint8_t* a, const uint8_t* b, size_t n) {
  // Mean absolute byte difference, e.g. bytes {10,20} against {12,17} give (2+3)/2 = 2.5; n must
  // be nonzero.
  long sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return double(sum) / double(n);
}

// A presenter whose answers a test chooses.
struct FakeDisplay {
  // The answers the fake presenter's create, drawAndPresent and testCooperativeLevel return; a
  // case sets them before any presenter is made.
  int32_t createResult = kDisplayOk;
  int32_t drawResult = kDisplayOk;
  int32_t coopResult = kDisplayOk;
  // made counts presenters the factory built, so more than one means the core made its display
  // again.
  std::atomic<int> made{0}, draws{0}, coopTests{0};

  PresenterFactory factory() {
    // Each call builds a fresh presenter that reads its answers from this FakeDisplay and bumps
    // its counters.
    return [this]() -> std::unique_ptr<Presenter> {
      struct P : Presenter {
        FakeDisplay* f;
        int32_t create(HWND, int, int) override { return f->createResult; }
        int32_t drawAndPresent(vyx::Picture&, const RECT&) override {
          ++f->draws;
          return f->drawResult;
        }
        int32_t testCooperativeLevel() override {
          ++f->coopTests;
          return f->coopResult;
        }
      };
      ++made;
      auto p = std::make_unique<P>();
      p->f = this;
      return p;
    };
  }
};

}  // namespace

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every core test decodes generated clips, so without ffmpeg each one is skipped.
    if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  }
};

TEST_F(CoreTest, DisplayRegionMapsPicturePixelsToTheWindowAndResizeResetsIt) {
  Core c;
  // A region is accepted before any picture, but with no picture to map it from it reads back
  // empty.
  EXPECT_EQ(1, c.core.setDisplayRegion({0, 0, 100, 100}));
  EXPECT_EQ((RECT{0, 0, 0, 0}), c.core.displayRegion());  // no picture yet
  ClipSpec hd{"h264", 1920, 1080, 3, false};
  hd.pattern = "testsrc2";
  vyx::MemoryWindow wnd(960, 540, true);
  c.core.setWindow(wnd.hwnd());
  feedAll(c.core, clip(hd));
  EXPECT_EQ(960, c.core.targetSize().cx);
  EXPECT_EQ(540, c.core.targetSize().cy);
  // Region coordinates are picture pixels, read back in window pixels: the 1920x1080 picture in a
  // 960x540 window is halved, so {0,0,960,540} maps to {0,0,480,270}.
  c.core.setDisplayRegion({0, 0, 960, 540});
  EXPECT_EQ((RECT{0, 0, 480, 270}), c.core.displayRegion());
  c.core.setDisplayRegion({1, 1, 1919, 1079});  // rounded in single precision
  // 1919/2 = 959.5 and 1079/2 = 539.5 come out as 960 and 540.
  EXPECT_EQ((RECT{1, 1, 960, 540}), c.core.displayRegion());
  c.core.refresh();
  const vyx::Picture whole = wnd.lastPicture();
  // The top-left quarter stretched over the window.
  c.core.setDisplayRegion({0, 0, 960, 540});
  c.core.refresh();
  const vyx::Picture quarter = wnd.lastPicture();
  ASSERT_EQ(960, quarter.width);
  EXPECT_NE(whole.pixels, quarter.pixels);
  // The whole view halves the picture while the quarter shows it 1:1, so one picture spot sits
  // near twice the coordinate: window 100 in the first, about 201 in the second.
  EXPECT_EQ(whole.pixel(100, 100), quarter.pixel(201, 201));
  // A resize drops the region: it reads back as the whole new window and the next present fills
  // it.
  wnd.resize(480, 270);
  c.core.refresh();
  EXPECT_EQ((RECT{0, 0, 480, 270}), c.core.displayRegion());
  EXPECT_EQ(480, wnd.lastPicture().width);
}

TEST_F(CoreTest, ScalerFollowsTheWindowAndTheStream) {
  Core c;
  vyx::MemoryWindow wnd(352, 288, true);
  c.core.setWindow(wnd.hwnd());
  Collector col;
  // The handle is an opaque value the callback only records; here 1.
  c.core.setDecodeCallback(reinterpret_cast<void*>(1), &Collector::Callback, &col);
  feedAll(c.core, clip(kSmall));
  // One scaler for the 352x288 stream into the same-sized window, and each of the ten pictures
  // presented.
  EXPECT_EQ(1, c.core.scalerBuilds());
  EXPECT_EQ(10, wnd.presentCount());
  wnd.resize(176, 144);
  c.core.refresh();
  // A new window size means a new target, so refresh rebuilds the scaler and presents at the new
  // width.
  EXPECT_EQ(2, c.core.scalerBuilds());
  EXPECT_EQ(176, wnd.lastPicture().width);
  // A window of zero size keeps the last target; nothing is rebuilt.
  wnd.resize(0, 0);
  c.core.refresh();
  EXPECT_EQ(176, c.core.targetSize().cx);
  EXPECT_EQ(144, c.core.targetSize().cy);
  EXPECT_EQ(2, c.core.scalerBuilds());
  wnd.resize(176, 144);

  // A stream whose picture size changes: the scaler is rebuilt for it.
  ClipSpec big{"h264", 640, 360, 5, false};
  auto bytes = clip(kSmall);
  auto more = clip(big);
  // Ten small pictures then five at 640x360: only the size change rebuilds, making three builds,
  // and the callback gets I420 of 640*360*3/2 = 345600 bytes.
  bytes.insert(bytes.end(), more.begin(), more.end());
  col.clear();
  feedAll(c.core, bytes);
  EXPECT_EQ(15u, col.count());
  EXPECT_EQ(640, col.records.back().width);
  EXPECT_EQ(640 * 360 * 3 / 2, col.records.back().size);
  EXPECT_EQ(3, c.core.scalerBuilds());
  int w, h;
  // pictureSize reports the stream's picture, not the 176x144 target.
  c.core.pictureSize(&w, &h);
  EXPECT_EQ(640, w);
  EXPECT_EQ(360, h);
}

TEST_F(CoreTest, AWindowMovedToZeroSizeStopsPaintingOnDecode) {
  Core c;
  vyx::MemoryWindow wnd(352, 288, true);
  c.core.setWindow(wnd.hwnd());
  Collector col;
  c.core.setDecodeCallback(nullptr, &Collector::Callback, &col);
  const auto bytes = clip(kSmall);
  wnd.resize(0, 0);  // WM_WINDOWPOSCHANGED with no size
  feedAll(c.core, bytes);
  EXPECT_EQ(0, wnd.presentCount());
  EXPECT_EQ(10u, col.count());  // pictures still reach the decode callback
  wnd.resize(352, 288);
  feedAll(c.core, bytes);
  EXPECT_EQ(10, wnd.presentCount());
  // A repaint hands the last picture to the callback again; the window
  // already shows it, so it is presented again only when asked for
  // (refresh) or when something changed (a new size).
  const std::string last = col.md5s.back();
  wnd.repaint();
  EXPECT_EQ(10, wnd.presentCount());
  // Ten from each feed plus one from the repaint's second delivery gives 21.
  EXPECT_EQ(21u, col.count());
  EXPECT_EQ(last, col.md5s.back());
  c.core.refresh();
  // refresh presents and delivers once more: 11 presents, 22 callbacks.
  EXPECT_EQ(11, wnd.presentCount());
  EXPECT_EQ(22u, col.count());
  wnd.resize(200, 100);
  wnd.repaint();
  // After the resize the repaint presents, since the shown picture no longer fits the 200x100
  // window.
  EXPECT_EQ(12, wnd.presentCount());
  EXPECT_EQ(200, wnd.lastPicture().width);
}

TEST_F(CoreTest, AHiddenOrSizelessWindowGetsNoScaledPictures) {
  // Four runs: each codec with a hidden 352x288 window and with a visible window of no size.
  for (bool hevc : {false, true}) {
    for (bool hidden : {false, true}) {
      const std::string what = std::string(hevc ? "hevc" : "h264") + (hidden ? " hidden" : " no size");
      Core c(hevc);
      vyx::MemoryWindow wnd(hidden ? 352 : 0, hidden ? 288 : 0, true);
      wnd.setVisible(!hidden);
      c.core.setWindow(wnd.hwnd());
      // Mode 1 draws straight into the window without a presenter.
      c.core.setDisplayMode(1);
      const auto units = AccessUnits(vyx::testing::MakeClip(ClipSpec{hevc ? "hevc" : "h264", 352, 288, 3, false}));
      auto feed = [&] {
        for (const auto& u : units) c.core.feed(u.data(), u.size());
        c.core.drain();
      };
      feed();
      EXPECT_EQ(0, wnd.presentCount()) << what;
      // With neither a callback nor a paintable window, no scaler is built at all.
      EXPECT_EQ(0, c.core.scalerBuilds()) << what;
      // The HEVC plug-in's decode callback takes the scaled picture: made for
      // it, still not painted.
      Collector col;
      c.core.setDecodeCallback(nullptr, &Collector::Callback, &col);
      feed();
      ASSERT_EQ(3u, col.count()) << what;
      // HEVC reports the BGRA row stride, 352*4 = 1408; H.264 reports the whole I420 picture,
      // 352*288*3/2 = 152064.
      EXPECT_EQ(hevc ? 352 * 4 : 352 * 288 * 3 / 2, col.records.back().size) << what;
      EXPECT_EQ(0, wnd.presentCount()) << what;
      wnd.setVisible(true);
      wnd.resize(352, 288);
      feed();
      // Once shown and sized, each of the three pictures is painted.
      EXPECT_EQ(3, wnd.presentCount()) << what;
    }
  }
}

TEST_F(CoreTest, AWindowThatRepaintsOnEveryPresentSettles) {
  // Like a toolkit window: a present asks for a repaint, and the repaint
  // reaches the decoder's hook as WM_PAINT.
  struct RepaintingWindow : vyx::MemoryWindow {
    using MemoryWindow::MemoryWindow;
    void present(const vyx::PictureView& p) override {
      MemoryWindow::present(p);
      invalidate();
    }
    void presentOwned(vyx::Picture& p) override {
      MemoryWindow::presentOwned(p);
      invalidate();
    }
  };
  for (bool hevc : {false, true}) {
    Core c(hevc);
    RepaintingWindow wnd(352, 288, true);
    c.core.setWindow(wnd.hwnd());
    c.core.setDisplayMode(1);
    ClipSpec spec{hevc ? "hevc" : "h264", 352, 288, 3, false};
    for (const auto& u : AccessUnits(vyx::testing::MakeClip(spec))) c.core.feed(u.data(), u.size());
    c.core.drain();
    EXPECT_EQ(3, wnd.presentCount());
    // pump handles queued messages and returns how many; a repaint that presented again would
    // invalidate again and the count would never reach zero, so the loop stops after 50 rounds.
    int rounds = 0;
    while (wnd.pump() > 0 && rounds < 50) ++rounds;
    EXPECT_LT(rounds, 3) << hevc;
    EXPECT_EQ(3, wnd.presentCount()) << hevc;
  }
}

TEST_F(CoreTest, ScaledPictureIsCloseToFfmpegsBilinearScale) {
  Core c;
  ClipSpec spec{"h264", 352, 288, 10, false};
  vyx::MemoryWindow wnd(640, 360, true);
  c.core.setWindow(wnd.hwnd());
  const std::string path = vyx::testing::MakeClip(spec);
  feedAll(c.core, vyx::testing::ReadFileBytes(path));
  // ffmpeg's own bilinear scale of every frame to 640x360 BGRA, concatenated: ten frames of
  // 640*360*4 = 921600 bytes.
  const auto want = vyx::testing::RawFrames(path, "-vf scale=640:360:flags=bilinear -pix_fmt bgra");
  const size_t frame = 640 * 360 * 4;
  ASSERT_EQ(10 * frame, want.size());
  const vyx::Picture got = wnd.lastPicture();
  ASSERT_EQ(640, got.width);
  ASSERT_EQ(360, got.height);
  // The window holds the last picture, so it is compared with frame 9; the mean may differ by less
  // than 1.5 per byte.
  EXPECT_LT(meanDiff(got.pixels.data(), want.data() + 9 * frame, frame), 1.5);
}

TEST_F(CoreTest, OtherLayoutsReachTheCallbackAs8Bit420) {
  struct Case {
    ClipSpec spec;
  };
  ClipSpec s422{"h264", 352, 288, 3, false};
  s422.pixfmt = "yuv422p";
  ClipSpec s10{"h264", 352, 288, 3, false};
  s10.pixfmt = "yuv420p10le";
  ClipSpec s4k{"h264", 4096, 2160, 2, false};  // more than 12 MiB of planes
  for (const ClipSpec& spec : {s422, s10, s4k}) {
    Core c;
    Collector col;
    // Pictures are kept so their bytes can be compared with ffmpeg's yuv420p conversion of the
    // same file.
    col.keepPictures = true;
    c.core.setDecodeCallback(nullptr, &Collector::Callback, &col);
    const std::string path = vyx::testing::MakeClip(spec);
    ASSERT_FALSE(path.empty()) << spec.pixfmt;
    feedAll(c.core, vyx::testing::ReadFileBytes(path));
    // I420 bytes per picture: 352*288*3/2 = 152064, and 4096*2160*3/2 = 13271040 for the large
    // case.
    const size_t frame = size_t(spec.width) * spec.height * 3 / 2;
    const auto want = vyx::testing::RawFrames(path, "-pix_fmt yuv420p");
    ASSERT_EQ(size_t(spec.frames), col.count()) << spec.pixfmt;
    ASSERT_EQ(want.size(), col.count() * frame);
    for (size_t f = 0; f < col.count(); ++f) {
      // Whatever the source layout, each picture arrives as type 3 whose size is the whole 8-bit
      // 4:2:0 picture.
      EXPECT_EQ(3, col.records[f].type);
      EXPECT_EQ(static_cast<int32_t>(frame), col.records[f].size);
      EXPECT_LT(meanDiff(col.pictures[f].data(), want.data() + f * frame, frame), 1.0) << spec.pixfmt << " frame " << f;
    }
  }
}

TEST_F(CoreTest, PresenterFallbackRules) {
  // One row per case: the display mode asked for, what the fake presenter answers at creation,
  // drawing and the cooperative-level test, and what must follow.
  struct Case {
    const char* what;
    bool hevc;
    int mode;
    int32_t create, draw, coop;
    // The mode displayMode reports after feeding: a display that cannot be made falls back to 1,
    // and H.264 asked for mode 2 reads back 1.
    int wantMode;
    bool wantDraws;   // pictures went through the presenter
    bool wantPlain;   // pictures went straight into the window
    bool wantRemade;  // the display was made again after an error
  };
  // Lost and busy surfaces only end the frame even though the cooperative test would answer wrong
  // mode; another draw error makes the display again only when that test answers wrong mode. HEVC
  // in mode 2 gets neither a display nor plain drawing.
  const Case cases[] = {
      {"display made and used", false, 0, kDisplayOk, kDisplayOk, kDisplayOk, 0, true, false, false},
      {"display cannot be made: plain drawing for good", false, 0, kDisplayFailed, 0, 0, 1, false, true, false},
      {"lost surface ends the frame", false, 0, kDisplayOk, kSurfaceLost, kWrongMode, 0, true, false, false},
      {"busy surface ends the frame", false, 0, kDisplayOk, kSurfaceBusy, kWrongMode, 0, true, false, false},
      {"other error, wrong mode: made again", false, 0, kDisplayOk, kDisplayFailed, kWrongMode, 0, true, false, true},
      {"other error, usable: kept", false, 0, kDisplayOk, kDisplayFailed, kDisplayOk, 0, true, false, false},
      {"mode 2 makes no display: plain drawing", false, 2, kDisplayOk, kDisplayOk, kDisplayOk, 1, false, true, false},
      {"plain mode asked for", false, 1, kDisplayOk, kDisplayOk, kDisplayOk, 1, false, true, false},
      {"HEVC: display made and used", true, 0, kDisplayOk, kDisplayOk, kDisplayOk, 0, true, false, false},
      {"HEVC: display cannot be made", true, 0, kDisplayFailed, 0, 0, 1, false, true, false},
      {"HEVC: mode 2 without display paints nothing", true, 2, kDisplayOk, 0, 0, 0, false, false, false},
  };
  const auto h264 = clip(kSmall);
  ClipSpec hs{"hevc", 352, 288, 10, false};
  const std::string hevcPath = vyx::testing::MakeClip(hs);
  const auto hevcUnits = AccessUnits(hevcPath);
  for (const Case& k : cases) {
    // A new core and fake for each case, so every count starts at zero.
    Core c(k.hevc);
    FakeDisplay fake;
    fake.createResult = k.create;
    fake.drawResult = k.draw;
    fake.coopResult = k.coop;
    vyx::MemoryWindow wnd(352, 288, true);
    c.core.setPresenterFactory(fake.factory());
    c.core.setDisplayMode(k.mode);
    c.core.setWindow(wnd.hwnd());
    if (k.hevc) {
      for (const auto& u : hevcUnits) c.core.feed(u.data(), u.size());
      c.core.drain();
    } else {
      feedAll(c.core, h264);
    }
    EXPECT_EQ(k.wantMode, c.core.displayMode()) << k.what;
    EXPECT_EQ(k.wantDraws, fake.draws > 0) << k.what;
    EXPECT_EQ(k.wantPlain, wnd.presentCount() > 0) << k.what;
    EXPECT_EQ(k.wantRemade, fake.made > 1) << k.what;
  }
}

TEST_F(CoreTest, DrawCallbackDrawsOnTheShownFrame) {
  Core c;
  vyx::MemoryWindow wnd(352, 288, true);
  c.core.setWindow(wnd.hwnd());
  // Mode 1: pictures go straight into the window, where the callback's drawing shows up.
  c.core.setDisplayMode(1);
  struct Seen {
    HWND wnd = nullptr;
    int w = 0, h = 0;
    void* handle = nullptr;
  } seen;
  // The callback gets the opaque handle 7, a device context sized like the window, and the window;
  // the square it fills over 10..20 must appear in the presented picture.
  c.core.setDrawCallback(
      reinterpret_cast<void*>(7),
      [](void* h, HDC dc, HWND w, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->wnd = w;
        s->w = dc->width();
        s->h = dc->height();
        s->handle = h;
        dc->fillRect({10, 10, 20, 20}, RGB(255, 0, 0));
      },
      &seen);
  feedAll(c.core, clip(kSmall));
  EXPECT_EQ(wnd.hwnd(), seen.wnd);
  EXPECT_EQ(352, seen.w);
  EXPECT_EQ(288, seen.h);
  EXPECT_EQ(reinterpret_cast<void*>(7), seen.handle);
  // Pixel (15,15) lies inside the filled square, so the drawing was on the frame the window got.
  EXPECT_EQ(0xFFFF0000u, wnd.lastPicture().pixel(15, 15));
}

TEST_F(CoreTest, SnapshotIsServedByTheNextPicture) {
  vyx::testing::TempDir dir;
  Core c;
  // Nothing decoded meanwhile: not served in time; the request stays.
  EXPECT_FALSE(c.core.snapshot(dir.file("a.bmp"), 100));
  // The pending request is served by a picture of this feed, which writes a.bmp.
  feedAll(c.core, clip(kSmall));
  auto bmp = vyx::testing::ReadFileBytes(dir.file("a.bmp"));
  // A 54-byte BMP header plus 352*288*4 = 405504 bytes of 32-bit pixels, 405558 in all; width,
  // height and bit count sit at header offsets 18, 22 and 28.
  ASSERT_EQ(54u + 352u * 288u * 4u, bmp.size());
  EXPECT_EQ(352u, vyx::ReadLE32(&bmp[18]));
  EXPECT_EQ(288u, vyx::ReadLE32(&bmp[22]));
  EXPECT_EQ(32, vyx::ReadLE16(&bmp[28]));

  // Asked while another thread decodes: served in time.
  const auto bytes = clip(kSmall);
  std::atomic<bool> done{false};
  // Decodes the clip again and again until done, so a picture always comes within the 5000 ms
  // wait.
  std::thread feeder([&] {
    while (!done) {
      c.core.feed(bytes.data(), bytes.size());
      c.core.drain();
    }
  });
  EXPECT_TRUE(c.core.snapshot(dir.file("b.bmp"), 5000));
  EXPECT_EQ(54u + 352u * 288u * 4u, vyx::testing::ReadFileBytes(dir.file("b.bmp")).size());
  // A file that cannot be made still counts as served.
  vyx::DebugLogCapture log;
  EXPECT_TRUE(c.core.snapshot(dir.file("no/such/c.bmp"), 5000));
  EXPECT_TRUE(log.contains("can not open file: "));
  // The feeder stops only after the last snapshot, so each request has pictures to be served by.
  done = true;
  feeder.join();
}

TEST_F(CoreTest, HevcSnapshotIsWrittenAtOnceFromTheLastPicture) {
  vyx::testing::TempDir dir;
  Core c(true);
  // No picture decoded yet, so nothing is written and the answer is false at once.
  EXPECT_FALSE(c.core.snapshot(dir.file("none.bmp")));
  ClipSpec hs{"hevc", 352, 288, 10, false};
  const auto units = AccessUnits(vyx::testing::MakeClip(hs));
  auto feedUnits = [&] {
    for (const auto& u : units) c.core.feed(u.data(), u.size());
    c.core.drain();
  };
  feedUnits();
  EXPECT_TRUE(c.core.snapshot(dir.file("a.bmp")));
  EXPECT_EQ(54u + 352u * 288u * 4u, vyx::testing::ReadFileBytes(dir.file("a.bmp")).size());
  vyx::DebugLogCapture log;
  // Unlike the H.264 path, a file that cannot be made here gives false.
  EXPECT_FALSE(c.core.snapshot(dir.file("no/such/b.bmp")));
  EXPECT_TRUE(log.contains("can not open file: "));
  // While another thread decodes, snapshots stay whole pictures.
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    while (!done) feedUnits();
  });
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(c.core.snapshot(dir.file("c.bmp")));
  done = true;
  feeder.join();
}

// The picture size changes as one pair: a query from another thread while
// the resolution goes back and forth answers one picture's width and height
// together, never one's width with the other's height. At each change the
// hook holds the decoding thread until the other thread is seen asking, so
// that the new size is published while it asks.
TEST_F(CoreTest, PictureSizeChangesAsOnePair) {
  Core c;
  // One-frame clips of two sizes, fed alternately, so every feed changes the picture size.
  const auto big = clip(ClipSpec{"h264", 352, 288, 1, false});
  const auto small = clip(ClipSpec{"h264", 176, 144, 1, false});
  constexpr int kChanges = 400;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> asks{0};
  std::atomic<int> mixed{0}, changes{0};
  std::thread asker([&] {
    while (!done) {
      int w = -1, h = -1;
      c.core.pictureSize(&w, &h);
      // 0x0 before the first picture, or one of the two real sizes; any other pair mixes two
      // pictures.
      if (!((w == 0 && h == 0) || (w == 352 && h == 288) || (w == 176 && h == 144))) ++mixed;
      asks.fetch_add(1);
    }
  });
  // Runs on the decoding thread at each change and waits for two more asks, so at least one whole
  // query starts and ends while the change is held.
  c.core.setSizeChangeHook([&] {
    ++changes;
    const uint64_t from = asks.load();
    while (asks.load() < from + 2) std::this_thread::yield();
  });
  // Even i feeds 352x288 and odd i 176x144, so 400 feeds give 400 changes, the first from no
  // picture, and end at i = 399 on the small size.
  for (int i = 0; i < kChanges; ++i) feedAll(c.core, i % 2 ? small : big);
  done = true;
  asker.join();
  EXPECT_EQ(kChanges, changes.load());
  EXPECT_EQ(0, mixed.load()) << "of " << asks.load() << " answers, width and height of different pictures";
  int w = 0, h = 0;
  c.core.pictureSize(&w, &h);
  EXPECT_EQ(std::make_pair(176, 144), std::make_pair(w, h));
}
