#include "playsdk/engine/engine.h"

#include <atomic>
#include <map>
#include <mutex>

#include "playsdk/engine/nvmsource.h"
#include "platform/base/fileutil.h"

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

bool Engine::play(long handle, HWND window) {
  std::shared_ptr<Player> p = get(handle);
  if (!p) return false;
  if (SyncClock::instance().enabled()) {
    bool othersPlay = false;
    {
      Impl& i = impl();
      std::lock_guard<std::mutex> lk(i.m);
      for (auto& [h, other] : i.players)
        if (h != handle && other->playing() && !other->ended()) othersPlay = true;
    }
    if (!othersPlay) SyncClock::instance().enable(true, p->curTimeMs());
  }
  return p->play(window);
}

void Engine::synchronise(bool on) {
  int64_t start = -1;
  if (on) {
    // Everyone follows the earliest current time of the playing handles.
    Impl& i = impl();
    std::lock_guard<std::mutex> lk(i.m);
    for (auto& [h, p] : i.players)
      if (p->playing() && (start < 0 || p->curTimeMs() < start)) start = p->curTimeMs();
  }
  SyncClock::instance().enable(on, start < 0 ? 0 : start);
}

bool Engine::synchronised() const { return SyncClock::instance().enabled(); }

}  // namespace vyxplay
