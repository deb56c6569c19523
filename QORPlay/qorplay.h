#pragma once
// QORPlay: decodes and shows the MPEG-4 video of the analytics cameras in a
// caller's window, records it into stream record files, plays those files
// back with pause, speed and seek, takes BMP screenshots and offers an
// on-screen-display layer.
//
// Each open stream or file is a port, an int from 1 to 19 (the lowest free
// number is given out). Every function runs under one module lock, one at a
// time.
//
// Stream record file: an 84-byte stream head followed by frame records back
// to back (u32 length, u32 seconds, u32 microseconds, frame bytes; all
// little-endian). Every frame starts with the MPEG-4 VOP start code 00 00 01 B6.
#include <cstdint>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"

// The 84-byte stream head of the camera client (width, height, framerate,
// 60 configuration bytes, configuration length, 8 reserved bytes). QORPlay
// reads it as bytes; the camera client's header gives the full layout.
struct STREAM_HEAD;

VYX_EXTERN_C int QOR_PLAY_Init();
VYX_EXTERN_C int QOR_PLAY_UnInit();
// Opens a live-stream port showing in hWnd: the port (1..19); -3 no free port;
// -1 out of memory; -2 the port could not be opened. bDirect: frames are
// decoded on the caller's thread; otherwise bytes go through a ring buffer and
// a thread of the port cuts them into records.
VYX_EXTERN_C int QOR_PLAY_OpenStream(HWND hWnd, const STREAM_HEAD* pHead, BOOL bDirect);
// Opens a stream record file for playback, paused at its first record.
VYX_EXTERN_C int QOR_PLAY_OpenFile(HWND hWnd, const char* path);
// Direct mode: pData is one frame record (nLen bytes at most are read).
// Buffered mode: nLen bytes of the record stream. 1 taken, 0 refused.
VYX_EXTERN_C int QOR_PLAY_InputData(int nIndex, const BYTE* pData, int nLen);
VYX_EXTERN_C int QOR_PLAY_CloseStream(int nIndex);
VYX_EXTERN_C int QOR_PLAY_CloseFile(int nIndex);
VYX_EXTERN_C int QOR_PLAY_Play(int nIndex);
VYX_EXTERN_C int QOR_PLAY_Pause(int nIndex);
VYX_EXTERN_C int QOR_PLAY_Stop(int nIndex);
// lSpeed 0: normal; 1..9: 2x..10x; -9..-1: 0.1x..0.9x.
VYX_EXTERN_C int QOR_PLAY_SetPlaySpeed(int nIndex, int lSpeed);
// Seeks to nPos seconds after the first record (0..duration).
VYX_EXTERN_C int QOR_PLAY_SetPos(int nIndex, int nPos);
VYX_EXTERN_C int QOR_PLAY_GetPos(int nIndex);
VYX_EXTERN_C int QOR_PLAY_GetPosCount(int nIndex);
VYX_EXTERN_C int QOR_PLAY_RecordStream(int nIndex, const char* path);
VYX_EXTERN_C int QOR_PLAY_StopRecordStream(int nIndex);
// Writes the next shown picture as a 24-bit top-down BMP.
VYX_EXTERN_C int QOR_PLAY_Screenshots(int nIndex, const char* path);
VYX_EXTERN_C int QOR_PLAY_OpenOsdLayer(int nIndex, BOOL bOpen);
// The OSD drawing context (a vyx::Dc of the window's size; black is
// transparent). While any port's context is held, no port presents.
VYX_EXTERN_C BYTE QOR_PLAY_GetOSDHdc(int nIndex, HDC* phdc);
VYX_EXTERN_C void QOR_PLAY_ReleaseOSDHdc(int nIndex, HDC* phdc, BOOL bCommit);
VYX_EXTERN_C int* QOR_PLAY_GetLastError(int* pError);
