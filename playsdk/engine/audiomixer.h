#pragma once
// Sound of the playing handles: recorded audio units decoded to 16-bit PCM
// and mixed into one output stream (16 kHz mono) on the sound device. Without
// a device the sound is discarded.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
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

// Mixes the sound of the playing handles on a time line: every piece of sound
// is due at a moment of the monotonic clock and is heard then, whatever the
// device still holds of other sound. The device is taken to play one block of
// kBlockSamples after the other in real time, each from when it is given
// (or from the end of the one before).
class AudioMixer {
 public:
  static constexpr int kRate = 16000;
  static constexpr int kBlockSamples = 640;  // 40 ms
  static constexpr int64_t kBlockUs = 40000;
  static constexpr int kQueuedBuffers = 4;
  // A block is given to the device once what it holds runs out within this:
  // it holds little ahead, so that sound of a pane that starts (or comes
  // back after a seek or a pause) while others play is heard at its time,
  // not behind what the device took already.
  static constexpr int64_t kLeadUs = kBlockUs;
  // Sound due further in the past than this when its block would be heard
  // is left out (that part of it): late sound never pushes the rest back.
  static constexpr int64_t kLateUs = kBlockUs;

  static AudioMixer& instance();

  // Queues decoded sound of one handle, due at monotonic µs `dueUs`; volume
  // 0..65535; `mediaMs` names it to the probe. Sound that follows on the
  // handle's queued sound within a few ms joins it seamlessly. Nothing
  // happens when no device can be opened.
  void submit(long handle, const int16_t* pcm, size_t samples, int rate, uint16_t volume, int64_t dueUs,
              int64_t mediaMs = -1);
  // Forgets a handle's sound (sound off, stop, close, seek, pause, faster
  // play): what is queued, and what the device still holds of it (the
  // device then drops everything it holds, so other handles' sound has a
  // gap of at most kQueuedBuffers blocks). Returns how far behind the
  // present the sound heard of it ends, in µs of its due times: 0 when the
  // sound due now was playing (or none was had), more when its sound was
  // heard late or ran out before now.
  int64_t drop(long handle);
  // Samples (16 kHz) of a handle's sound waiting to be mixed.
  size_t queued(long handle);
  // For tests: runs, under the mixer's lock, for each piece of sound
  // submitted, with the time it is heard (the start of its first sample in
  // the device's time line), or -1 when it was left out as late.
  using HeardProbe = std::function<void(long handle, int64_t mediaMs, int64_t dueUs, int64_t heardUs)>;
  void setHeardProbe(HeardProbe probe);
  // For tests: the mixer has nothing it could give the device now.
  bool settled();
  // Closes the device and ends the mixing thread.
  void shutdown();
  bool deviceOpen();

 private:
  // One handle's sound: samples due one after the other from the due time
  // of the first, and where each piece submitted starts (for the probe).
  struct Timeline {
    std::deque<int16_t> samples;
    int64_t baseUs = 0;  // due time of sample number 0
    int64_t taken = 0;   // samples mixed or left out so far (the front's number)
    struct Start {
      int64_t sample, dueUs, mediaMs;
    };
    std::deque<Start> starts;
    // The device plays each block from its time: the share of the last
    // few blocks mixed from this timeline, its first sample heard at
    // heardUs and due at dueUs, lasting us.
    struct Share {
      int64_t heardUs, dueUs, us;
    };
    std::deque<Share> shares;
    // A device reset took sound of it away unheard from this due time, at
    // lostAtUs; it counts until sound mixed after that plays (-1: none).
    int64_t lostFromUs = -1;
    int64_t lostAtUs = 0;
    int64_t frontUs() const { return baseUs + taken * 1000000 / kRate; }
    int64_t endUs() const { return baseUs + (taken + static_cast<int64_t>(samples.size())) * 1000000 / kRate; }
  };

  AudioMixer() = default;
  bool ensureDevice();  // called with m_ held
  void run();
  void bufferDone(vyx::audio::WaveHeader* h);
  // With m_ held: some sound is due before the end of a block heard at `heardUs`.
  bool dueBefore(int64_t heardUs) const;
  // With m_ held: a block is to be given to the device now.
  bool blockReady(int64_t nowUs) const;
  // With m_ held: the sound of the block heard at `heardUs` into mix_, noting
  // the handles in `carried`.
  void mixBlock(int64_t heardUs, std::vector<long>* carried);
  // With m_ held: the first `n` samples of a timeline go; `heardUs` tells
  // the probe when the pieces that start among them are heard (-1: left out),
  // the first of them `offset` samples into the block.
  void take(long handle, Timeline& t, size_t n, int64_t heardUs, size_t offset);
  // The due time of the first sample of `t` not heard by nowUs (nowUs
  // itself when everything due by then was heard).
  static int64_t HeardTo(const Timeline& t, int64_t nowUs);
  // With m_ held: how long the mixing thread may sleep before it has a block
  // to give, µs.
  int64_t idleUs(int64_t nowUs) const;

  // Held by the mixing thread from taking sound out of the queues until the
  // device has the block, and by drop() while it takes a handle's sound back
  // from the device; taken before m_.
  std::mutex deviceMutex_;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<long, Timeline> queues_;
  // For each buffer (by headers_ index) while the device holds it: the
  // handles whose sound it carries.
  std::vector<std::vector<long>> carries_;
  std::unique_ptr<vyx::audio::WaveOut> out_;
  std::vector<std::unique_ptr<vyx::audio::WaveHeader>> headers_;
  std::vector<std::vector<uint8_t>> buffers_;
  std::deque<vyx::audio::WaveHeader*> free_;
  std::vector<int32_t> mix_ = std::vector<int32_t>(kBlockSamples);
  // Where the blocks given to the device end being heard (0: it holds none).
  int64_t heardEndUs_ = 0;
  HeardProbe probe_;
  std::thread thread_;
  bool stop_ = false;
  bool failed_ = false;
  int64_t retryAtUs_ = 0;
};

}  // namespace vyxplay
