#pragma once
// Pictures that carry their own number, so that a test reads which picture a
// pane really shows: picture n shows n in binary, bit k is cell k (8 pixels
// wide) white, on a 128 x 16 picture.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plexdec/mediafile.h"
#include "platform/window/picture.h"
#include "platform/window/window.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

namespace numbered {

constexpr int kWidth = 128, kHeight = 16;

// The number a picture of kWidth x kHeight shows; -1 for another size.
inline int FrameNumberOf(const vyx::Picture& pic) {
  if (pic.width != kWidth || pic.height != kHeight) return -1;
  int n = 0;
  const size_t row = static_cast<size_t>(kHeight / 2) * kWidth * 4;
  for (int k = 0; k < kWidth / 8; ++k)
    if (pic.pixels[row + static_cast<size_t>(8 * k + 4) * 4 + 1] > 128) n |= 1 << k;
  return n;
}

// The access units of pictures first .. first + count - 1 at `rate` a
// second, H.264 or (hevc) H.265, a key frame with its parameter sets every
// `keyEvery` pictures (H.264 only: or at the pictures `keyFrames` names, when
// it names any); the stream is written into `folder` on the way.
inline std::vector<std::vector<uint8_t>> Units(const std::string& folder, bool hevc, int first, int count, int rate,
                                               int keyEvery, const std::vector<int>& keyFrames = {}) {
  std::string forced;
  for (int k : keyFrames) forced += (forced.empty() ? "" : ",") + std::to_string(static_cast<double>(k) / rate);
  const std::string es = folder + "/numbered_" + (hevc ? "h265_" : "h264_") + std::to_string(first) + "_" +
                         std::to_string(count) + "_" + std::to_string(keyEvery) + "_" +
                         std::to_string(keyFrames.size()) + (hevc ? ".hevc" : ".h264");
  const std::string key = std::to_string(keyEvery);
  const std::string codec = hevc ? "-c:v libx265 -x265-params log-level=error:keyint=" + key + ":min-keyint=" + key +
                                       ":scenecut=0:open-gop=0:bframes=0:repeat-headers=1 -f hevc "
                            : !forced.empty()
                                ? "-c:v libx264 -g 100000 -bf 0 -forced-idr 1 -force_key_frames " + forced +
                                      " -x264-params scenecut=0:min-keyint=1 -f h264 "
                                : "-c:v libx264 -g " + key + " -bf 0 -x264-params scenecut=0:min-keyint=" + key +
                                      " -f h264 ";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"color=c=black:size=128x16:rate=" + std::to_string(rate) +
                          ",format=gray,geq=lum='255*mod(floor((N+" + std::to_string(first) +
                          ")/pow(2\\,floor(X/8)))\\,2)',format=yuv420p\" -frames:v " + std::to_string(count) +
                          " -crf 10 " + codec + es;
  if (vyx::testing::RunCommand(cmd) != 0) return {};
  return vyx::testing::SplitAccessUnits(vyx::testing::ReadFileBytes(es), hevc);
}

// The A-law byte of the sound that goes with picture n: the sound heard
// tells which picture's it is (n modulo 128).
inline char SoundCodeOf(int n) { return static_cast<char>(0x80 | (n & 0x7F)); }

// An .nvm recording of `units` (33, H.264 chunks), picture i at timesMs[i].
// With `sound`, each picture is followed by the sound of its time (8, A-law
// at 8 kHz, as long as the picture lasts; all of it SoundCodeOf(i)).
inline void WriteNvm(const std::string& path, const std::vector<std::vector<uint8_t>>& units,
                     const std::vector<int64_t>& timesMs, bool sound = false) {
  MediaFileWriter w;
  w.open(path.c_str());
  MediaFileHeader h{};
  MediaFileWriter::initFileHeader(h, 98, false);
  w.writeHeader(h);
  std::vector<char> alaw;
  for (size_t i = 0; i < units.size(); ++i) {
    const int64_t t = timesMs[i];
    w.writeData(reinterpret_cast<const char*>(units[i].data()), static_cast<int>(units[i].size()), 33, t);
    if (!sound) continue;
    const int64_t lasts = i + 1 < units.size() ? timesMs[i + 1] - t : i > 0 ? t - timesMs[i - 1] : 40;
    alaw.assign(static_cast<size_t>(lasts) * 8, SoundCodeOf(static_cast<int>(i)));
    w.writeData(alaw.data(), static_cast<int>(alaw.size()), 8, t);
  }
  w.writeTail();
  w.close();
}

// The same with the first picture at `startMs` and one every `frameMs`.
inline void WriteNvm(const std::string& path, const std::vector<std::vector<uint8_t>>& units, int64_t startMs,
                     int frameMs, bool sound = false) {
  std::vector<int64_t> times(units.size());
  for (size_t i = 0; i < units.size(); ++i) times[i] = startMs + static_cast<int64_t>(i) * frameMs;
  WriteNvm(path, units, times, sound);
}

// A window that writes down the number of every picture presented into it
// (black and other plain pictures, presented by view, are not written
// down). `onPresent` runs first, on the presenting thread, with the number;
// `onClientSize` whenever the window's size is asked (before each picture is
// decoded). Both are set before play starts.
class NumberingWindow : public vyx::MemoryWindow {
 public:
  explicit NumberingWindow(bool anyThread = false) : MemoryWindow(kWidth, kHeight, anyThread) {}
  std::function<void(int frame)> onPresent;
  std::function<void()> onClientSize;

  void presentOwned(vyx::Picture& picture) override {
    const int n = FrameNumberOf(picture);
    if (onPresent) onPresent(n);
    {
      std::lock_guard<std::mutex> lk(m_);
      shown_.push_back(n);
    }
    MemoryWindow::presentOwned(picture);
  }
  SIZE clientSize() override {
    if (onClientSize) onClientSize();
    return MemoryWindow::clientSize();
  }
  std::vector<int> shown() const {
    std::lock_guard<std::mutex> lk(m_);
    return shown_;
  }
  size_t shownCount() const {
    std::lock_guard<std::mutex> lk(m_);
    return shown_.size();
  }
  // The number of the picture shown last (-1 before one).
  int frame() const { return FrameNumberOf(lastPicture()); }

 private:
  mutable std::mutex m_;
  std::vector<int> shown_;
};

}  // namespace numbered
