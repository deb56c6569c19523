#include "vyxplaysdk.h"

#include <cstring>
#include <string>

#include "engine.h"
#include "platform/base/debuglog.h"
#include "player/disk/timespan.h"
#include "rqmsource.h"

namespace {

using vyxplay::Engine;

// Recorder block and clip files play through the recording reader.
std::unique_ptr<vyxplay::MediaSource> OpenBlockFileSource(const std::string& path, int channel) {
  return vyxplay::RqmSource::Open(path, channel);
}

Engine& TheEngine() {
  static Engine& engine = [] () -> Engine& {
    vyxplay::SetBlockFileSourceFactory(&OpenBlockFileSource);
    return Engine::instance();
  }();
  return engine;
}

std::shared_ptr<vyxplay::Player> PlayerOf(VYXP_HANDLE handle) {
  if (handle <= 0) return nullptr;
  return TheEngine().get(handle);
}

int Open(const char* path, VYXP_HANDLE& handle, int channel, PlayNotifyCallback callback, void* user) {
  handle = 0;
  if (!path || !*path) return 0;
  auto source = vyxplay::OpenSource(path, channel);
  if (!source) {
    vyx::DebugPrintf("VYXP: cannot open %s", path);
    return 0;
  }
  long h = TheEngine().open(std::move(source), callback, user);
  handle = static_cast<VYXP_HANDLE>(h);
  return h > 0 ? 1 : 0;
}

}  // namespace

extern "C" {

int VYXP_OpenBlockFile(const char* path, VYXP_HANDLE& handle, int channel, PlayNotifyCallback callback, void* user) {
  TheEngine();
  return Open(path, handle, channel, callback, user);
}

int VYXP_OpenBlockFileByCompress(const char* path, VYXP_HANDLE& handle, int channel, PlayNotifyCallback callback,
                                 void* user) {
  TheEngine();
  return Open(path, handle, channel, callback, user);
}

int VYXP_OpenBlockFileArray(void* span, VYXP_HANDLE& handle, PlayNotifyCallback callback, void* user) {
  handle = 0;
  if (!span) return 0;
  auto source = vyxplay::SpanSource::Open(*static_cast<CTimeSpanRec*>(span));
  if (!source) return 0;
  long h = TheEngine().open(std::move(source), callback, user);
  handle = static_cast<VYXP_HANDLE>(h);
  return h > 0 ? 1 : 0;
}

PLAY_ECRTYPE VYXP_GetEcrType(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  return p ? 1 : 0;
}

int VYXP_CloseFile(VYXP_HANDLE handle) { return handle > 0 && TheEngine().close(handle) ? 1 : 0; }

int VYXP_Play(VYXP_HANDLE handle, HWND window) {
  auto p = PlayerOf(handle);
  return p && p->play(window) ? 1 : 0;
}

int VYXP_Pause(VYXP_HANDLE handle, int pause) {
  auto p = PlayerOf(handle);
  if (!p) return 0;
  p->pause(pause != 0);
  return 1;
}

int VYXP_Stop(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  return p && p->stop() ? 1 : 0;
}

int VYXP_Fast(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  return p ? p->fast() : 0;
}

int VYXP_Slow(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  return p ? p->slow() : 0;
}

int VYXP_OneByOne(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  if (!p) return 0;
  p->oneByOne();
  return 1;
}

int VYXP_GetPlaySpeed(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  return p ? p->speed() : 0;
}

uint32_t VYXP_GetStartTime(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  return p ? p->startTime() : 0;
}

uint32_t VYXP_GetEndTime(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  return p ? p->endTime() : 0;
}

uint32_t VYXP_GetCurTime(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  return p ? p->curTime() : 0;
}

uint32_t VYXP_GetCurChannel(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  return p ? p->channel() : 0;
}

uint32_t VYXP_GetWidth(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  return p ? p->width() : 0;
}

uint32_t VYXP_GetHeight(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  return p ? p->height() : 0;
}

int VYXP_SetPlayTime(VYXP_HANDLE handle, uint32_t time) {
  auto p = PlayerOf(handle);
  if (!p) return 0;
  p->seek(time);
  return 1;
}

int VYXP_GetPosition(VYXP_HANDLE handle, char* text) {
  (void)handle;
  if (text) text[0] = '\0';  // recordings here carry no position text
  return 0;
}

float VYXP_GetBuildIndex(VYXP_HANDLE handle) {
  // The frame index is read when the file opens.
  return PlayerOf(handle) ? 1.0f : 0.0f;
}

int VYXP_PlaySound(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  if (!p) return 0;
  p->setSoundOn(true);
  return 1;
}

int VYXP_StopSound(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  if (!p) return 0;
  p->setSoundOn(false);
  return 1;
}

int VYXP_SetVolume(VYXP_HANDLE handle, uint16_t volume) {
  auto p = PlayerOf(handle);
  if (!p) return 0;
  p->setVolume(volume);
  return 1;
}

int VYXP_GetPicture(VYXP_HANDLE handle, const char* path) {
  auto p = PlayerOf(handle);
  return p && path && p->snapshot(path) ? 1 : 0;
}

int VYXP_Synchronization(bool on) {
  TheEngine().synchronise(on);
  return 1;
}

int VYXP_SetVideoFormat(int format) {
  TheEngine().setVideoFormat(format);
  return 1;
}

int VYXP_GetVideoFormat(const char* path) {
  if (!path) return 0;
  return TheEngine().videoFormatOf(path);
}

}  // extern "C"
