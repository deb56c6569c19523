#pragma once
// The voice codec: frames of 16-bit linear PCM in G.711, IMA/DVI4 ADPCM and
// G.726, behind the HI_VOICE_* C interface. Contexts are caller memory whose
// first 16-bit word is the mode.
#include <stdint.h>

#include "platform/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Modes (first 16-bit word of a context).
enum {
  HI_VOICE_G711_A = 1,
  HI_VOICE_G711_U = 2,
  HI_VOICE_ADPCM_DVI4 = 3,  // state header: predicted sample, step index
  HI_VOICE_G726_16 = 4,     // G.726 packed from the least significant bit
  HI_VOICE_G726_24 = 5,
  HI_VOICE_G726_32 = 6,
  HI_VOICE_G726_40 = 7,
  HI_VOICE_ADPCM_IMA = 35,    // first-sample header, earlier code in the low nibble
  HI_VOICE_G726_16_MSB = 36,  // G.726 packed from the most significant bit
  HI_VOICE_G726_24_MSB = 37,
  HI_VOICE_G726_32_MSB = 38,
  HI_VOICE_G726_40_MSB = 39,
  HI_VOICE_G711_A_SWAP = 65,  // two codes of each word swapped
  HI_VOICE_G711_U_SWAP = 66,
  HI_VOICE_ADPCM_DVI4_RAW = 67,  // no header; the state runs on in the context
  HI_VOICE_G726_16_WORD = 68,    // eight 2-bit codes per word, first in bits 15-14
};

// Transcode modes: the decoder side is 64 + k, the encoder side k.
enum {
  HI_VOICE_TRANS_G711_A = 97,
  HI_VOICE_TRANS_G711_U = 98,
  HI_VOICE_TRANS_ADPCM = 99,
  HI_VOICE_TRANS_G726_16 = 100,
};

#define HI_ERR_VOICE_NULL_CTX 0xA1220101u
#define HI_ERR_VOICE_NULL_INPUT 0xA1220102u
#define HI_ERR_VOICE_NULL_OUTPUT 0xA1220103u
#define HI_ERR_VOICE_ENC_MODE 0xA1220001u
#define HI_ERR_VOICE_DEC_MODE 0xA1220011u
#define HI_ERR_VOICE_SAMPLES 0xA1220002u
#define HI_ERR_VOICE_LENGTH 0xA1220012u
#define HI_ERR_VOICE_FRAME_TYPE 0xA1220013u
#define HI_ERR_VOICE_TRANS_CTX 0xA1221001u
#define HI_ERR_VOICE_TRANS_MODE 0xA1221002u

// Context sizes callers allocate.
#define HI_VOICE_CTX_BYTES 128  // enough for every mode
#define HI_VOICE_TRANS_CTX_BYTES 4096
#define HI_VOICE_TRANS_DEC_OFFSET 2048
#define HI_VOICE_MAX_SAMPLES 481
#define HI_VOICE_FRAME_TYPE 0x0100

VYX_EXPORT int HI_VOICE_GetVersion(char* buf);
VYX_EXPORT int HI_VOICE_EncReset(void* ctx, short mode);
VYX_EXPORT int HI_VOICE_DecReset(void* ctx, short mode);
VYX_EXPORT int HI_VOICE_EncodeFrame(void* ctx, const short* pcm, void* frame, short samples);
VYX_EXPORT int HI_VOICE_DecodeFrame(void* ctx, const void* frame, short* pcm, short* samples);
VYX_EXPORT int HI_VOICE_TransCodeReset(void* ctx, short mode);
VYX_EXPORT int HI_VOICE_TransCodeFrame(void* ctx, void* frame);

#ifdef __cplusplus
}
#endif
