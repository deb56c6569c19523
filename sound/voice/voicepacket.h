#pragma once
// What a packet of the voice codec decodes to, told from its head alone: the
// rule HI_VOICE_DecodeFrame applies, and that whoever times decoded sound
// (the player's disk core) reads too, so that a packet is timed by exactly
// the samples it gives. Header only.
#include <cstddef>
#include <cstdint>

#include "sound/voice/hivoice.h"

namespace vyx::voice {

// Bits of a G.726 code in `mode`; 0 for a mode that is not G.726.
inline int G726BitsOf(int mode) {
  switch (mode) {
    case HI_VOICE_G726_16:
    case HI_VOICE_G726_16_MSB:
    case HI_VOICE_G726_16_WORD: return 2;
    case HI_VOICE_G726_24:
    case HI_VOICE_G726_24_MSB: return 3;
    case HI_VOICE_G726_32:
    case HI_VOICE_G726_32_MSB: return 4;
    case HI_VOICE_G726_40:
    case HI_VOICE_G726_40_MSB: return 5;
    default: return 0;
  }
}

inline bool IsG711Mode(int mode) {
  return mode == HI_VOICE_G711_A || mode == HI_VOICE_G711_U || mode == HI_VOICE_G711_A_SWAP ||
         mode == HI_VOICE_G711_U_SWAP;
}
inline bool IsImaMode(int mode) {
  return mode == HI_VOICE_ADPCM_DVI4 || mode == HI_VOICE_ADPCM_IMA || mode == HI_VOICE_ADPCM_DVI4_RAW;
}
inline bool KnownVoiceMode(int mode) { return IsG711Mode(mode) || IsImaMode(mode) || G726BitsOf(mode) != 0; }

// Samples a payload of `words` 16-bit words decodes to in `mode`, or -1 when
// the mode does not take that length.
inline int DecodedCount(int mode, int words) {
  const int L = words;
  if (IsG711Mode(mode)) return (L <= 240 && (2 * L) % 80 == 0) ? 2 * L : -1;
  if (mode == HI_VOICE_ADPCM_DVI4) return (L >= 2 && L <= 122) ? 4 * L - 8 : -1;
  if (mode == HI_VOICE_ADPCM_IMA) return (L >= 2 && L <= 122) ? 4 * (L - 2) + 1 : -1;
  if (mode == HI_VOICE_ADPCM_DVI4_RAW) return L <= 122 ? 4 * L : -1;
  if (mode == HI_VOICE_G726_16_WORD) return (L <= 60 && (8 * L) % 80 == 0) ? 8 * L : -1;
  switch (G726BitsOf(mode)) {
    case 2: return (L <= 60 && (8 * L) % 80 == 0) ? 8 * L : -1;
    case 3: return (L <= 90 && (16 * L / 3) % 80 == 0) ? 16 * L / 3 : -1;
    case 4: return (L <= 120 && (4 * L) % 80 == 0) ? 4 * L : -1;
    case 5: return (L <= 150 && (16 * L / 5) % 80 == 0) ? 16 * L / 5 : -1;
    default: return -1;
  }
}

// The samples HI_VOICE_DecodeFrame gives for `packet` in `mode`, or the
// error it answers (an HI_ERR_VOICE_* code, negative as an int), checked in
// its order. Reads the 4-byte head and, for the ADPCM modes with a header,
// the step index behind it: the caller makes sure the packet's 4 + 2 x words
// bytes are there.
inline int PacketSamples(int mode, const uint8_t* packet) {
  if ((packet[1] & 3) != 1) return static_cast<int>(HI_ERR_VOICE_FRAME_TYPE);
  const int words = packet[2];  // the byte after it is not read
  if (words == 0) return static_cast<int>(HI_ERR_VOICE_LENGTH);
  if (!KnownVoiceMode(mode)) return static_cast<int>(HI_ERR_VOICE_DEC_MODE);
  const int n = DecodedCount(mode, words);
  if (n < 0) return static_cast<int>(HI_ERR_VOICE_LENGTH);
  if ((mode == HI_VOICE_ADPCM_DVI4 || mode == HI_VOICE_ADPCM_IMA) && packet[6] > 88)
    return static_cast<int>(HI_ERR_VOICE_LENGTH);
  return n;
}

// The samples of a packet handed in as `size` bytes: its own length within
// them, and decodable in `mode`; else -1.
inline int PacketSamplesWithin(int mode, const uint8_t* packet, size_t size) {
  if (size < 4 || 4 + 2 * size_t{packet[2]} > size) return -1;
  const int n = PacketSamples(mode, packet);
  return n < 0 ? -1 : n;
}

}  // namespace vyx::voice
