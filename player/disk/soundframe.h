#pragma once
// A recorder's sound frame as play decodes it: 484 bytes of A-law behind a
// 4-byte voice head, 480 bytes of plain A-law, else a packet of the voice
// codec, tried as ADPCM (mode 3) and then as G.711 A-law (mode 1). The
// decoder and the frame's timing both go by this, so a frame lasts exactly
// the samples it is heard with.
#include <cstddef>
#include <cstdint>

namespace vyxdisk {

enum class SoundFrameCoding { AlawWithHead, Alaw, VoiceAdpcm, VoiceAlaw, Unknown };

struct SoundFrameForm {
  SoundFrameCoding coding = SoundFrameCoding::Unknown;
  int samples = 0;  // 8 kHz samples it decodes to (Unknown: 0)
};

SoundFrameForm SoundFrameFormOf(const uint8_t* payload, size_t size);

// How long a recorder's sound frame plays: the samples it decodes to at
// 8 kHz; one that does not decode lasts as if each byte of its payload (behind
// a voice head where it has one) were a sample.
int64_t SoundFrameUs(const uint8_t* payload, size_t size);

}  // namespace vyxdisk
