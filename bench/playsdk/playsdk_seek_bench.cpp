// What users of a wall of recordings wait for, in H.264 and H.265 (16 panes
// of 1080p25 into 480x270, a key frame every 2 s):
//  - opening: from the first VYXP_OpenBlockFile of 16 recordings to the first
//    picture in every pane, against 16 `ffmpeg -threads 1` processes opening
//    the same recordings to their first picture (scaled to the pane, BGRA);
//  - seeking: 20 seeks to random whole seconds by VYXP_SetPlayTime on every
//    pane, synchronised and not; the time from the first call to the picture
//    of the new time in every pane, median and worst, against 16
//    `ffmpeg -ss T -i rec -frames:v 1` processes on the same recordings and
//    times.
// The picture is checked by the frame number it carries: a pane counts only
// when it shows the picture at the seek time (the first at or after it, the
// engine's seek rule), and the pictures it showed after the seek returned and
// before that are counted (none should come).
// Both wall time and CPU time (user + system) are given: ours of this process,
// ffmpeg's of its processes.
//
//   playsdk_seek_bench [h264|h265|all] [seeks]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/playsdk/playbench.h"
#include "playsdk/vyxplaysdk.h"

namespace {

constexpr int kPanes = 16;
constexpr int kPaneW = 480, kPaneH = 270;
constexpr int kSeconds = 24;   // length of the recordings
constexpr int kKeyEvery = 50;  // pictures: a key frame every 2 s
constexpr int kOpenRuns = 5;   // openings measured
constexpr int64_t kGiveUpUs = 4000000;

using vyx::bench::FramePane;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double Now() { return static_cast<double>(vyx::MonotonicUs()) / 1e6; }

// Wall and CPU seconds of 16 ffmpeg processes run side by side, each writing
// its one BGRA picture; `frames` receives the frame number each carries.
struct PeerRun {
  double wall = 0, cpu = 0;
  std::vector<int> frames;
};

PeerRun RunPeers(const vyx::testing::TempDir& dir, const std::vector<std::string>& recordings, const std::string& seek,
                 int sourceWidth) {
  std::string cmd;
  for (size_t i = 0; i < recordings.size(); ++i) {
    cmd += "ffmpeg -nostdin -v error -threads 1 " + seek + " -i " + recordings[i] +
           " -frames:v 1 -vf scale=" + std::to_string(kPaneW) + ":" + std::to_string(kPaneH) +
           ":flags=bilinear -pix_fmt bgra -f rawvideo -y " + dir.file("peer" + std::to_string(i) + ".bgra") + " & ";
  }
  cmd += "wait";
  PeerRun run;
  const double cpu0 = vyx::bench::ChildrenCpuSeconds(), t0 = Now();
  vyx::testing::RunCommand(cmd);
  run.wall = Now() - t0;
  run.cpu = vyx::bench::ChildrenCpuSeconds() - cpu0;
  for (size_t i = 0; i < recordings.size(); ++i) {
    const auto bytes = vyx::testing::ReadFileBytes(dir.file("peer" + std::to_string(i) + ".bgra"));
    vyx::PictureView view{bytes.data(), kPaneW, kPaneH, kPaneW * 4};
    run.frames.push_back(bytes.size() >= size_t(kPaneW) * kPaneH * 4 ? vyx::bench::FrameNumberOf(view, sourceWidth)
                                                                     : -1);
  }
  return run;
}

// Waits until every pane showed its awaited picture or kGiveUpUs passed since
// fromUs; returns the seconds to the last of them (-1 when one never came).
double WaitForAll(const std::vector<std::unique_ptr<FramePane>>& panes, int64_t fromUs) {
  for (;;) {
    int64_t last = 0;
    bool all = true;
    for (const auto& p : panes) {
      if (p->arrivedUs() == 0) {
        all = false;
        break;
      }
      last = std::max(last, p->arrivedUs());
    }
    if (all) return static_cast<double>(last - fromUs) / 1e6;
    if (vyx::MonotonicUs() - fromUs > kGiveUpUs) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

// Names the panes that have not shown picture `awaited`.
void ReportMissing(const char* what, const std::vector<std::unique_ptr<FramePane>>& panes, int awaited) {
  for (size_t i = 0; i < panes.size(); ++i)
    if (panes[i]->arrivedUs() == 0)
      std::printf("  %s: pane %zu shows picture %d, not %d\n", what, i, panes[i]->lastFrame(), awaited);
}

struct Walls {
  std::vector<std::unique_ptr<FramePane>> panes;
  std::vector<VYXP_HANDLE> handles;
  void close() {
    for (auto h : handles) VYXP_CloseFile(h);
    handles.clear();
  }
  ~Walls() { close(); }
};

void Spread(const char* what, const std::vector<double>& ours, const std::vector<double>& peer, const char* unit,
            double scale) {
  std::printf("%s: engine median %.0f %s, worst %.0f; ffmpeg median %.0f, worst %.0f; ratio of medians %.2f\n", what,
              Median(ours) * scale, unit, Max(ours) * scale, Median(peer) * scale, Max(peer) * scale,
              Median(ours) / Median(peer));
}

int RunCodec(bool hevc, int seeks) {
  vyx::testing::TempDir dir;
  vyx::bench::Recording rec;
  std::printf("\n== %s: making a %d s 1080p25 recording, key frame every 2 s...\n", hevc ? "H.265" : "H.264", kSeconds);
  std::fflush(stdout);
  if (!vyx::bench::MakeRecording(dir, "clip", hevc, 1920, 1080, kSeconds, kKeyEvery, &rec)) {
    std::printf("ffmpeg failed\n");
    return 1;
  }
  // Sixteen recordings: copies of the one made.
  std::vector<std::string> nvms, mp4s;
  for (int i = 0; i < kPanes; ++i) {
    nvms.push_back(dir.file("rec" + std::to_string(i) + ".nvm"));
    mp4s.push_back(dir.file("rec" + std::to_string(i) + ".mp4"));
    vyx::testing::RunCommand("cp " + rec.nvm + " " + nvms.back() + " && cp " + rec.mp4 + " " + mp4s.back());
  }
  int faults = 0;

  // Opening, each run from closed handles (the files are in the page cache
  // for both: a warm-up opening runs first).
  std::vector<double> openWall, openCpu, peerOpenWall, peerOpenCpu;
  for (int run = -1; run < kOpenRuns; ++run) {
    Walls w;
    for (int i = 0; i < kPanes; ++i) {
      w.panes.push_back(std::make_unique<FramePane>(kPaneW, kPaneH, rec.width));
      w.panes.back()->await(0);
    }
    w.handles.resize(kPanes);
    const double cpu0 = vyx::testing::ProcessCpuSeconds();
    const int64_t t0 = vyx::MonotonicUs();
    for (int i = 0; i < kPanes; ++i) {
      VYXP_OpenBlockFile(nvms[i].c_str(), w.handles[i], 0, nullptr, nullptr);
      VYXP_Play(w.handles[i], w.panes[i]->hwnd());
    }
    const double wall = WaitForAll(w.panes, t0);
    const double cpu = vyx::testing::ProcessCpuSeconds() - cpu0;
    w.close();
    const PeerRun peer = RunPeers(dir, mp4s, "", rec.width);
    if (run < 0) continue;
    if (wall < 0) {
      ++faults;
      ReportMissing("opening", w.panes, 0);
      continue;
    }
    for (int f : peer.frames)
      if (f != 0) std::printf("opening: ffmpeg gave picture %d, not 0\n", f);
    openWall.push_back(wall);
    openCpu.push_back(cpu);
    peerOpenWall.push_back(peer.wall);
    peerOpenCpu.push_back(peer.cpu);
  }
  std::printf("opening 16 recordings to the first picture in every pane (%d runs)\n", kOpenRuns);
  Spread("  wall", openWall, peerOpenWall, "ms", 1000);
  Spread("  CPU ", openCpu, peerOpenCpu, "ms", 1000);

  // Seeking: the same random whole seconds for the engine and ffmpeg.
  std::mt19937 random(27);
  std::vector<int> times;
  for (int i = 0; i < seeks; ++i) times.push_back(1 + static_cast<int>(random() % (kSeconds - 3)));
  const uint32_t startSec = static_cast<uint32_t>(vyx::bench::kRecordingStartMs / 1000);
  std::vector<double> peerWall, peerCpu;
  for (int t : times) {
    const PeerRun peer = RunPeers(dir, mp4s, "-ss " + std::to_string(t), rec.width);
    for (int f : peer.frames)
      if (f != t * 25) std::printf("seek to %d s: ffmpeg gave picture %d, not %d\n", t, f, t * 25);
    peerWall.push_back(peer.wall);
    peerCpu.push_back(peer.cpu);
  }
  for (bool synchronised : {true, false}) {
    Walls w;
    w.handles.resize(kPanes);
    for (int i = 0; i < kPanes; ++i) {
      w.panes.push_back(std::make_unique<FramePane>(kPaneW, kPaneH, rec.width));
      VYXP_OpenBlockFile(nvms[i].c_str(), w.handles[i], 0, nullptr, nullptr);
      VYXP_Play(w.handles[i], w.panes[i]->hwnd());
    }
    VYXP_Synchronization(synchronised);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> wall, cpu, eachPane;
    int missed = 0, strays = 0, worstStrays = 0;
    for (int t : times) {
      for (auto& p : w.panes) p->await(t * 25);
      const double cpu0 = vyx::testing::ProcessCpuSeconds();
      const int64_t t0 = vyx::MonotonicUs();
      // A picture other than the sought one counts once the call that moved
      // the pane has returned: synchronised, the first call moves them all.
      for (size_t i = 0; i < w.handles.size(); ++i) {
        VYXP_SetPlayTime(w.handles[i], startSec + static_cast<uint32_t>(t));
        if (synchronised && i == 0) {
          for (auto& p : w.panes) p->returned();
        } else if (!synchronised) {
          w.panes[i]->returned();
        }
      }
      const double took = WaitForAll(w.panes, t0);
      const double used = vyx::testing::ProcessCpuSeconds() - cpu0;
      for (auto& p : w.panes) {
        strays += p->strays();
        worstStrays = std::max(worstStrays, p->strays());
      }
      if (took < 0) {
        ++missed;
        ReportMissing(("seek to " + std::to_string(t) + " s").c_str(), w.panes, t * 25);
        continue;
      }
      wall.push_back(took);
      for (auto& p : w.panes) eachPane.push_back(static_cast<double>(p->arrivedUs() - t0) / 1e6);
      cpu.push_back(used);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    VYXP_Synchronization(false);
    std::printf(
        "%d seeks, %s: %d with a pane not showing the picture of the new time within %.0f s; "
        "%d older pictures shown after the call returned and before it (at most %d in a pane)\n",
        seeks, synchronised ? "synchronised" : "each pane on its own", missed, kGiveUpUs / 1e6, strays, worstStrays);
    if (missed) ++faults;
    if (wall.empty()) continue;
    Spread("  wall", wall, peerWall, "ms", 1000);
    Spread("  CPU ", cpu, peerCpu, "ms", 1000);
    std::printf("  each pane on its own: median %.0f ms, worst %.0f ms (the panes shown first play on meanwhile)\n",
                Median(eachPane) * 1000, Max(eachPane) * 1000);
    std::printf("  worst pane %.0f ms after the call (goal: within one key-frame interval, 2000 ms)\n",
                Max(wall) * 1000);
  }
  return faults;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "all";
  const int seeks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  int faults = 0;
  if (which == "all" || which == "h264") faults += RunCodec(false, seeks);
  if (which == "all" || which == "h265") faults += RunCodec(true, seeks);
  return faults == 0 ? 0 : 1;
}
