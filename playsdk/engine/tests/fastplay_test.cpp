// Fast play of panes whose pictures take longer to decode and show than they
// last on the clock. The test's clock moves to the next deadline of the
// waiting panes, and every picture presented takes its pane clock time (a key
// picture more) as a wait of its own, as if each pane had a core; every
// picture carries its frame number, and the shared time is written down as
// each is presented.
// The recordings last 60 s with a key picture every 2 s, every 10 s, or only
// the first; each picture is followed by the sound of its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/waveio.h"
#include "playsdk/engine/audiomixer.h"
#include "playsdk/engine/engine.h"
#include "playsdk/engine/nvmsource.h"
#include "playsdk/engine/rqmsource.h"
#include "playsdk/engine/tests/deadlineclock.h"
#include "player/disk/timespan.h"
#include "playsdk/engine/tests/numberedpictures.h"
#include "testing/fakeclock.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"

namespace {

using vyx::testing::DeadlineClock;
using vyx::testing::TempDir;
using vyx::testing::WaitUntil;

constexpr int64_t kStartMs = 1700000000000LL;
constexpr uint32_t kStart = 1700000000;
constexpr int kFrameMs = 40;  // 25 pictures a second
constexpr int kPictures = 1500;
constexpr int kLast = kPictures - 1;
constexpr int kFromSecond = 10;  // where fast play starts
constexpr int kFromFrame = kFromSecond * 1000 / kFrameMs;

enum Keys { Every2s, Every10s, FirstOnly };
constexpr int kKeyEvery[] = {50, 250, kPictures};
const char* const kKeyNames[] = {"every2s", "every10s", "firstonly"};

int64_t TimeOf(int frame) { return kStartMs + int64_t{frame} * kFrameMs; }

// Recordings of the same pictures with other times or key pictures: the
// second picture 5 ms or 200 ms after the first (a recorder that stamps
// pictures as they arrive), then 40 ms apart; pictures 20-120 ms apart at
// random; key pictures at scene cuts 0.5 to 12 s apart.
enum Odd { Gap5, Gap200, Uneven, SceneCuts, kOdd };
const char* const kOddNames[] = {"gap5", "gap200", "uneven", "scenecuts"};
const std::vector<int> kSceneCutKeys = {0, 12, 25, 325, 337, 400, 700, 712, 825, 1125, 1140, 1200, 1400};
struct Recording {
  std::string path;
  std::vector<int64_t> timesMs;  // of each picture
  std::vector<char> key;         // whether each is a key picture
};

class FastPlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    for (Keys k : {Every2s, Every10s, FirstOnly}) {
      const auto units = numbered::Units(dir_->path(), false, 0, kPictures, 25, kKeyEvery[k]);
      ASSERT_EQ(static_cast<size_t>(kPictures), units.size());
      size_t keys = 0;
      for (const auto& u : units) keys += vyxplay::IsRandomAccessUnit(u.data(), u.size(), vyxplay::VideoCodec::H264);
      ASSERT_EQ(static_cast<size_t>((kPictures + kKeyEvery[k] - 1) / kKeyEvery[k]), keys) << kKeyNames[k];
      paths_[k] = dir_->file(std::string(kKeyNames[k]) + ".nvm");
      numbered::WriteNvm(paths_[k], units, kStartMs, kFrameMs, true);
    }
    const auto every2s = numbered::Units(dir_->path(), false, 0, kPictures, 25, kKeyEvery[Every2s]);
    const auto cuts = numbered::Units(dir_->path(), false, 0, kPictures, 25, kPictures, kSceneCutKeys);
    ASSERT_EQ(static_cast<size_t>(kPictures), cuts.size());
    std::mt19937 random(46);
    for (int o = 0; o < kOdd; ++o) {
      Recording& r = odd_[o];
      r = Recording{};  // made afresh when the suite runs again in one process
      const auto& units = o == SceneCuts ? cuts : every2s;
      r.path = dir_->file(std::string(kOddNames[o]) + ".nvm");
      for (int i = 0; i < kPictures; ++i) {
        const int64_t gap = i == 0             ? 0
                            : o == Uneven      ? std::uniform_int_distribution<int>(20, 120)(random)
                            : i > 1            ? kFrameMs
                            : o == Gap5        ? 5
                            : o == Gap200      ? 200
                                               : kFrameMs;
        r.timesMs.push_back(i == 0 ? kStartMs : r.timesMs.back() + gap);
        r.key.push_back(vyxplay::IsRandomAccessUnit(units[static_cast<size_t>(i)].data(),
                                                    units[static_cast<size_t>(i)].size(), vyxplay::VideoCodec::H264));
      }
      if (o == SceneCuts) {
        std::vector<int> keys;
        for (int i = 0; i < kPictures; ++i)
          if (r.key[static_cast<size_t>(i)]) keys.push_back(i);
        ASSERT_EQ(kSceneCutKeys, keys);
      }
      numbered::WriteNvm(r.path, units, r.timesMs, true);
    }
  }
  static void TearDownTestSuite() { delete dir_; }

  void TearDown() override {
    stopDevice();
    closing_ = true;  // no pane waits for its work to be done any more
    engine.synchronise(false);
    for (auto& p : panes)
      if (p->handle) engine.close(p->handle);
  }

  struct Shown {
    int frame;
    int64_t sharedMs;  // the shared time as it was presented
  };
  struct Pane {
    numbered::NumberingWindow win{true};
    Keys keys = Every2s;
    int keyEvery = kKeyEvery[Every2s];
    const Recording* recording = nullptr;  // one of the odd ones, else null
    // While set, each time the pane is about to decode a picture its current
    // time must name the picture on screen; the times it did not, and the
    // first such pair (current time, picture's time).
    std::atomic<bool> checkTime{false};
    std::atomic<int> timeOff{0};
    std::atomic<int64_t> offCurMs{0}, offShownMs{0};
    std::atomic<vyxplay::Player*> playing{nullptr};
    long handle = 0;
    std::shared_ptr<vyxplay::Player> player;
    mutable std::mutex m;
    std::vector<Shown> shown;
    std::atomic<int64_t> endClockUs{-1};   // the test clock's time when the end notice came
    std::atomic<int64_t> endSharedMs{-1};  // and the shared time
    std::vector<Shown> shownSince(size_t from) const {
      std::lock_guard<std::mutex> lk(m);
      return {shown.begin() + static_cast<long>(std::min(from, shown.size())), shown.end()};
    }
    size_t shownCount() const {
      std::lock_guard<std::mutex> lk(m);
      return shown.size();
    }
    // The picture a seek to media time ms shows: the first at or after it.
    int frameAt(int64_t ms) const {
      if (!recording) return static_cast<int>((ms - kStartMs + kFrameMs - 1) / kFrameMs);
      const auto& t = recording->timesMs;
      return static_cast<int>(std::lower_bound(t.begin(), t.end(), ms) - t.begin());
    }
    int64_t timeOf(int frame) const {
      return recording ? recording->timesMs.at(static_cast<size_t>(frame)) : TimeOf(frame);
    }
  };
  // Opens `count` panes of the odd recording `o`, and plays them from their
  // start, synchronised or each on its own clock.
  void openOdd(int count, Odd o, bool synchronised) {
    closing_ = false;
    engine.synchronise(synchronised);
    for (int i = 0; i < count; ++i) openPane(nullptr, odd_[o].path, kPictures, &odd_[o]);
    ASSERT_TRUE(WaitUntil([&] { return settled(); }));
  }

  // Opens `count` panes, the odd ones of `odd` recordings and the others with
  // a key picture every 2 s, and plays them from their start, synchronised or
  // each on its own clock.
  void open(int count, Keys odd, bool synchronised) {
    closing_ = false;
    engine.synchronise(synchronised);
    for (int i = 0; i < count; ++i) {
      const Keys keys = i % 2 ? odd : Every2s;
      openPane(paths_[keys], kKeyEvery[keys]).keys = keys;
    }
    ASSERT_TRUE(WaitUntil([&] { return settled(); }));
  }
  // Opens and plays one pane of `path`, whose pictures are key pictures
  // every `keyEvery`.
  Pane& openPane(const std::string& path, int keyEvery) { return openPane(nullptr, path, keyEvery); }
  // The same for a recording opened beforehand (`source`, else `path`).
  Pane& openPane(std::unique_ptr<vyxplay::MediaSource> source, const std::string& path, int keyEvery,
                 const Recording* recording = nullptr) {
    panes.push_back(std::make_unique<Pane>());
    Pane& p = *panes.back();
    p.keyEvery = keyEvery;
    p.recording = recording;
    p.win.onPresent = [this, &p](int frame) {
      const bool key = p.recording ? frame >= 0 && frame < kPictures && p.recording->key[static_cast<size_t>(frame)]
                                   : frame % p.keyEvery == 0;
      clock.Wait(key ? keyCostUs.load() : costUs.load(), [this] { return closing_.load(); });
      std::lock_guard<std::mutex> lk(p.m);
      p.shown.push_back({frame, vyxplay::SyncClock::instance().nowMs()});
    };
    p.win.onClientSize = [&p] {
      vyxplay::Player* player = p.playing.load();
      const int f = p.win.frame();
      if (!p.checkTime || !player || player->ended() || f < 0) return;
      const int64_t cur = player->curTimeMs();
      if (cur == p.timeOf(f) || p.timeOff++ > 0) return;
      p.offCurMs = cur;
      p.offShownMs = p.timeOf(f);
    };
    p.handle = source ? engine.open(std::move(source), &FastPlay::EndNotice, &p)
                      : engine.openPath(path, 0, &FastPlay::EndNotice, &p);
    EXPECT_GT(p.handle, 0);
    p.player = engine.get(p.handle);
    p.playing = p.player.get();
    EXPECT_TRUE(engine.play(p.handle, p.win.hwnd()));
    return p;
  }
  static void EndNotice(int32_t, uint32_t time, void* user) {
    auto* p = static_cast<Pane*>(user);
    if (time <= kStart + kPictures * kFrameMs / 1000 - 1) return;
    p->endClockUs.store(vyx::MonotonicUs());
    p->endSharedMs.store(vyxplay::SyncClock::instance().nowMs());
  }

  int waiting() const {
    int n = 0;
    for (auto& p : panes) n += p->player->playing() && !p->player->paused() && !p->player->ended();
    return n;
  }
  bool settled() const { return clock.Blocked() == waiting() + (deviceOn_ ? 1 : 0); }

  // A sound device that plays in time with the test's clock: every 40 ms it
  // finishes the oldest block it holds (one picture's sound), and notes
  // which picture's sound that was and the pictures `listened` showed as the
  // block began and as it ended.
  struct Heard {
    int sound;                // the picture whose sound was heard, modulo 128 (-1: none of them)
    bool silent;              // the block begins in silence
    int screenFrom, screenTo;  // the pictures on screen as the block began and ended
    int64_t clockUs;
  };
  void startDevice(Pane& listened) {
    std::map<int16_t, int> codes;  // decoded sample -> picture modulo 128
    std::vector<int16_t> pcm;
    for (int n = 0; n < 128; ++n) {
      const char c = numbered::SoundCodeOf(n);
      vyxplay::DecodeAudioUnit(vyxplay::AudioOrigin::NvmALaw8k, reinterpret_cast<const uint8_t*>(&c), 1, &pcm);
      codes[pcm.at(0)] = n;
    }
    deviceOn_ = true;
    device_ = std::thread([this, &listened, codes] {
      while (deviceOn_) {
        const int screenFrom = listened.win.frame();
        clock.Wait(40000, [this] { return !deviceOn_.load(); });
        if (!deviceOn_ || vyx::audio::MemoryAudio::OutputCount() == 0) continue;
        auto out = vyx::audio::MemoryAudio::Output(0);
        // The mixer works in real time, off this clock: it has handed over
        // what it can before the device plays on (a starved mixer is another
        // matter).
        WaitUntil([&] { return vyxplay::AudioMixer::instance().settled(); });
        const int screen = listened.win.frame();
        if (!out->completeNext()) continue;
        const std::vector<uint8_t> played = out->played();
        const size_t block = vyxplay::AudioMixer::kBlockSamples * 2;
        const auto first = static_cast<int16_t>(played[played.size() - block] | played[played.size() - block + 1] << 8);
        auto it = codes.find(first);
        std::lock_guard<std::mutex> lk(heardMutex_);
        heard_.push_back({it == codes.end() ? -1 : it->second, first == 0, screenFrom, screen, clock.NowUs()});
      }
    });
  }
  void stopDevice() {
    if (!deviceOn_) return;
    deviceOn_ = false;
    device_.join();
  }
  std::vector<Heard> heardSince(int64_t clockUs) {
    std::lock_guard<std::mutex> lk(heardMutex_);
    std::vector<Heard> h;
    for (const Heard& x : heard_)
      if (x.clockUs >= clockUs) h.push_back(x);
    return h;
  }
  // Lets the clock run for `us` (or until `done` holds): each time every
  // pane waits, the earliest wait ends.
  template <class Done>
  void runUntil(int64_t us, Done&& done) {
    const int64_t until = clock.NowUs() + us;
    while (clock.NowUs() < until) {
      ASSERT_TRUE(WaitUntil([&] { return settled(); }));
      if (done() || waiting() == 0) return;
      const uint64_t ended = clock.WaitsEnded();
      ASSERT_TRUE(clock.Next());
      ASSERT_TRUE(WaitUntil([&] { return clock.WaitsEnded() > ended && settled(); }));
    }
  }
  void run(int64_t us) {
    runUntil(us, [] { return false; });
  }
  bool synchronised() const { return engine.synchronised(); }
  // The handles that act: one for the shared clock, else each.
  std::vector<long> acting() const {
    std::vector<long> h;
    for (auto& p : panes) {
      h.push_back(p->handle);
      if (synchronised()) break;
    }
    return h;
  }
  // Until `done` holds, the clock moves on to the next deadline whenever a
  // pane waits: paused panes finish the work of what they show.
  template <class Done>
  bool pump(Done&& done) {
    return WaitUntil([&] {
      if (done()) return true;
      if (clock.Blocked() > 0) clock.Next();
      return false;
    });
  }
  // Every pane rested (after `rests`, the counts before).
  bool allRest(const std::vector<uint64_t>& rests) {
    return pump([&] {
      for (size_t i = 0; i < panes.size(); ++i)
        if (panes[i]->player->restCount() <= rests[i]) return false;
      return clock.Blocked() == 0;
    });
  }
  std::vector<uint64_t> restCounts() const {
    std::vector<uint64_t> n;
    for (auto& p : panes) n.push_back(p->player->restCount());
    return n;
  }
  void pause(bool on) {
    const std::vector<uint64_t> rests = restCounts();
    for (long h : acting()) {
      ASSERT_TRUE(engine.pause(h, on));
    }
    if (on) {
      ASSERT_TRUE(allRest(rests));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return settled(); }));
    }
  }
  // Changes the speed while the panes play; each pane's wait under the old
  // speed ends and a new one begins.
  void changeStep(int step) {
    for (long h : acting()) {
      while (engine.get(h)->speed() < step) engine.fast(h);
      while (engine.get(h)->speed() > step) engine.slow(h);
    }
    ASSERT_TRUE(WaitUntil([&] { return settled(); }));
  }
  // Paused at kFromSecond, every pane showing its picture there, then at
  // `step` from the clock's time returned.
  int64_t playFastFrom(int step) {
    pause(true);
    for (auto& p : panes) {
      engine.seek(p->handle, kStart + kFromSecond);
    }
    EXPECT_TRUE(pump([&] {
      for (auto& p : panes)
        if (p->win.frame() != p->frameAt(kStartMs + kFromSecond * 1000)) return false;
      return clock.Blocked() == 0;
    }));
    for (long h : acting()) {
      while (engine.get(h)->speed() < step) engine.fast(h);
      while (engine.get(h)->speed() > step) engine.slow(h);
    }
    const int64_t resumedUs = clock.NowUs();
    pause(false);
    return resumedUs;
  }
  // Closes the panes of one case of a table.
  void closeAll() {
    TearDown();
    panes.clear();
  }
  // Whether, from its picture `from` on, the pane showed every picture: the
  // first shown since is `from` again or the one after it, and each after
  // that the next one; and at least `atLeast` of them.
  static ::testing::AssertionResult EveryPictureFrom(const std::vector<Shown>& shown, int from, size_t atLeast) {
    if (shown.size() < atLeast)
      return ::testing::AssertionFailure() << shown.size() << " pictures shown, fewer than " << atLeast;
    int expected = shown.front().frame == from ? from : from + 1;
    for (const Shown& s : shown) {
      if (s.frame != expected)
        return ::testing::AssertionFailure() << "picture " << s.frame << " where " << expected << " was due";
      expected = s.frame + 1;
    }
    return ::testing::AssertionSuccess();
  }
  std::vector<size_t> counts() const {
    std::vector<size_t> n;
    for (auto& p : panes) n.push_back(p->shownCount());
    return n;
  }

  static TempDir* dir_;
  static std::string paths_[3];
  static Recording odd_[kOdd];
  std::atomic<bool> deviceOn_{false};
  std::thread device_;
  std::mutex heardMutex_;
  std::vector<Heard> heard_;
  DeadlineClock clock;
  std::atomic<int64_t> costUs{3000}, keyCostUs{6000};  // of each picture presented
  std::atomic<bool> closing_{false};
  vyxplay::Engine& engine = vyxplay::Engine::instance();
  std::vector<std::unique_ptr<Pane>> panes;
};
TempDir* FastPlay::dir_ = nullptr;
std::string FastPlay::paths_[3];
Recording FastPlay::odd_[kOdd];

