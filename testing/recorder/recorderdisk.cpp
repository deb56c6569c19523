/*
 * Builds recorder-disk fixtures: block files of video, sound and position frames followed by an
 * index and fronted by a head, the index files that list the blocks, and ways to damage them.
 * WriteDisk drives the whole disk: for each block it fills a BlockSpec from blockDefaults, writes
 * it with WriteBlockFile, and gathers an IndexRecordSpec, then writes the index pair in table or
 * legacy layout. Video comes from libx264 or libx265 through Encode, cached per parameter set by
 * EncodedSecond. Sound is an A-law tone or noise, or DVI4 ADPCM from the HI voice encoder. Bytes
 * with no set meaning are filled with seeded, never-zero OpaqueByte values.
 */
#include "testing/recorder/recorderdisk.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/base/bytes.h"
#include "sound/voice/hivoice.h"

namespace vyx::testing::recorder {

namespace {

constexpr size_t kHeadSize = 38;
constexpr size_t kBlockHeaderSize = 48;
constexpr size_t kInfoSize = 308;
constexpr size_t kFrameHeaderSize = 48;
constexpr size_t kIndexHeadSize = 12;
constexpr size_t kEntrySize = 20;
// Each index table or legacy ring starts on a 1 MiB boundary.
constexpr uint64_t kMiB = 0x100000;
constexpr size_t kRecordSize = 100;
// Each table or ring holds 2048 records of kRecordSize bytes.
constexpr size_t kSlots = 2048;

// pwrite may write fewer bytes than asked, so the loop advances both pointer and offset; a zero or
// negative return counts as failure so the loop cannot spin.
bool WriteAll(int fd, const void* data, size_t n, uint64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

int CreateFile(const std::string& path) { return ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644); }

// Encodes one second, fps pictures, with only the first forced intra and a GOP of fps. No B-frames
// and a single thread keep packets in presentation order and stable across runs. An unavailable or
// unopenable encoder yields an empty list.
std::vector<std::vector<uint8_t>> Encode(Codec codec, int width, int height, int fps, bool noisy) {
  std::vector<std::vector<uint8_t>> out;
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* enc = avcodec_find_encoder_by_name(codec == Codec::H264 ? "libx264" : "libx265");
  if (!enc) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(enc);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, fps};
  ctx->framerate = AVRational{fps, 1};
  ctx->gop_size = fps;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  if (codec == Codec::H265)
    av_opt_set(ctx->priv_data, "x265-params", "log-level=error:bframes=0:pools=none:frame-threads=1", 0);
  if (avcodec_open2(ctx, enc, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = ctx->pix_fmt;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&]() {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      out.emplace_back(pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  };
  for (int i = 0; i < fps; ++i) {
    av_frame_make_writable(frame);
    // A moving diagonal gradient with coloured bands.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y + i * 8);
    }
    if (noisy) {
      // Per-picture xorshift32 noise adds 0..63 to each luma sample, wrapping, which makes
      // pictures hard to compress and packets large.
      uint32_t r = 0x12345678u + static_cast<uint32_t>(i) * 0x9E3779B9u;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          r ^= r << 13;
          r ^= r >> 17;
          r ^= r << 5;
          frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(frame->data[0][y * frame->linesize[0] + x] +
                                                                            (r & 63));
        }
      }
    }
    for (int y = 0; y < height / 2; ++y) {
      for (int x = 0; x < width / 2; ++x) {
        // The V plane's bands shift by 16 per picture, so chroma changes from picture to picture
        // too.
        frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(64 + (x * 4) % 128);
        frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(64 + (y * 4 + i * 16) % 128);
      }
    }
    frame->pts = i;
    // The AVFrame is reused, so pict_type must go back to NONE after picture 0; otherwise every
    // picture would be forced intra.
    if (i == 0) frame->pict_type = AV_PICTURE_TYPE_I;
    else frame->pict_type = AV_PICTURE_TYPE_NONE;
    avcodec_send_frame(ctx, frame);
    drain();
  }
  // A null frame flushes the encoder, and the final drain collects the packets it held back.
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

// G.711 A-law of a 16-bit sample (the compressor of the standard).
uint8_t LinearToAlaw(int16_t pcm) {
  // Example: pcm 1000 gives mag 125, segment 2 and mantissa 15, so (0x80|0x20|0x0F)^0x55 = 0xFA.
  // Negative input uses -pcm-1, so -32768 maps to 32767.
  int sign = (pcm >= 0) ? 0x80 : 0x00;
  int mag = pcm >= 0 ? pcm : -pcm - 1;
  if (mag > 32767) mag = 32767;
  mag >>= 3;  // 13-bit magnitude
  int seg = 0;
  // The segment is the number of bits left in mag>>5, capped at 7: for mag 125, v runs 3, 1, so
  // seg is 2.
  for (int v = mag >> 5; v > 0 && seg < 7; v >>= 1) ++seg;
  int mant = seg == 0 ? (mag >> 1) & 0x0F : (mag >> seg) & 0x0F;
  return static_cast<uint8_t>((sign | (seg << 4) | mant) ^ 0x55);
}

}  // namespace

