#pragma once
// What the playback engine benchmarks share: recordings made with ffmpeg in
// three forms (the raw stream, an indexed MP4 for ffmpeg and the .nvm the
// engine plays) whose pictures carry their frame number as a bar code, panes
// that read that number from every picture presented, and the CPU time of
// ffmpeg processes run side by side.
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plexdec/mediafile.h"
#include "platform/base/clock.h"
#include "platform/window/window.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

namespace vyx::bench {

// The recordings start on a whole second, one picture every 40 ms.
constexpr int64_t kRecordingStartMs = 1700000000000LL;
constexpr int kFrameMs = 40;

// The bar code: kBarBits blocks of kBarBlock x kBarBlock pixels across the
// top left of the full picture, white for a set bit of the frame number.
constexpr int kBarBits = 16;
constexpr int kBarBlock = 64;

struct Recording {
  std::string es;   // Annex-B stream
  std::string mp4;  // the same pictures, indexed, for ffmpeg's seek
  std::string nvm;  // the same pictures as the engine's recording
  size_t pictures = 0;
  int width = 0;
  int height = 0;
};

inline double TimevalSeconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User + system seconds of the children waited for so far.
inline double ChildrenCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return TimevalSeconds(ru.ru_utime) + TimevalSeconds(ru.ru_stime);
}

// How a recording departs from a plain one: the second picture `firstGapMs`
// after the first (then kFrameMs apart, as a recorder that stamps pictures as
// they arrive writes them); key pictures at the pictures `keyFrames` names
// (scene cuts) in place of every keyEvery; with `sound`, each picture followed
// by kFrameMs of A-law sound all of SoundCodeOf(picture); with
// `soundAfterSecond` too, each second's sound stored behind its pictures, as
// recorders write it.
struct RecordingOptions {
  int firstGapMs = kFrameMs;
  std::vector<int> keyFrames;
  bool sound = false;
  bool soundAfterSecond = false;
};

// The A-law byte of picture n's sound (n modulo 128).
inline char SoundCodeOf(int n) { return static_cast<char>(0x80 | (n & 0x7F)); }

// The media time of picture n from the recording's start, in ms.
inline int64_t PictureMs(const RecordingOptions& o, int n) {
  return n == 0 ? 0 : int64_t{n} * kFrameMs + o.firstGapMs - kFrameMs;
}

