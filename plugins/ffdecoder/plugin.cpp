// The exported entry points of the decoder plug-in and its handle table.
// Built twice: FFDEC_HEVC=0 gives the H.264 plug-in, 1 the HEVC plug-in.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "plugins/include/mdecode.h"
#include "platform/base/debuglog.h"
#include "platform/base/fileutil.h"
#include "plugins/ffdecoder/players.h"

#ifndef FFDEC_HEVC
#error FFDEC_HEVC must be 0 or 1
#endif

namespace {

constexpr intptr_t kSlots = 300;

struct DecoderContext {
  bool inUse = false;
  ffdec::Player* player = nullptr;
};

struct DecoderContextTable {
  std::mutex lock;
  DecoderContext slots[kSlots];
  int inUse = 0;
};

DecoderContextTable& table() {
  static DecoderContextTable t;
  return t;
}

std::atomic<int32_t> g_lastError{0};

void setError(int32_t e) { g_lastError = e; }

intptr_t indexOf(void* h) { return reinterpret_cast<intptr_t>(h); }
bool validIndex(intptr_t i) { return i >= 1 && i < kSlots; }

// The INI file beside the plug-in: its path with the last extension replaced.
const std::string& iniPath() {
  static const std::string path = [] {
    std::string module = vyx::ModulePathOf(reinterpret_cast<const void*>(&table));
    const size_t dot = module.rfind('.');
    const size_t slash = module.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return module.substr(0, dot) + ".ini";
  }();
  return path;
}

ffdec::PluginEnv makeEnv() {
  ffdec::PluginEnv env;
  env.variant.hevc = FFDEC_HEVC != 0;
  env.iniPath = iniPath();
  env.audioFormat = ffdec::ReadAudioFormat(env.iniPath);
  return env;
}

// The player of a handle, or NULL with error 3.
ffdec::Player* playerOf(void* h) {
  const intptr_t i = indexOf(h);
  ffdec::Player* p = nullptr;
  if (validIndex(i)) {
    std::lock_guard<std::mutex> lk(table().lock);
    p = table().slots[i].player;
  }
  if (!p) setError(MDECODE_ERR_BAD_HANDLE);
  return p;
}

// A player cannot be closed, replaced or destroyed from inside its own
// callbacks: the render that called them is still running on it, and
// closing waits for the player's threads, which may be waiting for that
// render. Such calls are refused and the player goes on.
bool renderingHere(ffdec::Player* p) {
  if (!p || !p->core().renderingHere()) return false;
  vyx::DebugPrintf("a decoder callback cannot close the player it is called from\n");
  return true;
}

// The player of an in-use slot without taking it out (NULL when none).
ffdec::Player* peekPlayer(intptr_t i) {
  std::lock_guard<std::mutex> lk(table().lock);
  return table().slots[i].player;
}

// Takes the player out of an in-use slot (NULL when there is none).
ffdec::Player* takePlayer(intptr_t i) {
  std::lock_guard<std::mutex> lk(table().lock);
  ffdec::Player* p = table().slots[i].player;
  table().slots[i].player = nullptr;
  return p;
}

void deletePlayer(ffdec::Player* p) {
  if (!p) return;
  p->close();
  delete p;
}

// Puts an opened player into slot i; false when the slot was freed meanwhile.
bool storePlayer(intptr_t i, ffdec::Player* p) {
  ffdec::Player* old = nullptr;
  {
    std::lock_guard<std::mutex> lk(table().lock);
    if (!table().slots[i].inUse) return false;
    old = table().slots[i].player;
    table().slots[i].player = p;
  }
  deletePlayer(old);
  return true;
}

bool slotInUse(intptr_t i) {
  if (!validIndex(i)) return false;
  std::lock_guard<std::mutex> lk(table().lock);
  return table().slots[i].inUse;
}

void copyText(char* dst, const char* src) {
  std::strncpy(dst, src, 127);
  dst[127] = '\0';
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

int MDecode_Init(void) {
  // Character types only: the host's number formatting stays as it is.
  std::setlocale(LC_CTYPE, "");
  return 1;
}

void MDecode_Uninit(void) {}

int MDecode_GetLibraryInfo(MDecode_Info* info) {
  if (!info) return 0;
  copyText(info->version, "1.0");
  copyText(info->maker, "ZW");
  copyText(info->codec, "H264");
  return 1;
}

int32_t MDecode_GetLastError(void*) { return g_lastError.load(); }

void* MDecode_CreateHandle(void) {
  std::lock_guard<std::mutex> lk(table().lock);
  for (intptr_t i = 1; i < kSlots; ++i) {
    if (!table().slots[i].inUse) {
      table().slots[i].inUse = true;
      table().slots[i].player = nullptr;
      ++table().inUse;
      return reinterpret_cast<void*>(i);
    }
  }
  setError(MDECODE_ERR_NO_SLOT);
  return nullptr;
}

int MDecode_SetPlayMode(void* h, int mode) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  p->setPlayMode(mode);
  return 1;
}

int MDecode_SetDisplayMode(void* h, int mode) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  p->core().setDisplayMode(mode);
  return 1;
}

