// The talk recorder's pairing and file, and the sample arithmetic channels use.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "sound/channels.h"
#include "sound/soundgain.h"
#include "testing/testsupport.h"
#include "testing/fakeclock.h"

namespace {

using vyx::testing::WaitUntil;

WAVEFORMATEX Fmt(int rate, int channels, int bits) {
  WAVEFORMATEX f;
  f.wFormatTag = 0x55;  // not PCM: the file says PCM all the same
  f.nChannels = static_cast<WORD>(channels);
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = static_cast<WORD>(bits);
  f.nBlockAlign = 99;  // computed, not copied
  f.nAvgBytesPerSec = 1;
  return f;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t o) {
  return b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24;
}
int Le16(const std::vector<uint8_t>& b, size_t o) { return b[o] | b[o + 1] << 8; }

TEST(WavHeader, FieldsFromTheFormat) {
  struct Case {
    int rate, channels, bits, byteRate, align;
  };
  for (Case c : {Case{8000, 1, 16, 16000, 2}, Case{44100, 2, 16, 176400, 4}, Case{8000, 1, 8, 8000, 1}}) {
    uint8_t h[44];
    BuildWavHeader(Fmt(c.rate, c.channels, c.bits), 1000, h);
    std::vector<uint8_t> b(h, h + 44);
    EXPECT_EQ(std::memcmp(h, "RIFF", 4), 0);
    EXPECT_EQ(Le32(b, 4), 1036u);
    EXPECT_EQ(std::memcmp(h + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Le32(b, 16), 16u);
    EXPECT_EQ(Le16(b, 20), 1);
    EXPECT_EQ(Le16(b, 22), c.channels);
    EXPECT_EQ(Le32(b, 24), uint32_t(c.rate));
    EXPECT_EQ(Le32(b, 28), uint32_t(c.byteRate));
    EXPECT_EQ(Le16(b, 32), c.align);
    EXPECT_EQ(Le16(b, 34), c.bits);
    EXPECT_EQ(std::memcmp(h + 36, "data", 4), 0);
    EXPECT_EQ(Le32(b, 40), 1000u);
  }
}

TEST(SampleArithmetic, MixAndGainSaturatePerSample) {
  // 0x00FF + 0x0001 must carry into the high byte: 256, not 0x0000.
  uint8_t a[5] = {0xFF, 0x00, 0x00, 0x70, 0x33};
  const uint8_t b[5] = {0x01, 0x00, 0x00, 0x70, 0x44};
  MixSaturated(a, b, 5);
  EXPECT_EQ(a[0] | a[1] << 8, 256);
  EXPECT_EQ(static_cast<int16_t>(a[2] | a[3] << 8), 32767);
  EXPECT_EQ(a[4], 0x33);                    // odd trailing byte stays
  uint8_t c[4] = {0x00, 0x90, 0x10, 0x00};  // -28672, 16
  ApplyGainDb(c, 4, 6.0);
  EXPECT_EQ(static_cast<int16_t>(c[0] | c[1] << 8), -32768);
  EXPECT_EQ(c[2] | c[3] << 8, 31);  // 16 * 1.995 truncated
}

WAVEFORMATEX Pcm16() { return Fmt(8000, 1, 16); }

std::vector<uint8_t> Block(uint8_t v, int n) { return std::vector<uint8_t>(n, v); }

TEST(RecordChannel, OneSideAloneIsWrittenOnceMoreThanThreeWait) {
  vyx::testing::TempDir dir;
  MemPool pool;
  {
    CSRecordSound r(&pool, dir.file("a.wav").c_str());
    WAVEFORMATEX f = Pcm16();
    r.Open(&f, 0);
    for (int i = 0; i < 12; ++i) {
      auto b = Block(static_cast<uint8_t>(i + 1), 100);
      r.Write(CSRecordSound::kClientTag, b.data(), 100);
    }
    // Each block alone takes two semaphore counts (take, then write), so
    // about half of them go before the worker waits for more.
    // Then it gathers again: the close comes after all it was going to write.
    EXPECT_TRUE(WaitUntil([&] { return r.Queued() <= 7 && r.Gathering(); }));
    r.Close();
  }
  const auto bytes = vyx::testing::ReadFileBytes(dir.file("a.wav"));
  ASSERT_GE(bytes.size(), 44u);
  const uint32_t data = Le32(bytes, 40);
  EXPECT_EQ(bytes.size(), 44 + data);
  EXPECT_EQ(Le32(bytes, 4), data + 36);
  // Whole blocks in order; the last three behind the pending one stay queued.
  ASSERT_GE(data, 100u);
  ASSERT_EQ(data % 100, 0u);
  EXPECT_LE(data, 900u);
  for (uint32_t k = 0; k < data; ++k) ASSERT_EQ(bytes[44 + k], k / 100 + 1) << k;
  EXPECT_EQ(pool.HandedOutCount(), 0);
}

TEST(RecordChannel, PairsTakeTheShorterLengthAndCloseWritesNoQueuedBlocks) {
  vyx::testing::TempDir dir;
  MemPool pool;
  {
    // The worker's gathering naps are held: it looks at the queue once per
    // step.
    vyx::testing::FakeClock clock;
    clock.Hold(true);
    CSRecordSound r(&pool, dir.file("b.wav").c_str());
    WAVEFORMATEX f = Pcm16();
    r.Open(&f, 0);
    // No ASSERT until the hold is lifted: the close waits for the worker.
    EXPECT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
    for (int i = 0; i < 6; ++i) {
      r.Write(CSRecordSound::kClientTag, Block(1, 320).data(), 320);
      r.Write(CSRecordSound::kDevTag, Block(2, 200).data(), 200);
    }
    // All paired, and the worker back to gathering.
    EXPECT_TRUE(clock.Step());
    EXPECT_EQ(r.Queued(), 0);
    EXPECT_TRUE(r.Gathering());
    // Fewer than 11 more: the worker sees them, waits, and the close writes
    // none of them.
    for (int i = 0; i < 5; ++i) r.Write(CSRecordSound::kClientTag, Block(9, 320).data(), 320);
    EXPECT_TRUE(clock.Step());
    EXPECT_EQ(r.Queued(), 5);
    clock.Hold(false);
    r.Close();
  }
  const auto bytes = vyx::testing::ReadFileBytes(dir.file("b.wav"));
  ASSERT_EQ(bytes.size(), 44u + 1200);
  EXPECT_EQ(Le32(bytes, 40), 1200u);
  for (size_t k = 44; k < bytes.size(); k += 2) {
    ASSERT_EQ(bytes[k], 3);  // 0x0101 + 0x0202 per sample
    ASSERT_EQ(bytes[k + 1], 3);
  }
  EXPECT_EQ(pool.HandedOutCount(), 0);
}

// The queue is cleared while the worker holds the partner block of a pair:
// the block is the worker's alone, so the clear neither frees it nor lets the
// pool hand it out again under the mix.
TEST(RecordChannel, AClearDuringAPairLeavesThePartnerToTheWorker) {
  vyx::testing::TempDir dir;
  MemPool pool;
  {
    vyx::testing::FakeClock clock;
    clock.Hold(true);
    std::mutex m;
    std::condition_variable cv;
    bool held = false, go = false;
    CSRecordSound r(&pool, dir.file("c.wav").c_str());
    r.SetPartnerTakenHook([&] {
      std::unique_lock<std::mutex> lk(m);
      held = true;
      cv.notify_all();
      cv.wait(lk, [&] { return go; });
    });
    WAVEFORMATEX f = Pcm16();
    r.Open(&f, 0);
    EXPECT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
    for (int i = 0; i < 10; ++i) r.Write(CSRecordSound::kClientTag, Block(1, 320).data(), 320);
    r.Write(CSRecordSound::kDevTag, Block(2, 320).data(), 320);
    clock.Release();  // eleven wait: the worker pairs the first with the last
    {
      std::unique_lock<std::mutex> lk(m);
      EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return held; }));
    }
    r.Clear();
    EXPECT_EQ(r.Queued(), 0);
    EXPECT_EQ(pool.HandedOutCount(), 1) << "the partner the worker mixes is still handed out";
    {
      std::lock_guard<std::mutex> lk(m);
      go = true;
    }
    cv.notify_all();
    clock.Hold(false);
    r.Close();
  }
  const auto bytes = vyx::testing::ReadFileBytes(dir.file("c.wav"));
  ASSERT_EQ(bytes.size(), 44u + 320);
  for (size_t k = 44; k < bytes.size(); ++k) ASSERT_EQ(bytes[k], 3) << k;
  EXPECT_EQ(pool.HandedOutCount(), 0);
}

TEST(RecordChannel, DecodingWritesAndUnopenedFiles) {
  MemPool pool;
  CSRecordSound none(&pool, "/nonexistent-folder/x.wav");
  EXPECT_FALSE(none.FileOpen());
  WAVEFORMATEX f = Pcm16();
  none.Open(&f, 1);
  for (int i = 0; i < 20; ++i) none.Write(CSRecordSound::kDevTag, Block(0xD5, 160).data(), 160);
  none.Close();
  // A codec without a processor drops everything.
  CSRecordSound six(&pool, nullptr);
  six.Open(&f, 6);
  six.Write(CSRecordSound::kDevTag, Block(1, 10).data(), 10);
  EXPECT_EQ(six.Queued(), 0);
  six.Close();
  EXPECT_EQ(pool.HandedOutCount(), 0);
}

}  // namespace
