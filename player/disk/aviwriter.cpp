#include "player/disk/aviwriter.h"

#include <cstring>

#include "platform/base/bytes.h"

namespace vyxdisk {

namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kVideoChunk = FourCC("00dc");
constexpr uint32_t kAudioChunk = FourCC("01wb");
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint16_t kBlockAlign = 2;  // 16-bit mono
// RIFF sizes are 32-bit; room is kept for the index written at Close.
constexpr uint64_t kRiffLimit = 0xFFFFFFFFull;
const char kStreamName[] = "o.avi video #1";

}  // namespace

// The header is always the same shape, so the patch offsets are fixed.
namespace {
constexpr size_t kAvihAt = 12 + 12 + 8;                  // RIFF hdr, LIST hdrl, 'avih' chunk head
constexpr size_t kAvihSize = 56;
constexpr size_t kStrnSize = sizeof kStreamName;          // with the terminating zero
constexpr size_t kStrnChunk = 8 + ((kStrnSize + 1) & ~size_t{1});
constexpr size_t kVideoStrlAt = kAvihAt + kAvihSize;      // LIST strl of the video stream
constexpr size_t kVideoStrhAt = kVideoStrlAt + 12 + 8;
constexpr size_t kVideoStrlSize = 4 + 8 + 56 + 8 + 40 + kStrnChunk;
constexpr size_t kAudioStrlAt = kVideoStrlAt + 8 + kVideoStrlSize;
constexpr size_t kAudioStrhAt = kAudioStrlAt + 12 + 8;
constexpr size_t kAudioStrlSize = 4 + 8 + 56 + 8 + 18 + kStrnChunk;
constexpr size_t kMoviListAt = kAudioStrlAt + 8 + kAudioStrlSize;
constexpr size_t kHdrlSize = kMoviListAt - 20;            // from the 'hdrl' fourcc
}  // namespace

CAviFileWriter::CAviFileWriter(AudioFrameDecoder decoder) : m_decoder(std::move(decoder)) {}

CAviFileWriter::~CAviFileWriter() {
  if (m_file) Close();
}

bool CAviFileWriter::Fail(const std::string& why) {
  if (!m_failed) m_error = why;
  m_failed = true;
  return false;
}

bool CAviFileWriter::Put(const void* p, size_t n) {
  if (n && std::fwrite(p, 1, n, m_file) != n) return Fail("write failed");
  m_pos += n;
  return true;
}

bool CAviFileWriter::PutAt(uint64_t at, uint32_t value) {
  uint8_t b[4];
  vyx::WriteLE32(b, value);
  if (std::fseek(m_file, static_cast<long>(at), SEEK_SET) != 0 || std::fwrite(b, 1, 4, m_file) != 4)
    return Fail("write failed");
  return true;
}

bool CAviFileWriter::Open(const std::string& path) {
  if (m_file) return false;
  m_file = std::fopen(path.c_str(), "wb");
  if (!m_file) {
    m_error = "cannot create " + path;
    return false;
  }
  m_error.clear();
  m_failed = false;
  m_streams = false;
  m_pos = 0;
  m_videoSamples = m_audioSamples = 0;
  m_maxVideoChunk = m_maxAudioChunk = 0;
  m_index.clear();
  return true;
}