uint8_t OpaqueByte(uint32_t seed, size_t offset) {
  // Depends only on seed and offset, so a given seed gives the same bytes in every run; OR-ing in
  // 1 keeps each byte odd.
  uint32_t x = seed * 0x9E3779B1u + static_cast<uint32_t>(offset) * 0x85EBCA6Bu;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return static_cast<uint8_t>(x | 1);  // never zero, so zero fill cannot pass for it
}

void FillOpaque(uint8_t* p, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i) p[i] = OpaqueByte(seed, i);
}

// The mutex guards the cache, and entries are never removed, so the returned reference stays
// valid; a failed encode caches an empty list that later calls reuse.
const std::vector<std::vector<uint8_t>>& EncodedSecond(Codec codec, int width, int height, int fps, bool noisy) {
  static std::mutex m;
  static std::map<std::tuple<int, int, int, int, bool>, std::vector<std::vector<uint8_t>>> cache;
  std::lock_guard<std::mutex> lock(m);
  auto key = std::make_tuple(static_cast<int>(codec), width, height, fps, noisy);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, Encode(codec, width, height, fps, noisy)).first;
  return it->second;
}

namespace {
// The 480 samples of a tone that audio frame `number` holds.
void ToneSamples(uint32_t number, int16_t* out480) {
  for (size_t i = 0; i < 480; ++i) {
    // A 440 Hz tone at 8 kHz and amplitude 8000; the sample index runs on across frames
    // (number*480+i), so consecutive frames join without a phase jump.
    double t = static_cast<double>(number * 480 + i) / 8000.0;
    out480[i] = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t)));
  }
}
}  // namespace

// 484 bytes: a 4-byte voice head, then 480 A-law samples, which is 60 ms at 8 kHz.
std::vector<uint8_t> AlawFrame(uint32_t number, bool noise) {
  std::vector<uint8_t> f(484);
  // Voice head: head word 0x0100, 240 payload words, one spare byte.
  vyx::WriteLE16(f.data(), 0x0100);
  // 240 words are the 480 payload bytes.
  f[2] = 240;
  f[3] = 0;
  if (noise) {
    // The noise seed changes with the frame number, so no two noise frames are alike.
    FillOpaque(f.data() + 4, 480, 0x5eed0000u + number);
    return f;
  }
  int16_t tone[480];
  ToneSamples(number, tone);
  for (size_t i = 0; i < 480; ++i) f[4 + i] = LinearToAlaw(tone[i]);
  return f;
}

