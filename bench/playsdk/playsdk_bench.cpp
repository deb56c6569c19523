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
// The fast walls: 16 panes of 1080p25 (H.264, H.265) playing at x4, x8 and
// x16, synchronised, then each on its own. The time they are to show is
// known from outside the engine: the panes are paused, sought to a time,
// sped up and resumed, and from then on that time runs at the speed from the
// moment the resume returned (each on its own: the resumes of all 16 panes
// take well under a millisecond).
// For each speed: pictures presented per second per pane; how far each
// picture is behind the shared time as it is presented (median and worst, in
// seconds of media) and how far the newest picture of a pane is behind at
// any moment (sampled every 5 ms); and the spread between panes, the largest
// difference between the pictures two panes show at one moment.
//
//   playsdk_bench [--engine-only] [h264|h265|h265-1440|fast-h264|fast-h265|all]
//   (--engine-only for profiling the engine; the default runs all walls)
#include <sys/resource.h>

#include <algorithm>
#include <climits>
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

// --- fast walls -------------------------------------------------------------

constexpr int kFastPanes = 16;
constexpr int kFastSeconds = 90;    // length of the recording
constexpr int kFastKeyEvery = 50;   // a key picture every 2 s
constexpr int kFastFromSecond = 2;  // where each speed starts
constexpr int kSampleUs = 5000;

struct FastRun {
  int step;       // engine speed step: 2 x4, 3 x8, 4 x16
  int settleMs;   // played before measuring
  int measureMs;  // measured
};

// Each run stays within the recording: (settle + measure) x speed + start.
constexpr FastRun kFastRuns[] = {{2, 1000, 8000}, {3, 1000, 5000}, {4, 1000, 4000}};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

int RunFastWall(bool hevc, bool synchronised) {
  vyx::testing::TempDir dir;
  vyx::bench::Recording rec;
  std::printf("\n== %d %s panes of 1920x1080 25/s %s at x4, x8, x16: making a %d s recording...\n", kFastPanes,
              synchronised ? "synchronised" : "unsynchronised", hevc ? "H.265" : "H.264", kFastSeconds);
  std::fflush(stdout);
  if (!vyx::bench::MakeRecording(dir, "fast", hevc, 1920, 1080, kFastSeconds, kFastKeyEvery, &rec)) {
    std::printf("ffmpeg failed\n");
    return 1;
  }
  const int paneW = 480, paneH = 270;
  std::vector<std::unique_ptr<vyx::bench::FramePane>> panes;
  std::vector<VYXP_HANDLE> handles(kFastPanes);
  VYXP_Synchronization(synchronised);
  for (int i = 0; i < kFastPanes; ++i) {
    panes.push_back(std::make_unique<vyx::bench::FramePane>(paneW, paneH, rec.width));
    VYXP_OpenBlockFile(rec.nvm.c_str(), handles[i], 0, nullptr, nullptr);
    VYXP_Play(handles[i], panes[i]->hwnd());
  }
  // Synchronised, one handle acts on the shared clock; else each its own.
  const size_t acting = synchronised ? 1 : handles.size();
  auto pause = [&](int on) {
    for (size_t i = 0; i < acting; ++i) VYXP_Pause(handles[i], on);
  };
  auto setStep = [&](int step) {
    for (size_t i = 0; i < acting; ++i) {
      while (VYXP_GetPlaySpeed(handles[i]) < step) VYXP_Fast(handles[i]);
      while (VYXP_GetPlaySpeed(handles[i]) > step) VYXP_Slow(handles[i]);
    }
  };
  const uint32_t startSec = static_cast<uint32_t>(vyx::bench::kRecordingStartMs / 1000);
  const int firstFrame = kFastFromSecond * 1000 / vyx::bench::kFrameMs;
  int failures = 0;
  std::printf(
      "speed | pictures/s per pane (min-max) | behind when shown: median / worst s | newest behind: worst s "
      "| spread between panes: worst s (frames)\n");
  for (const FastRun& run : kFastRuns) {
    // Paused at the start time, every pane showing its picture, at the speed.
    pause(1);
    for (auto& p : panes) p->await(firstFrame);
    for (auto h : handles) VYXP_SetPlayTime(h, startSec + kFastFromSecond);
    auto allShowFirst = [&] {
      for (auto& p : panes)
        if (p->lastFrame() != firstFrame) return false;
      return true;
    };
    for (int waited = 0; waited < 10000 && !allShowFirst(); waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool settled = allShowFirst();
    if (!settled) {
      std::printf("x%d: the panes did not all show picture %d after the seek\n", 1 << run.step, firstFrame);
      ++failures;
      continue;
    }
    setStep(run.step);
    for (auto& p : panes) p->startLog(1 << 16);
    const int64_t before = vyx::MonotonicUs();
    pause(0);
    const int64_t resumedUs = (before + vyx::MonotonicUs()) / 2;
    const double rate = static_cast<double>(1 << run.step);
    // The shared time, in frames of the recording, at monotonic µs `us`.
    auto sharedFrames = [&](int64_t us) {
      return firstFrame + static_cast<double>(us - resumedUs) * rate / 1000.0 / vyx::bench::kFrameMs;
    };
    const int64_t measureFromUs = resumedUs + int64_t{run.settleMs} * 1000;
    const int64_t measureToUs = measureFromUs + int64_t{run.measureMs} * 1000;
    double worstNewest = 0, worstSpread = 0;
    while (vyx::MonotonicUs() < measureToUs) {
      std::this_thread::sleep_for(std::chrono::microseconds(kSampleUs));
      const int64_t now = vyx::MonotonicUs();
      if (now < measureFromUs) continue;
      int lo = INT32_MAX, hi = -1;
      for (auto& p : panes) {
        const int f = p->lastFrame();
        lo = std::min(lo, f);
        hi = std::max(hi, f);
        worstNewest = std::max(worstNewest, sharedFrames(now) - f);
      }
      worstSpread = std::max(worstSpread, static_cast<double>(hi - lo));
    }
    pause(1);
    std::vector<double> behind;
    double minRate = 1e9, maxRate = 0;
    for (auto& p : panes) {
      p->stopLog();
      int shown = 0;
      for (const auto& s : p->log()) {
        if (s.us < measureFromUs || s.us >= measureToUs) continue;
        ++shown;
        behind.push_back(sharedFrames(s.us) - s.frame);
      }
      const double perSecond = shown * 1000.0 / run.measureMs;
      minRate = std::min(minRate, perSecond);
      maxRate = std::max(maxRate, perSecond);
    }
    const double frameS = vyx::bench::kFrameMs / 1000.0;
    std::printf("x%-4d | %5.1f - %5.1f | %6.2f / %6.2f | %6.2f | %6.2f (%.0f)\n", 1 << run.step, minRate, maxRate,
                Median(behind) * frameS, Max(behind) * frameS, worstNewest * frameS, worstSpread * frameS, worstSpread);
    std::fflush(stdout);
  }
  for (auto h : handles) VYXP_CloseFile(h);
  VYXP_Synchronization(false);
  return failures;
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
  for (bool hevc : {false, true}) {
    if (which != "all" && which != (hevc ? "fast-h265" : "fast-h264")) continue;
    ++ran;
    for (bool synchronised : {true, false}) failures += RunFastWall(hevc, synchronised);
  }
  if (ran == 0) std::printf("unknown wall %s (h264, h265, h265-1440, fast-h264, fast-h265 or all)\n", which.c_str());
  return failures == 0 && ran > 0 ? 0 : 1;
}
