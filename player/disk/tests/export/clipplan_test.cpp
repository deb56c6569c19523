// Clip requests without a window: the dialog's range check, the branches of
// the play bar's clip and convert commands, the clip folder, the task a
// request becomes, and what the clip-progress list shows for a task, also
// when the disk fills up.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "platform/base/fileutil.h"
#include "player/disk/diskio.h"
#include "player/disk/export/clipplan.h"
#include "player/disk/recordfile.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"

namespace rec = vyx::testing::recorder;
using namespace vyxexport;

namespace {

constexpr uint32_t kDisk = 1700000000;
constexpr uint32_t kT = kDisk - 28800;

TBlockFileTable Block(const std::string& path, uint32_t channel, uint32_t start, uint32_t end) {
  TBlockFileTable b;
  b.path = path;
  b.channel = channel;
  b.start = start;
  b.end = end;
  b.duration = end - start;
  b.size = 100000;
  return b;
}

}  // namespace

TEST(ClipPlan, RangeCheck) {
  struct Case {
    int64_t from, to;
    bool ok;
  } cases[] = {
      {100, 200, true},   // the whole range
      {150, 150, false},  // start equal to end
      {160, 150, false},  // backwards
      {99, 150, false},   // starts before the range
      {100, 201, false},  // ends after the range
      {199, 200, true},   // one second at the end
      {200, 201, false},  // starts at the range end
      {120, 130, true},
  };
  for (const Case& c : cases) EXPECT_EQ(ClipRangeValid(100, 200, c.from, c.to), c.ok) << c.from << ".." << c.to;
}

TEST(ClipPlan, Branches) {
  struct Case {
    bool handle, dialog, replay;
    const char* path;
    ClipBranch clip;
    ConvertBranch convert;
  } cases[] = {
      {false, true, false, "/a/x.RQM", ClipBranch::NoRecording, ConvertBranch::NoRecording},
      {true, false, false, "/a/x.RQM", ClipBranch::NoDialog, ConvertBranch::NoDialog},
      {true, true, false, "/a/x.rqm", ClipBranch::SingleFile, ConvertBranch::File},
      {true, true, false, "/a/x.nvm", ClipBranch::NotRecorderFile, ConvertBranch::File},
      {true, true, true, "", ClipBranch::Span, ConvertBranch::Block},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseClipBranch(c.handle, c.dialog, c.replay, c.path), c.clip) << c.path;
    EXPECT_EQ(ChooseConvertBranch(c.handle, c.dialog, c.replay), c.convert) << c.path;
  }
}

TEST(ClipPlan, FolderIsMadeWithItsParentsOrTheUserIsTold) {
  vyx::testing::TempDir dir;
  std::string notice;
  const std::string deep = dir.path() + "/a/b/c";
  EXPECT_TRUE(EnsureClipFolder(deep, &notice));
  struct stat st;
  EXPECT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(EnsureClipFolder(deep, &notice));  // already there
  EXPECT_TRUE(notice.empty());

  vyx::testing::WriteFileBytes(dir.path() + "/file", {1});
  const std::string under = dir.path() + "/file/clips";
  EXPECT_FALSE(EnsureClipFolder(under, &notice));
  EXPECT_EQ(notice, "创建剪辑文件夹失败：" + under);

  // A request into such a folder makes no task and says why.
  ClipRequest r;
  r.start = kT;
  r.end = kT + 5;
  r.path = dir.path() + "/x.rqm";
  r.folder = under;
  notice.clear();
  EXPECT_EQ(MakeClipTask(r, {}, &notice), nullptr);
  EXPECT_EQ(notice, "创建剪辑文件夹失败：" + under);
}

