// Sound heard whole and in step with the pictures at normal speed, through
// the real play loop, the mixer and a sound device that plays one 40 ms block
// per 40 ms of the test's clock. The clock moves to the next deadline of the
// waiting panes only once the mixer has given the device what it can and the
// device has played what is over, so the figures do not depend on how busy
// the machine is. Recorder blocks of 4-12 s with numbered pictures, 25 a
// second, and A-law (or voice-codec ADPCM) sound stored behind each second's
// pictures, between them or ahead of them; one 60 ms frame a second, or 16-17
// (a whole second of sound); key pictures and index entries every second or
// further apart; sound that stops and starts again or is missing from the
// first second, a block that starts with
// the sound of the second before it, one whose last second's sound went into
// the next block, sound whose pictures were lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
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
// A pause comes this long after a picture.
constexpr int64_t kPauseIntoUs = 10000;

enum class Moment { Start, Seek, PauseResume, FastBack };
// What the block holds besides a second's sound every second.
enum class Shape {
  Whole,
  StopsAndStarts,     // no sound in seconds 3 and 4, of 8
  FirstSilent,        // no sound in the first second
  LastInNext,         // its last second's sound (behind the pictures) went into the next block
  PreviousSecond,     // starts with the sound of the second before it
  PicturesLost,       // no pictures in seconds 3-7, of 12; sound all through
};

struct Row {
  const char* what;
  Place place;
  bool full;
  int panes;
  bool synchronised;
  Moment moment;
  Coding coding = Coding::Alaw;
  uint32_t keyEvery = 0;  // pictures from one key picture to the next (0: a second), each with an entry
  bool entryEverySecond = false;
  Shape shape = Shape::Whole;
  int64_t seekMs = 2000;  // Moment::Seek: where, from the block's start
};

uint32_t SecondsOf(const Row& row) {
  return row.shape == Shape::PicturesLost ? 12 : row.shape == Shape::StopsAndStarts ? 8 : row.keyEvery > 2 * kRate ? 12
         : row.keyEvery ? 8 : kSeconds;
}
bool SoundIn(const Row& row, int32_t s) {
  return !(row.shape == Shape::StopsAndStarts && (s == 3 || s == 4)) && !(row.shape == Shape::FirstSilent && s == 0) &&
         !(row.shape == Shape::LastInNext && s + 1 == static_cast<int32_t>(SecondsOf(row)));
}
// On its own, a block cut before its last second's sound is stored byte for
// byte as one whose sound leads and whose first second has none, and is read
// as that: its sound comes a second late. Only the next block tells them
// apart (play of a span does). Its timing is shown, not held; that every
// frame is given and heard once is.
bool LayoutCannotTell(const Row& row) { return row.shape == Shape::LastInNext; }
bool PicturesLost(const Row& row, int32_t s) { return row.shape == Shape::PicturesLost && s >= 3 && s <= 7; }

// Sound frames of second s (as the recorder fixture stores them).
uint32_t FramesOfSecond(bool full, uint32_t s) { return full ? (s + 1) * 8000 / 480 - s * 8000 / 480 : 1; }

// Each sound frame of a row's block, in the order stored: the second it was
// recorded in and its time, ms from the block's start. A second's sound
// runs on from the sound before it without a break; where none came before
// it, from the start of its second.
struct Recorded {
  int32_t second;
  int64_t ms;
};
std::vector<Recorded> SoundOf(const Row& row) {
  std::vector<Recorded> sound;
  const int32_t first = row.shape == Shape::PreviousSecond ? -1 : 0;
  int64_t endMs = INT64_MIN;
  for (int32_t s = first; s < static_cast<int32_t>(SecondsOf(row)); ++s) {
    const uint32_t frames = s < 0 ? (row.full ? 16 : 1) : SoundIn(row, s) ? FramesOfSecond(row.full, s) : 0;
    if (frames == 0) endMs = INT64_MIN;
    for (uint32_t n = 0; n < frames; ++n) {
      const int64_t ms = !row.full || (n == 0 && endMs == INT64_MIN) ? int64_t{s} * 1000 : endMs;
      sound.push_back({s, ms});
      endMs = ms + kUnitMs;
    }
    if (s < 0) endMs = INT64_MIN;  // the block's own sound starts with its first second
  }
  return sound;
}

