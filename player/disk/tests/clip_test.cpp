// Clip tasks, re-read with our own reader: index entries, copied bytes, the
// zero gap, carried-through bytes, info start and length, parts and names,
// collisions, short blocks and failures that must leave nothing behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/base/bytes.h"
#include "player/disk/filedownload.h"
#include "player/disk/globalteam.h"
#include "player/disk/recordfile.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"

namespace rec = vyx::testing::recorder;
using vyx::testing::ReadFileBytes;
using vyx::testing::TempDir;
using vyxdisk::CRecordFile;

namespace {

constexpr uint32_t kShift = 28800;
constexpr uint32_t kDisk = 1700000000;   // 2023-11-14 22:13:20 disk time
constexpr uint32_t kT = kDisk - kShift;  // 14:13:20 table time
constexpr time_t kNow = 1700000001;      // 2023-11-14 22:13:21

class ClipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    clips = dir.path() + "/clips";
    ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
  }

  std::vector<std::string> ClipFolderFiles() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(clips.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A plain four-second block at the disk's first second.
  std::string FourSecondBlock() {
    rec::BlockSpec spec;
    spec.startDisk = kDisk;
    spec.seconds = 4;
    const std::string src = dir.file("src.rqm");
    rec::WriteBlockFile(src, spec);
    return src;
  }

  template <class Task>
  void Prepare(Task& task) {
    task.SetClipFolder(clips);
    task.SetClock([] { return kNow; });
  }

  TempDir dir;
  std::string clips;
};

std::vector<uint8_t> Slice(const std::string& path, uint64_t begin, uint64_t end) {
  std::vector<uint8_t> all = ReadFileBytes(path);
  return std::vector<uint8_t>(all.begin() + static_cast<long>(begin), all.begin() + static_cast<long>(end));
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Checks a clip against the template block it was cut from and the frame
// bytes it must hold.
void ExpectClip(const std::string& path, const std::string& templatePath, const std::vector<uint8_t>& frames,
                size_t entries, uint32_t startDisk, uint32_t lengthMs) {
  SCOPED_TRACE(path);
  CRecordFile clip, tpl;
  ASSERT_TRUE(clip.Open(path)) << clip.Error();
  ASSERT_TRUE(tpl.Open(templatePath)) << tpl.Error();
  const auto& h = clip.Head();
  // Carried through from the template.
  EXPECT_EQ(0, std::memcmp(h.bytes, tpl.Head().bytes, 10));
  EXPECT_EQ(0, std::memcmp(h.bytes + 34, tpl.Head().bytes + 34, 4));
  EXPECT_EQ(h.InfoOffset(), tpl.Head().InfoOffset());
  EXPECT_EQ(h.FirstFrameOffset(), tpl.Head().FirstFrameOffset());
  EXPECT_EQ(0, std::memcmp(clip.BlockHeader().bytes, tpl.BlockHeader().bytes, vyxdisk::kBlockHeaderSize));
  EXPECT_EQ(0, std::memcmp(clip.Info().bytes, tpl.Info().bytes, 224));
  EXPECT_EQ(0, std::memcmp(clip.Info().bytes + 232, tpl.Info().bytes + 232, vyxdisk::kInfoSize - 232));
  // Its own start (disk time, high word 0) and length.
  EXPECT_EQ(clip.Info().StartTime(), startDisk);
  EXPECT_EQ(h.LengthMs(), lengthMs);
  // Frames, the 1024-byte zero gap, then the index.
  EXPECT_EQ(Slice(path, h.FirstFrameOffset(), h.EndOfFrames()), frames);
  EXPECT_EQ(h.IndexOffset(), h.EndOfFrames() + 1024);
  EXPECT_EQ(Slice(path, h.EndOfFrames(), h.IndexOffset()), std::vector<uint8_t>(1024, 0));
  EXPECT_EQ(h.IndexLength(), 12 + 20 * entries);
  EXPECT_EQ(clip.FileSize(), uint64_t{h.IndexOffset()} + h.IndexLength());
  std::vector<uint8_t> head = Slice(path, h.IndexOffset(), h.IndexOffset() + 12);
  EXPECT_EQ(vyx::ReadLE32(head.data()), entries);
  EXPECT_EQ(vyx::ReadLE32(head.data() + 4), entries);
  EXPECT_EQ(vyx::ReadLE32(head.data() + 8), 0u);
  ASSERT_EQ(clip.Index().size(), entries);
  // Every entry but the last points at a key frame; the last may point just behind the frames.
  vyxdisk::FrameHeader fh;
  for (size_t k = 0; k < entries; ++k) {
    const auto& e = clip.Index()[k];
    if (k + 1 == entries && e.offset == h.EndOfFrames()) break;
    ASSERT_TRUE(clip.ReadFrameHeader(e.offset, &fh)) << "entry " << k;
    EXPECT_EQ(fh.FrameType(), rec::kKeyFrame) << "entry " << k;
  }
}

TBlockFileTable Block(const std::string& path, uint32_t channel, uint32_t start, uint32_t end, uint32_t size) {
  TBlockFileTable b;
  b.path = path;
  b.channel = channel;
  b.start = start;
  b.end = end;
  b.duration = end - start;
  b.size = size;
  return b;
}

}  // namespace