TEST(ClipPlan, RequestsBecomeTasks) {
  vyx::testing::TempDir dir;
  ClipRequest r;
  r.start = kT;
  r.end = kT + 5;
  r.path = dir.path() + "/x.rqm";
  r.folder = dir.path() + "/clips";
  std::string notice;
  auto single = MakeClipTask(r, {}, &notice);
  ASSERT_NE(single, nullptr);
  EXPECT_NE(dynamic_cast<CSingleRecordDownload*>(single.get()), nullptr);
  EXPECT_EQ(single->GetStart(), kT);

  // During disk replay the spans of the asked channel (-1: all) are clipped.
  r.diskReplay = true;
  r.channel = -1;
  int64_t askedChannel = 99;
  const SpanQuery noSpans = [&](uint32_t, uint32_t, int64_t ch) {
    askedChannel = ch;
    return std::unique_ptr<CTimeSpanRecList>();
  };
  auto none = MakeClipTask(r, noSpans, &notice);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(askedChannel, -1);
  EXPECT_EQ(notice, kNoSpans);
  // The last 32-bit channel is a channel of its own, not "all channels".
  r.channel = 0xFFFFFFFF;
  EXPECT_EQ(MakeClipTask(r, noSpans, &notice), nullptr);
  EXPECT_EQ(askedChannel, 0xFFFFFFFF);
  r.channel = -1;

  auto span = MakeClipTask(
      r,
      [&](uint32_t s, uint32_t e, int) {
        auto list = std::make_unique<CTimeSpanRecList>();
        TBlockFileTable b = Block(dir.path() + "/b.rqm", 1, s, e);
        list->FindOrAdd(1)->AddBlock(&b);
        return list;
      },
      &notice);
  ASSERT_NE(span, nullptr);
  EXPECT_NE(dynamic_cast<CSynRecordDownload*>(span.get()), nullptr);
}

TEST(ClipPlan, RowsShowProgressCompletionAndFailure) {
  struct Fake : CFileDownload {
    bool Run() override { return true; }
    void Set(uint32_t total, uint32_t done) {
      m_total = total;
      m_done = done;
    }
    void Fail(const std::string& why) { SetFailure(why); }
  };
  Fake running;
  running.Set(200, 50);
  ClipRowState s = ClipRowFor(running);
  EXPECT_EQ(s.percent, 25);
  EXPECT_EQ(s.text, "25%");
  EXPECT_FALSE(s.retire);

  Fake done;
  done.Set(200, 150);
  done.Finish(true);
  s = ClipRowFor(done);
  EXPECT_EQ(s.percent, 100);
  EXPECT_TRUE(s.retire);
  EXPECT_FALSE(s.failed);
  EXPECT_EQ(s.status, kClipDone);

  // Finished with nothing copied and failed: retired as a failure with its
  // reason, never 100 % nor "剪辑完成".
  Fake failed;
  failed.Fail("所选时间段内没有视频帧");
  failed.Finish(false);
  s = ClipRowFor(failed);
  EXPECT_TRUE(s.retire);
  EXPECT_TRUE(s.failed);
  EXPECT_EQ(s.percent, 0);
  EXPECT_EQ(s.text, "失败：所选时间段内没有视频帧");
  EXPECT_EQ(s.status, "剪辑失败：所选时间段内没有视频帧");

  // A reason naming a file whose path holds "（…）": the cell says what
  // failed, never a part of the path; the status has the whole reason.
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  const std::string src = dir.file("src.rqm");
  ASSERT_GT(rec::WriteBlockFile(src, spec).fileSize, 0u);
  CSingleRecordDownload unwritable;
  unwritable.SetClipFolder(dir.path() + "/（备份）/gone");
  unwritable.SetTask(kT + 1, kT + 5, src);
  unwritable.Finish(unwritable.Run());
  s = ClipRowFor(unwritable);
  EXPECT_EQ(s.text, "失败：创建文件失败");
  EXPECT_EQ(s.status.rfind("剪辑失败：创建文件失败：" + dir.path() + "/（备份）/gone/", 0), 0u) << s.status;
}

