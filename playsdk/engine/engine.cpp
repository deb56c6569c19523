#include "playsdk/engine/engine.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "playsdk/engine/nvmsource.h"
#include "platform/base/fileutil.h"
#include "platform/base/reaper.h"

namespace vyxplay {

namespace {

std::atomic<SourceFactory> g_blockFactory{nullptr};

}  // namespace

void SetBlockFileSourceFactory(SourceFactory factory) { g_blockFactory.store(factory); }

std::unique_ptr<MediaSource> OpenSource(const std::string& path, int channel) {
  if (vyx::EqualsNoCase(vyx::ExtensionOf(path), ".nvm")) return NvmSource::Open(path);
  SourceFactory f = g_blockFactory.load();
  return f ? f(path, channel) : nullptr;
}

struct Engine::Impl {
  std::mutex m;
  // Serialises the changes of the shared clock with their broadcasts; taken
  // before m and before any player's lock.
  std::mutex syncMutex;
  std::map<long, std::shared_ptr<Player>> players;
  long nextHandle = 1;
  std::atomic<int> videoFormat{0};
};

Engine& Engine::instance() {
  static Engine engine;
  return engine;
}

Engine::Impl& Engine::impl() {
  static Impl* i = new Impl;  // lives as long as the process: players may outlive statics
  return *i;
}

long Engine::open(std::unique_ptr<MediaSource> source, NotifyCallback callback, void* user, VideoCodec chosen) {
  if (!source) return 0;
  Impl& i = impl();
  std::lock_guard<std::mutex> lk(i.m);
  long h = i.nextHandle++;
  VideoCodec codec = chosen != VideoCodec::Unknown ? chosen : static_cast<VideoCodec>(i.videoFormat.load());
  i.players[h] = std::make_shared<Player>(h, std::move(source), codec, callback, user);
  return h;
}

long Engine::openPath(const std::string& path, int channel, NotifyCallback callback, void* user) {
  return open(OpenSource(path, channel), callback, user);
}

bool Engine::close(long handle) {
  std::shared_ptr<Player> p;
  {
    Impl& i = impl();
    std::lock_guard<std::mutex> lk(i.m);
    auto it = i.players.find(handle);
    if (it == i.players.end()) return false;
    p = std::move(it->second);
    i.players.erase(it);
  }
  p->stop();  // no callback runs once this returns
  // A thread still in a read (of a disk that answers, or of one that
  // stopped) is joined by the reaper when that read returns; the player
  // lives until then, and no other pane's read holds it longer.
  std::thread heldUp = p->handOverHeldUpThread();
  if (heldUp.joinable()) vyx::Reaper::Process().Adopt(std::move(heldUp), std::move(p));
  return true;
}

std::shared_ptr<Player> Engine::get(long handle) {
  Impl& i = impl();
  std::lock_guard<std::mutex> lk(i.m);
  auto it = i.players.find(handle);
  return it == i.players.end() ? nullptr : it->second;
}

size_t Engine::openCount() {
  Impl& i = impl();
  std::lock_guard<std::mutex> lk(i.m);
  return i.players.size();
}

void Engine::setVideoFormat(int format) { impl().videoFormat.store(format >= 0 && format <= 2 ? format : 0); }

int Engine::videoFormat() const { return const_cast<Engine*>(this)->impl().videoFormat.load(); }

int Engine::videoFormatOf(const std::string& path) {
  int setting = videoFormat();
  if (setting == 1 || setting == 2) return setting;
  auto src = OpenSource(path, 0);
  if (!src) return 0;
  VideoCodec hint = src->codecHint();
  if (hint != VideoCodec::Unknown) return static_cast<int>(hint);
  MediaUnit unit;
  for (int n = 0; n < 64 && src->next(&unit); ++n) {
    if (unit.kind != UnitKind::Video) continue;
    VideoCodec c = SniffVideoCodec(unit.data, unit.size);
    if (c != VideoCodec::Unknown) return static_cast<int>(c);
  }
  return 1;
}

std::vector<std::shared_ptr<Player>> Engine::players() {
  Impl& i = impl();
  std::lock_guard<std::mutex> lk(i.m);
  std::vector<std::shared_ptr<Player>> out;
  out.reserve(i.players.size());
  for (auto& [h, p] : i.players) out.push_back(p);
  return out;
}

void Engine::broadcastClock() {
  SyncClock& clock = SyncClock::instance();
  const int step = clock.step();
  const bool paused = clock.paused();
  for (auto& p : players()) p->follow(step, paused);
}

bool Engine::play(long handle, HWND window) {
  std::shared_ptr<Player> p = get(handle);
  if (!p) return false;
  std::lock_guard<std::mutex> sync(impl().syncMutex);
  SyncClock& clock = SyncClock::instance();
  if (!clock.enabled()) return p->play(window);
  // Panes that reached their end still play on the shared clock: they hold
  // its time, speed and pause for a pane that joins.
  bool othersPlay = false;
  for (auto& other : players())
    if (other != p && other->playing()) othersPlay = true;
  if (!othersPlay) {
    clock.enable(true, p->curTimeMs());
  } else if (!p->playing()) {
    return p->join(window, clock.nowMs(), clock.step(), clock.paused());
  } else {
    // Played again: the shared clock leaves faster or slower play.
    clock.setStep(0);
    clock.setPaused(false);
  }
  broadcastClock();
  return p->play(window);
}

bool Engine::pause(long handle, bool on) {
  std::shared_ptr<Player> p = get(handle);
  if (!p) return false;
  std::lock_guard<std::mutex> sync(impl().syncMutex);
  SyncClock& clock = SyncClock::instance();
  if (!clock.enabled()) {
    p->pause(on);
    return true;
  }
  if (clock.paused() != on) {
    clock.setPaused(on);
    broadcastClock();
  }
  return true;
}

int Engine::changeSpeed(long handle, int delta) {
  std::shared_ptr<Player> p = get(handle);
  if (!p) return 0;
  std::lock_guard<std::mutex> sync(impl().syncMutex);
  SyncClock& clock = SyncClock::instance();
  if (!clock.enabled()) return delta > 0 ? p->fast() : p->slow();
  const int step = std::clamp(clock.step() + delta, -4, 4);
  clock.setStep(step);
  broadcastClock();
  return step;
}

int Engine::fast(long handle) { return changeSpeed(handle, 1); }

int Engine::slow(long handle) { return changeSpeed(handle, -1); }

bool Engine::oneByOne(long handle) {
  std::shared_ptr<Player> p = get(handle);
  if (!p) return false;
  std::lock_guard<std::mutex> sync(impl().syncMutex);
  SyncClock& clock = SyncClock::instance();
  if (clock.enabled() && !clock.paused()) {
    clock.setPaused(true);
    broadcastClock();
  }
  p->oneByOne();
  return true;
}

bool Engine::seek(long handle, uint32_t time) {
  std::shared_ptr<Player> p = get(handle);
  if (!p) return false;
  std::lock_guard<std::mutex> sync(impl().syncMutex);
  SyncClock& clock = SyncClock::instance();
  if (!clock.enabled()) {
    p->seek(time);
    return true;
  }
  // The shared time stays where some pane has pictures.
  const auto all = players();
  uint32_t first = p->startTime(), last = p->endTime();
  for (auto& other : all) {
    first = std::min(first, other->startTime());
    last = std::max(last, other->endTime());
  }
  const uint32_t t = std::clamp(time, first, last);
  const int64_t ms = static_cast<int64_t>(t) * 1000;
  // The bar sends the same seek to each of its panes in turn: after the
  // first, the shared time stands at it and nothing is to move. A seek to
  // the second already playing moves back to its start like any other.
  if (clock.standsAt(ms)) return true;
  if (clock.paused()) {
    clock.moveTo(ms);
    for (auto& other : all) other->followSeek(ms, 0);
    return true;
  }
  // The shared time waits at the new time until every playing pane shows it.
  int playing = 0;
  for (auto& other : all) playing += other->playing() ? 1 : 0;
  const uint64_t id = clock.moveToAndHold(ms, playing);
  int answering = 0;
  for (auto& other : all) answering += other->followSeek(ms, id) ? 1 : 0;
  for (; answering < playing; ++answering) clock.paneReady(id);
  return true;
}

void Engine::synchronise(bool on) {
  std::lock_guard<std::mutex> sync(impl().syncMutex);
  SyncClock& clock = SyncClock::instance();
  if (!on) {
    if (!clock.enabled()) return;
    clock.enable(false, 0);
    for (auto& p : players()) p->leaveSync();
    return;
  }
  if (clock.enabled()) return;
  // Everyone follows the earliest current time of the playing handles, at
  // that handle's speed and pause.
  std::shared_ptr<Player> earliest;
  for (auto& p : players())
    if (p->playing() && (!earliest || p->curTimeMs() < earliest->curTimeMs())) earliest = p;
  if (earliest) {
    clock.enable(true, earliest->curTimeMs(), earliest->speed(), earliest->paused());
  } else {
    clock.enable(true, 0);
  }
  broadcastClock();
}

bool Engine::synchronised() const { return SyncClock::instance().enabled(); }

}  // namespace vyxplay
