// Decode-and-present cost of a 640x480 MPEG-4 stream given frame by frame to
// QOR_PLAY_InputData (direct mode) into a 640x480 memory window, against
// ffmpeg on the same stream in the same run: decoding alone
// (`ffmpeg -threads 1 -c:v mpeg4 -i <stream> -f null -`) and decoding with the
// same conversion to the window's size (`-vf scale=640:480:flags=bicubic
// -pix_fmt bgra`). Times are CPU seconds (user + system): ours from getrusage
// around the input, ffmpeg's from its -benchmark line (without its start-up).
//
//   qorplay_bench [frames=500] [runs=5] [--ours-only]   (the latter for profiling)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QORPlay/qorplay.h"
#include "platform/window/window.h"
#include "testing/mpeg4/mpeg4stream.h"
#include "testing/testsupport.h"

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 500;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const bool profileOnly = argc > 3 && std::string(argv[3]) == "--ours-only";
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
  double bestOurs = 1e9, bestDecode = 1e9, bestScaled = 1e9;
  auto peer = [&](const std::string& options) {
    const std::string cmd = std::string(VYX_FFMPEG_PROGRAM) +
                            " -hide_banner -nostdin -benchmark -threads 1 -c:v mpeg4 -f m4v -i " + m4v + " " + options +
                            " -f null - 2>&1";
    std::string out;
    const int rc = vyx::testing::RunCommand(cmd, &out);
    const double cpu = vyx::testing::FfmpegBenchmarkCpu(out);
    if (rc != 0 || cpu <= 0) {
      std::fprintf(stderr, "ffmpeg failed (%d):\n%s\n", rc, out.c_str());
      std::exit(1);
    }
    return cpu;
  };
  QOR_PLAY_Init();
  for (int r = 0; r < runs; ++r) {
    vyx::MemoryWindow window(640, 480, true);
    const int port = QOR_PLAY_OpenStream(window.hwnd(), reinterpret_cast<const STREAM_HEAD*>(head.data()), TRUE);
    if (port <= 0) {
      std::fprintf(stderr, "open failed: %d\n", port);
      return 1;
    }
    const double c0 = vyx::testing::ProcessCpuSeconds();
    for (const auto& rec : records) QOR_PLAY_InputData(port, rec.data(), static_cast<int>(rec.size()));
    const double c1 = vyx::testing::ProcessCpuSeconds();
    QOR_PLAY_CloseStream(port);
    if (window.presentCount() != frames) {
      std::fprintf(stderr, "presented %d of %d\n", window.presentCount(), frames);
      return 1;
    }
    bestOurs = std::min(bestOurs, c1 - c0);
    if (profileOnly) continue;
    bestDecode = std::min(bestDecode, peer(""));
    bestScaled = std::min(bestScaled, peer("-vf scale=640:480:flags=bicubic -pix_fmt bgra"));
  }
  QOR_PLAY_UnInit();
  std::printf("QORPlay direct input, decode + bicubic BGRA 640x480 + present: %.3f cpu s  (%.2f ms/frame)\n", bestOurs,
              bestOurs * 1000 / frames);
  if (profileOnly) return 0;
  std::printf("ffmpeg -threads 1 decode:                                     %.3f cpu s  (%.2f ms/frame)\n", bestDecode,
              bestDecode * 1000 / frames);
  std::printf("ffmpeg -threads 1 decode + scale bicubic 640x480 + BGRA:      %.3f cpu s  (%.2f ms/frame)\n", bestScaled,
              bestScaled * 1000 / frames);
  std::printf("ratio QORPlay / ffmpeg with the same scale (best of %d): %.2f (goal at most 1.1)\n", runs,
              bestOurs / bestScaled);
  std::printf("ratio QORPlay / ffmpeg decode alone:                     %.2f\n", bestOurs / bestDecode);
  return 0;
}