// A single clip of a range with no frame in it copies nothing: a failure
// with its own reason, and no file.
TEST(ClipPlan, ClipWithoutFramesFails) {
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 5;
  const std::string src = dir.file("src.rqm");
  rec::WriteBlockFile(src, spec);
  CSingleRecordDownload task;
  task.SetClipFolder(dir.path() + "/");
  task.SetTask(kT - 30, kT - 20, src);  // before the recording starts
  EXPECT_FALSE(task.Run());
  task.Finish(false);
  EXPECT_TRUE(task.OutputFiles().empty());
  EXPECT_EQ(task.FailureReason(), "所选时间段内没有视频帧");
  EXPECT_EQ(ClipRowFor(task).percent, 0);
}

// A clip of four channels onto a disk that fills up (a write fault in place
// of a small file system): the failure names the clip file being written,
// not the recorder's block, says the disk is full, and lists every channel
// left without its clip; the other channels are still tried, the files that
// were finished stay, and nothing half-written is left.
TEST(ClipPlan, FullDiskNamesTheClipFileTheCauseAndTheChannelsLeft) {
  setenv("TZ", "UTC", 1);
  tzset();
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  std::vector<std::string> blocks;
  for (int ch = 0; ch < 4; ++ch) {
    blocks.push_back(dir.file("b" + std::to_string(ch) + ".rqm"));
    ASSERT_GT(rec::WriteBlockFile(blocks.back(), spec).fileSize, 0u);
  }
  // Where in a file the disk is full (the blocks' frames begin at 512).
  enum class Where { Head, Frames, ClosingHead };
  const struct Case {
    const char* what;
    Where where;
    std::vector<int> full;  // the channels (1-based) that find the disk full
  } cases[] = {
      {"full from channel 2 on, at the head", Where::Head, {2, 3, 4}},
      {"full from channel 2 on, in the frames", Where::Frames, {2, 3, 4}},
      {"full from channel 2 on, at the closing head", Where::ClosingHead, {2, 3, 4}},
      {"room again after channel 2", Where::Frames, {2}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string clips = dir.path() + "/clips" + std::to_string(n++);
    ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
    auto list = std::make_unique<CTimeSpanRecList>();
    for (uint32_t ch = 0; ch < 4; ++ch) {
      TBlockFileTable b = Block(blocks[ch], ch, kT, kT + 10);
      list->FindOrAdd(static_cast<int>(ch))->AddBlock(&b);
    }
    list->SetRange(kT + 1, kT + 8);
    CSynRecordDownload task;
    task.SetClipFolder(clips);
    task.SetClock([] { return time_t{kDisk + 1}; });
    task.SetTask(kT + 1, kT + 8, std::move(list));
    std::map<std::string, int> headWrites;
    task.SetWriteFault([&](const std::string& path, uint64_t pos, size_t) {
      const int channel = std::stoi(vyx::FileNameOf(path).substr(3, 1));
      if (std::find(c.full.begin(), c.full.end(), channel) == c.full.end()) return 0;
      const bool head = pos == 0 && headWrites[path]++ == 0;
      const bool hit = c.where == Where::Head ? head : c.where == Where::Frames ? pos == 512 : pos == 0 && !head;
      return hit ? ENOSPC : 0;
    });
    const bool ok = task.Run();
    task.Finish(ok);
    EXPECT_FALSE(ok);

    auto name = [](int channel) {
      return "ch0" + std::to_string(channel) + "_20231114221321_20231114_141321_141328.RQM";
    };
    std::string left;
    std::vector<std::string> kept;
    for (int ch = 1; ch <= 4; ++ch) {
      if (std::find(c.full.begin(), c.full.end(), ch) == c.full.end()) kept.push_back(clips + "/" + name(ch));
      else left += (left.empty() ? "" : "、") + std::to_string(ch);
    }
    const std::string reason = "写入剪辑文件失败（磁盘空间不足）：" + clips + "/" + name(c.full.front()) +
                               "\n未剪辑的通道：" + left;
    EXPECT_EQ(task.FailureReason(), reason);
    EXPECT_EQ(task.OutputFiles(), kept);
    std::vector<std::string> onDisk;
    for (const auto& e : std::filesystem::directory_iterator(clips)) onDisk.push_back(e.path().string());
    std::sort(onDisk.begin(), onDisk.end());
    EXPECT_EQ(onDisk, kept) << "no half-written file";
    for (const std::string& f : kept) {
      vyxdisk::CRecordFile clip;
      EXPECT_TRUE(clip.Open(f)) << clip.Error();
    }
    const ClipRowState row = ClipRowFor(task);
    EXPECT_TRUE(row.failed);
    EXPECT_EQ(row.text, "失败：磁盘空间不足");
    EXPECT_EQ(row.status, "剪辑失败：" + reason);
  }

  // A single clip names its own file too.
  const std::string clips = dir.path() + "/single";
  ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
  CSingleRecordDownload single;
  single.SetClipFolder(clips);
  single.SetClock([] { return time_t{kDisk + 1}; });
  single.SetTask(kT + 1, kT + 8, blocks[0]);
  single.SetWriteFault([](const std::string&, uint64_t pos, size_t) { return pos == 512 ? ENOSPC : 0; });
  EXPECT_FALSE(single.Run());
  EXPECT_EQ(single.FailureReason(),
            "写入剪辑文件失败（磁盘空间不足）：" + clips + "/20231114221321_20231114_141321_141328.RQM");
  EXPECT_TRUE(std::filesystem::is_empty(clips));
}

// A single clip whose recording stops reading part-way (a disk that went
// away) says it was the recording that could not be read, and why, in the
// player's words, never that the clip could not be written; the progress
// cell says it in short, and the clip folder keeps nothing of it. The causes
// are those an unplugged USB disk, a user-space file system whose process
// ended and a lost network share give; a read error stays one.
TEST(ClipPlan, ASourceThatStopsReadingIsToldAsSuch) {
  setenv("TZ", "UTC", 1);
  tzset();
  vyx::testing::TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  const std::string src = dir.file("src.rqm");
  const uint64_t size = rec::WriteBlockFile(src, spec).fileSize;
  ASSERT_GT(size, 0u);
  const std::string clips = dir.path() + "/clips";
  ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
  const struct {
    int err;
    const char* cause;
  } cases[] = {
      {ENOTCONN, "磁盘已断开"},  {ECONNABORTED, "磁盘已断开"}, {ESHUTDOWN, "磁盘已断开"}, {ETIMEDOUT, "磁盘已断开"},
      {EHOSTDOWN, "磁盘已断开"}, {ENODEV, "磁盘已断开"},       {ENXIO, "磁盘已断开"},     {ESTALE, "磁盘已断开"},
      {ENOMEDIUM, "磁盘已断开"}, {EIO, "磁盘读写错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    // The copy of the frames breaks off in the middle of the file; reading
    // the head, the index and frame heads still works.
    const uint64_t gone = size / 2;
    vyxdisk::SetReadFault([&](const std::string& path, uint64_t offset, size_t n) {
      return path == src && n > vyxdisk::kFrameHeaderSize && offset < gone && offset + n > gone ? c.err : 0;
    });
    CSingleRecordDownload single;
    single.SetClipFolder(clips);
    single.SetClock([] { return time_t{kDisk + 1}; });
    single.SetTask(kT + 1, kT + 8, src);
    const bool ok = single.Run();
    vyxdisk::SetReadFault(nullptr);
    single.Finish(ok);
    EXPECT_FALSE(ok);
    const std::string reason = "读取原始录像失败（" + std::string(c.cause) + "）：" + src;
    EXPECT_EQ(single.FailureReason(), reason);
    const ClipRowState row = ClipRowFor(single);
    EXPECT_EQ(row.text, "失败：读取原始录像失败");
    EXPECT_EQ(row.status, "剪辑失败：" + reason);
    EXPECT_TRUE(std::filesystem::is_empty(clips));
  }
}