// Panes that cannot keep up at x8 and x16: where no key picture is due a
// pane holds its picture and shows the next key picture at its time; none
// ends before the clock reaches its end, and each ends on its last picture.
TEST_F(FastPlay, NoPaneEndsBeforeTheClockAndEachShowsItsKeyPicturesAtTheirTimes) {
  const struct {
    int panes;
    Keys odd;
    int step;
    bool synchronised;
    int64_t costUs;
  } cases[] = {
      // Each picture takes twice what it lasts at the speed, a key picture
      // four times.
      {2, Every10s, 3, true, 10000}, {2, Every10s, 4, true, 5000},   {2, FirstOnly, 3, true, 10000},
      {2, FirstOnly, 4, true, 5000}, {2, FirstOnly, 4, false, 5000}, {16, FirstOnly, 4, true, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.panes) + " panes, " + kKeyNames[c.odd] + ", x" + std::to_string(1 << c.step) +
                 (c.synchronised ? " synchronised" : " each on its own"));
    costUs = c.costUs;
    keyCostUs = 2 * c.costUs;
    open(c.panes, c.odd, c.synchronised);
    const double rate = 1 << c.step;
    const int64_t resumedUs = playFastFrom(c.step);
    const std::vector<size_t> from = counts();
    for (auto& p : panes) p->checkTime = true;
    // To the end: (60 s - 10 s) / rate of the clock, and some.
    runUntil(static_cast<int64_t>(100e6 / rate), [&] { return waiting() == 0; });
    for (size_t i = 0; i < panes.size(); ++i) {
      const Pane& p = *panes[i];
      SCOPED_TRACE(i);
      ASSERT_TRUE(p.player->ended());
      // Not before the clock reached the last picture.
      EXPECT_GE(p.endClockUs.load(), resumedUs + static_cast<int64_t>((kLast - kFromFrame) * kFrameMs * 1000 / rate));
      if (c.synchronised) {
        EXPECT_GE(p.endSharedMs.load(), TimeOf(kLast));
      }
      // Its current time named the picture on screen throughout, also while
      // a pane with one key picture decoded its whole recording to show its
      // last picture.
      EXPECT_EQ(0, p.timeOff.load()) << "told " << p.offCurMs.load() - kStartMs << " ms while showing "
                                     << p.offShownMs.load() - kStartMs << " ms";
      // Its last picture, and the time of the end.
      EXPECT_EQ(kLast, p.win.frame());
      EXPECT_EQ(kStart + kPictures * kFrameMs / 1000 - 1, p.player->curTime());
      const std::vector<Shown> shown = p.shownSince(from[i]);
      if (!c.synchronised) continue;
      std::vector<int> keysShown;
      for (const Shown& s : shown) {
        // None before its time.
        EXPECT_GE(s.sharedMs, TimeOf(s.frame)) << s.frame;
        if (p.keys == Every10s && s.frame % kKeyEvery[p.keys] == 0) {
          keysShown.push_back(s.frame);
          // At its time: well within the interval of the other pane's
          // recording, whose pictures share the time.
          EXPECT_LE(s.sharedMs - TimeOf(s.frame), 2000) << s.frame;
        }
      }
      if (p.keys == Every10s) {
        EXPECT_EQ((std::vector<int>{500, 750, 1000, 1250}), keysShown);
      }
    }
    closeAll();
  }
}

