// The real-time playback device through plain alsa-lib: what it plays and
// when, as its log tells, against what the test wrote and when.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/waveio.h"
#include "testing/alsaclock/alsaclock.h"
#include "testing/testsupport.h"

namespace {

using vyx::alsaclock::PlayedFrame;
using vyx::alsaclock::RealMonotonicUs;

constexpr unsigned kRate = 16000;
// The log keeps microseconds; a frame's time may be off by this much.
constexpr int64_t kRoundUs = 2;

int64_t FrameOffsetUs(size_t i) { return static_cast<int64_t>(i * 1000000 / kRate); }

// Samples 1, 2, 3, ...: each one tells where it was in what was written.
std::vector<int16_t> Numbered(int from, int n) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(from + i);
  return v;
}

class ClockPcm : public ::testing::Test {
 protected:
  void TearDown() override { Close(); }

  // A fresh log and the device opened blocking, as snd_pcm_set_params sets it
  // up for `latencyUs`; 0 or the alsa-lib error.
  int Open(unsigned channels = 1, unsigned rate = kRate, unsigned latencyUs = 100000) {
    Close();
    log_ = vyx::alsaclock::Setup(dir_.path());
    int err = snd_pcm_open(&pcm_, "vyxclock", SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) return err;
    err = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 0, latencyUs);
    if (err < 0) return err;
    if ((err = snd_pcm_get_params(pcm_, &buffer_, &period_)) < 0) return err;
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(pcm_, sw)) < 0) return err;
    if ((err = snd_pcm_sw_params_get_start_threshold(sw, &startThreshold_)) < 0) return err;
    return period_ > 0 && startThreshold_ <= buffer_ ? 0 : -EINVAL;
  }

  void Close() {
    if (pcm_) snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

  // Runs `play` on a freshly opened device until it ends without an underrun
  // (-EPIPE), at most three times: a test thread kept off the CPU for longer
  // than the buffer lasts starves this device as it would a sound card, and
  // that is the loaded machine, not the fault looked for. Returns the last
  // result.
  template <class Play>
  int PlayWithoutUnderrun(Play play, unsigned channels = 1, unsigned rate = kRate, unsigned latencyUs = 100000) {
    int r = -EPIPE;
    for (int attempt = 0; attempt < 3 && r == -EPIPE; ++attempt) {
      r = Open(channels, rate, latencyUs);
      if (r == 0) r = play();
    }
    return r;
  }

  // Closes the device, which writes out the rest of the log, and reads it.
  std::vector<PlayedFrame> Played() {
    Close();
    return vyx::alsaclock::ReadPlayed(log_);
  }

  // Blocking write of all of `s` (interleaved); 0 or the error.
  int WriteAll(const std::vector<int16_t>& s, unsigned channels = 1) {
    size_t at = 0;
    const size_t frames = s.size() / channels;
    while (at < frames) {
      const snd_pcm_sframes_t w = snd_pcm_writei(pcm_, s.data() + at * channels, frames - at);
      if (w < 0) return static_cast<int>(w);
      at += static_cast<size_t>(w);
    }
    return 0;
  }

  // Waits, in real time, for the pointer to pass what was written; the error
  // the device reports then, or 0 if it never does.
  int WaitForUnderrun() {
    const int64_t giveUp = RealMonotonicUs() + 10 * 1000 * 1000;
    while (RealMonotonicUs() < giveUp) {
      const int r = snd_pcm_wait(pcm_, 1000);
      if (r < 0) return r;
      const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
      if (avail < 0) return static_cast<int>(avail);
      usleep(1000);
    }
    return 0;
  }

  vyx::testing::TempDir dir_;
  std::string log_;
  snd_pcm_t* pcm_ = nullptr;
  snd_pcm_uframes_t buffer_ = 0, period_ = 0, startThreshold_ = 0;
};

