// The clip queue: one task at a time in arrival order, failures retired as
// failed, and shutdown that cancels a running copy, removes the file it was
// writing and keeps the files already finished.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/reaper.h"
#include "player/disk/downloadtaskqueue.h"
#include "player/disk/recordfile.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"
#include "testing/fakeclock.h"
#include "testing/hunggate.h"

namespace rec = vyx::testing::recorder;
using namespace std::chrono_literals;

namespace {

using vyx::testing::WaitUntil;

struct Journal {
  std::mutex m;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    events.push_back(e);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(m);
    return events;
  }
};

struct Recorded : CFileDownload {
  Recorded(Journal& j, std::string name, bool ok) : journal(j), name(std::move(name)), ok(ok) {}
  bool Run() override {
    journal.Add(name + " start");
    m_total = 10;
    // Slow work: another task running beside it would show in the journal.
    std::this_thread::sleep_for(30ms);
    m_done = 5;
    journal.Add(name + " end");
    return ok;
  }
  Journal& journal;
  std::string name;
  bool ok;
};

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

}  // namespace

TEST(ClipQueue, RunsTasksOneAfterAnotherAndRetiresFailures) {
  Journal journal;
  DownloadTaskQueue queue;
  auto* a = new Recorded(journal, "a", true);
  auto* b = new Recorded(journal, "b", false);
  auto* c = new Recorded(journal, "c", true);
  queue.Push(a);
  queue.Push(nullptr);
  queue.Push(b);
  queue.Push(c);
  ASSERT_TRUE(WaitUntil([&] { return c->IsFinished(); }));
  EXPECT_EQ(journal.Get(), (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start", "c end"}));
  EXPECT_FALSE(a->IsFailed());
  EXPECT_TRUE(b->IsFinished());
  EXPECT_TRUE(b->IsFailed());
  EXPECT_EQ(b->GetPercent(), 50);  // a failed task never reads as complete
  EXPECT_EQ(a->GetPercent(), 100);
  EXPECT_EQ(queue.Count(), 3u);
  EXPECT_TRUE(queue.Remove(b));
  EXPECT_FALSE(queue.Remove(b));
  EXPECT_EQ(queue.Count(), 2u);
  queue.Clear();
  EXPECT_EQ(queue.Count(), 0u);
}

namespace {

// A real single clip that pauses after its first chunk until it is cancelled.
struct PausingClip : CSingleRecordDownload {
  std::atomic<bool> copying{false};
  bool Run() override {
    std::thread watcher([this] {
      WaitUntil([this] { return GetDone() != 0 || IsCancelled(); });
      copying = true;
    });
    // Hold the copy at its first chunk by waiting for the cancel there.
    SetChunkHook([this] { WaitUntil([this] { return IsCancelled(); }); });
    bool ok = CSingleRecordDownload::Run();
    watcher.join();
    return ok;
  }
};

// A block long enough that its copy takes several chunks.
rec::BlockSpec ChunkedBlock() {
  rec::BlockSpec spec;
  spec.startDisk = 1700000000;
  spec.seconds = 160;
  spec.width = 320;
  spec.height = 240;
  spec.fps = 25;
  return spec;
}

}  // namespace

TEST(ClipQueue, ShutdownCancelsARunningCopyAndLeavesNoFile) {
  vyx::testing::TempDir dir;
  const std::string clips = dir.path() + "/clips";
  ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
  rec::BlockSpec spec = ChunkedBlock();
  const std::string src = dir.file("src.rqm");
  rec::BlockLayout layout = rec::WriteBlockFile(src, spec);
  ASSERT_GT(layout.endOfFrames - layout.entryOffsets[0], 2u * CFileDownload::kChunk) << "the copy must take chunks";

  auto* clip = new PausingClip;
  clip->SetClipFolder(clips);
  clip->SetTask(1700000000 - 28800, 1700000000 - 28800 + 160, src);
  {
    DownloadTaskQueue queue;
    queue.Push(clip);
    ASSERT_TRUE(WaitUntil([&] { return clip->copying.load(); }));
    EXPECT_EQ(FilesIn(clips), 1u) << "the temporary file while copying";
  }  // the queue cancels, joins and deletes
  EXPECT_EQ(FilesIn(clips), 0u);
}

namespace {

// A clip whose source disk stops answering in the middle of its copy: the
// read of the next chunk waits until the disk is let go, cancelled or not.
struct ClipOnHungDisk : CSingleRecordDownload {
  explicit ClipOnHungDisk(std::shared_ptr<vyx::testing::HungGate> disk) {
    SetChunkHook([disk] { disk->Pass(); });
  }
};

}  // namespace

// Closing the program while a clip's disk hangs: the queue ends without
// waiting for the disk, the unfinished clip file goes at once and a file the
// user had in the folder stays as it was; the clip's worker ends, and is
// joined, when the disk answers. The same when the queue was asked to stop
// first and its moment was spent waiting for other work (the program's exit
// stops everything at once).
TEST(ClipQueue, ShutdownNeverWaitsForAClipOnAHungDisk) {
  for (const bool momentSpent : {false, true}) {
    SCOPED_TRACE(momentSpent ? "moment spent" : "queue deleted");
    vyx::testing::TempDir dir;
    const std::string clips = dir.path() + "/clips";
    ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
    const std::string mine = clips + "/mine.rqm";
    std::ofstream(mine) << "mine";
    const std::string src = dir.file("src.rqm");
    rec::WriteBlockFile(src, ChunkedBlock());

    auto disk = std::make_shared<vyx::testing::HungGate>(true);
    auto* clip = new ClipOnHungDisk(disk);
    clip->SetClipFolder(clips);
    clip->SetTask(1700000000 - 28800, 1700000000 - 28800 + 160, src);
    auto queue = std::make_unique<DownloadTaskQueue>();
    queue->Push(clip);
    ASSERT_TRUE(WaitUntil([&] { return disk->Waiting() == 1; }));
    EXPECT_EQ(FilesIn(clips), 2u) << "the temporary file while copying";

    // On a thread of its own, so that an end that waits fails the test rather
    // than hanging it; the disk is let go in any case.
    auto ended = std::async(std::launch::async, [&] {
      if (momentSpent) {
        queue->Cancel();
        queue->Stop(std::chrono::steady_clock::now());
      }
      queue.reset();
    });
    const bool returned = WaitUntil(
        [&] { return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    const size_t left = FilesIn(clips);
    disk->Hang(false);
    ended.get();
    EXPECT_TRUE(returned) << "the queue's end waited for the hung disk";
    EXPECT_EQ(left, 1u) << "the unfinished clip file stays while the disk hangs";
    ASSERT_TRUE(WaitUntil([] { return vyx::Reaper::Process().Pending() == 0; }));
    EXPECT_EQ(FilesIn(clips), 1u);
    EXPECT_EQ(vyx::testing::ReadFileBytes(mine), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  }
}

namespace {

// A clip of four channels that holds its copy of the third channel until it
// is cancelled.
struct PausingAtThirdChannel : CSynRecordDownload {
  std::atomic<bool> paused{false};
  PausingAtThirdChannel() {
    SetChunkHook([this] {
      if (OutputFiles().size() != 2) return;
      paused = true;
      WaitUntil([this] { return IsCancelled(); });
    });
  }
};

}  // namespace

// Closing the program (the queue ends) while a clip of four channels copies
// its third channel: the two channels already finished keep their files,
// whole; only the unfinished file goes, and the fourth channel is not begun.
TEST(ClipQueue, ShutdownKeepsTheChannelsAlreadyClipped) {
  vyx::testing::TempDir dir;
  const std::string clips = dir.path() + "/clips";
  ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
  rec::BlockSpec spec = ChunkedBlock();
  auto spans = std::make_unique<CTimeSpanRecList>();
  for (int ch = 0; ch < 4; ++ch) {
    const std::string src = dir.file("ch" + std::to_string(ch) + ".rqm");
    spec.seed = static_cast<uint32_t>(ch + 1);
    const rec::BlockLayout layout = rec::WriteBlockFile(src, spec);
    ASSERT_GT(layout.endOfFrames - layout.entryOffsets[0], 2u * CFileDownload::kChunk) << "the copy must take chunks";
    TBlockFileTable b;
    b.path = src;
    b.channel = static_cast<uint32_t>(ch);
    b.start = spec.startDisk - 28800;
    b.end = b.start + spec.seconds;
    b.size = static_cast<uint32_t>(layout.fileSize);
    spans->FindOrAdd(ch)->AddBlock(&b);
  }
  const uint32_t from = spec.startDisk - 28800 + 1;
  const uint32_t to = from + 150;
  spans->SetRange(from, to);
  auto* clip = new PausingAtThirdChannel;
  clip->SetClipFolder(clips);
  clip->SetTask(from, to, std::move(spans));
  {
    DownloadTaskQueue queue;
    queue.Push(clip);
    ASSERT_TRUE(WaitUntil([&] { return clip->paused.load(); }));
    EXPECT_EQ(FilesIn(clips), 3u) << "two clips and the third one's temporary file";
  }  // the queue cancels, joins and deletes
  std::vector<std::string> names;
  if (DIR* d = ::opendir(clips.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].substr(0, 5), "ch01_");
  EXPECT_EQ(names[1].substr(0, 5), "ch02_");
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    vyxdisk::CRecordFile f;
    ASSERT_TRUE(f.Open(clips + "/" + n)) << f.Error();
    EXPECT_FALSE(f.IndexWalked()) << "a whole clip with its own index";
    EXPECT_EQ(f.FileSize(), uint64_t{f.Head().IndexOffset()} + f.Head().IndexLength());
  }
}
