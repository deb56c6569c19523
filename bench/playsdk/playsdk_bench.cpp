// Sixteen panes of 1080p25 H.264 playing at once: pictures presented per
// second per pane and CPU time per picture (user + system of the process),
// against the CPU time per picture of sixteen `ffmpeg -threads 1` processes on
// the same stream in the same run: decoding alone, and decoding, scaling to
// the pane size and converting to BGRA (the engine's work). ffmpeg's own
// -benchmark figures count, which leave out its start-up.
//
//   playsdk_bench [--engine-only]   (the latter for profiling the engine)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plexdec/mediafile.h"
#include "platform/window/window.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"
#include "playsdk/vyxplaysdk.h"

namespace {

constexpr int kPanes = 16;
constexpr int kSeconds = 12;      // length of the recording
constexpr int kMeasureMs = 8000;  // play time measured, after a 1 s settle

long MinorFaults() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// CPU seconds (user + system) per picture of sixteen ffmpeg processes
// decoding `es` with `options`, from their -benchmark lines.
double FfmpegCpuPerPicture(const vyx::testing::TempDir& dir, const std::string& es, const std::string& options,
                           size_t pictures) {
  std::string cmd;
  std::vector<std::string> logs;
  for (int i = 0; i < kPanes; ++i) {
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
  return cpu / (static_cast<double>(pictures) * kPanes);
}

}  // namespace

int main(int argc, char** argv) {
  const bool engineOnly = argc > 1 && std::strcmp(argv[1], "--engine-only") == 0;
  vyx::testing::TempDir dir;
  std::string es = dir.file("clip.h264");
  std::printf("making a %d s 1080p25 H.264 recording...\n", kSeconds);
  if (vyx::testing::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t " +
                               std::to_string(kSeconds) +
                               " -c:v libx264 -preset veryfast -g 25 -bf 2 -pix_fmt yuv420p " + es) != 0) {
    std::printf("ffmpeg failed\n");
    return 1;
  }
  auto units = vyx::testing::SplitAccessUnits(vyx::testing::ReadFileBytes(es), false);
  std::string nvm = dir.file("clip.nvm");
  {
    MediaFileWriter w;
    w.open(nvm.c_str());
    MediaFileHeader h{};
    MediaFileWriter::initFileHeader(h, 98, false);
    w.writeHeader(h);
    int64_t t = 1700000000000LL;
    for (auto& u : units) {
      w.writeData(reinterpret_cast<const char*>(u.data()), static_cast<int>(u.size()), 33, t);
      t += 40;
    }
    w.writeTail();
  }

  // Our engine: sixteen panes of a 1920x1080 screen (480x270 each).
  std::vector<std::unique_ptr<vyx::MemoryWindow>> panes;
  std::vector<VYXP_HANDLE> handles(kPanes);
  for (int i = 0; i < kPanes; ++i) {
    panes.push_back(std::make_unique<vyx::MemoryWindow>(480, 270));
    VYXP_OpenBlockFile(nvm.c_str(), handles[i], 0, nullptr, nullptr);
    VYXP_Play(handles[i], panes.back()->hwnd());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  std::vector<uint64_t> before(kPanes);
  for (int i = 0; i < kPanes; ++i) before[i] = panes[i]->presentCount();
  double cpu0 = vyx::testing::ProcessCpuSeconds();
  const long faults0 = MinorFaults();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureMs));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = vyx::testing::ProcessCpuSeconds() - cpu0;
  const long faults = MinorFaults() - faults0;
  uint64_t pictures = 0;
  double minRate = 1e9, maxRate = 0;
  for (int i = 0; i < kPanes; ++i) {
    uint64_t n = panes[i]->presentCount() - before[i];
    pictures += n;
    minRate = std::min(minRate, n / wall);
    maxRate = std::max(maxRate, n / wall);
  }
  for (auto h : handles) VYXP_CloseFile(h);

  const double ours = cpu / pictures;
  std::printf("16 panes of 1080p25: %.1f to %.1f pictures/s per pane (goal 25)\n", minRate, maxRate);
  std::printf("CPU per picture: engine %.2f ms (decode, scale to 480x270, BGRA, present); %.2f page faults\n",
              ours * 1000, static_cast<double>(faults) / pictures);
  if (engineOnly) return 0;

  // The peers: ffmpeg on the same sixteen streams, one thread each.
  const double decodeOnly = FfmpegCpuPerPicture(dir, es, "", units.size());
  const double scaled = FfmpegCpuPerPicture(dir, es, "-vf scale=480:270:flags=bilinear -pix_fmt bgra", units.size());
  if (decodeOnly <= 0 || scaled <= 0) {
    std::printf("ffmpeg gave no -benchmark figures\n");
    return 1;
  }
  std::printf("CPU per picture: ffmpeg -threads 1 decode %.2f ms; decode + scale 480x270 bilinear + BGRA %.2f ms\n",
              decodeOnly * 1000, scaled * 1000);
  std::printf("ratio engine/ffmpeg decode + scale + BGRA: %.2f (goal at most 0.85)\n", ours / scaled);
  std::printf("ratio engine/ffmpeg decode alone:          %.2f\n", ours / decodeOnly);
  return 0;
}