// 300 ms written a period at a time without blocking, waiting for room as the
// wave-out layer does: nothing plays before the start threshold is reached,
// then every sample plays once, in order, one per 62.5 us, never before it was
// written and never later than a buffer after; each wake-up leaves room for
// a period.
TEST_F(ClockPcm, PlaysEverySampleInOrderAtTheRateFromTheStartThreshold) {
  const int total = static_cast<int>(kRate * 3 / 10);
  const std::vector<int16_t> s = Numbered(1, total);
  struct Write {
    size_t from, to;
    int64_t beforeUs, afterUs;
  };
  std::vector<Write> writes;
  std::vector<snd_pcm_sframes_t> availAfterWake;
  const int r = PlayWithoutUnderrun([&] {
    writes.clear();
    availAfterWake.clear();
    int err = snd_pcm_nonblock(pcm_, 1);
    size_t at = 0;
    while (err == 0 && at < s.size()) {
      const size_t n = std::min<size_t>(period_, s.size() - at);
      const int64_t before = RealMonotonicUs();
      const snd_pcm_sframes_t w = snd_pcm_writei(pcm_, s.data() + at, n);
      const int64_t after = RealMonotonicUs();
      if (w == -EAGAIN) {
        if ((err = snd_pcm_wait(pcm_, 2000)) < 0) break;
        if (err == 0) return -ETIMEDOUT;
        err = 0;
        availAfterWake.push_back(snd_pcm_avail_update(pcm_));
        continue;
      }
      if (w < 0) return static_cast<int>(w);
      writes.push_back({at, at + static_cast<size_t>(w), before, after});
      at += static_cast<size_t>(w);
    }
    if (err == 0) err = snd_pcm_nonblock(pcm_, 0);
    return err == 0 ? snd_pcm_drain(pcm_) : err;
  });
  ASSERT_EQ(r, 0) << snd_strerror(r);
  // Woken only once there was room for avail_min (a period) again.
  ASSERT_FALSE(availAfterWake.empty());
  for (snd_pcm_sframes_t a : availAfterWake) EXPECT_GE(a, static_cast<snd_pcm_sframes_t>(period_));

  const std::vector<PlayedFrame> p = Played();
  ASSERT_EQ(p.size(), s.size());
  for (size_t i = 0; i < p.size(); ++i) {
    ASSERT_EQ(p[i].sample[0], s[i]) << "frame " << i;
    ASSERT_EQ(p[i].channels, 1);
    ASSERT_EQ(p[i].rate, kRate);
    ASSERT_NEAR(p[i].us - p[0].us, FrameOffsetUs(i), kRoundUs) << "frame " << i;
  }
  // The first sample plays during the write that reached the start threshold.
  const auto starter = std::find_if(writes.begin(), writes.end(), [&](const Write& w) { return w.to >= startThreshold_; });
  ASSERT_NE(starter, writes.end());
  EXPECT_GE(p[0].us, starter->beforeUs - kRoundUs);
  EXPECT_LE(p[0].us, starter->afterUs + kRoundUs);
  for (const Write& w : writes) {
    EXPECT_GE(p[w.from].us, w.beforeUs - kRoundUs) << "played before it was written, frame " << w.from;
    // Room for this write meant the frame a buffer earlier had played.
    if (w.to > buffer_) {
      EXPECT_LE(p[w.to - buffer_ - 1].us, w.afterUs + kRoundUs) << "pointer behind the clock at frame " << w.to;
    }
  }
}

// snd_pcm_delay counts what is still to play: it shrinks as the clock runs,
// and the frame it points at is the one playing at that moment.
TEST_F(ClockPcm, DelayIsWhatIsLeftToPlay) {
  struct Reading {
    snd_pcm_sframes_t delay;
    int64_t beforeUs, afterUs;
  };
  std::vector<Reading> readings;
  const int r = PlayWithoutUnderrun([&] {
    readings.clear();
    int err = WriteAll(Numbered(1, static_cast<int>(buffer_)));
    if (err < 0) return err;
    if (snd_pcm_state(pcm_) != SND_PCM_STATE_RUNNING) return -EBADFD;
    for (;;) {
      Reading rd{};
      rd.beforeUs = RealMonotonicUs();
      if ((err = snd_pcm_delay(pcm_, &rd.delay)) < 0) return err;
      rd.afterUs = RealMonotonicUs();
      readings.push_back(rd);
      if (rd.delay < static_cast<snd_pcm_sframes_t>(buffer_ / 2)) break;
      usleep(5000);
    }
    return snd_pcm_drop(pcm_);
  });
  ASSERT_EQ(r, 0) << snd_strerror(r);
  const std::vector<PlayedFrame> p = Played();

  ASSERT_GE(readings.size(), 2u);
  for (size_t k = 0; k < readings.size(); ++k) {
    const Reading& rd = readings[k];
    if (k > 0) {
      EXPECT_LE(rd.delay, readings[k - 1].delay);
    }
    ASSERT_GT(rd.delay, 0);
    ASSERT_LE(static_cast<snd_pcm_uframes_t>(rd.delay), buffer_);
    // Frame `next` has not begun to play, the one before it has.
    const size_t next = buffer_ - static_cast<size_t>(rd.delay);
    ASSERT_LE(next, p.size());
    // The drop may come before the last reading's next frame plays.
    if (next < p.size()) {
      EXPECT_GE(p[next].us, rd.beforeUs - kRoundUs) << "reading " << k;
    }
    if (next > 0) {
      EXPECT_LE(p[next - 1].us, rd.afterUs + kRoundUs) << "reading " << k;
    }
  }
}

