#pragma once
// DVRPlayerSDK: the PLAYER_* playback interface (our stand-in,
// libDVRPlayerSDK.so). Ports 0..255 need no allocation; errors are kept for
// the whole library (PLAYER_GetLastError).
#include <cstdint>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"

extern "C" {

// Frame information of the decode callback. nFrameFormat: 1 planar YUV 4:2:0.
struct PLAYER_FRAME_INFO {
  int32_t nWidth;
  int32_t nHeight;
  int32_t nStamp;
  int32_t nFrameFormat;
  int32_t nFrameRate;
};

typedef void (*PLAYER_DECCBFUN)(int32_t nPort, unsigned char* pBuf, int32_t nSize, PLAYER_FRAME_INFO* pInfo,
                                void* pUser);

VYX_EXPORT BOOL PLAYER_Initialize(void);
VYX_EXPORT BOOL PLAYER_UnInitialize(void);
VYX_EXPORT DWORD PLAYER_GetLastError(void);
VYX_EXPORT BOOL PLAYER_OpenStream(int32_t nPort, unsigned char* pHead, DWORD nSize, DWORD nBufPoolSize);
VYX_EXPORT BOOL PLAYER_CloseStream(int32_t nPort);
// pFrame is where the unit begins (its head), pBuf its bytes; the two may be
// the same buffer.
VYX_EXPORT BOOL PLAYER_InputData(int32_t nPort, unsigned char* pFrame, unsigned char* pBuf, DWORD nSize);
VYX_EXPORT BOOL PLAYER_SetDisplayBufTime(int32_t nPort, DWORD nTime);
VYX_EXPORT BOOL PLAYER_GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight);
VYX_EXPORT BOOL PLAYER_GetBMP(int32_t nPort, unsigned char* pBitmap, DWORD nBufSize, DWORD* pBmpSize);
VYX_EXPORT BOOL PLAYER_RefreshPlay(int32_t nPort);
VYX_EXPORT BOOL PLAYER_Play(int32_t nPort, HWND hWnd);
VYX_EXPORT BOOL PLAYER_Pause(int32_t nPort, DWORD nPause);
VYX_EXPORT BOOL PLAYER_Stop(int32_t nPort);
VYX_EXPORT BOOL PLAYER_SetDecCallBack(int32_t nPort, PLAYER_DECCBFUN DecCBFun, void* pUser);
VYX_EXPORT BOOL PLAYER_OpenFile(int32_t nPort, const char* sFileName);
VYX_EXPORT BOOL PLAYER_CloseFile(int32_t nPort);
VYX_EXPORT float PLAYER_GetPlayPos(int32_t nPort);
VYX_EXPORT BOOL PLAYER_SetPlayPos(int32_t nPort, float fRelativePos);
VYX_EXPORT DWORD PLAYER_GetFileTime(int32_t nPort);
VYX_EXPORT BOOL PLAYER_Fast(int32_t nPort);
VYX_EXPORT BOOL PLAYER_BackFast(int32_t nPort);  // slower
VYX_EXPORT BOOL PLAYER_SetFileEndMsg(int32_t nPort, HWND hWnd, UINT nMsg);
VYX_EXPORT BOOL PLAYER_PlaySound(int32_t nPort);
VYX_EXPORT BOOL PLAYER_StopSound(void);
VYX_EXPORT BOOL PLAYER_SetVolume(int32_t nPort, DWORD nVolume);

}  // extern "C"
