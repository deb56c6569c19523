// The decoder a recording plays with, whatever the video-format setting says;
// recordings whose pictures never decode; FFmpeg's log in the debug output.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/base/bytes.h"
#include "platform/base/debuglog.h"
#include "playsdk/engine/rqmsource.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"
#include "playsdk/engine/videoprobe.h"

namespace {

namespace rec = vyx::testing::recorder;
using vyx::testing::TempDir;
using vyxplay::VideoCodec;

// Writes a two-second recording whose head carries no codec, so only the pictures can tell the
// probe the codec. With `garbled`, each non-audio frame's payload is overwritten afterwards; the
// path is returned either way.
std::string Block(const TempDir& dir, const char* name, rec::Codec codec, bool garbled = false) {
  rec::BlockSpec spec;
  spec.startDisk = 1700028800;
  spec.seconds = 2;
  spec.codec = codec;
  spec.codecMark = 4;  // the head names no codec: only the pictures tell
  const std::string path = dir.file(name);
  const rec::BlockLayout layout = rec::WriteBlockFile(path, spec);
  if (garbled) {
    // Every picture's bytes replaced by a pattern no decoder reads as one.
    std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(path);
    for (size_t i = 0; i < layout.frameOffsets.size(); ++i) {
      if (layout.frameTypes[i] == rec::kAudioFrame) continue;
      const size_t at = layout.frameOffsets[i];
      // The 32-bit little-endian count 16 bytes into each frame bounds the overwrite, which starts
      // 48 bytes in.
      const uint32_t n = vyx::ReadLE32(bytes.data() + at + 16);
      for (uint32_t k = 0; k < n; ++k) bytes[at + 48 + k] = static_cast<uint8_t>(0xA5 ^ (k * 7));
    }
    vyx::testing::WriteFileBytes(path, bytes);
  }
  return path;
}

TEST(VideoProbe, TheStreamsOwnCodecWinsOverTheSetting) {
  TempDir dir;
  const std::string h264 = Block(dir, "a.rqm", rec::Codec::H264);
  const std::string h265 = Block(dir, "b.rqm", rec::Codec::H265);
  struct Case {
    const std::string* path;
    int setting;
    VideoCodec chosen;
    bool mismatchNoted;
  };
  // Settings are 0 auto, 1 H.264 and 2 H.265. Only a setting naming the other codec is noted: an
  // H.264 recording with 2 is still chosen as H.264, and the log holds "the recording holds".
  const Case cases[] = {
      {&h264, 0, VideoCodec::H264, false}, {&h264, 1, VideoCodec::H264, false}, {&h264, 2, VideoCodec::H264, true},
      {&h265, 0, VideoCodec::H265, false}, {&h265, 2, VideoCodec::H265, false}, {&h265, 1, VideoCodec::H265, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.path + " setting " + std::to_string(c.setting));
    // A fresh capture for each case, so one case's note cannot satisfy the next.
    vyx::DebugLogCapture log;
    auto src = vyxplay::RqmSource::Open(*c.path, 0);
    ASSERT_TRUE(src);
    const vyxplay::VideoProbe p = vyxplay::ProbeVideo(*src, c.setting);
    EXPECT_TRUE(p.hasVideo);
    EXPECT_TRUE(p.decodes);
    EXPECT_EQ(p.chosen, c.chosen);
    EXPECT_EQ(log.contains("the recording holds"), c.mismatchNoted);
  }
}

TEST(VideoProbe, PicturesThatNeverDecodeAreFoundAndFfmpegSpeaksOnlyToTheDebugOutput) {
  TempDir dir;
  const std::string bad = Block(dir, "bad.rqm", rec::Codec::H264, true);
  vyx::DebugLogCapture log;
  auto src = vyxplay::RqmSource::Open(bad, 0);
  ASSERT_TRUE(src);
  // Setting 2 on the garbled H.264 recording; decodes stays false even after the drain at the end
  // of probing.
  const vyxplay::VideoProbe p = vyxplay::ProbeVideo(*src, 2);
  EXPECT_TRUE(p.hasVideo);
  EXPECT_FALSE(p.decodes);
  // FFmpeg's own lines arrive in the debug output.
  av_log(nullptr, AV_LOG_ERROR, "probe line %d\n", 42);
  // The line is sent only after ProbeVideo has installed the forwarding callback. The callback
  // prefixes FFmpeg's text and lets AV_LOG_ERROR through at the default level.
  EXPECT_TRUE(log.contains("FFmpeg: probe line 42"));
}

}  // namespace
