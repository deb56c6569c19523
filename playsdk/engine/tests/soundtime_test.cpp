// Sound heard whole and in step with the pictures at normal speed, through
// the real play loop, the mixer and a sound device that plays one 40 ms block
// per 40 ms of the test's clock. The clock moves to the next deadline of the
// waiting panes only once the mixer has given the device what it can and the
// device has played what is over, so the figures do not depend on how busy
// the machine is. Recorder blocks of 4 s with numbered pictures, 25 a second,
// and A-law (or voice-codec ADPCM) sound stored behind each second's pictures,
// between them or ahead of them; one 60 ms frame a second, or 16-17 (a whole
// second of sound).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/waveio.h"
#include "playsdk/engine/audiomixer.h"
#include "playsdk/engine/engine.h"
#include "playsdk/engine/rqmsource.h"
#include "playsdk/engine/tests/deadlineclock.h"
#include "playsdk/engine/tests/numberedpictures.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

namespace {

namespace rec = vyx::testing::recorder;
using vyx::audio::MemoryAudio;
using vyx::testing::DeadlineClock;
using vyx::testing::WaitUntil;
using Place = rec::BlockSpec::SoundPlace;
using Coding = rec::BlockSpec::SoundCoding;

constexpr uint32_t kStart = 1700000000;
constexpr int64_t kStartMs = int64_t{kStart} * 1000;
constexpr uint32_t kSeconds = 4;
constexpr int kRate = 25;
constexpr int64_t kFrameMs = 1000 / kRate;
// Every sound frame holds 480 samples at 8 kHz.
constexpr int64_t kUnitMs = 60;
// Heard within this of the picture of its time.
constexpr int64_t kInStepUs = 40000;

enum class Moment { Start, Seek, PauseResume, FastBack };

// Sound frames of second s (as the recorder fixture stores them).
uint32_t FramesOfSecond(bool full, uint32_t s) { return full ? (s + 1) * 8000 / 480 - s * 8000 / 480 : 1; }

class SoundInTime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vyx::testing::TempDir;
    *units_ = numbered::Units(dir_->path(), false, 0, static_cast<int>(kSeconds) * kRate, kRate, kRate);
  }
  static void TearDownTestSuite() {
    delete dir_;
    units_->clear();
  }

  std::string block(Place place, bool full, Coding coding) {
    const std::string path = dir_->file("sound_" + std::to_string(static_cast<int>(place)) + (full ? "_full" : "_one") +
                                        (coding == Coding::VoiceAdpcm ? "_adpcm" : "") + ".rqm");
    rec::BlockSpec spec;
    spec.startDisk = kStart;
    spec.seconds = kSeconds;
    spec.fps = kRate;
    spec.width = numbered::kWidth;
    spec.height = numbered::kHeight;
    spec.pictures = units_;
    spec.fullAudio = full;
    spec.soundPlace = place;
    spec.soundCoding = coding;
    EXPECT_GT(rec::WriteBlockFile(path, spec).fileSize, 0u);
    return path;
  }

  struct Pane {
    numbered::NumberingWindow win{true};
    long handle = 0;
    std::shared_ptr<vyxplay::Player> player;
    std::mutex m;
    std::map<int, int64_t> presentedUs;  // picture -> clock µs it was last presented
  };

  static vyx::testing::TempDir* dir_;
  static std::vector<std::vector<uint8_t>>* units_;
};

vyx::testing::TempDir* SoundInTime::dir_ = nullptr;
std::vector<std::vector<uint8_t>>* SoundInTime::units_ = new std::vector<std::vector<uint8_t>>;

