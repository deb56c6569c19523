#pragma once
// A stand-in for the playback engine: handles over files that exist, times
// the test sets, and a log of the calls that change something.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/base/fileutil.h"
#include "platform/gdi/dc.h"
#include "player/app/playengine.h"
#include "testing/hunggate.h"

class FakeEngine : public PlayEngine {
 public:
  struct Handle {
    std::string path;
    int channel = 0;
    uint32_t start = 0, end = 0, cur = 0;
    int speed = 0;
    int paused = 0;
    bool playing = false;
    HWND window = nullptr;
    PlayNotifyCallback callback = nullptr;
    void* user = nullptr;
  };
  std::map<VYXP_HANDLE, Handle> open;
  VYXP_HANDLE next = 1;
  uint32_t nextStart = 1000, nextEnd = 1060;
  std::set<std::string> refuse;  // file names that do not open
  std::set<VYXP_HANDLE> stopFails;
  bool playFails = false;
  bool pictureFails = false;
  int sync = -1;
  int videoFormat = -1;
  std::vector<std::string> log;

  // As the real engine, the bar opens on its opener's thread and finishes
  // the open through the window's messages (reading through `disk`, which a
  // test may hang); set, the bar opens at once on the window's thread.
  bool opensAtOnce = false;
  std::shared_ptr<vyx::testing::HungGate> disk;
  bool OpensAtOnce() override { return opensAtOnce; }
  std::mutex openMutex;  // opens of the opener's thread against the test's calls