// Back at normal speed from key-picture play, every picture goes on from the
// key picture on screen at once, and the sound with the pictures: from the
// first block heard the sound is that of the picture on screen, give or take
// one (a synchronised pane racing back to the shared time is silent until
// its pictures are back in step, not heard ahead of them).
TEST_F(FastPlay, BackAtNormalSpeedEveryPictureGoesOnFromTheKeyPictureShown) {
  auto& mixer = vyxplay::AudioMixer::instance();
  const struct {
    int panes;
    bool synchronised;
  } cases[] = {{1, true}, {4, true}, {16, true}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.panes) + (c.synchronised ? " synchronised" : " each on its own"));
    mixer.shutdown();
    vyx::audio::MemoryAudio::Use(true);
    vyx::audio::MemoryAudio::AutoComplete(false);  // the device plays in time (startDevice)
    // Four times what a picture lasts at x16; the key pictures of 16 panes
    // fit in the time between two.
    costUs = 10000;
    keyCostUs = 5000;
    open(c.panes, Every10s, c.synchronised);
    const size_t listened = std::min<size_t>(1, panes.size() - 1);
    Pane& heard = *panes[listened];  // key pictures every 10 s, where there are two or more
    heard.player->setSoundOn(true);
    playFastFrom(4);
    startDevice(heard);
    run(800000);  // to about 23 s, before any pane tries every picture again
    std::vector<int> onScreen;
    for (auto& p : panes) onScreen.push_back(p->win.frame());
    const int64_t switchedMs = vyxplay::SyncClock::instance().nowMs();
    // Back at x1, where every pane keeps up.
    costUs = 1000;
    keyCostUs = 2000;
    const std::vector<size_t> from = counts();
    // Each picture's sound (40 ms) as the mixer hands it to the device: when
    // it is heard, or -1 when it was left out as late.
    std::mutex heardMutex;
    std::map<int64_t, int64_t> heardAt;  // media ms -> clock µs
    mixer.setHeardProbe([&](long handle, int64_t mediaMs, int64_t, int64_t heardUs) {
      if (handle != heard.handle) return;
      std::lock_guard<std::mutex> lk(heardMutex);
      auto [it, fresh] = heardAt.emplace(mediaMs, heardUs);
      if (!fresh && heardUs >= 0) it->second = heardUs;
    });
    const int64_t switchedUs = clock.NowUs();
    changeStep(0);
    // Within a key-picture interval of the recording with key pictures every
    // 2 s: every picture from the one on screen at the switch on. (A
    // synchronised pane further behind the shared time than it jumps may go
    // on from a key picture before that time instead.)
    run(2200000);
    for (size_t i = 0; i < panes.size(); ++i) {
      SCOPED_TRACE(i);
      std::vector<Shown> shown = panes[i]->shownSince(from[i]);
      int start = onScreen[i];
      if (c.synchronised && switchedMs - TimeOf(start) > 2000 && !shown.empty() && shown.front().frame > start + 1) {
        start = shown.front().frame;
        EXPECT_EQ(0, start % kKeyEvery[panes[i]->keys]);
        EXPECT_LE(TimeOf(start), switchedMs + 200);
      }
      EXPECT_TRUE(EveryPictureFrom(shown, start, 40));
    }
    // On its own clock the sound of every picture from the one after the
    // switch is heard (synchronised, from the shared time a second after it,
    // once the pane is back at that time): none left out, none never sent.
    {
      const std::vector<Shown> shown = heard.shownSince(from[listened]);
      mixer.setHeardProbe(nullptr);
      std::lock_guard<std::mutex> lk(heardMutex);
      ASSERT_GT(shown.size(), 2u);
      const int64_t fromMs = c.synchronised ? switchedMs + 1000 : TimeOf(shown.front().frame) + kFrameMs;
      const int64_t toMs = TimeOf(shown.back().frame) - 4 * kFrameMs;  // handed to the device by then
      int due = 0, unheard = 0;
      for (int64_t ms = fromMs; ms <= toMs; ms += kFrameMs) {
        ++due;
        auto it = heardAt.find(ms);
        unheard += it == heardAt.end() || it->second < 0;
      }
      EXPECT_GT(due, 20);
      EXPECT_EQ(0, unheard) << "of " << due << " pictures' sound";
    }
    std::vector<Heard> inStep = heardSince(switchedUs);
    inStep.erase(std::remove_if(inStep.begin(), inStep.end(), [](const Heard& h) { return h.silent; }), inStep.end());
    EXPECT_GE(inStep.size(), 20u);
    int worst = 0;
    // Apart: from the nearer of the pictures on screen while the block played.
    auto apartFrom = [](int screen, int sound) { return (screen - sound + 128 + 64) % 128 - 64; };
    for (const Heard& h : inStep) {
      const int a = apartFrom(h.screenFrom, h.sound), b = apartFrom(h.screenTo, h.sound);
      const int apart = h.sound < 0 ? 999 : std::abs(a) < std::abs(b) ? a : b;
      if (std::abs(apart) > std::abs(worst)) worst = apart;
    }
    EXPECT_LE(std::abs(worst), 1) << "the sound heard " << worst << " pictures behind the picture on screen";
    closeAll();
    mixer.shutdown();
  }
  vyx::audio::MemoryAudio::AutoComplete(true);
  vyx::audio::MemoryAudio::Use(false);
}

