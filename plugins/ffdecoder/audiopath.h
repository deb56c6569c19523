#pragma once
// The audio path: audio units are not decoded here; each player hands them,
// still encoded, to a play channel of the audio library, opened lazily with
// the codec and format that match the first audio unit while the sound is on.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/base/wintypes.h"

namespace ffdec {

// The play-channel calls of the audio library.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // NULL when no channel could be opened (library not initialised, ...).
  virtual void* openPlay(const WAVEFORMATEX& format, int codec) = 0;
  virtual void play(void* channel, const uint8_t* data, uint32_t length) = 0;
  virtual void closePlay(void* channel) = 0;
};

// The backend the plug-in uses: the audio library when it is built in, else
// one that never opens a channel. Tests may put their own in place.
AudioBackend* CurrentAudioBackend();
AudioBackend* DefaultAudioBackend();          // defined by the build's choice of backend
void SetAudioBackend(AudioBackend* backend);  // NULL restores the default

// Codec numbers of the audio library.
enum AudioCodec { kCodecNone = 0, kCodecAlaw = 1, kCodecUlaw = 2, kCodecOpus = 3, kCodecAdpcm = 4 };

// The codec a media data type names (kCodecNone for other types), and whether
// the type carries its own fixed 16 kHz format.
int AudioCodecFor(int mediaType);
bool AudioTypeIs16k(int mediaType);
WAVEFORMATEX PcmFormat(uint32_t samplesPerSec, uint16_t bits, uint16_t channels);

// Reads section "音频采样参数" of the INI file (keys SamplesPerSec,
// BitsPerSample, Channels; a key that is missing or 0 takes its default, which
// is written back). An empty path gives the defaults.
WAVEFORMATEX ReadAudioFormat(const std::string& iniPath);

class AudioPath {
 public:
  // hevc: only types 1, 3 and 8 open a channel; 21 and 22 only reach one
  // that is open already.
  AudioPath(bool hevc, const WAVEFORMATEX& iniFormat) : hevc_(hevc), format_(iniFormat) {}
  ~AudioPath();
  AudioPath(const AudioPath&) = delete;
  AudioPath& operator=(const AudioPath&) = delete;

  void setSound(bool on) { sound_ = on; }
  bool sound() const { return sound_; }
  // One audio unit; returns the player's answer (0 for an empty unit, else 1).
  int input(const uint8_t* data, uint32_t length, int type);
  WAVEFORMATEX format() const;
  bool channelOpen() const;

 private:
  const bool hevc_;
  std::atomic<bool> sound_{false};
  mutable std::mutex m_;
  WAVEFORMATEX format_;
  AudioBackend* backend_ = nullptr;  // the backend the channel came from
  void* channel_ = nullptr;
};

}  // namespace ffdec
