// The AVI writer: recordings converted frame by frame, checked with ffprobe
// and ffmpeg, and the writer's rules for audio decoding and failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "player/disk/aviwriter.h"
#include "player/disk/g711.h"
#include "player/disk/recordfile.h"
#include "player/disk/tests/export/aviprobe.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"

namespace rec = vyx::testing::recorder;
using vyxdisk::CAviFileWriter;

namespace {

// The export decoding for A-law frames: a 484-byte frame is a 4-byte head and
// 480 A-law bytes, a 480-byte frame with the flag set is A-law as a whole.
int DecodeAlaw(const uint8_t* data, int length, int16_t* out, int* outBytes, bool alaw) {
  // Returns 1 on a decode and 0 otherwise. Any other length, or a 480-byte frame without the flag,
  // gives 0; FrameTypesAndAudioSampleCounting shows the writer then refuses the frame.
  if (length == 484) return G711DecodeALawBuffer(data + 4, 480, out, outBytes) ? 1 : 0;
  if (length == 480 && alaw) return G711DecodeALawBuffer(data, 480, out, outBytes) ? 1 : 0;
  return 0;
}

// What Convert wrote: the picture and sound frame counts, and the 16-bit samples the AVI's audio
// stream must hold.
struct Converted {
  int video = 0;
  int audio = 0;
  std::vector<int16_t> pcm;  // the expected audio stream
};

// Converts a block file the way the conversion does: streams from the info
// record, then every frame in file order.
Converted Convert(const std::string& rqm, const std::string& avi) {
  // EXPECT rather than ASSERT throughout, since gtest's ASSERT macros only work in functions
  // returning void and Convert returns a value.
  Converted c;
  vyxdisk::CRecordFile file;
  EXPECT_TRUE(file.Open(rqm)) << file.Error();
  CAviFileWriter writer(DecodeAlaw);
  writer.SetH265(file.IsH265());
  EXPECT_TRUE(writer.Open(avi));
  EXPECT_EQ(writer.CreateStreams(file.Info().Width(), file.Info().Height(), file.Info().FrameRate()), 0);
  vyxdisk::FrameHeader header;
  std::vector<uint8_t> payload;
  // Walks the frames in file order: NextFrame gives 0 behind the last frame, and a frame that
  // cannot be read ends the walk early.
  for (uint64_t at = file.Head().FirstFrameOffset(); at != 0; at = file.NextFrame(at)) {
    if (!file.ReadFrame(at, &header, &payload)) break;
    EXPECT_TRUE(writer.WriteFrame(payload.data(), static_cast<uint32_t>(payload.size()), header.FrameType(), true));
    if (header.IsVideo()) ++c.video;
    if (header.IsAudio()) {
      ++c.audio;
      // Every sound frame here is taken to be 484 bytes: its 480 A-law bytes past the 4-byte head
      // decode to 480 samples, 960 bytes.
      std::vector<int16_t> s(480);
      int bytes = 960;
      EXPECT_TRUE(G711DecodeALawBuffer(payload.data() + 4, 480, s.data(), &bytes));
      c.pcm.insert(c.pcm.end(), s.begin(), s.end());
    }
  }
  // The writer counts video in frames and audio in samples, not bytes. For example, 3 sound frames
  // come to 1440 samples.
  EXPECT_EQ(writer.NextVideoSample(), static_cast<uint32_t>(c.video));
  EXPECT_EQ(writer.NextAudioSample(), static_cast<uint32_t>(c.pcm.size()));
  EXPECT_TRUE(writer.Close()) << writer.Error();
  return c;
}

// What ffprobe reads of a written file: always a video and an audio stream.
std::map<std::string, std::map<std::string, std::string>> Probe(const std::string& avi) {
  // Keyed by stream type ("video", "audio"), then by ffprobe field name; values stay strings as
  // ffprobe prints them.
  auto streams = aviprobe::Probe(avi);
  EXPECT_EQ(streams.size(), 2u) << avi;
  return streams;
}

using aviprobe::HaveTools;

}  // namespace

