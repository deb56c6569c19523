#pragma once
// Pictures that carry their own number, so that a test reads which picture a
// pane really shows: picture n shows n in binary, bit k is cell k (8 pixels
// wide) white, on a 128 x 16 picture.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window/picture.h"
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
// `keyEvery` pictures; the stream is written into `folder` on the way.
inline std::vector<std::vector<uint8_t>> Units(const std::string& folder, bool hevc, int first, int count, int rate,
                                               int keyEvery) {
  const std::string es = folder + "/numbered_" + (hevc ? "h265_" : "h264_") + std::to_string(first) + "_" +
                         std::to_string(count) + (hevc ? ".hevc" : ".h264");
  const std::string key = std::to_string(keyEvery);
  const std::string codec = hevc ? "-c:v libx265 -x265-params log-level=error:keyint=" + key + ":min-keyint=" + key +
                                       ":scenecut=0:open-gop=0:bframes=0:repeat-headers=1 -f hevc "
                                 : "-c:v libx264 -g " + key + " -bf 0 -x264-params scenecut=0:min-keyint=" + key +
                                       " -f h264 ";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i \"color=c=black:size=128x16:rate=" + std::to_string(rate) +
                          ",format=gray,geq=lum='255*mod(floor((N+" + std::to_string(first) +
                          ")/pow(2\\,floor(X/8)))\\,2)',format=yuv420p\" -frames:v " + std::to_string(count) +
                          " -crf 10 " + codec + es;
  if (vyx::testing::RunCommand(cmd) != 0) return {};
  return vyx::testing::SplitAccessUnits(vyx::testing::ReadFileBytes(es), hevc);
}

}  // namespace numbered
