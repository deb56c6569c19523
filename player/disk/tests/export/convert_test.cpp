// Conversion of recordings to AVI: recorder files and .nvm files, checked
// with ffprobe and ffmpeg (streams, sizes, frame counts, equal durations of
// sound and pictures), files past one RIFF part, and the failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>

#include "platform/base/bytes.h"
#include "platform/base/reaper.h"
#include "player/disk/diskio.h"
#include "player/disk/export/convertjob.h"
#include "player/disk/tests/export/aviprobe.h"
#include "plexdec/mediafile.h"
#include "testing/nvm/nvmgen.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/fakeclock.h"
#include "testing/hunggate.h"
#include "testing/testsupport.h"

namespace rec = vyx::testing::recorder;
namespace nvm = vyx::testing::nvm;
using namespace vyxexport;
using vyx::testing::ReadFileBytes;
using vyx::testing::RunCommand;
using vyx::testing::WriteFileBytes;
using namespace aviprobe;

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ConvertResult Convert(const ConvertRequest& r, std::string* detail = nullptr) {
  std::atomic<int> percent{0};
  std::atomic<bool> cancel{false};
  ConvertResult result = ConvertToAvi(r, percent, cancel, detail);
  if (result == ConvertResult::Ok) {
    EXPECT_EQ(percent.load(), 100);
  }
  return result;
}

// A recorder block of 25 pictures a second with continuous 8 kHz A-law sound.
rec::BlockSpec Recording(rec::Codec codec, uint32_t seconds) {
  rec::BlockSpec spec;
  spec.codec = codec;
  spec.seconds = seconds;
  spec.fps = 25;
  spec.width = 176;
  spec.height = 144;
  spec.fullAudio = true;
  spec.startDisk = 1700000000;
  return spec;
}

// The same pictures and sound as a .nvm file whose header leaves size and
// rate at 0: key pictures as chunk 34, others 35, A-law sound as 8.
nvm::FileSpec MediaFile(rec::Codec codec, uint32_t seconds) {
  nvm::FileSpec f;
  f.tag = codec == rec::Codec::H265 ? 99 : 98;
  const auto& pictures = rec::EncodedSecond(codec, 176, 144, 25);
  int64_t t = 1700000000000;
  uint32_t audioNo = 0;
  int64_t audioDue = t;
  for (uint32_t s = 0; s < seconds; ++s) {
    for (size_t i = 0; i < pictures.size(); ++i) {
      f.chunks.push_back({i == 0 ? 34 : 35, pictures[i], t, {}, 0});
      while (audioDue <= t) {  // 480 samples every 60 ms
        std::vector<uint8_t> a = rec::AlawFrame(audioNo++);
        f.chunks.push_back({8, std::vector<uint8_t>(a.begin() + 4, a.end()), audioDue, {}, 0});
        audioDue += 60;
      }
      t += 40;
    }
  }
  return f;
}

}  // namespace

TEST(ConvertRules, CodecChoiceAndTexts) {
  struct Record {
    int setting, engine;
    uint32_t mark;
    bool h265;
  } records[] = {
      {1, 2, 5, false}, {2, 1, 0, true}, {0, 2, 0, true}, {0, 1, 5, false}, {0, 0, 5, true}, {0, 3, 0, false},
  };
  for (const Record& r : records) EXPECT_EQ(ChooseH265ForRecord(r.setting, r.engine, r.mark), r.h265);
  EXPECT_TRUE(ChooseH265ForMedia(0, 99));
  EXPECT_FALSE(ChooseH265ForMedia(0, 98));
  EXPECT_FALSE(ChooseH265ForMedia(1, 99));
  EXPECT_TRUE(ChooseH265ForMedia(2, 98));

  EXPECT_EQ(ConvertResultText(ConvertResult::Ok, ""), "转换完毕！");
  for (ConvertResult r : {ConvertResult::NoOutput, ConvertResult::SourceUnreadable, ConvertResult::NoFrames,
                          ConvertResult::WriteFailed, ConvertResult::Cancelled})
    EXPECT_EQ(ConvertResultText(r, "x").find("转换完毕"), std::string::npos);

  EXPECT_EQ(FrameRateFromTimes(0, 960, 25), 25u);
  EXPECT_EQ(FrameRateFromTimes(0, 0, 25), 0u);
  EXPECT_EQ(FrameRateFromTimes(0, 1000, 1), 0u);
}

