/*
 * Tests the frame-smoothing code at three levels: the two jitter controllers as pure state tables,
 * the two pacers that turn timestamp gaps into waits, and the whole SmoothingFilter with its
 * pacing thread, arena and ini tuning. Controller tests set `state` directly and check the wait
 * returned by `run` and the next state. Pacer tests feed timestamps in order, because each call
 * carries lateness `A` and the previous timestamp into the next call. Filter tests run a real
 * thread. FakeClock records or holds the waits, and `setPaused(true)` before `start` keeps the
 * queue from being popped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/debuglog.h"
#include "plugins/ffdecoder/smoothing.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

using namespace ffdec;

// Each row gives the controller's input state, gap, n, a, d, c and jitter count, and the expected
// wait and next state.
TEST(Controller98, StateTable) {
  struct Case {
    const char* what;
    int state, gap, n, a, d, c, jitter;
    bool smooth;
    int wantState, wantW;
  };
  // In the smooth rows, n = 20 expects 4000 / 60 - 5 and n = 12 expects 1000 / 22 - 5. With
  // smoothing off, n = 20 expects 40 * 20 * 5 / 110 - 5, so the flag changes the formula even at
  // the same queue length.
  const Case cases[] = {
      {"short queue stretches the wait", 0, 40, 5, 40, 5, 5, 10, true, 0, 80},
      {"queue at target", 0, 40, 10, 40, 5, 10, 10, true, 1, 40},
      {"queue growing fast", 0, 40, 4, 40, 5, 2, 10, true, 1, 40},
      {"drained to the low mark", 1, 40, 2, 40, 5, 3, 10, true, 0, 40},
      {"below target and not growing", 1, 40, 8, 40, 5, 8, 10, true, 0, 40},
      {"above low mark plus band", 1, 40, 53, 40, 5, 53, 10, true, 2, 40},
      {"at target and growing", 1, 40, 10, 40, 5, 8, 10, true, 2, 40},
      {"at target, steady", 1, 40, 10, 40, 5, 10, 10, true, 1, 40},
      {"back to target", 2, 40, 10, 40, 5, 10, 10, true, 1, 40},
      {"smooth, far above target", 2, 40, 20, 40, 5, 20, 10, true, 2, 4000 / 60 - 5},
      {"smooth, just above target", 2, 40, 12, 40, 5, 12, 10, true, 2, 1000 / 22 - 5},
      {"not smooth, far above target", 2, 40, 20, 40, 5, 20, 10, false, 2, (40 * 20 * 5) / 110 - 5},
      {"jitter 25 follows the gap: T = 25", 0, 40, 20, 40, 5, 20, 25, true, 0, 40 * 25 / 20},
      {"jitter 25 with a gap of 0 keeps T = 25", 0, 0, 20, 40, 5, 20, 25, true, 0, 40 * 25 / 20},
  };
  for (const Case& k : cases) {
    Tuning98 t;
    t.j0 = 25;
    t.jitterCount = k.jitter;
    // The marks are derived from the jitter count. For example, jitter 10 gives lowMark 2 and
    // highBand 50, so the row with n = 53 is above 2 + 50.
    t.lowMark = k.jitter / 5;
    t.highBand = 5 * k.jitter;
    t.smooth = k.smooth;
    Controller98 c;
    c.state = k.state;
    EXPECT_EQ(k.wantW, c.run(k.gap, k.n, k.a, k.d, k.c, t)) << k.what;
    EXPECT_EQ(k.wantState, c.state) << k.what;
  }
}

TEST(Controller98, EveryJ0thRunShortensTheWaitByOne) {
  // Same pattern as StateTable: jitter count 10 gives marks 2 and 50, and j0 is 3, so the
  // shortening falls on the third run.
  Tuning98 t{3, 10, 2, 50, true};
  Controller98 c;
  c.state = 1;
  EXPECT_EQ(40, c.run(40, 10, 40, 0, 10, t));
  EXPECT_EQ(40, c.run(40, 10, 40, 0, 10, t));
  EXPECT_EQ(39, c.run(40, 10, 40, 0, 10, t));
  // After the third run the counter has wrapped back to zero, so the next shortening would come
  // three runs later.
  EXPECT_EQ(0, c.counter);
}

TEST(Pacer98, GapsLatenessAndResets) {
  // Default gap handling: with decode time 0 and speed 1.0, the wait equals the timestamp gap.
  Tuning98 t{25, 10, 2, 50, true};
  Pacer98 p;
  // The first timestamp only sets the reference.
  EXPECT_EQ(0, p.afterUnit(1980, 3, 0, t, 1.0, true));
  EXPECT_EQ(980, p.P);
  // 980 -> 20 is a gap of 40 across the second boundary.
  EXPECT_EQ(40, p.afterUnit(2020, 3, 0, t, 1.0, true));
  EXPECT_EQ(30, p.afterUnit(2060, 3, 10, t, 1.0, true));  // minus decode time
  EXPECT_EQ(20, p.afterUnit(2100, 3, 0, t, 2.0, true));   // speed 2 halves it
  // Late by 60: kept and carried into the next unit.
  EXPECT_EQ(0, p.afterUnit(2140, 3, 100, t, 1.0, true));
  EXPECT_EQ(-60, p.A);
  // -60 + 40 = -20, still late, so there is no wait again.
  EXPECT_EQ(0, p.afterUnit(2180, 3, 0, t, 1.0, true));
  EXPECT_EQ(-20, p.A);
  // -20 + 40 = 20 is paid out as the wait.
  EXPECT_EQ(20, p.afterUnit(2220, 3, 0, t, 1.0, true));
  // A sum below -100 is dropped.
  EXPECT_EQ(0, p.afterUnit(2260, 3, 200, t, 1.0, true));
  EXPECT_EQ(0, p.A);
  // A sum above 100 is replaced by this unit's lateness alone.
  EXPECT_EQ(0, p.afterUnit(2300, 3, 90, t, 1.0, true));
  EXPECT_EQ(-50, p.A);
  EXPECT_EQ(160, p.afterUnit(2460, 3, 0, t, 1.0, true));
  // Without a frame rate nothing is paced.
  Pacer98 none;
  EXPECT_EQ(0, none.afterUnit(1000, 3, 0, Tuning98{}, 1.0, true));
  // Even a 500 ms gap yields no wait when the tuning is default-constructed.
  EXPECT_EQ(0, none.afterUnit(1500, 3, 0, Tuning98{}, 1.0, true));
}

TEST(Pacer98, StreamModeAsksTheController) {
  Tuning98 t{25, 25, 5, 125, true};
  Pacer98 p;
  // The last argument false selects stream mode. This first call only sets the reference
  // timestamp.
  p.afterUnit(5010, 4, 0, t, 1.0, false);
  // gap 40 -> T = 25; 4 queued, not growing: W = 40 * 25 / 4.
  EXPECT_EQ(40 * 25 / 4, p.afterUnit(5050, 4, 0, t, 1.0, false));
}

// Default Tuning99 marks are 5, 12 and 100. For a = 30, the rows expect 60 in state 0, 30 in state
// 1 and 15 in state 2.
TEST(Controller99, StateTable) {
  struct Case {
    int state, a, q;
    bool fileMode;
    int wantState, wantW;
    bool wantClear;
  };
  // The last two rows differ only in file mode. With q = 201 in state 2, the clear flag is set in
  // stream mode only.
  const Case cases[] = {
      {0, 30, 3, false, 0, 60, false},   {0, 30, 13, false, 1, 30, false}, {1, 30, 4, false, 0, 30, false},
      {1, 30, 106, false, 2, 30, false}, {1, 30, 50, false, 1, 30, false}, {2, 30, 11, false, 1, 30, false},
      {2, 30, 150, false, 2, 15, false}, {2, 30, 201, false, 2, 15, true}, {2, 30, 201, true, 2, 15, false},
  };
  for (const Case& k : cases) {
    Controller99 c;
    c.state = k.state;
    bool clear = false;
    EXPECT_EQ(k.wantW, c.run(k.a, k.q, Tuning99{}, k.fileMode, &clear, nullptr)) << k.state << " " << k.q;
    EXPECT_EQ(k.wantState, c.state) << k.state << " " << k.q;
    EXPECT_EQ(k.wantClear, clear) << k.state << " " << k.q;
  }
}

TEST(Pacer99, LatenessFromTimestampsAndTheOneSecondRule) {
  Tuning99 t;  // frame rate never given: 25 with marks 5, 12, 100
  EXPECT_EQ(5, t.lowMark);
  EXPECT_EQ(12, t.midMark);
  EXPECT_EQ(100, t.highBand);
  Pacer99 p;
  bool clear = false;
  // The queue size passed in (5, 10, 0, 100) changes the controller state, which in turn scales
  // the returned wait.
  EXPECT_EQ(0, p.afterUnit(10000, 5, 0, t, 1.0, false, &clear, nullptr));  // no previous timestamp
  EXPECT_EQ(2 * 30, p.afterUnit(10040, 10, 0, t, 1.0, false, &clear, nullptr));
  EXPECT_EQ(0, p.A);
  // More than a second between timestamps: A = 1000 / 25.
  EXPECT_EQ(2 * 40, p.afterUnit(13000, 0, 0, t, 1.0, false, &clear, nullptr));
  // Speed 2.0 halves the wait that the same A would give at speed 1.0.
  EXPECT_EQ(2 * 40 / 2, p.afterUnit(13040, 0, 0, t, 2.0, false, &clear, nullptr));
  // Late: A stays negative, nothing waits.
  EXPECT_EQ(0, p.afterUnit(13080, 100, 0, t, 1.0, false, &clear, nullptr));
  EXPECT_EQ(-60, p.A);
}

TEST(Controller99, EveryJ0thRunLogsAndShortensTheWait) {
  vyx::DebugLogCapture log;
  Tuning99 t;
  // retune(2) sets j0 to 2, so the second run already shortens 60 to 59, and the log line reports
  // fps=2.
  t.retune(2);
  Controller99 c;
  bool clear = false;
  EXPECT_EQ(60, c.run(30, 0, t, false, &clear, nullptr));
  EXPECT_EQ(59, c.run(30, 0, t, false, &clear, nullptr));
  EXPECT_TRUE(log.contains("handleJitter queueSize=0 decodeTimer=59 fps=2 PlayState=0"));
}

namespace {

// Collects decoded timestamps and the calling thread ids. The decode callback runs on the pacing
// thread while the test reads these from its own thread, so both members are guarded by `m`.
struct Sink {
  std::mutex m;
  std::vector<uint64_t> stamps;
  std::vector<std::thread::id> threads;
  void operator()(const uint8_t*, uint32_t, int, uint64_t ts) {
    std::lock_guard<std::mutex> lk(m);
    stamps.push_back(ts);
    threads.push_back(std::this_thread::get_id());
  }
  size_t count() {
    std::lock_guard<std::mutex> lk(m);
    return stamps.size();
  }
};

using vyx::testing::FakeClock;
using vyx::testing::WaitUntil;

}  // namespace

// Loops over both codecs. Units without a frame rate must still come out in enqueue order, on a
// thread other than the caller's.
TEST(SmoothingFilter, WithoutFrameRateUnitsAreDecodedInOrderOnThePacingThread) {
  for (bool hevc : {false, true}) {
    Sink sink;
    FakeClock clock;
    SmoothingFilter f(
        hevc, "", [&](const uint8_t* d, uint32_t l, int ty, uint64_t ts) { sink(d, l, ty, ts); }, nullptr);
    ASSERT_TRUE(f.start());
    const uint8_t unit[8] = {0, 0, 0, 1, 9};
    for (uint64_t i = 0; i < 20; ++i) ASSERT_TRUE(f.enqueue(unit, sizeof unit, 32, 1000 + i * 40));
    ASSERT_TRUE(WaitUntil([&] { return sink.count() == 20; }));
    f.stop();
    for (size_t i = 0; i < 20; ++i) {
      EXPECT_EQ(1000 + i * 40, sink.stamps[i]);
      EXPECT_NE(std::this_thread::get_id(), sink.threads[i]);
    }
    if (!hevc) {
      // Without pacing, the non-HEVC filter never asks the clock for a wait.
      EXPECT_TRUE(clock.Records().empty());
    }
  }
}

// Ten units 40 ms apart must produce nine 40000 waits, one between each consecutive pair.
TEST(SmoothingFilter, FileModePacesByTheTimestamps) {
  Sink sink;
  FakeClock clock;
  SmoothingFilter f(
      false, "", [&](const uint8_t* d, uint32_t l, int ty, uint64_t ts) { sink(d, l, ty, ts); }, nullptr);
  f.setFileMode(true);
  f.retune(25);  // JitterCount defaults to the frame rate
  EXPECT_EQ(25, f.tuning98().jitterCount);
  EXPECT_EQ(5, f.tuning98().lowMark);
  EXPECT_EQ(125, f.tuning98().highBand);
  ASSERT_TRUE(f.start());
  const uint8_t unit[4] = {1, 2, 3, 4};
  // The large epoch-style base timestamp checks that the waits depend only on the differences
  // between timestamps.
  for (uint64_t i = 0; i < 10; ++i) f.enqueue(unit, sizeof unit, 32, 1700000000000ull + 123 + i * 40);
  ASSERT_TRUE(WaitUntil([&] { return sink.count() == 10; }));
  f.stop();
  EXPECT_EQ(std::vector<int64_t>(9, 40000), clock.PacingWaits());
}

// A unit bigger than the whole arena bypasses the queue. It is decoded synchronously on the
// caller's thread, enqueue still returns true, and the already-queued small unit remains for the
// paused thread.
TEST(SmoothingFilter, AUnitTooLargeForTheArenaIsDecodedAtOnceAndKeepsTheQueue) {
  Sink sink;
  SmoothingFilter f(
      false, "", [&](const uint8_t* d, uint32_t l, int ty, uint64_t ts) { sink(d, l, ty, ts); }, nullptr);
  f.setPaused(true);  // the thread starts paused and pops nothing
  ASSERT_TRUE(f.start());
  const uint8_t small[16] = {};
  ASSERT_TRUE(f.enqueue(small, sizeof small, 32, 1));
  std::vector<uint8_t> big(SmoothingFilter::kArena98 + 10, 7);
  EXPECT_TRUE(f.enqueue(big.data(), static_cast<uint32_t>(big.size()), 32, 2));
  ASSERT_EQ(1u, sink.count());
  EXPECT_EQ(2u, sink.stamps[0]);
  EXPECT_EQ(std::this_thread::get_id(), sink.threads[0]);
  EXPECT_EQ(1, f.queued());
  f.setPaused(false);
  ASSERT_TRUE(WaitUntil([&] { return sink.count() == 2; }));
  f.stop();
}

// Chunks of a third of the arena are pushed until the queue stops growing. For both codecs, two
// chunks fit, and the third push returns true but leaves zero queued.
TEST(SmoothingFilter, AFullArenaEmptiesAStreamQueue) {
  for (bool hevc : {false, true}) {
    Sink sink;
    SmoothingFilter f(
        hevc, "", [&](const uint8_t* d, uint32_t l, int ty, uint64_t ts) { sink(d, l, ty, ts); }, nullptr);
    f.setPaused(true);
    ASSERT_TRUE(f.start());
    const uint32_t arena = hevc ? SmoothingFilter::kArena99 : SmoothingFilter::kArena98;
    std::vector<uint8_t> chunk(arena / 3, 1);
    int queued = 0;
    while (f.enqueue(chunk.data(), static_cast<uint32_t>(chunk.size()), 32, 0) && f.queued() > queued) ++queued;
    EXPECT_EQ(2, queued) << hevc;
    EXPECT_EQ(0, f.queued()) << hevc;  // the push that did not fit emptied the queue
    f.stop();
  }
}

// Unlike stream mode, a file-mode push that does not fit returns false, and the two queued units
// survive.
TEST(SmoothingFilter, AFullArenaInFileModeRefusesAndKeepsTheQueue) {
  Sink sink;
  SmoothingFilter f(
      false, "", [&](const uint8_t* d, uint32_t l, int ty, uint64_t ts) { sink(d, l, ty, ts); }, nullptr);
  f.setFileMode(true);
  f.setPaused(true);  // the thread starts paused and pops nothing
  ASSERT_TRUE(f.start());
  std::vector<uint8_t> chunk(SmoothingFilter::kArena98 / 3, 1);
  EXPECT_TRUE(f.enqueue(chunk.data(), static_cast<uint32_t>(chunk.size()), 32, 0));
  EXPECT_TRUE(f.enqueue(chunk.data(), static_cast<uint32_t>(chunk.size()), 32, 0));
  EXPECT_FALSE(f.enqueue(chunk.data(), static_cast<uint32_t>(chunk.size()), 32, 0));
  EXPECT_EQ(2, f.queued());
  f.stop();
}

// SmoothFirst=1 turns smoothing off. JitterCount=10 fixes the marks at 2 and 50 and is kept over
// the frame rate that retune passes in.
TEST(SmoothingFilter, ReadsItsKeysFromTheIniFile) {
  vyx::testing::TempDir dir;
  const std::string ini = dir.file("Decoder_98.ini");
  vyx::testing::WriteFileText(ini, "[PlayControl]\nSmoothFirst=1\n[Decoder]\nJitterCount=10\n");
  SmoothingFilter f(false, ini, nullptr, nullptr);
  Tuning98 t = f.tuning98();
  EXPECT_FALSE(t.smooth);
  EXPECT_EQ(10, t.jitterCount);
  EXPECT_EQ(2, t.lowMark);
  EXPECT_EQ(50, t.highBand);
  f.retune(30);  // JitterCount from the file wins over the frame rate
  t = f.tuning98();
  EXPECT_EQ(30, t.j0);
  EXPECT_EQ(10, t.jitterCount);
  const std::string empty = dir.file("none.ini");
  // With no ini file, smoothing is on and jitterCount stays 0 until retune supplies the frame
  // rate.
  SmoothingFilter g(false, empty, nullptr, nullptr);
  EXPECT_TRUE(g.tuning98().smooth);
  EXPECT_EQ(0, g.tuning98().jitterCount);
  g.retune(30);
  EXPECT_EQ(30, g.tuning98().jitterCount);
  EXPECT_FALSE(vyx::testing::ReadFileText(empty).size() > 0);  // neither key is written back
}

// Holding the clock keeps the blocked caller parked in its retry wait, so the test can observe
// that wait before making room.
TEST(SmoothingFilter, HevcFileModeRetriesAFullArenaUntilThereIsRoom) {
  // Held, a caller waiting for room is seen in its retry wait.
  FakeClock clock;
  clock.Hold(true);
  Sink sink;
  SmoothingFilter f(
      true, "", [&](const uint8_t* d, uint32_t l, int ty, uint64_t ts) { sink(d, l, ty, ts); }, nullptr);
  f.setFileMode(true);
  f.setPaused(true);
  ASSERT_TRUE(f.start());
  std::vector<uint8_t> chunk(SmoothingFilter::kArena99 / 3, 1);
  const uint32_t n = static_cast<uint32_t>(chunk.size());
  ASSERT_TRUE(f.enqueue(chunk.data(), n, 32, 1));
  ASSERT_TRUE(f.enqueue(chunk.data(), n, 32, 2));
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    EXPECT_TRUE(f.enqueue(chunk.data(), n, 32, 3));  // waits for room
    returned = true;
  });
  const auto callerId = caller.get_id();
  ASSERT_TRUE(WaitUntil([&] { return !clock.WaitsOf(callerId).empty(); }));
  EXPECT_FALSE(returned);
  EXPECT_EQ(2, f.queued());
  clock.Hold(false);
  // Unpausing lets the thread pop the queue. The waiting caller's unit then goes in and is decoded
  // third.
  f.setPaused(false);
  ASSERT_TRUE(WaitUntil([&] { return sink.count() == 3; }));
  caller.join();
  EXPECT_EQ(3u, sink.stamps[2]);
  // The retry interval is 1000000 in clock units, one second.
  EXPECT_EQ(1000000, clock.WaitsOf(callerId).front());  // retried every second
  f.stop();

  // Stopping releases a caller that is still waiting.
  clock.Hold(true);
  SmoothingFilter g(
      true, "", [&](const uint8_t* d, uint32_t l, int ty, uint64_t ts) { sink(d, l, ty, ts); }, nullptr);
  g.setFileMode(true);
  g.setPaused(true);  // pops nothing: the arena stays full
  ASSERT_TRUE(g.start());
  ASSERT_TRUE(g.enqueue(chunk.data(), n, 32, 4));
  ASSERT_TRUE(g.enqueue(chunk.data(), n, 32, 5));
  std::atomic<bool> released{false};
  std::thread blocked([&] {
    g.enqueue(chunk.data(), n, 32, 6);
    released = true;
  });
  const auto blockedId = blocked.get_id();
  ASSERT_TRUE(WaitUntil([&] { return !clock.WaitsOf(blockedId).empty(); }));
  EXPECT_FALSE(released);
  // stop must wake a caller that is still retrying, or the join on the next line would hang.
  g.stop();
  blocked.join();
  EXPECT_TRUE(released);
}
