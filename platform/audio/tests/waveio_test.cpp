// Buffer discipline of the wave devices: in order, one "done" per buffer,
// discarded buffers included; ALSA's null and file devices and a missing one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/waveio.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

namespace {

using namespace vyx::audio;

using vyx::audio::Pcm16;

// Records each handed-back header's user pointer in callback order. The mutex lets callbacks from
// device threads run alongside get().
struct Done {
  std::mutex m;
  std::vector<void*> order;
  void operator()(WaveHeader* h) {
    std::lock_guard<std::mutex> lk(m);
    order.push_back(h->user);
  }
  std::vector<void*> get() {
    std::lock_guard<std::mutex> lk(m);
    return order;
  }
};

// Builds n buffers of len bytes, with buffer i filled with the byte i + 1 and its user pointing at
// its own header. ids(from, to) therefore lists the order in which Done should see them.
struct Buffers {
  std::vector<std::vector<uint8_t>> data;
  std::vector<WaveHeader> h;
  explicit Buffers(int n, uint32_t len) : data(n), h(n) {
    for (int i = 0; i < n; ++i) {
      data[i].assign(len, static_cast<uint8_t>(i + 1));
      h[i].data = data[i].data();
      h[i].bufferLength = len;
      h[i].user = &h[i];
    }
  }
  std::vector<void*> ids(int from, int to) {
    std::vector<void*> v;
    for (int i = from; i < to; ++i) v.push_back(&h[i]);
    return v;
  }
};

// Use(true) clears the registry, so Output(0) and Input(0) are the devices opened within the test.
class MemoryWave : public ::testing::Test {
 protected:
  void SetUp() override { MemoryAudio::Use(true); }
  void TearDown() override { MemoryAudio::Use(false); }
};

TEST_F(MemoryWave, OutputCompletesInOrderAndResetHandsBackTheRest) {
  Done done;
  std::unique_ptr<WaveOut> out;
  ASSERT_EQ(OpenWaveOut(
                Pcm16(), [&](WaveHeader* h) { done(h); }, &out),
            kOk);
  auto dev = MemoryAudio::Output(0);
  ASSERT_TRUE(dev);
  Buffers b(5, 8);
  for (auto& h : b.h) ASSERT_EQ(out->Write(&h), kOk);
  EXPECT_EQ(dev->pending(), 5u);
  EXPECT_TRUE(dev->completeNext());
  EXPECT_TRUE(dev->completeNext());
  EXPECT_EQ(done.get(), b.ids(0, 2));
  EXPECT_EQ(dev->played().size(), 16u);
  // Two completions leave three pending. Reset hands those three back, so done lists all five in
  // order and discarded is 3, while played stays at 16 bytes from the two completed 8-byte
  // buffers.
  EXPECT_EQ(out->Reset(), kOk);
  EXPECT_EQ(done.get(), b.ids(0, 5));
  EXPECT_EQ(dev->discarded(), 3u);
  for (auto& h : b.h) EXPECT_TRUE(h.done);
  // Close hands back what was written since, and nothing runs afterwards.
  ASSERT_EQ(out->Write(&b.h[0]), kOk);
  // Destroying the handle closes the device. The buffer written after the reset comes back, making
  // six callbacks, and the closed device completes nothing more.
  out.reset();
  EXPECT_EQ(done.get().size(), 6u);
  EXPECT_FALSE(dev->isOpen());
  EXPECT_FALSE(dev->completeNext());
}

TEST_F(MemoryWave, InputFillsBuffersInOrderAndResetReturnsEmptyOnes) {
  Done got;
  std::unique_ptr<WaveIn> in;
  ASSERT_EQ(OpenWaveIn(
                Pcm16(), [&](WaveHeader* h) { got(h); }, &in),
            kOk);
  auto dev = MemoryAudio::Input(0);
  Buffers b(3, 4);
  for (auto& h : b.h) ASSERT_EQ(in->AddBuffer(&h), kOk);
  const uint8_t bytes[6] = {9, 8, 7, 6, 5, 4};
  EXPECT_FALSE(dev->deliver(bytes, 6));  // not started
  ASSERT_EQ(in->Start(), kOk);
  // Six bytes go into a 4-byte buffer, so only the first four are copied and bytesRecorded is 4.
  // The other two bytes are dropped rather than carried into the next buffer.
  EXPECT_TRUE(dev->deliver(bytes, 6));
  EXPECT_EQ(b.h[0].bytesRecorded, 4u);
  EXPECT_EQ(b.data[0], (std::vector<uint8_t>{9, 8, 7, 6}));
  EXPECT_TRUE(dev->deliver(bytes, 2));
  EXPECT_EQ(b.h[1].bytesRecorded, 2u);
  // Reset hands back the third buffer unfilled, with bytesRecorded 0 from AddBuffer. It also
  // clears started, so a later deliver fails.
  EXPECT_EQ(in->Reset(), kOk);
  EXPECT_EQ(got.get(), b.ids(0, 3));
  EXPECT_EQ(b.h[2].bytesRecorded, 0u);
  EXPECT_FALSE(dev->deliver(bytes, 2));
}

TEST_F(MemoryWave, FailedOpensAndAutoComplete) {
  MemoryAudio::FailOpens(true);
  std::unique_ptr<WaveOut> out;
  EXPECT_EQ(OpenWaveOut(Pcm16(), nullptr, &out), kErrBadDevice);
  // The failed open returns before assigning out and registers no device, so the later device is
  // Output(0).
  EXPECT_FALSE(out);
  MemoryAudio::FailOpens(false);
  MemoryAudio::AutoComplete(true);
  std::atomic<int> n{0};
  ASSERT_EQ(OpenWaveOut(
                Pcm16(), [&](WaveHeader*) { ++n; }, &out),
            kOk);
  Buffers b(2, 4);
  out->Write(&b.h[0]);
  out->Write(&b.h[1]);
  // With AutoComplete on, each Write completes its buffer before returning. Both callbacks have
  // therefore run, and two 4-byte buffers give 8 played bytes.
  EXPECT_EQ(n.load(), 2);
  EXPECT_EQ(MemoryAudio::Output(0)->played().size(), 8u);
}

// A device that plays in time: each 40 ms buffer from when it is written or
// the one before ends, completing when its time on the clock is over.
TEST_F(MemoryWave, AnInTimeDevicePlaysOneBufferAfterTheOtherByTheClock) {
  vyx::testing::FakeClock clock;
  MemoryAudio::PlayInTime(true);
  Done done;
  std::unique_ptr<WaveOut> out;
  ASSERT_EQ(OpenWaveOut(
                Pcm16(16000), [&](WaveHeader* h) { done(h); }, &out),
            kOk);
  auto dev = MemoryAudio::Output(0);
  const int64_t t0 = clock.NowUs();
  // At 16000 Hz mono 16-bit, a buffer takes 1280 / 32000 s, which is 40000 us.
  Buffers b(3, 1280);  // 40 ms each
  ASSERT_EQ(out->Write(&b.h[0]), kOk);
  ASSERT_EQ(out->Write(&b.h[1]), kOk);
  // Buffer 0 starts at t0, when it was written. At t0 + 39999 it has not ended, so caughtUp holds;
  // one more microsecond ends it and the ticker thread hands it back.
  clock.Advance(39999);
  EXPECT_TRUE(dev->caughtUp());
  clock.Advance(1);
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return done.get().size() == 1; }));
  // Buffer 1 began when buffer 0 ended, at t0 + 40000, so it ends at t0 + 80000. The clock then
  // runs on to t0 + 110000 with nothing queued.
  clock.Advance(40000 + 30000);  // the second ends, then the device stands idle
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return dev->caughtUp() && done.get().size() == 2; }));
  ASSERT_EQ(out->Write(&b.h[2]), kOk);  // starts when written
  clock.Advance(40000);
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return done.get().size() == 3; }));
  // Buffer 2 starts at t0 + 110000, the later of its write time and the last end, t0 + 80000.
  EXPECT_EQ(dev->playStarts(), (std::vector<int64_t>{t0, t0 + 40000, t0 + 110000}));
  EXPECT_EQ(dev->played().size(), 3u * 1280);
  out.reset();
}

