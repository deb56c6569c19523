// The media file player with the real H.264 and HEVC plug-ins from
// build/plugins, a memory window and clips made by ffmpeg. Built twice: with
// PLEXDEC_E2E_TEXT the H.264 clip also carries an on-screen text (pango and
// fontconfig, so that build stays out of the sanitizer runs).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "plexdec/mediafileplayer.h"
#include "platform/base/clock.h"
#include "platform/base/fileutil.h"
#include "platform/window/window.h"
#include "plexdec/plexdec.h"
#include "testing/nvm/nvmgen.h"
#include "testing/testsupport.h"
#include "testing/fakeclock.h"

namespace nvm = vyx::testing::nvm;
using vyx::testing::TempDir;

namespace {

using vyx::testing::WaitUntil;

constexpr UINT kFileEnd = WM_USER + 9;
constexpr int kFrames = 25;

// Splits an Annex B stream written with access unit delimiters into access
// units (each starts at the start code of its delimiter).
std::vector<std::vector<uint8_t>> AccessUnits(const std::vector<uint8_t>& es, bool hevc) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    uint8_t nal = es[i + 3];
    bool aud = hevc ? ((nal >> 1) & 0x3F) == 35 : (nal & 0x1F) == 9;
    if (aud) starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    units.emplace_back(es.begin() + static_cast<long>(starts[k]), es.begin() + static_cast<long>(end));
  }
  return units;
}

std::vector<uint8_t> Encode(const TempDir& dir, bool hevc) {
  std::string out = dir.file(hevc ? "clip.hevc" : "clip.h264");
  std::string cmd = std::string(
                        "ffmpeg -loglevel error -y -f lavfi -i color=c=0x2060a0:size=352x288:rate=25 -frames:v ") +
                    std::to_string(kFrames) +
                    (hevc ? " -c:v libx265 -x265-params aud=1:keyint=25:bframes=0:log-level=error -f hevc "
                          : " -c:v libx264 -x264-params aud=1:keyint=25:bframes=0 -bsf:v h264_mp4toannexb -f h264 ") +
                    out;
  if (vyx::testing::RunCommand(cmd) != 0) return {};
  return vyx::testing::ReadFileBytes(out);
}

struct Decoded {
  std::mutex m;
  std::vector<int64_t> arrivals;
  int width = 0, height = 0;
  static void Callback(void*, MDecode_Picture* pic, void* user) {
    auto* self = static_cast<Decoded*>(user);
    std::lock_guard<std::mutex> lk(self->m);
    self->arrivals.push_back(vyx::MonotonicUs());
    if (pic) {
      self->width = pic->width;
      self->height = pic->height;
    }
  }
  size_t count() {
    std::lock_guard<std::mutex> lk(m);
    return arrivals.size();
  }
};

bool Posted(vyx::MemoryWindow& w, UINT msg) {
  for (const auto& m : w.postedMessages())
    if (m.msg == msg) return true;
  return false;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vyx::testing::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(loader_.load(PLEXDEC_PLUGIN_DIR));
    ASSERT_TRUE(loader_.exists(98)) << "Decoder_98 is not built in " << PLEXDEC_PLUGIN_DIR;
    loader_.init();
    player_.setDecoderLoader(&loader_);
  }
  void TearDown() override {
    player_.CloseFile();
    loader_.uninit();
    loader_.unload();
  }

  // Declared before the player: whatever the plug-in still holds of them
  // outlives the player, which TearDown closes first.
  TempDir dir_;
  PlexdecLoader loader_;
  vyx::MemoryWindow wnd_{704, 576, true};
  vyx::MemoryWindow small_{352, 288, true};
  Decoded decoded_;
  MediaFilePlayer player_;
};

}  // namespace