TEST_F(ClipTest, SingleClipCopiesTheSliceWithItsIndex) {
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 10;
  const std::string src = dir.file("src.rqm");
  rec::BlockLayout L = rec::WriteBlockFile(src, spec);

  CSingleRecordDownload task;
  Prepare(task);
  task.SetTask(kT + 2, kT + 6, src);
  ASSERT_TRUE(task.Run());
  ASSERT_EQ(task.OutputFiles().size(), 1u);
  EXPECT_EQ(task.OutputFiles()[0], clips + "/20231114221321_20231114_141322_141326.RQM");
  // Every picture of the seconds asked, the last one's too.
  ExpectClip(task.OutputFiles()[0], src, Slice(src, L.entryOffsets[2], L.entryOffsets[7]), 5, kDisk + 2, 4000);
  EXPECT_EQ(task.GetTotal(), L.entryOffsets[7] - L.entryOffsets[2]);
  EXPECT_EQ(task.GetStart(), kT + 2) << "the task's own times stay table times";
  task.Finish(true);
  EXPECT_EQ(task.GetPercent(), 100);

  // A range past the block's last entry keeps the block's tail.
  CSingleRecordDownload tail;
  Prepare(tail);
  tail.SetTask(kT + 7, kT + 60, src);
  ASSERT_TRUE(tail.Run());
  ExpectClip(tail.OutputFiles()[0], src, Slice(src, L.entryOffsets[7], L.endOfFrames), 3, kDisk + 7, 53000);
}

TEST_F(ClipTest, SameNameTwiceGetsASuffixAndOverwritesNothing) {
  const std::string src = FourSecondBlock();
  CSingleRecordDownload first, second;
  Prepare(first);
  Prepare(second);
  first.SetTask(kT, kT + 2, src);
  second.SetTask(kT, kT + 2, src);
  ASSERT_TRUE(first.Run());
  const std::vector<uint8_t> before = ReadFileBytes(first.OutputFiles()[0]);
  ASSERT_TRUE(second.Run());
  EXPECT_EQ(first.OutputFiles()[0], clips + "/20231114221321_20231114_141320_141322.RQM");
  EXPECT_EQ(second.OutputFiles()[0], clips + "/20231114221321_20231114_141320_141322_1.RQM");
  EXPECT_EQ(ReadFileBytes(first.OutputFiles()[0]), before);
  EXPECT_EQ(ClipFolderFiles().size(), 2u);
}

