/*
 * Declares the C entry points of the PlayM4 playback interface, the frame record handed to decode
 * callbacks and the three callback types. A caller takes a port with PlayM4_GetPort, opens it
 * either with PlayM4_OpenStream fed by PlayM4_InputData or with PlayM4_OpenFile, and then calls
 * PlayM4_Play; the engine refuses to play a port that has nothing open. Hooks and settings belong
 * to one port, and PlayM4_FreePort stops playback, closes what is open and clears the hooks.
 */
#pragma once
// PlayCtrl: the PlayM4_* playback interface (our stand-in, libPlayCtrl.so).
// Ports are 0..499; results are TRUE/FALSE with PlayM4_GetLastError per port.
#include <cstdint>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"

extern "C" {

// Frame information of the decode callback. type: 3 planar YUV 4:2:0, 7 BGRA.
struct PLAYM4_FRAME_INFO {
  int32_t nWidth;
  int32_t nHeight;
  // Milliseconds: for streams it grows by one frame interval per picture, and for files it comes
  // from the playing position.
  int32_t nStamp;
  // Filled from the engine's frame type through the shim's frameType.
  int32_t nType;
  // Frames per second, rounded.
  int32_t nFrameRate;
};

// Runs on the port's playback thread, and pBuf holds packed I420 planes. Both reserved arguments
// are always 0. It cannot stop, close or free its own port, because those calls fail from there.
typedef void (*PLAYM4_DECCBFUN)(int32_t nPort, char* pBuf, int32_t nSize, PLAYM4_FRAME_INFO* pFrameInfo,
                                int32_t nReserved1, int32_t nReserved2);
// Called on the playback thread with a device context over the picture before it reaches the
// window; nUser is the value given to PlayM4_RegisterDrawFun.
typedef void (*PLAYM4_DRAWFUN)(int32_t nPort, HDC hDc, int32_t nUser);
// Called at once, on the calling thread, from PlayM4_SetFileRefCallBack.
typedef void (*PLAYM4_FILEREFFUN)(int32_t nPort, void* pUser);

VYX_EXPORT BOOL PlayM4_InitDDraw(HWND hWnd);
VYX_EXPORT BOOL PlayM4_RealeseDDraw(void);
// Takes the lowest free port.
VYX_EXPORT BOOL PlayM4_GetPort(int32_t* nPort);
VYX_EXPORT BOOL PlayM4_FreePort(int32_t nPort);
VYX_EXPORT DWORD PlayM4_GetLastError(int32_t nPort);
VYX_EXPORT BOOL PlayM4_SetStreamOpenMode(int32_t nPort, DWORD nMode);
VYX_EXPORT BOOL PlayM4_OpenStream(int32_t nPort, unsigned char* pFileHeadBuf, DWORD nSize, DWORD nBufPoolSize);
VYX_EXPORT BOOL PlayM4_CloseStream(int32_t nPort);
VYX_EXPORT BOOL PlayM4_InputData(int32_t nPort, unsigned char* pBuf, DWORD nSize);
VYX_EXPORT BOOL PlayM4_SetDisplayBuf(int32_t nPort, DWORD nNum);
VYX_EXPORT BOOL PlayM4_ResetSourceBuffer(int32_t nPort);
VYX_EXPORT BOOL PlayM4_GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight);
VYX_EXPORT BOOL PlayM4_GetBMP(int32_t nPort, unsigned char* pBitmap, DWORD nBufSize, DWORD* pBmpSize);
VYX_EXPORT BOOL PlayM4_GetJPEG(int32_t nPort, unsigned char* pJpeg, DWORD nBufSize, DWORD* pJpegSize);
VYX_EXPORT BOOL PlayM4_RefreshPlay(int32_t nPort);
VYX_EXPORT BOOL PlayM4_Play(int32_t nPort, HWND hWnd);
VYX_EXPORT BOOL PlayM4_Pause(int32_t nPort, DWORD nPause);
VYX_EXPORT BOOL PlayM4_Stop(int32_t nPort);
VYX_EXPORT BOOL PlayM4_SetDecCallBack(int32_t nPort, PLAYM4_DECCBFUN DecCBFun);
VYX_EXPORT BOOL PlayM4_RegisterDrawFun(int32_t nPort, PLAYM4_DRAWFUN DrawFun, int32_t nUser);
VYX_EXPORT BOOL PlayM4_OpenFile(int32_t nPort, const char* sFileName);
VYX_EXPORT BOOL PlayM4_SetFileRefCallBack(int32_t nPort, PLAYM4_FILEREFFUN pFileRefDone, void* pUser);
VYX_EXPORT BOOL PlayM4_CloseFile(int32_t nPort);
VYX_EXPORT float PlayM4_GetPlayPos(int32_t nPort);
VYX_EXPORT BOOL PlayM4_SetPlayPos(int32_t nPort, float fRelativePos);
VYX_EXPORT DWORD PlayM4_GetFileTime(int32_t nPort);
VYX_EXPORT BOOL PlayM4_Fast(int32_t nPort);
VYX_EXPORT BOOL PlayM4_Slow(int32_t nPort);
VYX_EXPORT BOOL PlayM4_SetFileEndMsg(int32_t nPort, HWND hWnd, UINT nMsg);
VYX_EXPORT BOOL PlayM4_PlaySoundShare(int32_t nPort);
VYX_EXPORT BOOL PlayM4_StopSoundShare(int32_t nPort);
// The engine accepts 0 to 0xFFFF, so every uint16_t value is valid.
VYX_EXPORT BOOL PlayM4_SetVolume(int32_t nPort, uint16_t nVolume);
VYX_EXPORT DWORD PlayM4_GetVolume(int32_t nPort);
VYX_EXPORT BOOL PlayM4_SetDisplayRegion(int32_t nPort, DWORD nRegionNum, RECT* pSrcRect, HWND hDestWnd, BOOL bEnable);
VYX_EXPORT BOOL PlayM4_SetRotateAngle(int32_t nPort, DWORD nRegionNum, DWORD dwType);

}  // extern "C"