BlockLayout WriteBlockFile(const std::string& path, const BlockSpec& spec) {
  BlockLayout layout;
  // Either the caller's pictures, or one encoded second reused for every second.
  const auto& pictures = spec.pictures ? *spec.pictures
                                       : EncodedSecond(spec.codec, spec.width, spec.height, spec.fps, spec.noisy);
  // Pictures a second, and how far each second moves on in `pictures`.
  const size_t perSecond = spec.pictures ? static_cast<size_t>(std::max(spec.fps, 0)) : pictures.size();
  const size_t stride = spec.pictures ? perSecond : 0;
  // The layout is returned before any file is written. Without rates, a caller list must cover
  // seconds × fps pictures.
  if (perSecond == 0 || (spec.rates.empty() && pictures.size() < stride * spec.seconds)) return layout;

  // Pauses behind recorded second s.
  auto pausesBefore = [&](uint32_t s) -> uint32_t {
    if (spec.pauseSeconds == 0 || s <= spec.pauseAfter) return 0;
    // Example: pauseAfter 2, pauseEvery 3, pauseSeconds 10: seconds 3..5 have one pause behind
    // them and second 6 has two, so diskSecond(6) = startDisk+26. pauseEvery 0 means a single
    // pause.
    return spec.pauseEvery == 0 ? 1 : (s - spec.pauseAfter - 1) / spec.pauseEvery + 1;
  };
  // The disk time of the block's second s.
  auto diskSecond = [&](uint32_t s) { return spec.startDisk + s + pausesBefore(s) * spec.pauseSeconds; };
  // Where each second's pictures lie inside it, µs; picture numbers run on.
  std::vector<std::vector<int64_t>> pictureUs(spec.seconds);
  if (spec.rates.empty()) {
    for (auto& second : pictureUs)
      for (size_t i = 0; i < perSecond; ++i)
        second.push_back(static_cast<int64_t>(i) * 1000000 / static_cast<int64_t>(perSecond));
  } else {
    // Each stretch's pictures from its first second on, at its rate.
    for (size_t r = 0; r <= spec.rates.size(); ++r) {
      const uint32_t from = r == 0 ? 0 : spec.rates[r - 1].second;
      const uint32_t to = r < spec.rates.size() ? std::min(spec.rates[r].second, spec.seconds) : spec.seconds;
      const double fps = r == 0 ? spec.fps : spec.rates[r - 1].fps;
      for (int64_t i = 0;; ++i) {
        const int64_t us = int64_t{from} * 1000000 + std::llround(static_cast<double>(i) * 1e6 / fps);
        if (us >= int64_t{to} * 1000000) break;
        pictureUs[static_cast<size_t>(us / 1000000)].push_back(us % 1000000);
      }
    }
    size_t total = 0;
    for (const auto& second : pictureUs) total += second.size();
    // A caller list must hold one picture per timestamp.
    if (spec.pictures && pictures.size() < total) return layout;
  }
  std::vector<uint8_t> file;
  file.reserve(1 << 16);
  // The zero area in front of the first frame later receives the head and the info record.
  file.resize(spec.firstFrameOffset, 0);
  // Frames.
  // One frame: its header (opaque but for length and type), then the payload.
  auto writeFrame = [&](int32_t type, const uint8_t* payload, size_t length, int64_t us) {
    // Each frame's offset, type and time are recorded in the layout; the header is seeded by
    // offset as well, so no two headers match, and only length (16) and type (20) are set.
    const uint32_t at = static_cast<uint32_t>(file.size());
    layout.frameOffsets.push_back(at);
    layout.frameTypes.push_back(type);
    layout.frameUs.push_back(us);
    uint8_t header[kFrameHeaderSize];
    FillOpaque(header, sizeof header, spec.seed * 7919u + at);
    vyx::WriteLE32(header + 16, static_cast<uint32_t>(length));
    vyx::WriteLE32(header + 20, static_cast<uint32_t>(type));
    file.insert(file.end(), header, header + sizeof header);
    file.insert(file.end(), payload, payload + length);
  };
  uint32_t audioNo = 0;
  // One encoder state serves every DVI4 frame of the file, so the ADPCM predictor runs on from
  // frame to frame.
  alignas(8) uint8_t encoder[HI_VOICE_CTX_BYTES] = {};
  HI_VOICE_EncReset(encoder, HI_VOICE_ADPCM_DVI4);
  // A sound frame recorded at `us`.
  auto writeAudio = [&](int64_t us) {
    if (spec.soundCoding == BlockSpec::SoundCoding::Alaw) {
      const std::vector<uint8_t> audio = AlawFrame(audioNo++, spec.noisySound);
      writeFrame(kAudioFrame, audio.data(), audio.size(), us);
      return;
    }
    int16_t tone[480];
    ToneSamples(audioNo++, tone);
    uint8_t packet[4 + 2 * 122];
    HI_VOICE_EncodeFrame(encoder, tone, packet, 480);
    // The written length comes from the payload word count the encoder stores in byte 2: 4 + 2 ×
    // words bytes.
    writeFrame(kAudioFrame, packet, 4 + 2 * size_t{packet[2]}, us);
  };
  // One frame a second, or (fullAudio) as many 480-sample frames as keep
  // the sound continuous: 16 or 17 a second, 8000 samples on average.
  auto framesOfSecond = [&](uint32_t s) -> uint32_t { return !spec.fullAudio ? 1 : (s + 1) * 8000 / 480 - s * 8000 / 480; };
  constexpr int64_t kFrameUs = 60000;
  // Leading sound lies in the second before startDisk, 60 ms apart.
  for (uint32_t k = 0; k < spec.leadingSound; ++k)
    writeAudio((int64_t{spec.startDisk} - 1) * 1000000 + k * kFrameUs);
  using Place = BlockSpec::SoundPlace;
  size_t number = 0;  // of the picture
  for (uint32_t s = 0; s < spec.seconds; ++s) {
    const int64_t secondUs = int64_t{diskSecond(s)} * 1000000;
    const bool soundInNext = spec.lastSoundInNextBlock && s + 1 == spec.seconds;
    // No sound when audio is off, when the final second's sound belongs in the next block, or when
    // soundIn rejects the second.
    const uint32_t audioFrames = !spec.audio || soundInNext || (spec.soundIn && !spec.soundIn(s)) ? 0 : framesOfSecond(s);
    uint32_t audioLeft = audioFrames;
    // Frame k of the second is stamped secondUs + k × 60 ms.
    auto nextAudio = [&] { writeAudio(secondUs + int64_t{audioFrames - audioLeft--} * kFrameUs); };
    if (spec.soundPlace == Place::Ahead)
      while (audioLeft > 0) nextAudio();
    const bool withPictures = !spec.picturesIn || spec.picturesIn(s);
    const size_t count = pictureUs[s].size();
    // When picturesIn rejects a second, `number` still advances, so key positions and picture
    // choice carry on as if the second had been recorded.
    for (size_t i = 0; i < count; ++i, ++number) {
      if (!withPictures) continue;
      const std::vector<uint8_t>& picture =
          !spec.rates.empty() ? pictures[spec.pictures ? number : number % pictures.size()] : pictures[s * stride + i];
      // With keyEvery, keys fall at firstKey, firstKey+keyEvery, ... (keyEvery 10 and firstKey 3
      // give 3, 13, 23); otherwise the first picture of each second is a key.
      const bool key = spec.keyEvery ? number >= spec.firstKey && (number - spec.firstKey) % spec.keyEvery == 0 : i == 0;
      // The entry holds the frame header's offset, taken before the frame is written, and the
      // whole disk second; indexEverySecond adds an entry for non-key first pictures too.
      if (key || (spec.indexEverySecond && i == 0)) {
        layout.entryOffsets.push_back(static_cast<uint32_t>(file.size()));
        layout.entryTimes.push_back(diskSecond(s));
      }
      writeFrame(key ? kKeyFrame : kVideoFrame, picture.data(), picture.size(), secondUs + pictureUs[s][i]);
      // Between: the frames due by the end of this picture behind it.
      if (spec.soundPlace == Place::Between)
        while (audioLeft > 0 && (audioFrames - audioLeft) * count < (i + 1) * audioFrames) nextAudio();
    }
    if (spec.positionLine) {
      // The position line is stamped at the start of its disk second.
      const std::string text = spec.positionLine(diskSecond(s));
      writeFrame(kPositionFrame, reinterpret_cast<const uint8_t*>(text.data()), text.size(), secondUs);
    }
    while (audioLeft > 0) nextAudio();
  }
  layout.endOfFrames = static_cast<uint32_t>(file.size());
  // indexGap zero bytes separate the last frame from the index.
  file.resize(file.size() + spec.indexGap, 0);
  layout.indexOffset = static_cast<uint32_t>(file.size());
  const uint32_t n = static_cast<uint32_t>(layout.entryOffsets.size());
  {
    vyx::ByteWriter w(file);
    // The index head is count and end, both indexFirst+n, then indexFirst; each 20-byte entry is
    // 12 opaque bytes, the frame offset and the time.
    w.u32(spec.indexFirst + n);  // count
    w.u32(spec.indexFirst + n);  // end
    w.u32(spec.indexFirst);      // first
    for (uint32_t k = 0; k < n; ++k) {
      uint8_t words[12];
      FillOpaque(words, sizeof words, spec.seed * 31u + k);
      w.bytes(words, sizeof words);
      w.u32(layout.entryOffsets[k]);
      w.u32(layout.entryTimes[k]);
    }
  }
  layout.indexLength = static_cast<uint32_t>(kIndexHeadSize + n * kEntrySize);
  layout.infoOffset = spec.infoOffset;
  layout.firstFrame = spec.firstFrameOffset;

  // Head, block header and info record over the zero area in front of the frames.
  uint8_t head[kHeadSize];
  FillOpaque(head, sizeof head, spec.seed * 101u);
  uint32_t mark = spec.codecMark;
  // A zero codecMark becomes 5 for H265 and 4 otherwise.
  if (mark == 0 && spec.codec == Codec::H265) mark = 5;
  if (mark == 0) mark = 4;
  vyx::WriteLE32(head + 6, mark);
  vyx::WriteLE32(head + 10, spec.seconds * 1000);
  vyx::WriteLE32(head + 14, spec.infoOffset);
  vyx::WriteLE32(head + 18, spec.firstFrameOffset);
  vyx::WriteLE32(head + 22, layout.endOfFrames);
  vyx::WriteLE32(head + 26, layout.indexOffset);
  vyx::WriteLE32(head + 30, layout.indexLength);
  uint8_t records[kBlockHeaderSize + kInfoSize];
  FillOpaque(records, sizeof records, spec.seed * 103u);
  uint8_t* info = records + kBlockHeaderSize;
  vyx::WriteLE64(info + 224, spec.startDisk);
  vyx::WriteLE32(info + 232, static_cast<uint32_t>(spec.infoFps ? spec.infoFps : spec.fps));
  vyx::WriteLE32(info + 236, static_cast<uint32_t>(spec.width));
  vyx::WriteLE32(info + 240, static_cast<uint32_t>(spec.height));
  // When the frames do not reach past the info record, no file is written and fileSize stays
  // unset.
  if (file.size() < spec.infoOffset + sizeof records) return layout;
  std::memcpy(file.data() + spec.infoOffset, records, sizeof records);
  // The head is copied last, so it wins wherever it overlaps the info record.
  std::memcpy(file.data(), head, sizeof head);

  int fd = CreateFile(path);
  if (fd < 0) return layout;
  bool ok = WriteAll(fd, file.data(), file.size(), 0);
  ::close(fd);
  // fileSize is set only when the whole file was written; WriteDisk treats 0 as failure.
  if (ok) layout.fileSize = file.size();
  return layout;
}