// Paused during key-picture play, a pane shows the picture at or before the
// paused time, the one its current time names, and a single step the next.
TEST_F(FastPlay, PausedInKeyPicturePlayAPaneShowsThePictureAtItsTimeAndAStepTheNextOne) {
  for (int count : {2, 16}) {
    SCOPED_TRACE(count);
    costUs = 10000;
    keyCostUs = 20000;
    open(count, Every10s, true);
    playFastFrom(4);
    run(1000000);
    pause(true);
    const int64_t pausedMs = vyxplay::SyncClock::instance().nowMs();
    std::vector<int> frames;
    for (size_t i = 0; i < panes.size(); ++i) {
      SCOPED_TRACE(i);
      const int f = panes[i]->win.frame();
      frames.push_back(f);
      EXPECT_LE(TimeOf(f), pausedMs);
      EXPECT_EQ(TimeOf(f), panes[i]->player->curTimeMs());
    }
    const std::vector<uint64_t> rests = restCounts();
    for (auto& p : panes) engine.oneByOne(p->handle);
    ASSERT_TRUE(allRest(rests));
    for (size_t i = 0; i < panes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(frames[i] + 1, panes[i]->win.frame());
      EXPECT_EQ(TimeOf(frames[i] + 1), panes[i]->player->curTimeMs());
    }
    closeAll();
  }
}

