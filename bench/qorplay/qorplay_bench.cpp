// Decode-and-present throughput of a 640x480 MPEG-4 stream given frame by
// frame to QOR_PLAY_InputData (direct mode) into a memory window, against
// `ffmpeg -threads 1 -c:v mpeg4 -i <stream> -f null -` on the same stream.
//
//   qorplay_bench [frames=500] [runs=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QORPlay/qorplay.h"
#include "platform/window/window.h"
#include "testing/mpeg4/mpeg4stream.h"
#include "testing/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The "rtime=" figure of ffmpeg -benchmark: time spent transcoding, without start-up.
double ParseRtime(const std::string& text) {
  const size_t at = text.rfind("rtime=");
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + 6);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 500;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  vyx::testing::Mpeg4StreamOptions o;
  o.width = 640;
  o.height = 480;
  o.fps = 25;
  o.frames = frames;
  o.gopSize = 25;
  o.quantiser = 4;
  const vyx::testing::Mpeg4Stream s = vyx::testing::MakeMpeg4Stream(o);
  size_t bytes = 0;
  std::vector<std::vector<uint8_t>> records;
  for (size_t i = 0; i < s.frames.size(); ++i) {
    const auto t = vyx::testing::RecordTimeAt(1000, 40000, i);
    records.push_back(vyx::testing::MakeFrameRecord(s.frames[i], t.seconds, t.microseconds));
    bytes += s.frames[i].size();
  }
  const std::vector<uint8_t> head = vyx::testing::MakeStreamHead(s, 58);

  // The same stream as an elementary MPEG-4 file for ffmpeg.
  vyx::testing::TempDir dir;
  const std::string m4v = dir.file("stream.m4v");
  std::vector<uint8_t> es = s.config;
  for (const auto& f : s.frames) es.insert(es.end(), f.begin(), f.end());
  vyx::testing::WriteFileBytes(m4v, es);

  std::printf("stream: 640x480, %d frames, %.1f KiB/frame, gop 25\n", frames, bytes / 1024.0 / frames);
  double bestOurs = 1e9, bestPeer = 1e9, bestPeerWall = 1e9;
  QOR_PLAY_Init();
  for (int r = 0; r < runs; ++r) {
    vyx::MemoryWindow window(640, 480, true);
    const int port = QOR_PLAY_OpenStream(window.hwnd(), reinterpret_cast<const STREAM_HEAD*>(head.data()), TRUE);
    if (port <= 0) {
      std::fprintf(stderr, "open failed: %d\n", port);
      return 1;
    }
    const auto t0 = Clock::now();
    for (const auto& rec : records) QOR_PLAY_InputData(port, rec.data(), static_cast<int>(rec.size()));
    const auto t1 = Clock::now();
    QOR_PLAY_CloseStream(port);
    if (window.presentCount() != frames) {
      std::fprintf(stderr, "presented %d of %d\n", window.presentCount(), frames);
      return 1;
    }
    bestOurs = std::min(bestOurs, Seconds(t0, t1));

    const std::string cmd = std::string(VYX_FFMPEG_PROGRAM) +
                            " -hide_banner -nostdin -benchmark -threads 1 -c:v mpeg4 -f m4v -i " + m4v +
                            " -f null - 2>&1";
    std::string out;
    const auto p0 = Clock::now();
    const int rc = vyx::testing::RunCommand(cmd, &out);
    const auto p1 = Clock::now();
    const double rtime = ParseRtime(out);
    if (rc != 0 || rtime <= 0) {
      std::fprintf(stderr, "ffmpeg failed (%d):\n%s\n", rc, out.c_str());
      return 1;
    }
    bestPeer = std::min(bestPeer, rtime);
    bestPeerWall = std::min(bestPeerWall, Seconds(p0, p1));
  }
  QOR_PLAY_UnInit();
  std::printf("QORPlay direct input, decode + bicubic BGRA + present: %.3f s  (%.0f frames/s)\n", bestOurs,
              frames / bestOurs);
  std::printf("ffmpeg -threads 1 decode to null (rtime):             %.3f s  (%.0f frames/s)\n", bestPeer,
              frames / bestPeer);
  std::printf("ffmpeg whole process (wall):                          %.3f s\n", bestPeerWall);
  std::printf("ratio QORPlay / ffmpeg (best of %d): %.2f\n", runs, bestOurs / bestPeer);
  return 0;
}
