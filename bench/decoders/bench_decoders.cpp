// Decode throughput of the H.264 and HEVC plug-ins, fed through
// MDecode_InputData into a memory window, against the ffmpeg program on the
// same 1080p clip in the same run:
//   0. window of no size (decoding only)  vs  ffmpeg -threads 1 -i clip -f null -
//   1. window of the picture size  vs  the same, and vs ffmpeg converting to BGRA
//   2. window of 1280x720          vs  ffmpeg -threads 1 -i clip
//                                      -vf scale=1280:720:flags=bilinear -pix_fmt bgra -f null -
// Times are CPU seconds (user + system): ours from getrusage around the run,
// ffmpeg's from its -benchmark line (which leaves out its start-up). Each side
// runs seven times, in turns; the best time counts. (A window of no size keeps
// the H.264 plug-in from scaling at all; the HEVC plug-in then paints at the
// picture's own size.) Ratio = ffmpeg time / our time (above 1: less CPU than
// ffmpeg).
extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plugins/include/mdecode.h"
#include "platform/base/dynlib.h"
#include "platform/window/window.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

namespace {

struct Api {
  decltype(&MDecode_Init) init;
  decltype(&MDecode_CreateHandle) create;
  decltype(&MDecode_OpenStream) open;
  decltype(&MDecode_InputData) input;
  decltype(&MDecode_SetVideoWnd) setWnd;
  decltype(&MDecode_SetDisplayMode) setMode;
  decltype(&MDecode_Stop) stop;
  decltype(&MDecode_DestroyHandle) destroy;
};

bool load(int tag, Api* a) {
  const std::string t = std::to_string(tag);
  vyx::LibraryHandle lib = vyx::OpenLibrary(std::string(VYX_PLUGIN_DIR) + "/Decoder_" + t + "/Decoder_" + t + ".so");
  if (!lib) return false;
  a->init = vyx::LibraryFunction<decltype(a->init)>(lib, "MDecode_Init");
  a->create = vyx::LibraryFunction<decltype(a->create)>(lib, "MDecode_CreateHandle");
  a->open = vyx::LibraryFunction<decltype(a->open)>(lib, "MDecode_OpenStream");
  a->input = vyx::LibraryFunction<decltype(a->input)>(lib, "MDecode_InputData");
  a->setWnd = vyx::LibraryFunction<decltype(a->setWnd)>(lib, "MDecode_SetVideoWnd");
  a->setMode = vyx::LibraryFunction<decltype(a->setMode)>(lib, "MDecode_SetDisplayMode");
  a->stop = vyx::LibraryFunction<decltype(a->stop)>(lib, "MDecode_Stop");
  a->destroy = vyx::LibraryFunction<decltype(a->destroy)>(lib, "MDecode_DestroyHandle");
  a->init();
  return true;
}

std::vector<std::vector<uint8_t>> units(const std::string& path, bool whole) {
  std::vector<std::vector<uint8_t>> out;
  if (whole) {
    // The H.264 plug-in parses the stream itself: feed it in 64 KiB pieces.
    const auto bytes = vyx::testing::ReadFileBytes(path);
    for (size_t at = 0; at < bytes.size(); at += 65536)
      out.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + 65536));
    return out;
  }
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    out.emplace_back(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return out;
}

double ours(const Api& a, const std::vector<std::vector<uint8_t>>& us, int w, int h, int* presents) {
  vyx::MemoryWindow wnd(w, h, true);
  void* hd = a.create();
  a.open(hd, nullptr, 0);
  a.setWnd(hd, wnd.hwnd());
  a.setMode(hd, 1);
  const double t0 = vyx::testing::ProcessCpuSeconds();
  for (const auto& u : us) a.input(hd, u.data(), static_cast<uint32_t>(u.size()), 32, 0, 0);
  a.stop(hd);
  const double s = vyx::testing::ProcessCpuSeconds() - t0;
  *presents = wnd.presentCount();
  a.destroy(hd);
  return s;
}