// The sound a source gives from a seek to `seekMs` (-1: from its start) to
// its end, each unit against the time it was recorded: those more than a
// picture off, the worst, and how many of second `second` were read.
struct SoundTiming {
  uint32_t read = 0, off = 0, ofSecond = 0, overlapping = 0;
  int64_t worstMs = 0;
};
SoundTiming TimeSound(const std::string& path, const std::vector<Recorded>& truth, int64_t seekMs, int32_t second) {
  SoundTiming t;
  auto src = vyxplay::RqmSource::Open(path, 0);
  if (!src) return t;
  if (seekMs >= 0) src->seek(kStartMs + seekMs);
  std::vector<int64_t> times;
  vyxplay::MediaUnit u;
  while (src->next(&u))
    if (u.kind == vyxplay::UnitKind::Audio) times.push_back(u.timeMs - kStartMs);
  t.read = static_cast<uint32_t>(times.size());
  if (times.size() > truth.size()) return t;
  // Read to the end: the last of the block's sound frames.
  const size_t from = truth.size() - times.size();
  for (size_t i = 0; i < times.size(); ++i) {
    const Recorded& r = truth[from + i];
    const int64_t apart = times[i] - r.ms;
    t.off += std::abs(apart) > kFrameMs;
    if (std::abs(apart) > std::abs(t.worstMs)) t.worstMs = apart;
    t.ofSecond += r.second == second;
    t.overlapping += i > 0 && times[i] < times[i - 1] + kUnitMs;
  }
  return t;
}

class SoundInTime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new vyx::testing::TempDir; }
  static void TearDownTestSuite() {
    delete dir_;
    units_->clear();
  }

  // Pictures encoded with a key picture every `keyEvery`.
  static const std::vector<std::vector<uint8_t>>* units(uint32_t keyEvery) {
    auto& u = (*units_)[keyEvery];
    if (u.empty()) u = numbered::Units(dir_->path(), false, 0, 12 * kRate, kRate, static_cast<int>(keyEvery));
    return &u;
  }

  std::string block(const Row& row, size_t number) {
    const std::string path = dir_->file("sound_" + std::to_string(number) + ".rqm");
    rec::BlockSpec spec;
    spec.startDisk = kStart;
    spec.seconds = SecondsOf(row);
    spec.fps = kRate;
    spec.width = numbered::kWidth;
    spec.height = numbered::kHeight;
    spec.pictures = units(row.keyEvery ? row.keyEvery : kRate);
    spec.keyEvery = row.keyEvery;
    spec.indexEverySecond = row.entryEverySecond;
    spec.fullAudio = row.full;
    spec.soundPlace = row.place;
    spec.soundCoding = row.coding;
    spec.soundIn = [&row](uint32_t s) { return SoundIn(row, static_cast<int32_t>(s)); };
    spec.picturesIn = [&row](uint32_t s) { return !PicturesLost(row, static_cast<int32_t>(s)); };
    // The second before's sound: 16 frames of it, or its one frame.
    spec.leadingSound = row.shape == Shape::PreviousSecond ? (row.full ? 8000 / 480 : 1) : 0;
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

  // Plays each row's block through the engine and checks its sound.
  template <size_t N>
  void playEach(const Row (&rows)[N]);

  static vyx::testing::TempDir* dir_;
  static std::map<uint32_t, std::vector<std::vector<uint8_t>>>* units_;
  size_t blocks_ = 0;
};

vyx::testing::TempDir* SoundInTime::dir_ = nullptr;
std::map<uint32_t, std::vector<std::vector<uint8_t>>>* SoundInTime::units_ =
    new std::map<uint32_t, std::vector<std::vector<uint8_t>>>;