// A busy spell sends the panes to key pictures; once the machine is free
// again they go back to every picture at the same speed. What a picture lasts
// is judged from the pictures the pane reads, not from the recording's first
// two (whose gap a recorder that stamps pictures as they arrive makes odd).
TEST_F(FastPlay, AfterABusySpellPanesGoBackToEveryPictureAtTheSameSpeed) {
  const struct {
    int panes, step;
    int64_t freeCostUs;  // every pane keeps up at the speed
    int firstGap;        // ms from the first picture to the second
  } cases[] = {{2, 2, 2000, 40}, {16, 1, 1000, 40}, {2, 2, 2000, 5}, {2, 2, 2000, 200}, {16, 1, 1000, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.panes) + " panes, first gap " + std::to_string(c.firstGap) + " ms");
    costUs = 30000;  // three times or more what a picture lasts
    keyCostUs = 60000;
    if (c.firstGap == 40) {
      open(c.panes, Every2s, true);
    } else {
      openOdd(c.panes, c.firstGap == 5 ? Gap5 : Gap200, true);
    }
    playFastFrom(c.step);
    run(2000000);
    // Each pane went to key pictures: it left pictures out.
    for (auto& p : panes) {
      const std::vector<Shown> shown = p->shownSince(0);
      bool leftOut = false;
      for (size_t k = 1; k < shown.size(); ++k) leftOut = leftOut || shown[k].frame > shown[k - 1].frame + 1;
      EXPECT_TRUE(leftOut);
    }
    costUs = c.freeCostUs;
    keyCostUs = 2 * c.freeCostUs;
    const std::vector<size_t> from = counts();
    auto everyPicture = [&] {
      for (size_t i = 0; i < panes.size(); ++i) {
        const std::vector<Shown> shown = panes[i]->shownSince(from[i]);
        if (shown.size() < 20) return false;
        for (size_t k = shown.size() - 20 + 1; k < shown.size(); ++k)
          if (shown[k].frame != shown[k - 1].frame + 1) return false;
      }
      return true;
    };
    runUntil(8000000, everyPicture);
    EXPECT_TRUE(everyPicture());
    closeAll();
  }
}