// Makes `seconds` of testsrc2 at width x height, 25 pictures/s, a key frame
// every `keyEvery` pictures and no B pictures (as recorders send), H.265 or
// H.264. Returns false when ffmpeg fails.
// With VYX_BENCH_CACHE set to a folder, recordings are kept there and made
// only once for repeated runs.
inline bool MakeRecording(const vyx::testing::TempDir& dir, const std::string& name, bool hevc, int width, int height,
                          int seconds, int keyEvery, Recording* out, const RecordingOptions& opt = {}) {
  const char* cache = std::getenv("VYX_BENCH_CACHE");
  std::string forced;
  for (int k : opt.keyFrames) forced += (forced.empty() ? "" : ",") + std::to_string(k * kFrameMs / 1000.0);
  const std::string variant = (opt.firstGapMs != kFrameMs ? "-gap" + std::to_string(opt.firstGapMs) : "") +
                              (opt.keyFrames.empty() ? "" : "-cuts" + std::to_string(opt.keyFrames.size())) +
                              (opt.sound ? "-sound" : "") + (opt.soundAfterSecond ? "-after" : "");
  const std::string base = cache ? std::string(cache) + "/" + name + (hevc ? "-h265-" : "-h264-") +
                                       std::to_string(width) + "x" + std::to_string(height) + "-" +
                                       std::to_string(seconds) + "s-" + std::to_string(keyEvery) + variant
                                 : dir.file(name + variant);
  out->es = base + (hevc ? ".h265" : ".h264");
  out->mp4 = base + ".mp4";
  out->nvm = base + ".nvm";
  out->width = width;
  out->height = height;
  if (cache && access(out->nvm.c_str(), R_OK) == 0 && access(out->mp4.c_str(), R_OK) == 0) {
    out->pictures = vyx::testing::SplitAccessUnits(vyx::testing::ReadFileBytes(out->es), hevc).size();
    return out->pictures > 0;
  }
  const std::string key = forced.empty() ? std::to_string(keyEvery) : "100000";
  const std::string minKey = forced.empty() ? key : "1";
  const std::string codec =
      (hevc ? "-c:v libx265 -preset veryfast -x265-params log-level=error:bframes=0:scenecut=0:keyint=" + key +
                  ":min-keyint=" + minKey
            : "-c:v libx264 -preset veryfast -bf 0 -sc_threshold 0 -g " + key) +
      (forced.empty() ? "" : " -forced-idr 1 -force_key_frames " + forced);
  const int frames = seconds * 1000 / kFrameMs;
  const int barWidth = kBarBits * kBarBlock;
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                          std::to_string(height) + ":rate=25 -f rawvideo -pix_fmt gray -s " + std::to_string(barWidth) +
                          "x" + std::to_string(kBarBlock) +
                          " -framerate 25 -i pipe:0 -filter_complex '[0][1]overlay=0:0:shortest=1' -frames:v " +
                          std::to_string(frames) + " " + codec + " -pix_fmt yuv420p -f " + (hevc ? "hevc " : "h264 ") +
                          out->es;
  FILE* pipe = popen(cmd.c_str(), "w");
  if (!pipe) return false;
  std::vector<uint8_t> bar(static_cast<size_t>(barWidth) * kBarBlock);
  for (int n = 0; n < frames; ++n) {
    for (int y = 0; y < kBarBlock; ++y)
      for (int x = 0; x < barWidth; ++x)
        bar[static_cast<size_t>(y) * barWidth + x] = ((n >> (x / kBarBlock)) & 1) ? 235 : 16;
    if (std::fwrite(bar.data(), 1, bar.size(), pipe) != bar.size()) break;
  }
  if (pclose(pipe) != 0) return false;
  if (vyx::testing::RunCommand("ffmpeg -v error -y -framerate 25 -f " + std::string(hevc ? "hevc" : "h264") + " -i " +
                               out->es + " -c copy " + out->mp4) != 0)
    return false;
  const auto units = vyx::testing::SplitAccessUnits(vyx::testing::ReadFileBytes(out->es), hevc);
  out->pictures = units.size();
  MediaFileWriter w;
  if (!w.open(out->nvm.c_str())) return false;
  MediaFileHeader h{};
  MediaFileWriter::initFileHeader(h, hevc ? 99 : 98, false);
  w.writeHeader(h);
  std::vector<char> alaw(static_cast<size_t>(kFrameMs) * 8);
  auto writeSound = [&](size_t n) {
    std::fill(alaw.begin(), alaw.end(), SoundCodeOf(static_cast<int>(n)));
    w.writeData(alaw.data(), static_cast<int>(alaw.size()), 8, kRecordingStartMs + PictureMs(opt, static_cast<int>(n)));
  };
  const size_t perSecond = 1000 / kFrameMs;
  for (size_t n = 0; n < units.size(); ++n) {
    const int64_t t = kRecordingStartMs + PictureMs(opt, static_cast<int>(n));
    w.writeData(reinterpret_cast<const char*>(units[n].data()), static_cast<int>(units[n].size()), 33, t);
    if (!opt.sound) continue;
    if (!opt.soundAfterSecond) {
      writeSound(n);
    } else if ((n + 1) % perSecond == 0 || n + 1 == units.size()) {
      for (size_t k = n - n % perSecond; k <= n; ++k) writeSound(k);
    }
  }
  w.writeTail();
  return true;
}

