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
// x16, synchronised, then each on its own: 6 with a key picture every 2 s,
// 2 of the same whose second picture came 5 ms after the first and 2 whose
// second came 200 ms after it (then 40 ms apart), 2 with key pictures at
// scene cuts 0.5 to 12 s apart, 2 with one every 10 s and 2 with only their
// first. The time they are to show is
// known from outside the engine: the panes are paused, sought to a time,
// sped up and resumed, and from then on that time runs at the speed from the
// moment the resume returned (each on its own: the resumes of all 16 panes
// take well under a millisecond).
// For each speed: pictures presented per second per pane; how far each
// picture is behind the shared time as it is presented (median and worst, in
// seconds of media) and how far the newest picture of a pane is behind at
// any moment (sampled every 5 ms); and the spread between panes, the largest
// difference between the pictures two panes show at one moment (of the panes
// with a key picture every 2 s); and how many panes were at their end before
// the shared time was. After x16 the panes go back to x1 while playing: how
// soon each shows every picture again, how far behind the shared time it
// is some seconds later, and how far the sound of the first pane is from its
// picture from a second after the return on (a sound device stand-in plays a
// 40 ms block every 40 ms; each picture's sound names its picture).
//
// The sound at normal speed: recorder blocks with their sound behind each
// second's pictures or between them, and an .nvm with sound behind every
// picture, 1 to 16 panes from their start; the blocks of the first pane's
// sound heard of those due (a block every 40 ms).
//
//   playsdk_bench [--engine-only] [h264|h265|h265-1440|fast-h264|fast-h265|sound|all]
//   (--engine-only for profiling the engine; the default runs all walls)
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/playsdk/playbench.h"
#include "platform/audio/waveio.h"
#include "sound/voice/companding.h"
#include "playsdk/vyxplaysdk.h"
#include "testing/recorder/recorderdisk.h"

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

// A stand-in for the sound device that plays in real time: every 40 ms it
// finishes the oldest block it holds and notes which picture's sound that was
// (modulo 128) and the picture the listened pane showed then.
class SoundStandIn {
 public:
  struct Heard {
    int sound, screenFrom, screenTo;  // the pictures on screen as the block began and ended
    int64_t us;
    bool anySound;  // the block is not silence
  };
  // One for the whole run: the engine keeps the device it opened first.
  static SoundStandIn& instance() {
    static SoundStandIn device;
    return device;
  }
  void listen(const vyx::bench::FramePane* pane) { listened_ = pane; }
  SoundStandIn() {
    vyx::audio::MemoryAudio::Use(true);
    vyx::audio::MemoryAudio::AutoComplete(false);
    thread_ = std::thread([this] { run(); });
  }
  ~SoundStandIn() {
    stop_ = true;
    thread_.join();
    vyx::audio::MemoryAudio::AutoComplete(true);
  }
  std::vector<Heard> since(int64_t us) {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<Heard> h;
    for (const Heard& x : heard_)
      if (x.us >= us) h.push_back(x);
    return h;
  }
  // Blocks played from `fromUs` to `toUs` that carried sound.
  int soundBlocks(int64_t fromUs, int64_t toUs) {
    std::lock_guard<std::mutex> lk(m_);
    int n = 0;
    for (const Heard& x : heard_) n += x.us >= fromUs && x.us < toUs && x.anySound;
    return n;
  }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      const vyx::bench::FramePane* before = listened_.load();
      const int screenFrom = before ? before->lastFrame() : -1;
      next += std::chrono::milliseconds(40);
      std::this_thread::sleep_until(next);
      if (vyx::audio::MemoryAudio::OutputCount() == 0) continue;
      auto out = vyx::audio::MemoryAudio::Output(0);
      const vyx::bench::FramePane* listened = listened_.load();
      const int screen = listened ? listened->lastFrame() : -1;
      if (!out->completeNext()) continue;
      const std::vector<uint8_t> played = out->played();
      if (played.size() < 2) continue;
      const auto sample = static_cast<int16_t>(played[played.size() - 2] | played[played.size() - 1] << 8);
      const size_t blockBytes = std::min<size_t>(played.size(), 1280);
      const bool anySound = std::any_of(played.end() - static_cast<long>(blockBytes), played.end(),
                                        [](uint8_t b) { return b != 0; });
      std::lock_guard<std::mutex> lk(m_);
      heard_.push_back({CodeOf(sample), screenFrom, screen, vyx::MonotonicUs(), anySound});
    }
  }
  // The picture (modulo 128) whose A-law code decodes to `sample`.
  static int CodeOf(int16_t sample) {
    for (int n = 0; n < 128; ++n)
      if (vyx::voice::AlawToLinear(static_cast<uint8_t>(vyx::bench::SoundCodeOf(n))) == sample) return n;
    return -1;
  }
  std::atomic<const vyx::bench::FramePane*> listened_{nullptr};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<Heard> heard_;
};