// A recording whose second picture came 5 ms or 200 ms after its first (then
// 40 ms apart), against one 40 ms apart from the start: at x16, where no pane
// keeps up, each shows key pictures near their time rather than trail the
// clock by up to a key-picture interval.
TEST_F(FastPlay, AnOddFirstGapStillShowsKeyPicturesNearTheirTimeAtX16) {
  for (int gap : {40, 5, 200}) {
    SCOPED_TRACE("first gap " + std::to_string(gap) + " ms");
    costUs = 5000;  // twice what a picture lasts
    keyCostUs = 10000;
    if (gap == 40) {
      open(2, Every2s, true);
    } else {
      openOdd(2, gap == 5 ? Gap5 : Gap200, true);
    }
    playFastFrom(4);
    run(2000000);  // 32 s of the recording
    for (size_t i = 0; i < panes.size(); ++i) {
      SCOPED_TRACE(i);
      const Pane& p = *panes[i];
      std::vector<int64_t> behind;
      for (const Shown& s : p.shownSince(0))
        if (s.sharedMs >= kStartMs + (kFromSecond + 4) * 1000) behind.push_back(s.sharedMs - p.timeOf(s.frame));
      EXPECT_GE(behind.size(), 10u);
      const int64_t worst = behind.empty() ? 0 : *std::max_element(behind.begin(), behind.end());
      EXPECT_LE(worst, 1000) << "ms behind the clock when shown";
    }
    closeAll();
  }
}

