// Sixteen panes of 1080p25 H.264 playing at once: pictures presented per
// second per pane and CPU time per picture, against the CPU time that
// `ffmpeg -threads 1` needs to decode the same sixteen streams, in one run.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mediafile.h"
#include "platform/window/window.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"
#include "vyxplaysdk.h"

namespace {

constexpr int kPanes = 16;
constexpr int kSeconds = 12;      // length of the recording
constexpr int kMeasureMs = 8000;  // play time measured, after a 1 s settle

double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  vyx::testing::TempDir dir;
  std::string es = dir.file("clip.h264");
  std::printf("making a %d s 1080p25 H.264 recording...\n", kSeconds);
  if (vyx::testing::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t " +
                               std::to_string(kSeconds) + " -c:v libx264 -preset veryfast -g 25 -bf 2 -pix_fmt yuv420p " +
                               es) != 0) {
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
  double cpu0 = CpuSeconds(RUSAGE_SELF);
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureMs));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
  uint64_t pictures = 0;
  double minRate = 1e9, maxRate = 0;
  for (int i = 0; i < kPanes; ++i) {
    uint64_t n = panes[i]->presentCount() - before[i];
    pictures += n;
    minRate = std::min(minRate, n / wall);
    maxRate = std::max(maxRate, n / wall);
  }
  for (auto h : handles) VYXP_CloseFile(h);

  // The peer: ffmpeg decoding the same sixteen streams, one thread each.
  double child0 = CpuSeconds(RUSAGE_CHILDREN);
  std::string cmd;
  for (int i = 0; i < kPanes; ++i) cmd += "ffmpeg -v error -threads 1 -i " + es + " -f null - & ";
  cmd += "wait";
  vyx::testing::RunCommand(cmd);
  double ffCpu = CpuSeconds(RUSAGE_CHILDREN) - child0;
  double ffPictures = static_cast<double>(units.size()) * kPanes;

  double ours = cpu / pictures;
  double theirs = ffCpu / ffPictures;
  std::printf("16 panes of 1080p25: %.1f to %.1f pictures/s per pane (goal 25)\n", minRate, maxRate);
  std::printf("CPU per picture: engine %.2f ms (decode, scale to 480x270, present), ffmpeg -threads 1 %.2f ms (decode)\n",
              ours * 1000, theirs * 1000);
  std::printf("ratio engine/ffmpeg CPU per picture: %.2f (goal at most 1.3)\n", ours / theirs);
  return 0;
}