TEST(ConvertRules, TheStreamTellsItsCodecByItsFirstParameterSet) {
  const std::vector<uint8_t> avcKey = rec::EncodedSecond(rec::Codec::H264, 176, 144, 25).front();
  const std::vector<uint8_t> hevcKey = rec::EncodedSecond(rec::Codec::H265, 176, 144, 25).front();
  const struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int codec;
  } cases[] = {
      {"an H.264 key picture", avcKey, 1},
      {"an H.265 key picture", hevcKey, 2},
      {"H.264 SPS after an access unit delimiter, 3-byte start codes", {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67, 0x42}, 1},
      {"H.264 PPS", {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80}, 1},
      {"H.265 SPS", {0, 0, 0, 1, 0x42, 0x01, 0x01}, 2},
      {"H.265 PPS", {0, 0, 1, 0x44, 0x01, 0xC1}, 2},
      {"an H.264 IDR slice only", {0, 0, 0, 1, 0x65, 0x88, 0x84}, 0},
      {"an H.265 IDR slice only", {0, 0, 0, 1, 0x26, 0x01, 0xAF}, 0},
      {"H.265 VPS of another layer", {0, 0, 1, 0x41, 0x09, 0x0C}, 0},
      {"no start code", {0x67, 0x42, 0x00, 0x1E}, 0},
      {"a start code at the very end", {0, 0, 0, 1, 0x67}, 0},
      {"nothing", {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamCodecOf(c.bytes.data(), c.bytes.size()), c.codec) << c.what;
  EXPECT_EQ(StreamCodecOf(nullptr, 10), 0);

  // The stream decides where it tells; a setting it contradicts is told.
  const struct Choice {
    int stream;
    bool chosen;
    int setting;
    bool h265, overridden;
  } choices[] = {
      {2, false, 1, true, true},   {1, true, 2, false, true}, {2, true, 2, true, false},  {2, false, 0, true, false},
      {0, false, 2, false, false}, {0, true, 1, true, false}, {1, true, 0, false, false},
  };
  for (const Choice& c : choices) {
    bool overridden = !c.overridden;
    EXPECT_EQ(H265ByStream(c.stream, c.chosen, c.setting, &overridden), c.h265) << c.stream << c.setting;
    EXPECT_EQ(overridden, c.overridden) << c.stream << c.setting;
  }
}

// VideoFormat says H.264 but the pictures are H.265 (and the other way):
// the AVI holds what the pictures are, and the notice says the setting was
// overridden. A .nvm whose decoder tag says H.264 is written as the H.265
// its pictures are.
TEST(Convert, ThePicturesCodecOverridesAContradictingSetting) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
  vyx::testing::TempDir dir;
  const struct Case {
    rec::Codec codec;
    int setting;
    const char* name;
  } cases[] = {{rec::Codec::H265, 1, "hevc"}, {rec::Codec::H264, 2, "h264"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ConvertRequest r;
    r.source = dir.file(std::string(k.name) + ".RQM");
    r.output = dir.file(std::string(k.name) + ".AVI");
    r.videoFormat = k.setting;
    ASSERT_GT(rec::WriteBlockFile(r.source, Recording(k.codec, 2)).fileSize, 0u);
    std::string detail;
    ASSERT_EQ(Convert(r, &detail), ConvertResult::Ok);
    EXPECT_EQ(Probe(r.output)["video"]["codec_name"], k.name);
    EXPECT_EQ(detail, CodecOverrideNote(k.codec == rec::Codec::H265));
    EXPECT_EQ(ConvertResultText(ConvertResult::Ok, detail), "转换完毕！\n" + detail);
  }

  ConvertRequest m;
  m.source = dir.file("cam.nvm");
  m.output = dir.file("cam.AVI");
  nvm::FileSpec f = MediaFile(rec::Codec::H265, 1);
  f.tag = 98;
  ASSERT_TRUE(nvm::WriteFile(m.source, f));
  std::string detail;
  ASSERT_EQ(Convert(m, &detail), ConvertResult::Ok);
  EXPECT_EQ(Probe(m.output)["video"]["codec_name"], "hevc");
  EXPECT_EQ(Probe(m.output)["video"]["width"], "176");
  EXPECT_EQ(detail, "") << "the automatic setting is not overridden";
}

TEST(Convert, RecorderFilesBecomeAviPeersRead) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
  vyx::testing::TempDir dir;
  struct Case {
    rec::Codec codec;
    const char* name;
    const char* tag;
  } cases[] = {{rec::Codec::H264, "h264", "H264"}, {rec::Codec::H265, "hevc", "H265"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tag);
    ConvertRequest r;
    r.source = dir.file(std::string(k.tag) + ".RQM");
    r.output = dir.file(std::string(k.tag) + ".AVI");
    ASSERT_GT(rec::WriteBlockFile(r.source, Recording(k.codec, 4)).fileSize, 0u);
    ASSERT_EQ(Convert(r), ConvertResult::Ok);
    auto s = Probe(r.output);
    EXPECT_EQ(s["video"]["codec_name"], k.name);
    EXPECT_EQ(s["video"]["codec_tag_string"], k.tag);
    EXPECT_EQ(s["video"]["nb_read_frames"], "100");
    EXPECT_EQ(s["video"]["width"], "176");
    EXPECT_EQ(s["video"]["height"], "144");
    EXPECT_EQ(s["audio"]["codec_name"], "pcm_s16le");
    EXPECT_EQ(s["audio"]["sample_rate"], "16000");
    EXPECT_EQ(s["audio"]["channels"], "1");
    // 8 kHz sound resampled: it lasts as long as the pictures do.
    ExpectSameDuration(r.output, 0.05);
  }
}

