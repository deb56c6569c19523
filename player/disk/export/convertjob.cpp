#include "player/disk/export/convertjob.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "sound/voice/hivoice.h"
#include "plexdec/mediafile.h"
#include "platform/base/bytes.h"
#include "platform/base/debuglog.h"
#include "platform/base/fileutil.h"
#include "platform/base/reaper.h"
#include "player/disk/g711.h"
#include "player/disk/blockindex.h"
#include "player/disk/diskio.h"
#include "player/disk/recordfile.h"

namespace vyxexport {

namespace {

constexpr uint32_t kDefaultFrameRate = 25;
// The picture size taken when neither the recording nor its stream tells it.
constexpr uint32_t kDefaultWidth = 352;
constexpr uint32_t kDefaultHeight = 288;
constexpr uint32_t kRecorderAudioRate = 8000;
// Chunk types of the media container that the conversion stores.
constexpr int kChunkVideoKey = 34;
constexpr int kChunkVideo = 35;
constexpr int kChunkAlaw = 8;
// Pictures looked at for the picture size before giving up.
constexpr int kProbePictures = 50;
// A .nvm chunk claiming more is taken for the end of the file.
constexpr int32_t kLargestChunk = 1 << 28;

bool IsVoicePacket(const uint8_t* frame, int length) {
  if (length < 4) return false;
  const uint16_t head = static_cast<uint16_t>(frame[0] | frame[1] << 8);
  return (head & 0x0300) == 0x0100 && 4 + 2 * static_cast<int>(frame[2]) == length;
}

}  // namespace

std::string ConvertResultText(ConvertResult result, const std::string& detail) {
  switch (result) {
    case ConvertResult::Ok: return "转换完毕！" + (detail.empty() ? "" : "\n" + detail);
    case ConvertResult::NoOutput: return "转换失败：无法创建AVI文件！" + (detail.empty() ? "" : "\n" + detail);
    case ConvertResult::SourceUnreadable: return "转换失败：无法读取原始文件！" + (detail.empty() ? "" : "\n" + detail);
    case ConvertResult::NoFrames: return "转换失败：原始文件中没有视频帧！";
    case ConvertResult::WriteFailed: return "转换失败：写入AVI文件出错！" + (detail.empty() ? "" : "\n" + detail);
    case ConvertResult::Cancelled: return "转换已取消！";
    case ConvertResult::OutputIsSource: return kOutputIsSource;
    case ConvertResult::SourceReadFailed:
      return "转换失败：读取原始录像出错，AVI文件未保存！" + (detail.empty() ? "" : "\n" + detail);
  }
  return "转换失败！";
}

bool OutputIsSource(const std::string& source, const std::string& output) { return vyxdisk::SameFile(source, output); }

std::string ReplaceQuestion(const std::string& output) { return output + " 已存在。\n要替换它吗？"; }

bool ChooseH265ForRecord(int videoFormatSetting, int engineAnswer, uint32_t codecMark) {
  if (videoFormatSetting == 1) return false;
  if (videoFormatSetting == 2) return true;
  if (engineAnswer == 2) return true;
  if (engineAnswer == 1) return false;
  return codecMark == vyxdisk::kCodecMarkH265;
}

bool ChooseH265ForMedia(int videoFormatSetting, int decoderTag) {
  if (videoFormatSetting == 1) return false;
  if (videoFormatSetting == 2) return true;
  return decoderTag == 99;
}

int StreamCodecOf(const uint8_t* data, size_t size) {
  if (!data) return 0;
  for (size_t i = 0; i + 4 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t b0 = data[i + 3];
    const uint8_t b1 = i + 4 < size ? data[i + 4] : 0;
    // H.265: forbidden bit and the layer id 0, types 32..34 (VPS, SPS, PPS),
    // a temporal id + 1 of 1..7 in the second header byte.
    const int hevcType = (b0 >> 1) & 0x3F;
    if ((b0 & 0x81) == 0 && hevcType >= 32 && hevcType <= 34 && b1 >= 1 && b1 <= 7) return 2;
    // H.264: forbidden bit 0, a reference priority (parameter sets always
    // have one), type 7 (SPS) or 8 (PPS).
    const int avcType = b0 & 0x1F;
    if ((b0 & 0x80) == 0 && (b0 & 0x60) != 0 && (avcType == 7 || avcType == 8)) return 1;
  }
  return 0;
}

bool H265ByStream(int streamCodec, bool chosenH265, int videoFormatSetting, bool* overridden) {
  const bool h265 = streamCodec == 2 ? true : streamCodec == 1 ? false : chosenH265;
  // Only a setting the stream contradicts counts; where the stream does not
  // tell, the setting decided.
  if (overridden)
    *overridden = streamCodec != 0 && (videoFormatSetting == 1 || videoFormatSetting == 2) &&
                  h265 != (videoFormatSetting == 2);
  return h265;
}

std::string CodecOverrideNote(bool h265) {
  return h265 ? "视频实为H265编码，已按H265转换（设置的视频格式为H264）。"
              : "视频实为H264编码，已按H264转换（设置的视频格式为H265）。";
}

uint32_t FrameRateFromTimes(int64_t firstMs, int64_t lastMs, uint64_t count) {
  if (count < 2 || lastMs <= firstMs) return 0;
  const double fps = static_cast<double>(count - 1) * 1000.0 / static_cast<double>(lastMs - firstMs);
  const long r = std::lround(fps);
  return r >= 1 && r <= 240 ? static_cast<uint32_t>(r) : 0;
}

int DecodeRecordedAudio(const uint8_t* frame, int length, int16_t* pcm, int* pcmBytes, bool alaw) {
  if (!frame || !pcm || !pcmBytes || length <= 0) return 0;
  // A 4-byte header and 480 A-law bytes (one sample per byte).
  if (length == 484) return G711DecodeALawBuffer(frame + 4, 480, pcm, pcmBytes) ? 1 : 0;
  // Plain A-law bytes, as the media container keeps them.
  if (alaw && !IsVoicePacket(frame, length)) return G711DecodeALawBuffer(frame, length, pcm, pcmBytes) ? 1 : 0;
  // A voice-codec packet, decoded from a fresh context; a packet shorter
  // than its header claims is not read past its end.
  if (length < 4 || 4 + 2 * static_cast<int>(frame[2]) > length) return 0;
  alignas(8) unsigned char ctx[HI_VOICE_CTX_BYTES] = {};
  if (HI_VOICE_DecReset(ctx, static_cast<short>(alaw ? 1 : 3)) != 0) return 0;
  // The decoder writes up to its largest frame; the caller's room is checked
  // before the samples are handed over.
  short samples[1024] = {};
  short count = 0;
  if (HI_VOICE_DecodeFrame(ctx, frame, samples, &count) != 0) return 0;
  if (count < 0 || count * 2 > *pcmBytes) return 0;
  std::memcpy(pcm, samples, static_cast<size_t>(count) * 2);
  *pcmBytes = count * 2;
  return 1;
}

// ---- picture size from the stream ----

struct StreamProbe::Impl {
  AVCodecContext* ctx = nullptr;
  AVCodecParserContext* parser = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int fed = 0;
};

StreamProbe::StreamProbe(bool h265) : m_impl(new Impl) {
  const AVCodecID id = h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return;
  m_impl->ctx = avcodec_alloc_context3(codec);
  m_impl->parser = av_parser_init(id);
  m_impl->packet = av_packet_alloc();
  m_impl->frame = av_frame_alloc();
  if (m_impl->ctx) {
    m_impl->ctx->thread_count = 1;
    if (avcodec_open2(m_impl->ctx, codec, nullptr) < 0) avcodec_free_context(&m_impl->ctx);
  }
}

StreamProbe::~StreamProbe() {
  av_frame_free(&m_impl->frame);
  av_packet_free(&m_impl->packet);
  if (m_impl->parser) av_parser_close(m_impl->parser);
  avcodec_free_context(&m_impl->ctx);
  delete m_impl;
}

bool StreamProbe::Feed(const uint8_t* data, size_t size) {
  if (Known()) return true;
  Impl& p = *m_impl;
  if (!p.ctx || !p.parser || !p.packet || !p.frame || !data || size == 0 || size > 0x7FFFFFFF) return false;
  ++p.fed;
  const uint8_t* in = data;
  int left = static_cast<int>(size);
  // Each picture is whole: after it, the parser is told its end.
  for (int pass = 0; pass < 2 && !Known(); ++pass) {
    while ((left > 0 || pass == 1) && !Known()) {
      uint8_t* out = nullptr;
      int outSize = 0;
      const int used = av_parser_parse2(p.parser, p.ctx, &out, &outSize, pass == 0 ? in : nullptr, pass == 0 ? left : 0,
                                        AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used < 0) return false;
      if (pass == 0) {
        in += used;
        left -= used;
      }
      if (p.parser->width > 0 && p.parser->height > 0) {
        m_width = static_cast<uint32_t>(p.parser->width);
        m_height = static_cast<uint32_t>(p.parser->height);
        break;
      }
      if (outSize > 0) {
        p.packet->data = out;
        p.packet->size = outSize;
        if (avcodec_send_packet(p.ctx, p.packet) >= 0 && avcodec_receive_frame(p.ctx, p.frame) >= 0) {
          m_width = static_cast<uint32_t>(p.frame->width);
          m_height = static_cast<uint32_t>(p.frame->height);
          av_frame_unref(p.frame);
        }
      }
      if (pass == 1 || (used == 0 && outSize == 0)) break;
    }
  }
  return Known();
}

// ---- the conversion ----

namespace {

class Conversion {
 public:
  // `madeTemp` (may be empty) is told the name of the file written until it
  // is put in place, as soon as it is made.
  using TempSink = std::function<void(const std::string&)>;
  Conversion(const ConvertRequest& r, std::atomic<int>& percent, const std::atomic<bool>& cancel,
             TempSink madeTemp = {})
      : m_req(r), m_percent(percent), m_cancel(cancel), m_madeTemp(std::move(madeTemp)), m_writer(DecodeRecordedAudio) {
    m_writer.SetPartLimit(r.partLimit);
    m_writer.SetAudioInputRate(kRecorderAudioRate);
  }