int CAviFileWriter::CreateStreams(uint32_t width, uint32_t height, uint32_t frameRate) {
  if (!m_file || m_streams) return -1;
  if (frameRate == 0 || width > 0xFFFF || height > 0xFFFF) {
    m_error = "bad stream format";
    return -1;
  }
  m_width = width;
  m_height = height;
  m_rate = frameRate;
  const uint32_t handler = m_h265 ? FourCC("H265") : FourCC("H264");

  std::vector<uint8_t> h;
  vyx::ByteWriter w(h);
  w.u32(FourCC("RIFF"));
  w.u32(0);  // set at Close
  w.u32(FourCC("AVI "));
  w.u32(FourCC("LIST"));
  w.u32(static_cast<uint32_t>(kHdrlSize));
  w.u32(FourCC("hdrl"));
  w.u32(FourCC("avih"));
  w.u32(kAvihSize);
  w.u32(1000000u / frameRate);  // microseconds per frame
  w.u32(0);                     // max bytes per second (Close)
  w.u32(0);                     // padding granularity
  w.u32(kAvifHasIndex);
  w.u32(0);                     // total frames (Close)
  w.u32(0);                     // initial frames
  w.u32(2);                     // streams
  w.u32(0);                     // suggested buffer size (Close)
  w.u32(width);
  w.u32(height);
  w.zeros(16);

  auto strh = [&](uint32_t type, uint32_t fccHandler, uint32_t scale, uint32_t rate, uint32_t sampleSize,
                  uint16_t right, uint16_t bottom) {
    w.u32(FourCC("strh"));
    w.u32(56);
    w.u32(type);
    w.u32(fccHandler);
    w.u32(0);      // flags
    w.u16(0);      // priority
    w.u16(0);      // language
    w.u32(0);      // initial frames
    w.u32(scale);
    w.u32(rate);
    w.u32(0);      // start
    w.u32(0);      // length (Close)
    w.u32(0);      // suggested buffer size (Close)
    w.u32(0xFFFFFFFFu);  // default quality
    w.u32(sampleSize);
    w.u16(0);
    w.u16(0);
    w.u16(right);
    w.u16(bottom);
  };
  auto strn = [&]() {
    w.u32(FourCC("strn"));
    w.u32(static_cast<uint32_t>(kStrnSize));
    w.bytes(kStreamName, kStrnSize);
    if (kStrnSize & 1) w.u8(0);
  };

  w.u32(FourCC("LIST"));
  w.u32(static_cast<uint32_t>(kVideoStrlSize));
  w.u32(FourCC("strl"));
  strh(FourCC("vids"), handler, 1, frameRate, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  w.u32(FourCC("strf"));
  w.u32(40);
  w.u32(40);
  w.u32(width);
  w.u32(height);
  w.u16(1);   // planes
  w.u16(24);  // bits per pixel
  w.u32(handler);
  w.u32(static_cast<uint32_t>((24ull * width + 31) / 32 * 4 * height));
  w.zeros(16);  // resolution and colour counts
  strn();

  w.u32(FourCC("LIST"));
  w.u32(static_cast<uint32_t>(kAudioStrlSize));
  w.u32(FourCC("strl"));
  strh(FourCC("auds"), 0, kBlockAlign, kBlockAlign * kSampleRate, kBlockAlign, 0, 0);
  w.u32(FourCC("strf"));
  w.u32(18);
  w.u16(1);  // PCM
  w.u16(1);  // channels
  w.u32(kSampleRate);
  w.u32(kBlockAlign * kSampleRate);
  w.u16(kBlockAlign);
  w.u16(16);
  w.u16(0);  // no extra bytes
  strn();

  w.u32(FourCC("LIST"));
  w.u32(0);  // set at Close
  w.u32(FourCC("movi"));
  m_moviStart = kMoviListAt + 8;
  if (h.size() != kMoviListAt + 12) return Fail("internal header size"), -1;
  if (!Put(h.data(), h.size())) return -1;
  m_streams = true;
  return 0;
}

bool CAviFileWriter::WriteChunk(uint32_t id, const uint8_t* data, uint32_t length) {
  const uint64_t padded = length + (length & 1u);
  // The chunk, the index entry of every chunk so far and the index head must fit a 32-bit RIFF.
  if (m_pos + 8 + padded + 8 + 16ull * (m_index.size() + 1) > kRiffLimit)
    return Fail("file size limit reached; later frames are lost");
  uint8_t head[8];
  vyx::WriteLE32(head, id);
  vyx::WriteLE32(head + 4, length);
  const uint32_t offset = static_cast<uint32_t>(m_pos - m_moviStart);
  if (!Put(head, 8) || !Put(data, length)) return false;
  if (length & 1u) {
    const uint8_t zero = 0;
    if (!Put(&zero, 1)) return false;
  }
  m_index.push_back({id, offset, length});
  return true;
}

bool CAviFileWriter::WriteFrame(const uint8_t* data, uint32_t length, int frameType, bool decoderFlag) {
  if (frameType != 0 && frameType != 1 && frameType != 2) return true;  // neither picture nor sound
  if (!m_file || !m_streams) return false;
  if (!data && length) return false;
  if (frameType < 2) {
    if (!WriteChunk(kVideoChunk, data, length)) return false;
    ++m_videoSamples;
    if (length > m_maxVideoChunk) m_maxVideoChunk = length;
    return true;
  }
  if (!m_decoder || !data || length == 0 || length > 0x7FFFFFFFu) return false;
  m_pcm.resize(kAudioBufferBytes / 2);
  int outBytes = kAudioBufferBytes;
  if (m_decoder(data, static_cast<int>(length), m_pcm.data(), &outBytes, decoderFlag) != 1) return false;
  // A decoder that claims more than the room it was given is not trusted.
  if (outBytes <= 0 || outBytes > kAudioBufferBytes) return false;
  const uint32_t samples = static_cast<uint32_t>(outBytes) * 8 / 16;
  const uint32_t bytes = samples * kBlockAlign;
  if (samples == 0) return false;
  uint8_t pcm[kAudioBufferBytes];
  for (uint32_t i = 0; i < samples; ++i) vyx::WriteLE16(pcm + 2 * i, static_cast<uint16_t>(m_pcm[i]));
  if (!WriteChunk(kAudioChunk, pcm, bytes)) return false;
  m_audioSamples += samples;
  if (bytes > m_maxAudioChunk) m_maxAudioChunk = bytes;
  return true;
}

bool CAviFileWriter::Close() {
  if (!m_file) return false;
  bool ok = !m_failed;
  if (m_streams) {
    const uint64_t moviEnd = m_pos;
    std::vector<uint8_t> idx;
    vyx::ByteWriter w(idx);
    w.u32(FourCC("idx1"));
    w.u32(static_cast<uint32_t>(16 * m_index.size()));
    for (const IndexItem& e : m_index) {
      w.u32(e.id);
      w.u32(kAviifKeyframe);  // every picture is stored as a key frame
      w.u32(e.offset);
      w.u32(e.size);
    }
    ok = Put(idx.data(), idx.size()) && ok;
    const uint64_t end = m_pos;
    const uint32_t maxChunk = m_maxVideoChunk > m_maxAudioChunk ? m_maxVideoChunk : m_maxAudioChunk;
    const uint64_t seconds = (m_videoSamples + m_rate - 1) / m_rate;
    const uint64_t perSecond = seconds ? (moviEnd - m_moviStart) / seconds : 0;
    ok = PutAt(4, static_cast<uint32_t>(end - 8)) && ok;
    ok = PutAt(kAvihAt + 4, static_cast<uint32_t>(perSecond > 0xFFFFFFFFu ? 0xFFFFFFFFu : perSecond)) && ok;
    ok = PutAt(kAvihAt + 16, m_videoSamples) && ok;
    ok = PutAt(kAvihAt + 28, maxChunk + 8) && ok;
    ok = PutAt(kVideoStrhAt + 32, m_videoSamples) && ok;
    ok = PutAt(kVideoStrhAt + 36, m_maxVideoChunk) && ok;
    ok = PutAt(kAudioStrhAt + 32, m_audioSamples) && ok;
    ok = PutAt(kAudioStrhAt + 36, m_maxAudioChunk) && ok;
    ok = PutAt(kMoviListAt + 4, static_cast<uint32_t>(moviEnd - (kMoviListAt + 8))) && ok;
  } else {
    ok = Fail("no streams were created");
  }
  if (std::fflush(m_file) != 0) ok = Fail("write failed");
  if (std::fclose(m_file) != 0) ok = Fail("write failed");
  m_file = nullptr;
  m_streams = false;
  m_videoSamples = m_audioSamples = 0;
  m_index.clear();
  return ok;
}

}  // namespace vyxdisk