// Pictures 20-120 ms apart at random (a key picture every 50): at x8 and x16,
// synchronised or each on its own clock, no pane shows a picture after a
// later one. (A synchronised pane that jumps to the shared time and finds the
// key picture before the one on screen decodes up to it unseen.)
TEST_F(FastPlay, UnevenPictureTimesNeverShowAPictureAfterALaterOne) {
  const struct {
    int panes, step;
    bool synchronised;
    int64_t costUs;
  } cases[] = {{16, 3, true, 10000}, {16, 4, true, 5000}, {2, 4, true, 5000}, {2, 3, false, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.panes) + " panes, x" + std::to_string(1 << c.step) +
                 (c.synchronised ? " synchronised" : " each on its own"));
    costUs = c.costUs;
    keyCostUs = 2 * c.costUs;
    openOdd(c.panes, Uneven, c.synchronised);
    playFastFrom(c.step);
    const std::vector<size_t> from = counts();
    run(static_cast<int64_t>(60e6 / (1 << c.step)));
    for (size_t i = 0; i < panes.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<Shown> shown = panes[i]->shownSince(from[i]);
      EXPECT_GE(shown.size(), 10u);
      int backwards = 0;
      std::string where;
      for (size_t k = 1; k < shown.size(); ++k) {
        if (shown[k].frame >= shown[k - 1].frame) continue;
        ++backwards;
        where += " " + std::to_string(shown[k - 1].frame) + "->" + std::to_string(shown[k].frame);
      }
      EXPECT_EQ(0, backwards) << where;
    }
    closeAll();
  }
}

// On key pictures only, where a key picture takes longer to decode and show
// than the time to the next lasts at the speed (x16, 2 s apart, 200 ms each),
// or where key pictures come at scene cuts 0.5 to 12 s apart (x8, 100 ms
// each): the pane shows the key picture nearest the clock and goes on doing
// so; it never holds an old picture while key pictures come and go.
TEST_F(FastPlay, OnKeyPicturesAPaneShowsTheKeyPictureNearestTheClock) {
  const struct {
    bool sceneCuts;
    int panes, step;
    int64_t keyCostUs;
  } cases[] = {{false, 2, 4, 200000}, {false, 16, 4, 200000}, {true, 2, 3, 100000}, {true, 16, 3, 100000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sceneCuts ? "scene cuts" : "every 2 s") + ", " + std::to_string(c.panes) + " panes");
    costUs = 20000;  // far more than a picture lasts
    keyCostUs = c.keyCostUs;
    if (c.sceneCuts) {
      openOdd(c.panes, SceneCuts, true);
    } else {
      open(c.panes, Every2s, true);
    }
    const double rate = 1 << c.step;
    playFastFrom(c.step);
    const std::vector<size_t> from = counts();
    run(static_cast<int64_t>(40e6 / rate));
    const int64_t reachedMs = vyxplay::SyncClock::instance().nowMs();
    for (size_t i = 0; i < panes.size(); ++i) {
      SCOPED_TRACE(i);
      const Pane& p = *panes[i];
      const std::vector<Shown> shown = p.shownSince(from[i]);
      std::vector<int> keys;
      for (int f = 0; f < kPictures; ++f)
        if (c.sceneCuts ? odd_[SceneCuts].key[static_cast<size_t>(f)] != 0 : f % kKeyEvery[Every2s] == 0)
          keys.push_back(f);
      // Each key picture, or a later picture, is shown before the clock has
      // gone the interval to the next key picture and twice what decoding one
      // takes past it.
      for (size_t k = 0; k + 1 < keys.size(); ++k) {
        const int64_t at = p.timeOf(keys[k]);
        const int64_t by = p.timeOf(keys[k + 1]) + static_cast<int64_t>(2 * c.keyCostUs * rate / 1000);
        if (at < kStartMs + (kFromSecond + 4) * 1000 || by > reachedMs) continue;
        bool seen = false;
        for (const Shown& s : shown) seen = seen || (s.frame >= keys[k] && s.sharedMs <= by);
        EXPECT_TRUE(seen) << "key picture " << keys[k] << " (or a later picture) not shown by " << by - kStartMs
                          << " ms";
      }
    }
    closeAll();
  }
}