// How the sound of the listened pane went from `fromUs` to `toUs`: blocks
// heard of those due (one every 40 ms), and how far the sound heard was from
// the picture on screen (the nearer of those shown as the block began and
// ended, in pictures), or that none was heard.
void ReportSound(SoundStandIn& device, int64_t fromUs, int64_t toUs, bool pictureCodes) {
  const int due = static_cast<int>((toUs - fromUs) / 40000);
  const int heard = device.soundBlocks(fromUs, toUs);
  if (heard == 0) {
    std::printf("none heard of %d blocks due", due);
    return;
  }
  std::printf("heard %d of %d blocks due (%.0f %%)", heard, due, 100.0 * heard / std::max(1, due));
  if (!pictureCodes) return;
  std::vector<int> apart;
  for (const auto& h : device.since(fromUs)) {
    if (h.us >= toUs) break;
    if (h.sound < 0) continue;
    const int a = (h.screenFrom - h.sound + 128 + 64) % 128 - 64, b = (h.screenTo - h.sound + 128 + 64) % 128 - 64;
    apart.push_back(std::abs(a) < std::abs(b) ? a : b);
  }
  if (apart.empty()) return;
  std::sort(apart.begin(), apart.end(), [](int x, int y) { return std::abs(x) < std::abs(y); });
  std::printf("; against its picture: median %d, worst %d pictures", apart[apart.size() / 2], apart.back());
}

