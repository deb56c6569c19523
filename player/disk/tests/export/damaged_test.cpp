// Damaged and cut-short recorder disks: a synchronised clip over five
// channels keeps every frame that can be read (compared with the source's
// bytes), the clip-progress row says what was skipped, and conversions of
// cut-short recordings hold one AVI packet for every whole video frame.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "platform/base/bytes.h"
#include "player/disk/export/clipplan.h"
#include "player/disk/export/convertjob.h"
#include "player/disk/globalteam.h"
#include "player/disk/recordfile.h"
#include "player/disk/tests/export/aviprobe.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"

namespace rec = vyx::testing::recorder;
using namespace vyxexport;
using vyx::testing::ReadFileBytes;
using vyxdisk::CRecordFile;

namespace {

constexpr uint32_t kDisk = 1700000000;
constexpr uint32_t kT = kDisk - 28800;

std::vector<uint8_t> Slice(const std::string& path, uint64_t begin, uint64_t end) {
  std::vector<uint8_t> all = ReadFileBytes(path);
  return std::vector<uint8_t>(all.begin() + static_cast<long>(begin), all.begin() + static_cast<long>(end));
}

// Just behind the last frame that lies wholly in the first `bytes` bytes.
uint64_t WholeFramesEnd(const rec::BlockLayout& l, uint64_t bytes) {
  const size_t n = rec::WholeFrames(l, bytes);
  return n < l.frameOffsets.size() ? l.frameOffsets[n] : l.endOfFrames;
}

// Frames between two offsets of a block.
size_t FramesBetween(const rec::BlockLayout& l, uint64_t begin, uint64_t end) {
  size_t n = 0;
  for (uint32_t at : l.frameOffsets) n += at >= begin && at < end;
  return n;
}

// Frames of a recording file, walked by our reader.
size_t FramesOf(const std::string& path) {
  CRecordFile f;
  if (!f.Open(path, false)) return 0;
  size_t n = 0;
  for (uint64_t at = f.Head().FirstFrameOffset(); at; at = f.NextFrame(at)) ++n;
  return n;
}

ConvertResult Convert(const std::string& source, const std::string& output) {
  ConvertRequest r;
  r.source = source;
  r.output = output;
  std::atomic<int> percent{0};
  std::atomic<bool> cancel{false};
  return ConvertToAvi(r, percent, cancel, nullptr);
}

size_t VideoFrames(const rec::BlockLayout& l, size_t frames) {
  size_t n = 0;
  for (size_t i = 0; i < frames; ++i) n += l.frameTypes[i] == rec::kKeyFrame || l.frameTypes[i] == rec::kVideoFrame;
  return n;
}

// Picture chunks of an AVI file, counted in its idx1 (read here, as peers
// refuse pictures that do not decode).
size_t PictureChunks(const std::vector<uint8_t>& avi) {
  const std::string text(avi.begin(), avi.end());
  const size_t idx1 = text.find("idx1");
  if (idx1 == std::string::npos) return 0;
  size_t chunks = 0;
  const uint32_t idx1Size = vyx::ReadLE32(avi.data() + idx1 + 4);
  for (size_t at = idx1 + 8; at + 16 <= idx1 + 8 + idx1Size && at + 16 <= avi.size(); at += 16)
    chunks += text.compare(at, 4, "00dc") == 0;
  return chunks;
}

}  // namespace