void MDecode_DestroyHandle(void* h) {
  const intptr_t i = indexOf(h);
  if (!validIndex(i)) return;
  if (renderingHere(peekPlayer(i))) return;
  ffdec::Player* p = nullptr;
  {
    std::lock_guard<std::mutex> lk(table().lock);
    DecoderContext& s = table().slots[i];
    if (!s.inUse) return;
    p = s.player;
    s.player = nullptr;
    s.inUse = false;
    --table().inUse;
  }
  // Closed outside the table lock: closing joins the player's thread, whose
  // callbacks may be inside an entry point waiting for that lock.
  deletePlayer(p);
}

int MDecode_OpenStream(void* h, const unsigned char* header, int len) {
  const intptr_t i = indexOf(h);
  if (!slotInUse(i)) {
    setError(MDECODE_ERR_BAD_HANDLE);
    return 0;
  }
  if (renderingHere(peekPlayer(i))) return 0;
  // A player already open on the slot is closed first.
  deletePlayer(takePlayer(i));
  auto* p = new ffdec::StreamPlayer(makeEnv());
  p->open();  // a codec that does not open leaves a player that decodes nothing
  if (header && len > 0) p->inputHeader(header, len);
  if (!storePlayer(i, p)) {
    deletePlayer(p);
    setError(MDECODE_ERR_BAD_HANDLE);
    return 0;
  }
  return 1;
}

void MDecode_CloseStream(void* h) {
  ffdec::Player* p = playerOf(h);
  if (!p || renderingHere(p)) return;
  deletePlayer(takePlayer(indexOf(h)));
}

int MDecode_InputData(void* h, const unsigned char* data, uint32_t len, int type, uint64_t timestamp, int frameRate) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  return p->inputData(data, len, type, timestamp, frameRate);
}

int MDecode_SetBuffer(void*, int) { return 1; }

int MDecode_ResetBuffer(void* h) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  p->resetBuffer();
  return 1;
}

int MDecode_SetVideoWnd(void* h, HWND wnd) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  p->setWindow(wnd);
  return 1;
}

int MDecode_GetPictureSize(void* h, int* width, int* height) {
  if (!width || !height) {
    setError(MDECODE_ERR_NULL_POINTER);
    return 0;
  }
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  if (!p->core().isOpen()) return 0;
  p->core().pictureSize(width, height);
  return 1;
}

int MDecode_Snap(void* h, const char* path) {
  if (!path) {
    setError(MDECODE_ERR_NULL_POINTER);
    return 0;
  }
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  return p->core().snapshot(path) ? 1 : 0;
}

void MDecode_Refresh(void* h) {
  if (ffdec::Player* p = playerOf(h)) p->core().refresh();
}

int MDecode_Play(void* h) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  p->play();
  return 1;
}

