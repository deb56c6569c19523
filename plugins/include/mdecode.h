#pragma once
// The decoder plug-in interface.
//
// Every decoder plug-in is a shared object <folder>/Decoder_<tag>/Decoder_<tag>.so
// exporting the flat C functions below under their plain names; the host
// resolves them at run time (MDecodeEntries lists them in the host's order).
//
// Conventions:
// - A plug-in handle is a void* holding a small integer (1..299 in the FFmpeg
//   plug-ins); 0 is never valid. A record handle (MDecode_OpenRecord) is an
//   open FILE*.
// - Results are 1 for success and 0 for failure unless said otherwise. A
//   failing entry sets the plug-in's last error number (MDecodeError); no entry
//   clears it.
// - Lengths and counts that are 32-bit in the interface are uint32_t here.
// - Nothing throws across the interface.
#include <cstdint>

#include "platform/base/wintypes.h"

extern "C" {

// Library information: three NUL-terminated texts of 128 bytes each.
struct MDecode_Info {
  char version[128];  // "1.0"
  char maker[128];    // "ZW"
  char codec[128];    // "H264" (also in the HEVC plug-in), or the SDK's vendor
};

// A decoded picture handed to the decode callback; the record and the bytes it
// points to belong to the plug-in and are valid only during the call.
struct MDecode_Picture {
  const unsigned char* data;
  int32_t size;  // type 3: bytes of the three packed planes; type 2: bytes of one row
  int32_t width;
  int32_t height;
  int32_t type;  // MDecodePictureType
};

enum MDecodePictureType : int32_t {
  MDECODE_PICTURE_OTHER = 0,   // any other layout (adapters only)
  MDECODE_PICTURE_BGRA = 2,    // 32-bit BGRA rows, top row first
  MDECODE_PICTURE_YUV420 = 3,  // Y (w x h), U and V ((w/2) x (h/2)), rows packed
};

// The callbacks run on the thread that draws (the decoding thread, or the
// window's thread and MDecode_Refresh's caller when they draw again). They
// may call the plug-in's entries, queries included, while other threads
// decode, refresh or repaint. In Decoder_98/99 what would wait for the
// drawing a callback is part of is refused for its own handle: closing,
// replacing or destroying it, and stopping a file player; a refresh of the
// frame being drawn does nothing, and a snapshot answers 0 at once (the next
// picture serves it). The vendors' SDKs refuse to stop or close a channel
// from its own callbacks.
typedef void (*MDecode_DecodeCallback)(void* handle, MDecode_Picture* picture, void* user);
typedef void (*MDecode_DrawCallback)(void* handle, HDC dc, HWND wnd, void* user);

// Media data types: the type of every unit given to MDecode_InputData (also
// the chunk types of the .nvm container).
enum MediaDataType : int32_t {
  MEDIA_AUDIO_ULAW = 1,
  MEDIA_AUDIO_OPUS = 3,
  MEDIA_AUDIO_ALAW = 8,
  MEDIA_AUDIO_ALAW_16K = 21,
  MEDIA_AUDIO_ADPCM_16K = 22,
  MEDIA_TIMED_DATA = 25,
  MEDIA_VIDEO_FIRST = 32,  // 32..36: video elementary stream bytes (32 is also the stored stream header)
  MEDIA_VIDEO_LAST = 36,
  MEDIA_DETECTION_RECT = 80,  // container only
  MEDIA_CONTAINER_TAIL = 81,  // container only
};

inline bool MDecodeIsVideoType(int type) { return type >= MEDIA_VIDEO_FIRST && type <= MEDIA_VIDEO_LAST; }
inline bool MDecodeIsAudioType(int type) {
  return type == MEDIA_AUDIO_ULAW || type == MEDIA_AUDIO_OPUS || type == MEDIA_AUDIO_ALAW ||
         type == MEDIA_AUDIO_ALAW_16K || type == MEDIA_AUDIO_ADPCM_16K;
}

// Last error numbers.
enum MDecodeError : int32_t {
  MDECODE_ERR_NULL_POINTER = 2,
  MDECODE_ERR_BAD_HANDLE = 3,
  MDECODE_ERR_NO_VOLUME = 8,
  MDECODE_ERR_OPEN_FILE = 12,
  MDECODE_ERR_NO_SLOT = 16,
};

// Play modes (MDecode_SetPlayMode) and display modes (MDecode_SetDisplayMode).
enum { MDECODE_MODE_STREAM = 0, MDECODE_MODE_FILE = 1 };
enum { MDECODE_DISPLAY_ACCELERATED = 0, MDECODE_DISPLAY_GDI = 1 };

// The 4-byte stream header holding this value switches smoothing on.
enum { MDECODE_SMOOTHING_HEADER = 100 };

// The entry points, in the host's order.
int MDecode_Init(void);
void MDecode_Uninit(void);
int MDecode_GetLibraryInfo(MDecode_Info* info);
int32_t MDecode_GetLastError(void* h);
void* MDecode_CreateHandle(void);
int MDecode_SetPlayMode(void* h, int mode);
int MDecode_SetDisplayMode(void* h, int mode);
void MDecode_DestroyHandle(void* h);
int MDecode_OpenStream(void* h, const unsigned char* header, int len);
void MDecode_CloseStream(void* h);
// timestamp: milliseconds since 1970-01-01 UTC; frameRate: frames per second, 0 when unknown.
int MDecode_InputData(void* h, const unsigned char* data, uint32_t len, int type, uint64_t timestamp, int frameRate);
int MDecode_SetBuffer(void* h, int count);
int MDecode_ResetBuffer(void* h);
int MDecode_SetVideoWnd(void* h, HWND wnd);
int MDecode_GetPictureSize(void* h, int* width, int* height);
int MDecode_Snap(void* h, const char* path);
void MDecode_Refresh(void* h);
int MDecode_Play(void* h);
int MDecode_Pause(void* h, int pause);
int MDecode_Stop(void* h);
void MDecode_SetDecodeCallback(void* h, MDecode_DecodeCallback cb, void* user);
void MDecode_SetDrawCallback(void* h, MDecode_DrawCallback cb, void* user);
int MDecode_OpenFile(void* h, const char* path);
void MDecode_CloseFile(void* h);
double MDecode_GetPos(void* h);
int MDecode_SetPos(void* h, double pos);
int MDecode_GetDuration(void* h, double* duration);
int MDecode_SetScale(void* h, double speed);
int MDecode_GetScale(void* h, double* speed);
int MDecode_SetFileEndMsg(void* h, HWND wnd, unsigned int msg);
int MDecode_OpenSound(void* h);
int MDecode_CloseSound(void* h);
int MDecode_SetVolume(void* h, uint32_t volume);
int MDecode_GetVolume(void* h, uint32_t* volume);
void* MDecode_OpenRecord(const char* path);
int MDecode_WriteRecordProp(void* record, const unsigned char* data, uint32_t len, int type);
int MDecode_WriteRecordData(void* record, const unsigned char* data, uint32_t len, int type);
void MDecode_CloseRecord(void* record);
// MDecode_GetColor and MDecode_SetColor are names of the host's record only;
// no plug-in exports them.
int MDecode_GetColor(void* h, int* brightness, int* contrast, int* saturation);
int MDecode_SetColor(void* h, int brightness, int contrast, int saturation);
int MDecode_SetDisplayRegion(void* h, uint32_t region, RECT* rect, HWND wnd, int enable);
int MDecode_SetRotateAngle(void* h, int angle);

}  // extern "C"

