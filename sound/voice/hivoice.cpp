/*
 * Implements the HI_VOICE_* codec over caller-owned contexts. The 16-bit mode word at byte 0
 * selects G.711, IMA ADPCM or G.726, and the coder state lives in the bytes after it. Reset writes
 * the mode and the starting state. EncodeFrame turns up to 481 samples into a frame with a 4-byte
 * head followed by the payload. DecodeFrame checks the head through PacketSamples before expanding
 * the payload. Each call loads the state from the context, runs the coder and stores the state
 * back, so successive frames on one context continue one stream.
 */
#include "sound/voice/hivoice.h"

#include <cstring>

#include "sound/voice/companding.h"
#include "sound/voice/g726.h"
#include "sound/voice/imaadpcm.h"
#include "sound/voice/voicepacket.h"

namespace vyx::voice {

// Step sizes indexed by ImaState's 0..88 step index; LoadIma and both coders clamp the index, so
// every lookup stays inside these 89 entries.
const int16_t kImaStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Step index change for each 4-bit code; entries k and k + 8 are equal, so the sign bit (8) has no
// effect and only the magnitude bits choose the change.
const int8_t kImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace vyx::voice

using namespace vyx::voice;

namespace {

constexpr size_t kStateOffset = 4;  // coder state follows the mode word

// Reads the mode through memcpy, so a context at any alignment works; the byte order is the
// host's, the same order StoreMode writes.
int ModeOf(const void* ctx) {
  int16_t m;
  std::memcpy(&m, ctx, 2);
  return m;
}

void StoreMode(void* ctx, short mode) { std::memcpy(ctx, &mode, 2); }

// ADPCM state in the context: predicted sample (int16) at byte 2, step index
// (int8) at byte 4.
ImaState LoadIma(const void* ctx) {
  const uint8_t* p = static_cast<const uint8_t*>(ctx);
  int16_t pred;
  std::memcpy(&pred, p + 2, 2);
  int8_t idx = static_cast<int8_t>(p[4]);
  ImaState s;
  s.predicted = pred;
  // Clamped so that a context holding stray bytes cannot index past kImaStepTable.
  s.index = idx < 0 ? 0 : (idx > 88 ? 88 : idx);
  return s;
}

void StoreIma(void* ctx, const ImaState& s) {
  uint8_t* p = static_cast<uint8_t*>(ctx);
  int16_t pred = static_cast<int16_t>(s.predicted);
  std::memcpy(p + 2, &pred, 2);
  p[4] = static_cast<uint8_t>(s.index);
}

G726State LoadG726(const void* ctx) {
  G726State s;
  std::memcpy(&s, static_cast<const uint8_t*>(ctx) + kStateOffset, sizeof s);
  return s;
}

void StoreG726(void* ctx, const G726State& s) { std::memcpy(static_cast<uint8_t*>(ctx) + kStateOffset, &s, sizeof s); }
// Both layouts share the context: IMA uses bytes 2..4 and G.726 starts at byte 4, and a context
// uses only the layout of its mode.
static_assert(kStateOffset + sizeof(G726State) <= HI_VOICE_CTX_BYTES);

// Modes 1 and 65 are A-law and the rest are mu-law; 65 and 66 carry the two codes of each 16-bit
// word in swapped order.
bool IsAlaw(int mode) { return mode == 1 || mode == 65; }
bool IsSwapped(int mode) { return mode == 65 || mode == 66; }

// Resets the coder state of a known mode; false for an unknown one.
bool ResetState(void* ctx, short mode) {
  // The mode is written even when it is unknown, so a later EncodeFrame on this context answers
  // HI_ERR_VOICE_ENC_MODE.
  StoreMode(ctx, mode);
  if (IsG711Mode(mode)) return true;
  if (IsImaMode(mode)) {
    // Zeroes bytes 2..15, which sets both the predicted sample and the step index to 0.
    std::memset(static_cast<uint8_t*>(ctx) + 2, 0, 14);
    return true;
  }
  int bits = G726BitsOf(mode);
  if (bits == 0) return false;
  G726State s;
  G726Reset(s, bits);
  StoreG726(ctx, s);
  return true;
}

// Codes packed as one bit stream from the least significant bit of byte 0.
void PackLsb(const uint8_t* codes, int count, int bits, uint8_t* out, int outBytes) {
  std::memset(out, 0, outBytes);
  uint32_t acc = 0;
  int have = 0;
  int o = 0;
  for (int k = 0; k < count; ++k) {
    // Each code enters above the pending bits; for 3-bit codes a, b, c the first byte holds a in
    // bits 0-2, b in bits 3-5 and the low two bits of c, and one bit of c carries over.
    acc |= static_cast<uint32_t>(codes[k]) << have;
    have += bits;
    while (have >= 8) {
      // Bytes past outBytes are counted but never written, so output stays inside the payload size
      // the caller computed.
      if (o < outBytes) out[o] = static_cast<uint8_t>(acc);
      ++o;
      acc >>= 8;
      have -= 8;
    }
  }
  if (have > 0 && o < outBytes) out[o] = static_cast<uint8_t>(acc);
}

void UnpackLsb(const uint8_t* in, int count, int bits, uint8_t* codes) {
  uint32_t acc = 0;
  int have = 0;
  const uint32_t mask = (1u << bits) - 1;
  for (int k = 0; k < count; ++k) {
    if (have < bits) {
      acc |= static_cast<uint32_t>(*in++) << have;
      have += 8;
    }
    codes[k] = static_cast<uint8_t>(acc & mask);
    acc >>= bits;
    have -= bits;
  }
}

// The same codes as a bit stream from the most significant bit of byte 0.
void PackMsb(const uint8_t* codes, int count, int bits, uint8_t* out, int outBytes) {
  std::memset(out, 0, outBytes);
  uint32_t acc = 0;
  int have = 0;
  int o = 0;
  for (int k = 0; k < count; ++k) {
    // Earlier codes shift upward, so the first code lands in the top bits of byte 0; bits above
    // the pending ones are dropped by the byte cast.
    acc = (acc << bits) | codes[k];
    have += bits;
    while (have >= 8) {
      have -= 8;
      if (o < outBytes) out[o] = static_cast<uint8_t>(acc >> have);
      ++o;
    }
  }
  // Left-aligns the leftover bits in the last byte and leaves zero bits below them.
  if (have > 0 && o < outBytes) out[o] = static_cast<uint8_t>(acc << (8 - have));
}

void UnpackMsb(const uint8_t* in, int count, int bits, uint8_t* codes) {
  uint32_t acc = 0;
  int have = 0;
  const uint32_t mask = (1u << bits) - 1;
  for (int k = 0; k < count; ++k) {
    if (have < bits) {
      acc = (acc << 8) | *in++;
      have += 8;
    }
    have -= bits;
    codes[k] = static_cast<uint8_t>((acc >> have) & mask);
  }
}

// The low two bits of byte 1 are the frame type that PacketSamples requires. Bytes 2-3 hold the
// payload length in 16-bit words, low byte first, but only byte 2 is read back.
void WriteHeader(uint8_t* frame, int words) {
  frame[0] = 0x00;
  frame[1] = 0x01;
  frame[2] = static_cast<uint8_t>(words);
  frame[3] = static_cast<uint8_t>(words >> 8);
}

// Encodes n (1..481) samples; the frame receives 4 + 2 * words bytes.
int EncodeKnown(void* ctx, int mode, const int16_t* pcm, uint8_t* frame, int n) {
  uint8_t* payload = frame + 4;
  if (IsG711Mode(mode)) {
    // Two codes fit in each word, so an odd last sample is dropped: 481 samples give 240 words and
    // 480 codes.
    const int words = n / 2;
    const bool alaw = IsAlaw(mode);
    const bool swap = IsSwapped(mode);
    for (int k = 0; k < 2 * words; ++k) {
      uint8_t code = alaw ? LinearToAlaw(pcm[k]) : LinearToUlaw(pcm[k]);
      payload[swap ? (k ^ 1) : k] = code;
    }
    WriteHeader(frame, words);
    return 0;
  }
  if (IsImaMode(mode)) {
    ImaState s = LoadIma(ctx);
    int words = 0;
    // Modes 3 and 67 put the earlier code in the high nibble. Mode 3 also sends the state it
    // starts from, so a decoder can pick up at any packet.
    if (mode == 3 || mode == 67) {
      int off = 0;
      if (mode == 3) {
        const int16_t pred = static_cast<int16_t>(s.predicted);
        payload[0] = static_cast<uint8_t>(pred);
        payload[1] = static_cast<uint8_t>(pred >> 8);
        payload[2] = static_cast<uint8_t>(s.index);
        payload[3] = 0;
        off = 4;
      }
      // Only whole groups of four samples are sent, but the leftover samples still pass through
      // the encoder so the stored state follows every input. For 481 samples, 480 fill 120 words,
      // and mode 3 adds 2 header words for 122.
      const int sent = 4 * (n / 4);
      for (int k = 0; k < sent; k += 2) {
        int hi = ImaEncodeSample(s, pcm[k]);
        int lo = ImaEncodeSample(s, pcm[k + 1]);
        payload[off + k / 2] = static_cast<uint8_t>((hi << 4) | lo);
      }
      for (int k = sent; k < n; ++k) ImaEncodeSample(s, pcm[k]);
      words = n / 4 + (mode == 3 ? 2 : 0);
    } else {  // 35: first sample in the header, earlier code in the low nibble
      // The first sample is sent exactly and seeds the prediction. For 481 samples the other 480
      // fill 120 words, 122 with the header, and DecodedCount gives back 4 * 120 + 1 = 481.
      s.predicted = pcm[0];
      payload[0] = static_cast<uint8_t>(pcm[0]);
      payload[1] = static_cast<uint8_t>(pcm[0] >> 8);
      payload[2] = static_cast<uint8_t>(s.index);
      payload[3] = 0;
      const int rest = n - 1;
      const int sent = 4 * (rest / 4);
      for (int k = 0; k < sent; k += 2) {
        int first = ImaEncodeSample(s, pcm[1 + k]);
        int second = ImaEncodeSample(s, pcm[2 + k]);
        payload[4 + k / 2] = static_cast<uint8_t>((second << 4) | first);
      }
      for (int k = sent; k < rest; ++k) ImaEncodeSample(s, pcm[1 + k]);
      words = rest / 4 + 2;
    }
    StoreIma(ctx, s);
    WriteHeader(frame, words);
    return 0;
  }
  const int bits = G726BitsOf(mode);
  G726State s = LoadG726(ctx);
  uint8_t codes[HI_VOICE_MAX_SAMPLES + 1];
  if (mode == 68) {
    // Eight 2-bit codes per word, with the first code in bits 15-14, stored low byte first; 80
    // samples give 10 words, and samples beyond a multiple of 8 are not coded.
    const int words = n / 8;
    G726EncodeBlock(s, pcm, 8 * words, codes);
    for (int w = 0; w < words; ++w) {
      unsigned v = 0;
      for (int k = 0; k < 8; ++k) v = (v << 2) | codes[8 * w + k];
      payload[2 * w] = static_cast<uint8_t>(v);
      payload[2 * w + 1] = static_cast<uint8_t>(v >> 8);
    }
    StoreG726(ctx, s);
    WriteHeader(frame, words);
    return 0;
  }
  const int coded = n & ~1;  // an odd last sample is left out
  // For 80 samples at 5 bits, 400 bits make 25 words; at 3 bits, 240 bits make 15 words.
  const int words = n * bits / 16;
  G726EncodeBlock(s, pcm, coded, codes);
  StoreG726(ctx, s);
  const int bytes = 2 * words;
  const bool msb = mode >= 36;
  // When the payload does not hold a whole number of codes it stays packed
  // from the least significant bit.
  if (msb && (16 * words) % bits == 0) PackMsb(codes, coded, bits, payload, bytes);
  else PackLsb(codes, coded, bits, payload, bytes);
  WriteHeader(frame, words);
  return 0;
}

int DecodeKnown(void* ctx, const uint8_t* frame, int16_t* pcm, short* samples) {
  *samples = 0;
  const int mode = ModeOf(ctx);
  // Head, length and step index checked: what is decoded is what the head says.
  const int n = PacketSamples(mode, frame);
  // The error codes have their high bit set, so as an int they are negative and are returned
  // unchanged.
  if (n < 0) return n;
  const int L = frame[2];
  const uint8_t* payload = frame + 4;

  if (IsG711Mode(mode)) {
    const bool alaw = IsAlaw(mode);
    const bool swap = IsSwapped(mode);
    for (int k = 0; k < n; ++k) {
      uint8_t code = payload[swap ? (k ^ 1) : k];
      pcm[k] = alaw ? AlawToLinear(code) : UlawToLinear(code);
    }
  } else if (IsImaMode(mode)) {
    ImaState s = LoadIma(ctx);
    // Modes 3 and 35 restart from the state in the packet head, so each packet decodes on its own;
    // mode 67 continues from the state left in the context.
    if (mode == 3 || mode == 35) {
      const int16_t head = static_cast<int16_t>(payload[0] | (payload[1] << 8));
      s.predicted = head;
      s.index = payload[2];  // 0..88 (PacketSamples)
    }
    if (mode == 3) {
      for (int k = 0; k < n; k += 2) {
        uint8_t b = payload[4 + k / 2];
        pcm[k] = ImaDecodeSample(s, b >> 4);
        pcm[k + 1] = ImaDecodeSample(s, b & 15);
      }
    } else if (mode == 35) {
      // The header sample is output first; the remaining 4 * (L - 2) codes, an even count, are
      // taken low nibble first.
      pcm[0] = static_cast<int16_t>(s.predicted);
      for (int k = 0; k < n - 1; k += 2) {
        uint8_t b = payload[4 + k / 2];
        pcm[1 + k] = ImaDecodeSample(s, b & 15);
        pcm[2 + k] = ImaDecodeSample(s, b >> 4);
      }
    } else {
      for (int k = 0; k < n; k += 2) {
        uint8_t b = payload[k / 2];
        pcm[k] = ImaDecodeSample(s, b >> 4);
        pcm[k + 1] = ImaDecodeSample(s, b & 15);
      }
    }
    StoreIma(ctx, s);
  } else {
    const int bits = G726BitsOf(mode);
    G726State s = LoadG726(ctx);
    uint8_t codes[8 * 150];
    if (mode == 68) {
      for (int w = 0; w < L; ++w) {
        unsigned v = payload[2 * w] | (payload[2 * w + 1] << 8);
        // Reverses the encoder's packing: code k sits at bit 14 - 2k of the little-endian word.
        for (int k = 0; k < 8; ++k) codes[8 * w + k] = static_cast<uint8_t>((v >> (14 - 2 * k)) & 3);
      }
    } else if (mode >= 36) {
      UnpackMsb(payload, n, bits, codes);  // the caller's frame stays as it is
    } else {
      UnpackLsb(payload, n, bits, codes);
    }
    G726DecodeBlock(s, codes, n, pcm);
    StoreG726(ctx, s);
  }
  *samples = static_cast<short>(n);
  return 0;
}

}  // namespace

extern "C" {

int HI_VOICE_GetVersion(char* buf) {
  if (!buf) return -1;
  static const char kVersion[] = "HI_VOICE_VERSION=VYX_VOICELIB_V1.0.0.0";
  std::memcpy(buf, kVersion, sizeof kVersion);
  return 0;
}

int HI_VOICE_EncReset(void* ctx, short mode) {
  if (!ctx) return static_cast<int>(HI_ERR_VOICE_NULL_CTX);
  return ResetState(ctx, mode) ? 0 : static_cast<int>(HI_ERR_VOICE_ENC_MODE);
}

int HI_VOICE_DecReset(void* ctx, short mode) {
  if (!ctx) return static_cast<int>(HI_ERR_VOICE_NULL_CTX);
  return ResetState(ctx, mode) ? 0 : static_cast<int>(HI_ERR_VOICE_DEC_MODE);
}

int HI_VOICE_EncodeFrame(void* ctx, const short* pcm, void* frame, short samples) {
  if (!ctx) return static_cast<int>(HI_ERR_VOICE_NULL_CTX);
  if (!pcm) return static_cast<int>(HI_ERR_VOICE_NULL_INPUT);
  if (!frame) return static_cast<int>(HI_ERR_VOICE_NULL_OUTPUT);
  // At most 481 samples per call; that count exactly fills the 122-word payload of modes 3 and 35.
  if (samples <= 0 || samples > HI_VOICE_MAX_SAMPLES) return static_cast<int>(HI_ERR_VOICE_SAMPLES);
  const int mode = ModeOf(ctx);
  if (!KnownVoiceMode(mode)) return static_cast<int>(HI_ERR_VOICE_ENC_MODE);
  return EncodeKnown(ctx, mode, pcm, static_cast<uint8_t*>(frame), samples);
}

int HI_VOICE_DecodeFrame(void* ctx, const void* frame, short* pcm, short* samples) {
  if (!ctx) return static_cast<int>(HI_ERR_VOICE_NULL_CTX);
  if (!frame) return static_cast<int>(HI_ERR_VOICE_NULL_INPUT);
  if (!pcm || !samples) return static_cast<int>(HI_ERR_VOICE_NULL_OUTPUT);
  return DecodeKnown(ctx, static_cast<const uint8_t*>(frame), pcm, samples);
}

int HI_VOICE_TransCodeReset(void* ctx, short mode) {
  if (!ctx) return static_cast<int>(HI_ERR_VOICE_TRANS_CTX);
  if (mode < HI_VOICE_TRANS_G711_A || mode > HI_VOICE_TRANS_G726_16) return static_cast<int>(HI_ERR_VOICE_TRANS_MODE);
  // Transcode modes 97..100 map to k = 1..4. The decoder reads variant 64 + k and the encoder
  // writes k; for example, 99 runs decoder mode 67 and encoder mode 3.
  const short k = static_cast<short>(mode - 96);
  uint8_t* base = static_cast<uint8_t*>(ctx);
  HI_VOICE_DecReset(base + HI_VOICE_TRANS_DEC_OFFSET, static_cast<short>(64 + k));
  HI_VOICE_EncReset(base, k);
  return 0;
}

int HI_VOICE_TransCodeFrame(void* ctx, void* frame) {
  if (!ctx) return static_cast<int>(HI_ERR_VOICE_TRANS_CTX);
  if (!frame) return static_cast<int>(HI_ERR_VOICE_NULL_INPUT);
  uint8_t* base = static_cast<uint8_t*>(ctx);
  const int encMode = ModeOf(base);
  if (encMode < 1 || encMode > 4) return static_cast<int>(HI_ERR_VOICE_TRANS_MODE);
  uint8_t* f = static_cast<uint8_t*>(frame);
  const int L = f[2];
  // The swapped and plain G.711 layouts differ only in byte order, so swapping each payload word
  // converts the frame in place without decoding.
  if (encMode <= 2) {
    for (int w = 0; w < L; ++w) {
      uint8_t t = f[4 + 2 * w];
      f[4 + 2 * w] = f[5 + 2 * w];
      f[5 + 2 * w] = t;
    }
    return 0;
  }
  // Decode, re-encode into a local frame, and only copy back a result that
  // fits in the frame that was given.
  int16_t pcm[8 * 150];
  short n = 0;
  int r = HI_VOICE_DecodeFrame(base + HI_VOICE_TRANS_DEC_OFFSET, frame, pcm, &n);
  if (r != 0) return r;
  if (n <= 0) return static_cast<int>(HI_ERR_VOICE_LENGTH);
  uint8_t out[4 + 2 * 256];
  r = HI_VOICE_EncodeFrame(base, pcm, out, n);
  if (r != 0) return r;
  const int outWords = out[2] | (out[3] << 8);
  // The result is written over the incoming frame, so it must fit in that frame's words. For G.726
  // 16, 10 incoming words decode to 80 samples, which re-encode into 10 words.
  if (outWords > L) return static_cast<int>(HI_ERR_VOICE_LENGTH);
  std::memcpy(f, out, 4 + 2 * outWords);
  return 0;
}

}  // extern "C"
