// Clip requests without a window: the dialog's range check, the branches of
// the play bar's clip and convert commands, the clip folder, the task a
// request becomes, and what the clip-progress list shows for a task.
#include <gtest/gtest.h>

#include <sys/stat.h>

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
  int askedChannel = 99;
  auto none = MakeClipTask(
      r,
      [&](uint32_t, uint32_t, int ch) {
        askedChannel = ch;
        return std::unique_ptr<CTimeSpanRecList>();
      },
      &notice);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(askedChannel, -1);
  EXPECT_EQ(notice, kNoSpans);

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

  // A reason naming a file: the cell without the path, the status with it.
  Fake unwritable;
  unwritable.Fail("创建文件失败：/clips/a.RQM");
  unwritable.Finish(false);
  s = ClipRowFor(unwritable);
  EXPECT_EQ(s.text, "失败：创建文件失败");
  EXPECT_EQ(s.status, "剪辑失败：创建文件失败：/clips/a.RQM");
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