  // Files (by name) whose opens wait at a gate of their own; set before
  // the opens start.
  std::map<std::string, std::shared_ptr<vyx::testing::HungGate>> gates;
  int OpenAny(const std::string& path, VYXP_HANDLE& h, int channel, PlayNotifyCallback cb, void* user) {
    h = 0;
    if (disk) disk->Pass();
    if (auto g = gates.find(vyx::FileNameOf(path)); g != gates.end()) g->second->Pass();
    std::lock_guard<std::mutex> lock(openMutex);
    if (!vyx::FileExists(path) || refuse.count(vyx::FileNameOf(path))) return 0;
    h = next++;
    ++opened;
    Handle& x = open[h];
    x.path = path;
    x.channel = channel;
    x.start = x.cur = nextStart;
    x.end = nextEnd;
    x.callback = cb;
    x.user = user;
    return 1;
  }
  int OpenBlockFile(const char* p, VYXP_HANDLE& h, int ch, PlayNotifyCallback cb, void* u) override {
    return OpenAny(p, h, ch, cb, u);
  }
  int OpenBlockFileByCompress(const char* p, VYXP_HANDLE& h, int ch, PlayNotifyCallback cb, void* u) override {
    return OpenAny(p, h, ch, cb, u);
  }
  bool spansOpen = false;  // spans open only when set
  int OpenBlockFileArray(void* span, VYXP_HANDLE& h, PlayNotifyCallback cb, void* user) override {
    h = 0;
    if (disk) disk->Pass();
    std::lock_guard<std::mutex> lock(openMutex);
    if (!spansOpen || !span) return 0;
    h = next++;
    Handle& x = open[h];
    x.path = "<span>";
    x.start = x.cur = nextStart;
    x.end = nextEnd;
    x.callback = cb;
    x.user = user;
    return 1;
  }
  Handle* Find(VYXP_HANDLE h) {
    std::lock_guard<std::mutex> lock(openMutex);
    auto it = open.find(h);
    return it == open.end() ? nullptr : &it->second;
  }
  PLAY_ECRTYPE GetEcrType(VYXP_HANDLE) override { return 1; }
  int CloseFile(VYXP_HANDLE h) override {
    std::lock_guard<std::mutex> lock(openMutex);
    Log("Close " + std::to_string(h));
    sounding.erase(h);
    return open.erase(h) ? 1 : 0;
  }
  int Play(VYXP_HANDLE h, HWND w) override {
    Handle* x = Find(h);
    if (!x || playFails) return 0;
    x->playing = true;
    x->window = w;
    SetSpeed(x, 0);
    Log("Play " + std::to_string(h));
    return 1;
  }
  int Pause(VYXP_HANDLE h, int p) override {
    if (Handle* x = Find(h)) x->paused = p;
    Log("Pause " + std::to_string(h) + " " + std::to_string(p));
    return 1;
  }
  int Stop(VYXP_HANDLE h) override {
    Handle* x = Find(h);
    if (!x || stopFails.count(h)) return 0;
    x->playing = false;
    Log("Stop " + std::to_string(h));
    return 1;
  }
  // As the real engine while synchronised: a speed step of one handle is
  // the step of all.
  bool sharedSpeed = false;
  int SetSpeed(Handle* x, int speed) {
    if (!x) return 0;
    if (sharedSpeed)
      for (auto& [k, other] : open) other.speed = speed;
    return x->speed = speed;
  }
  int Fast(VYXP_HANDLE h) override {
    Handle* x = Find(h);
    return x ? SetSpeed(x, std::min(x->speed + 1, 4)) : 0;
  }
  int Slow(VYXP_HANDLE h) override {
    Handle* x = Find(h);
    return x ? SetSpeed(x, std::max(x->speed - 1, -4)) : 0;
  }
  int OneByOne(VYXP_HANDLE h) override {
    Log("Step " + std::to_string(h));
    return 1;
  }
  int GetPlaySpeed(VYXP_HANDLE h) override { return Find(h) ? Find(h)->speed : 0; }
  uint32_t GetStartTime(VYXP_HANDLE h) override { return Find(h) ? Find(h)->start : 0; }
  uint32_t GetEndTime(VYXP_HANDLE h) override { return Find(h) ? Find(h)->end : 0; }
  uint32_t GetCurTime(VYXP_HANDLE h) override { return Find(h) ? Find(h)->cur : 0; }
  uint32_t GetCurChannel(VYXP_HANDLE) override { return 0; }
  uint32_t GetWidth(VYXP_HANDLE h) override { return Find(h) ? 352 : 0; }
  uint32_t GetHeight(VYXP_HANDLE h) override { return Find(h) ? 288 : 0; }
  int SetPlayTime(VYXP_HANDLE h, uint32_t t) override {
    Log("Seek " + std::to_string(h) + " " + std::to_string(t));
    if (Handle* x = Find(h)) x->cur = t;
    return 1;
  }
  std::string position;
  int GetPosition(VYXP_HANDLE, char* text) override {
    std::snprintf(text, 1024, "%s", position.c_str());
    return 1;
  }
  float GetBuildIndex(VYXP_HANDLE) override { return 1.0f; }
  std::set<VYXP_HANDLE> sounding;  // the handles whose sound is on
  int PlaySound(VYXP_HANDLE h) override {
    if (Find(h)) sounding.insert(h);
    return 1;
  }
  int StopSound(VYXP_HANDLE h) override {
    sounding.erase(h);
    return 1;
  }
  int SetVolume(VYXP_HANDLE h, uint16_t v) override {
    Log("Volume " + std::to_string(h) + " " + std::to_string(v));
    return 1;
  }
  int GetPicture(VYXP_HANDLE h, const char* path) override {
    if (!Find(h) || pictureFails) return 0;
    vyx::Picture p(8, 6);
    return vyx::WriteBmp24(path, p.view()) ? 1 : 0;
  }
  int Synchronization(bool on) override {
    sync = on ? 1 : 0;
    return 1;
  }
  uint32_t syncTime = 0;  // the shared time the test gives
  uint32_t GetSyncTime() override { return syncTime; }
  int SetVideoFormat(int f) override {
    videoFormat = f;
    return 1;
  }
  int GetVideoFormat(const char*) override { return videoFormat; }

  int Count(const std::string& entry) const {
    std::lock_guard<std::mutex> lock(logMutex);
    return static_cast<int>(std::count(log.begin(), log.end(), entry));
  }
  void Log(std::string entry) {
    std::lock_guard<std::mutex> lock(logMutex);
    log.push_back(std::move(entry));
  }
  // Files opened so far, and the handles open now on `path`.
  int Opened() {
    std::lock_guard<std::mutex> lock(openMutex);
    return opened;
  }
  int OpenNow(const std::string& path) {
    std::lock_guard<std::mutex> lock(openMutex);
    return static_cast<int>(std::count_if(open.begin(), open.end(), [&](const auto& e) { return e.second.path == path; }));
  }
  int opened = 0;
  mutable std::mutex logMutex;  // calls of the opener's thread log too
};