// Function-pointer types of the entries, for hosts that resolve them.
namespace mdecode {
using InitFn = decltype(&MDecode_Init);
using UninitFn = decltype(&MDecode_Uninit);
using GetLibraryInfoFn = decltype(&MDecode_GetLibraryInfo);
using GetLastErrorFn = decltype(&MDecode_GetLastError);
using CreateHandleFn = decltype(&MDecode_CreateHandle);
using SetPlayModeFn = decltype(&MDecode_SetPlayMode);
using SetDisplayModeFn = decltype(&MDecode_SetDisplayMode);
using DestroyHandleFn = decltype(&MDecode_DestroyHandle);
using OpenStreamFn = decltype(&MDecode_OpenStream);
using CloseStreamFn = decltype(&MDecode_CloseStream);
using InputDataFn = decltype(&MDecode_InputData);
using SetBufferFn = decltype(&MDecode_SetBuffer);
using ResetBufferFn = decltype(&MDecode_ResetBuffer);
using SetVideoWndFn = decltype(&MDecode_SetVideoWnd);
using GetPictureSizeFn = decltype(&MDecode_GetPictureSize);
using SnapFn = decltype(&MDecode_Snap);
using RefreshFn = decltype(&MDecode_Refresh);
using PlayFn = decltype(&MDecode_Play);
using PauseFn = decltype(&MDecode_Pause);
using StopFn = decltype(&MDecode_Stop);
using SetDecodeCallbackFn = decltype(&MDecode_SetDecodeCallback);
using SetDrawCallbackFn = decltype(&MDecode_SetDrawCallback);
using OpenFileFn = decltype(&MDecode_OpenFile);
using CloseFileFn = decltype(&MDecode_CloseFile);
using GetPosFn = decltype(&MDecode_GetPos);
using SetPosFn = decltype(&MDecode_SetPos);
using GetDurationFn = decltype(&MDecode_GetDuration);
using SetScaleFn = decltype(&MDecode_SetScale);
using GetScaleFn = decltype(&MDecode_GetScale);
using SetFileEndMsgFn = decltype(&MDecode_SetFileEndMsg);
using OpenSoundFn = decltype(&MDecode_OpenSound);
using CloseSoundFn = decltype(&MDecode_CloseSound);
using SetVolumeFn = decltype(&MDecode_SetVolume);
using GetVolumeFn = decltype(&MDecode_GetVolume);
using OpenRecordFn = decltype(&MDecode_OpenRecord);
using WriteRecordPropFn = decltype(&MDecode_WriteRecordProp);
using WriteRecordDataFn = decltype(&MDecode_WriteRecordData);
using CloseRecordFn = decltype(&MDecode_CloseRecord);
using GetColorFn = decltype(&MDecode_GetColor);
using SetColorFn = decltype(&MDecode_SetColor);
using SetDisplayRegionFn = decltype(&MDecode_SetDisplayRegion);
using SetRotateAngleFn = decltype(&MDecode_SetRotateAngle);

// Entry names in the host's order (42 names).
inline constexpr const char* kEntryNames[] = {"MDecode_Init",
                                              "MDecode_Uninit",
                                              "MDecode_GetLibraryInfo",
                                              "MDecode_GetLastError",
                                              "MDecode_CreateHandle",
                                              "MDecode_SetPlayMode",
                                              "MDecode_SetDisplayMode",
                                              "MDecode_DestroyHandle",
                                              "MDecode_OpenStream",
                                              "MDecode_CloseStream",
                                              "MDecode_InputData",
                                              "MDecode_SetBuffer",
                                              "MDecode_ResetBuffer",
                                              "MDecode_SetVideoWnd",
                                              "MDecode_GetPictureSize",
                                              "MDecode_Snap",
                                              "MDecode_Refresh",
                                              "MDecode_Play",
                                              "MDecode_Pause",
                                              "MDecode_Stop",
                                              "MDecode_SetDecodeCallback",
                                              "MDecode_SetDrawCallback",
                                              "MDecode_OpenFile",
                                              "MDecode_CloseFile",
                                              "MDecode_GetPos",
                                              "MDecode_SetPos",
                                              "MDecode_GetDuration",
                                              "MDecode_SetScale",
                                              "MDecode_GetScale",
                                              "MDecode_SetFileEndMsg",
                                              "MDecode_OpenSound",
                                              "MDecode_CloseSound",
                                              "MDecode_SetVolume",
                                              "MDecode_GetVolume",
                                              "MDecode_OpenRecord",
                                              "MDecode_WriteRecordProp",
                                              "MDecode_WriteRecordData",
                                              "MDecode_CloseRecord",
                                              "MDecode_GetColor",
                                              "MDecode_SetColor",
                                              "MDecode_SetDisplayRegion",
                                              "MDecode_SetRotateAngle"};
}  // namespace mdecode
