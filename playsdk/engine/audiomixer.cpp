#include "playsdk/engine/audiomixer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/audio/waveio.h"
#include "platform/base/clock.h"
#include "player/disk/g711.h"
#include "player/disk/soundframe.h"
#include "sound/voice/hivoice.h"

namespace vyxplay {

namespace {

// A handle's queue holds at most this much (2 s), sound that follows on it
// within kJoinUs joins it, and silence fills a gap of up to kMaxGapUs.
constexpr size_t kMaxQueuedSamples = 2 * AudioMixer::kRate;
constexpr int64_t kJoinUs = 5000;
constexpr int64_t kMaxGapUs = 1000000;
constexpr int64_t kRetryUs = 10 * 1000 * 1000;
// The mixing thread looks again at least this often (real time).
constexpr int64_t kPollUs = 10000;
constexpr int64_t kIdlePollUs = 100000;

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

// Decodes up to `packets` voice-codec packets lying one after the other in
// the unit (0: every whole one), as the sound library's channel decodes a
// buffer; a packet that is cut short or does not decode ends it, and what
// came before it stays. False when not even the first one decodes.
bool DecodeVoicePackets(const uint8_t* data, size_t size, short mode, size_t packets, std::vector<int16_t>* pcm) {
  alignas(8) uint8_t ctx[HI_VOICE_CTX_BYTES] = {};
  if (HI_VOICE_DecReset(ctx, mode) != 0) return false;
  pcm->clear();
  size_t at = 0, decoded = 0;
  while ((packets == 0 || decoded < packets) && size - at >= 4) {
    // The packet's own length word must be within what was handed in.
    const size_t bytes = 4 + 2 * size_t{data[at + 2]};
    if (bytes > size - at) break;
    const size_t before = pcm->size();
    pcm->resize(before + HI_VOICE_MAX_SAMPLES * 2);
    short samples = 0;
    const bool ok = HI_VOICE_DecodeFrame(ctx, data + at, pcm->data() + before, &samples) == 0;
    pcm->resize(before + (ok ? static_cast<size_t>(samples) : 0));
    if (!ok) break;
    ++decoded;
    at += bytes;
  }
  return decoded > 0;
}

}  // namespace

int DecodeAudioUnit(AudioOrigin origin, const uint8_t* data, size_t size, std::vector<int16_t>* pcm) {
  if (!data || size == 0) return 0;
  switch (origin) {
    case AudioOrigin::RecorderFrame:
      // Decoded as its timing takes it (SoundFrameFormOf).
      switch (vyxdisk::SoundFrameFormOf(data, size).coding) {
        case vyxdisk::SoundFrameCoding::AlawWithHead: return DecodeALaw(data + 4, 480, pcm) ? 8000 : 0;
        case vyxdisk::SoundFrameCoding::Alaw: return DecodeALaw(data, size, pcm) ? 8000 : 0;
        case vyxdisk::SoundFrameCoding::VoiceAdpcm:
          return DecodeVoicePackets(data, size, HI_VOICE_ADPCM_DVI4, 1, pcm) ? 8000 : 0;
        case vyxdisk::SoundFrameCoding::VoiceAlaw:
          return DecodeVoicePackets(data, size, HI_VOICE_G711_A, 1, pcm) ? 8000 : 0;
        case vyxdisk::SoundFrameCoding::Unknown: return 0;
      }
      return 0;
    case AudioOrigin::NvmALaw8k: return DecodeALaw(data, size, pcm) ? 8000 : 0;
    case AudioOrigin::NvmALaw16k: return DecodeALaw(data, size, pcm) ? 16000 : 0;
    case AudioOrigin::NvmULaw8k:
      pcm->resize(size);
      for (size_t i = 0; i < size; ++i) (*pcm)[i] = ULawToLinear(data[i]);
      return 8000;
    case AudioOrigin::NvmAdpcm16k:
      // A chunk holds as many packets as its sound needs (more than 480
      // samples take two or more).
      return DecodeVoicePackets(data, size, HI_VOICE_ADPCM_DVI4, 0, pcm) ? 16000 : 0;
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

void AudioMixer::submit(long handle, const int16_t* pcm, size_t samples, int rate, uint16_t volume, int64_t dueUs,
                        int64_t mediaMs) {
  if (!pcm || samples == 0 || (rate != 8000 && rate != 16000)) return;
  std::lock_guard<std::mutex> lk(m_);
  if (!ensureDevice()) return;  // no device: the sound is discarded
  Timeline& t = queues_[handle];
  const int repeat = kRate / rate;  // 8 kHz sound is doubled
  size_t skip = 0;                  // of the new samples (16 kHz)
  if (t.samples.empty()) {
    t.baseUs = dueUs;
    t.taken = 0;
    t.starts.clear();
  } else {
    const int64_t gapUs = dueUs - t.endUs();
    if (gapUs > kJoinUs) {
      // Silence up to it, or a fresh start where the gap is long.
      if (gapUs > kMaxGapUs) {
        t.samples.clear();
        t.starts.clear();
        t.baseUs = dueUs;
        t.taken = 0;
      } else {
        t.samples.insert(t.samples.end(), static_cast<size_t>(gapUs * kRate / 1000000), 0);
      }
    } else if (gapUs < -kJoinUs) {
      // Over sound already queued: only what follows it.
      skip = static_cast<size_t>(-gapUs * kRate / 1000000);
    }
  }
  const size_t total = samples * static_cast<size_t>(repeat);
  if (skip >= total) return;
  t.starts.push_back({t.taken + static_cast<int64_t>(t.samples.size()), dueUs, mediaMs});
  for (size_t i = skip; i < total; ++i)
    t.samples.push_back(static_cast<int16_t>(static_cast<int>(pcm[i / static_cast<size_t>(repeat)]) * volume / 65535));
  if (t.samples.size() > kMaxQueuedSamples) take(handle, t, t.samples.size() - kMaxQueuedSamples, -1, 0);
  cv_.notify_all();
}

int64_t AudioMixer::HeardTo(const Timeline& t, int64_t nowUs) {
  const Timeline::Share* playing = nullptr;  // the newest begun before now
  const Timeline::Share* next = nullptr;     // the first not begun
  for (const Timeline::Share& s : t.shares) {
    if (s.heardUs < nowUs) playing = &s;
    else if (!next) next = &s;
  }
  if (t.lostFromUs >= 0 && (!playing || playing->heardUs < t.lostAtUs)) return std::min(t.lostFromUs, nowUs);
  if (playing && nowUs < playing->heardUs + playing->us) return playing->dueUs + (nowUs - playing->heardUs);
  // Nothing playing: heard up to what comes next, or up to now where that
  // is still to come.
  return std::min(next ? next->dueUs : t.frontUs(), nowUs);
}

void AudioMixer::take(long handle, Timeline& t, size_t n, int64_t heardUs, size_t offset) {
  n = std::min(n, t.samples.size());
  const int64_t end = t.taken + static_cast<int64_t>(n);
  while (!t.starts.empty() && t.starts.front().sample < end) {
    const Timeline::Start start = t.starts.front();
    t.starts.pop_front();
    if (probe_) {
      const int64_t into = std::max<int64_t>(0, start.sample - t.taken) + static_cast<int64_t>(offset);
      probe_(handle, start.mediaMs, start.dueUs, heardUs < 0 ? -1 : heardUs + into * 1000000 / kRate);
    }
  }
  t.samples.erase(t.samples.begin(), t.samples.begin() + static_cast<long>(n));
  t.taken = end;
}

void AudioMixer::setHeardProbe(HeardProbe probe) {
  std::lock_guard<std::mutex> lk(m_);
  probe_ = std::move(probe);
}

int64_t AudioMixer::drop(long handle) {
  std::lock_guard<std::mutex> dev(deviceMutex_);
  vyx::audio::WaveOut* out = nullptr;
  int64_t behindUs = 0;
  {
    std::lock_guard<std::mutex> lk(m_);
    const int64_t nowUs = vyx::MonotonicUs();
    auto it = queues_.find(handle);
    if (it != queues_.end()) {
      behindUs = std::max<int64_t>(0, nowUs - HeardTo(it->second, nowUs));
      queues_.erase(it);
    }
    for (const auto& c : carries_)
      if (std::find(c.begin(), c.end(), handle) != c.end()) out = out_.get();
  }
  // Every buffer comes back (bufferDone) before Reset returns.
  if (!out) return behindUs;
  out->Reset();
  std::lock_guard<std::mutex> lk(m_);
  heardEndUs_ = 0;
  // The other handles' sound the device held is gone unheard too.
  const int64_t nowUs = vyx::MonotonicUs();
  for (auto& [h, t] : queues_) {
    const int64_t heardToUs = HeardTo(t, nowUs);
    if (heardToUs < t.frontUs()) {
      t.lostFromUs = heardToUs;
      t.lostAtUs = nowUs;
    }
    t.shares.clear();
  }
  return behindUs;
}

size_t AudioMixer::queued(long handle) {
  std::lock_guard<std::mutex> lk(m_);
  auto it = queues_.find(handle);
  return it == queues_.end() ? 0 : it->second.samples.size();
}

void AudioMixer::bufferDone(vyx::audio::WaveHeader* h) {
  std::lock_guard<std::mutex> lk(m_);
  carries_[reinterpret_cast<uintptr_t>(h->user)].clear();
  free_.push_back(h);
  cv_.notify_all();
}

bool AudioMixer::dueBefore(int64_t heardUs) const {
  for (const auto& [h, t] : queues_)
    if (!t.samples.empty() && t.frontUs() < heardUs + kBlockUs) return true;
  return false;
}

int64_t AudioMixer::idleUs(int64_t nowUs) const {
  int64_t firstUs = INT64_MAX;
  for (const auto& [h, t] : queues_)
    if (!t.samples.empty()) firstUs = std::min(firstUs, t.frontUs());
  if (firstUs == INT64_MAX) return kIdlePollUs;
  // The next block is given once it is due to start within kLeadUs and
  // holds sound.
  const int64_t heardUs = std::max(nowUs, heardEndUs_);
  const int64_t untilRoom = heardUs - kLeadUs - nowUs;
  const int64_t untilSound = firstUs - kBlockUs - heardUs;
  return std::clamp<int64_t>(std::max(untilRoom, untilSound), 1000, kPollUs);
}

void AudioMixer::mixBlock(int64_t heardUs, std::vector<long>* carried) {
  std::fill(mix_.begin(), mix_.end(), 0);
  for (auto& [h, t] : queues_) {
    if (t.samples.empty()) continue;
    // Sound whose time went by is left out, so the rest keeps its time.
    const int64_t frontUs = t.frontUs();
    if (frontUs < heardUs - kLateUs)
      take(h, t, static_cast<size_t>((heardUs - frontUs) * kRate / 1000000), -1, 0);
    if (t.samples.empty()) continue;
    const int64_t aheadUs = t.frontUs() - heardUs;
    const size_t offset = aheadUs > 0 ? static_cast<size_t>(aheadUs * kRate / 1000000) : 0;
    if (offset >= static_cast<size_t>(kBlockSamples)) continue;
    const size_t n = std::min(t.samples.size(), kBlockSamples - offset);
    t.shares.push_back({heardUs + static_cast<int64_t>(offset) * 1000000 / kRate, t.frontUs(),
                        static_cast<int64_t>(n) * 1000000 / kRate});
    if (t.shares.size() > kQueuedBuffers + 1) t.shares.pop_front();
    for (size_t i = 0; i < n; ++i) mix_[offset + i] += t.samples[i];
    carried->push_back(h);
    take(h, t, n, heardUs, offset);
  }
}

bool AudioMixer::blockReady(int64_t nowUs) const {
  const int64_t heardUs = std::max(nowUs, heardEndUs_);
  return out_ && !free_.empty() && heardUs < nowUs + kLeadUs && dueBefore(heardUs);
}

bool AudioMixer::settled() {
  // A block being handed over counts until the device has it.
  std::lock_guard<std::mutex> dev(deviceMutex_);
  std::lock_guard<std::mutex> lk(m_);
  return !blockReady(vyx::MonotonicUs());
}

void AudioMixer::run() {
  std::unique_lock<std::mutex> dev(deviceMutex_, std::defer_lock);
  std::unique_lock<std::mutex> lk(m_);
  while (!stop_) {
    int64_t now = vyx::MonotonicUs();
    auto ready = [&] { return blockReady(now); };
    if (!ready()) {
      // Real time: the clock read may be a test's, moved by other threads.
      cv_.wait_for(lk, std::chrono::microseconds(free_.empty() ? kIdlePollUs : idleUs(now)));
      continue;
    }
    // Mixed and handed to the device under the device lock, so that a drop
    // finds the sound either still queued or with the device.
    lk.unlock();
    dev.lock();
    lk.lock();
    now = vyx::MonotonicUs();
    if (stop_ || !ready()) {
      dev.unlock();
      continue;
    }
    const int64_t heardUs = std::max(now, heardEndUs_);
    vyx::audio::WaveHeader* hdr = free_.front();
    free_.pop_front();
    auto& carried = carries_[reinterpret_cast<uintptr_t>(hdr->user)];
    carried.clear();
    mixBlock(heardUs, &carried);
    heardEndUs_ = heardUs + kBlockUs;
    auto* out = reinterpret_cast<uint8_t*>(hdr->data);
    for (int i = 0; i < kBlockSamples; ++i) {
      int v = std::clamp(mix_[static_cast<size_t>(i)], -32768, 32767);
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
      heardEndUs_ = 0;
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
  heardEndUs_ = 0;
  failed_ = false;  // the next sound tries the device again
}

}  // namespace vyxplay
