#pragma once
// PlayEngine: the player's one road to the playback engine. Every VYXP_ call
// of the player goes through Engine(), which calls the engine itself unless a
// test has put a stand-in in its place with SetPlayEngine.
#include "playsdk/vyxplaysdk.h"

class PlayEngine {
 public:
  virtual ~PlayEngine() = default;
  // The engine's opens read no disk (a stand-in): the bar opens on the
  // window's thread and has the result at once.
  virtual bool OpensAtOnce() { return false; }
  virtual int OpenBlockFile(const char* path, VYXP_HANDLE& h, int channel, PlayNotifyCallback cb, void* user) {
    return VYXP_OpenBlockFile(path, h, channel, cb, user);
  }
  virtual int OpenBlockFileByCompress(const char* path, VYXP_HANDLE& h, int channel, PlayNotifyCallback cb,
                                      void* user) {
    return VYXP_OpenBlockFileByCompress(path, h, channel, cb, user);
  }
  virtual int OpenBlockFileArray(void* span, VYXP_HANDLE& h, PlayNotifyCallback cb, void* user) {
    return VYXP_OpenBlockFileArray(span, h, cb, user);
  }
  virtual PLAY_ECRTYPE GetEcrType(VYXP_HANDLE h) { return VYXP_GetEcrType(h); }
  virtual int CloseFile(VYXP_HANDLE h) { return VYXP_CloseFile(h); }
  virtual int Play(VYXP_HANDLE h, HWND wnd) { return VYXP_Play(h, wnd); }
  virtual int Pause(VYXP_HANDLE h, int pause) { return VYXP_Pause(h, pause); }
  virtual int Stop(VYXP_HANDLE h) { return VYXP_Stop(h); }
  virtual int Fast(VYXP_HANDLE h) { return VYXP_Fast(h); }
  virtual int Slow(VYXP_HANDLE h) { return VYXP_Slow(h); }
  virtual int OneByOne(VYXP_HANDLE h) { return VYXP_OneByOne(h); }
  virtual int GetPlaySpeed(VYXP_HANDLE h) { return VYXP_GetPlaySpeed(h); }
  virtual uint32_t GetStartTime(VYXP_HANDLE h) { return VYXP_GetStartTime(h); }
  virtual uint32_t GetEndTime(VYXP_HANDLE h) { return VYXP_GetEndTime(h); }
  virtual uint32_t GetCurTime(VYXP_HANDLE h) { return VYXP_GetCurTime(h); }
  virtual uint32_t GetCurChannel(VYXP_HANDLE h) { return VYXP_GetCurChannel(h); }
  virtual uint32_t GetWidth(VYXP_HANDLE h) { return VYXP_GetWidth(h); }
  virtual uint32_t GetHeight(VYXP_HANDLE h) { return VYXP_GetHeight(h); }
  virtual int SetPlayTime(VYXP_HANDLE h, uint32_t t) { return VYXP_SetPlayTime(h, t); }
  virtual int GetPosition(VYXP_HANDLE h, char* text) { return VYXP_GetPosition(h, text); }
  virtual float GetBuildIndex(VYXP_HANDLE h) { return VYXP_GetBuildIndex(h); }
  virtual int PlaySound(VYXP_HANDLE h) { return VYXP_PlaySound(h); }
  virtual int StopSound(VYXP_HANDLE h) { return VYXP_StopSound(h); }
  virtual int SetVolume(VYXP_HANDLE h, uint16_t v) { return VYXP_SetVolume(h, v); }
  virtual int GetPicture(VYXP_HANDLE h, const char* path) { return VYXP_GetPicture(h, path); }
  virtual int Synchronization(bool on) { return VYXP_Synchronization(on); }
  virtual uint32_t GetSyncTime() { return VYXP_GetSyncTime(); }
  virtual int SetVideoFormat(int format) { return VYXP_SetVideoFormat(format); }
  virtual int GetVideoFormat(const char* path) { return VYXP_GetVideoFormat(path); }
};

// The engine in use; SetPlayEngine(nullptr) returns to the real one.
PlayEngine& Engine();
void SetPlayEngine(PlayEngine* engine);
