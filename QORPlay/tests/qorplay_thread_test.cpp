// File playback and buffered input with their threads: pacing, speed, seeks,
// the end of the file, and closing or stopping while a thread runs.
#include "QORPlay/qorplay.h"

#include <gtest/gtest.h>

#include <thread>

#include "QORPlay/tests/qorplay_fixture.h"
#include "platform/base/bytes.h"
#include "platform/window/window.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

namespace {

using vyx::testing::RecordTime;

// A record file of `times.size()` records cycling through the small stream
// (frame 0 of each cycle is a key frame, so the cycle decodes on).
std::vector<uint8_t> FileWithTimes(const std::vector<RecordTime>& times, size_t bigFirst = 0) {
  const auto& s = qortest::SmallStream();
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i < times.size(); ++i) frames.push_back(s.frames[i % s.frames.size()]);
  if (bigFirst) frames[0].resize(bigFirst, 0);  // stuffing after the picture
  return vyx::testing::MakeRecordFile(vyx::testing::MakeStreamHead(s), frames, times);
}

std::vector<RecordTime> Spaced(size_t n, uint64_t intervalUs, uint32_t start = 1000000) {
  std::vector<RecordTime> t;
  for (size_t i = 0; i < n; ++i) t.push_back(vyx::testing::RecordTimeAt(start, intervalUs, i));
  return t;
}

class QorPlayThreads : public ::testing::Test {
 protected:
  void TearDown() override { QOR_PLAY_UnInit(); }
  int Open(const std::vector<uint8_t>& bytes, const char* name = "f.qor") {
    const std::string path = dir.file(name);
    EXPECT_TRUE(vyx::testing::WriteFileBytes(path, bytes));
    return QOR_PLAY_OpenFile(window.hwnd(), path.c_str());
  }
  // Plays from the start until `presents` pictures have been shown in all.
  bool PlayUntil(int port, int presents) { return QOR_PLAY_Play(port) == 1 && window.waitForPresents(presents, 20000); }
  vyx::MemoryWindow window{160, 120, true};
  vyx::testing::TempDir dir;
};

}  // namespace

TEST_F(QorPlayThreads, PacingFollowsRecordTimesAndSpeed) {
  vyx::testing::FakeClock clock;
  // 11 records 40 ms apart: ten waits after the first, which open showed.
  const int port = Open(FileWithTimes(Spaced(11, 40000)));
  ASSERT_EQ(port, 1);
  ASSERT_EQ(window.presentCount(), 1);
  // Each run plays to the end, which pauses at the first record and shows it
  // again: ten pictures and the rewind. A run that went on past the end would
  // leave its waits in the next run's list.
  const struct {
    int speed;
    int64_t waitUs;
  } runs[] = {{0, 40000}, {1, 20000}, {-5, 80000}, {0, 40000}};
  int shown = 1;
  for (const auto& r : runs) {
    SCOPED_TRACE(r.speed);
    ASSERT_EQ(QOR_PLAY_SetPlaySpeed(port, r.speed), 1);
    clock.Clear();
    ASSERT_EQ(QOR_PLAY_Play(port), 1);
    shown += 11;
    ASSERT_TRUE(vyx::testing::WaitUntil([&] { return window.presentCount() >= shown; }));
    EXPECT_EQ(window.presentCount(), shown);
    EXPECT_EQ(QOR_PLAY_GetPos(port), 0);
    EXPECT_EQ(clock.PacingWaits(), std::vector<int64_t>(10, r.waitUs));
  }
}