// Each codec runs in turn: a 3-second block at 4 fps must give 12 pictures and one sound frame a
// second.
TEST(AviWriter, RecordingConvertsToStreamsPeersRead) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
  vyx::testing::TempDir dir;
  struct Case {
    rec::Codec codec;
    const char* name;
    const char* tag;
  } cases[] = {{rec::Codec::H264, "h264", "H264"}, {rec::Codec::H265, "hevc", "H265"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tag);
    rec::BlockSpec spec;
    spec.codec = k.codec;
    spec.seconds = 3;
    spec.fps = 4;
    const std::string rqm = dir.path() + "/" + k.tag + ".rqm";
    const std::string avi = dir.path() + "/" + k.tag + ".avi";
    rec::WriteBlockFile(rqm, spec);
    const Converted c = Convert(rqm, avi);
    ASSERT_EQ(c.video, 12);
    ASSERT_EQ(c.audio, 3);

    auto s = Probe(avi);
    EXPECT_EQ(s["video"]["codec_name"], k.name);
    EXPECT_EQ(s["video"]["codec_tag_string"], k.tag);
    EXPECT_EQ(s["video"]["nb_read_frames"], "12");
    EXPECT_EQ(s["video"]["width"], "128");
    EXPECT_EQ(s["video"]["height"], "96");
    EXPECT_EQ(s["audio"]["codec_name"], "pcm_s16le");
    EXPECT_EQ(s["audio"]["sample_rate"], "16000");
    EXPECT_EQ(s["audio"]["channels"], "1");

    // The audio stream holds exactly the decoded samples, in order.
    const std::string raw = dir.path() + "/" + k.tag + ".pcm";
    // Extracts the audio stream as raw little-endian 16-bit PCM, so it can be compared sample for
    // sample with what Convert decoded.
    ASSERT_EQ(
        vyx::testing::RunCommand("ffmpeg -v error -y -i '" + avi + "' -map 0:a -f s16le -c:a pcm_s16le '" + raw + "'"),
        0);
    const std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(raw);
    ASSERT_EQ(bytes.size(), c.pcm.size() * 2);
    // Rebuilds each sample from its low and high byte, and reports the sample number on the first
    // mismatch.
    for (size_t i = 0; i < c.pcm.size(); ++i)
      ASSERT_EQ(static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8), c.pcm[i]) << i;
  }
}

TEST(AviWriter, VideoOnlyRecordingHasAnEmptyAudioStream) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.seconds = 2;
  spec.audio = false;
  rec::WriteBlockFile(dir.path() + "/v.rqm", spec);
  const Converted c = Convert(dir.path() + "/v.rqm", dir.path() + "/v.avi");
  EXPECT_EQ(c.audio, 0);
  auto s = Probe(dir.path() + "/v.avi");
  EXPECT_EQ(s["video"]["nb_read_frames"], std::to_string(c.video));
  EXPECT_EQ(s["audio"]["codec_name"], "pcm_s16le");
  // ffprobe shows "N/A" for a stream it read no packet of.
  const std::string packets = s["audio"]["nb_read_packets"];
  // Both forms mean the audio stream exists but holds no packet.
  EXPECT_TRUE(packets == "0" || packets == "N/A") << packets;
}