std::vector<uint8_t> EncodeRecord(const IndexRecordSpec& rec) {
  // The record is 100 bytes, zero-filled; text is cut to 32 bytes and name to 36, with no
  // terminator when full.
  std::vector<uint8_t> out(kRecordSize, 0);
  uint8_t* p = out.data();
  vyx::WriteLE32(p + 0, rec.channel);
  vyx::WriteLE32(p + 4, rec.partition);
  vyx::WriteLE32(p + 8, rec.start);
  vyx::WriteLE32(p + 12, rec.end);
  vyx::WriteLE32(p + 16, rec.word16);
  vyx::WriteLE32(p + 20, rec.word20);
  vyx::WriteLE32(p + 24, rec.size);
  vyx::WriteLE32(p + 28, rec.valid);
  std::memcpy(p + 32, rec.text.data(), std::min<size_t>(rec.text.size(), 32));
  std::memcpy(p + 64, rec.name.data(), std::min<size_t>(rec.name.size(), 36));
  return out;
}

namespace {

bool WriteHeader(int fd, bool marked) {
  uint8_t head[48];
  FillOpaque(head, sizeof head, 48);
  // The word at offset 32 tells a marked header (0x8765) from a plain one (0x1234); the fixed seed
  // makes the rest identical in every file.
  vyx::WriteLE32(head + 32, marked ? 0x8765u : 0x1234u);
  return WriteAll(fd, head, sizeof head, 0);
}

}  // namespace

