#pragma once
// Sound of the playing handles: recorded audio units decoded to 16-bit PCM
// and mixed into one output stream (16 kHz mono) on the sound device. Without
// a device the sound is discarded.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "playsdk/engine/mediasource.h"

namespace vyx::audio {
class WaveOut;
struct WaveHeader;
}  // namespace vyx::audio

namespace vyxplay {

// Where an audio unit came from decides how it is decoded.
enum class AudioOrigin {
  RecorderFrame,  // a block file's audio frame: A-law with or without header, or a voice-codec packet
  NvmALaw8k,      // .nvm type 8
  NvmULaw8k,      // .nvm type 1
  NvmALaw16k,     // .nvm type 21
  NvmAdpcm16k,    // .nvm type 22: voice-codec ADPCM packets
};

// Decodes one unit into `pcm` (replacing its contents); returns the sample
// rate, or 0 when the unit cannot be decoded.
int DecodeAudioUnit(AudioOrigin origin, const uint8_t* data, size_t size, std::vector<int16_t>* pcm);

class AudioMixer {
 public:
  static constexpr int kRate = 16000;
  static constexpr int kBlockSamples = 640;  // 40 ms
  static constexpr int kQueuedBuffers = 4;

  static AudioMixer& instance();

  // Queues decoded sound of one handle; volume 0..65535. Nothing happens when
  // no device can be opened.
  void submit(long handle, const int16_t* pcm, size_t samples, int rate, uint16_t volume);
  // Forgets a handle's sound (sound off, stop, close, seek, pause, faster
  // play): what is queued, and what the device still holds of it (the
  // device then drops everything it holds, so other handles' sound has a
  // gap of at most kQueuedBuffers blocks).
  void drop(long handle);
  // Samples (16 kHz) of a handle's sound waiting to be mixed.
  size_t queued(long handle);
  // How long the sound of a handle submitted now waits before it is heard:
  // what is queued of it, and the blocks carrying its sound that the device
  // has not finished (each counted whole). 0 without a device.
  int64_t backlogUs(long handle);
  // Closes the device and ends the mixing thread.
  void shutdown();
  bool deviceOpen();

 private:
  AudioMixer() = default;
  bool ensureDevice();  // called with m_ held
  void run();
  void bufferDone(vyx::audio::WaveHeader* h);

  // Held by the mixing thread from taking sound out of the queues until the
  // device has the block, and by drop() while it takes a handle's sound back
  // from the device; taken before m_.
  std::mutex deviceMutex_;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<long, std::deque<int16_t>> queues_;
  // For each buffer (by headers_ index) while the device holds it: the
  // handles whose sound it carries.
  std::vector<std::vector<long>> carries_;
  std::unique_ptr<vyx::audio::WaveOut> out_;
  std::vector<std::unique_ptr<vyx::audio::WaveHeader>> headers_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::deque<vyx::audio::WaveHeader*> free_;
  std::thread thread_;
  bool stop_ = false;
  bool failed_ = false;
  int64_t retryAtUs_ = 0;
};

}  // namespace vyxplay