  ConvertResult Run(std::string* detail) {
    if (OutputIsSource(m_req.source, m_req.output)) {
      if (detail) *detail = m_req.output;
      return ConvertResult::OutputIsSource;
    }
    ConvertResult r = vyx::EndsWithNoCase(m_req.source, ".RQM") ? RecordFile() : MediaFile();
    if (m_writer.IsOpen() && !m_writer.Close() && r == ConvertResult::Ok) {
      r = ConvertResult::WriteFailed;
      m_detail = OutputCause(m_writer.Error());
    }
    // Cancelled at the last read (the program ending): a file of the
    // output's name stays as it was.
    if (r == ConvertResult::Ok && m_cancel.load()) r = ConvertResult::Cancelled;
    if (r == ConvertResult::Ok && !PutInPlace()) r = ConvertResult::WriteFailed;
    // A failed or cancelled conversion leaves nothing of its own behind.
    vyxdisk::RemoveFileBeside(m_temp);
    if (r == ConvertResult::Ok) {
      m_percent.store(100);
      m_detail = m_note;
    }
    if (detail) *detail = m_detail;
    return r;
  }

 private:
  // The output and why it failed, as the notice tells it.
  std::string OutputCause(const std::string& cause) const { return m_req.output + "（" + cause + "）"; }

