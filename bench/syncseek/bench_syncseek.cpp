// Sixteen synchronised panes of 1080p25 H.264 (480x270 each, as on a
// 1920x1080 screen): the time from a seek of the shared time
// (VYXP_SetPlayTime through one handle) until every pane has shown the
// picture of the new time, while playing and while paused. Key frames come
// every 2 s: a seek to an even second starts at its own key frame, one to an
// odd second decodes the second of pictures before it first.
//
//   bench_syncseek [seeks per case]   (default 8)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/window.h"
#include "playsdk/vyxplaysdk.h"
#include "testing/nvm/nvmgen.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

namespace {

constexpr int kPanes = 16;
constexpr int kSeconds = 40;
constexpr int64_t kStartMs = 1700000000000LL;
constexpr uint32_t kStart = 1700000000;

using Clock = std::chrono::steady_clock;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The second sought, and when each pane's play notification first named it
// (0: not yet). A pane notifies once per second of pictures shown.
std::atomic<uint32_t> g_sought{0};
std::atomic<int64_t> g_reachedUs[kPanes];

void OnPlay(VYXP_HANDLE, uint32_t time, void* user) {
  auto* reached = static_cast<std::atomic<int64_t>*>(user);
  int64_t none = 0;
  if (time == g_sought.load()) reached->compare_exchange_strong(none, NowUs());
}

// Milliseconds from the seek to the last pane's picture of `second`, or -1
// when some pane did not show it within 10 s.
double SeekAndWait(const std::vector<VYXP_HANDLE>& handles, int via, uint32_t second) {
  for (auto& r : g_reachedUs) r.store(0);
  g_sought.store(second);
  const int64_t t0 = NowUs();
  VYXP_SetPlayTime(handles[static_cast<size_t>(via)], second);
  for (;;) {
    int64_t last = 0;
    for (auto& r : g_reachedUs) last = r.load() == 0 || last < 0 ? -1 : std::max(last, r.load());
    if (last > 0) return static_cast<double>(last - t0) / 1000.0;
    if (NowUs() > t0 + 10000000) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::printf("%-34s median %7.1f ms, max %7.1f ms (%zu seeks)\n", what, ms[ms.size() / 2], ms.back(), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int seeks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  vyx::testing::TempDir dir;
  const std::string es = dir.file("clip.h264");
  std::printf("making a %d s 1080p25 H.264 recording, a key frame every 2 s...\n", kSeconds);
  if (vyx::testing::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t " +
                               std::to_string(kSeconds) +
                               " -c:v libx264 -preset veryfast -g 50 -bf 0 -pix_fmt yuv420p " + es) != 0) {
    std::printf("ffmpeg failed\n");
    return 1;
  }
  vyx::testing::nvm::FileSpec spec;
  int64_t t = kStartMs;
  for (auto& unit : vyx::testing::SplitAccessUnits(vyx::testing::ReadFileBytes(es), false)) {
    vyx::testing::nvm::Chunk c;
    c.type = 33;
    c.payload = std::move(unit);
    c.timestamp = t;
    t += 40;
    spec.chunks.push_back(std::move(c));
  }
  const std::string nvm = dir.file("clip.nvm");
  if (!vyx::testing::nvm::WriteFile(nvm, spec)) {
    std::printf("cannot write %s\n", nvm.c_str());
    return 1;
  }
  spec.chunks.clear();

  std::vector<std::unique_ptr<vyx::MemoryWindow>> panes;
  std::vector<VYXP_HANDLE> handles(kPanes);
  VYXP_Synchronization(true);
  for (int i = 0; i < kPanes; ++i) {
    panes.push_back(std::make_unique<vyx::MemoryWindow>(480, 270));
    if (!VYXP_OpenBlockFile(nvm.c_str(), handles[static_cast<size_t>(i)], 0, OnPlay, &g_reachedUs[i])) {
      std::printf("cannot open %s\n", nvm.c_str());
      return 1;
    }
    VYXP_Play(handles[static_cast<size_t>(i)], panes.back()->hwnd());
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // Targets spread over the recording, forward and back, through a
  // different handle each time.
  std::vector<double> keyPlaying, midPlaying, keyPaused, midPaused;
  uint32_t at = 4;
  int failed = 0;
  for (bool paused : {false, true}) {
    VYXP_Pause(handles[0], paused ? 1 : 0);
    for (int n = 0; n < 2 * seeks; ++n) {
      at = (at + 13) % (kSeconds - 6) + 2;  // 2..35, odd and even alike
      if ((at % 2 == 0) != (n % 2 == 0)) ++at;
      const double ms = SeekAndWait(handles, n % kPanes, kStart + at);
      if (ms < 0) {
        ++failed;
        continue;
      }
      std::vector<double>& into = at % 2 == 0 ? (paused ? keyPaused : keyPlaying) : (paused ? midPaused : midPlaying);
      into.push_back(ms);
      if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  VYXP_Synchronization(false);
  for (auto h : handles) VYXP_CloseFile(h);

  std::printf("16 synchronised 1080p25 panes, %u cores: seek to the picture of the new time in every pane\n",
              std::thread::hardware_concurrency());
  Report("playing, to a key frame:", keyPlaying);
  Report("playing, 1 s past a key frame:", midPlaying);
  Report("paused, to a key frame:", keyPaused);
  Report("paused, 1 s past a key frame:", midPaused);
  if (failed) std::printf("%d seeks not shown in every pane within 10 s\n", failed);
  return failed ? 1 : 0;
}