TEST_F(SoundInTime, EverySoundUnitDueAtNormalSpeedIsHeardWithItsPicture) {
  const Row rows[] = {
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
  playEach(rows);
}

// Shapes recorders write: entries seconds apart, sound that stops, sound
// whose pictures were lost, a layout the block's end does not show (no sound
// in its first second; the sound of its last second stored in the next
// block, which a block on its own cannot show).
// Each sound frame is timed in the second it was recorded in and heard whole;
// a seek where the sound leads its pictures reads the second sought whole.
TEST_F(SoundInTime, EachSecondsSoundOfBlocksOfEveryShapeIsHeardInItsSecond) {
  constexpr uint32_t k2s = 2 * kRate;
  const Row rows[] = {
      {"ahead, seek into a second (the engine: to its start)", Place::Ahead, true, 1, false, Moment::Seek,
       Coding::Alaw, 0, false, Shape::Whole, 2500},
      {"ahead, keys and entries every 2 s, from the start", Place::Ahead, true, 1, false, Moment::Start, Coding::Alaw,
       k2s},
      {"ahead, keys and entries every 2 s, seek to an odd second", Place::Ahead, true, 1, false, Moment::Seek,
       Coding::Alaw, k2s, false, Shape::Whole, 3000},
      {"ahead, keys and entries every 2 s, 16 panes on their own clocks", Place::Ahead, true, 16, false, Moment::Start,
       Coding::Alaw, k2s},
      {"ahead, keys every 0.4 s, an entry each", Place::Ahead, true, 1, false, Moment::Start, Coding::Alaw, 10},
      {"ahead, keys every 10 s, an entry every second, seek to 5 s", Place::Ahead, true, 1, false, Moment::Seek,
       Coding::Alaw, 10 * kRate, true, Shape::Whole, 5000},
      {"ahead, no sound in the first second", Place::Ahead, true, 1, false, Moment::Start, Coding::Alaw, 0, false,
       Shape::FirstSilent},
      {"after, its last second's sound in the next block (on its own: cannot tell)", Place::After, true, 1, false,
       Moment::Start, Coding::Alaw, 0, false, Shape::LastInNext},
      {"ahead, sound stops for 2 s and starts again", Place::Ahead, true, 1, false, Moment::Start, Coding::Alaw, k2s,
       false, Shape::StopsAndStarts},
      {"ahead, pictures lost for 5 s", Place::Ahead, true, 1, false, Moment::Start, Coding::Alaw, 0, false,
       Shape::PicturesLost},
      {"after, starting with the second before's sound", Place::After, true, 1, false, Moment::Start, Coding::Alaw, 0,
       false, Shape::PreviousSecond},
      {"after, 1 a second, keys and entries every 2 s", Place::After, false, 1, false, Moment::Start, Coding::Alaw,
       k2s},
      {"after, keys and entries every 2 s, sound stops for 2 s and starts again at an odd second", Place::After, true,
       1, false, Moment::Start, Coding::Alaw, k2s, false, Shape::StopsAndStarts},
      {"after, pictures lost for 5 s", Place::After, true, 1, false, Moment::Start, Coding::Alaw, 0, false,
       Shape::PicturesLost},
      {"between, keys and entries every 2 s", Place::Between, true, 1, false, Moment::Start, Coding::Alaw, k2s},
      {"between, 1 a second, keys every 2 s, an entry every second", Place::Between, false, 1, false, Moment::Start,
       Coding::Alaw, k2s, true},
  };
  playEach(rows);
}

template <size_t N>
void SoundInTime::playEach(const Row (&rows)[N]) {
  auto& engine = vyxplay::Engine::instance();
  auto& mixer = vyxplay::AudioMixer::instance();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string path = block(row, blocks_++);
    const uint32_t seconds = SecondsOf(row);
    const std::vector<Recorded> truth = SoundOf(row);
    {
      // The source gives every sound frame within a picture of its time,
      // from the start or from a seek: where the sound leads its pictures,
      // a seek reads the sound of the second sought whole.
      const bool seek = row.moment == Moment::Seek;
      const int32_t sought = static_cast<int32_t>(row.seekMs / 1000);
      const SoundTiming t = TimeSound(path, truth, seek ? row.seekMs : -1, sought);
      uint32_t due = 0;
      for (const Recorded& r : truth) due += !seek || r.second >= sought;
      // From a seek, the frames from the key picture decoding starts at.
      if (seek) {
        EXPECT_GE(t.read, due) << "sound frames read";
      } else {
        EXPECT_EQ(t.read, due) << "sound frames read";
      }
      if (!LayoutCannotTell(row)) {
        EXPECT_EQ(t.off, 0u) << "sound frames more than a picture off their time, worst " << t.worstMs << " ms";
      }
      EXPECT_EQ(t.overlapping, 0u) << "sound frames starting over the one before";
      if (seek) {
        EXPECT_EQ(t.ofSecond, SoundIn(row, sought) ? FramesOfSecond(row.full, static_cast<uint32_t>(sought)) : 0)
            << "sound frames of the second sought";
      }
      std::printf("[ sound    ] %-90s read %u of %u, %u off, worst %lld ms\n", row.what, t.read, due, t.off,
                  static_cast<long long>(t.worstMs));
    }
    mixer.shutdown();
    MemoryAudio::Use(true);
    MemoryAudio::PlayInTime(true);
    DeadlineClock clock;
    std::mutex heardMutex;
    std::map<long, std::map<int64_t, int64_t>> heard;  // handle -> media ms -> clock µs (-1: left out)
    std::map<long, std::map<int64_t, int64_t>> lateUs;  // handle -> media ms -> how late it was heard
    mixer.setHeardProbe([&](long handle, int64_t mediaMs, int64_t dueUs, int64_t heardUs) {
      std::lock_guard<std::mutex> lk(heardMutex);
      if (heardUs >= 0) lateUs[handle][mediaMs] = heardUs - dueUs;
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
        // The device takes a block every 40 ms whether or not a pane wakes
        // (one waits seconds for a picture where the pictures were lost, or
        // has ended while its last sound plays).
        if (waiting() == 0 || clock.NextDeadlineUs() - clock.NowUs() > kFrameMs * 1000) {
          clock.Advance(kFrameMs * 1000);
          continue;
        }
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
    // handle -> media ms heard up to a pause, whether that was inside a
    // sound frame, and whether that frame was heard at its time
    struct Paused {
      double heardToMs;
      bool insideFrame, onTime;
    };
    std::map<long, Paused> paused;
    switch (row.moment) {
      case Moment::Start: break;
      case Moment::Seek:
        run(500000);
        for (long h : acting) ASSERT_TRUE(engine.seek(h, kStart + static_cast<uint32_t>(row.seekMs / 1000)));
        momentMs = kStartMs + row.seekMs / 1000 * 1000;
        break;
      case Moment::PauseResume:
        run(1500000);
        // Paused between two pictures, inside a sound frame being played.
        clock.Advance(kPauseIntoUs);
        ASSERT_TRUE(WaitUntil(settled));
        {
          const int64_t pauseUs = clock.NowUs();
          std::vector<uint64_t> rests;
          for (auto& p : panes) rests.push_back(p->player->restCount());
          for (long h : acting) ASSERT_TRUE(engine.pause(h, true));
          // Every pane at rest, none in a wait on the clock.
          ASSERT_TRUE(WaitUntil([&] {
            for (size_t i = 0; i < panes.size(); ++i)
              if (panes[i]->player->restCount() <= rests[i]) return false;
            return clock.Blocked() == 0 && mixer.settled();
          }));
          std::lock_guard<std::mutex> lk(heardMutex);
          for (const auto& [handle, units] : heard)
            for (const auto& [ms, heardUs] : units)
              if (heardUs >= 0 && heardUs < pauseUs)
                paused[handle] = {static_cast<double>(ms) + std::min<double>(kUnitMs, (pauseUs - heardUs) / 1000.0),
                                  pauseUs - heardUs < kUnitMs * 1000, lateUs[handle][ms] == 0};
          // What the device held as play paused was not heard.
          heard.clear();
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
    if (row.moment != Moment::Start && row.moment != Moment::PauseResume) {
      // What the device held when play stopped or moved was not heard.
      std::lock_guard<std::mutex> lk(heardMutex);
      heard.clear();
    }
    // The block, and its last second's sound that runs on past it.
    run(int64_t{seconds} * 1000000 + 200000);
    for (auto& p : panes) engine.close(p->handle);
    engine.synchronise(false);
    mixer.setHeardProbe(nullptr);

    // Due: the sound of every second from the one after the moment's picture.
    // (Judged against its picture: all sound from a picture after the moment.)
    const int64_t fromMs = row.moment == Moment::Start ? kStartMs : momentMs + kFrameMs;
    const int64_t firstDueMs = (fromMs + 999) / 1000 * 1000;
    uint32_t due = 0;
    for (const Recorded& r : truth) due += r.second >= (firstDueMs - kStartMs) / 1000;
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
      if (row.moment == Moment::PauseResume) {
        // On resume the sound goes on where it was paused: nothing heard
        // twice, and nothing left out where it was heard at its time (sound
        // already late may come back more than 40 ms late, and the mixer
        // then leaves out what brings it back to its time).
        ASSERT_TRUE(paused.count(p.handle) != 0);
        const Paused& at = paused[p.handle];
        EXPECT_TRUE(at.insideFrame) << "paused between two sound frames";
        int64_t firstUs = INT64_MAX, firstMs = -1;
        for (const auto& [ms, heardUs] : heard[p.handle])
          if (heardUs >= 0 && heardUs < firstUs) firstUs = heardUs, firstMs = ms;
        const std::string heardAround = "first heard on resume: " + std::to_string(firstMs - kStartMs) +
                                        " ms, heard up to " + std::to_string(at.heardToMs - kStartMs) + " ms before";
        EXPECT_GE(static_cast<double>(firstMs), at.heardToMs - 1.0) << heardAround;
        if (at.onTime) {
          EXPECT_LE(static_cast<double>(firstMs), at.heardToMs + 1.0) << heardAround;
        }
      }
      if (row.moment == Moment::Start && heard[p.handle].size() >= due && !LayoutCannotTell(row)) {
        // Each unit heard is timed within a picture of the time it was
        // recorded, wherever it lies among the pictures, and none starts
        // over the sound of the one before it, which would be cut where
        // they overlap. (Sound from before the block's start is not due.)
        auto unit = heard[p.handle].begin();
        std::advance(unit, heard[p.handle].size() - due);
        int64_t endMs = INT64_MIN;
        for (size_t k = truth.size() - due; k < truth.size(); ++k, ++unit) {
          const int64_t apartMs = unit->first - kStartMs - truth[k].ms;
          EXPECT_LE(std::abs(apartMs), kFrameMs) << "unit " << k << " of second " << truth[k].second << " off by " << apartMs;
          EXPECT_GE(unit->first, endMs) << "unit " << k << " of second " << truth[k].second << " over the one before";
          endMs = unit->first + kUnitMs;
        }
      }
      if (!LayoutCannotTell(row)) {
        EXPECT_LE(std::abs(worstUs), kInStepUs) << "sound heard " << worstUs / 1000 << " ms off its picture";
      }
      if (i == 0)
        std::printf("[ heard    ] %-90s %u of %u, worst %lld ms off its picture\n", row.what, heardDue, due,
                    static_cast<long long>(worstUs / 1000));
    }
  }
  MemoryAudio::PlayInTime(false);
  MemoryAudio::Use(false);
}

}  // namespace