// Played by time, a recorder block whose pictures have only their first key
// picture while its index names one every second (a recorder that writes key
// pictures far apart): back at normal speed from key-picture play, the panes
// go on from the picture on screen, decoded from the key picture before it,
// and play on.
TEST_F(FastPlay, ABlockWithOneKeyPictureGoesOnFromThePictureOnScreen) {
  namespace rec = vyx::testing::recorder;
  constexpr int kRate = 8, kSeconds = 60;
  const auto units = numbered::Units(dir_->path(), false, 0, kRate * kSeconds, kRate, kRate * kSeconds);
  ASSERT_EQ(static_cast<size_t>(kRate * kSeconds), units.size());
  rec::BlockSpec spec;
  spec.startDisk = kStart;
  spec.seconds = kSeconds;
  spec.fps = kRate;
  spec.width = numbered::kWidth;
  spec.height = numbered::kHeight;
  spec.pictures = &units;
  const std::string path = dir_->file("onekey.rqm");
  ASSERT_GT(rec::WriteBlockFile(path, spec).fileSize, 0u);
  TBlockFileTable block;
  block.path = path;
  block.start = kStart - vyxplay::kTableShiftSeconds;
  block.end = block.start + kSeconds - 1;
  CTimeSpanRec span;
  span.SetChannel(0);
  span.AddBlock(&block);
  span.SetRange(block.start, block.end);
  costUs = 20000;  // more than twice what a picture lasts at x16
  keyCostUs = 40000;
  engine.synchronise(true);
  for (int i = 0; i < 2; ++i) openPane(vyxplay::SpanSource::Open(span), "", kRate * kSeconds);
  ASSERT_TRUE(WaitUntil([&] { return settled(); }));
  changeStep(4);
  run(1000000);
  std::vector<int> onScreen;
  for (auto& p : panes) onScreen.push_back(p->win.frame());
  costUs = 1000;
  keyCostUs = 2000;
  const std::vector<size_t> from = counts();
  changeStep(0);
  run(2000000);
  for (size_t i = 0; i < panes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(panes[i]->player->ended());
    EXPECT_TRUE(EveryPictureFrom(panes[i]->shownSince(from[i]), onScreen[i], 16));
  }
  closeAll();  // the span and its block are this test's
}

// A recording whose seek lands on the first picture of each second, key
// picture or not (as a recorder's index of one entry a second does): the
// engine goes back until the source gives it a key picture to start from.
class SecondIndexedSource : public vyxplay::MediaSource {
 public:
  SecondIndexedSource(const std::vector<std::vector<uint8_t>>& units, int rate) : units_(units), rate_(rate) {}
  bool next(vyxplay::MediaUnit* unit) override {
    if (at_ >= units_.size()) return false;
    unit->kind = vyxplay::UnitKind::Video;
    unit->data = units_[at_].data();
    unit->size = units_[at_].size();
    unit->timeMs = kStartMs + static_cast<int64_t>(at_) * 1000 / rate_;
    ++at_;
    return true;
  }
  bool seek(int64_t timeMs) override {
    const int64_t second = std::max<int64_t>(0, (timeMs - kStartMs) / 1000);
    at_ = std::min(units_.size(), static_cast<size_t>(second * rate_));
    landedMs.store(kStartMs + static_cast<int64_t>(at_) * 1000 / rate_);
    return true;
  }
  uint32_t startTime() const override { return kStart; }
  uint32_t endTime() const override { return kStart + static_cast<uint32_t>(units_.size() / rate_) - 1; }
  int width() const override { return numbered::kWidth; }
  int height() const override { return numbered::kHeight; }
  double frameRate() const override { return rate_; }
  vyxplay::VideoCodec codecHint() const override { return vyxplay::VideoCodec::H264; }
  std::atomic<int64_t> landedMs{-1};  // where the last seek put the source

 private:
  const std::vector<std::vector<uint8_t>>& units_;
  const int rate_;
  size_t at_ = 0;
};

TEST_F(FastPlay, ASeekThatLandsOnAPictureNoDecodingStartsFromGoesBackToTheKeyPicture) {
  constexpr int kRate = 8;
  const auto units = numbered::Units(dir_->path(), false, 0, kRate * 10, kRate, kRate * 10);
  ASSERT_EQ(static_cast<size_t>(kRate * 10), units.size());
  auto source = std::make_unique<SecondIndexedSource>(units, kRate);
  SecondIndexedSource& seen = *source;
  closing_ = false;
  Pane& p = openPane(std::move(source), "", kRate * 10);
  pause(true);
  engine.seek(p.handle, kStart + 5);
  ASSERT_TRUE(pump([&] { return p.win.frame() == 5 * kRate && clock.Blocked() == 0; }));
  EXPECT_EQ(kStartMs, seen.landedMs.load());  // decoded from the key picture at the start
  EXPECT_EQ(kStartMs + 5000, p.player->curTimeMs());
  closeAll();  // the source reads this test's pictures, which end with it
}

}  // namespace