// Five channels of two 10-second blocks each, one damage per channel; the
// clip runs over [2 s, 25 s) of the blocks' time. What can be read is kept,
// byte for byte; what cannot is skipped and counted.
TEST(DamagedDisk, SynchronisedClipKeepsEveryReadableFrame) {
  setenv("TZ", "UTC", 1);
  tzset();
  vyx::testing::TempDir dir;
  const std::string root = dir.path() + "/disk";
  const std::string clips = dir.path() + "/clips";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
  rec::DiskSpec disk;
  disk.channels = 5;
  for (uint32_t ch = 0; ch < 5; ++ch) {
    disk.blocks.push_back({ch, kDisk, 10, rec::Codec::H264, "a" + std::to_string(ch)});
    if (ch != 4) disk.blocks.push_back({ch, kDisk + 10, 10, rec::Codec::H264, "b" + std::to_string(ch)});
  }
  // Channel 1 ends with a block of zero length in the index (less than a second recorded).
  disk.blocks.push_back({0, kDisk + 20, 1, rec::Codec::H264, "z0"});
  disk.indexSeconds[disk.blocks.size() - 1] = 0;
  rec::DiskResult made = rec::WriteDisk(root, disk);
  ASSERT_TRUE(made.ok);
  const auto& P = made.blockPaths;
  const auto& L = made.layouts;
  // Blocks in the order written: a0 b0 a1 b1 a2 b2 a3 b3 a4 z0.
  ASSERT_TRUE(rec::DamageBlockFile(P[3], L[3], rec::Damage::CutShort, 0.5));  // b1
  ASSERT_TRUE(rec::DamageBlockFile(P[4], L[4], rec::Damage::ShortHead));      // a2
  ASSERT_TRUE(rec::DamageBlockFile(P[6], L[6], rec::Damage::BadIndex));       // a3
  ASSERT_TRUE(rec::DamageBlockFile(P[8], L[8], rec::Damage::ShortHead));      // a4
  const uint64_t b1Kept = L[3].fileSize / 2;

  GlobalTeam team;
  team.SetRootLister([&] { return std::vector<std::string>{root}; });
  team.ScanDisks();
  auto spans = team.QueryTimeSpans(kT + 2, kT + 25, -1, nullptr);
  ASSERT_EQ(spans->size(), 5u);
  ASSERT_EQ((*spans->begin())->Blocks().size(), 3u) << "the zero-length block belongs to the span";

  CSynRecordDownload task;
  task.SetClipFolder(clips);
  task.SetClock([] { return time_t{kDisk + 1}; });
  task.SetTask(kT + 2, kT + 25, std::move(spans));
  const bool ok = task.Run();
  task.Finish(ok);
  ASSERT_TRUE(ok) << task.FailureReason();

  // a: from its entry at 2 s to its end; b (last, so cut by 2 s): through its second 18 s.
  auto head = [&](size_t i) { return Slice(P[i], L[i].entryOffsets[2], L[i].endOfFrames); };
  auto tail = [&](size_t i) { return Slice(P[i], L[i].entryOffsets[0], L[i].endOfFrames); };
  auto cutTail = [&](size_t i) { return Slice(P[i], L[i].entryOffsets[0], L[i].entryOffsets[9]); };
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    const char* file;  // empty: no file
    std::vector<uint8_t> frames;
    size_t readable;  // frames of the range that can be read
  };
  const Case cases[] = {
      // The zero-length block holds the span's last second: play by time
      // shows it, and so does the clip.
      {"intact, zero-length block behind", "ch01_20231114221321_20231114_141322_141345.RQM",
       cat(cat(head(0), tail(1)), tail(9)),
       FramesBetween(L[0], L[0].entryOffsets[2], L[0].endOfFrames) + L[1].frameOffsets.size() +
           L[9].frameOffsets.size()},
      {"second block cut at half its bytes", "ch02_20231114221321_20231114_141322_141345.RQM",
       cat(head(2), Slice(P[3], L[3].firstFrame, WholeFramesEnd(L[3], b1Kept))),
       FramesBetween(L[2], L[2].entryOffsets[2], L[2].endOfFrames) + rec::WholeFrames(L[3], b1Kept)},
      {"first block's head unreadable", "ch03_20231114221321_20231114_141322_141345.RQM", cutTail(5),
       FramesBetween(L[5], L[5].entryOffsets[0], L[5].entryOffsets[9])},
      {"first block's index out of order", "ch04_20231114221321_20231114_141322_141345.RQM", cat(head(6), cutTail(7)),
       FramesBetween(L[6], L[6].entryOffsets[2], L[6].endOfFrames) +
           FramesBetween(L[7], L[7].entryOffsets[0], L[7].entryOffsets[9])},
      {"only block unreadable", "", {}, 0},
  };
  const std::vector<std::string> outputs = task.OutputFiles();
  ASSERT_EQ(outputs.size(), 4u);
  size_t next = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!*c.file) continue;
    ASSERT_LT(next, outputs.size());
    const std::string path = outputs[next++];
    EXPECT_EQ(path, clips + "/" + c.file);
    CRecordFile clip;
    ASSERT_TRUE(clip.Open(path)) << clip.Error();
    EXPECT_FALSE(clip.IndexWalked());
    EXPECT_EQ(Slice(path, clip.Head().FirstFrameOffset(), clip.EndOfFrames()), c.frames);
    EXPECT_EQ(FramesOf(path), c.readable);
    std::printf("damaged disk: %-38s frames kept %zu of %zu readable\n", c.what, FramesOf(path), c.readable);
  }
  EXPECT_EQ(task.SkippedBlocks(), 2u) << "only the two blocks whose head cannot be read";
  const ClipRowState row = ClipRowFor(task);
  EXPECT_FALSE(row.failed);
  EXPECT_EQ(row.percent, 100);
  EXPECT_EQ(row.text, "100%（跳过2块）");
  EXPECT_EQ(row.status, "剪辑完成（跳过2个无法读取的块）");

  // A single clip of the block with the damaged index selects by the frames' times too.
  CSingleRecordDownload single;
  single.SetClipFolder(dir.path());
  single.SetClock([] { return time_t{kDisk}; });
  single.SetTask(kT + 2, kT + 8, P[6]);
  ASSERT_TRUE(single.Run()) << single.FailureReason();
  ASSERT_EQ(single.OutputFiles().size(), 1u);
  CRecordFile one;
  ASSERT_TRUE(one.Open(single.OutputFiles()[0])) << one.Error();
  EXPECT_EQ(Slice(single.OutputFiles()[0], one.Head().FirstFrameOffset(), one.EndOfFrames()),
            Slice(P[6], L[6].entryOffsets[2], L[6].entryOffsets[9]));

  // Conversion of each damaged block: every whole video frame, or a clear refusal.
  if (!aviprobe::HaveTools()) GTEST_SKIP() << "ffprobe/ffmpeg missing";
  EXPECT_EQ(Convert(P[3], dir.file("b1.avi")), ConvertResult::Ok);
  EXPECT_EQ(aviprobe::Probe(dir.file("b1.avi"))["video"]["nb_read_packets"],
            std::to_string(VideoFrames(L[3], rec::WholeFrames(L[3], b1Kept))));
  EXPECT_EQ(Convert(P[6], dir.file("a3.avi")), ConvertResult::Ok) << "the index is not needed to convert";
  EXPECT_EQ(aviprobe::Probe(dir.file("a3.avi"))["video"]["nb_read_packets"],
            std::to_string(VideoFrames(L[6], L[6].frameOffsets.size())));
  EXPECT_EQ(Convert(P[4], dir.file("a2.avi")), ConvertResult::SourceUnreadable);
  struct stat st;
  EXPECT_NE(::stat(dir.file("a2.avi").c_str(), &st), 0);
}

