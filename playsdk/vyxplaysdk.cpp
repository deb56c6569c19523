// The engine's first form: it keeps a table of open handles and answers every
// call, but decodes and shows nothing. A file opens when it can be read.
#include "vyxplaysdk.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace {

struct Slot {
  HWND window = nullptr;
  int speed = 0;
  bool playing = false;
  bool paused = false;
  uint32_t time = 0;
};

std::mutex g_mutex;
std::map<VYXP_HANDLE, Slot> g_slots;
VYXP_HANDLE g_next = 1;
int g_videoFormat = 0;

int Open(const char* path, VYXP_HANDLE& handle) {
  handle = 0;
  if (!path) return 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  std::lock_guard<std::mutex> lk(g_mutex);
  handle = g_next++;
  g_slots[handle] = Slot{};
  return 1;
}

template <typename F>
auto WithSlot(VYXP_HANDLE h, F f, decltype(f(std::declval<Slot&>())) fallback) {
  std::lock_guard<std::mutex> lk(g_mutex);
  auto it = g_slots.find(h);
  return it == g_slots.end() ? fallback : f(it->second);
}

}  // namespace

int VYXP_OpenBlockFile(const char* path, VYXP_HANDLE& handle, int, PlayNotifyCallback, void*) {
  return Open(path, handle);
}

int VYXP_OpenBlockFileByCompress(const char* path, VYXP_HANDLE& handle, int, PlayNotifyCallback, void*) {
  return Open(path, handle);
}

int VYXP_OpenBlockFileArray(void*, VYXP_HANDLE& handle, PlayNotifyCallback, void*) {
  handle = 0;
  return 0;
}

PLAY_ECRTYPE VYXP_GetEcrType(VYXP_HANDLE) { return 0; }

int VYXP_CloseFile(VYXP_HANDLE h) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_slots.erase(h) ? 1 : 0;
}

int VYXP_Play(VYXP_HANDLE h, HWND window) {
  return WithSlot(h, [&](Slot& s) { s.window = window, s.playing = true, s.paused = false, s.speed = 0; return 1; }, 0);
}

int VYXP_Pause(VYXP_HANDLE h, int pause) {
  return WithSlot(h, [&](Slot& s) { s.paused = pause != 0; return 1; }, 0);
}

int VYXP_Stop(VYXP_HANDLE h) {
  return WithSlot(h, [](Slot& s) { s.playing = false, s.paused = false; return 1; }, 0);
}

int VYXP_Fast(VYXP_HANDLE h) {
  return WithSlot(h, [](Slot& s) { return s.speed = s.speed < 4 ? s.speed + 1 : 4; }, 0);
}

int VYXP_Slow(VYXP_HANDLE h) {
  return WithSlot(h, [](Slot& s) { return s.speed = s.speed > -4 ? s.speed - 1 : -4; }, 0);
}

int VYXP_OneByOne(VYXP_HANDLE h) {
  return WithSlot(h, [](Slot& s) { s.paused = true; return 1; }, 0);
}

int VYXP_GetPlaySpeed(VYXP_HANDLE h) {
  return WithSlot(h, [](Slot& s) { return s.speed; }, 0);
}

uint32_t VYXP_GetStartTime(VYXP_HANDLE) { return 0; }
uint32_t VYXP_GetEndTime(VYXP_HANDLE) { return 0; }

uint32_t VYXP_GetCurTime(VYXP_HANDLE h) {
  return WithSlot(h, [](Slot& s) { return s.time; }, 0u);
}

uint32_t VYXP_GetCurChannel(VYXP_HANDLE) { return 0; }
uint32_t VYXP_GetWidth(VYXP_HANDLE) { return 0; }
uint32_t VYXP_GetHeight(VYXP_HANDLE) { return 0; }

int VYXP_SetPlayTime(VYXP_HANDLE h, uint32_t time) {
  return WithSlot(h, [&](Slot& s) { s.time = time; return 1; }, 0);
}

int VYXP_GetPosition(VYXP_HANDLE, char* text) {
  if (text) text[0] = '\0';
  return 0;
}

float VYXP_GetBuildIndex(VYXP_HANDLE) { return 1.0f; }
int VYXP_PlaySound(VYXP_HANDLE) { return 0; }
int VYXP_StopSound(VYXP_HANDLE) { return 0; }
int VYXP_SetVolume(VYXP_HANDLE, uint16_t) { return 0; }
int VYXP_GetPicture(VYXP_HANDLE, const char*) { return 0; }
int VYXP_Synchronization(bool) { return 1; }

int VYXP_SetVideoFormat(int format) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_videoFormat = format;
  return 1;
}

int VYXP_GetVideoFormat(const char*) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_videoFormat;
}