TEST_F(SoundInTime, EverySoundUnitDueAtNormalSpeedIsHeardWithItsPicture) {
  const struct Row {
    const char* what;
    Place place;
    bool full;
    int panes;
    bool synchronised;
    Moment moment;
    Coding coding = Coding::Alaw;
  } rows[] = {
      {"after the pictures, 16 a second, from the start", Place::After, true, 1, false, Moment::Start},
      {"between the pictures, 16 a second, from the start", Place::Between, true, 1, false, Moment::Start},
      {"ahead of the pictures, 16 a second, from the start", Place::Ahead, true, 1, false, Moment::Start},
      {"after the pictures, 1 a second, from the start", Place::After, false, 1, false, Moment::Start},
      {"between the pictures, 1 a second, from the start", Place::Between, false, 1, false, Moment::Start},
      {"ahead of the pictures, 1 a second, from the start", Place::Ahead, false, 1, false, Moment::Start},
      {"after, 4 synchronised panes, from the start", Place::After, true, 4, true, Moment::Start},
      {"after, 16 synchronised panes, from the start", Place::After, true, 16, true, Moment::Start},
      {"between, 16 panes on their own clocks, from the start", Place::Between, true, 16, false, Moment::Start},
      {"after, 4 panes on their own clocks, after a seek", Place::After, true, 4, false, Moment::Seek},
      {"ahead, 4 synchronised panes, after a seek", Place::Ahead, true, 4, true, Moment::Seek},
      {"after, 1 pane, after pause and resume", Place::After, true, 1, false, Moment::PauseResume},
      {"between, 4 synchronised panes, after pause and resume", Place::Between, true, 4, true, Moment::PauseResume},
      {"after, 1 pane, after x16 -> x1", Place::After, true, 1, false, Moment::FastBack},
      {"after, 4 synchronised panes, after x16 -> x1", Place::After, true, 4, true, Moment::FastBack},
      {"ahead, 16 synchronised panes, after x16 -> x1", Place::Ahead, true, 16, true, Moment::FastBack},
      {"ADPCM after the pictures, 16 a second, from the start", Place::After, true, 1, false, Moment::Start,
       Coding::VoiceAdpcm},
      {"ADPCM between the pictures, 16 a second, from the start", Place::Between, true, 1, false, Moment::Start,
       Coding::VoiceAdpcm},
      {"ADPCM after, 4 synchronised panes, from the start", Place::After, true, 4, true, Moment::Start,
       Coding::VoiceAdpcm},
      {"ADPCM after, 4 synchronised panes, after a seek", Place::After, true, 4, true, Moment::Seek, Coding::VoiceAdpcm},
  };
  auto& engine = vyxplay::Engine::instance();
  auto& mixer = vyxplay::AudioMixer::instance();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = block(row.place, row.full, row.coding);
    mixer.shutdown();
    MemoryAudio::Use(true);
    MemoryAudio::PlayInTime(true);
    DeadlineClock clock;
    std::mutex heardMutex;
    std::map<long, std::map<int64_t, int64_t>> heard;  // handle -> media ms -> clock µs (-1: left out)
    mixer.setHeardProbe([&](long handle, int64_t mediaMs, int64_t, int64_t heardUs) {
      std::lock_guard<std::mutex> lk(heardMutex);
      auto [it, fresh] = heard[handle].emplace(mediaMs, heardUs);
      if (!fresh && heardUs >= 0) it->second = heardUs;
    });
    engine.synchronise(row.synchronised);
    std::vector<std::unique_ptr<Pane>> panes;
    for (int i = 0; i < row.panes; ++i) {
      panes.push_back(std::make_unique<Pane>());
      Pane& p = *panes.back();
      p.win.onPresent = [&clock, &p](int frame) {
        std::lock_guard<std::mutex> lk(p.m);
        p.presentedUs[frame] = clock.NowUs();
      };
      p.handle = engine.open(vyxplay::RqmSource::Open(path, 0), nullptr, nullptr);
      ASSERT_GT(p.handle, 0);
      p.player = engine.get(p.handle);
      p.player->setSoundOn(true);
      ASSERT_TRUE(engine.play(p.handle, p.win.hwnd()));
    }
    auto waiting = [&] {
      int n = 0;
      for (auto& p : panes) n += p->player->playing() && !p->player->paused() && !p->player->ended();
      return n;
    };
    auto settled = [&] {
      if (clock.Blocked() != waiting() || !mixer.settled()) return false;
      auto out = MemoryAudio::OutputCount() ? MemoryAudio::Output(0) : nullptr;
      return !out || out->caughtUp();
    };
    // The clock runs for `us`, or until no pane waits.
    auto run = [&](int64_t us) {
      const int64_t until = clock.NowUs() + us;
      while (clock.NowUs() < until) {
        ASSERT_TRUE(WaitUntil(settled));
        if (waiting() == 0) return;
        const uint64_t ended = clock.WaitsEnded();
        if (!clock.Next()) continue;  // the wait ended by itself meanwhile (a control changed)
        ASSERT_TRUE(WaitUntil([&] { return clock.WaitsEnded() > ended && settled(); }));
      }
    };
    std::vector<long> acting;
    for (auto& p : panes)
      if (!row.synchronised || acting.empty()) acting.push_back(p->handle);
    auto setStep = [&](int step) {
      for (long h : acting) {
        while (engine.get(h)->speed() < step) engine.fast(h);
        while (engine.get(h)->speed() > step) engine.slow(h);
      }
    };

    // The moment from which every unit is due, as the pane's time then.
    int64_t momentMs = kStartMs;
    int64_t momentUs = clock.NowUs();
    switch (row.moment) {
      case Moment::Start: break;
      case Moment::Seek:
        run(500000);
        for (long h : acting) ASSERT_TRUE(engine.seek(h, kStart + 2));
        momentMs = kStartMs + 2000;
        break;
      case Moment::PauseResume:
        run(1500000);
        {
          std::vector<uint64_t> rests;
          for (auto& p : panes) rests.push_back(p->player->restCount());
          for (long h : acting) ASSERT_TRUE(engine.pause(h, true));
          // Every pane at rest, none in a wait on the clock.
          ASSERT_TRUE(WaitUntil([&] {
            for (size_t i = 0; i < panes.size(); ++i)
              if (panes[i]->player->restCount() <= rests[i]) return false;
            return clock.Blocked() == 0 && mixer.settled();
          }));
        }
        clock.Advance(700000);
        momentMs = panes[0]->player->curTimeMs();
        for (long h : acting) ASSERT_TRUE(engine.pause(h, false));
        break;
      case Moment::FastBack:
        run(200000);
        setStep(4);
        run(60000);  // about a second of the recording at x16
        setStep(0);
        momentMs = panes[0]->player->curTimeMs();
        break;
    }
    momentUs = clock.NowUs();
    if (row.moment != Moment::Start) {
      // What the device held when play stopped or moved was not heard.
      std::lock_guard<std::mutex> lk(heardMutex);
      heard.clear();
    }
    run(int64_t{kSeconds} * 1000000);
    for (auto& p : panes) engine.close(p->handle);
    engine.synchronise(false);
    mixer.setHeardProbe(nullptr);

    // Due: the sound of every second from the one after the moment's picture.
    // (Judged against its picture: all sound from a picture after the moment.)
    const int64_t fromMs = row.moment == Moment::Start ? kStartMs : momentMs + kFrameMs;
    const int64_t firstDueMs = (fromMs + 999) / 1000 * 1000;
    uint32_t due = 0;
    for (uint32_t s = static_cast<uint32_t>((firstDueMs - kStartMs) / 1000); s < kSeconds; ++s)
      due += FramesOfSecond(row.full, s);
    mixer.shutdown();
    std::lock_guard<std::mutex> lk(heardMutex);
    for (size_t i = 0; i < panes.size(); ++i) {
      SCOPED_TRACE("pane " + std::to_string(i));
      Pane& p = *panes[i];
      std::lock_guard<std::mutex> plk(p.m);
      uint32_t heardDue = 0;
      int64_t worstUs = 0;
      for (const auto& [ms, heardUs] : heard[p.handle]) {
        if (heardUs < 0 || ms < fromMs) continue;
        heardDue += ms >= firstDueMs;
        // Against the picture of its time: the last one at or before it, as
        // presented after the moment, and the time between the two.
        const int frame = static_cast<int>((ms - kStartMs) / kFrameMs);
        auto it = p.presentedUs.find(frame);
        if (it == p.presentedUs.end() || it->second < momentUs) continue;
        const int64_t apartUs = heardUs - (it->second + (ms - kStartMs - frame * kFrameMs) * 1000);
        if (std::abs(apartUs) > std::abs(worstUs)) worstUs = apartUs;
      }
      EXPECT_EQ(due, heardDue) << "sound units heard of those due";
      if (row.moment == Moment::Start && heard[p.handle].size() == due) {
        // Each unit is timed within the second it is stored for, wherever
        // it lies among the pictures: the n-th of the recording's sound in
        // its second (or up to a frame past it, as a second's sound runs on).
        // None starts over the sound of the one before it, which would be
        // cut where they overlap.
        auto unit = heard[p.handle].begin();
        int64_t endMs = INT64_MIN;
        for (uint32_t sec = 0; sec < kSeconds; ++sec)
          for (uint32_t k = 0; k < FramesOfSecond(row.full, sec); ++k, ++unit) {
            const int64_t intoMs = unit->first - kStartMs - int64_t{sec} * 1000;
            EXPECT_TRUE(intoMs >= 0 && intoMs < 1060) << "unit " << k << " of second " << sec << " at " << intoMs;
            EXPECT_GE(unit->first, endMs) << "unit " << k << " of second " << sec << " over the one before";
            endMs = unit->first + kUnitMs;
          }
      }
      EXPECT_LE(std::abs(worstUs), kInStepUs) << "sound heard " << worstUs / 1000 << " ms off its picture";
    }
  }
  MemoryAudio::PlayInTime(false);
  MemoryAudio::Use(false);
}

}  // namespace