// A synchronised clip whose every block is unreadable fails with a reason
// and leaves nothing.
TEST(DamagedDisk, NothingReadableIsAFailure) {
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  const std::string bad = dir.file("bad.rqm");
  rec::BlockLayout l = rec::WriteBlockFile(bad, spec);
  ASSERT_TRUE(rec::DamageBlockFile(bad, l, rec::Damage::EmptyIndex));
  auto list = std::make_unique<CTimeSpanRecList>();
  TBlockFileTable b;
  b.path = bad;
  b.start = kT;
  b.end = kT + 10;
  b.size = static_cast<uint32_t>(l.fileSize);
  list->FindOrAdd(0)->AddBlock(&b);
  list->SetRange(kT + 1, kT + 8);
  CSynRecordDownload task;
  task.SetClipFolder(dir.path());
  task.SetTask(kT + 1, kT + 8, std::move(list));
  EXPECT_FALSE(task.Run());
  task.Finish(false);
  EXPECT_TRUE(task.OutputFiles().empty());
  EXPECT_EQ(task.SkippedBlocks(), 1u);
  EXPECT_EQ(task.FailureReason(), "所选时间段内的块文件都无法读取");
  EXPECT_EQ(ClipRowFor(task).status, "剪辑失败：所选时间段内的块文件都无法读取（跳过1个无法读取的块）");

  // A single clip of it has nothing to select by time: a reason, no file.
  CSingleRecordDownload single;
  single.SetClipFolder(dir.path());
  single.SetTask(kT + 1, kT + 8, bad);
  EXPECT_FALSE(single.Run());
  single.Finish(false);
  EXPECT_TRUE(single.OutputFiles().empty());
  EXPECT_NE(single.FailureReason().find("没有可读的帧索引"), std::string::npos) << single.FailureReason();
}

