#pragma once
// dhplay: a playback interface whose functions are bound by number (our
// stand-in, libdhplay.so). Function n is exported as dhplay_ord_<n>; callers
// use the DHPLAY_ORD(n) name. Ports are 0..500.
#include <cstdint>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"

#define DHPLAY_ORD(n) dhplay_ord_##n

extern "C" {

// Frame information of the decode callback. nType: 3 planar YUV 4:2:0, 7 BGRA.
struct DHPLAY_FRAME_INFO {
  int32_t nWidth;
  int32_t nHeight;
  int32_t nStamp;
  int32_t nType;
  int32_t nFrameRate;
};

typedef void (*DHPLAY_DECCBFUN)(int32_t nPort, char* pBuf, int32_t nSize, DHPLAY_FRAME_INFO* pFrameInfo,
                                int32_t nReserved1, int32_t nReserved2);
typedef void (*DHPLAY_DRAWFUN)(int32_t nPort, HDC hDc, int32_t nUser);

VYX_EXPORT BOOL DHPLAY_ORD(1)(HWND hWnd);                             // init display
VYX_EXPORT BOOL DHPLAY_ORD(2)(void);                                  // release display
VYX_EXPORT BOOL DHPLAY_ORD(3)(int32_t nPort, const char* sFileName);  // open file
VYX_EXPORT BOOL DHPLAY_ORD(4)(int32_t nPort);                         // close file
VYX_EXPORT BOOL DHPLAY_ORD(5)(int32_t nPort, HWND hWnd);              // play
VYX_EXPORT BOOL DHPLAY_ORD(6)(int32_t nPort);                         // stop
VYX_EXPORT BOOL DHPLAY_ORD(7)(int32_t nPort, DWORD nPause);           // pause
VYX_EXPORT BOOL DHPLAY_ORD(8)(int32_t nPort);                         // faster
VYX_EXPORT BOOL DHPLAY_ORD(9)(int32_t nPort);                         // slower
VYX_EXPORT BOOL DHPLAY_ORD(11)(int32_t nPort, float fRelativePos);    // set position
VYX_EXPORT float DHPLAY_ORD(12)(int32_t nPort);                       // position
VYX_EXPORT BOOL DHPLAY_ORD(13)(int32_t nPort, HWND hWnd, UINT nMsg);  // file end message
VYX_EXPORT BOOL DHPLAY_ORD(14)(int32_t nPort, uint16_t nVolume);      // set volume
VYX_EXPORT BOOL DHPLAY_ORD(17)(int32_t nPort, unsigned char* pFileHeadBuf, DWORD nSize,
                               DWORD nBufPoolSize);                                // open stream
VYX_EXPORT BOOL DHPLAY_ORD(18)(int32_t nPort, unsigned char* pBuf, DWORD nSize);   // input data
VYX_EXPORT BOOL DHPLAY_ORD(19)(int32_t nPort);                                     // close stream
VYX_EXPORT DWORD DHPLAY_ORD(21)(int32_t nPort);                                    // file time in seconds
VYX_EXPORT BOOL DHPLAY_ORD(26)(int32_t nPort, DHPLAY_DECCBFUN DecCBFun);           // decode callback
VYX_EXPORT BOOL DHPLAY_ORD(34)(int32_t nPort, DWORD nMode);                        // stream open mode
VYX_EXPORT DWORD DHPLAY_ORD(37)(int32_t nPort);                                    // last error
VYX_EXPORT BOOL DHPLAY_ORD(38)(int32_t nPort);                                     // refresh
VYX_EXPORT BOOL DHPLAY_ORD(40)(int32_t nPort, int32_t* pWidth, int32_t* pHeight);  // picture size
VYX_EXPORT BOOL DHPLAY_ORD(42)(int32_t nPort);                                     // sound on
VYX_EXPORT BOOL DHPLAY_ORD(43)(int32_t nPort);                                     // sound off
VYX_EXPORT DWORD DHPLAY_ORD(47)(int32_t nPort);                                    // volume
VYX_EXPORT BOOL DHPLAY_ORD(50)(int32_t nPort);                                     // reset buffers
VYX_EXPORT BOOL DHPLAY_ORD(53)(int32_t nPort, DWORD nNum);                         // display buffers
VYX_EXPORT BOOL DHPLAY_ORD(70)(int32_t nPort, DWORD nRegionNum, RECT* pSrcRect, HWND hDestWnd, BOOL bEnable);
VYX_EXPORT BOOL DHPLAY_ORD(79)(int32_t nPort, DHPLAY_DRAWFUN DrawFun, int32_t nUser);  // draw callback
VYX_EXPORT BOOL DHPLAY_ORD(110)(int32_t nPort, int32_t nRotate);                       // rotation 0..3
VYX_EXPORT BOOL DHPLAY_ORD(111)(int32_t* nPort);                                       // get a free port
VYX_EXPORT BOOL DHPLAY_ORD(112)(int32_t nPort);                                        // give a port back
VYX_EXPORT BOOL DHPLAY_ORD(114)(int32_t nPort, unsigned char* pBmpBuf, DWORD dwBufSize, DWORD* pBmpSize);
VYX_EXPORT BOOL DHPLAY_ORD(115)(int32_t nPort, unsigned char* pJpegBuf, DWORD dwBufSize, DWORD* pJpegSize,
                                int nQuality);

}  // extern "C"