  // The AVI file is written under a name of its own beside the file the
  // output names (where a link chosen as the output points). A folder, or a
  // file that is read-only, is refused before anything is made.
  bool OpenOutput() {
    m_target = vyxdisk::ResolveSavePath(m_req.output);
    if (const int err = vyxdisk::ReplaceRefusal(m_target)) {
      m_detail = OutputCause(vyxdisk::FileErrorText(err));
      return false;
    }
    const int fd = vyxdisk::CreateFileBeside(m_target, &m_temp);
    if (fd < 0) {
      m_detail = OutputCause(vyxdisk::FileErrorText(errno));
      return false;
    }
    if (m_madeTemp) m_madeTemp(m_temp);
    if (!m_writer.Attach(fd)) {
      m_detail = OutputCause(m_writer.Error());
      return false;
    }
    return true;
  }

  // The finished file takes the output's name; a file of that name is
  // replaced only now, and keeps its permissions.
  bool PutInPlace() {
    if (const int err = vyxdisk::MoveIntoPlace(m_temp, m_target, true)) {
      m_detail = OutputCause(vyxdisk::FileErrorText(err));
      return false;
    }
    m_temp.clear();
    return true;
  }

  // The source stopped reading part-way (a disk gone, a read error): not the
  // end of a recording cut short, so nothing is put in place.
  ConvertResult ReadFailed(int err) {
    vyx::DebugPrintf("conversion of %s: the source cannot be read (errno %d)\n", m_req.source.c_str(), err);
    m_detail = m_req.source + "（" + vyxdisk::FileErrorText(err) + "）";
    return ConvertResult::SourceReadFailed;
  }

