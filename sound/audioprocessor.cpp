/*
 * Picks a codec processor by number and implements each one. G.711 A-law and µ-law turn every
 * 16-bit little-endian sample into one code byte and back. The voice-codec processors cut PCM into
 * frames and decode frames laid back to back. The Opus processor gathers PCM in its own buffer
 * until a 40 ms frame is ready, then encodes one packet per call. Opus needs Init with a format
 * before Encode or Decode can succeed; the other processors ignore Init.
 */
#include "sound/audioprocessor.h"

#include <opus/opus.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "sound/voice/hivoice.h"
#include "sound/voice/companding.h"

using vyx::voice::AlawToLinear;
using vyx::voice::LinearToAlaw;
using vyx::voice::LinearToUlaw;
using vyx::voice::UlawToLinear;

// Allocation uses nothrow new, so a failed allocation also yields NULL, just as PCM (0) and
// unknown numbers do; the caller deletes the result.
AudioProcessor* CreateAudioProcessor(int codec) {
  switch (codec) {
    case SOUND_CODEC_G711A: return new (std::nothrow) G711AProcessor;
    case SOUND_CODEC_G711U: return new (std::nothrow) G711UProcessor;
    case SOUND_CODEC_OPUS: return new (std::nothrow) OpusProcessor;
    case SOUND_CODEC_ADPCM: return new (std::nothrow) HiVoiceADPCMAudioProcessor;
    case SOUND_CODEC_G726: return new (std::nothrow) CADPCM726AudioProcessor;
    default: return nullptr;
  }
}

namespace {

// Each sample is two bytes, so inBytes/2 codes are written and an odd trailing byte is ignored.
// Example: 321 bytes give 160 codes and need a capacity of at least 160. An inBytes of 1 passes
// and writes zero codes.
template <uint8_t (*Law)(int16_t)>
bool G711Encode(const void* in, int inBytes, void* out, int* outBytes) {
  if (!in || !out || !outBytes || inBytes < 1 || *outBytes < inBytes / 2) return false;
  const int n = inBytes / 2;
  const uint8_t* p = static_cast<const uint8_t*>(in);
  uint8_t* o = static_cast<uint8_t*>(out);
  // The sample is built byte by byte, so unaligned input reads the same little-endian value on any
  // host.
  for (int k = 0; k < n; ++k) o[k] = Law(static_cast<int16_t>(p[2 * k] | (p[2 * k + 1] << 8)));
  *outBytes = n;
  return true;
}

}  // namespace

bool G711ADecodeBuffer(const unsigned char* codes, int count, short* pcm, int* outBytes) {
  return vyx::voice::ExpandBuffer<AlawToLinear>(codes, count, pcm, outBytes);
}

bool G711UDecodeBuffer(const unsigned char* codes, int count, short* pcm, int* outBytes) {
  return vyx::voice::ExpandBuffer<UlawToLinear>(codes, count, pcm, outBytes);
}

bool G711AProcessor::Encode(const void* in, int inBytes, void* out, int* outBytes) {
  return G711Encode<LinearToAlaw>(in, inBytes, out, outBytes);
}

bool G711AProcessor::Decode(const void* in, int inBytes, void* out, int* outBytes) {
  return G711ADecodeBuffer(static_cast<const unsigned char*>(in), inBytes, static_cast<short*>(out), outBytes);
}

bool G711UProcessor::Encode(const void* in, int inBytes, void* out, int* outBytes) {
  return G711Encode<LinearToUlaw>(in, inBytes, out, outBytes);
}

bool G711UProcessor::Decode(const void* in, int inBytes, void* out, int* outBytes) {
  return G711UDecodeBuffer(static_cast<const unsigned char*>(in), inBytes, static_cast<short*>(out), outBytes);
}

// The state areas are zeroed before the codec's reset functions fill them with the chosen modes.
HiVoiceProcessor::HiVoiceProcessor(short encMode, short decMode) {
  std::memset(m_enc, 0, sizeof m_enc);
  std::memset(m_dec, 0, sizeof m_dec);
  HI_VOICE_EncReset(m_enc, encMode);
  HI_VOICE_DecReset(m_dec, decMode);
}