int MDecode_Pause(void* h, int pause) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  p->pause(pause == 1);
  return 1;
}

int MDecode_Stop(void* h) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  return p->stop() ? 1 : 0;
}

void MDecode_SetDecodeCallback(void* h, MDecode_DecodeCallback cb, void* user) {
  if (ffdec::Player* p = playerOf(h)) p->core().setDecodeCallback(h, cb, user);
}

void MDecode_SetDrawCallback(void* h, MDecode_DrawCallback cb, void* user) {
  if (ffdec::Player* p = playerOf(h)) p->core().setDrawCallback(h, cb, user);
}

int MDecode_OpenFile(void* h, const char* path) {
  const intptr_t i = indexOf(h);
  if (!slotInUse(i)) {
    setError(MDECODE_ERR_BAD_HANDLE);
    return 0;
  }
  if (renderingHere(peekPlayer(i))) return 0;
  deletePlayer(takePlayer(i));
  auto* p = new ffdec::FilePlayer(makeEnv(), path ? path : "");
  if (!path || !p->open()) {
    deletePlayer(p);
    setError(MDECODE_ERR_OPEN_FILE);
    return 0;
  }
  if (!storePlayer(i, p)) {
    deletePlayer(p);
    setError(MDECODE_ERR_BAD_HANDLE);
    return 0;
  }
  return 1;
}

void MDecode_CloseFile(void* h) { MDecode_CloseStream(h); }

double MDecode_GetPos(void* h) {
  ffdec::Player* p = playerOf(h);
  return p ? p->position() : 0.0;
}

int MDecode_SetPos(void* h, double pos) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  p->setPosition(pos);
  return 1;
}

int MDecode_GetDuration(void* h, double* duration) {
  if (!duration) return 0;
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  *duration = p->length();
  return 1;
}

int MDecode_SetScale(void* h, double speed) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  return p->setSpeed(speed) ? 1 : 0;
}

int MDecode_GetScale(void* h, double* speed) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  if (speed) *speed = p->speed();
  return 1;
}

int MDecode_SetFileEndMsg(void*, HWND, unsigned int) { return 0; }

int MDecode_OpenSound(void* h) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  p->core().audio().setSound(true);
  return 1;
}

int MDecode_CloseSound(void* h) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  p->core().audio().setSound(false);
  return 1;
}

int MDecode_SetVolume(void*, uint32_t) {
  setError(MDECODE_ERR_NO_VOLUME);
  return 0;
}

int MDecode_GetVolume(void*, uint32_t*) {
  setError(MDECODE_ERR_NO_VOLUME);
  return 0;
}

void* MDecode_OpenRecord(const char* path) {
  if (!path) return nullptr;
  return std::fopen(path, "wb");
}

int MDecode_WriteRecordProp(void* record, const unsigned char* data, uint32_t len, int) {
  if (!data || len == 0) return 1;
  if (!record) return 0;
  return std::fwrite(data, 1, len, static_cast<FILE*>(record)) == len ? 1 : 0;
}

int MDecode_WriteRecordData(void* record, const unsigned char* data, uint32_t len, int) {
  if (len == 0) return 1;
  if (!record || !data) return 0;
  return std::fwrite(data, 1, len, static_cast<FILE*>(record)) == len ? 1 : 0;
}

void MDecode_CloseRecord(void* record) {
  if (record) std::fclose(static_cast<FILE*>(record));
}

int MDecode_SetDisplayRegion(void* h, uint32_t, RECT* rect, HWND, int) {
  ffdec::Player* p = playerOf(h);
  if (!p) return 0;
  if (FFDEC_HEVC) return 1;  // no display region in the HEVC plug-in
  if (!rect) {
    setError(MDECODE_ERR_NULL_POINTER);
    return 0;
  }
  return p->core().setDisplayRegion(*rect);
}

int MDecode_SetRotateAngle(void* h, int) {
  playerOf(h);
  return 0;
}

}  // extern "C"
#pragma GCC visibility pop