  ConvertResult Start(bool h265, StreamGeometry g) {
    m_writer.SetH265(h265);
    if (g.frameRate == 0) g.frameRate = kDefaultFrameRate;
    if (g.width == 0 || g.height == 0) {
      g.width = kDefaultWidth;
      g.height = kDefaultHeight;
    }
    if (m_writer.CreateStreams(g.width, g.height, g.frameRate) != 0) {
      m_detail = OutputCause(m_writer.Error());
      return ConvertResult::WriteFailed;
    }
    return ConvertResult::Ok;
  }

  // The codec written: the stream's where it tells, else the chosen one; a
  // VideoFormat setting the stream contradicts is told in the notice.
  bool ChooseCodec(int streamCodec, bool chosenH265) {
    bool overridden = false;
    const bool h265 = H265ByStream(streamCodec, chosenH265, m_req.videoFormat, &overridden);
    if (overridden) m_note = CodecOverrideNote(h265);
    return h265;
  }

  void Progress(uint64_t done, uint64_t total) {
    if (total) m_percent.store(static_cast<int>(std::min<uint64_t>(99, done * 100 / total)));
  }

  // A frame the writer meant to store but could not (not a sound frame that
  // did not decode) ends the conversion.
  bool Write(const uint8_t* data, uint32_t length, int type, bool alaw) {
    if (m_writer.WriteFrame(data, length, type, alaw)) return true;
    if (!m_writer.Failed()) return true;
    m_detail = OutputCause(m_writer.Error());
    return false;
  }

  bool ReadFrame(vyxdisk::CRecordFile& src, uint64_t at, vyxdisk::FrameHeader* header, std::vector<uint8_t>* payload,
                 int* readError = nullptr) {
    if (m_req.beforeRead) m_req.beforeRead();
    return src.ReadFrame(at, header, payload, readError);
  }

  ConvertResult RecordFile() {
    const int engine = m_req.engineFormat ? m_req.engineFormat(m_req.source.c_str()) : 0;
    if (!OpenOutput()) return ConvertResult::NoOutput;
    // The index, where there is one, lets the frames go on past a damaged one.
    vyxdisk::CRecordFile src;
    if (!src.Open(m_req.source) && !src.Open(m_req.source, false)) {
      vyx::DebugPrintf("conversion of %s: %s\n", m_req.source.c_str(), src.Error().c_str());
      return SourceUnreadable(src.ErrorCode());
    }
    const uint64_t first = src.Head().FirstFrameOffset();
    // A recording cut short is read up to its last whole frame.
    const uint64_t end = src.EndOfFrames();
    if (src.CutShort())
      vyx::DebugPrintf("conversion of %s: cut short, frames end at %llu\n", m_req.source.c_str(),
                       static_cast<unsigned long long>(end));
    const uint64_t total = end > first ? end - first : 0;

    StreamGeometry g{src.Info().Width(), src.Info().Height(), src.Info().FrameRate()};
    vyxdisk::FrameHeader header;
    std::vector<uint8_t> payload;
    // The pictures' own parameter sets say what they are.
    int streamCodec = 0;
    int looked = 0;
    for (uint64_t at = first; at != 0 && at < end && looked < kProbePictures && !streamCodec; at = src.NextFrame(at)) {
      if (!ReadFrame(src, at, &header, &payload)) break;
      if (!header.IsVideo()) continue;
      ++looked;
      streamCodec = StreamCodecOf(payload.data(), payload.size());
    }
    const bool h265 = ChooseCodec(streamCodec, ChooseH265ForRecord(m_req.videoFormat, engine, src.Head().CodecMark()));
    if (g.width == 0 || g.height == 0) {
      // The info record does not tell the size: the stream does.
      StreamProbe probe(h265);
      int pictures = 0;
      for (uint64_t at = first; at != 0 && pictures < kProbePictures && !probe.Known(); at = src.NextFrame(at)) {
        if (!ReadFrame(src, at, &header, &payload)) break;
        if (!header.IsVideo()) continue;
        ++pictures;
        probe.Feed(payload.data(), payload.size());
      }
      g.width = probe.Width();
      g.height = probe.Height();
    }
    if (const ConvertResult r = Start(h265, g); r != ConvertResult::Ok) return r;

    uint64_t pictures = 0;
    for (uint64_t at = first; at != 0 && at < end;) {
      if (m_cancel.load()) return ConvertResult::Cancelled;
      int readError = 0;
      if (!ReadFrame(src, at, &header, &payload, &readError)) {
        if (readError) return ReadFailed(readError);
        // A damaged frame: the frames go on at the next one the index names
        // (a cut-off last frame has none, and ends them).
        const uint64_t resume = src.FrameAfterDamage(at);
        vyx::DebugPrintf("conversion of %s: frame at %llu damaged, %s\n", m_req.source.c_str(),
                         static_cast<unsigned long long>(at), resume ? "going on at the next indexed frame" : "end");
        at = resume;
        continue;
      }
      const uint64_t next = at + vyxdisk::kFrameHeaderSize + payload.size();
      if (!payload.empty()) {
        if (!Write(payload.data(), static_cast<uint32_t>(payload.size()), header.FrameType(), false))
          return ConvertResult::WriteFailed;
        if (header.IsVideo()) ++pictures;
        Progress(next - first, total);
      }
      at = next;
    }
    return pictures ? ConvertResult::Ok : ConvertResult::NoFrames;
  }

