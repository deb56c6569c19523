#pragma once
// VYXSound: audio capture, playback and two-way talk recording behind flat
// VYXSOUND_* functions. Call VYXSOUND_Init once before anything else and
// VYXSOUND_UnInit last. Handles are opaque.
//
// Codecs: 0 raw 16-bit PCM, 1 G.711 A-law, 2 G.711 mu-law, 3 Opus, 4 IMA
// ADPCM voice-codec frames, 5 G.726 16 kbit/s voice-codec frames for capture
// (decoding takes ADPCM frames). Any other number opens a channel that
// delivers and plays nothing.
#include "sound/voice/hivoice.h"
#include "platform/base/export.h"
#include "platform/base/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Called on the capture channel's thread; data is valid during the call.
typedef void (*CapDataProc)(int codec, const void* data, int len, void* user);

VYX_EXPORT int VYXSOUND_Init(void);
VYX_EXPORT int VYXSOUND_UnInit(void);

VYX_EXPORT void* VYXSOUND_OpenAudioCap(const WAVEFORMATEX* fmt, int codec, int notifyBytes);
VYX_EXPORT int VYXSOUND_SetCapDataProc(void* h, CapDataProc proc, void* user);
VYX_EXPORT int VYXSOUND_CloseAudioCap(void* h);
VYX_EXPORT int VYXSOUND_SetCapVolume(void* h, double dB);

VYX_EXPORT void* VYXSOUND_OpenAudioPlay(const WAVEFORMATEX* fmt, int codec);
VYX_EXPORT int VYXSOUND_PlayAudio(void* h, const void* data, int len);
VYX_EXPORT int VYXSOUND_GetSoundVolume(void* h);
VYX_EXPORT int VYXSOUND_SetVolumeDB(void* h, double dB);
VYX_EXPORT int VYXSOUND_PausePlayAudio(void* h, BYTE pause);
VYX_EXPORT int VYXSOUND_CloseAudioPlay(void* h);
VYX_EXPORT int VYXSOUND_ClearPlayAudioBuffer(void* h);
VYX_EXPORT int VYXSOUND_ClearRecordAudioBuffer(void* h);

VYX_EXPORT void* VYXSOUND_OpenAudioWrite(const WAVEFORMATEX* fmt, int codec, const char* path);
VYX_EXPORT int VYXSOUND_WriteClientAudio(void* h, const void* data, int len);
VYX_EXPORT int VYXSOUND_WriteDevAudio(void* h, const void* data, int len);
VYX_EXPORT int VYXSOUND_CloseAudioWrite(void* h);

#ifdef __cplusplus
}
#endif
