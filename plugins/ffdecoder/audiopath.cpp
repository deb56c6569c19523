/*
 * Chooses the audio backend (one a test put in place, else the build's default), maps media data
 * types to codecs and formats, and reads the PCM format from an INI file. AudioPath::input opens a
 * play channel lazily, under its mutex, on the first unit with a known codec while sound is on,
 * then passes each unit to it. The destructor closes the channel through the backend that opened
 * it.
 */
#include "plugins/ffdecoder/audiopath.h"

#include "platform/base/profile.h"

namespace ffdec {

namespace {

std::atomic<AudioBackend*> g_backend{nullptr};

const char kSection[] = "音频采样参数";

uint32_t readKey(const std::string& ini, const char* key, uint32_t def) {
  // A missing key and a stored 0 both read as 0, so both take the default, which is then written
  // into the file.
  const uint32_t v = GetPrivateProfileIntA(kSection, key, 0, ini.c_str());
  if (v != 0) return v;
  WritePrivateProfileStringA(kSection, key, std::to_string(def).c_str(), ini.c_str());
  return def;
}

}  // namespace

AudioBackend* CurrentAudioBackend() {
  AudioBackend* b = g_backend.load();
  // A null backend, set by SetAudioBackend(nullptr) or never set, falls back to the build's
  // default.
  return b ? b : DefaultAudioBackend();
}

void SetAudioBackend(AudioBackend* backend) { g_backend = backend; }

int AudioCodecFor(int type) {
  switch (type) {
    case 1: return kCodecUlaw;
    case 3: return kCodecOpus;
    case 8: return kCodecAlaw;
    case 21: return kCodecAlaw;
    case 22: return kCodecAdpcm;
    default: return kCodecNone;
  }
}

bool AudioTypeIs16k(int type) { return type == 21 || type == 22; }

WAVEFORMATEX PcmFormat(uint32_t rate, uint16_t bits, uint16_t channels) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  // Example: 8000 Hz, 16 bits, 1 channel gives block align 2 and 16000 bytes per second.
  f.nBlockAlign = static_cast<WORD>(bits / 8 * channels);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = bits;
  f.cbSize = 0;
  return f;
}

WAVEFORMATEX ReadAudioFormat(const std::string& ini) {
  if (ini.empty()) return PcmFormat(8000, 16, 1);
  const uint32_t rate = readKey(ini, "SamplesPerSec", 8000);
  const uint32_t bits = readKey(ini, "BitsPerSample", 16);
  const uint32_t channels = readKey(ini, "Channels", 1);
  return PcmFormat(rate, static_cast<uint16_t>(bits), static_cast<uint16_t>(channels));
}

AudioPath::~AudioPath() {
  std::lock_guard<std::mutex> lk(m_);
  if (channel_ && backend_) backend_->closePlay(channel_);
  channel_ = nullptr;
}

WAVEFORMATEX AudioPath::format() const {
  std::lock_guard<std::mutex> lk(m_);
  return format_;
}

bool AudioPath::channelOpen() const {
  std::lock_guard<std::mutex> lk(m_);
  return channel_ != nullptr;
}

int AudioPath::input(const uint8_t* data, uint32_t length, int type) {
  if (length == 0 || !data) return 0;
  // With sound off the unit is answered 1 but dropped, and no channel opens.
  if (!sound_) return 1;
  std::lock_guard<std::mutex> lk(m_);
  if (!channel_) {
    const int codec = AudioCodecFor(type);
    // A type with no codec is still answered 1; the next unit tries to open again.
    if (codec == kCodecNone) return 1;
    if (hevc_ && AudioTypeIs16k(type)) return 1;  // only passed to an open channel
    if (AudioTypeIs16k(type)) format_ = PcmFormat(16000, 16, 1);
    AudioBackend* b = CurrentAudioBackend();
    channel_ = b->openPlay(format_, codec);
    // The backend is kept only on success, so the destructor closes the channel with the one that
    // opened it, even after SetAudioBackend changed the current one.
    if (channel_) backend_ = b;
  }
  if (channel_) backend_->play(channel_, data, length);
  return 1;
}

}  // namespace ffdec