// Sets an environment variable for the scope. On destruction it restores the old value, or unsets
// the variable if it was absent.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(AlsaWave, MissingDeviceFailsToOpen) {
  ScopedEnv env("VYX_AUDIO_DEVICE", "vyx_no_such_pcm");
  std::unique_ptr<WaveOut> out;
  std::unique_ptr<WaveIn> in;
  EXPECT_EQ(OpenWaveOut(Pcm16(), nullptr, &out), kErrBadDevice);
  EXPECT_EQ(OpenWaveIn(Pcm16(), nullptr, &in), kErrBadDevice);
  WAVEFORMATEX bad = Pcm16();
  // The test expects a 12-bit format to give kErrBadFormat even though the named device is also
  // missing.
  bad.wBitsPerSample = 12;
  EXPECT_EQ(OpenWaveOut(bad, nullptr, &out), kErrBadFormat);
}

TEST(AlsaWave, FileDeviceWritesWhatIsPlayedInOrder) {
  vyx::testing::TempDir dir;
  const std::string path = dir.file("out.raw");
  // The device string names a raw file sink with a quoted path. Four 800-byte buffers should give
  // 3200 bytes, and byte 17 of each 800-byte block holds that buffer's fill value, i + 1.
  ScopedEnv env("VYX_AUDIO_DEVICE", "file:'" + path + "',raw");
  Done done;
  std::unique_ptr<WaveOut> out;
  ASSERT_EQ(OpenWaveOut(
                Pcm16(), [&](WaveHeader* h) { done(h); }, &out),
            kOk);
  Buffers b(4, 800);
  for (auto& h : b.h) ASSERT_EQ(out->Write(&h), kOk);
  EXPECT_TRUE(vyx::testing::WaitUntil([&] { return done.get().size() >= 4; }));
  EXPECT_EQ(done.get(), b.ids(0, 4));
  out->Close();
  const auto bytes = vyx::testing::ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 3200u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i * 800 + 17], i + 1);
}

TEST(AlsaWave, NullDeviceResetAndCloseHandBackEveryBuffer) {
  ScopedEnv env("VYX_AUDIO_DEVICE", "null");
  Done done;
  std::unique_ptr<WaveOut> out;
  ASSERT_EQ(OpenWaveOut(
                Pcm16(), [&](WaveHeader* h) { done(h); }, &out),
            kOk);
  Buffers b(32, 400);
  for (auto& h : b.h) ASSERT_EQ(out->Write(&h), kOk);
  // Reset on the null device returns all 32 buffers. The second round of 32 comes back through
  // Close, making 64 callbacks in all.
  out->Reset();
  EXPECT_EQ(done.get(), b.ids(0, 32));  // played or discarded, in order
  for (auto& h : b.h) ASSERT_EQ(out->Write(&h), kOk);
  out->Close();
  EXPECT_EQ(done.get().size(), 64u);
}

}  // namespace
