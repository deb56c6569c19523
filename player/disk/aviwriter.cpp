/*
 * Writes an OpenDML AVI file with one video stream of encoded pictures and one 16-bit mono PCM
 * audio stream. Call Open or Attach, then CreateStreams, then WriteFrame for each frame, then
 * Close. CreateStreams writes a fixed-shape header whose size and count fields start at zero and
 * are patched later at the offsets computed here. Sound frames are decoded by the caller's decoder
 * and resampled to kSampleRate when the input rate differs. When a chunk would push the current
 * RIFF part past its limit, EndPart closes the part with its indexes and opens an AVIX part. Close
 * fills the super indexes and totals; the first failure is kept in m_error.
 */
#include "player/disk/aviwriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/base/bytes.h"
#include "player/disk/diskio.h"

namespace vyxdisk {

namespace {

// The first character goes into the low byte, so writing the value little-endian puts the four
// characters in the file in order.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kVideoChunk = FourCC("00dc");
constexpr uint32_t kAudioChunk = FourCC("01wb");
constexpr uint32_t kAviifKeyframe = 0x10;
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint16_t kBlockAlign = 2;  // 16-bit mono
// A RIFF part's size field is 32-bit.
constexpr uint64_t kRiffLimit = 0xFFFFFFFFull;
// 14 characters plus the terminating zero make 15 bytes, padded to 16, so the 'strn' chunk is 24
// bytes.
const char kStreamName[] = "o.avi video #1";

// The header is always the same shape, so the patch offsets are fixed.
constexpr size_t kAvihAt = 12 + 12 + 8;  // RIFF hdr, LIST hdrl, 'avih' chunk head
constexpr size_t kAvihSize = 56;
constexpr size_t kStrnSize = sizeof kStreamName;  // with the terminating zero
constexpr size_t kStrnChunk = 8 + ((kStrnSize + 1) & ~size_t{1});
// A 24-byte index header followed by one 16-byte entry per part.
constexpr size_t kIndxSize = 24 + 16 * CAviFileWriter::kMaxParts;  // super index with room for every part
constexpr size_t kVideoStrlAt = kAvihAt + kAvihSize;               // LIST strl of the video stream
// strh data starts after the strl LIST head (12 bytes) and the strh chunk head (8 bytes).
constexpr size_t kVideoStrhAt = kVideoStrlAt + 12 + 8;
// Past the 56-byte stream header, the strf head and a 40-byte bitmap header. Close patches
// "entries in use" at +12 and the entries from +32.
constexpr size_t kVideoIndxAt = kVideoStrhAt + 56 + 8 + 40;  // the 'indx' fourcc
constexpr size_t kVideoStrlSize = 4 + 8 + 56 + 8 + 40 + 8 + kIndxSize + kStrnChunk;
constexpr size_t kAudioStrlAt = kVideoStrlAt + 8 + kVideoStrlSize;
constexpr size_t kAudioStrhAt = kAudioStrlAt + 12 + 8;
// The audio strf holds an 18-byte wave format instead of the 40-byte bitmap header.
constexpr size_t kAudioIndxAt = kAudioStrhAt + 56 + 8 + 18;
constexpr size_t kAudioStrlSize = 4 + 8 + 56 + 8 + 18 + 8 + kIndxSize + kStrnChunk;
constexpr size_t kOdmlAt = kAudioStrlAt + 8 + kAudioStrlSize;  // LIST odml
constexpr size_t kDmlhSize = 248;
// Its first field is the total frame count, which Close patches.
constexpr size_t kDmlhAt = kOdmlAt + 12 + 8;  // dmlh data
constexpr size_t kOdmlSize = 4 + 8 + kDmlhSize;
constexpr size_t kMoviListAt = kOdmlAt + 8 + kOdmlSize;
// The size of the hdrl LIST counts from its fourcc at offset 20 up to the movi LIST.
constexpr size_t kHdrlSize = kMoviListAt - 20;  // from the 'hdrl' fourcc
constexpr uint64_t kStdIndexHead = 8 + 24;      // 'ix##' chunk head and its fields

// The failure of a frame the file has no room for.
constexpr char kSizeLimit[] = "AVI文件超过大小上限，后面的帧未能写入";

}  // namespace

CAviFileWriter::CAviFileWriter(AudioFrameDecoder decoder) : m_decoder(std::move(decoder)) {}

// Destroying a writer that still has a file open finishes the file through Close.
CAviFileWriter::~CAviFileWriter() {
  if (m_file) Close();
  swr_free(&m_swr);
}

// Limits are clamped to the 32-bit RIFF size field.
void CAviFileWriter::SetPartLimit(uint64_t bytes) { m_partLimit = bytes > kRiffLimit ? kRiffLimit : bytes; }

// With a non-zero errno, the system's text replaces `why`. The result is always false, so callers
// can return it directly.
bool CAviFileWriter::Fail(const std::string& why, int err) {
  // The first failure is the one told: later ones follow from it.
  if (!m_failed) m_error = err ? FileErrorText(err) : why;
  m_failed = true;
  return false;
}

// m_pos mirrors the file position and advances only after a full write; PutAt relies on it to seek
// back.
bool CAviFileWriter::Put(const void* p, size_t n) {
  if (n && std::fwrite(p, 1, n, m_file) != n) return Fail("写入失败", errno);
  m_pos += n;
  return true;
}

// Patches a 32-bit field earlier in the file, then seeks back to m_pos so the next Put appends at
// the end again.
bool CAviFileWriter::PutAt(uint64_t at, uint32_t value) {
  uint8_t b[4];
  vyx::WriteLE32(b, value);
  if (fseeko(m_file, static_cast<off_t>(at), SEEK_SET) != 0 || std::fwrite(b, 1, 4, m_file) != 4 ||
      fseeko(m_file, static_cast<off_t>(m_pos), SEEK_SET) != 0)
    return Fail("写入失败", errno);
  return true;
}

// While a file is open, Open refuses and leaves that file untouched.
bool CAviFileWriter::Open(const std::string& path) {
  if (m_file) return false;
  m_file = std::fopen(path.c_str(), "wb");
  if (!m_file) {
    m_error = "cannot create " + path;
    return false;
  }
  Reset();
  return true;
}

// Takes ownership of fd: it is closed on every failure path, and after success fclose in Close
// closes it.
bool CAviFileWriter::Attach(int fd) {
  if (m_file || fd < 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  m_file = ::fdopen(fd, "wb");
  if (!m_file) {
    m_error = FileErrorText(errno);
    ::close(fd);
    return false;
  }
  Reset();
  return true;
}

// Clears per-file state only. Frame size, rate, the codec choice and the input sample rate are not
// touched here.
void CAviFileWriter::Reset() {
  m_error.clear();
  m_failed = false;
  m_streams = false;
  m_pos = 0;
  m_videoSamples = m_audioSamples = 0;
  m_maxVideoChunk = m_maxAudioChunk = 0;
  m_index.clear();
  m_partVideoChunks = m_partAudioChunks = 0;
  m_partVideo = m_partAudio = 0;
  m_superVideo.clear();
  m_superAudio.clear();
  m_partCount = 0;
  m_firstPartFrames = 0;
}

// Returns -1 before Open or Attach, or when called a second time. Width and height must fit the
// 16-bit rectangle fields of strh, and a zero rate would divide by zero below.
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

  swr_free(&m_swr);
  // A resampler is built only when the decoder's rate differs from the file's; otherwise decoded
  // PCM is written as it comes.
  if (m_inRate != kSampleRate) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&m_swr, &mono, AV_SAMPLE_FMT_S16, static_cast<int>(kSampleRate), &mono, AV_SAMPLE_FMT_S16,
                            static_cast<int>(m_inRate), 0, nullptr) < 0 ||
        swr_init(m_swr) < 0) {
      swr_free(&m_swr);
      m_error = "audio resampler not available";
      return -1;
    }
  }

  std::vector<uint8_t> h;
  h.reserve(kMoviListAt + 12);
  vyx::ByteWriter w(h);
  w.u32(FourCC("RIFF"));
  w.u32(0);  // set when the part ends
  w.u32(FourCC("AVI "));
  w.u32(FourCC("LIST"));
  w.u32(static_cast<uint32_t>(kHdrlSize));
  w.u32(FourCC("hdrl"));
  w.u32(FourCC("avih"));
  w.u32(kAvihSize);
  // For example, 25 frames per second gives 40000.
  w.u32(1000000u / frameRate);  // microseconds per frame
  w.u32(0);                     // max bytes per second (Close)
  w.u32(0);                     // padding granularity
  w.u32(kAvifHasIndex);
  w.u32(0);  // frames of the first part (Close)
  w.u32(0);  // initial frames
  w.u32(2);  // streams
  w.u32(0);  // suggested buffer size (Close)
  w.u32(width);
  w.u32(height);
  w.zeros(16);

  // Writes a 56-byte stream header. Length and suggested buffer size are patched by Close at +32
  // and +36 from the strh data start.
  auto strh = [&](uint32_t type, uint32_t fccHandler, uint32_t scale, uint32_t rate, uint32_t sampleSize,
                  uint16_t right, uint16_t bottom) {
    w.u32(FourCC("strh"));
    w.u32(56);
    w.u32(type);
    w.u32(fccHandler);
    w.u32(0);  // flags
    w.u16(0);  // priority
    w.u16(0);  // language
    w.u32(0);  // initial frames
    w.u32(scale);
    w.u32(rate);
    w.u32(0);            // start
    w.u32(0);            // length (Close)
    w.u32(0);            // suggested buffer size (Close)
    w.u32(0xFFFFFFFFu);  // default quality
    w.u32(sampleSize);
    w.u16(0);
    w.u16(0);
    w.u16(right);
    w.u16(bottom);
  };
  // Super index: filled at Close with one entry per part.
  auto indx = [&](uint32_t chunkId) {
    w.u32(FourCC("indx"));
    w.u32(static_cast<uint32_t>(kIndxSize));
    w.u16(4);  // longs per entry
    w.u8(0);   // sub-type
    w.u8(0);   // an index of indexes
    w.u32(0);  // entries in use (Close)
    w.u32(chunkId);
    w.zeros(12);
    // Room for kMaxParts entries is reserved, so the header never changes size.
    w.zeros(16 * kMaxParts);
  };
  auto strn = [&]() {
    w.u32(FourCC("strn"));
    w.u32(static_cast<uint32_t>(kStrnSize));
    w.bytes(kStreamName, kStrnSize);
    // Chunks of odd size get one zero byte, keeping the next chunk on an even offset.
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
  // The image size of a 24-bit bitmap with each row padded to 4 bytes: width 100 gives (2400 + 31)
  // / 32 * 4 = 300 bytes per row, times the height.
  w.u32(static_cast<uint32_t>((24ull * width + 31) / 32 * 4 * height));
  w.zeros(16);  // resolution and colour counts
  indx(kVideoChunk);
  strn();

  w.u32(FourCC("LIST"));
  w.u32(static_cast<uint32_t>(kAudioStrlSize));
  w.u32(FourCC("strl"));
  // Scale 2 and rate 2 * kSampleRate make one audio sample a 2-byte block.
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
  indx(kAudioChunk);
  strn();

  w.u32(FourCC("LIST"));
  w.u32(static_cast<uint32_t>(kOdmlSize));
  w.u32(FourCC("odml"));
  w.u32(FourCC("dmlh"));
  w.u32(static_cast<uint32_t>(kDmlhSize));
  w.zeros(kDmlhSize);  // total frames (Close)

  w.u32(FourCC("LIST"));
  w.u32(0);  // set when the part ends
  w.u32(FourCC("movi"));
  // Checks that the bytes written match the constants the patch offsets rely on. Fail yields
  // false, and the comma turns the result into -1.
  if (h.size() != kMoviListAt + 12) return Fail("文件头大小有误"), -1;
  if (!Put(h.data(), h.size())) return -1;
  m_riffStart = 0;
  // m_moviStart points at the 'movi' fourcc, which all index offsets are relative to.
  m_moviStart = kMoviListAt + 8;
  m_partCount = 1;
  m_streams = true;
  return 0;
}