bool WriteTableIndex(const std::string& path, bool marked,
                     const std::vector<std::pair<uint32_t, IndexRecordSpec>>& slots) {
  int fd = CreateFile(path);
  if (fd < 0) return false;
  bool ok = WriteHeader(fd, marked);
  uint8_t tableHead[12];
  FillOpaque(tableHead, sizeof tableHead, 12);
  // The table starts at 1 MiB with a 12-byte head; record n lies at kMiB + 12 + n × 100.
  ok = ok && WriteAll(fd, tableHead, sizeof tableHead, kMiB);
  for (const auto& [slot, rec] : slots) {
    std::vector<uint8_t> bytes = EncodeRecord(rec);
    ok = ok && WriteAll(fd, bytes.data(), bytes.size(), kMiB + 12 + static_cast<uint64_t>(slot) * kRecordSize);
  }
  // Extends the file to hold all 2048 slots, so unwritten slots read as zero.
  ok = ok && ::ftruncate(fd, static_cast<off_t>(kMiB + 12 + kSlots * kRecordSize)) == 0;
  return ::close(fd) == 0 && ok;
}

bool WriteLegacyIndex(const std::string& path, uint32_t channelCount, const std::vector<LegacyRing>& rings) {
  int fd = CreateFile(path);
  if (fd < 0) return false;
  uint8_t head[48];
  FillOpaque(head, sizeof head, 41);
  vyx::WriteLE32(head, channelCount);
  vyx::WriteLE32(head + 32, 0x4321);
  bool ok = WriteAll(fd, head, sizeof head, 0);
  for (size_t c = 0; c < rings.size(); ++c) {
    const LegacyRing& ring = rings[c];
    // Ring c lies at (c+1) MiB, after the 48-byte head's region; the ring head holds the count (by
    // default the number of records), a fixed word and the first slot.
    const uint64_t pos = (c + 1) * kMiB;
    uint8_t rh[12];
    vyx::WriteLE32(rh, ring.count.value_or(static_cast<uint32_t>(ring.records.size())));
    vyx::WriteLE32(rh + 4, 0x5A5A5A5A);
    vyx::WriteLE32(rh + 8, ring.first);
    ok = ok && WriteAll(fd, rh, sizeof rh, pos);
    // Whole ring in one piece: records at their slots, unused slots zero.
    std::vector<uint8_t> slots(kSlots * kRecordSize, 0);
    for (size_t i = 0; i < ring.records.size() && i < kSlots; ++i) {
      std::vector<uint8_t> bytes = EncodeRecord(ring.records[i]);
      // Records start at slot `first` and wrap: first 2047 with two records uses slots 2047 and 0.
      std::memcpy(slots.data() + ((ring.first + i) % kSlots) * kRecordSize, bytes.data(), kRecordSize);
    }
    ok = ok && WriteAll(fd, slots.data(), slots.size(), pos + 12);
  }
  return ::close(fd) == 0 && ok;
}

