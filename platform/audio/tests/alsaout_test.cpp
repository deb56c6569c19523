// Wave out over ALSA against a device that plays in real time (the test
// device of testing/alsaclock): a buffer is handed back once it has played,
// playing starts with the first sample given, and a reset silences what the
// device holds. These run on the real clock; they assert on what the device
// logged it played, never on how long the test took.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/audio/waveio.h"
#include "testing/alsaclock/alsaclock.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

namespace {

using namespace vyx::audio;
using vyx::alsaclock::PlayedFrame;

constexpr int kRate = 16000;

// Buffers of numbered samples: buffer b's samples follow those of b - 1.
struct NumberedBuffers {
  std::vector<std::vector<int16_t>> data;
  std::vector<WaveHeader> h;
  explicit NumberedBuffers(const std::vector<size_t>& frames) : data(frames.size()), h(frames.size()) {
    int16_t next = 1;
    for (size_t b = 0; b < frames.size(); ++b) {
      for (size_t i = 0; i < frames[b]; ++i) data[b].push_back(next++);
      h[b].data = reinterpret_cast<uint8_t*>(data[b].data());
      h[b].bufferLength = static_cast<uint32_t>(frames[b] * 2);
      h[b].user = reinterpret_cast<void*>(b);
    }
  }
};

// When each buffer came back (real clock), in the order they came.
struct HandBacks {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<size_t, int64_t>> done;
  void operator()(WaveHeader* h) {
    std::lock_guard<std::mutex> lk(m);
    done.emplace_back(reinterpret_cast<size_t>(h->user), vyx::alsaclock::RealMonotonicUs());
    cv.notify_all();
  }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::milliseconds(vyx::testing::kWaitBoundMs), [&] { return done.size() >= n; });
  }
};

class AlsaOutInTime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(MemoryAudio::InUse());
    log_ = vyx::alsaclock::Setup(dir_.path());
    ASSERT_EQ(OpenWaveOut(Pcm16(kRate), [this](WaveHeader* h) { back_(h); }, &out_), kOk);
  }
  void TearDown() override { vyx::alsaclock::Leave(); }
  std::vector<PlayedFrame> Played() {
    out_->Close();
    return vyx::alsaclock::ReadPlayed(log_);
  }

  vyx::testing::TempDir dir_;
  std::string log_;
  HandBacks back_;
  std::unique_ptr<WaveOut> out_;
};

// 40 ms alone (less than the device's buffer, which it would otherwise wait
// to fill), then two buffers of 100 ms: every sample plays, once, in order,
// and each buffer comes back only once its last sample has played.
TEST_F(AlsaOutInTime, ABufferComesBackOnceItHasPlayedFromTheFirstSampleOn) {
  NumberedBuffers b({640, 1600, 1600});
  ASSERT_EQ(out_->Write(&b.h[0]), kOk);
  ASSERT_TRUE(back_.waitFor(1)) << "a short first buffer plays on its own";
  ASSERT_EQ(out_->Write(&b.h[1]), kOk);
  ASSERT_EQ(out_->Write(&b.h[2]), kOk);
  ASSERT_TRUE(back_.waitFor(3));
  const std::vector<PlayedFrame> p = Played();
  ASSERT_EQ(p.size(), 3840u) << "every sample given plays";
  for (size_t i = 0; i < p.size(); ++i) ASSERT_EQ(p[i].sample[0], static_cast<int16_t>(i + 1)) << i;
  size_t end = 0;
  for (size_t k = 0; k < 3; ++k) {
    const auto [buffer, atUs] = back_.done[k];
    EXPECT_EQ(buffer, k);
    end += b.data[k].size();
    EXPECT_GE(atUs, p[end - 1].us) << "buffer " << k << " came back before its last sample played";
  }
}

// A reset while the device holds most of 840 ms: what it had not played is
// never heard, every buffer comes back, and the device plays what is given
// next.
TEST_F(AlsaOutInTime, AResetSilencesWhatTheDeviceHoldsAndItPlaysOn) {
  NumberedBuffers b({640, 1600, 1600, 1600, 1600, 1600, 1600, 1600, 1600, 640});
  const size_t given = 9, all = 640 + 8 * 1600;
  for (size_t k = 0; k < given; ++k) ASSERT_EQ(out_->Write(&b.h[k]), kOk);
  ASSERT_TRUE(back_.waitFor(1));
  ASSERT_EQ(out_->Reset(), kOk);
  const int64_t resetUs = vyx::alsaclock::RealMonotonicUs();
  ASSERT_TRUE(back_.waitFor(given)) << "a reset hands every buffer back";
  ASSERT_EQ(out_->Write(&b.h[given]), kOk);
  ASSERT_TRUE(back_.waitFor(given + 1));
  const std::vector<PlayedFrame> p = Played();
  // Played: a run from the first sample up to the reset, then the last buffer.
  size_t i = 0;
  while (i < p.size() && p[i].us <= resetUs) {
    ASSERT_EQ(p[i].sample[0], static_cast<int16_t>(i + 1)) << i;
    ++i;
  }
  EXPECT_GE(i, 640u) << "the first buffer played whole";
  EXPECT_LT(i, all) << "the rest was silenced";
  ASSERT_EQ(p.size() - i, 640u) << "after the reset only the buffer given then plays";
  for (size_t k = 0; k < 640; ++k) EXPECT_EQ(p[i + k].sample[0], b.data[given][k]);
}

}  // namespace
