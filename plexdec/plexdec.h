#pragma once
// Plexdec: the host side of the decoder plug-ins. `Plexdec` is the record of one
// loaded plug-in (its module and one pointer per entry point) whose methods
// call into the plug-in under a guard; `PlexdecLoader` finds the plug-ins of a
// folder (<folder>/Decoder_<tag>/Decoder_<tag>.so) and keeps one record per tag.
#include <cstdint>
#include <map>

#include "plugins/include/mdecode.h"
#include "platform/base/export.h"
#include "platform/base/wintypes.h"

typedef void* HINSTANCE;

class VYX_EXPORT Plexdec {
 public:
  typedef mdecode::InitFn PFN_Init;
  typedef mdecode::UninitFn PFN_Uninit;
  typedef mdecode::GetLibraryInfoFn PFN_GetLibraryInfo;
  typedef mdecode::GetLastErrorFn PFN_GetLastError;
  typedef mdecode::CreateHandleFn PFN_CreateHandle;
  typedef mdecode::SetPlayModeFn PFN_SetPlayMode;
  typedef mdecode::SetDisplayModeFn PFN_SetDisplayMode;
  typedef mdecode::DestroyHandleFn PFN_DestroyHandle;
  typedef mdecode::OpenStreamFn PFN_OpenStream;
  typedef mdecode::CloseStreamFn PFN_CloseStream;
  typedef mdecode::InputDataFn PFN_InputData;
  typedef mdecode::SetBufferFn PFN_SetBuffer;
  typedef mdecode::ResetBufferFn PFN_ResetBuffer;
  typedef mdecode::SetVideoWndFn PFN_SetVideoWnd;
  typedef mdecode::GetPictureSizeFn PFN_GetPictureSize;
  typedef mdecode::SnapFn PFN_Snap;
  typedef mdecode::RefreshFn PFN_Refresh;
  typedef mdecode::PlayFn PFN_Play;
  typedef mdecode::PauseFn PFN_Pause;
  typedef mdecode::StopFn PFN_Stop;
  typedef mdecode::SetDecodeCallbackFn PFN_SetDecodeCallback;
  typedef mdecode::SetDrawCallbackFn PFN_SetDrawCallback;
  typedef mdecode::OpenFileFn PFN_OpenFile;
  typedef mdecode::CloseFileFn PFN_CloseFile;
  typedef mdecode::GetPosFn PFN_GetPos;
  typedef mdecode::SetPosFn PFN_SetPos;
  typedef mdecode::GetDurationFn PFN_GetDuration;
  typedef mdecode::SetScaleFn PFN_SetScale;
  typedef mdecode::GetScaleFn PFN_GetScale;
  typedef mdecode::SetFileEndMsgFn PFN_SetFileEndMsg;
  typedef mdecode::OpenSoundFn PFN_OpenSound;
  typedef mdecode::CloseSoundFn PFN_CloseSound;
  typedef mdecode::SetVolumeFn PFN_SetVolume;
  typedef mdecode::GetVolumeFn PFN_GetVolume;
  typedef mdecode::OpenRecordFn PFN_OpenRecord;
  typedef mdecode::WriteRecordPropFn PFN_WriteRecordProp;
  typedef mdecode::WriteRecordDataFn PFN_WriteRecordData;
  typedef mdecode::CloseRecordFn PFN_CloseRecord;
  typedef mdecode::GetColorFn PFN_GetColor;
  typedef mdecode::SetColorFn PFN_SetColor;
  typedef mdecode::SetDisplayRegionFn PFN_SetDisplayRegion;
  typedef mdecode::SetRotateAngleFn PFN_SetRotateAngle;

  Plexdec();
  Plexdec(const Plexdec& other) = default;
  Plexdec& operator=(const Plexdec& other) = default;
  ~Plexdec() = default;

  // Keeps the module and resolves the entry points; true when at least one
  // name resolved.
  bool load(HINSTANCE module);
  // Frees the module (for every copy of the record) and clears the handle.
  void unload();
  bool isValid() const { return m_module != nullptr; }
  void* getLibraryHandle() const { return m_module; }
  static const char* getErrorText(long code);

