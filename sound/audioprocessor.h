#pragma once
// Codec processors: one per channel, converting between 16-bit PCM and the
// channel's codec. Encode and Decode take the output capacity in *outBytes
// and leave the bytes produced there.
#include <cstdint>
#include <vector>

#include "platform/base/wintypes.h"

struct OpusEncoder;
struct OpusDecoder;

enum SoundCodec {
  SOUND_CODEC_PCM = 0,
  SOUND_CODEC_G711A = 1,
  SOUND_CODEC_G711U = 2,
  SOUND_CODEC_OPUS = 3,
  SOUND_CODEC_ADPCM = 4,
  SOUND_CODEC_G726 = 5,
};

class AudioProcessor {
 public:
  virtual ~AudioProcessor() = default;
  virtual void Init(const WAVEFORMATEX* fmt) = 0;
  virtual bool Encode(const void* in, int inBytes, void* out, int* outBytes) = 0;
  virtual bool Decode(const void* in, int inBytes, void* out, int* outBytes) = 0;
};

// The processor of a codec number; NULL for 0 and unknown numbers.
AudioProcessor* CreateAudioProcessor(int codec);

// G.711 buffer decoders: refuse NULL pointers, a count of 0 or less and a
// capacity (*outBytes on entry) below 2 * count.
bool G711ADecodeBuffer(const unsigned char* codes, int count, short* pcm, int* outBytes);
bool G711UDecodeBuffer(const unsigned char* codes, int count, short* pcm, int* outBytes);

class G711AProcessor : public AudioProcessor {
 public:
  void Init(const WAVEFORMATEX*) override {}
  bool Encode(const void* in, int inBytes, void* out, int* outBytes) override;
  bool Decode(const void* in, int inBytes, void* out, int* outBytes) override;
};

class G711UProcessor : public AudioProcessor {
 public:
  void Init(const WAVEFORMATEX*) override {}
  bool Encode(const void* in, int inBytes, void* out, int* outBytes) override;
  bool Decode(const void* in, int inBytes, void* out, int* outBytes) override;
};

// Voice-codec frames. Encode splits its input into frames of at most 480
// samples, written back to back; Decode takes frames back to back and
// requires every frame to be wholly inside the bytes given.
class HiVoiceProcessor : public AudioProcessor {
 public:
  HiVoiceProcessor(short encMode, short decMode);
  void Init(const WAVEFORMATEX*) override {}
  bool Encode(const void* in, int inBytes, void* out, int* outBytes) override;
  bool Decode(const void* in, int inBytes, void* out, int* outBytes) override;

  static constexpr int kMaxFrameSamples = 480;

 private:
  alignas(8) uint8_t m_enc[128];
  alignas(8) uint8_t m_dec[128];
};

class HiVoiceADPCMAudioProcessor : public HiVoiceProcessor {
 public:
  HiVoiceADPCMAudioProcessor();
};

class CADPCM726AudioProcessor : public HiVoiceProcessor {
 public:
  CADPCM726AudioProcessor();
};

class OpusProcessor : public AudioProcessor {
 public:
  OpusProcessor() = default;
  ~OpusProcessor() override;
  void Init(const WAVEFORMATEX* fmt) override;
  // Accumulates input; the output count is a packet's length, 0 while not
  // enough has gathered, or -1 when the input would overflow the buffer.
  bool Encode(const void* in, int inBytes, void* out, int* outBytes) override;
  bool Decode(const void* in, int inBytes, void* out, int* outBytes) override;

  static constexpr int kBufferBytes = 20480;

 private:
  OpusEncoder* m_enc = nullptr;
  OpusDecoder* m_dec = nullptr;
  std::vector<uint8_t> m_buf;
  int m_fill = 0;
  int m_frameSamples = 0;
  int m_rate = 0;
  int m_channels = 1;
};
