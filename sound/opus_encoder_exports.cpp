// libVYXSound offers the Opus encoder functions under their own names beside
// the decoder ones (opus_exports.cpp), each forwarded to the system's libopus.
#include "sound/opus_forward.h"

#pragma GCC visibility push(default)
extern "C" {

// Each forwarder looks up libopus's function once, into a function-local static, and returns 0 or
// OPUS_INTERNAL_ERROR when it cannot be found.
int opus_encoder_get_size(int channels) {
  OPUS_REAL(opus_encoder_get_size);
  return fn ? fn(channels) : 0;
}

// error gets OPUS_INTERNAL_ERROR when the function is missing, so a caller that checks only error
// still sees the failure.
OpusEncoder* opus_encoder_create(opus_int32 fs, int channels, int application, int* error) {
  OPUS_REAL(opus_encoder_create);
  if (!fn) {
    if (error) *error = OPUS_INTERNAL_ERROR;
    return nullptr;
  }
  return fn(fs, channels, application, error);
}

int opus_encoder_init(OpusEncoder* st, opus_int32 fs, int channels, int application) {
  OPUS_REAL(opus_encoder_init);
  return fn ? fn(st, fs, channels, application) : OPUS_INTERNAL_ERROR;
}

opus_int32 opus_encode(OpusEncoder* st, const opus_int16* pcm, int frameSize, unsigned char* data,
                       opus_int32 maxDataBytes) {
  OPUS_REAL(opus_encode);
  return fn ? fn(st, pcm, frameSize, data, maxDataBytes) : OPUS_INTERNAL_ERROR;
}

opus_int32 opus_encode_float(OpusEncoder* st, const float* pcm, int frameSize, unsigned char* data,
                             opus_int32 maxDataBytes) {
  OPUS_REAL(opus_encode_float);
  return fn ? fn(st, pcm, frameSize, data, maxDataBytes) : OPUS_INTERNAL_ERROR;
}

// Without the real function, the state is not freed.
void opus_encoder_destroy(OpusEncoder* st) {
  OPUS_REAL(opus_encoder_destroy);
  if (fn) fn(st);
}

// The single variadic argument goes on as one pointer-sized slot through opusfwd::Ctl.
int opus_encoder_ctl(OpusEncoder* st, int request, ...) {
  OPUS_REAL(opus_encoder_ctl);
  va_list ap;
  va_start(ap, request);
  const int r = opusfwd::Ctl(fn, st, request, ap);
  va_end(ap);
  return r;
}

}  // extern "C"
#pragma GCC visibility pop