  int Init();
  void Uninit();
  int GetLibraryInfo(MDecode_Info* info);
  long GetLastError(void* h);
  void* CreateHandle();
  int SetPlayMode(void* h, int mode);
  int SetDisplayMode(void* h, int mode);
  void DestroyHandle(void* h);
  int OpenStream(void* h, const unsigned char* header, int len);
  void CloseStream(void* h);
  int InputData(void* h, const unsigned char* data, uint32_t len, int type, uint64_t timestamp, int frameRate);
  int SetBuffer(void* h, int count);
  int ResetBuffer(void* h);
  int SetVideoWnd(void* h, HWND wnd);
  int GetPictureSize(void* h, int* width, int* height);
  int Snap(void* h, const char* path);
  void Refresh(void* h);
  int Play(void* h);
  int Pause(void* h, int pause);
  int Stop(void* h);
  void SetDecodeCallback(void* h, MDecode_DecodeCallback cb, void* user);
  void SetDrawCallback(void* h, MDecode_DrawCallback cb, void* user);
  int OpenFile(void* h, const char* path);
  void CloseFile(void* h);
  double GetPos(void* h);
  int SetPos(void* h, double pos);
  int GetDuration(void* h, double* duration);
  int SetScale(void* h, double speed);
  int GetScale(void* h, double* speed);
  int SetFileEndMsg(void* h, HWND wnd, unsigned int msg);
  int OpenSound(void* h);
  int CloseSound(void* h);
  int SetVolume(void* h, uint32_t volume);
  int GetVolume(void* h, uint32_t* volume);
  void* OpenRecord(const char* path);
  int WriteRecordProp(void* record, const unsigned char* data, uint32_t len, int type);
  int WriteRecordData(void* record, const unsigned char* data, uint32_t len, int type);
  void CloseRecord(void* record);
  int GetColor(void* h, int* a, int* b, int* c);
  int SetColor(void* h, int a, int b, int c);
  int SetDisplayRegion(void* h, uint32_t region, RECT* rect, HWND wnd, int enable);
  int SetRotateAngle(void* h, int angle);

 private:
  bool loadFunction();

  HINSTANCE m_module;
  PFN_Init m_Init;
  PFN_Uninit m_Uninit;
  PFN_GetLibraryInfo m_GetLibraryInfo;
  PFN_GetLastError m_GetLastError;
  PFN_CreateHandle m_CreateHandle;
  PFN_SetPlayMode m_SetPlayMode;
  PFN_SetDisplayMode m_SetDisplayMode;
  PFN_DestroyHandle m_DestroyHandle;
  PFN_OpenStream m_OpenStream;
  PFN_CloseStream m_CloseStream;
  PFN_InputData m_InputData;
  PFN_SetBuffer m_SetBuffer;
  PFN_ResetBuffer m_ResetBuffer;
  PFN_SetVideoWnd m_SetVideoWnd;
  PFN_GetPictureSize m_GetPictureSize;
  PFN_Snap m_Snap;
  PFN_Refresh m_Refresh;
  PFN_Play m_Play;
  PFN_Pause m_Pause;
  PFN_Stop m_Stop;
  PFN_SetDecodeCallback m_SetDecodeCallback;
  PFN_SetDrawCallback m_SetDrawCallback;
  PFN_OpenFile m_OpenFile;
  PFN_CloseFile m_CloseFile;
  PFN_GetPos m_GetPos;
  PFN_SetPos m_SetPos;
  PFN_GetDuration m_GetDuration;
  PFN_SetScale m_SetScale;
  PFN_GetScale m_GetScale;
  PFN_SetFileEndMsg m_SetFileEndMsg;
  PFN_OpenSound m_OpenSound;
  PFN_CloseSound m_CloseSound;
  PFN_SetVolume m_SetVolume;
  PFN_GetVolume m_GetVolume;
  PFN_OpenRecord m_OpenRecord;
  PFN_WriteRecordProp m_WriteRecordProp;
  PFN_WriteRecordData m_WriteRecordData;
  PFN_CloseRecord m_CloseRecord;
  PFN_GetColor m_GetColor;
  PFN_SetColor m_SetColor;
  PFN_SetDisplayRegion m_SetDisplayRegion;
  PFN_SetRotateAngle m_SetRotateAngle;
};

class PlexdecLoaderImpl;

class VYX_EXPORT PlexdecLoader {
 public:
  PlexdecLoader();
  ~PlexdecLoader();
  PlexdecLoader(const PlexdecLoader&) = delete;
  PlexdecLoader& operator=(const PlexdecLoader&) = delete;

  // Loads every Decoder_<tag> plug-in of `folder`; false only when the folder
  // cannot be listed. Tags already loaded are kept.
  bool load(const char* folder);
  // Both first wait until the media file players destroyed from inside
  // their own callbacks are released (see MediaFilePlayer). Called from
  // inside any media file player's callback both refuse (false, and a debug
  // line): the plug-in is inside that very call, and the players released
  // wait for the callback to return. End the plug-ins from another thread.
  bool unload();
  void init();
  bool uninit();
  bool find(int tag, Plexdec& out) const;
  bool exists(int tag) const;
  unsigned size() const;
  int getTag(unsigned index) const;
  // Loads only the plug-in of `tag` from `folder` into `out`; the caller owns
  // its module.
  static bool findDecoder(const char* folder, int tag, Plexdec& out);

 private:
  PlexdecLoaderImpl* m_impl;
};