// Bytes this part still needs after its chunks: for each stream with chunks, an ix## index of 32 +
// 8 per chunk, and in the first part only, idx1 at 8 + 16 per chunk. With 3 video and 2 audio
// chunks plus one more video chunk, that is 64 + 48 + 104 = 216.
uint64_t CAviFileWriter::PartOverhead(size_t extraVideo, size_t extraAudio) const {
  const size_t v = m_partVideoChunks + extraVideo;
  const size_t a = m_partAudioChunks + extraAudio;
  uint64_t n = 0;
  if (v) n += kStdIndexHead + 8ull * v;
  if (a) n += kStdIndexHead + 8ull * a;
  if (m_partCount == 1) n += 8 + 16ull * (m_index.size() + extraVideo + extraAudio);  // idx1
  return n;
}

bool CAviFileWriter::EndPart(bool next) {
  // Standard index of each stream that has chunks in this part; offsets
  // point at the chunk data, relative to the part's 'movi' fourcc.
  auto stdIndex = [&](uint32_t id, size_t count, uint32_t duration, std::vector<SuperEntry>& super) -> bool {
    if (count == 0) return true;
    std::vector<uint8_t> b;
    b.reserve(kStdIndexHead + 8 * count);
    vyx::ByteWriter w(b);
    w.u32(id == kVideoChunk ? FourCC("ix00") : FourCC("ix01"));
    w.u32(static_cast<uint32_t>(24 + 8 * count));
    w.u16(2);
    w.u8(0);
    w.u8(1);  // an index of chunks
    w.u32(static_cast<uint32_t>(count));
    w.u32(id);
    w.u32(static_cast<uint32_t>(m_moviStart));
    w.u32(static_cast<uint32_t>(m_moviStart >> 32));
    w.u32(0);
    for (const IndexItem& e : m_index) {
      if (e.id != id) continue;
      // Adding 8 moves the offset past the chunk head to the data.
      w.u32(e.offset + 8);
      w.u32(e.size);  // every chunk a key frame (bit 31 clear)
    }
    // The super entry records where this ix chunk starts (m_pos before the Put), its size, and its
    // duration in frames or samples.
    super.push_back({m_pos, static_cast<uint32_t>(b.size()), duration});
    return Put(b.data(), b.size());
  };
  bool ok = stdIndex(kVideoChunk, m_partVideoChunks, m_partVideo, m_superVideo);
  ok = stdIndex(kAudioChunk, m_partAudioChunks, m_partAudio, m_superAudio) && ok;
  // The movi LIST size runs from its fourcc to the current end of the part.
  ok = PutAt(m_moviStart - 4, static_cast<uint32_t>(m_pos - m_moviStart)) && ok;
  if (m_partCount == 1) {
    std::vector<uint8_t> idx;
    idx.reserve(8 + 16 * m_index.size());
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
    // The avih frame count covers the first part only; the total goes into dmlh.
    m_firstPartFrames = m_videoSamples;
  }
  // The RIFF size excludes the 8-byte RIFF head.
  ok = PutAt(m_riffStart + 4, static_cast<uint32_t>(m_pos - m_riffStart - 8)) && ok;
  m_index.clear();
  m_partVideoChunks = m_partAudioChunks = 0;
  m_partVideo = m_partAudio = 0;
  if (!ok || !next) return ok;
  // The super indexes have no free slot left for another part.
  if (m_partCount >= kMaxParts) return Fail(kSizeLimit);
  uint8_t head[24];
  vyx::WriteLE32(head, FourCC("RIFF"));
  vyx::WriteLE32(head + 4, 0);
  vyx::WriteLE32(head + 8, FourCC("AVIX"));
  vyx::WriteLE32(head + 12, FourCC("LIST"));
  vyx::WriteLE32(head + 16, 0);
  vyx::WriteLE32(head + 20, FourCC("movi"));
  m_riffStart = m_pos;
  if (!Put(head, sizeof head)) return false;
  // The part header is RIFF, its size, AVIX, LIST and its size, 20 bytes in all, so the movi
  // fourcc sits at +20.
  m_moviStart = m_riffStart + 20;
  ++m_partCount;
  return true;
}

