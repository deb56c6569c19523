#include "playsdk/engine/tests/shapetiming.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/audio/waveio.h"
#include "player/disk/filedownload.h"
#include "player/disk/recordfile.h"
#include "playsdk/engine/audiomixer.h"
#include "playsdk/engine/engine.h"
#include "playsdk/engine/rqmsource.h"
#include "playsdk/engine/tests/deadlineclock.h"
#include "playsdk/engine/tests/numberedpictures.h"
#include "testing/fakeclock.h"

namespace vyx::testing::shapes {

namespace rec = recorder;
using Place = rec::BlockSpec::SoundPlace;

namespace {

constexpr uint32_t kDisk = 1700000000;
constexpr int64_t kOffMs = 100;
constexpr int64_t kSoundFrameMs = 60;
// Seeks read on this far behind the time sought; clips hold this many seconds.
constexpr int64_t kSeekReadMs = 3000;
constexpr uint32_t kClipSeconds = 6;

// A unit given, and the frame of the block it is (-1: not known yet).
struct Given {
  bool video;
  int64_t timeMs;
  long frame;
};

// What the fixture wrote: each frame's recorded time and kind, and the
// pictures by their payload (their number).
struct Truth {
  rec::BlockLayout layout;
  std::unordered_map<std::string, long> pictureFrame;
  bool Sound(long f) const { return layout.frameTypes[static_cast<size_t>(f)] == rec::kAudioFrame; }
  bool Picture(long f) const {
    const int32_t t = layout.frameTypes[static_cast<size_t>(f)];
    return t == rec::kKeyFrame || t == rec::kVideoFrame;
  }
  int64_t Ms(long f) const { return layout.frameUs[static_cast<size_t>(f)] / 1000; }
  long Frames() const { return static_cast<long>(layout.frameTypes.size()); }
};

// Reads units until `stop` says so (given the last picture's recorded ms)
// or the source ends; sound frames are told apart by where they lie among
// the pictures, as the source gives the frames in the file's order.
template <class Stop>
std::vector<Given> Read(vyxplay::MediaSource& src, const Truth& truth, Stop&& stop) {
  std::vector<Given> out;
  long cursor = -1;  // the frame behind the last one placed (-1: no picture yet)
  size_t pending = 0;  // sound given before the first picture
  vyxplay::MediaUnit u;
  while (src.next(&u)) {
    if (u.kind == vyxplay::UnitKind::Video) {
      auto it = truth.pictureFrame.find(std::string(reinterpret_cast<const char*>(u.data), u.size));
      const long f = it == truth.pictureFrame.end() ? -1 : it->second;
      if (cursor < 0 && f >= 0) {
        // The sound given before it is the frames right in front of it.
        long at = f;
        for (size_t i = out.size(); i > 0; --i) {
          if (out[i - 1].video) continue;
          while (--at >= 0 && !truth.Sound(at)) {}
          out[i - 1].frame = at;
        }
        pending = 0;
      }
      out.push_back({true, u.timeMs, f});
      if (f >= 0) cursor = f + 1;
      if (f >= 0 && stop(truth.Ms(f))) break;
    } else if (u.kind == vyxplay::UnitKind::Audio) {
      long f = -1;
      if (cursor >= 0) {
        while (cursor < truth.Frames() && !truth.Sound(cursor)) ++cursor;
        if (cursor < truth.Frames()) f = cursor++;
      } else {
        ++pending;
      }
      out.push_back({false, u.timeMs, f});
    }
  }
  return out;
}

// Holds what was given against the truth: pictures recorded in [fromMs,
// toMs), and the sound of the whole seconds from `soundFromMs` up to toMs.
Figures Judge(const std::vector<Given>& given, const Truth& truth, int64_t fromMs, int64_t toMs, int64_t soundFromMs) {
  Figures fig;
  std::map<long, int> soundGiven;
  for (const Given& g : given) {
    if (g.frame < 0) continue;
    const int64_t recorded = truth.Ms(g.frame);
    if (g.video) {
      if (recorded < fromMs || recorded >= toMs) continue;
      ++fig.pictures;
      const int64_t off = std::abs(g.timeMs - recorded);
      fig.picturesOff += off > kOffMs;
      fig.worstMs = std::max(fig.worstMs, off);
      continue;
    }
    if (recorded < soundFromMs || recorded >= toMs) continue;
    if (++soundGiven[g.frame] > 1) continue;
    const int64_t secondMs = recorded - ((recorded % 1000) + 1000) % 1000;
    fig.soundOutside += g.timeMs < secondMs || g.timeMs >= secondMs + 1000 + kSoundFrameMs;
  }
  for (long f = 0; f < truth.Frames(); ++f) {
    if (!truth.Sound(f) || truth.Ms(f) < soundFromMs || truth.Ms(f) >= toMs) continue;
    ++fig.soundDue;
    auto it = soundGiven.find(f);
    if (it == soundGiven.end()) ++fig.soundLeftOut;
    else fig.soundTwice += it->second > 1;
  }
  return fig;
}

std::string ReadPayload(const std::string& path, uint64_t at, size_t n) {
  std::string s(n, '\0');
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  const bool ok = std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 && std::fread(s.data(), 1, n, f) == n;
  std::fclose(f);
  return ok ? s : std::string();
}


// Plays the block at normal speed through the engine, its pictures numbered
// so that the pane tells which one it shows.
Figures PlayInEngine(const std::string& dir, rec::BlockSpec spec, size_t pictures) {
  Figures fig;
  const int keyEvery = static_cast<int>(spec.keyEvery ? spec.keyEvery : static_cast<uint32_t>(spec.fps));
  const auto units = numbered::Units(dir, false, 0, static_cast<int>(pictures), 25, keyEvery);
  if (units.size() != pictures) {
    fig.failed = true;
    return fig;
  }
  spec.pictures = &units;
  spec.width = numbered::kWidth;
  spec.height = numbered::kHeight;
  const std::string path = dir + "/engine.rqm";
  const rec::BlockLayout layout = rec::WriteBlockFile(path, spec);
  std::vector<int64_t> pictureMs, soundMs;  // recorded, in file order
  for (size_t f = 0; f < layout.frameTypes.size(); ++f) {
    // The pane's time starts with the block's first second: sound recorded
    // before it (the second before's, stored at the block's start) has no
    // time in the pane to be heard in, as sound before the second a seek
    // or a clip starts at is not due either.
    if (layout.frameTypes[f] == rec::kPositionFrame) continue;
    if (layout.frameTypes[f] != rec::kAudioFrame)
      pictureMs.push_back(layout.frameUs[f] / 1000);
    else if (layout.frameUs[f] >= int64_t{spec.startDisk} * 1000000)
      soundMs.push_back(layout.frameUs[f] / 1000);
  }
  if (layout.fileSize == 0 || pictureMs.size() != pictures) {
    fig.failed = true;
    return fig;
  }
  return PlayThroughEngine(vyxplay::RqmSource::Open(path, 0), pictureMs, soundMs);
}

}  // namespace

Figures PlayThroughEngine(std::unique_ptr<vyxplay::MediaSource> source, const std::vector<int64_t>& pictureMs,
                          const std::vector<int64_t>& soundMs) {
  Figures fig;
  const size_t pictures = pictureMs.size();
  if (pictureMs.empty()) {
    fig.failed = true;
    return fig;
  }
  auto& engine = vyxplay::Engine::instance();
  auto& mixer = vyxplay::AudioMixer::instance();
  mixer.shutdown();
  vyx::audio::MemoryAudio::Use(true);
  vyx::audio::MemoryAudio::PlayInTime(true);
  std::mutex m;
  std::map<int64_t, int> heard;     // media ms -> times heard
  std::map<int, int64_t> shownUs;   // picture -> clock µs first shown
  {
    DeadlineClock clock;
    mixer.setHeardProbe([&](long, int64_t mediaMs, int64_t, int64_t heardUs) {
      std::lock_guard<std::mutex> lk(m);
      if (heardUs >= 0) ++heard[mediaMs];
    });
    numbered::NumberingWindow win{true};
    win.onPresent = [&](int frame) {
      std::lock_guard<std::mutex> lk(m);
      shownUs.emplace(frame, clock.NowUs());
    };
    const long handle = engine.open(std::move(source), nullptr, nullptr);
    auto player = handle > 0 ? engine.get(handle) : nullptr;
    if (!player) {
      fig.failed = true;
    } else {
      player->setSoundOn(true);
      fig.failed = !engine.play(handle, win.hwnd());
      auto waiting = [&] { return player->playing() && !player->paused() && !player->ended() ? 1 : 0; };
      auto settled = [&] {
        if (clock.Blocked() != waiting() || !mixer.settled()) return false;
        auto out = vyx::audio::MemoryAudio::OutputCount() ? vyx::audio::MemoryAudio::Output(0) : nullptr;
        return !out || out->caughtUp();
      };
      const int64_t untilUs = clock.NowUs() + (pictureMs.back() - pictureMs.front() + 3000) * 1000;
      while (!fig.failed && clock.NowUs() < untilUs) {
        if (!WaitUntil(settled)) fig.failed = true;
        if (fig.failed || waiting() == 0) break;
        const uint64_t ended = clock.WaitsEnded();
        if (!clock.Next()) continue;
        if (!WaitUntil([&] { return clock.WaitsEnded() > ended && settled(); })) fig.failed = true;
      }
      engine.close(handle);
    }
    mixer.setHeardProbe(nullptr);
  }
  mixer.shutdown();
  vyx::audio::MemoryAudio::PlayInTime(false);
  vyx::audio::MemoryAudio::Use(false);

  // The clock's start: where the first picture shown says the recording's
  // time stood.
  std::lock_guard<std::mutex> lk(m);
  if (shownUs.empty()) {
    fig.failed = true;
    return fig;
  }
  const auto& [first, firstUs] = *shownUs.begin();
  const int64_t zeroUs = firstUs - pictureMs[static_cast<size_t>(first)] * 1000;
  for (const auto& [n, us] : shownUs) {
    if (n < 0 || static_cast<size_t>(n) >= pictureMs.size()) continue;
    ++fig.pictures;
    const int64_t off = std::abs((us - zeroUs) / 1000 - pictureMs[static_cast<size_t>(n)]);
    fig.picturesOff += off > kOffMs;
    fig.worstMs = std::max(fig.worstMs, off);
  }
  fig.pictures = std::max(fig.pictures, pictures);  // those never shown count as off
  fig.picturesOff += pictures - std::min(pictures, shownUs.size());
  // Sound: every frame of the recording due; those heard paired with them
  // in order, each in its own second (or up to a frame past it).
  fig.soundDue = soundMs.size();
  size_t i = 0;
  for (const auto& [ms, times] : heard) {
    fig.soundTwice += times > 1;
    if (i == soundMs.size()) break;
    const int64_t secondMs = soundMs[i] - ((soundMs[i] % 1000) + 1000) % 1000;
    fig.soundOutside += ms < secondMs || ms >= secondMs + 1000 + kSoundFrameMs;
    ++i;
  }
  fig.soundLeftOut = soundMs.size() - i;
  return fig;
}

void Figures::Add(const Figures& o) {
  pictures += o.pictures;
  picturesOff += o.picturesOff;
  worstMs = std::max(worstMs, o.worstMs);
  soundDue += o.soundDue;
  soundOutside += o.soundOutside;
  soundLeftOut += o.soundLeftOut;
  soundTwice += o.soundTwice;
  failed = failed || o.failed;
}

Result Run(const std::string& dir, const Shape& shape) {
  Result result;
  rec::BlockSpec spec = shape.spec;
  spec.startDisk = kDisk;
  // Numbered pictures, more than any rate of the table fills.
  std::vector<std::vector<uint8_t>> pictures;
  const size_t most = (spec.seconds + 1) * static_cast<size_t>(std::max(spec.fps, 31));
  for (size_t n = 0; n < most; ++n) {
    const std::string name = "picture " + std::to_string(n);
    pictures.emplace_back(name.begin(), name.end());
  }
  spec.pictures = &pictures;
  const std::string path = dir + "/ch01.rqm";
  Truth truth;
  truth.layout = rec::WriteBlockFile(path, spec);
  if (truth.layout.fileSize == 0) {
    result.play.failed = true;
    return result;
  }
  std::vector<long> keys;  // frames of the key pictures
  for (long f = 0; f < truth.Frames(); ++f) {
    if (!truth.Picture(f)) continue;
    const size_t at = truth.layout.frameOffsets[static_cast<size_t>(f)];
    const uint64_t next = static_cast<size_t>(f) + 1 < truth.layout.frameOffsets.size()
                              ? truth.layout.frameOffsets[static_cast<size_t>(f) + 1]
                              : truth.layout.endOfFrames;
    truth.pictureFrame[ReadPayload(path, at + 48, static_cast<size_t>(next - at - 48))] = f;
    if (truth.layout.frameTypes[static_cast<size_t>(f)] == rec::kKeyFrame) keys.push_back(f);
  }
  int64_t endMs = 0;
  for (long f = 0; f < truth.Frames(); ++f) endMs = std::max(endMs, truth.Ms(f) + 1);
  endMs = (endMs + 999) / 1000 * 1000;

  auto src = vyxplay::RqmSource::Open(path, 0);
  if (!src) {
    result.play.failed = true;
    return result;
  }
  const auto played = Read(*src, truth, [](int64_t) { return false; });
  result.play = Judge(played, truth, INT64_MIN, INT64_MAX, INT64_MIN);
  if (shape.engine) {
    size_t pictureCount = 0;
    for (long f = 0; f < truth.Frames(); ++f) pictureCount += truth.Picture(f);
    result.engine = PlayInEngine(dir, spec, pictureCount);
  }
  if (!shape.seekAndClip || keys.size() < 4) return result;

  // Seeks to key pictures a quarter, half and three quarters in, and half
  // way to the key picture behind each.
  for (size_t q = 1; q <= 3; ++q) {
    const size_t i = keys.size() * q / 4;
    const int64_t keyMs = truth.Ms(keys[i]);
    const int64_t nextMs = i + 1 < keys.size() ? truth.Ms(keys[i + 1]) : keyMs + 1000;
    for (const int64_t target : {keyMs, (keyMs + nextMs) / 2}) {
      if (!src->seek(target)) {
        result.seek.failed = true;
        continue;
      }
      const int64_t until = std::min(target + kSeekReadMs, endMs);
      const auto read = Read(*src, truth, [&](int64_t ms) { return ms >= until + 1000; });
      result.seek.Add(Judge(read, truth, target, until, target / 1000 * 1000));
    }
  }
  // Clips from a key picture's second, and from the second behind it.
  const std::string clips = dir + "/clips";
  ::mkdir(clips.c_str(), 0755);
  for (size_t q = 1; q <= 3; q += 2) {
    const int64_t keyMs = truth.Ms(keys[keys.size() * q / 4]);
    for (const int64_t fromMs : {keyMs / 1000 * 1000, keyMs / 1000 * 1000 + 1000}) {
      const int64_t toMs = std::min<int64_t>(fromMs + kClipSeconds * 1000, endMs);
      CSingleRecordDownload clip;
      clip.SetClipFolder(clips);
      const auto tableFrom = static_cast<uint32_t>(fromMs / 1000) - vyxplay::kTableShiftSeconds;
      const auto tableTo = static_cast<uint32_t>(toMs / 1000) - vyxplay::kTableShiftSeconds;
      clip.SetTask(tableFrom, tableTo, path);
      if (!clip.Run() || clip.OutputFiles().empty()) {
        result.clip.failed = true;
        continue;
      }
      auto fromClip = vyxplay::RqmSource::Open(clip.OutputFiles()[0], 0);
      if (!fromClip) {
        result.clip.failed = true;
      } else {
        const auto read = Read(*fromClip, truth, [](int64_t) { return false; });
        result.clip.Add(Judge(read, truth, fromMs, toMs, fromMs));
      }
      for (const auto& f : clip.OutputFiles()) std::remove(f.c_str());
    }
  }
  return result;
}

namespace {

rec::BlockSpec Block(uint32_t seconds, int fps, int infoFps = 0, uint32_t keyEvery = 0) {
  rec::BlockSpec spec;
  spec.seconds = seconds;
  spec.fps = fps;
  spec.infoFps = infoFps;
  spec.keyEvery = keyEvery;
  return spec;
}

rec::BlockSpec RateStretch(uint32_t stretch, double fps, uint32_t keyEvery, uint32_t seconds) {
  rec::BlockSpec spec = Block(seconds, 25, 25, keyEvery);
  spec.rates = {{100, fps}, {100 + stretch, 25}};
  return spec;
}

rec::BlockSpec Pauses(uint32_t seconds, uint32_t every, uint32_t pause, uint32_t keyEvery = 50) {
  rec::BlockSpec spec = Block(seconds, 25, 25, keyEvery);
  // Behind an even second: the pause falls inside a key interval of 2 s.
  spec.pauseAfter = every ? every : seconds / 2;
  spec.pauseEvery = every;
  spec.pauseSeconds = pause;
  return spec;
}

rec::BlockSpec Sound(Place place, bool full, uint32_t keyEvery = 0) {
  rec::BlockSpec spec = Block(20, 25, 25, keyEvery);
  spec.soundPlace = place;
  spec.fullAudio = full;
  return spec;
}

}  // namespace

std::vector<Shape> Table() {
  std::vector<Shape> t;
  auto clipCannotTell = [&] { t.back().clipTellsTiming = false; };
  auto throughEngine = [&] { t.back().engine = true; };
  // Rates, stated right and wrong: a key picture and an entry each second.
  for (int fps : {6, 12, 25, 30}) t.push_back({"rate " + std::to_string(fps), Block(20, fps)});
  for (auto [fps, info] : {std::pair{30, 25}, {25, 30}, {6, 25}, {12, 25}, {8, 6}}) {
    t.push_back({"rate " + std::to_string(fps) + " stated " + std::to_string(info), Block(20, fps, info)});
    if (fps == 30) clipCannotTell();
  }
  t.push_back({"rate 30 stated 25, keys every 2 s", Block(40, 30, 25, 60)});
  throughEngine();
  t.push_back({"rate 25 stated 22, keys every 2 s", Block(40, 25, 22, 50)});
  clipCannotTell();
  // The rate dropping and rising again mid-block (from 100 s).
  for (uint32_t stretch : {30u, 100u}) {
    const std::string s = " for " + std::to_string(stretch) + " s";
    t.push_back({"25 -> 20" + s + ", keys every 50", RateStretch(stretch, 20, 50, 120 + stretch)});
    clipCannotTell();
    // (For 30 s the rate rises again 2 s into a key interval of 4 s.)
    t.push_back({"25 -> 12.5" + s + ", keys every 50", RateStretch(stretch, 12.5, 50, 120 + stretch)});
    clipCannotTell();
    t.push_back({"25 -> 12.5" + s + ", keys every 25", RateStretch(stretch, 12.5, 25, 120 + stretch)});
  }
  // Pauses, keys every 2 s with an entry each (one with an entry a second).
  for (uint32_t pause : {1u, 3u}) {
    const std::string s = std::to_string(pause) + " s pause";
    t.push_back({s + " once", Pauses(40, 0, pause)});
    if (pause == 3) throughEngine();
    t.push_back({s + " every 20 s", Pauses(70, 20, pause)});
    t.push_back({s + " every 60 s", Pauses(150, 60, pause)});
  }
  {
    rec::BlockSpec spec = Pauses(40, 0, 1);
    spec.indexEverySecond = true;
    t.push_back({"1 s pause once, an entry a second", spec});
  }
  // Key pictures apart, an entry per key picture and per second.
  for (uint32_t keyEvery : {10u, 25u, 50u, 100u, 250u}) {
    const std::string s = "keys every " + std::to_string(keyEvery / 25.0).substr(0, 3) + " s";
    t.push_back({s, Block(40, 25, 25, keyEvery)});
    if (keyEvery == 10) clipCannotTell();
    if (keyEvery == 250) throughEngine();
    rec::BlockSpec spec = Block(40, 25, 25, keyEvery);
    spec.indexEverySecond = true;
    t.push_back({s + ", an entry a second", spec});
  }
  // Where each second's sound lies.
  const std::pair<Place, const char*> places[] = {
      {Place::After, "after"}, {Place::Between, "between"}, {Place::Ahead, "ahead of"}};
  for (auto [place, name] : places) {
    t.push_back({std::string("sound ") + name + " the pictures", Sound(place, true)});
    t.push_back({std::string("sound ") + name + " the pictures, keys every 2 s", Sound(place, true, 50)});
    if (place == Place::Ahead) throughEngine();
    t.push_back({std::string("one sound frame a second ") + name + " the pictures, keys every 2 s",
                 Sound(place, false, 50)});
    throughEngine();
  }
  {
    rec::BlockSpec spec = Sound(Place::After, true, 50);
    spec.soundIn = [](uint32_t s) { return s < 5 || s > 8; };
    t.push_back({"sound stopping at 5 s, starting at 9 s, keys every 2 s", spec});
    throughEngine();
  }
  {
    rec::BlockSpec spec = Sound(Place::After, true);
    spec.leadingSound = 12;
    t.push_back({"a block starting with the previous second's sound", spec});
    throughEngine();
  }
  {
    // It ends with pictures and a second's sound in front of them, and starts
    // with pictures, as a block whose sound leads and whose first second has
    // none does: on its own it is read as that (the next block tells them
    // apart, in play of a span).
    rec::BlockSpec spec = Sound(Place::After, true);
    spec.lastSoundInNextBlock = true;
    t.push_back({"a block whose last second's sound went into the next block", spec});
    throughEngine();
    t.back().soundLayoutCannotTell = true;
  }
  {
    rec::BlockSpec spec = Sound(Place::After, true);
    spec.picturesIn = [](uint32_t s) { return s < 8 || s > 12; };
    t.push_back({"sound without pictures from 8 to 13 s", spec});
  }
  return t;
}

std::vector<Shape> LongRateAndPauseShapes() {
  return {
      {"25/s, 20/s from 100 to 200 s, a key every 50", RateStretch(100, 20, 50, 300), false},
      {"25/s, 12.5/s from 100 to 200 s, a key every 50", RateStretch(100, 12.5, 50, 300), false},
      {"25/s, 12.5/s from 100 to 200 s, a key every 25", RateStretch(100, 12.5, 25, 300), false},
      {"12.5/s from 100 to 130 s only, a key every 50", RateStretch(30, 12.5, 50, 300), false},
      {"keys every 2 s, a 1 s pause every 20 s", Pauses(300, 20, 1), false},
      {"keys every 2 s, a 1 s pause every 60 s", Pauses(300, 60, 1), false},
      {"30/s stated 25, keys every 2 s", Block(300, 30, 25, 60), false},
  };
}

}  // namespace vyx::testing::shapes