// A clip's name taken by something that is no clip (a link to a file not
// made yet, a read-only file, a folder): the clip takes the next free name
// and leaves the thing as it was.
TEST_F(ClipTest, NamesTakenByOtherThingsAreLeftAlone) {
  const std::string src = FourSecondBlock();
  const std::string name = clips + "/20231114221321_20231114_141320_141322.RQM";
  const std::string elsewhere = dir.file("elsewhere.RQM");
  const struct Case {
    const char* what;
    std::function<void()> make;
    std::function<void()> unchanged;
  } cases[] = {
      {"a link to a file not made yet", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), name.c_str()), 0); },
       [&] {
         struct stat st;
         ASSERT_EQ(::lstat(name.c_str(), &st), 0);
         EXPECT_TRUE(S_ISLNK(st.st_mode));
         EXPECT_NE(::stat(elsewhere.c_str(), &st), 0) << "nothing written through the link";
       }},
      {"a read-only file",
       [&] {
         vyx::testing::WriteFileBytes(name, {'k'});
         ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
       },
       [&] { EXPECT_EQ(ReadFileBytes(name), std::vector<uint8_t>{'k'}); }},
      {"a folder", [&] { ASSERT_EQ(::mkdir(name.c_str(), 0755), 0); },
       [&] { EXPECT_TRUE(std::filesystem::is_directory(name) && std::filesystem::is_empty(name)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(clips);
    ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
    c.make();
    CSingleRecordDownload task;
    Prepare(task);
    task.SetTask(kT, kT + 2, src);
    ASSERT_TRUE(task.Run()) << task.FailureReason();
    EXPECT_EQ(task.OutputFiles(), std::vector<std::string>{clips + "/20231114221321_20231114_141320_141322_1.RQM"});
    c.unchanged();
    EXPECT_EQ(ClipFolderFiles().size(), 2u) << "no temporary file left";
  }
}

// A file name the folder takes only just (255 bytes) is written beside it
// under a name cut short to fit, never inside a character, and takes its
// own name at the end.
TEST_F(ClipTest, ANameTheFolderOnlyJustTakesIsWrittenBeside) {
  std::string chinese = "a";
  for (int i = 0; i < 84; ++i) chinese += "录";
  chinese += "aa";
  for (const std::string& name : {std::string(251, 'a') + ".RQM", chinese}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(name.size(), 255u);
    vyxdisk::CClipFile out;
    ASSERT_TRUE(out.Create(clips + "/" + name)) << out.Error();
    const std::vector<std::string> temp = ClipFolderFiles();
    ASSERT_EQ(temp.size(), 1u);
    const std::string kept = temp[0].substr(0, temp[0].size() - std::string(".XXXXXX.part").size());
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << "the start of the name";
    // 243 bytes fit beside the 12 added; in the Chinese name byte 243 lies
    // inside a character, so the cut comes before that character.
    EXPECT_EQ(kept.size(), name == chinese ? 241u : 243u);
    ASSERT_TRUE(out.Write("clip", 4));
    std::string committed;
    ASSERT_TRUE(out.Commit(clips + "/" + name, &committed)) << out.Error();
    EXPECT_EQ(committed, clips + "/" + name);
    EXPECT_EQ(ClipFolderFiles(), std::vector<std::string>{name});
    std::filesystem::remove(committed);
  }
}

TEST_F(ClipTest, SynchronisedClipOfQueriedSpans) {
  const std::string root = dir.path() + "/disk";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  rec::DiskSpec disk;
  disk.blocks = {{0, kDisk, 10, rec::Codec::H264, "a0"},
                 {0, kDisk + 10, 10, rec::Codec::H264, "a1"},
                 {0, kDisk + 30, 10, rec::Codec::H264, "a2"},
                 {2, kDisk, 40, rec::Codec::H265, "c0"}};
  rec::DiskResult made = rec::WriteDisk(root, disk);
  ASSERT_TRUE(made.ok);
  GlobalTeam team;
  team.SetRootLister([&] { return std::vector<std::string>{root}; });
  team.ScanDisks();

  CSynRecordDownload task;
  Prepare(task);
  task.SetTask(kT + 5, kT + 35, team.QueryTimeSpans(kT + 5, kT + 35, -1, nullptr));
  ASSERT_TRUE(task.Run());
  ASSERT_EQ(task.OutputFiles().size(), 2u);
  EXPECT_EQ(task.OutputFiles()[0], clips + "/ch01_20231114221321_20231114_141325_141355.RQM");
  EXPECT_EQ(task.OutputFiles()[1], clips + "/ch03_20231114221321_20231114_141325_141355.RQM");

  const auto& L = made.layouts;
  std::vector<uint8_t> ch1;
  Append(ch1, Slice(made.blockPaths[0], L[0].entryOffsets[5], L[0].endOfFrames));  // tail of a0
  Append(ch1, Slice(made.blockPaths[1], L[1].entryOffsets[0], L[1].endOfFrames));  // all of a1
  Append(ch1, Slice(made.blockPaths[2], L[2].entryOffsets[0], L[2].entryOffsets[6]));
  // The info start is disk time, as in every recording.
  ExpectClip(task.OutputFiles()[0], made.blockPaths[0], ch1, 5 + 10 + 6, kDisk + 5, 30000);
  ExpectClip(task.OutputFiles()[1], made.blockPaths[3],
             Slice(made.blockPaths[3], L[3].entryOffsets[5], L[3].entryOffsets[36]), 31, kDisk + 5, 30000);
  CRecordFile c;
  ASSERT_TRUE(c.Open(task.OutputFiles()[1]));
  EXPECT_TRUE(c.IsH265());
}

// Two disks that hold channel 1 over the same seconds (a second recorder,
// or a copy of the disk). Every second of a block carries a position line
// naming its disk and second, behind that second's pictures, so the clip
// tells where each of its seconds came from: each from the block the span
// plays then, once, in order, with all its pictures.
TEST_F(ClipTest, OverlappingDisksClipWhatTheSpanPlaysEverySecondOnce) {
  struct Case {
    const char* what;
    uint32_t laterBy;  // disk B's blocks start this much after disk A's
    std::vector<std::pair<char, std::pair<uint32_t, uint32_t>>> expected;  // disk, seconds [from, to)
  };
  const Case cases[] = {
      {"a second recorder 3 s later: each block plays to its end, the other takes over",
       3,
       {{'A', {5, 20}}, {'B', {20, 23}}, {'A', {23, 40}}, {'B', {40, 42}}}},  // the span ends 2 s early
      {"a copy of the disk: the first disk plays, the copy adds nothing", 0, {{'A', {5, 39}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> roots;
    for (const char disk : {'A', 'B'}) {
      roots.push_back(dir.path() + "/disk" + disk + std::to_string(c.laterBy));
      ASSERT_EQ(::mkdir(roots.back().c_str(), 0755), 0);
      rec::DiskSpec spec;
      const uint32_t from = kDisk + (disk == 'B' ? c.laterBy : 0);
      spec.blocks = {{0, from, 20, rec::Codec::H264, ""}, {0, from + 20, 20, rec::Codec::H264, ""}};
      spec.blockDefaults.positionLine = [disk](uint32_t t) { return disk + std::to_string(t - kDisk); };
      ASSERT_TRUE(rec::WriteDisk(roots.back(), spec).ok);
    }
    GlobalTeam team;
    team.SetRootLister([&] { return roots; });
    team.ScanDisks();
    // The clip dialog offers the span's range: from 5 s to where it ends.
    auto spans = team.QueryTimeSpans(kT + 5, kT + 60, -1, nullptr);
    ASSERT_EQ(spans->size(), 1u);
    ASSERT_EQ(spans->at(0)->Blocks().size(), 4u) << "both disks' blocks are listed";
    uint32_t start = 0, end = 0;
    spans->at(0)->GetSpan(start, end);

    std::filesystem::remove_all(clips);
    ASSERT_TRUE(std::filesystem::create_directory(clips));
    CSynRecordDownload task;
    Prepare(task);
    task.SetTask(start, end, std::move(spans));
    ASSERT_TRUE(task.Run()) << task.FailureReason();
    ASSERT_EQ(task.OutputFiles().size(), 1u);

    std::string want;
    for (const auto& [disk, seconds] : c.expected)
      for (uint32_t t = seconds.first; t < seconds.second; ++t) want += disk + std::to_string(t) + " ";
    CRecordFile clip;
    ASSERT_TRUE(clip.Open(task.OutputFiles()[0])) << clip.Error();
    EXPECT_FALSE(clip.IndexWalked()) << clip.IndexNote();
    std::string got;
    int pictures = 0;
    vyxdisk::FrameHeader header;
    std::vector<uint8_t> payload;
    for (uint64_t at = clip.Head().FirstFrameOffset(); at != 0; at = clip.NextFrame(at)) {
      ASSERT_TRUE(clip.ReadFrame(at, &header, &payload));
      if (header.IsVideo()) ++pictures;
      if (header.IsVideo() || header.IsAudio()) continue;
      got += std::string(payload.begin(), payload.end()) + " ";
      EXPECT_EQ(pictures, 4) << "the whole second's pictures, once, before " << got;
      pictures = 0;
    }
    EXPECT_EQ(got, want);
    // The clip's own times never run backwards.
    for (size_t k = 1; k < clip.Index().size(); ++k)
      EXPECT_LE(clip.Index()[k - 1].time, clip.Index()[k].time) << "entry " << k;
  }
}

TEST_F(ClipTest, LargeSpansSplitIntoPartsWithTheirOwnTimesAndNames) {
  rec::BlockSpec spec;
  std::vector<std::string> paths;
  std::vector<rec::BlockLayout> layouts;
  for (uint32_t i = 0; i < 3; ++i) {
    spec.startDisk = kDisk + 10 * i;
    spec.seed = i + 1;
    paths.push_back(dir.file("b" + std::to_string(i) + ".rqm"));
    layouts.push_back(rec::WriteBlockFile(paths.back(), spec));
  }
  // Sizes as the index gives them: a gigabyte each, so every block needs a part.
  auto spans = std::make_unique<CTimeSpanRecList>();
  CTimeSpanRec* span = spans->FindOrAdd(4);
  for (uint32_t i = 0; i < 3; ++i) {
    TBlockFileTable b = Block(paths[i], 4, kT + 10 * i, kT + 10 * i + 10, 1000000000u);
    span->AddBlock(&b);
  }
  spans->SetRange(kT + 2, kT + 28);

  // A folder whose name holds the task's start and end times must keep its name.
  const std::string folder = clips + "/141322_141348";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  CSynRecordDownload task;
  Prepare(task);
  task.SetClipFolder(folder);
  task.SetTask(kT + 2, kT + 28, std::move(spans));
  ASSERT_TRUE(task.Run());
  ASSERT_EQ(task.OutputFiles().size(), 3u);
  EXPECT_EQ(task.OutputFiles()[0], folder + "/ch05_20231114221321_20231114_141322_141330.RQM");
  EXPECT_EQ(task.OutputFiles()[1], folder + "/ch05_20231114221321_20231114_141330_141340.RQM");
  EXPECT_EQ(task.OutputFiles()[2], folder + "/ch05_20231114221321_20231114_141340_141348.RQM");
  ExpectClip(task.OutputFiles()[0], paths[0], Slice(paths[0], layouts[0].entryOffsets[2], layouts[0].endOfFrames), 8,
             kDisk + 2, 8000);
  ExpectClip(task.OutputFiles()[1], paths[1], Slice(paths[1], layouts[1].entryOffsets[0], layouts[1].endOfFrames), 10,
             kDisk + 10, 10000);
  ExpectClip(task.OutputFiles()[2], paths[2], Slice(paths[2], layouts[2].entryOffsets[0], layouts[2].entryOffsets[9]),
             9, kDisk + 20, 8000);
}

TEST(ClipPlan, PartsFollowTheIndexSizes) {
  struct Case {
    const char* what;
    std::vector<uint32_t> sizes;
    std::vector<size_t> firstBlocks;
  };
  const Case cases[] = {
      {"small blocks: one part", {1000, 2000, 3000}, {0}},
      {"up to the limit: one part", {800000000, 900000000}, {0}},
      {"past the limit: a new part", {800000000, 900000000, 20000000}, {0, 2}},
      {"a gigabyte each", {1000000000, 1000000000, 1000000000}, {0, 1, 2}},
      {"each block alone above the limit: one part each, no empty part", {2000000000, 2000000000}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTimeSpanRec span;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      TBlockFileTable b = Block("x", 0, kT + 100 * static_cast<uint32_t>(i), kT + 100 * static_cast<uint32_t>(i) + 100,
                                c.sizes[i]);
      span.AddBlock(&b);
    }
    auto parts = CSynRecordDownload::PlanParts(span, kT + 50, kT + 100 * static_cast<uint32_t>(c.sizes.size()));
    std::vector<size_t> firsts;
    for (const auto& p : parts) firsts.push_back(p.pieces.front().block);
    EXPECT_EQ(firsts, c.firstBlocks);
    EXPECT_EQ(parts.front().start, kT + 50);
    for (size_t i = 1; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].start, parts[i - 1].end);
      EXPECT_EQ(parts[i].start, kT + 100 * parts[i].pieces.front().block);
    }
  }
}

TEST(ClipNames, ChannelNumberBehindAFixedZero) {
  setenv("TZ", "UTC", 1);
  tzset();
  CSynRecordDownload task;
  task.SetClipFolder("/clips");
  const struct {
    int channel;
    const char* name;
  } cases[] = {{0, "/clips/ch01_20231114221321_20231114_141320_141420.RQM"},
               {8, "/clips/ch09_20231114221321_20231114_141320_141420.RQM"},
               {9, "/clips/ch010_20231114221321_20231114_141320_141420.RQM"},
               {15, "/clips/ch016_20231114221321_20231114_141320_141420.RQM"}};
  for (const auto& c : cases) EXPECT_EQ(task.MakeFileName(c.channel, kNow, kT, kT + 60), c.name);
}

TEST_F(ClipTest, ShortAndEmptyBlocksNeitherWrapNorCopyBackwards) {
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 10;
  const std::string src = dir.file("b0.rqm");
  rec::BlockLayout L = rec::WriteBlockFile(src, spec);
  spec.startDisk = kDisk + 10;
  spec.seconds = 1;
  const rec::BlockLayout L1 = rec::WriteBlockFile(dir.file("b1.rqm"), spec);
  auto spans = std::make_unique<CTimeSpanRecList>();
  CTimeSpanRec* span = spans->FindOrAdd(0);
  TBlockFileTable blocks[] = {Block(src, 0, kT, kT + 10, static_cast<uint32_t>(L.fileSize)),
                              Block(dir.file("b1.rqm"), 0, kT + 10, kT + 10, 500),   // zero length
                              Block(dir.file("b1.rqm"), 0, kT + 10, kT + 11, 500)};  // 1 s, cut to nothing
  for (auto& b : blocks) span->AddBlock(&b);
  spans->SetRange(kT + 5, kT + 30);
  EXPECT_EQ(CSynRecordDownload::ComputeTotal(*span, kT + 5, kT + 30), static_cast<uint32_t>(L.fileSize / 2 / 1024));

  CSynRecordDownload task;
  Prepare(task);
  task.SetTask(kT + 5, kT + 30, std::move(spans));
  ASSERT_TRUE(task.Run());
  ASSERT_EQ(task.OutputFiles().size(), 1u);
  // The span's last second is the 1 s block's, whose pictures play by time
  // shows to the end of that second: the clip holds them too.
  std::vector<uint8_t> frames = Slice(src, L.entryOffsets[5], L.endOfFrames);
  Append(frames, Slice(dir.file("b1.rqm"), L1.entryOffsets[0], L1.endOfFrames));
  ExpectClip(task.OutputFiles()[0], src, frames, 6, kDisk + 5, 25000);

  // A single clip whose range runs backwards selects nothing and writes nothing.
  CSingleRecordDownload back;
  Prepare(back);
  back.SetTask(kT + 8, kT + 3, src);
  EXPECT_FALSE(back.Run());
  EXPECT_EQ(ClipFolderFiles().size(), 1u);
}

TEST_F(ClipTest, FailuresLeaveNoFileBehind) {
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 10;
  const std::string src = dir.file("src.rqm");
  rec::WriteBlockFile(src, spec);

  {
    SCOPED_TRACE("output folder missing: the handler gets the message");
    std::string told;
    CFileDownload::SetCreateFailedHandler([&](const std::string& text) { told = text; });
    CSingleRecordDownload task;
    Prepare(task);
    task.SetClipFolder(dir.path() + "/nowhere");
    task.SetTask(kT + 1, kT + 5, src);
    EXPECT_FALSE(task.Run());
    CFileDownload::SetCreateFailedHandler(nullptr);
    EXPECT_EQ(told, "创建文件失败：" + dir.path() + "/nowhere/20231114221321_20231114_141321_141325.RQM");
  }
  {
    SCOPED_TRACE("source missing");
    CSingleRecordDownload task;
    Prepare(task);
    task.SetTask(kT + 1, kT + 5, dir.file("missing.rqm"));
    EXPECT_FALSE(task.Run());
  }
  {
    SCOPED_TRACE("disk full: every write is checked");
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    CSingleRecordDownload task;
    Prepare(task);
    task.SetTask(kT + 1, kT + 8, src);
    const bool ok = task.Run();
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(ClipFolderFiles(), std::vector<std::string>{});
}

TEST_F(ClipTest, ChunkedCopyCountsKibibytesPerChunk) {
  const std::string src = dir.file("plain.bin");
  std::vector<uint8_t> bytes(1331200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  vyx::testing::WriteFileBytes(src, bytes);
  vyxdisk::ReadOnlyFile in;
  ASSERT_TRUE(in.Open(src));
  vyxdisk::CClipFile out;
  ASSERT_TRUE(out.Create(clips + "/copy.bin"));
  uint32_t kib = 0;
  std::vector<uint32_t> chunks;
  ASSERT_TRUE(out.CopyFrom(
      in, 0, bytes.size(),
      [&](uint32_t n) {
        chunks.push_back(n);
        kib += n >> 10;
      },
      nullptr));
  EXPECT_EQ(chunks, (std::vector<uint32_t>{1048576, 282624}));
  EXPECT_EQ(kib, 1300u);
  std::string committed;
  ASSERT_TRUE(out.Commit(clips + "/copy.bin", &committed));
  EXPECT_EQ(ReadFileBytes(committed), bytes);
}

TEST(ClipProgress, PercentRules) {
  struct Fake : CFileDownload {
    bool Run() override { return true; }
    void Set(uint32_t total, uint32_t done) {
      m_total = total;
      m_done = done;
    }
  };
  Fake f;
  EXPECT_EQ(f.GetPercent(), 0);
  f.Set(3, 1);
  EXPECT_EQ(f.GetPercent(), 33);
  f.Set(100, 250);
  EXPECT_EQ(f.GetPercent(), 100);
  f.Set(0, 0);
  f.Finish(true);  // nothing was copied: a zero total never reads as done
  EXPECT_EQ(f.GetPercent(), 0);

  Fake g;
  g.Set(10, 4);
  g.Finish(false);  // a failure keeps its progress and says why
  EXPECT_EQ(g.GetPercent(), 40);
  EXPECT_TRUE(g.IsFinished());
  EXPECT_TRUE(g.IsFailed());
  EXPECT_EQ(g.FailureReason(), "剪辑失败");
}