bool CAviFileWriter::WriteChunk(uint32_t id, const uint8_t* data, uint32_t length) {
  const uint64_t padded = length + (length & 1u);
  const bool video = id == kVideoChunk;
  auto fits = [&] {
    // The part's current size, plus the chunk head, the padded data and the indexes this part
    // would need with the chunk added, must stay within the limit.
    return m_pos - m_riffStart + 8 + padded + PartOverhead(video ? 1 : 0, video ? 0 : 1) <= m_partLimit;
  };
  if (!fits()) {
    // The chunk goes into the next part; a chunk that fits no part at all is lost.
    if (m_index.empty() || !EndPart(true) || !fits()) return Fail(kSizeLimit);
  }
  uint8_t head[8];
  vyx::WriteLE32(head, id);
  vyx::WriteLE32(head + 4, length);
  // Offsets count from the movi fourcc, as idx1 needs them; the standard index adds 8 to reach the
  // data.
  const uint32_t offset = static_cast<uint32_t>(m_pos - m_moviStart);
  if (!Put(head, 8) || !Put(data, length)) return false;
  if (length & 1u) {
    const uint8_t zero = 0;
    if (!Put(&zero, 1)) return false;
  }
  m_index.push_back({id, offset, length});
  if (video) ++m_partVideoChunks;
  else ++m_partAudioChunks;
  return true;
}