TEST_F(QorPlayThreads, LongGapsAndTimeRunningBackPlayShort) {
  vyx::testing::FakeClock clock;
  // Gaps of two seconds play as 85 ms each.
  const int gaps = Open(FileWithTimes(Spaced(5, 2000000)), "gaps.qor");
  ASSERT_GT(gaps, 0);
  EXPECT_EQ(QOR_PLAY_GetPosCount(gaps), 8);
  ASSERT_EQ(QOR_PLAY_Play(gaps), 1);
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return window.presentCount() >= 5; }));
  EXPECT_EQ(clock.PacingWaits(), std::vector<int64_t>(4, 85000));
  ASSERT_EQ(QOR_PLAY_CloseFile(gaps), 1);

  // Time running back does not wait at all.
  clock.Clear();
  std::vector<RecordTime> back;
  for (uint32_t i = 0; i < 12; ++i) back.push_back({2000000 - i, 0});
  const int port = Open(FileWithTimes(back), "back.qor");
  ASSERT_GT(port, 0);
  const int before = window.presentCount();
  ASSERT_EQ(QOR_PLAY_Play(port), 1);
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return window.presentCount() >= before + 11; }));
  EXPECT_TRUE(clock.Records().empty());
}

TEST_F(QorPlayThreads, SeeksResumeNearTheTarget) {
  // Held, the clock lets the file thread on one record at a time: between
  // steps it is parked in the wait before its next record.
  vyx::testing::FakeClock clock;
  clock.Hold(true);
  const int port = Open(FileWithTimes(Spaced(100, 40000)));  // four seconds
  ASSERT_GT(port, 0);
  ASSERT_EQ(QOR_PLAY_GetPosCount(port), 3);
  // Targets map onto the file by size, and the picture waits for a key frame
  // (every 0.4 s here): the position lands at or a little after the target.
  for (int target : {2, 1, 0}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(QOR_PLAY_Pause(port), 1);
    const size_t asked = clock.WaitCount();
    ASSERT_EQ(QOR_PLAY_SetPos(port, target), 1);  // resumes playing at the next key frame
    // The seek's record plays without a wait; the one after it asks for one.
    ASSERT_TRUE(vyx::testing::WaitUntil([&] { return clock.WaitCount() > asked && clock.Blocked() == 1; }));
    int pos = QOR_PLAY_GetPos(port);
    EXPECT_GE(pos, target);
    EXPECT_LE(pos, target + 1);
    const int before = window.presentCount();
    for (int i = 0; i < 12 && window.presentCount() == before; ++i) ASSERT_TRUE(clock.Step());
    EXPECT_GT(window.presentCount(), before) << "no picture within a key-frame interval of the seek";
    pos = QOR_PLAY_GetPos(port);
    EXPECT_GE(pos, target);
    EXPECT_LE(pos, target + 1);
  }
}

TEST_F(QorPlayThreads, SeekInAFileWithoutDurationRewinds) {
  const int port = Open(FileWithTimes(Spaced(10, 1000)));  // all within one second
  ASSERT_GT(port, 0);
  EXPECT_EQ(QOR_PLAY_GetPosCount(port), 0);
  EXPECT_EQ(QOR_PLAY_SetPos(port, 1), 0);
  ASSERT_EQ(QOR_PLAY_SetPos(port, 0), 1);
  ASSERT_TRUE(window.waitForPresents(1 + 10, 5000));
  EXPECT_EQ(QOR_PLAY_GetPos(port), 0);
}

TEST_F(QorPlayThreads, LargeRecordPlays) {
  const int port = Open(FileWithTimes(Spaced(3, 40000), 300000));
  ASSERT_GT(port, 0);
  EXPECT_EQ(window.presentCount(), 1);  // the large first record was shown at open
  EXPECT_TRUE(PlayUntil(port, 3));
  // Shown again after the end, from the rewind.
  EXPECT_TRUE(window.waitForPresents(4, 5000));
}

TEST_F(QorPlayThreads, BufferedPacingIgnoresGapsThatWouldWrap) {
  // 4300 s gaps overflow 32-bit microsecond arithmetic into a wait of ~5 s.
  const auto& s = qortest::SmallStream();
  const std::vector<uint8_t> head = vyx::testing::MakeStreamHead(s);
  const int port = QOR_PLAY_OpenStream(window.hwnd(), reinterpret_cast<const STREAM_HEAD*>(head.data()), FALSE);
  ASSERT_GT(port, 0);
  vyx::testing::FakeClock clock;
  for (uint32_t i = 0; i < 4; ++i) {
    const std::vector<uint8_t> rec = qortest::RecordOf(s, i, 1000 + i * 4300, 0);
    ASSERT_EQ(QOR_PLAY_InputData(port, rec.data(), static_cast<int>(rec.size())), 1);
  }
  ASSERT_TRUE(window.waitForPresents(3, 10000));
  EXPECT_TRUE(clock.Records().empty());
}