// An info record with size and rate 0: the streams are still made before
// the first frame, with the size the stream tells and 25 pictures a second.
TEST(Convert, RecorderFileWithoutSizeOrRate) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
  vyx::testing::TempDir dir;
  ConvertRequest r;
  r.source = dir.file("zero.RQM");
  r.output = dir.file("zero.AVI");
  rec::BlockSpec spec = Recording(rec::Codec::H264, 2);
  spec.audio = false;
  rec::BlockLayout layout = rec::WriteBlockFile(r.source, spec);
  std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(r.source);
  const size_t info = layout.infoOffset + 48;
  for (size_t at : {info + 232, info + 236, info + 240}) vyx::WriteLE32(bytes.data() + at, 0);
  vyx::testing::WriteFileBytes(r.source, bytes);
  ASSERT_EQ(Convert(r), ConvertResult::Ok);
  auto s = Probe(r.output);
  EXPECT_EQ(s["video"]["width"], "176");
  EXPECT_EQ(s["video"]["height"], "144");
  EXPECT_EQ(s["video"]["r_frame_rate"], "25/1");
  EXPECT_EQ(s["video"]["nb_read_frames"], "50");
}

// .nvm files keep size and rate at 0 in their header: both come from the
// stream and the chunk times.
TEST(Convert, MediaFilesTakeSizeAndRateFromTheStream) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
  vyx::testing::TempDir dir;
  for (rec::Codec codec : {rec::Codec::H264, rec::Codec::H265}) {
    const bool h265 = codec == rec::Codec::H265;
    SCOPED_TRACE(h265 ? "H265" : "H264");
    ConvertRequest r;
    r.source = dir.file(h265 ? "b.nvm" : "a.nvm");
    r.output = dir.file(h265 ? "b.avi" : "a.avi");
    ASSERT_TRUE(nvm::WriteFile(r.source, MediaFile(codec, 3)));
    std::string detail;
    ASSERT_EQ(Convert(r, &detail), ConvertResult::Ok) << detail;
    auto s = Probe(r.output);
    EXPECT_EQ(s["video"]["codec_name"], h265 ? "hevc" : "h264");
    EXPECT_EQ(s["video"]["width"], "176");
    EXPECT_EQ(s["video"]["height"], "144");
    EXPECT_EQ(s["video"]["r_frame_rate"], "25/1");
    EXPECT_EQ(s["video"]["nb_read_frames"], "75");
    EXPECT_EQ(s["audio"]["sample_rate"], "16000");
    ExpectSameDuration(r.output, 0.08);
  }
}