TEST(AviWriter, FrameTypesAndAudioSampleCounting) {
  vyx::testing::TempDir dir;
  int calls = 0;
  // The decoder's reply in bytes: 640 bytes are 320 16-bit samples, the count NextAudioSample must
  // show after one sound frame.
  int reply = 640;
  CAviFileWriter writer([&](const uint8_t*, int, int16_t* out, int* outBytes, bool) {
    ++calls;
    // The writer always offers the decoder its whole buffer.
    EXPECT_EQ(*outBytes, CAviFileWriter::kAudioBufferBytes);
    if (reply < 0) return 0;
    for (int i = 0; i < reply / 2 && i < *outBytes / 2; ++i) out[i] = static_cast<int16_t>(i);
    *outBytes = reply;
    return 1;
  });
  ASSERT_TRUE(writer.Open(dir.path() + "/t.avi"));
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  // Any frame is refused until CreateStreams has made the streams.
  EXPECT_FALSE(writer.WriteFrame(data, 5, 0, false)) << "no streams yet";
  ASSERT_EQ(writer.CreateStreams(64, 48, 25), 0);
  EXPECT_LT(writer.CreateStreams(64, 48, 25), 0) << "streams are made once";

  EXPECT_TRUE(writer.WriteFrame(data, 5, 0, false));
  EXPECT_TRUE(writer.WriteFrame(data, 4, 1, false));
  EXPECT_EQ(writer.NextVideoSample(), 2u);
  // Types other than 0 and 1 (video) or 2 (sound) are accepted but write nothing: the video count
  // stays 2, and the decoder is never called for them.
  EXPECT_TRUE(writer.WriteFrame(data, 5, 7, false)) << "other types are skipped";
  EXPECT_TRUE(writer.WriteFrame(data, 5, -1, false));
  EXPECT_EQ(writer.NextVideoSample(), 2u);
  EXPECT_EQ(calls, 0);

  EXPECT_TRUE(writer.WriteFrame(data, 5, 2, true));
  EXPECT_EQ(writer.NextAudioSample(), 320u);
  struct Bad {
    const char* what;
    int reply;
  } bad[] = {{"decode fails", -1}, {"claims more than its room", 6000}, {"claims nothing", 0}};
  for (const Bad& b : bad) {
    reply = b.reply;
    EXPECT_FALSE(writer.WriteFrame(data, 5, 2, true)) << b.what;
    EXPECT_EQ(writer.NextAudioSample(), 320u) << b.what;
  }
  EXPECT_FALSE(writer.WriteFrame(nullptr, 5, 0, false)) << "no data";
  EXPECT_TRUE(writer.Close()) << "a refused frame does not spoil what was written: " << writer.Error();
  // Close resets the sample counters and closes the file.
  EXPECT_EQ(writer.NextAudioSample(), 0u);
  EXPECT_FALSE(writer.IsOpen());

  // The odd-sized picture is padded: the RIFF size covers the whole, even-sized file.
  const std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(dir.path() + "/t.avi");
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes.size() % 2, 0u);
  // Bytes 4 to 7 are the little-endian RIFF size, which excludes the 8 bytes of the RIFF tag and
  // the size itself. The 5-byte pictures need a pad byte each to keep it even.
  EXPECT_EQ(static_cast<size_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24), bytes.size() - 8);
}

TEST(AviWriter, FailuresAreReported) {
  vyx::testing::TempDir dir;
  CAviFileWriter writer(DecodeAlaw);
  // The folder does not exist, so Open fails and CreateStreams has no file to write to.
  EXPECT_FALSE(writer.Open(dir.path() + "/missing/folder/x.avi"));
  EXPECT_LT(writer.CreateStreams(64, 48, 25), 0) << "no file";
  ASSERT_TRUE(writer.Open(dir.path() + "/z.avi"));
  EXPECT_LT(writer.CreateStreams(64, 48, 0), 0) << "zero frame rate";
  // Close reports failure when no streams were ever created.
  EXPECT_FALSE(writer.Close()) << "a file without streams is not a good AVI";

  // A write error (full disk) is reported at the frame and at Close.
  if (access("/dev/full", W_OK) == 0) {
    CAviFileWriter full(DecodeAlaw);
    ASSERT_TRUE(full.Open("/dev/full"));
    full.CreateStreams(64, 48, 25);
    std::vector<uint8_t> big(65536, 9);
    full.WriteFrame(big.data(), static_cast<uint32_t>(big.size()), 0, false);
    EXPECT_FALSE(full.Close());
    // The error is the player's own message for a full disk, not the system's text.
    EXPECT_EQ(full.Error(), "磁盘空间不足") << "the cause, in the player's words";
  }
}