double ffmpeg(const std::string& path, const std::string& options) {
  std::string out;
  vyx::testing::RunCommand(std::string(VYX_FFMPEG) + " -nostdin -hide_banner -benchmark -threads 1 -i '" + path + "' " +
                               options + " -f null - 2>&1",
                           &out);
  return vyx::testing::FfmpegBenchmarkCpu(out);
}

// Best of seven runs of each side, taken in turns so that a busy moment of
// the machine weighs on both.
template <typename A, typename B>
std::pair<double, double> bestPair(A ours, B peer) {
  double o = 1e9, p = 1e9;
  for (int i = 0; i < 7; ++i) {
    o = std::min(o, ours());
    p = std::min(p, peer());
  }
  return {o, p};
}

}  // namespace

int main(int argc, char** argv) {
  // Profiling: `bench_decoders <tag> <width> <height>` runs only our side of
  // one case, twenty times.
  const int onlyTag = argc > 3 ? std::atoi(argv[1]) : 0;
  struct Plugin {
    int tag;
    vyx::testing::ClipSpec spec;
  };
  vyx::testing::ClipSpec h264{"h264", 1920, 1080, 120, true};
  h264.pattern = "testsrc2";
  vyx::testing::ClipSpec hevc{"hevc", 1920, 1080, 60, true};
  hevc.pattern = "testsrc2";
  std::printf("%-11s %-28s %12s %14s %8s\n", "plug-in", "case", "ours (cpu s)", "ffmpeg (cpu s)", "ratio");
  for (const Plugin& p : {Plugin{98, h264}, Plugin{99, hevc}}) {
    Api api;
    if (!load(p.tag, &api)) {
      std::printf("Decoder_%d: cannot load\n", p.tag);
      return 1;
    }
    const std::string path = vyx::testing::MakeClip(p.spec);
    if (path.empty()) {
      std::printf("cannot make the clip with ffmpeg\n");
      return 1;
    }
    const auto us = units(path, p.tag == 98);
    int presents = 0;
    if (onlyTag) {
      if (p.tag != onlyTag) continue;
      double best = 1e9;
      for (int i = 0; i < 20; ++i)
        best = std::min(best, ours(api, us, std::atoi(argv[2]), std::atoi(argv[3]), &presents));
      std::printf("Decoder_%d %sx%s: %.3f cpu s (%d pictures shown)\n", p.tag, argv[2], argv[3], best, presents);
      continue;
    }
    const auto [o0, f0] = bestPair([&] { return ours(api, us, 0, 0, &presents); }, [&] { return ffmpeg(path, ""); });
    std::printf("Decoder_%d  %-28s %10.3f %10.3f %8.2f   (%d pictures shown)\n", p.tag, "decode, window of no size", o0,
                f0, f0 / o0, presents);
    const auto [o1, f1] = bestPair([&] { return ours(api, us, 1920, 1080, &presents); },
                                   [&] { return ffmpeg(path, ""); });
    std::printf("Decoder_%d  %-28s %10.3f %10.3f %8.2f   (%d pictures shown)\n", p.tag, "decode, 1920x1080 window", o1,
                f1, f1 / o1, presents);
    // The same work on both sides: ffmpeg converting every picture to BGRA too.
    const double f1c =
        bestPair([] { return 1e9; }, [&] { return ffmpeg(path, "-sws_flags bilinear -pix_fmt bgra"); }).second;
    std::printf("Decoder_%d  %-28s %10.3f %10.3f %8.2f\n", p.tag, "  vs ffmpeg to BGRA 1080p", o1, f1c, f1c / o1);
    const auto [o2, f2] = bestPair([&] { return ours(api, us, 1280, 720, &presents); },
                                   [&] { return ffmpeg(path, "-vf scale=1280:720:flags=bilinear -pix_fmt bgra"); });
    std::printf("Decoder_%d  %-28s %10.3f %10.3f %8.2f   (%d pictures shown)\n", p.tag, "decode + scale to 1280x720",
                o2, f2, f2 / o2, presents);
  }
  return 0;
}