// Past the size of one RIFF part the file goes on in AVIX parts; every
// picture is still read and decoded by ffmpeg.
TEST(Convert, LongRecordingsGoOnPastOnePart) {
  if (!HaveTools()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
  vyx::testing::TempDir dir;
  ConvertRequest r;
  r.source = dir.file("long.RQM");
  r.output = dir.file("long.AVI");
  r.partLimit = 64 * 1024;
  ASSERT_GT(rec::WriteBlockFile(r.source, Recording(rec::Codec::H264, 8)).fileSize, 0u);
  ASSERT_EQ(Convert(r), ConvertResult::Ok);
  const std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(r.output);
  int parts = 0;
  for (size_t i = 0; i + 12 <= bytes.size(); ++i)
    if (std::memcmp(&bytes[i], "RIFF", 4) == 0 && std::memcmp(&bytes[i + 8], "AVIX", 4) == 0) ++parts;
  EXPECT_GE(parts, 2);
  auto s = Probe(r.output);
  EXPECT_EQ(s["video"]["nb_read_frames"], "200");
  ExpectSameDuration(r.output, 0.05);
  EXPECT_EQ(DecodedPictures(r.output), 200);
}

TEST(Convert, FailuresSayWhyAndLeaveNoFile) {
  vyx::testing::TempDir dir;
  ConvertRequest r;
  r.source = dir.file("missing.RQM");
  r.output = dir.file("out.AVI");
  EXPECT_EQ(Convert(r), ConvertResult::SourceUnreadable);
  EXPECT_FALSE(Exists(r.output));

  r.source = dir.file("missing.nvm");
  EXPECT_EQ(Convert(r), ConvertResult::SourceUnreadable);
  EXPECT_FALSE(Exists(r.output));

  r.source = dir.file("ok.RQM");
  ASSERT_GT(rec::WriteBlockFile(r.source, Recording(rec::Codec::H264, 1)).fileSize, 0u);
  r.output = dir.file("no/such/folder/out.AVI");
  EXPECT_EQ(Convert(r), ConvertResult::NoOutput);
  // A folder chosen as the output.
  ASSERT_EQ(::mkdir(dir.file("folder.AVI").c_str(), 0755), 0);
  r.output = dir.file("folder.AVI");
  std::string detail;
  EXPECT_EQ(Convert(r, &detail), ConvertResult::NoOutput);
  EXPECT_EQ(detail, r.output + "（是文件夹）");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"folder.AVI", "ok.RQM"}));

  // Cancelled: the output goes.
  r.output = dir.file("cancelled.AVI");
  std::atomic<int> percent{0};
  std::atomic<bool> cancel{true};
  EXPECT_EQ(ConvertToAvi(r, percent, cancel, nullptr), ConvertResult::Cancelled);
  EXPECT_FALSE(Exists(r.output));
}

