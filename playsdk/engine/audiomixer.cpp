#include "playsdk/engine/audiomixer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/audio/waveio.h"
#include "platform/base/clock.h"
#include "player/disk/g711.h"
#include "sound/voice/hivoice.h"

namespace vyxplay {

namespace {

constexpr size_t kMaxQueuedSamples = AudioMixer::kRate;  // at most 1 s behind
constexpr int64_t kRetryUs = 10 * 1000 * 1000;

int16_t ULawToLinear(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

bool DecodeALaw(const uint8_t* data, size_t size, std::vector<int16_t>* pcm) {
  pcm->resize(size);
  int bytes = static_cast<int>(size * 2);
  if (!G711DecodeALawBuffer(data, static_cast<int>(size), pcm->data(), &bytes)) return false;
  pcm->resize(static_cast<size_t>(bytes) / 2);  // what the decoder produced
  return true;
}

bool DecodeVoicePacket(const uint8_t* data, size_t size, short mode, std::vector<int16_t>* pcm) {
  // The packet's own length word must be within what was handed in.
  if (size < 4) return false;
  size_t words = data[2];
  if (4 + 2 * words > size) return false;
  alignas(8) uint8_t ctx[HI_VOICE_CTX_BYTES] = {};
  if (HI_VOICE_DecReset(ctx, mode) != 0) return false;
  pcm->resize(HI_VOICE_MAX_SAMPLES * 2);
  short samples = 0;
  if (HI_VOICE_DecodeFrame(ctx, data, pcm->data(), &samples) != 0) return false;
  pcm->resize(static_cast<size_t>(samples));
  return true;
}

}  // namespace

int DecodeAudioUnit(AudioOrigin origin, const uint8_t* data, size_t size, std::vector<int16_t>* pcm) {
  if (!data || size == 0) return 0;
  switch (origin) {
    case AudioOrigin::RecorderFrame:
      // A 4-byte header and 480 bytes of A-law; plain A-law; else a packet of
      // the voice codec (ADPCM frames, then G.711 frames).
      if (size == 484) return DecodeALaw(data + 4, 480, pcm) ? 8000 : 0;
      if (size == 480) return DecodeALaw(data, 480, pcm) ? 8000 : 0;
      if (DecodeVoicePacket(data, size, HI_VOICE_ADPCM_DVI4, pcm)) return 8000;
      if (DecodeVoicePacket(data, size, HI_VOICE_G711_A, pcm)) return 8000;
      return 0;
    case AudioOrigin::NvmALaw8k: return DecodeALaw(data, size, pcm) ? 8000 : 0;
    case AudioOrigin::NvmALaw16k: return DecodeALaw(data, size, pcm) ? 16000 : 0;
    case AudioOrigin::NvmULaw8k:
      pcm->resize(size);
      for (size_t i = 0; i < size; ++i) (*pcm)[i] = ULawToLinear(data[i]);
      return 8000;
    case AudioOrigin::NvmAdpcm16k: return DecodeVoicePacket(data, size, HI_VOICE_ADPCM_DVI4, pcm) ? 16000 : 0;
  }
  return 0;
}

AudioMixer& AudioMixer::instance() {
  static AudioMixer* mixer = new AudioMixer;  // used until process exit
  return *mixer;
}

bool AudioMixer::ensureDevice() {
  if (out_) return true;
  int64_t now = vyx::MonotonicUs();
  if (failed_ && now < retryAtUs_) return false;
  const WAVEFORMATEX fmt = vyx::audio::Pcm16(kRate);
  std::unique_ptr<vyx::audio::WaveOut> out;
  if (vyx::audio::OpenWaveOut(
          fmt, [this](vyx::audio::WaveHeader* h) { bufferDone(h); }, &out) != vyx::audio::kOk) {
    failed_ = true;
    retryAtUs_ = now + kRetryUs;
    return false;
  }
  failed_ = false;
  out_ = std::move(out);
  if (headers_.empty()) {
    for (int i = 0; i < kQueuedBuffers; ++i) {
      buffers_.emplace_back(kBlockSamples * 2);
      auto h = std::make_unique<vyx::audio::WaveHeader>();
      h->data = buffers_.back().data();
      h->bufferLength = kBlockSamples * 2;
      h->user = reinterpret_cast<void*>(static_cast<uintptr_t>(i));
      headers_.push_back(std::move(h));
      carries_.emplace_back();
      carries_.back().reserve(16);
    }
  }
  free_.clear();
  for (auto& h : headers_) free_.push_back(h.get());
  stop_ = false;
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  return true;
}

bool AudioMixer::deviceOpen() {
  std::lock_guard<std::mutex> lk(m_);
  return out_ != nullptr;
}

void AudioMixer::submit(long handle, const int16_t* pcm, size_t samples, int rate, uint16_t volume) {
  if (!pcm || samples == 0 || (rate != 8000 && rate != 16000)) return;
  std::lock_guard<std::mutex> lk(m_);
  if (!ensureDevice()) return;  // no device: the sound is discarded
  auto& q = queues_[handle];
  const int repeat = kRate / rate;  // 8 kHz sound is doubled
  for (size_t i = 0; i < samples; ++i) {
    int v = static_cast<int>(pcm[i]) * volume / 65535;
    for (int r = 0; r < repeat; ++r) q.push_back(static_cast<int16_t>(v));
  }
  while (q.size() > kMaxQueuedSamples) q.pop_front();
  cv_.notify_all();
}

void AudioMixer::drop(long handle) {
  std::lock_guard<std::mutex> dev(deviceMutex_);
  vyx::audio::WaveOut* out = nullptr;
  {
    std::lock_guard<std::mutex> lk(m_);
    queues_.erase(handle);
    for (const auto& c : carries_)
      if (std::find(c.begin(), c.end(), handle) != c.end()) out = out_.get();
  }
  // Every buffer comes back (bufferDone) before Reset returns.
  if (out) out->Reset();
}

size_t AudioMixer::queued(long handle) {
  std::lock_guard<std::mutex> lk(m_);
  auto it = queues_.find(handle);
  return it == queues_.end() ? 0 : it->second.size();
}

int64_t AudioMixer::backlogUs(long handle) {
  std::lock_guard<std::mutex> lk(m_);
  if (!out_) return 0;
  auto it = queues_.find(handle);
  int64_t samples = it == queues_.end() ? 0 : static_cast<int64_t>(it->second.size());
  for (const auto& c : carries_)
    if (std::find(c.begin(), c.end(), handle) != c.end()) samples += kBlockSamples;
  return samples * 1000000 / kRate;
}

void AudioMixer::bufferDone(vyx::audio::WaveHeader* h) {
  std::lock_guard<std::mutex> lk(m_);
  carries_[reinterpret_cast<uintptr_t>(h->user)].clear();
  free_.push_back(h);
  cv_.notify_all();
}

void AudioMixer::run() {
  std::vector<int32_t> mix(kBlockSamples);
  auto ready = [this] {
    bool haveSound = false;
    for (auto& [h, q] : queues_) haveSound = haveSound || !q.empty();
    return haveSound && !free_.empty();
  };
  std::unique_lock<std::mutex> dev(deviceMutex_, std::defer_lock);
  std::unique_lock<std::mutex> lk(m_);
  while (!stop_) {
    if (!ready()) {
      cv_.wait_for(lk, std::chrono::milliseconds(100));
      continue;
    }
    // Mixed and handed to the device under the device lock, so that a drop
    // finds the sound either still queued or with the device.
    lk.unlock();
    dev.lock();
    lk.lock();
    if (stop_ || !ready()) {
      dev.unlock();
      continue;
    }
    vyx::audio::WaveHeader* hdr = free_.front();
    free_.pop_front();
    auto& carried = carries_[reinterpret_cast<uintptr_t>(hdr->user)];
    carried.clear();
    std::fill(mix.begin(), mix.end(), 0);
    for (auto& [h, q] : queues_) {
      size_t n = std::min<size_t>(q.size(), kBlockSamples);
      if (n > 0) carried.push_back(h);
      for (size_t i = 0; i < n; ++i) mix[i] += q[i];
      q.erase(q.begin(), q.begin() + static_cast<long>(n));
    }
    auto* out = reinterpret_cast<uint8_t*>(hdr->data);
    for (int i = 0; i < kBlockSamples; ++i) {
      int v = std::clamp(mix[static_cast<size_t>(i)], -32768, 32767);
      out[2 * i] = static_cast<uint8_t>(v & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    hdr->bufferLength = kBlockSamples * 2;
    vyx::audio::WaveOut* device = out_.get();
    lk.unlock();
    int r = device->Write(hdr);  // its "done" hands the buffer back
    dev.unlock();
    lk.lock();
    if (r != vyx::audio::kOk) {
      carried.clear();
      free_.push_back(hdr);
    }
  }
}

void AudioMixer::shutdown() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stop_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> dev(deviceMutex_);
  std::unique_ptr<vyx::audio::WaveOut> out;
  {
    std::lock_guard<std::mutex> lk(m_);
    out = std::move(out_);
    queues_.clear();
  }
  if (out) out->Close();  // hands every queued buffer back
  std::lock_guard<std::mutex> lk(m_);
  free_.clear();
  for (auto& h : headers_) free_.push_back(h.get());
  for (auto& c : carries_) c.clear();
  failed_ = false;  // the next sound tries the device again
}

}  // namespace vyxplay
