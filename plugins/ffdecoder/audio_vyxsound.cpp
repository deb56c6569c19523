// Audio units go to a play channel of VYXSound, which decodes and plays them.
#include "plugins/ffdecoder/audiopath.h"
#include "sound/vyxsound.h"

namespace ffdec {

namespace {
class VyxSoundAudio : public AudioBackend {
 public:
  void* openPlay(const WAVEFORMATEX& format, int codec) override { return VYXSOUND_OpenAudioPlay(&format, codec); }
  void play(void* channel, const uint8_t* data, uint32_t length) override {
    VYXSOUND_PlayAudio(channel, data, static_cast<int>(length));
  }
  void closePlay(void* channel) override { VYXSOUND_CloseAudioPlay(channel); }
};
}  // namespace

AudioBackend* DefaultAudioBackend() {
  static VyxSoundAudio sound;
  return &sound;
}

}  // namespace ffdec
