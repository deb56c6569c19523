/*
 * Builds synthetic MPEG-4 streams with libavcodec and packs them into a record-file byte layout.
 * MakeMpeg4Stream draws a moving pattern into each 4:2:0 frame and encodes it at a fixed
 * quantiser, forcing intra frames at GOP starts. Drain collects each packet, trimmed to its VOP. A
 * stream head holds three 32-bit fields, a fixed config area and a length. Each frame record is a
 * length, seconds and microseconds, then the picture. MakeRecordFile joins a head with evenly
 * timed records. Every failure throws std::runtime_error through Fail.
 */
#include "testing/mpeg4/mpeg4stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace vyx::testing {
namespace {

// The libav free functions take a pointer to the pointer, so each deleter passes the address of
// its own parameter copy.
struct CodecCtxFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

[[noreturn]] void Fail(const std::string& what, int err = 0) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  // Only a nonzero code appends libav's text, giving "mpeg4 fixture: open encoder: <message>".
  if (err) av_strerror(err, buf, sizeof(buf));
  throw std::runtime_error("mpeg4 fixture: " + what + (err ? std::string(": ") + buf : std::string()));
}

// Offset of the first VOP start code (00 00 01 B6) in a coded picture.
size_t FindVop(const uint8_t* p, size_t n) {
  // The bound i + 4 <= n keeps the four-byte read in range. Input shorter than 4 bytes returns n
  // at once, and Drain treats n as an error.
  for (size_t i = 0; i + 4 <= n; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB6) return i;
  return n;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  // This is little-endian: 0x01020304 is appended as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Offset of a group-of-VOP header (00 00 01 B3) before `end`, or `end`.
size_t FindGov(const uint8_t* p, size_t end) {
  // Only bytes before `end` are searched, so a GOV header after the VOP is never found.
  for (size_t i = 0; i + 4 <= end; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB3) return i;
  return end;
}

void Drain(AVCodecContext* ctx, AVPacket* pkt, Mpeg4Stream& s, bool keepGov) {
  for (;;) {
    int r = avcodec_receive_packet(ctx, pkt);
    // EAGAIN means the encoder wants more input and EOF that the flush is done. Both end this
    // drain, and later packets wait for the next call.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) Fail("receive packet", r);
    // Intra pictures carry a group-of-VOP header before the VOP; many cameras
    // send the VOP alone, so anything before the VOP start code is dropped,
    // unless the GOV header is asked for.
    size_t off = FindVop(pkt->data, static_cast<size_t>(pkt->size));
    if (off == static_cast<size_t>(pkt->size)) Fail("coded picture without VOP start code");
    // If no GOV header precedes the VOP, FindGov returns off and the VOP offset stands.
    if (keepGov) off = std::min(off, FindGov(pkt->data, off));
    // The bytes are copied into the stream before av_packet_unref releases the packet buffer.
    s.frames.emplace_back(pkt->data + off, pkt->data + pkt->size);
    s.keyFrame.push_back((pkt->flags & AV_PKT_FLAG_KEY) != 0);
    av_packet_unref(pkt);
  }
}

}  // namespace

void DrawTestPattern(int index, int width, int height, uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v,
                     int vStride) {
  // The box is a quarter of the smaller side, at least 8. For 64x48 it is 12, with span 52. Frame
  // 10 puts it at x 70 % 52 = 18 and y 30 % 36 = 30.
  const int box = std::max(8, std::min(width, height) / 4);
  const int span = std::max(1, width - box);
  const int bx = (index * 7) % span;
  const int by = ((index * 3) % std::max(1, height - box));
  for (int r = 0; r < height; ++r) {
    uint8_t* row = y + static_cast<ptrdiff_t>(r) * yStride;
    for (int c = 0; c < width; ++c) {
      // A diagonal ramp over 16..215 shifts by 4 per frame, so consecutive frames differ
      // everywhere, not only at the box.
      int val = 16 + ((c + r + index * 4) % 200);
      if (c >= bx && c < bx + box && r >= by && r < by + box) val = 235;
      row[c] = static_cast<uint8_t>(val);
    }
  }
  // The chroma planes are half size each way, rounding down, as 4:2:0 needs.
  for (int r = 0; r < height / 2; ++r) {
    uint8_t* ur = u + static_cast<ptrdiff_t>(r) * uStride;
    uint8_t* vr = v + static_cast<ptrdiff_t>(r) * vStride;
    for (int c = 0; c < width / 2; ++c) {
      ur[c] = static_cast<uint8_t>(64 + ((c * 2 + index) % 128));
      vr[c] = static_cast<uint8_t>(64 + ((r * 2 + index * 2) % 128));
    }
  }
}

