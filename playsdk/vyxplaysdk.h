#pragma once
// The playback engine of the player: opens recordings, plays them into a
// window and answers the player's questions about them. One play handle
// (above 0 when open) per recording.
//
// Times are recorder times in seconds; speeds are steps -4..4 (0 normal).
#include <cstdint>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"

typedef int32_t VYXP_HANDLE;
typedef int PLAY_ECRTYPE;

// Play notifications: (handle, current time, user value). May come on an
// engine thread.
typedef void (*PlayNotifyCallback)(VYXP_HANDLE handle, uint32_t time, void* user);

extern "C" {
// Opens a recording file. `channel` is the block's channel for a block of the
// disk index, 0 for a file opened by path. 0 = failure.
VYX_EXPORT int VYXP_OpenBlockFile(const char* path, VYXP_HANDLE& handle, int channel, PlayNotifyCallback callback,
                                  void* user);
// The same, for the compressed open.
VYX_EXPORT int VYXP_OpenBlockFileByCompress(const char* path, VYXP_HANDLE& handle, int channel,
                                            PlayNotifyCallback callback, void* user);
// Opens a recorded span (a CTimeSpanRec*) played as one recording.
VYX_EXPORT int VYXP_OpenBlockFileArray(void* span, VYXP_HANDLE& handle, PlayNotifyCallback callback, void* user);
VYX_EXPORT PLAY_ECRTYPE VYXP_GetEcrType(VYXP_HANDLE handle);
// Non-zero when closed.
VYX_EXPORT int VYXP_CloseFile(VYXP_HANDLE handle);
// Plays into a window; 0 = failure.
VYX_EXPORT int VYXP_Play(VYXP_HANDLE handle, HWND window);
VYX_EXPORT int VYXP_Pause(VYXP_HANDLE handle, int pause);
// 0 = failure (the caller leaves the slot open).
VYX_EXPORT int VYXP_Stop(VYXP_HANDLE handle);
// The new speed step.
VYX_EXPORT int VYXP_Fast(VYXP_HANDLE handle);
VYX_EXPORT int VYXP_Slow(VYXP_HANDLE handle);
VYX_EXPORT int VYXP_OneByOne(VYXP_HANDLE handle);
VYX_EXPORT int VYXP_GetPlaySpeed(VYXP_HANDLE handle);
VYX_EXPORT uint32_t VYXP_GetStartTime(VYXP_HANDLE handle);
VYX_EXPORT uint32_t VYXP_GetEndTime(VYXP_HANDLE handle);
VYX_EXPORT uint32_t VYXP_GetCurTime(VYXP_HANDLE handle);
VYX_EXPORT uint32_t VYXP_GetCurChannel(VYXP_HANDLE handle);
VYX_EXPORT uint32_t VYXP_GetWidth(VYXP_HANDLE handle);
VYX_EXPORT uint32_t VYXP_GetHeight(VYXP_HANDLE handle);
VYX_EXPORT int VYXP_SetPlayTime(VYXP_HANDLE handle, uint32_t time);
// Fills a 1024-byte buffer with the position text; empty = none.
VYX_EXPORT int VYXP_GetPosition(VYXP_HANDLE handle, char* text);
// Index-building progress, 0..1.
VYX_EXPORT float VYXP_GetBuildIndex(VYXP_HANDLE handle);
VYX_EXPORT int VYXP_PlaySound(VYXP_HANDLE handle);
VYX_EXPORT int VYXP_StopSound(VYXP_HANDLE handle);
VYX_EXPORT int VYXP_SetVolume(VYXP_HANDLE handle, uint16_t volume);
// Writes the current picture as a BMP file.
VYX_EXPORT int VYXP_GetPicture(VYXP_HANDLE handle, const char* path);
// Time-synchronised play of the open handles on or off.
VYX_EXPORT int VYXP_Synchronization(bool on);
// The shared time of synchronised play, which runs on while a pane waits in a
// gap of its recording or for its start; 0 while play is not synchronised.
VYX_EXPORT uint32_t VYXP_GetSyncTime();
// 0 automatic, 1 H.264, 2 H.265.
VYX_EXPORT int VYXP_SetVideoFormat(int format);
VYX_EXPORT int VYXP_GetVideoFormat(const char* path);
}