  // A source that cannot be opened as a recording: why, in the player's
  // words (a file that could not be read, or one that holds no recording).
  ConvertResult SourceUnreadable(int err) {
    m_detail = m_req.source + "（" + (err ? vyxdisk::FileErrorText(err) : std::string("不是有效的录像文件")) + "）";
    return ConvertResult::SourceUnreadable;
  }

  // Reads the next chunk into m_chunk; false at the tail, at the end of the
  // file (a last chunk cut off included) and when a read failed, which
  // r.getReadError() then tells.
  bool NextChunk(MediaFileReader& r, MediaChunkHeader& h) {
    for (;;) {
      if (m_req.beforeRead) m_req.beforeRead();
      const int rc = r.read(m_chunk.data(), static_cast<int>(m_chunk.size()), h);
      if (rc == kMediaReadBuffer && h.length > 0 && h.length <= kLargestChunk) {
        m_chunk.resize(static_cast<size_t>(h.length));
        continue;
      }
      return rc == kMediaOk && h.type != kChunkTail;
    }
  }

  ConvertResult MediaFile() {
    if (!OpenOutput()) return ConvertResult::NoOutput;
    MediaFileReader r;
    if (r.open(m_req.source.c_str()) != kMediaOk) return SourceUnreadable(r.getReadError());
    // The pictures' own parameter sets say what they are.
    m_chunk.resize(1 << 20);
    MediaChunkHeader h{};
    int streamCodec = 0;
    for (int looked = 0; looked < kProbePictures && !streamCodec && NextChunk(r, h);) {
      if (h.type != kChunkVideoKey && h.type != kChunkVideo) continue;
      ++looked;
      streamCodec = StreamCodecOf(m_chunk.data(), static_cast<size_t>(h.length));
    }
    if (r.getReadError()) return ReadFailed(r.getReadError());
    if (!r.setPos(0.0)) return ReadFailed(EIO);
    const bool h265 = ChooseCodec(streamCodec, ChooseH265ForMedia(m_req.videoFormat, r.getDecoderTag()));
    // The header's size and rate fields (offsets 12, 16 and 20, inside its
    // reserved bytes) when a writer filled them, else the stream tells.
    const MediaFileHeader& fh = r.getFileHeader();
    StreamGeometry g{vyx::ReadLE32(fh.reserved1 + 4), vyx::ReadLE32(fh.reserved1 + 8),
                     vyx::ReadLE32(fh.reserved1 + 12)};
    const bool sizeKnown = g.width > 0 && g.height > 0;
    StreamProbe probe(h265);
    int probed = 0;
    int64_t firstMs = 0, lastMs = 0;
    uint64_t pictures = 0, total = 0;
    while (NextChunk(r, h)) {
      if (m_cancel.load()) return ConvertResult::Cancelled;
      total += static_cast<uint64_t>(h.length) + kMediaChunkHeaderSize;
      if (h.type != kChunkVideoKey && h.type != kChunkVideo) continue;
      if (pictures == 0) firstMs = h.timestamp;
      lastMs = h.timestamp;
      ++pictures;
      if (!sizeKnown && !probe.Known() && probed++ < kProbePictures)
        probe.Feed(m_chunk.data(), static_cast<size_t>(h.length));
    }
    if (r.getReadError()) return ReadFailed(r.getReadError());
    if (pictures == 0) return ConvertResult::NoFrames;
    if (!sizeKnown) {
      g.width = probe.Width();
      g.height = probe.Height();
    }
    if (g.frameRate == 0) g.frameRate = FrameRateFromTimes(firstMs, lastMs, pictures);
    if (const ConvertResult rc = Start(h265, g); rc != ConvertResult::Ok) return rc;

    if (!r.setPos(0.0)) return ReadFailed(EIO);
    uint64_t done = 0;
    while (NextChunk(r, h)) {
      if (m_cancel.load()) return ConvertResult::Cancelled;
      const uint32_t len = static_cast<uint32_t>(h.length);
      bool ok = true;
      if (h.type == kChunkVideoKey) ok = Write(m_chunk.data(), len, vyxdisk::kFrameVideoKey, false);
      else if (h.type == kChunkVideo) ok = Write(m_chunk.data(), len, vyxdisk::kFrameVideo, false);
      else if (h.type == kChunkAlaw) ok = Write(m_chunk.data(), len, vyxdisk::kFrameAudio, true);
      if (!ok) return ConvertResult::WriteFailed;
      done += len + kMediaChunkHeaderSize;
      Progress(done, total);
    }
    if (r.getReadError()) return ReadFailed(r.getReadError());
    return ConvertResult::Ok;
  }