// The frame number in a picture scaled from a sourceWidth-wide recording;
// -1 when the picture is too small to carry it.
inline int FrameNumberOf(const PictureView& pic, int sourceWidth) {
  const int block = kBarBlock * pic.width / sourceWidth;
  if (block < 2 || kBarBits * block > pic.width || block > pic.height) return -1;
  int n = 0;
  for (int bit = 0; bit < kBarBits; ++bit) {
    const uint8_t* px = pic.row(block / 2) + static_cast<size_t>(bit * block + block / 2) * 4;
    if (px[1] > 128) n |= 1 << bit;
  }
  return n;
}

// A screenless pane that notes the frame number and the time of every picture
// presented into it.
class FramePane : public vyx::MemoryWindow {
 public:
  FramePane(int width, int height, int sourceWidth) : MemoryWindow(width, height), sourceWidth_(sourceWidth) {}

  void presentOwned(Picture& picture) override {
    note(picture.view());
    MemoryWindow::presentOwned(picture);
  }
  void present(const PictureView& picture) override {
    note(picture);
    MemoryWindow::present(picture);
  }

  // Frame number and monotonic µs of the newest picture (-1 before one).
  int lastFrame() const { return lastFrame_.load(); }
  int64_t lastPresentUs() const { return lastUs_.load(); }
  // Waits for picture `frame`: arrivedUs() is the monotonic µs it was first
  // presented (0 while it has not), strays() the other pictures presented
  // after returned() was called and before it.
  void await(int frame) {
    arrivedUs_.store(0);
    strays_.store(0);
    returnedUs_.store(INT64_MAX);
    awaited_.store(frame);
  }
  // The call that asked for the awaited picture has returned: from now on
  // any other picture counts as a stray.
  void returned() { returnedUs_.store(vyx::MonotonicUs()); }
  int64_t arrivedUs() const { return arrivedUs_.load(); }
  int strays() const { return strays_.load(); }
  // The longest time between two pictures since the last call.
  int64_t takeLongestGapUs() { return longestGapUs_.exchange(0); }

  // From now on every picture presented is written down (monotonic µs and
  // frame number), up to `capacity` of them.
  struct Shown {
    int64_t us;
    int frame;
  };
  void startLog(size_t capacity) {
    logged_.store(0);
    log_.assign(capacity, Shown{0, -1});
    logging_.store(true);
  }
  // The pictures written down since startLog (call once presenting stopped
  // or from the presenting thread's point of view: entries below the count
  // are complete).
  std::vector<Shown> log() const {
    const size_t n = std::min(logged_.load(std::memory_order_acquire), log_.size());
    return {log_.begin(), log_.begin() + static_cast<long>(n)};
  }
  void stopLog() { logging_.store(false); }

 private:
  void note(const PictureView& pic) {
    const int n = FrameNumberOf(pic, sourceWidth_);
    const int64_t now = vyx::MonotonicUs();
    const int64_t previous = lastUs_.exchange(now);
    if (previous != 0 && now - previous > longestGapUs_.load()) longestGapUs_.store(now - previous);
    lastFrame_.store(n);
    if (logging_.load()) {
      const size_t i = logged_.load(std::memory_order_relaxed);
      if (i < log_.size()) {
        log_[i] = Shown{now, n};
        logged_.store(i + 1, std::memory_order_release);
      }
    }
    if (awaited_.load() < 0 || arrivedUs_.load() != 0) return;
    if (n == awaited_.load()) arrivedUs_.store(now);
    else if (now >= returnedUs_.load()) strays_.fetch_add(1);
  }

  const int sourceWidth_;
  std::atomic<int> lastFrame_{-1};
  std::atomic<int64_t> lastUs_{0};
  std::atomic<int> awaited_{-2};
  std::atomic<int64_t> arrivedUs_{0};
  std::atomic<int> strays_{0};
  std::atomic<int64_t> longestGapUs_{0};
  std::atomic<int64_t> returnedUs_{INT64_MAX};
  std::atomic<bool> logging_{false};
  std::atomic<size_t> logged_{0};
  std::vector<Shown> log_;  // written by the one presenting thread
};

}  // namespace vyx::bench
