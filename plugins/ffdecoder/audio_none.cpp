// Built when the audio library is not part of the build: no channel opens.
#include "plugins/ffdecoder/audiopath.h"

namespace ffdec {

namespace {
class NoAudio : public AudioBackend {
 public:
  void* openPlay(const WAVEFORMATEX&, int) override { return nullptr; }
  void play(void*, const uint8_t*, uint32_t) override {}
  void closePlay(void*) override {}
};
}  // namespace

AudioBackend* DefaultAudioBackend() {
  static NoAudio none;
  return &none;
}

}  // namespace ffdec
