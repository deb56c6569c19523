// The VYXSOUND_* interface over the manager and its channels.
#include "sound/vyxsound.h"

#include <atomic>
#include <mutex>
#include <new>

#include "sound/channels.h"
#include "platform/base/debuglog.h"
#include "sound/soundmanager.h"

namespace {

// Read without a lock by the handle functions; only Init and UnInit change it, and g_initMutex
// serialises those two.
std::atomic<SoundManager*> g_manager{nullptr};
std::mutex g_initMutex;

// Null before VYXSOUND_Init and after VYXSOUND_UnInit.
SoundManager* Manager() { return g_manager.load(); }

}  // namespace

// Clears the global pointer before closing channels, so entry points that check Manager() stop
// accepting calls first.
SoundManager::~SoundManager() {
  g_manager.store(nullptr);
  CloseAll(records);
  CloseAll(caps);
  CloseAll(plays);
}

// Raises m_closing, then closes the record, capture and play lists in the same order as the
// destructor.
void SoundManager::Shutdown() {
  m_closing.store(true);
  CloseAll(records);
  CloseAll(caps);
  CloseAll(plays);
}

extern "C" {

int VYXSOUND_Init(void) {
  std::lock_guard<std::mutex> lk(g_initMutex);
  // A repeated Init keeps the existing manager; a failed allocation leaves the pointer null and
  // returns 0.
  if (!g_manager.load()) g_manager.store(new (std::nothrow) SoundManager);
  return g_manager.load() ? 1 : 0;
}

int VYXSOUND_UnInit(void) {
  std::lock_guard<std::mutex> lk(g_initMutex);
  SoundManager* m = g_manager.load();
  if (!m) return 1;
  // Shutdown closes the channels before the delete, and the pointer is cleared again afterwards.
  m->Shutdown();
  delete m;
  g_manager.store(nullptr);
  return 1;
}

void* VYXSOUND_OpenAudioCap(const WAVEFORMATEX* fmt, int codec, int notifyBytes) {
  SoundManager* m = Manager();
  if (!m) {
    OutputDebugStringA("VYXSOUND_OpenAudioCap NULL\r\n");
    return nullptr;
  }
  // Each channel is built over the manager's pool, so it needs a live manager.
  CSCapSound* c = new (std::nothrow) CSCapSound(&m->pool);
  if (!c) return nullptr;
  c->SetCodec(codec);
  c->SetFormat(fmt);
  // Capture starts before registration, so a channel that fails to start is deleted without ever
  // entering the manager's list.
  if (!c->StartCapAudio(notifyBytes)) {
    OutputDebugStringA("VYXSOUND_OpenAudioCap StartCapAudio failed\r\n");
    delete c;
    return nullptr;
  }
  m->Register(m->caps, c);
  return c;
}

int VYXSOUND_SetCapDataProc(void* h, CapDataProc proc, void* user) {
  if (!Manager() || !h) return 0;
  static_cast<CSCapSound*>(h)->SetCapDataProc(proc, user);
  return 1;
}

int VYXSOUND_CloseAudioCap(void* h) {
  SoundManager* m = Manager();
  if (!m || !h) return 0;
  CSCapSound* c = static_cast<CSCapSound*>(h);
  c->StopCapAudio();
  // Capture is stopped before the channel leaves the list and is deleted.
  m->UnregisterAndDelete(m->caps, c);
  return 1;
}

int VYXSOUND_SetCapVolume(void* h, double dB) {
  if (!Manager() || !h) return 0;
  static_cast<CSCapSound*>(h)->SetVolume(dB);
  return 1;
}

void* VYXSOUND_OpenAudioPlay(const WAVEFORMATEX* fmt, int codec) {
  SoundManager* m = Manager();
  if (!m) return nullptr;
  CSPlaySound* p = new (std::nothrow) CSPlaySound(&m->pool);
  if (!p) return nullptr;
  m->Register(m->plays, p);
  p->Open(fmt, codec);
  return p;
}

int VYXSOUND_PlayAudio(void* h, const void* data, int len) {
  if (!Manager() || !h) return 0;
  static_cast<CSPlaySound*>(h)->PlayAudio(data, len);
  return 1;
}

int VYXSOUND_GetSoundVolume(void* h) {
  if (!h) return 0;
  return static_cast<int>(static_cast<CSPlaySound*>(h)->Volume());
}

// Logs the level and sets it only for a non-null handle; returns 1 even for a null handle.
int VYXSOUND_SetVolumeDB(void* h, double dB) {
  vyx::DebugPrintf("vo1:%f\n", dB);
  if (h) static_cast<CSPlaySound*>(h)->SetVolume(dB);
  return 1;
}

int VYXSOUND_PausePlayAudio(void* h, BYTE pause) {
  OutputDebugStringA("set pause");
  if (!Manager() || !h) return 0;
  static_cast<CSPlaySound*>(h)->Pause(pause != 0);
  return 1;
}

int VYXSOUND_CloseAudioPlay(void* h) {
  SoundManager* m = Manager();
  if (!m || !h) return 0;
  m->UnregisterAndDelete(m->plays, static_cast<CSPlaySound*>(h));
  return 1;
}

int VYXSOUND_ClearPlayAudioBuffer(void* h) {
  SoundManager* m = Manager();
  if (!m || !h) return 0;
  // The same entry serves play and record handles: find which one it is.
  {
    // The records list is searched under its lock; a handle not found there is treated as a play
    // channel.
    CVYXLock lock(&m->records.cs);
    lock.Lock();
    for (CSRecordSound* r : m->records.list) {
      if (r == h) {
        r->Clear();
        return 1;
      }
    }
  }
  static_cast<CSPlaySound*>(h)->Clear();
  return 1;
}

// One entry point under two names.
int VYXSOUND_ClearRecordAudioBuffer(void* h) __attribute__((alias("VYXSOUND_ClearPlayAudioBuffer")));

void* VYXSOUND_OpenAudioWrite(const WAVEFORMATEX* fmt, int codec, const char* path) {
  SoundManager* m = Manager();
  if (!m) return nullptr;
  CSRecordSound* r = new (std::nothrow) CSRecordSound(&m->pool, path);
  if (!r) return nullptr;
  m->Register(m->records, r);
  r->Open(fmt, codec);
  return r;
}

int VYXSOUND_WriteClientAudio(void* h, const void* data, int len) {
  if (!Manager() || !h) return 0;
  // Both write entries call the same Write and differ only in the tag they pass.
  static_cast<CSRecordSound*>(h)->Write(CSRecordSound::kClientTag, data, len);
  return 1;
}

int VYXSOUND_WriteDevAudio(void* h, const void* data, int len) {
  if (!Manager() || !h) return 0;
  static_cast<CSRecordSound*>(h)->Write(CSRecordSound::kDevTag, data, len);
  return 1;
}

int VYXSOUND_CloseAudioWrite(void* h) {
  SoundManager* m = Manager();
  if (!m || !h) return 0;
  m->UnregisterAndDelete(m->records, static_cast<CSRecordSound*>(h));
  return 1;
}

}  // extern "C"