bool CAviFileWriter::WritePcm(const int16_t* samples, uint32_t count) {
  if (count == 0) return true;
  const uint32_t bytes = count * kBlockAlign;
  m_chunk.resize(bytes);
  // Samples are written little-endian byte by byte, whatever the host's byte order.
  for (uint32_t i = 0; i < count; ++i) vyx::WriteLE16(m_chunk.data() + 2 * i, static_cast<uint16_t>(samples[i]));
  if (!WriteChunk(kAudioChunk, m_chunk.data(), bytes)) return false;
  m_audioSamples += count;
  m_partAudio += count;
  if (bytes > m_maxAudioChunk) m_maxAudioChunk = bytes;
  return true;
}

bool CAviFileWriter::FlushResampler() {
  if (!m_swr) return true;
  // With zero input, swr_get_out_samples gives what is still buffered inside the resampler.
  const int room = swr_get_out_samples(m_swr, 0);
  if (room <= 0) return true;
  m_resampled.resize(static_cast<size_t>(room));
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(m_resampled.data())};
  const int got = swr_convert(m_swr, out, room, nullptr, 0);
  if (got < 0) return Fail("声音重采样失败");
  return WritePcm(m_resampled.data(), static_cast<uint32_t>(got));
}

bool CAviFileWriter::WriteFrame(const uint8_t* data, uint32_t length, int frameType, bool decoderFlag) {
  // Any other frame type is ignored and reported as success.
  if (frameType != 0 && frameType != 1 && frameType != 2) return true;  // neither picture nor sound
  if (!m_file || !m_streams) return false;
  if (!data && length) return false;
  // Types 0 and 1 are pictures and are stored as they come.
  if (frameType < 2) {
    if (!WriteChunk(kVideoChunk, data, length)) return false;
    ++m_videoSamples;
    ++m_partVideo;
    if (length > m_maxVideoChunk) m_maxVideoChunk = length;
    return true;
  }
  // Sound needs a decoder and data whose length fits the decoder's int parameter.
  if (!m_decoder || !data || length == 0 || length > 0x7FFFFFFFu) return false;
  m_pcm.resize(kAudioBufferBytes / 2);
  // On entry outBytes is the room in m_pcm; the decoder sets it to the number of bytes it
  // produced.
  int outBytes = kAudioBufferBytes;
  if (m_decoder(data, static_cast<int>(length), m_pcm.data(), &outBytes, decoderFlag) != 1) return false;
  // A decoder that claims more than the room it was given is not trusted.
  if (outBytes <= 0 || outBytes > kAudioBufferBytes) return false;
  // Two bytes per mono 16-bit sample: 4000 bytes give 2000 samples.
  const uint32_t samples = static_cast<uint32_t>(outBytes) * 8 / 16;
  if (samples == 0) return false;
  if (!m_swr) return WritePcm(m_pcm.data(), samples);
  const int room = swr_get_out_samples(m_swr, static_cast<int>(samples));
  if (room < 0) return Fail("声音重采样失败");
  // The output buffer holds one sample more than the estimate, and swr_convert is told that same
  // size.
  m_resampled.resize(static_cast<size_t>(room) + 1);
  uint8_t* out[1] = {reinterpret_cast<uint8_t*>(m_resampled.data())};
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(m_pcm.data())};
  const int got = swr_convert(m_swr, out, room + 1, in, static_cast<int>(samples));
  if (got < 0) return Fail("声音重采样失败");
  return WritePcm(m_resampled.data(), static_cast<uint32_t>(got));
}

