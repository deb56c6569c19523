#include "player/disk/soundframe.h"

#include "sound/voice/voicepacket.h"

namespace vyxdisk {

SoundFrameForm SoundFrameFormOf(const uint8_t* payload, size_t size) {
  if (!payload) return {};
  if (size == 484) return {SoundFrameCoding::AlawWithHead, 480};
  if (size == 480) return {SoundFrameCoding::Alaw, 480};
  int n = vyx::voice::PacketSamplesWithin(HI_VOICE_ADPCM_DVI4, payload, size);
  if (n >= 0) return {SoundFrameCoding::VoiceAdpcm, n};
  n = vyx::voice::PacketSamplesWithin(HI_VOICE_G711_A, payload, size);
  if (n >= 0) return {SoundFrameCoding::VoiceAlaw, n};
  return {};
}

int64_t SoundFrameUs(const uint8_t* payload, size_t size) {
  const SoundFrameForm form = SoundFrameFormOf(payload, size);
  if (form.coding != SoundFrameCoding::Unknown) return int64_t{form.samples} * 1000000 / 8000;
  // A voice head: head word 0x0100, then the payload's length in words (only
  // the head's bytes are looked at).
  if (size >= 4 && payload[0] == 0x00 && payload[1] == 0x01 && 4 + 2 * size_t{payload[2]} <= size)
    size = 2 * size_t{payload[2]};
  return static_cast<int64_t>(size) * 1000000 / 8000;
}

}  // namespace vyxdisk