// The two codecs differ only in encoder mode (3 here, 36 for G.726); both decode with mode 3.
HiVoiceADPCMAudioProcessor::HiVoiceADPCMAudioProcessor() : HiVoiceProcessor(3, 3) {}
CADPCM726AudioProcessor::CADPCM726AudioProcessor() : HiVoiceProcessor(36, 3) {}

bool HiVoiceProcessor::Encode(const void* in, int inBytes, void* out, int* outBytes) {
  if (!in || !out || !outBytes) return false;
  const int total = inBytes / 2;
  if (total <= 0) return false;
  const int capacity = *outBytes;
  // Samples are read from a copy: the caller's bytes need not be aligned.
  short pcm[kMaxFrameSamples];
  // Room for the 4-byte frame header plus up to 256 16-bit words.
  uint8_t frame[4 + 2 * 256];
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  int produced = 0;
  // Example: 1000 samples encode as frames of 480, 480 and 40 samples.
  for (int at = 0; at < total; at += kMaxFrameSamples) {
    const int n = total - at < kMaxFrameSamples ? total - at : kMaxFrameSamples;
    std::memcpy(pcm, src + 2 * at, 2 * n);
    if (HI_VOICE_EncodeFrame(m_enc, pcm, frame, static_cast<short>(n)) != 0) return false;
    // The frame length comes from the little-endian word count in header bytes 2 and 3: a count of
    // 60 gives 4 + 120 = 124 bytes.
    const int bytes = 4 + 2 * (frame[2] | (frame[3] << 8));
    // A frame that does not fit fails the whole call; frames already copied stay in out, but
    // *outBytes is left unchanged.
    if (produced + bytes > capacity) return false;
    std::memcpy(dst + produced, frame, bytes);
    produced += bytes;
  }
  *outBytes = produced;
  return true;
}

bool HiVoiceProcessor::Decode(const void* in, int inBytes, void* out, int* outBytes) {
  if (!in || !out || !outBytes) return false;
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  const int capacity = *outBytes;
  int at = 0, produced = 0;
  // Room for up to 2048 samples per decoded frame.
  short pcm[8 * 256];
  // The loop stops once fewer than four bytes remain, so a trailing partial header is passed over
  // without error.
  while (inBytes - at >= 4) {
    const int frameBytes = 4 + 2 * src[at + 2];  // decoders read the low byte only
    // A frame that runs past the input fails the call instead of being read beyond its end.
    if (frameBytes > inBytes - at) return false;
    short n = 0;
    if (HI_VOICE_DecodeFrame(m_dec, src + at, pcm, &n) != 0) return false;
    if (produced + 2 * n > capacity) return false;
    std::memcpy(dst + produced, pcm, 2 * n);
    produced += 2 * n;
    at += frameBytes;
  }
  // Input too short to hold even one header counts as failure.
  if (at == 0) return false;
  *outBytes = produced;
  return true;
}

OpusProcessor::~OpusProcessor() {
  if (m_enc) opus_encoder_destroy(m_enc);
  if (m_dec) opus_decoder_destroy(m_dec);
}

// Both coder states are rebuilt, so Init can be called again with a new format. The bitrate is
// wBitsPerSample thousand bits per second, so 16-bit gives 16000.
void OpusProcessor::Init(const WAVEFORMATEX* fmt) {
  if (!fmt) return;
  m_rate = static_cast<int>(fmt->nSamplesPerSec);
  m_channels = fmt->nChannels ? fmt->nChannels : 1;
  int err = 0;
  if (m_enc) opus_encoder_destroy(m_enc);
  m_enc = opus_encoder_create(m_rate, m_channels, OPUS_APPLICATION_VOIP, &err);
  // A failed encoder leaves m_enc null, so Encode fails from then on; the decoder is still tried.
  if (!m_enc || err != OPUS_OK) {
    std::printf("Cannot create Encoder: %s\n", opus_strerror(err));
    m_enc = nullptr;
  } else {
    opus_encoder_ctl(m_enc, OPUS_SET_BITRATE(fmt->wBitsPerSample * 1000));
    // A new format discards any PCM gathered under the old one.
    m_buf.assign(kBufferBytes, 0);
    m_fill = 0;
    // Frames are 1/25 s: 8000 Hz gives 320 samples per channel.
    m_frameSamples = m_rate / 25;
  }
  if (m_dec) opus_decoder_destroy(m_dec);
  m_dec = opus_decoder_create(m_rate, m_channels, &err);
  if (err != OPUS_OK) m_dec = nullptr;
}