// A drop mid-way: what had played by then is in the log, nothing after it
// ever plays, and a new start after prepare plays only the new samples.
TEST_F(ClockPcm, DropDiscardsWhatHasNotPlayed) {
  const int total = static_cast<int>(kRate * 3 / 10);
  const std::vector<int16_t> s = Numbered(1, total);
  std::vector<int16_t> again;
  int64_t dropBefore = 0, dropAfter = 0;
  std::vector<PlayedFrame> p;
  const int r = PlayWithoutUnderrun([&] {
    // Half of it, so the device is playing with a full buffer queued.
    int err = WriteAll(std::vector<int16_t>(s.begin(), s.begin() + total / 2));
    if (err < 0) return err;
    dropBefore = RealMonotonicUs();
    if ((err = snd_pcm_drop(pcm_)) < 0) return err;
    dropAfter = RealMonotonicUs();
    if ((err = snd_pcm_prepare(pcm_)) < 0) return err;
    again = Numbered(20000, static_cast<int>(buffer_));
    if ((err = WriteAll(again)) < 0) return err;
    if ((err = snd_pcm_drain(pcm_)) < 0) return err;
    p = Played();
    // Off the CPU until all of it had played: nothing was left to drop.
    return p.size() >= total / 2 + again.size() ? -EPIPE : 0;
  });
  ASSERT_EQ(r, 0) << snd_strerror(r);

  ASSERT_GT(p.size(), again.size());
  const size_t heard = p.size() - again.size();
  for (size_t i = 0; i < heard; ++i) ASSERT_EQ(p[i].sample[0], s[i]) << "frame " << i;
  // Everything due before the drop was heard; nothing after it.
  EXPECT_LE(p[heard - 1].us, dropAfter + kRoundUs);
  EXPECT_GE(p[0].us + FrameOffsetUs(heard), dropBefore - kRoundUs);
  for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(p[heard + i].sample[0], again[i]) << "frame " << i;
  EXPECT_GE(p[heard].us, dropAfter);
}

// Nothing written after the buffer: the pointer stops at the last sample and
// the stream underruns, -EPIPE to the next call as on a sound card; recover
// prepares it and a new write plays from its own start threshold.
TEST_F(ClockPcm, UnderrunIsEpipeAndRecoverPlaysOn) {
  ASSERT_EQ(Open(), 0);
  const std::vector<int16_t> first = Numbered(1, static_cast<int>(buffer_));
  ASSERT_EQ(WriteAll(first), 0);
  ASSERT_EQ(WaitForUnderrun(), -EPIPE);
  EXPECT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_XRUN);
  EXPECT_EQ(snd_pcm_writei(pcm_, first.data(), period_), -EPIPE);
  snd_pcm_sframes_t delay = 0;
  EXPECT_EQ(snd_pcm_delay(pcm_, &delay), -EPIPE);
  ASSERT_EQ(snd_pcm_recover(pcm_, -EPIPE, 1), 0);
  EXPECT_EQ(snd_pcm_state(pcm_), SND_PCM_STATE_PREPARED);
  const int64_t recovered = RealMonotonicUs();
  // A whole buffer in one write cannot underrun however late the drain comes.
  const std::vector<int16_t> second = Numbered(10000, static_cast<int>(buffer_));
  ASSERT_EQ(WriteAll(second), 0);
  ASSERT_EQ(snd_pcm_drain(pcm_), 0);

  const std::vector<PlayedFrame> p = Played();
  ASSERT_EQ(p.size(), first.size() + second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(p[i].sample[0], first[i]);
    ASSERT_NEAR(p[i].us - p[0].us, FrameOffsetUs(i), kRoundUs);
  }
  for (size_t i = 0; i < second.size(); ++i) {
    ASSERT_EQ(p[first.size() + i].sample[0], second[i]);
    ASSERT_NEAR(p[first.size() + i].us - p[first.size()].us, FrameOffsetUs(i), kRoundUs);
  }
  EXPECT_GE(p[first.size()].us, recovered);
}