#ifdef PLEXDEC_E2E_TEXT
#define H264_TEST_NAME H264FilePlaysWithBoxTextAndSnapshot
#else
#define H264_TEST_NAME H264FilePlaysInStreamModeWithBox
#endif
TEST_F(EndToEnd, H264_TEST_NAME) {
  std::vector<uint8_t> es = Encode(dir_, false);
  ASSERT_FALSE(es.empty());
  auto units = AccessUnits(es, false);
  ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
  nvm::FileSpec spec;
  spec.tag = 98;
#ifdef PLEXDEC_E2E_TEXT
  spec.osdText = "CAM 1";
  spec.osdEnabled = 1;
#endif
  const int64_t t0 = 1700000000000;
  spec.chunks.push_back({80, nvm::BoxPayload(0, 10, 110, 20, 220), t0, {}, 0});
  for (int i = 0; i < kFrames; ++i) spec.chunks.push_back({33, units[static_cast<size_t>(i)], t0 + 40 * i, {}, 0});
  // The stream parser hands a picture on when the next one begins: the
  // recording ends with a lone delimiter, as a recorder closing a file does.
  spec.chunks.push_back({33, {0, 0, 0, 1, 0x09, 0xF0}, t0 + 40 * kFrames, {}, 0});
  std::string path = dir_.file("clip.nvm");
  ASSERT_TRUE(nvm::WriteFile(path, spec));

  vyx::MemoryWindow& wnd = wnd_;
  Decoded& decoded = decoded_;
  ASSERT_EQ(player_.OpenFile(path.c_str()), 1);
  player_.SetVideoWnd(wnd.hwnd());
  player_.SetDecodeCallback(&Decoded::Callback, &decoded);
  player_.SetFileEndMsg(wnd.hwnd(), kFileEnd);
  ASSERT_EQ(player_.Play(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Posted(wnd, kFileEnd); }, 10000));
  ASSERT_TRUE(WaitUntil([&] { return decoded.count() >= static_cast<size_t>(kFrames); }, 2000))
      << decoded.count() << " pictures";
  EXPECT_EQ(decoded.count(), static_cast<size_t>(kFrames));
  EXPECT_EQ(decoded.width, 352);
  EXPECT_EQ(decoded.height, 288);
  {
    std::lock_guard<std::mutex> lk(decoded.m);
    // Frame i is decoded when frame i + 1 arrives: 2 .. 24 span 22 gaps of
    // 40 ms. The exact waits are the media file player tests' business; here,
    // in real time on a machine that may be busy, the pictures come paced
    // rather than all at once, and without a long stall.
    double span = (decoded.arrivals.back() - decoded.arrivals[2]) / 1000.0;
    const double nominal = 40.0 * static_cast<double>(decoded.arrivals.size() - 3);
    EXPECT_GT(span, nominal / 2);
    EXPECT_LT(span, nominal + 3000);
  }
  int w = 0, h = 0;
  ASSERT_EQ(player_.GetPictureSize(&w, &h), 1);
  EXPECT_EQ(w, 352);

  vyx::Picture shown = wnd.lastPicture();
  ASSERT_EQ(shown.width, 704);
  ASSERT_EQ(shown.height, 576);
  // The box of picture pixels 10,20 - 110,220 framed at 20,40 - 220,440.
  const uint32_t red = 0xFFFF0000u;
  EXPECT_EQ(shown.pixel(20, 40), red);
  EXPECT_EQ(shown.pixel(219, 439), red);
  EXPECT_EQ(shown.pixel(20, 300), red);
  EXPECT_NE(shown.pixel(100, 200), red);
#ifdef PLEXDEC_E2E_TEXT
  // The header's text, near-white over the blue picture, bottom right.
  int textPixels = 0;
  for (int y = 400; y < 576; ++y)
    for (int x = 350; x < 704; ++x)
      if (shown.pixel(x, y) == 0xFFF5F5F5u) ++textPixels;
  EXPECT_GT(textPixels, 30);

  ASSERT_EQ(player_.Snap(dir_.file("shot.bmp").c_str()), 1);
  EXPECT_GT(vyx::FileSize(dir_.file("shot.bmp")), 704 * 576 * 3);
#endif
  player_.Stop();
  player_.CloseFile();
}

#ifndef PLEXDEC_E2E_TEXT
TEST_F(EndToEnd, HevcFileOfAnotherTagPlaysFromATemporaryFile) {
  if (!loader_.exists(99)) GTEST_SKIP() << "Decoder_99 is not built";
  TempDir tmp;
  const char* saved = std::getenv("TMPDIR");
  std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);

  std::vector<uint8_t> es = Encode(dir_, true);
  ASSERT_FALSE(es.empty());
  auto units = AccessUnits(es, true);
  ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));
  nvm::FileSpec spec;
  spec.tag = 99;
  for (int i = 0; i < kFrames; ++i) spec.chunks.push_back({33, units[static_cast<size_t>(i)], 1000 + 40 * i, {}, 0});
  std::string path = dir_.file("clip99.nvm");
  ASSERT_TRUE(nvm::WriteFile(path, spec));

  vyx::MemoryWindow& wnd = small_;
  Decoded& decoded = decoded_;
  ASSERT_EQ(player_.OpenFile(path.c_str()), 1);
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path() + "/record")) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(vyx::testing::ReadFileBytes(made[0]), es) << "the payloads back to back";
  player_.SetVideoWnd(wnd.hwnd());
  player_.SetDecodeCallback(&Decoded::Callback, &decoded);
  ASSERT_EQ(player_.Play(), 1);
  EXPECT_TRUE(WaitUntil([&] { return decoded.count() >= static_cast<size_t>(kFrames); }, 10000))
      << decoded.count() << " pictures";
  player_.Stop();
  player_.CloseFile();
  EXPECT_FALSE(vyx::FileExists(made[0]));

  if (saved) setenv("TMPDIR", savedValue.c_str(), 1);
  else unsetenv("TMPDIR");
}
#endif