  const ConvertRequest& m_req;
  std::atomic<int>& m_percent;
  const std::atomic<bool>& m_cancel;
  TempSink m_madeTemp;
  vyxdisk::CAviFileWriter m_writer;
  std::string m_target;  // the file the output names
  std::string m_temp;    // the file being written, until it is put in place
  std::string m_detail;
  std::string m_note;  // told with a successful end
  std::vector<uint8_t> m_chunk;
};

}  // namespace

ConvertResult ConvertToAvi(const ConvertRequest& request, std::atomic<int>& percent, const std::atomic<bool>& cancel,
                           std::string* detail) {
  Conversion c(request, percent, cancel);
  return c.Run(detail);
}

ConvertWorker::ConvertWorker() : m_shared(std::make_shared<Shared>()) {}

ConvertWorker::~ConvertWorker() { CancelAndJoin(); }

bool ConvertWorker::Start(ConvertRequest request, Done done) {
  if (m_shared->busy.load()) return false;
  if (m_thread.joinable()) m_thread.join();  // the last conversion has ended
  auto shared = std::make_shared<Shared>();
  shared->busy.store(true);
  m_shared = shared;
  m_thread = std::thread([shared, request = std::move(request), done = std::move(done)] {
    std::string detail;
    Conversion c(request, shared->percent, shared->cancel, [&](const std::string& temp) {
      std::lock_guard<std::mutex> lock(shared->m);
      shared->temp = temp;
    });
    const ConvertResult r = c.Run(&detail);
    vyx::DebugPrintf("conversion of %s ended: %d %s\n", request.source.c_str(), static_cast<int>(r), detail.c_str());
    std::unique_lock<std::mutex> lock(shared->m);
    shared->temp.clear();
    if (!shared->abandoned && done) {
      shared->telling = true;
      lock.unlock();
      done(r, detail);
      lock.lock();
      shared->telling = false;
    }
    shared->busy.store(false);
    shared->ended = true;
    shared->changed.notify_all();
  });
  return true;
}

void ConvertWorker::Cancel() { m_shared->cancel.store(true); }

void ConvertWorker::CancelAndJoin() {
  CancelAndJoin(std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelWaitMs));
}

void ConvertWorker::CancelAndJoin(std::chrono::steady_clock::time_point giveUpAt) {
  Shared& s = *m_shared;
  s.cancel.store(true);
  if (!m_thread.joinable()) return;
  std::string unfinished;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(s.m);
    ended = s.changed.wait_until(lock, giveUpAt, [&] { return s.ended; });
    if (!ended && s.telling) {
      // Its read is over: `done` is not held up by the disk, and is let finish.
      s.changed.wait(lock, [&] { return s.ended; });
      ended = true;
    }
    if (!ended) {
      s.abandoned = true;
      unfinished = s.temp;
    }
  }
  if (!ended) {
    // Held up in a read of a disk that does not answer: its file goes now
    // (it would stay behind if the program ended first), and the thread
    // ends unseen when the read returns; a new conversion starts afresh.
    vyxdisk::RemoveFileBeside(unfinished);
    vyx::Reaper::Process().Adopt(std::move(m_thread), m_shared);
    m_shared = std::make_shared<Shared>();
    return;
  }
  m_thread.join();
}

}  // namespace vyxexport