bool OpusProcessor::Encode(const void* in, int inBytes, void* out, int* outBytes) {
  if (!m_enc || !out || !outBytes) return false;
  const int frameBytes = 2 * m_channels;  // one sample of every channel
  if (inBytes < 0 || (inBytes > 0 && !in)) return false;
  // Input that would overflow the 20480-byte buffer is dropped whole, without encoding, and
  // reported as -1 with success.
  if (m_fill + inBytes > kBufferBytes) {
    *outBytes = -1;
    return true;
  }
  if (inBytes > 0) {
    std::memcpy(m_buf.data() + m_fill, in, inBytes);
    m_fill += inBytes;
  }
  // Nothing is encoded until a full frame has gathered: at 8000 Hz mono that is 640 bytes.
  if (m_fill < frameBytes * m_frameSamples) {
    *outBytes = 0;
    return true;
  }
  opus_int16 pcm[5760 * 2];
  const int n = m_frameSamples * m_channels;
  // A frame larger than the local array is never encoded, and its input stays gathered.
  if (n > static_cast<int>(sizeof pcm / sizeof pcm[0])) {
    *outBytes = 0;
    return true;
  }
  // The samples are copied into an int16 array, so the encoder reads aligned values.
  std::memcpy(pcm, m_buf.data(), 2 * n);
  const int capacity = *outBytes < 4000 ? *outBytes : 4000;
  const int len = opus_encode(m_enc, pcm, m_frameSamples, static_cast<unsigned char*>(out), capacity);
  // A length of 1 or less (an error or a one-byte packet) produces no output and keeps the
  // gathered PCM for the next call.
  if (len <= 1) {
    *outBytes = 0;
    return true;
  }
  // The samples the packet holds decide how much PCM leaves the buffer; an unreadable or oversized
  // count throws away everything gathered.
  const int samples = opus_packet_get_nb_samples(static_cast<const unsigned char*>(out), len, m_rate);
  if (samples < 0 || samples > m_frameSamples) {
    m_fill = 0;
    *outBytes = 0;
    return true;
  }
  // Example: stereo at 8000 Hz with 320 samples drops 4 * 320 = 1280 bytes. The rest moves to the
  // front, so calls with no input can drain further frames.
  const int used = frameBytes * samples;
  if (used >= m_fill) {
    m_fill = 0;
  } else {
    std::memmove(m_buf.data(), m_buf.data() + used, m_fill - used);
    m_fill -= used;
  }
  *outBytes = len;
  return true;
}

bool OpusProcessor::Decode(const void* in, int inBytes, void* out, int* outBytes) {
  if (!m_dec || !in || !out || !outBytes || inBytes <= 0) return false;
  // The frame limit is 102400 samples split by channel count, lowered to what the caller's
  // capacity holds; a capacity of 0 or less keeps the default. Example: a capacity of 3200 bytes
  // in stereo gives 800.
  int limit = 102400 / m_channels;
  if (*outBytes > 0 && *outBytes / (2 * m_channels) < limit) limit = *outBytes / (2 * m_channels);
  const int n = opus_decode(m_dec, static_cast<const unsigned char*>(in), inBytes, static_cast<opus_int16*>(out), limit,
                            0);
  if (n <= 0) return false;
  *outBytes = 2 * n * m_channels;
  return true;
}