int RunWall(const Wall& wall, bool engineOnly) {
  vyx::testing::TempDir dir;
  vyx::bench::Recording rec;
  std::printf("\n== %d panes of %dx%d 25/s %s: making a %d s recording...\n", wall.panes, wall.width, wall.height,
              wall.hevc ? "H.265" : "H.264", kSeconds);
  std::fflush(stdout);
  vyx::bench::RecordingOptions options;
  options.sound = true;
  options.soundAfterSecond = true;  // as recorders store it
  if (!vyx::bench::MakeRecording(dir, "clip", wall.hevc, wall.width, wall.height, kSeconds, 50, &rec, options)) {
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
  VYXP_PlaySound(handles[0]);
  SoundStandIn& device = SoundStandIn::instance();
  device.listen(panes[0].get());
  const int64_t startUs = vyx::MonotonicUs();
  for (int i = 0; i < wall.panes; ++i) VYXP_Play(handles[i], panes[i]->hwnd());
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  const int64_t soundFromUs = vyx::MonotonicUs();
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
  device.listen(nullptr);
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
  std::printf("sound of pane 0 at x1 (stored behind each second's pictures): ");
  ReportSound(device, soundFromUs, nowUs, true);
  std::printf("\n");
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
constexpr int kFastSeconds = 90;    // length of the recordings
constexpr int kFastFromSecond = 2;  // where each speed starts
constexpr int kSampleUs = 5000;
constexpr int kBackMs = 6000;    // played at x1 after x16
constexpr int kEveryInRow = 10;  // pictures in a row that count as every picture again

// The panes of a fast wall: most with a key picture every 2 s, some with one
// every 10 s and some with only their first (low-bitrate recorder modes).
struct FastKind {
  const char* name;
  int keyEvery;  // pictures; 0: only the first; -1: at scene cuts
  int panes;
  int firstGapMs;
};
constexpr FastKind kFastKinds[] = {{"key/2s", 50, 6, 40},  {"gap 5ms", 50, 2, 5}, {"gap 200", 50, 2, 200},
                                   {"cuts", -1, 2, 40},    {"key/10s", 250, 2, 40}, {"one key", 0, 2, 40}};

// Scene-cut key pictures 0.5 to 12 s apart over `seconds`.
std::vector<int> SceneCutKeys(int seconds) {
  std::vector<int> keys{0};
  uint32_t seed = 46;
  for (;;) {
    seed = seed * 1103515245u + 12345u;
    const int gapMs = 500 + static_cast<int>((seed >> 8) % 11501);
    const int next = keys.back() + gapMs / vyx::bench::kFrameMs;
    if (next >= seconds * 1000 / vyx::bench::kFrameMs) return keys;
    keys.push_back(next);
  }
}

struct FastRun {
  int step;       // engine speed step: 2 x4, 3 x8, 4 x16
  int settleMs;   // played before measuring
  int measureMs;  // measured
};

// Each run stays within the recording: (settle + measure) x speed + start,
// and after x16 the time back at x1.
constexpr FastRun kFastRuns[] = {{2, 1000, 8000}, {3, 1000, 5000}, {4, 1000, 4000}};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Seconds from `fromUs` to the first of kEveryInRow pictures in a row in
// `log`; -1 when there is none.
double BackToEveryPicture(const std::vector<vyx::bench::FramePane::Shown>& log, int64_t fromUs) {
  int inRow = 0;
  int64_t rowFromUs = 0;
  int previous = -2;
  for (const auto& s : log) {
    if (s.us < fromUs) continue;
    if (s.frame == previous + 1) {
      if (++inRow == kEveryInRow) return static_cast<double>(rowFromUs - fromUs) / 1e6;
    } else if (s.frame != previous) {
      inRow = 1;
      rowFromUs = s.us;
    }
    previous = s.frame;
  }
  return -1;
}

int RunFastWall(bool hevc, bool synchronised) {
  vyx::testing::TempDir dir;
  std::printf("\n== %d %s panes of 1920x1080 25/s %s at x4, x8, x16, then x1: making %d s recordings...\n", kFastPanes,
              synchronised ? "synchronised" : "unsynchronised", hevc ? "H.265" : "H.264", kFastSeconds);
  std::fflush(stdout);
  std::vector<vyx::bench::Recording> recs(std::size(kFastKinds));
  std::vector<size_t> kindOf;
  std::vector<vyx::bench::RecordingOptions> opts(std::size(kFastKinds));
  for (size_t k = 0; k < std::size(kFastKinds); ++k) {
    const int keyEvery = kFastKinds[k].keyEvery > 0 ? kFastKinds[k].keyEvery : kFastSeconds * 1000 / vyx::bench::kFrameMs;
    opts[k].firstGapMs = kFastKinds[k].firstGapMs;
    opts[k].sound = true;
    if (kFastKinds[k].keyEvery < 0) opts[k].keyFrames = SceneCutKeys(kFastSeconds);
    if (!vyx::bench::MakeRecording(dir, "fast", hevc, 1920, 1080, kFastSeconds, keyEvery, &recs[k], opts[k])) {
      std::printf("ffmpeg failed\n");
      return 1;
    }
    kindOf.insert(kindOf.end(), static_cast<size_t>(kFastKinds[k].panes), k);
  }
  const int paneW = 480, paneH = 270;
  std::vector<std::unique_ptr<vyx::bench::FramePane>> panes;
  std::vector<VYXP_HANDLE> handles(kFastPanes);
  VYXP_Synchronization(synchronised);
  for (int i = 0; i < kFastPanes; ++i) {
    panes.push_back(std::make_unique<vyx::bench::FramePane>(paneW, paneH, 1920));
    VYXP_OpenBlockFile(recs[kindOf[i]].nvm.c_str(), handles[i], 0, nullptr, nullptr);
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
  const double frameS = vyx::bench::kFrameMs / 1000.0;
  // The picture a pane of kind k shows after the seek: the first at or after
  // the time sought.
  std::vector<int> firstFrameOf(std::size(kFastKinds));
  for (size_t k = 0; k < std::size(kFastKinds); ++k)
    while (vyx::bench::PictureMs(opts[k], firstFrameOf[k]) < kFastFromSecond * 1000) ++firstFrameOf[k];
  // Picture f of a pane of kind k, in frames of kFrameMs from the start.
  auto framesOf = [&](size_t k, int f) {
    return static_cast<double>(vyx::bench::PictureMs(opts[k], f)) / vyx::bench::kFrameMs;
  };
  const int firstFrame = kFastFromSecond * 1000 / vyx::bench::kFrameMs;
  VYXP_PlaySound(handles[0]);
  SoundStandIn& device = SoundStandIn::instance();
  device.listen(panes[0].get());
  int failures = 0;
  std::printf(
      "speed | panes   | pictures/s per pane (min-max) | behind when shown: median / worst s | newest behind: worst s "
      "| spread between panes: worst s (frames) | ended early\n");
  for (const FastRun& run : kFastRuns) {
    // Paused at the start time, every pane showing its picture, at the speed.
    pause(1);
    for (size_t i = 0; i < panes.size(); ++i) panes[i]->await(firstFrameOf[kindOf[i]]);
    for (auto h : handles) VYXP_SetPlayTime(h, startSec + kFastFromSecond);
    auto allShowFirst = [&] {
      for (size_t i = 0; i < panes.size(); ++i)
        if (panes[i]->lastFrame() != firstFrameOf[kindOf[i]]) return false;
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
    for (auto& p : panes) p->startLog(1 << 17);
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
    std::vector<double> worstNewest(std::size(kFastKinds), 0.0);
    double worstSpread = 0;
    while (vyx::MonotonicUs() < measureToUs) {
      std::this_thread::sleep_for(std::chrono::microseconds(kSampleUs));
      const int64_t now = vyx::MonotonicUs();
      if (now < measureFromUs) continue;
      int lo = INT32_MAX, hi = -1;
      for (size_t i = 0; i < panes.size(); ++i) {
        const int f = panes[i]->lastFrame();
        worstNewest[kindOf[i]] = std::max(worstNewest[kindOf[i]], sharedFrames(now) - framesOf(kindOf[i], f));
        if (kindOf[i] != 0) continue;
        lo = std::min(lo, f);
        hi = std::max(hi, f);
      }
      worstSpread = std::max(worstSpread, static_cast<double>(hi - lo));
    }
    // A pane whose time is at its end before the shared time is there.
    std::vector<int> endedEarly(std::size(kFastKinds), 0);
    for (size_t i = 0; i < panes.size(); ++i)
      endedEarly[kindOf[i]] += VYXP_GetCurTime(handles[i]) >= VYXP_GetEndTime(handles[i]);
    for (size_t k = 0; k < std::size(kFastKinds); ++k) {
      std::vector<double> behind;
      double minRate = 1e9, maxRate = 0;
      for (size_t i = 0; i < panes.size(); ++i) {
        if (kindOf[i] != k) continue;
        int shown = 0;
        for (const auto& s : panes[i]->log()) {
          if (s.us < measureFromUs || s.us >= measureToUs) continue;
          ++shown;
          behind.push_back(sharedFrames(s.us) - framesOf(k, s.frame));
        }
        const double perSecond = shown * 1000.0 / run.measureMs;
        minRate = std::min(minRate, perSecond);
        maxRate = std::max(maxRate, perSecond);
      }
      std::printf("x%-4d | %-7s | %5.1f - %5.1f | %6.2f / %6.2f | %6.2f | ", 1 << run.step, kFastKinds[k].name, minRate,
                  maxRate, Median(behind) * frameS, Max(behind) * frameS, worstNewest[k] * frameS);
      if (k == 0) std::printf("%6.2f (%.0f)", worstSpread * frameS, worstSpread);
      else std::printf("%13s", "");
      std::printf(" | %d of %d\n", endedEarly[k], kFastKinds[k].panes);
      failures += endedEarly[k];
    }
    std::fflush(stdout);
    if (run.step == 4) {
      // Back at normal speed while playing: how soon each pane shows every
      // picture again (kEveryInRow in a row), and how far behind the shared
      // time it is kBackMs later.
      const int64_t switchUs = vyx::MonotonicUs();
      const double sharedAtSwitch = sharedFrames(switchUs);
      setStep(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(kBackMs));
      const int64_t endUs = vyx::MonotonicUs();
      pause(1);
      std::printf(
          "x16 -> x1 | panes   | back to every picture: median / worst s (never) | behind after %d s: worst s\n",
          kBackMs / 1000);
      // The sound of pane 0 in the first 2 s after the return (while the
      // panes catch up) and from a second after it: blocks heard of those
      // due, and against its picture.
      std::printf("          | sound of pane 0 in the first 2 s: ");
      ReportSound(device, switchUs, switchUs + 2000000, true);
      std::printf("\n          | sound of pane 0 from 1 s after: ");
      ReportSound(device, switchUs + 1000000, endUs, true);
      std::printf("\n");
      for (size_t k = 0; k < std::size(kFastKinds); ++k) {
        std::vector<double> back, behindAfter;
        int never = 0;
        for (size_t i = 0; i < panes.size(); ++i) {
          if (kindOf[i] != k) continue;
          const double s = BackToEveryPicture(panes[i]->log(), switchUs);
          if (s < 0) ++never;
          else back.push_back(s);
          behindAfter.push_back(sharedAtSwitch + static_cast<double>(endUs - switchUs) / 1000.0 / vyx::bench::kFrameMs -
                                framesOf(k, panes[i]->lastFrame()));
        }
        std::printf("          | %-7s | %6.2f / %6.2f (%d) | ", kFastKinds[k].name, Median(back), Max(back), never);
        if (synchronised) std::printf("%6.2f\n", Max(behindAfter) * frameS);
        else std::printf("(own clocks)\n");
      }
      std::fflush(stdout);
    } else {
      pause(1);
    }
    for (auto& p : panes) p->stopLog();
  }
  device.listen(nullptr);
  for (auto h : handles) VYXP_CloseFile(h);
  VYXP_Synchronization(false);
  return failures;
}

// --- sound at normal speed ----------------------------------------------------

// Recordings played at x1 from their start while a stand-in sound device
// plays a 40 ms block every 40 ms: of the blocks due while the first pane
// plays (its sound alone is on, as the player has it), how many carry sound.
// Recorder blocks of 704x576 at 25/s with A-law sound of 60 ms frames, 16-17
// a second, behind each second's pictures or between them, and an .nvm with
// a 40 ms chunk behind every picture.
int RunSoundRows() {
  namespace rec = vyx::testing::recorder;
  constexpr int kSoundSeconds = 23;
  constexpr int kSoundMeasureMs = 20000;  // 500 blocks
  vyx::testing::TempDir dir;
  struct Row {
    const char* name;
    bool nvm;
    rec::BlockSpec::SoundPlace place;
    int panes;
  };
  const Row rows[] = {
      {"recorder block, sound behind each second's pictures, 1 pane", false, rec::BlockSpec::SoundPlace::After, 1},
      {"recorder block, sound behind each second's pictures, 4 synchronised", false,
       rec::BlockSpec::SoundPlace::After, 4},
      {"recorder block, sound behind each second's pictures, 16 synchronised", false,
       rec::BlockSpec::SoundPlace::After, 16},
      {"recorder block, sound frames between the pictures, 1 pane", false, rec::BlockSpec::SoundPlace::Between, 1},
      {".nvm, 40 ms chunk behind every picture, 4 synchronised", true, rec::BlockSpec::SoundPlace::After, 4},
  };
  std::printf("\n== sound at x1 from the start: blocks of the first pane heard of those due over %d s\n",
              kSoundMeasureMs / 1000);
  std::fflush(stdout);
  vyx::bench::Recording nvm;
  vyx::bench::RecordingOptions nvmOptions;
  nvmOptions.sound = true;
  if (!vyx::bench::MakeRecording(dir, "sound", false, 1280, 720, kSoundSeconds, 50, &nvm, nvmOptions)) {
    std::printf("ffmpeg failed\n");
    return 1;
  }
  SoundStandIn& device = SoundStandIn::instance();
  for (const Row& row : rows) {
    std::string path = nvm.nvm;
    int sourceWidth = 1280;
    if (!row.nvm) {
      rec::BlockSpec spec;
      spec.startDisk = 1700028800;
      spec.seconds = kSoundSeconds;
      spec.fps = 25;
      spec.width = 704;
      spec.height = 576;
      spec.fullAudio = true;
      spec.soundPlace = row.place;
      path = dir.file("sound" + std::to_string(static_cast<int>(row.place)) + ".rqm");
      if (rec::WriteBlockFile(path, spec).fileSize == 0) {
        std::printf("%s: the block could not be written\n", row.name);
        return 1;
      }
      sourceWidth = 704;
    }
    VYXP_Synchronization(row.panes > 1);
    std::vector<std::unique_ptr<vyx::bench::FramePane>> panes;
    std::vector<VYXP_HANDLE> handles(static_cast<size_t>(row.panes));
    for (int i = 0; i < row.panes; ++i) {
      panes.push_back(std::make_unique<vyx::bench::FramePane>(480, 270, sourceWidth));
      VYXP_OpenBlockFile(path.c_str(), handles[static_cast<size_t>(i)], 0, nullptr, nullptr);
    }
    VYXP_PlaySound(handles[0]);
    device.listen(panes[0].get());
    for (int i = 0; i < row.panes; ++i) VYXP_Play(handles[static_cast<size_t>(i)], panes[static_cast<size_t>(i)]->hwnd());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int64_t fromUs = vyx::MonotonicUs();
    std::this_thread::sleep_for(std::chrono::milliseconds(kSoundMeasureMs));
    const int64_t toUs = vyx::MonotonicUs();
    device.listen(nullptr);
    for (auto h : handles) VYXP_CloseFile(h);
    VYXP_Synchronization(false);
    std::printf("%-72s | ", row.name);
    ReportSound(device, fromUs, toUs, row.nvm);
    std::printf("\n");
    std::fflush(stdout);
  }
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
  for (bool hevc : {false, true}) {
    if (which != "all" && which != (hevc ? "fast-h265" : "fast-h264")) continue;
    ++ran;
    for (bool synchronised : {true, false}) failures += RunFastWall(hevc, synchronised);
  }
  if (which == "sound") {
    ++ran;
    failures += RunSoundRows();
  }
  if (ran == 0)
    std::printf("unknown wall %s (h264, h265, h265-1440, fast-h264, fast-h265, sound or all)\n", which.c_str());
  return failures == 0 && ran > 0 ? 0 : 1;
}
