// Frames per second and Mbit/s that libAIQOR receives and assembles from the
// fake camera on loopback, against ffmpeg pulling the same stream
// ("ffmpeg -i rtsp://... -c copy -f null -") in the same run.
//
//   aiqor_bench [seconds per run]
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/aiqor.h"
#include "outside/fakecamera/fakecamera.h"

using namespace vyx::fakecam;

namespace {

// The fake camera listens on this loopback address, and both clients pull from it: AIQOR through
// AIQOR_Connect and ffmpeg through cam.RtspUrl.
const char* kAddress = "127.0.6.200";

// Camera-client callbacks add to these totals while the main thread reads them, so they are
// atomics; RunAiqor measures by taking differences between two snapshots.
std::atomic<uint64_t> g_frames{0};
std::atomic<uint64_t> g_bytes{0};
std::atomic<int> g_online{0};

// RunAiqor clears g_online before each connect and then polls it until this event arrives.
void OnEvent(int code, int, int, const ALARM_INFO*, int, int) {
  if (code == NOTIFY_DEVICE_ONLINE) g_online = 1;
}

// Relaxed increments are enough here because only the totals are read, and no other data depends
// on them.
void OnFrame(int, int, int, const STREAM_FRAME* f, int len, unsigned, unsigned, int) {
  (void)f;
  g_frames.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(static_cast<uint64_t>(len - 12), std::memory_order_relaxed);
}

struct Result {
  double fps = 0;
  double mbits = 0;
  double delivered = 0;  // frames received / frames sent in the window
};

void Sleep(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Waits up to 3 s (300 polls of 10 ms) for the login to come online, opens stream 1, lets 0.5 s
// pass, and then measures a window of `seconds`; a failed connect or open leaves the Result at
// zero.
Result RunAiqor(FakeCamera& cam, double seconds) {
  Result r;
  g_online = 0;
  int id = AIQOR_Connect(kAddress, 80, "bench", "bench", OnEvent, 0);
  if (id <= 0) {
    std::fprintf(stderr, "AIQOR_Connect failed: %d\n", id);
    return r;
  }
  // The stream is opened even when the online event never came; a failure then shows up as
  // AIQOR_OpenStream failing.
  for (int i = 0; i < 300 && !g_online; ++i) Sleep(0.01);
  int s = AIQOR_OpenStream(id, 1, OnFrame, 0);
  if (s <= 0) {
    std::fprintf(stderr, "AIQOR_OpenStream failed: %d\n", s);
    AIQOR_DisConnect(id);
    return r;
  }
  Sleep(0.5);  // past the start
  // The camera's framesSent count is taken at the same two moments, so `delivered` compares frames
  // received against frames sent over the same window.
  uint64_t f0 = g_frames, b0 = g_bytes, c0 = cam.stats().framesSent;
  auto t0 = std::chrono::steady_clock::now();
  Sleep(seconds);
  uint64_t f1 = g_frames, b1 = g_bytes, c1 = cam.stats().framesSent;
  double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  AIQOR_CloseStream(id, 1, s);
  AIQOR_DisConnect(id);
  // Example: 2500 frames and 1,000,000 bytes over 2.0 s give 1250 f/s and 1,000,000 × 8 / 2.0 /
  // 1e6 = 4.0 Mbit/s.
  r.fps = (f1 - f0) / dt;
  r.mbits = (b1 - b0) * 8.0 / dt / 1e6;
  // A camera that sent nothing in the window gives 0 instead of dividing by zero.
  r.delivered = c1 > c0 ? static_cast<double>(f1 - f0) / static_cast<double>(c1 - c0) : 0;
  return r;
}

// Starts ffmpeg with a write pipe to its stdin, so that "q" can end it, and sends its stderr to a
// log named by pid; the counts are then read from that log.
Result RunFfmpeg(FakeCamera& cam, double seconds) {
  Result r;
  std::string log = "/tmp/aiqor_bench_ffmpeg_" + std::to_string(getpid()) + ".log";
  std::string cmd = std::string(FFMPEG_PROGRAM_PATH) + " -hide_banner -loglevel info -rtsp_transport udp -i " +
                    cam.RtspUrl(1) + " -c copy -f null - 2>" + log;
  FILE* p = popen(cmd.c_str(), "w");
  if (!p) return r;
  // ffmpeg's frames all arrive between PLAY and its end: the window is that span.
  bool playing = cam.WaitForPlaying(1, 10000);
  uint64_t c0 = cam.stats().framesSent;
  auto t0 = std::chrono::steady_clock::now();
  Sleep(seconds);
  uint64_t c1 = cam.stats().framesSent;
  double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::fputs("q", p);  // ffmpeg's own way to end a run
  std::fflush(p);
  pclose(p);
  // The window and the stop run even when PLAY never came, so that ffmpeg is always ended and
  // reaped before the zero Result is returned.
  if (!playing) {
    std::fprintf(stderr, "ffmpeg never played\n");
    return r;
  }
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  std::remove(log.c_str());
  std::string text = ss.str();
  // The last progress line holds the totals: "frame= N ..." and "video:NkB".
  std::smatch m;
  double frames = 0, kb = 0;
  std::regex fr("frame=\\s*([0-9]+)");
  // Each match overwrites `frames`, so the last progress line's count is the one that remains.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), fr); it != std::sregex_iterator(); ++it)
    frames = std::stod((*it)[1]);
  std::regex vr("video:\\s*([0-9.]+)\\s*(k|K)i?B");
  if (std::regex_search(text, m, vr)) kb = std::stod(m[1]);
  r.fps = frames / dt;
  // Example: video:1000kB over 2.0 s gives 1000 × 1024 × 8 / 2.0 / 1e6 ≈ 4.10 Mbit/s.
  r.mbits = kb * 1024 * 8 / dt / 1e6;
  r.delivered = c1 > c0 ? frames / static_cast<double>(c1 - c0) : 0;
  return r;
}

}  // namespace

// The first argument sets the seconds per run and defaults to 3.0.
int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  // The write of "q" to an ffmpeg that has already exited would otherwise raise SIGPIPE and end
  // the benchmark.
  signal(SIGPIPE, SIG_IGN);
  CameraConfig cfg;
  cfg.address = kAddress;
  cfg.width = 1280;
  cfg.height = 720;
  cfg.frameRate = 25;
  cfg.quantiser = 3;
  cfg.keyInterval = 25;
  cfg.loopFrames = 50;
  cfg.keepaliveMs = 5000;
  FakeCamera cam(cfg);
  std::string err;
  if (!cam.Start(&err)) {
    std::fprintf(stderr, "fake camera: %s\n", err.c_str());
    return 1;
  }
  size_t bytes = 0;
  for (const auto& f : cam.Frames()) bytes += f.size();
  // The average frame size of the looped clip gives the table's nominal Mbit/s column: avg × 8 ×
  // rate / 1e6.
  double avg = cam.Frames().empty() ? 0 : static_cast<double>(bytes) / cam.Frames().size();
  std::printf("fake camera %s: %dx%d MPEG-4, %zu frames looped, %.0f bytes per frame on average\n", kAddress, cfg.width,
              cfg.height, cam.Frames().size(), avg);
  std::printf("%8s %10s | %9s %9s %8s | %9s %9s %8s | %7s\n", "rate", "Mbit/s", "AIQOR f/s", "Mbit/s", "recv",
              "ffmpeg f/s", "Mbit/s", "recv", "ratio");
  AIQOR_Init();
  const int rates[] = {25, 100, 400, 1000, 2500, 5000};
  for (int rate : rates) {
    // Both clients run at each rate in turn against the same camera, so each row compares them
    // under one load.
    cam.SetFrameRate(rate);
    Result a = RunAiqor(cam, seconds);
    Sleep(2.0);  // the released session's TEARDOWN
    Result f = RunFfmpeg(cam, seconds);
    Sleep(0.5);
    // The ratio is AIQOR f/s over ffmpeg f/s, and it prints 0 when ffmpeg received nothing.
    std::printf("%8d %10.1f | %9.1f %9.1f %7.1f%% | %9.1f %9.1f %7.1f%% | %7.3f\n", rate, avg * 8 * rate / 1e6, a.fps,
                a.mbits, a.delivered * 100, f.fps, f.mbits, f.delivered * 100, f.fps > 0 ? a.fps / f.fps : 0);
    std::fflush(stdout);
  }
  AIQOR_UnInit();
  cam.Stop();
  return 0;
}