bool CAviFileWriter::Close() {
  if (!m_file) return false;
  // After an earlier failure the file is still finished, but Close reports false.
  bool ok = !m_failed;
  if (m_streams) {
    ok = FlushResampler() && ok;
    ok = EndPart(false) && ok;
    auto super = [&](size_t indxAt, const std::vector<SuperEntry>& entries) {
      // "Entries in use" sits at +12 of the indx chunk, and the 16-byte entries start at +32.
      bool good = PutAt(indxAt + 12, static_cast<uint32_t>(entries.size()));
      for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = indxAt + 32 + 16 * i;
        good = PutAt(at, static_cast<uint32_t>(entries[i].offset)) && good;
        good = PutAt(at + 4, static_cast<uint32_t>(entries[i].offset >> 32)) && good;
        good = PutAt(at + 8, entries[i].size) && good;
        good = PutAt(at + 12, entries[i].duration) && good;
      }
      return good;
    };
    ok = super(kVideoIndxAt, m_superVideo) && ok;
    ok = super(kAudioIndxAt, m_superAudio) && ok;
    const uint32_t maxChunk = m_maxVideoChunk > m_maxAudioChunk ? m_maxVideoChunk : m_maxAudioChunk;
    // Duration is rounded up to whole seconds: 251 frames at 25 fps give 11 s. The average bytes
    // per second of the whole file is clamped to 32 bits.
    const uint64_t seconds = (m_videoSamples + m_rate - 1) / m_rate;
    const uint64_t perSecond = seconds ? m_pos / seconds : 0;
    ok = PutAt(kAvihAt + 4, static_cast<uint32_t>(perSecond > 0xFFFFFFFFu ? 0xFFFFFFFFu : perSecond)) && ok;
    ok = PutAt(kAvihAt + 16, m_firstPartFrames) && ok;
    // The suggested buffer size is the largest chunk plus its 8-byte head.
    ok = PutAt(kAvihAt + 28, maxChunk + 8) && ok;
    ok = PutAt(kVideoStrhAt + 32, m_videoSamples) && ok;
    ok = PutAt(kVideoStrhAt + 36, m_maxVideoChunk) && ok;
    ok = PutAt(kAudioStrhAt + 32, m_audioSamples) && ok;
    ok = PutAt(kAudioStrhAt + 36, m_maxAudioChunk) && ok;
    ok = PutAt(kDmlhAt, m_videoSamples) && ok;
  } else {
    ok = Fail("没有创建视频流");
  }
  // On the disk before the file may take the place of one the user had.
  if (std::fflush(m_file) != 0) ok = Fail("写入失败", errno);
  if (::fsync(::fileno(m_file)) != 0 && errno != EINVAL) ok = Fail("写入失败", errno);  // EINVAL: nothing to flush
  if (std::fclose(m_file) != 0) ok = Fail("写入失败", errno);
  m_file = nullptr;
  // Clearing these lets the same writer Open another file; Open calls Reset for everything else.
  m_streams = false;
  swr_free(&m_swr);
  m_videoSamples = m_audioSamples = 0;
  m_index.clear();
  return ok;
}

}  // namespace vyxdisk
