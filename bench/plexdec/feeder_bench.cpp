// Pacing of the media file player's feeder: a recording of 25 frames per
// second is played at speeds 0.5, 1, 2 and 8, and the time each frame reached
// the decoder is compared with its ideal time (first frame's arrival plus its
// timestamp distance divided by the speed).
// Usage: plexdec_feeder_bench [seconds of media (default 60)]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "plexdec/mediafile.h"
#include "plexdec/mediafileplayer.h"
#include "platform/base/dynlib.h"
#include "platform/base/fileutil.h"
#include "platform/window/window.h"
#include "plexdec/plexdec.h"

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  std::string path = vyx::TempFolder() + "/plexdec_feeder_bench.nvm";
  {
    MediaFileWriter w;
    if (!w.open(path.c_str())) return 1;
    MediaFileHeader h;
    MediaFileWriter::initFileHeader(h, 98, false);
    w.writeHeader(h);
    std::vector<char> frame(12000, 'f'), audio(320, 'a');
    const int64_t t0 = 1700000000000;
    for (int i = 0; i < seconds * 25; ++i) {
      w.writeData(frame.data(), static_cast<int>(frame.size()), 33, t0 + 40 * i);
      w.writeData(audio.data(), static_cast<int>(audio.size()), 8, t0 + 40 * i + 20);
    }
    w.close();
  }

  PlexdecLoader loader;
  loader.load(PLEXDEC_BENCH_PLUGIN_DIR);
  loader.init();
  Plexdec record;
  if (!loader.find(98, record)) {
    std::fprintf(stderr, "bench plug-in missing in %s\n", PLEXDEC_BENCH_PLUGIN_DIR);
    return 1;
  }
  void* module = record.getLibraryHandle();
  auto count = vyx::LibraryFunction<int (*)()>(module, "Bench_Count");
  auto get = vyx::LibraryFunction<void (*)(int, int64_t*, uint64_t*)>(module, "Bench_Get");
  auto reset = vyx::LibraryFunction<void (*)()>(module, "Bench_Reset");

  std::printf("%d s of media, 25 frames/s (%d frames)\n", seconds, seconds * 25);
  std::printf("speed | interval error ms: mean   p99    max | lead ms (start) | drift ms (end - start) | wall s\n");
  for (double speed : {0.5, 1.0, 2.0, 8.0}) {
    reset();
    vyx::MemoryWindow wnd(352, 288, true);
    MediaFilePlayer player;
    player.setDecoderLoader(&loader);
    if (player.OpenFile(path.c_str()) != 1) return 1;
    player.SetFileEndMsg(wnd.hwnd(), WM_USER + 1);
    player.SetScale(speed);
    player.Play();
    while (wnd.postedMessages().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    player.Stop();
    player.CloseFile();

    int n = count();
    std::vector<int64_t> at(static_cast<size_t>(n));
    std::vector<uint64_t> ts(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) get(i, &at[i], &ts[i]);
    // Each frame is handed on and then followed by the wait for its distance
    // from the one before: frame i arrives when frame i-1 is due. Interval
    // errors compare arrival gaps with those distances.
    std::vector<double> err;
    for (int i = 2; i < n; ++i) {
      double actual = (at[i] - at[i - 1]) / 1000.0;
      double ideal = static_cast<double>(ts[i - 1] - ts[i - 2]) / speed;
      err.push_back(std::fabs(actual - ideal));
    }
    std::sort(err.begin(), err.end());
    double mean = 0;
    for (double e : err) mean += e;
    mean /= err.empty() ? 1 : err.size();
    double p99 = err.empty() ? 0 : err[static_cast<size_t>(err.size() * 0.99)];
    double mx = err.empty() ? 0 : err.back();
    // Against the ideal timestamps: offset of frame i = arrival - (first
    // arrival + (ts_i - ts_0) / speed).
    auto offset = [&](int i) { return (at[i] - at[0]) / 1000.0 - static_cast<double>(ts[i] - ts[0]) / speed; };
    double lead = offset(1);
    double drift = offset(n - 1) - lead;
    std::printf("%5.1f |                    %6.3f %6.3f %6.3f | %15.1f | %22.1f | %6.1f\n", speed, mean, p99, mx, lead,
                drift, (at[n - 1] - at[0]) / 1e6);
  }
  loader.uninit();
  loader.unload();
  std::remove(path.c_str());
  return 0;
}