TEST_F(QorPlayThreads, StopRewindsOnTheFileThread) {
  vyx::testing::FakeClock clock;
  clock.Hold(true);
  const int port = Open(FileWithTimes(Spaced(50, 20000)));
  ASSERT_GT(port, 0);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(QOR_PLAY_Play(port), 1);
    // Play a few records: the thread is parked in the wait before the next.
    ASSERT_TRUE(vyx::testing::WaitUntil([&] { return clock.Blocked() == 1; }));
    for (int i = 0; i < 2 + round; ++i) ASSERT_TRUE(clock.Step());
    const int before = window.presentCount();
    ASSERT_EQ(QOR_PLAY_Stop(port), 1);
    EXPECT_EQ(QOR_PLAY_GetPos(port), 0);
    EXPECT_GT(window.presentCount(), before);  // the first record is shown again
    const int stopped = window.presentCount();
    // It stays paused: a second stop is a round trip through the file thread
    // that shows the first record once more, and nothing else. A thread that
    // played on would have shown its next record too.
    ASSERT_EQ(QOR_PLAY_Stop(port), 1);
    EXPECT_EQ(window.presentCount(), stopped + 1);
    EXPECT_EQ(clock.Blocked(), 0);
  }
}

TEST_F(QorPlayThreads, ClosingWhilePlayingStopsTheThreadFirst) {
  const std::vector<uint8_t> bytes = FileWithTimes(Spaced(50, 5000));
  const std::string path = dir.file("c.qor");
  ASSERT_TRUE(vyx::testing::WriteFileBytes(path, bytes));
  const auto& s = qortest::SmallStream();
  const std::vector<uint8_t> head = vyx::testing::MakeStreamHead(s);
  // A runtime that starts a helper thread with the first thread of the
  // process (ThreadSanitizer's) does so here, not in the count below.
  std::thread([] {}).join();
  for (int round = 0; round < 6; ++round) {
    const int threads = vyx::testing::ThreadCount();
    const int shown = window.presentCount();
    const int file = QOR_PLAY_OpenFile(window.hwnd(), path.c_str());
    ASSERT_GT(file, 0);
    ASSERT_EQ(QOR_PLAY_Play(file), 1);
    ASSERT_EQ(QOR_PLAY_RecordStream(file, dir.file("copy.qor").c_str()), 1);
    QOR_PLAY_SetPos(file, 0);
    const int live = QOR_PLAY_OpenStream(window.hwnd(), reinterpret_cast<const STREAM_HEAD*>(head.data()), FALSE);
    ASSERT_GT(live, 0);
    for (size_t i = 0; i < 10; ++i) {
      const std::vector<uint8_t> rec = qortest::RecordOf(s, i, 7, 0);
      QOR_PLAY_InputData(live, rec.data(), static_cast<int>(rec.size()));
    }
    // Each round closes at a later point: once `round` more pictures showed.
    ASSERT_TRUE(vyx::testing::WaitUntil([&] { return window.presentCount() >= shown + round; }));
    switch (round % 3) {
      case 0:
        EXPECT_EQ(QOR_PLAY_CloseStream(file), 1);
        EXPECT_EQ(QOR_PLAY_CloseStream(live), 1);
        break;
      case 1:
        EXPECT_EQ(QOR_PLAY_CloseFile(file), 1);
        EXPECT_EQ(QOR_PLAY_CloseStream(live), 1);
        break;
      default: EXPECT_EQ(QOR_PLAY_UnInit(), 1); break;
    }
    // Nothing presents once the close has returned: read the count, then
    // see the players' threads gone, so none can present later.
    const int after = window.presentCount();
    EXPECT_TRUE(vyx::testing::WaitUntil([&] { return vyx::testing::ThreadCount() == threads; }))
        << vyx::testing::ThreadCount() << " threads, " << threads << " before the ports opened";
    EXPECT_EQ(window.presentCount(), after);
  }
}