// Stereo at 48 kHz: both channels of each frame are kept together.
TEST_F(ClockPcm, StereoFramesKeepTheirChannels) {
  std::vector<int16_t> s;
  for (int i = 0; i < 4800; ++i) {
    s.push_back(static_cast<int16_t>(i));
    s.push_back(static_cast<int16_t>(-i));
  }
  const int r = PlayWithoutUnderrun(
      [&] {
        const int err = WriteAll(s, 2);
        return err < 0 ? err : snd_pcm_drain(pcm_);
      },
      2, 48000, 50000);
  ASSERT_EQ(r, 0) << snd_strerror(r);
  const std::vector<PlayedFrame> p = Played();
  ASSERT_EQ(p.size(), 4800u);
  for (size_t i = 0; i < p.size(); ++i) {
    ASSERT_EQ(p[i].channels, 2);
    ASSERT_EQ(p[i].rate, 48000u);
    ASSERT_EQ(p[i].sample[0], static_cast<int16_t>(i));
    ASSERT_EQ(p[i].sample[1], static_cast<int16_t>(-static_cast<int>(i)));
  }
  EXPECT_NEAR(p.back().us - p.front().us, 4799 * 1000000LL / 48000, kRoundUs);
}

TEST_F(ClockPcm, RefusesFormatsASoundCardHereWouldNot) {
  vyx::alsaclock::Setup(dir_.path());
  ASSERT_EQ(snd_pcm_open(&pcm_, "vyxclock", SND_PCM_STREAM_PLAYBACK, 0), 0);
  EXPECT_LT(snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 22050, 0, 100000), 0);
  EXPECT_LT(snd_pcm_set_params(pcm_, SND_PCM_FORMAT_U8, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 8000, 0, 100000), 0);
  EXPECT_LT(snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 3, 8000, 0, 100000), 0);
  snd_pcm_t* capture = nullptr;
  EXPECT_LT(snd_pcm_open(&capture, "vyxclock", SND_PCM_STREAM_CAPTURE, 0), 0);
}

// The wave-out layer finds the device through the environment Setup leaves:
// what it is given plays in order, at the rate, from the start on.
TEST(ClockPcmWaveOut, OpenWaveOutPlaysThroughTheDevice) {
  vyx::testing::TempDir dir;
  const std::string log = vyx::alsaclock::Setup(dir.path());
  ASSERT_FALSE(vyx::audio::MemoryAudio::InUse());
  std::mutex m;
  std::condition_variable cv;
  int done = 0;
  std::unique_ptr<vyx::audio::WaveOut> out;
  ASSERT_EQ(vyx::audio::OpenWaveOut(vyx::audio::Pcm16(kRate), [&](vyx::audio::WaveHeader*) {
    std::lock_guard<std::mutex> lk(m);
    ++done;
    cv.notify_all();
  }, &out), vyx::audio::kOk);
  // 300 ms in three buffers.
  std::vector<std::vector<int16_t>> data;
  std::vector<vyx::audio::WaveHeader> h(3);
  for (int b = 0; b < 3; ++b) data.push_back(Numbered(1 + b * 1600, 1600));
  for (int b = 0; b < 3; ++b) {
    h[b].data = reinterpret_cast<uint8_t*>(data[b].data());
    h[b].bufferLength = 1600 * 2;
    ASSERT_EQ(out->Write(&h[b]), vyx::audio::kOk);
  }
  {
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return done == 3; }));
  }
  out->Close();

  const std::vector<PlayedFrame> p = vyx::alsaclock::ReadPlayed(log);
  ASSERT_FALSE(p.empty());
  ASSERT_LE(p.size(), 4800u);
  for (size_t i = 0; i < p.size(); ++i) {
    ASSERT_EQ(p[i].sample[0], static_cast<int16_t>(i + 1)) << "frame " << i;
    // At the rate, or later after an underrun of a starved writer thread.
    if (i > 0) {
      ASSERT_GE(p[i].us - p[i - 1].us, FrameOffsetUs(1) - kRoundUs) << "frame " << i;
    }
  }
}

}  // namespace