bool WriteIndexHeader(const std::string& path, bool marked) {
  int fd = CreateFile(path);
  if (fd < 0) return false;
  bool ok = WriteHeader(fd, marked);
  return ::close(fd) == 0 && ok;
}

DiskResult WriteDisk(const std::string& root, const DiskSpec& spec) {
  DiskResult result;
  std::vector<IndexRecordSpec> records;
  // Seeds rise from 1 per block, so each block's opaque bytes differ.
  uint32_t seed = 1;
  for (const DiskBlock& b : spec.blocks) {
    BlockSpec bs = spec.blockDefaults;
    bs.codec = b.codec;
    bs.startDisk = b.startDisk;
    bs.seconds = b.seconds;
    bs.seed = seed++;
    std::string name = b.name;
    if (name.empty()) {
      char buf[40];
      // The channel is shown 1-based: channel 0 starting at 500 gives "ch01_500".
      std::snprintf(buf, sizeof buf, "ch%02u_%u", b.channel + 1, b.startDisk);
      name = buf;
    }
    std::string path = root + "/" + name + ".rqm";
    BlockLayout layout = WriteBlockFile(path, bs);
    // The first failed block ends the run with ok false, listing only the blocks written before
    // it.
    if (layout.fileSize == 0) return result;
    IndexRecordSpec rec;
    rec.channel = b.channel;
    rec.start = b.startDisk;
    const auto recorded = spec.indexSeconds.find(result.blockPaths.size());
    // indexSeconds, keyed by block position, overrides the seconds the index claims.
    rec.end = b.startDisk + (recorded != spec.indexSeconds.end() ? recorded->second : b.seconds);
    rec.size = static_cast<uint32_t>(layout.fileSize);
    rec.text = b.codec == Codec::H265 ? "H265" : "H264";
    rec.name = name;
    records.push_back(rec);
    result.blockPaths.push_back(path);
    result.layouts.push_back(layout);
  }
  bool ok = false;
  if (spec.layout == DiskLayout::Table) {
    std::vector<std::pair<uint32_t, IndexRecordSpec>> slots;
    // Table layout: record i goes to slot i; records beyond 2048 are dropped.
    for (size_t i = 0; i < records.size() && i < kSlots; ++i) slots.emplace_back(static_cast<uint32_t>(i), records[i]);
    ok = WriteIndexHeader(root + "/INDEX00.RQM", false) && WriteTableIndex(root + "/INDEX01.RQM", true, slots);
  } else {
    std::vector<LegacyRing> rings(spec.channels);
    for (const IndexRecordSpec& r : records) {
      // Records whose channel is not below spec.channels get no ring.
      if (r.channel < rings.size()) rings[r.channel].records.push_back(r);
    }
    ok = WriteLegacyIndex(root + "/INDEX00.RQM", spec.channels, rings) &&
         WriteIndexHeader(root + "/INDEX01.RQM", false);
  }
  result.ok = ok;
  return result;
}