// Nothing that existed before a conversion is truncated, replaced or removed
// unless the conversion finished: an output that is the source itself, under
// any of its names, is refused before anything is opened; a conversion onto
// another file that is cancelled or fails leaves that file as it was; one
// that succeeds replaces it only at its end. Recorder and .nvm sources alike.
TEST(Convert, NothingThatExistedIsLostUnlessTheConversionFinished) {
  for (const bool media : {false, true}) {
    SCOPED_TRACE(media ? ".nvm source" : ".RQM source");
    vyx::testing::TempDir dir;
    const std::string name = media ? "cam.nvm" : "rec.RQM";
    const std::string source = dir.file(name);
    if (media) {
      ASSERT_TRUE(nvm::WriteFile(source, MediaFile(rec::Codec::H264, 2)));
    } else {
      ASSERT_GT(rec::WriteBlockFile(source, Recording(rec::Codec::H264, 2)).fileSize, 0u);
    }
    const std::string broken = dir.file(media ? "broken.nvm" : "broken.RQM");  // a damaged copy
    WriteFileBytes(broken, {1, 2, 3});
    const std::string other = dir.file("other.AVI");  // a file of the user's
    WriteFileBytes(other, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(source.c_str(), dir.file("link.AVI").c_str()), 0);
    ASSERT_EQ(::link(source.c_str(), dir.file("hard.AVI").c_str()), 0);
    const std::vector<uint8_t> sourceBytes = ReadFileBytes(source);
    const std::vector<uint8_t> otherBytes = ReadFileBytes(other);
    const std::vector<std::string> names = Names(dir.path());

    const struct Case {
      const char* what;
      std::string source, output;
      bool cancel;
      ConvertResult expected;
    } cases[] = {
        {"the source's own path", source, source, false, ConvertResult::OutputIsSource},
        {"the source as dir/./name", source, dir.path() + "/./" + name, false, ConvertResult::OutputIsSource},
        {"the source as dir/sub/../name", source, dir.path() + "/sub/../" + name, false, ConvertResult::OutputIsSource},
        {"a symbolic link to the source", source, dir.file("link.AVI"), false, ConvertResult::OutputIsSource},
        {"a hard link to the source", source, dir.file("hard.AVI"), false, ConvertResult::OutputIsSource},
        {"the source reached through a link", dir.file("link.AVI"), source, false, ConvertResult::OutputIsSource},
        {"another file, the conversion cancelled", source, other, true, ConvertResult::Cancelled},
        {"another file, the conversion failing", broken, other, false, ConvertResult::SourceUnreadable},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ConvertRequest r;
      r.source = c.source;
      r.output = c.output;
      std::atomic<int> percent{0};
      std::atomic<bool> cancel{c.cancel};
      std::string detail;
      const ConvertResult result = ConvertToAvi(r, percent, cancel, &detail);
      EXPECT_EQ(result, c.expected) << detail;
      if (c.expected == ConvertResult::OutputIsSource) {
        EXPECT_EQ(ConvertResultText(result, detail), kOutputIsSource);
      }
      EXPECT_EQ(ReadFileBytes(source), sourceBytes);
      EXPECT_EQ(ReadFileBytes(other), otherBytes);
      EXPECT_EQ(Names(dir.path()), names) << "nothing added, nothing removed";
    }

    // Finished: only now is the other file replaced, keeping its permissions;
    // a link chosen as the output still points where it did.
    ConvertRequest r;
    r.source = source;
    r.output = other;
    ASSERT_EQ(Convert(r), ConvertResult::Ok);
    const std::vector<uint8_t> avi = ReadFileBytes(other);
    ASSERT_GT(avi.size(), 4u);
    EXPECT_EQ(std::string(avi.begin(), avi.begin() + 4), "RIFF");
    struct stat st;
    ASSERT_EQ(::stat(other.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::symlink(other.c_str(), dir.file("to-other.AVI").c_str()), 0);
    ASSERT_EQ(Convert(r), ConvertResult::Ok);
    r.output = dir.file("to-other.AVI");
    ASSERT_EQ(Convert(r), ConvertResult::Ok);
    ASSERT_EQ(::lstat(r.output.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(source), sourceBytes);
    std::vector<std::string> after = names;
    after.push_back("to-other.AVI");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(Names(dir.path()), after);
  }
}

// Every name under a folder, folders and links included, relative to it.
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    names.push_back(e.path().lexically_relative(folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Save paths at the edges of writing beside the output: a name the file
// system takes only just, a link to a file not made yet, a read-only file,
// a folder and a path ending in "/". What is written lands where the path
// says; what is refused leaves everything as it was.
TEST(Convert, SavePathEdges) {
  vyx::testing::TempDir dir;
  const std::string source = dir.file("rec.RQM");
  ASSERT_GT(rec::WriteBlockFile(source, Recording(rec::Codec::H264, 1)).fileSize, 0u);
  const std::string longName = std::string(251, 'a') + ".AVI";  // 255 bytes
  const std::string readOnly = dir.file("readonly.AVI");
  WriteFileBytes(readOnly, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(dir.file("folder.AVI").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("later").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("later/new.AVI", dir.file("dangling.AVI").c_str()), 0);

  const struct Case {
    const char* what;
    std::string output;
    ConvertResult expected;
    std::string detail;   // for a refusal
    std::string written;  // the file that becomes the AVI (relative), for a success
  } cases[] = {
      {"a name of 255 bytes", dir.file(longName), ConvertResult::Ok, "", longName},
      {"a link to a file not made yet", dir.file("dangling.AVI"), ConvertResult::Ok, "", "later/new.AVI"},
      {"a read-only file", readOnly, ConvertResult::NoOutput, readOnly + "（没有写入权限）", ""},
      {"a folder", dir.file("folder.AVI"), ConvertResult::NoOutput, dir.file("folder.AVI") + "（是文件夹）", ""},
      {"a path ending in /", dir.file("new.dir/"), ConvertResult::NoOutput, dir.file("new.dir/") + "（是文件夹）", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = Tree(dir.path());
    ConvertRequest r;
    r.source = source;
    r.output = c.output;
    std::string detail;
    ASSERT_EQ(Convert(r, &detail), c.expected) << detail;
    EXPECT_EQ(ReadFileBytes(readOnly), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    std::vector<std::string> after = before;
    if (c.written.empty()) {
      EXPECT_EQ(detail, c.detail);
    } else {
      const std::vector<uint8_t> avi = ReadFileBytes(dir.file(c.written));
      ASSERT_GT(avi.size(), 4u);
      EXPECT_EQ(std::string(avi.begin(), avi.begin() + 4), "RIFF");
      if (std::find(after.begin(), after.end(), c.written) == after.end()) after.push_back(c.written);
      std::sort(after.begin(), after.end());
    }
    EXPECT_EQ(Tree(dir.path()), after) << "nothing else made, nothing removed";
  }
  struct stat st;
  ASSERT_EQ(::lstat(dir.file("dangling.AVI").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
}

// A source whose reads fail part-way (a disk that went away: ENOTCONN from
// 26 % of the file on) is not a recording that ends there: the conversion
// fails, says the source could not be read and why, and the AVI file that
// was there before stays as it was. A copy really cut short at the same
// place still converts its whole frames.
TEST(Convert, ASourceThatStopsReadingFailsAndKeepsTheOutput) {
  for (const bool media : {false, true}) {
    SCOPED_TRACE(media ? ".nvm source" : ".RQM source");
    vyx::testing::TempDir dir;
    const std::string source = dir.file(media ? "cam.nvm" : "rec.RQM");
    if (media) {
      ASSERT_TRUE(nvm::WriteFile(source, MediaFile(rec::Codec::H264, 10)));
    } else {
      ASSERT_GT(rec::WriteBlockFile(source, Recording(rec::Codec::H264, 10)).fileSize, 0u);
    }
    const std::vector<uint8_t> bytes = ReadFileBytes(source);
    const uint64_t gone = bytes.size() * 26 / 100;
    const std::string output = dir.file("old.AVI");
    WriteFileBytes(output, {'k', 'e', 'e', 'p'});
    const std::vector<std::string> names = Names(dir.path());

    // Each source fails in the reader that reads it: .nvm files in Plexdec's.
    const auto fault = [&](const std::string& path, uint64_t offset, size_t n) {
      return path == source && offset + n > gone ? ENOTCONN : 0;
    };
    if (media) SetMediaReadFault(fault);
    else vyxdisk::SetReadFault(fault);
    ConvertRequest r;
    r.source = source;
    r.output = output;
    std::string detail;
    const ConvertResult result = Convert(r, &detail);
    SetMediaReadFault(nullptr);
    vyxdisk::SetReadFault(nullptr);
    EXPECT_EQ(result, ConvertResult::SourceReadFailed) << detail;
    EXPECT_EQ(detail, source + "（磁盘已断开）");
    EXPECT_EQ(ConvertResultText(result, detail).rfind("转换失败：读取原始录像出错", 0), 0u);
    EXPECT_EQ(ReadFileBytes(output), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(Names(dir.path()), names) << "no temporary file left";

    const std::string cut = dir.file(media ? "cut.nvm" : "cut.RQM");
    WriteFileBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(gone)));
    r.source = cut;
    ASSERT_EQ(Convert(r, &detail), ConvertResult::Ok) << detail;
    if (HaveTools()) {
      const int pictures = std::stoi(Probe(output)["video"]["nb_read_frames"]);
      EXPECT_GT(pictures, 25);
      EXPECT_LT(pictures, 100);
    }
  }
}

// Closing the program while a conversion's disk hangs in its last read: the
// worker's end waits no longer than a moment, the unfinished file goes at
// once, `done` is not told, and a file the output named stays as it was,
// also once the disk answers and the conversion's thread ends and is joined.
// The same when the worker was asked to stop first and its moment was spent
// waiting for other work (the program's exit stops everything at once).
TEST(Convert, WorkerNeverWaitsForAConversionOnAHungDisk) {
  for (const auto& [replacing, momentSpent] : {std::pair{false, false}, {true, false}, {true, true}}) {
    SCOPED_TRACE(std::string(replacing ? "replacing a file" : "a new file") + (momentSpent ? ", moment spent" : ""));
    vyx::testing::TempDir dir;
    ConvertRequest r;
    r.source = dir.file("hung.RQM");
    r.output = dir.file("out.AVI");
    ASSERT_GT(rec::WriteBlockFile(r.source, Recording(rec::Codec::H264, 2)).fileSize, 0u);
    int reads = 0;
    r.beforeRead = [&reads] { ++reads; };
    ASSERT_EQ(Convert(r), ConvertResult::Ok);
    ASSERT_EQ(std::remove(r.output.c_str()), 0);
    if (replacing) WriteFileBytes(r.output, {'m', 'i', 'n', 'e'});
    const auto before = Names(dir.path());

    // The disk stops answering at the conversion's last read.
    auto disk = std::make_shared<vyx::testing::HungGate>(true);
    r.beforeRead = [disk, reads, n = 0]() mutable {
      if (++n == reads) disk->Pass();
    };
    std::atomic<int> told{0};
    auto worker = std::make_unique<ConvertWorker>();
    ASSERT_TRUE(worker->Start(r, [&told](ConvertResult, const std::string&) { ++told; }));
    ASSERT_TRUE(vyx::testing::WaitUntil([&] { return disk->Waiting() == 1; }));
    EXPECT_EQ(Names(dir.path()).size(), before.size() + 1) << "the file being written";

    // On a thread of its own, so that an end that waits fails the test
    // rather than hanging it; the disk is let go in any case.
    auto ended = std::async(std::launch::async, [&] {
      if (momentSpent) {
        worker->Cancel();
        worker->CancelAndJoin(std::chrono::steady_clock::now());
      }
      worker.reset();
    });
    const bool returned = vyx::testing::WaitUntil(
        [&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const auto left = Names(dir.path());
    disk->Hang(false);
    ended.get();
    EXPECT_TRUE(returned) << "the worker's end waited for the hung disk";
    EXPECT_EQ(left, before) << "the unfinished file stays while the disk hangs";
    ASSERT_TRUE(vyx::testing::WaitUntil([] { return vyx::Reaper::Process().Pending() == 0; }));
    EXPECT_EQ(Names(dir.path()), before);
    if (replacing) {
      EXPECT_EQ(ReadFileBytes(r.output), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    }
    EXPECT_EQ(told.load(), 0);
  }
}

TEST(Convert, WorkerRunsOneConversionAtATime) {
  vyx::testing::TempDir dir;
  ConvertRequest r;
  r.source = dir.file("w.RQM");
  r.output = dir.file("w.AVI");
  ASSERT_GT(rec::WriteBlockFile(r.source, Recording(rec::Codec::H264, 2)).fileSize, 0u);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  bool entered = false;
  std::atomic<int> results{0};
  ConvertResult seen = ConvertResult::Cancelled;
  ConvertWorker worker;
  ASSERT_TRUE(worker.Start(r, [&](ConvertResult res, const std::string&) {
    std::unique_lock<std::mutex> lock(m);
    seen = res;
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });  // holds the worker busy
    ++results;
  }));
  EXPECT_TRUE(worker.Busy());
  EXPECT_FALSE(worker.Start(r, {}));  // busy: refused
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return entered; });
    EXPECT_TRUE(worker.Busy());  // until its end is told
    release = true;
  }
  cv.notify_all();
  worker.CancelAndJoin();
  EXPECT_EQ(results.load(), 1);
  EXPECT_FALSE(worker.Busy());
  EXPECT_EQ(seen, ConvertResult::Ok);
  EXPECT_EQ(worker.Percent(), 100);
  EXPECT_TRUE(Exists(r.output));
}