Mpeg4Stream MakeMpeg4Stream(const Mpeg4StreamOptions& o) {
  // Odd sizes are rejected because 4:2:0 chroma halves each dimension. Zero frames is allowed and
  // yields a stream with no pictures.
  if (o.width <= 0 || o.height <= 0 || (o.width & 1) || (o.height & 1) || o.fps <= 0 || o.frames < 0)
    Fail("bad options");
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) Fail("no MPEG-4 encoder");
  std::unique_ptr<AVCodecContext, CodecCtxFree> ctx(avcodec_alloc_context3(codec));
  if (!ctx) Fail("no codec context");
  ctx->width = o.width;
  ctx->height = o.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, o.fps};
  ctx->framerate = AVRational{o.fps, 1};
  // A gopSize under 1 counts as 1, making every frame intra.
  ctx->gop_size = std::max(1, o.gopSize);
  // Without B-frames the encoder emits pictures in input order, so frames[i] and keyFrame[i]
  // belong to input frame i.
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  // Global header: the configuration goes to extradata, pictures carry none.
  // Bit-exact leaves out the encoder's identification text.
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
  // The quantiser is clamped to 2..31, so 40 becomes 31, then scaled to lambda. QSCALE makes the
  // encoder hold this fixed quality.
  ctx->global_quality = FF_QP2LAMBDA * std::clamp(o.quantiser, 2, 31);
  int r = avcodec_open2(ctx.get(), codec, nullptr);
  if (r < 0) Fail("open encoder", r);

  Mpeg4Stream s;
  s.width = o.width;
  s.height = o.height;
  s.fps = o.fps;
  // config stays empty if the encoder sets no extradata.
  if (ctx->extradata && ctx->extradata_size > 0) s.config.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);

  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  if (!frame || !pkt) Fail("no frame or packet");
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = o.width;
  frame->height = o.height;
  r = av_frame_get_buffer(frame.get(), 0);
  if (r < 0) Fail("frame buffer", r);
  s.frames.reserve(static_cast<size_t>(o.frames));
  for (int i = 0; i < o.frames; ++i) {
    // The encoder may still hold the previous buffer; make_writable gives a fresh one if it is
    // shared, so drawing leaves queued input intact.
    r = av_frame_make_writable(frame.get());
    if (r < 0) Fail("frame writable", r);
    DrawTestPattern(o.firstIndex + i, o.width, o.height, frame->data[0], frame->linesize[0], frame->data[1],
                    frame->linesize[1], frame->data[2], frame->linesize[2]);
    frame->pts = i;
    // With gopSize 12, frames 0, 12 and 24 are forced intra and the rest are left to the encoder.
    frame->pict_type = (i % ctx->gop_size == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    r = avcodec_send_frame(ctx.get(), frame.get());
    if (r < 0) Fail("send frame", r);
    Drain(ctx.get(), pkt.get(), s, o.govHeaders);
  }
  // A null frame starts the flush, and the Drain after it collects the remaining packets up to
  // EOF.
  r = avcodec_send_frame(ctx.get(), nullptr);
  if (r < 0) Fail("flush", r);
  Drain(ctx.get(), pkt.get(), s, o.govHeaders);
  // This catches dropped or extra pictures, which would misalign the indices of frames and
  // keyFrame.
  if (static_cast<int>(s.frames.size()) != o.frames) Fail("encoder returned a different number of pictures");
  return s;
}

std::vector<uint8_t> MakeStreamHead(int width, int height, int framerate, const std::vector<uint8_t>& config,
                                    int configLength) {
  std::vector<uint8_t> h;
  h.reserve(kStreamHeadSize);
  Put32(h, static_cast<uint32_t>(width));
  Put32(h, static_cast<uint32_t>(height));
  Put32(h, static_cast<uint32_t>(framerate));
  // Config longer than kHeadConfigBytes is cut, and shorter config is zero-padded by the resize
  // below.
  const size_t n = std::min(config.size(), kHeadConfigBytes);
  h.insert(h.end(), config.begin(), config.begin() + static_cast<ptrdiff_t>(n));
  // The 12 is the three 4-byte fields written above.
  h.resize(12 + kHeadConfigBytes, 0);
  // A negative configLength writes the copied byte count. Any other value is written as given, so
  // a head can declare a length that differs from its bytes.
  Put32(h, static_cast<uint32_t>(configLength < 0 ? static_cast<int>(n) : configLength));
  h.resize(kStreamHeadSize, 0);
  return h;
}

std::vector<uint8_t> MakeStreamHead(const Mpeg4Stream& s, int configLength) {
  return MakeStreamHead(s.width, s.height, s.fps, s.config, configLength);
}

void AppendFrameRecord(std::vector<uint8_t>& out, const uint8_t* frame, size_t length, uint32_t seconds,
                       uint32_t microseconds) {
  // A record is 12 header bytes, being length, seconds and microseconds, each little-endian, then
  // the picture itself.
  Put32(out, static_cast<uint32_t>(length));
  Put32(out, seconds);
  Put32(out, microseconds);
  out.insert(out.end(), frame, frame + length);
}

std::vector<uint8_t> MakeFrameRecord(const std::vector<uint8_t>& frame, uint32_t seconds, uint32_t microseconds) {
  std::vector<uint8_t> out;
  out.reserve(kFrameRecordHeader + frame.size());
  AppendFrameRecord(out, frame.data(), frame.size(), seconds, microseconds);
  return out;
}

RecordTime RecordTimeAt(uint32_t startSeconds, uint64_t intervalUs, size_t i) {
  // Start 100, interval 40000 us and i 30 give 1200000 us, which is {101, 200000}.
  const uint64_t us = intervalUs * i;
  return RecordTime{static_cast<uint32_t>(startSeconds + us / 1000000), static_cast<uint32_t>(us % 1000000)};
}

std::vector<uint8_t> MakeRecordFile(const std::vector<uint8_t>& head, const std::vector<std::vector<uint8_t>>& frames,
                                    const std::vector<RecordTime>& times) {
  // A mismatch throws rather than pairing frames with missing or extra times.
  if (times.size() != frames.size()) throw std::runtime_error("mpeg4 fixture: one time per frame");
  std::vector<uint8_t> out(head);
  for (size_t i = 0; i < frames.size(); ++i)
    AppendFrameRecord(out, frames[i].data(), frames[i].size(), times[i].seconds, times[i].microseconds);
  return out;
}

std::vector<uint8_t> MakeRecordFile(const Mpeg4Stream& s, uint32_t startSeconds, uint64_t intervalUs) {
  std::vector<RecordTime> times;
  times.reserve(s.frames.size());
  for (size_t i = 0; i < s.frames.size(); ++i) times.push_back(RecordTimeAt(startSeconds, intervalUs, i));
  return MakeRecordFile(MakeStreamHead(s), s.frames, times);
}

}  // namespace vyx::testing