bool DamageBlockFile(const std::string& path, const BlockLayout& layout, Damage damage, double keepFraction) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  switch (damage) {
    case Damage::None: break;
    case Damage::CutShort:
      // Keeps that fraction of the size: 0.5 of 10000 bytes leaves 5000.
      ok = ::ftruncate(fd, static_cast<off_t>(static_cast<double>(layout.fileSize) * keepFraction)) == 0;
      break;
    // Twenty bytes is shorter than the 38-byte head.
    case Damage::ShortHead: ok = ::ftruncate(fd, 20) == 0; break;
    case Damage::BadIndex: {
      // The second entry's frame offset lies before the first's.
      uint8_t word[4];
      vyx::WriteLE32(word, layout.firstFrame - 1);
      // Writes at index head (12) + first entry (20) + 12 opaque bytes, the frame offset of entry
      // 1; this needs at least two entries.
      ok = layout.entryOffsets.size() > 1 &&
           WriteAll(fd, word, 4, layout.indexOffset + kIndexHeadSize + kEntrySize + 12);
      break;
    }
    case Damage::EmptyIndex: {
      uint8_t head[8];
      vyx::WriteLE32(head, 0);
      vyx::WriteLE32(head + 4, 0);
      // Zeros the end and first words; the count word is left as written.
      ok = WriteAll(fd, head, 8, layout.indexOffset + 4);
      break;
    }
  }
  ::close(fd);
  return ok;
}

size_t WholeFrames(const BlockLayout& layout, uint64_t bytes) {
  // Frame i counts as whole when the next frame's offset, or endOfFrames for the last, is within
  // min(bytes, endOfFrames): offsets 100, 200 and 300 with end 400 and bytes 350 give 2.
  const uint64_t end = std::min<uint64_t>(bytes, layout.endOfFrames);
  size_t n = 0;
  for (size_t i = 0; i < layout.frameOffsets.size(); ++i) {
    const uint64_t next = i + 1 < layout.frameOffsets.size() ? layout.frameOffsets[i + 1] : layout.endOfFrames;
    if (next <= end) ++n;
  }
  return n;
}

}  // namespace vyx::testing::recorder