// Recordings cut at 10, 50 and 99 % of their bytes: a single clip keeps the
// whole frames of the range, and the conversion holds one packet for each
// whole video frame with the sound of the whole audio frames.
TEST(DamagedDisk, CutShortRecordingsClipAndConvertTheirWholeFrames) {
  const bool tools = aviprobe::HaveTools();
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 8;
  spec.fps = 25;
  spec.width = 176;
  spec.height = 144;
  spec.fullAudio = true;
  for (double keep : {0.10, 0.50, 0.99}) {
    SCOPED_TRACE(keep);
    const std::string src = dir.file("cut" + std::to_string(static_cast<int>(keep * 100)) + ".RQM");
    const rec::BlockLayout l = rec::WriteBlockFile(src, spec);
    ASSERT_TRUE(rec::DamageBlockFile(src, l, rec::Damage::CutShort, keep));
    const uint64_t kept = static_cast<uint64_t>(static_cast<double>(l.fileSize) * keep);
    const size_t whole = rec::WholeFrames(l, kept);

    CRecordFile f;
    ASSERT_TRUE(f.Open(src)) << f.Error();
    EXPECT_EQ(f.EndOfFrames(), WholeFramesEnd(l, kept));
    EXPECT_EQ(f.CutShort(), keep < 0.99 || kept < l.endOfFrames);

    // The whole recording clipped: every whole frame, byte for byte.
    CSingleRecordDownload clip;
    clip.SetClipFolder(dir.path());
    clip.SetClock([] { return time_t{kDisk}; });
    clip.SetTask(kT, kT + 8, src);
    ASSERT_TRUE(clip.Run()) << clip.FailureReason();
    ASSERT_EQ(clip.OutputFiles().size(), 1u);
    CRecordFile out;
    ASSERT_TRUE(out.Open(clip.OutputFiles()[0])) << out.Error();
    EXPECT_EQ(Slice(clip.OutputFiles()[0], out.Head().FirstFrameOffset(), out.EndOfFrames()),
              Slice(src, l.firstFrame, WholeFramesEnd(l, kept)));
    ::unlink(clip.OutputFiles()[0].c_str());

    if (!tools) continue;
    const std::string avi = src + ".AVI";
    ASSERT_EQ(Convert(src, avi), ConvertResult::Ok);
    auto s = aviprobe::Probe(avi);
    EXPECT_EQ(s["video"]["nb_read_packets"], std::to_string(VideoFrames(l, whole)));
    EXPECT_EQ(s["video"]["width"], "176");
    // The sound of the whole audio frames (the last second's may be cut off).
    if (keep > 0.5) {
      EXPECT_NEAR(aviprobe::StreamEnd(avi, "a"), aviprobe::StreamEnd(avi, "v"), 1.0);
    }
  }
}

// An info record without a picture size, over pictures nothing can decode:
// the AVI is made at 352x288, every picture in it.
TEST(DamagedDisk, UnknownPictureSizeIsTakenAs352x288) {
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 2;
  spec.audio = false;
  const std::string src = dir.file("nosize.RQM");
  const rec::BlockLayout l = rec::WriteBlockFile(src, spec);
  std::vector<uint8_t> bytes = ReadFileBytes(src);
  vyx::WriteLE32(bytes.data() + l.infoOffset + 48 + 236, 0);
  vyx::WriteLE32(bytes.data() + l.infoOffset + 48 + 240, 0);
  for (size_t i = 0; i < l.frameOffsets.size(); ++i) {
    const uint32_t at = l.frameOffsets[i];
    const uint32_t length = vyx::ReadLE32(bytes.data() + at + 16);
    for (uint32_t k = 0; k < length; ++k) bytes[at + 48 + k] = 0x5A;  // no start code, nothing to decode
  }
  vyx::testing::WriteFileBytes(src, bytes);
  ASSERT_EQ(Convert(src, dir.file("nosize.AVI")), ConvertResult::Ok);
  // Peers refuse pictures that hold no start code, so the stream format is read here:
  // the video stream's BITMAPINFOHEADER, and one chunk per picture.
  const std::vector<uint8_t> avi = ReadFileBytes(dir.file("nosize.AVI"));
  const std::string text(avi.begin(), avi.end());
  const size_t strf = text.find("strf");
  ASSERT_NE(strf, std::string::npos);
  EXPECT_EQ(vyx::ReadLE32(avi.data() + strf + 12), 352u);
  EXPECT_EQ(vyx::ReadLE32(avi.data() + strf + 16), 288u);
  EXPECT_EQ(PictureChunks(avi), l.frameOffsets.size());
}

// A frame in the middle whose header is damaged (its length runs past the
// frames): the conversion goes on at the next frame the index names, so only
// the frames up to there are lost.
TEST(DamagedDisk, ConversionGoesOnPastADamagedFrame) {
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 4;
  const std::string src = dir.file("frame.RQM");
  const rec::BlockLayout l = rec::WriteBlockFile(src, spec);
  std::vector<uint8_t> bytes = ReadFileBytes(src);
  size_t damaged = 0;
  while (l.frameOffsets[damaged] <= l.entryOffsets[1]) ++damaged;
  damaged += 2;  // a picture behind the second key frame
  ASSERT_LT(l.frameOffsets[damaged], l.entryOffsets[2]);
  vyx::WriteLE32(bytes.data() + l.frameOffsets[damaged] + 16, 0x7FFFFFF0u);
  vyx::testing::WriteFileBytes(src, bytes);
  size_t lost = 0;
  for (size_t i = damaged; l.frameOffsets[i] < l.entryOffsets[2]; ++i)
    lost += l.frameTypes[i] == rec::kKeyFrame || l.frameTypes[i] == rec::kVideoFrame;

  ASSERT_EQ(Convert(src, dir.file("frame.AVI")), ConvertResult::Ok);
  EXPECT_EQ(PictureChunks(ReadFileBytes(dir.file("frame.AVI"))), VideoFrames(l, l.frameOffsets.size()) - lost);
}
