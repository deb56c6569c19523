// Walls of panes playing at once through the engine: 16 panes of 1080p25
// H.264, 16 of 1080p25 H.265 and 9 of 2560x1440 H.265 on a 1920x1080 screen.
// For each: pictures presented per second per pane, whether every pane keeps
// time (how far its newest picture, read from its frame number, is behind the
// wall clock) and how evenly pictures come (the longest wait between two), and
// CPU time per picture (user + system of the process) against the CPU time
// per picture of as many `ffmpeg -threads 1` processes on the same stream in
// the same run: decoding alone, and decoding, scaling to the pane size and
// converting to BGRA (the engine's work). ffmpeg's own -benchmark figures
// count, which leave out its start-up.
//
//   playsdk_bench [--engine-only] [h264|h265|h265-1440|all]
//   (--engine-only for profiling the engine; the default runs all walls)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/playsdk/playbench.h"
#include "playsdk/vyxplaysdk.h"

namespace {

constexpr int kSeconds = 14;      // length of the recordings
constexpr int kSettleMs = 1000;   // play before measuring
constexpr int kMeasureMs = 8000;  // play time measured

struct Wall {
  const char* name;
  bool hevc;
  int width, height;  // of the recording
  int panes;          // a square grid on a 1920x1080 screen
};

constexpr Wall kWalls[] = {
    {"h264", false, 1920, 1080, 16},
    {"h265", true, 1920, 1080, 16},
    {"h265-1440", true, 2560, 1440, 9},
};

long MinorFaults() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// CPU seconds (user + system) per picture of `count` ffmpeg processes
// decoding `es` with `options`, from their -benchmark lines.
double FfmpegCpuPerPicture(const vyx::testing::TempDir& dir, int count, const std::string& es,
                           const std::string& options, size_t pictures) {
  std::string cmd;
  std::vector<std::string> logs;
  for (int i = 0; i < count; ++i) {
    logs.push_back(dir.file("ffmpeg" + std::to_string(i) + ".log"));
    cmd += "ffmpeg -nostdin -hide_banner -benchmark -threads 1 -i " + es + " " + options + " -f null - > " +
           logs.back() + " 2>&1 & ";
  }
  cmd += "wait";
  vyx::testing::RunCommand(cmd);
  double cpu = 0;
  for (const auto& log : logs) {
    const double one = vyx::testing::FfmpegBenchmarkCpu(vyx::testing::ReadFileText(log));
    if (one < 0) return -1;
    cpu += one;
  }
  return cpu / (static_cast<double>(pictures) * count);
}

int RunWall(const Wall& wall, bool engineOnly) {
  vyx::testing::TempDir dir;
  vyx::bench::Recording rec;
  std::printf("\n== %d panes of %dx%d 25/s %s: making a %d s recording...\n", wall.panes, wall.width, wall.height,
              wall.hevc ? "H.265" : "H.264", kSeconds);
  std::fflush(stdout);
  if (!vyx::bench::MakeRecording(dir, "clip", wall.hevc, wall.width, wall.height, kSeconds, 50, &rec)) {
    std::printf("ffmpeg failed\n");
    return 1;
  }
  int grid = 1;
  while (grid * grid < wall.panes) ++grid;
  const int paneW = 1920 / grid, paneH = 1080 / grid;

  std::vector<std::unique_ptr<vyx::bench::FramePane>> panes;
  std::vector<VYXP_HANDLE> handles(wall.panes);
  for (int i = 0; i < wall.panes; ++i) {
    panes.push_back(std::make_unique<vyx::bench::FramePane>(paneW, paneH, wall.width));
    VYXP_OpenBlockFile(rec.nvm.c_str(), handles[i], 0, nullptr, nullptr);
  }
  const int64_t startUs = vyx::MonotonicUs();
  for (int i = 0; i < wall.panes; ++i) VYXP_Play(handles[i], panes[i]->hwnd());
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  std::vector<uint64_t> before(wall.panes);
  for (int i = 0; i < wall.panes; ++i) {
    before[i] = panes[i]->presentCount();
    panes[i]->takeLongestGapUs();
  }
  const double cpu0 = vyx::testing::ProcessCpuSeconds();
  const long faults0 = MinorFaults();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureMs));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = vyx::testing::ProcessCpuSeconds() - cpu0;
  const long faults = MinorFaults() - faults0;
  // How far each pane's newest picture is behind the time since play began.
  const int64_t nowUs = vyx::MonotonicUs();
  uint64_t pictures = 0;
  double minRate = 1e9, maxRate = 0, worstLagMs = 0, worstGapMs = 0;
  for (int i = 0; i < wall.panes; ++i) {
    const uint64_t n = panes[i]->presentCount() - before[i];
    pictures += n;
    minRate = std::min(minRate, n / seconds);
    maxRate = std::max(maxRate, n / seconds);
    const double lagMs = static_cast<double>(nowUs - startUs) / 1000.0 -
                         panes[i]->lastFrame() * double(vyx::bench::kFrameMs);
    worstLagMs = std::max(worstLagMs, lagMs);
    worstGapMs = std::max(worstGapMs, panes[i]->takeLongestGapUs() / 1000.0);
  }
  for (auto h : handles) VYXP_CloseFile(h);
  if (pictures == 0) {
    std::printf("no pictures shown\n");
    return 1;
  }

  const double ours = cpu / static_cast<double>(pictures);
  std::printf("pictures shown per pane: %.1f to %.1f per second (goal 25)\n", minRate, maxRate);
  std::printf("keeping time: newest picture at most %.0f ms behind the clock; longest wait between pictures %.0f ms\n",
              worstLagMs, worstGapMs);
  std::printf("CPU per picture: engine %.2f ms (decode, scale to %dx%d, BGRA, present); %.2f page faults\n",
              ours * 1000, paneW, paneH, static_cast<double>(faults) / static_cast<double>(pictures));
  if (engineOnly) return 0;

  const std::string size = std::to_string(paneW) + ":" + std::to_string(paneH);
  const double decodeOnly = FfmpegCpuPerPicture(dir, wall.panes, rec.es, "", rec.pictures);
  const double scaled = FfmpegCpuPerPicture(dir, wall.panes, rec.es,
                                            "-vf scale=" + size + ":flags=bilinear -pix_fmt bgra", rec.pictures);
  if (decodeOnly <= 0 || scaled <= 0) {
    std::printf("ffmpeg gave no -benchmark figures\n");
    return 1;
  }
  std::printf("CPU per picture: ffmpeg -threads 1 decode %.2f ms; decode + scale %dx%d bilinear + BGRA %.2f ms\n",
              decodeOnly * 1000, paneW, paneH, scaled * 1000);
  std::printf("ratio engine/ffmpeg decode + scale + BGRA: %.2f (goal at most 0.85)\n", ours / scaled);
  std::printf("ratio engine/ffmpeg decode alone:          %.2f\n", ours / decodeOnly);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool engineOnly = false;
  std::string which = "all";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--engine-only") == 0) engineOnly = true;
    else which = argv[i];
  }
  int failures = 0, ran = 0;
  for (const Wall& wall : kWalls) {
    if (which != "all" && which != wall.name) continue;
    ++ran;
    failures += RunWall(wall, engineOnly);
  }
  if (ran == 0) std::printf("unknown wall %s (h264, h265, h265-1440 or all)\n", which.c_str());
  return failures == 0 && ran > 0 ? 0 : 1;
}
