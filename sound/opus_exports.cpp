// The Opus decoder functions under their own names, offered by libVYXSound
// and by the decoder plug-ins for hosts that decode Opus sound through them.
// Each forwards to the system's libopus, looked up in that library itself (a
// plug-in binds its own names to itself).
#include "sound/opus_forward.h"

#pragma GCC visibility push(default)
extern "C" {

// Returns 0 when the function is missing.
int opus_decoder_get_size(int channels) {
  OPUS_REAL(opus_decoder_get_size);
  return fn ? fn(channels) : 0;
}

// error gets OPUS_INTERNAL_ERROR when libopus lacks the function, so OpusProcessor::Init's check
// of err catches it as well as a null result.
OpusDecoder* opus_decoder_create(opus_int32 fs, int channels, int* error) {
  OPUS_REAL(opus_decoder_create);
  if (!fn) {
    if (error) *error = OPUS_INTERNAL_ERROR;
    return nullptr;
  }
  return fn(fs, channels, error);
}

int opus_decoder_init(OpusDecoder* st, opus_int32 fs, int channels) {
  OPUS_REAL(opus_decoder_init);
  return fn ? fn(st, fs, channels) : OPUS_INTERNAL_ERROR;
}

// A missing function reports OPUS_INTERNAL_ERROR, which OpusProcessor::Decode treats as failure
// because the result is not above 0.
int opus_decode(OpusDecoder* st, const unsigned char* data, opus_int32 len, opus_int16* pcm, int frameSize,
                int decodeFec) {
  OPUS_REAL(opus_decode);
  return fn ? fn(st, data, len, pcm, frameSize, decodeFec) : OPUS_INTERNAL_ERROR;
}

int opus_decode_float(OpusDecoder* st, const unsigned char* data, opus_int32 len, float* pcm, int frameSize,
                      int decodeFec) {
  OPUS_REAL(opus_decode_float);
  return fn ? fn(st, data, len, pcm, frameSize, decodeFec) : OPUS_INTERNAL_ERROR;
}

// The request's one argument goes on unchanged as a single pointer-sized slot.
int opus_decoder_ctl(OpusDecoder* st, int request, ...) {
  OPUS_REAL(opus_decoder_ctl);
  va_list ap;
  va_start(ap, request);
  const int r = opusfwd::Ctl(fn, st, request, ap);
  va_end(ap);
  return r;
}

// Without the real function, the state is not freed.
void opus_decoder_destroy(OpusDecoder* st) {
  OPUS_REAL(opus_decoder_destroy);
  if (fn) fn(st);
}

int opus_decoder_get_nb_samples(const OpusDecoder* dec, const unsigned char packet[], opus_int32 len) {
  OPUS_REAL(opus_decoder_get_nb_samples);
  return fn ? fn(dec, packet, len) : OPUS_INTERNAL_ERROR;
}

// Missing functions yield an empty string, never NULL, so callers can print the result directly,
// as OpusProcessor::Init does with opus_strerror.
const char* opus_get_version_string(void) {
  OPUS_REAL(opus_get_version_string);
  return fn ? fn() : "";
}

int opus_packet_get_bandwidth(const unsigned char* data) {
  OPUS_REAL(opus_packet_get_bandwidth);
  return fn ? fn(data) : OPUS_INTERNAL_ERROR;
}

int opus_packet_get_nb_channels(const unsigned char* data) {
  OPUS_REAL(opus_packet_get_nb_channels);
  return fn ? fn(data) : OPUS_INTERNAL_ERROR;
}

int opus_packet_get_nb_frames(const unsigned char packet[], opus_int32 len) {
  OPUS_REAL(opus_packet_get_nb_frames);
  return fn ? fn(packet, len) : OPUS_INTERNAL_ERROR;
}

// OpusProcessor::Encode treats a negative result here as a reason to drop all its gathered PCM.
int opus_packet_get_nb_samples(const unsigned char packet[], opus_int32 len, opus_int32 fs) {
  OPUS_REAL(opus_packet_get_nb_samples);
  return fn ? fn(packet, len, fs) : OPUS_INTERNAL_ERROR;
}

int opus_packet_get_samples_per_frame(const unsigned char* data, opus_int32 fs) {
  OPUS_REAL(opus_packet_get_samples_per_frame);
  return fn ? fn(data, fs) : OPUS_INTERNAL_ERROR;
}

int opus_packet_parse(const unsigned char* data, opus_int32 len, unsigned char* toc, const unsigned char* frames[48],
                      opus_int16 size[48], int* payloadOffset) {
  OPUS_REAL(opus_packet_parse);
  return fn ? fn(data, len, toc, frames, size, payloadOffset) : OPUS_INTERNAL_ERROR;
}

// With the function missing, the samples are left unclipped.
void opus_pcm_soft_clip(float* pcm, int frameSize, int channels, float* softclipMem) {
  OPUS_REAL(opus_pcm_soft_clip);
  if (fn) fn(pcm, frameSize, channels, softclipMem);
}

const char* opus_strerror(int error) {
  OPUS_REAL(opus_strerror);
  return fn ? fn(error) : "";
}

}  // extern "C"
#pragma GCC visibility pop
