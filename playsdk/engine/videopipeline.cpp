#include "playsdk/engine/videopipeline.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <vector>

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

namespace vyxplay {

VideoCodec SniffVideoCodec(const uint8_t* data, size_t size) {
  // Walk the start codes; the first NAL header that only one codec explains
  // decides. H.264: forbidden bit 0, types 1..23 (7/8 parameter sets, 5 IDR).
  // H.265: two-byte header, types 32..34 are parameter sets, 19/20 IDR.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    uint8_t b0 = data[i + 3];
    uint8_t b1 = (i + 4 < size) ? data[i + 4] : 0;
    int h265Type = (b0 >> 1) & 0x3F;
    int h264Type = b0 & 0x1F;
    // Temporal id + 1 is never 0, and a recorder's stream is its base layer
    // (layer id 0): an H.264 reference slice (0x41 ...) is no H.265 VPS.
    bool h265Header = (b0 & 0x81) == 0 && (b1 & 0xF8) == 0 && (b1 & 0x07) != 0;
    if (h265Header && (h265Type == 32 || h265Type == 33 || h265Type == 34 || h265Type == 19 || h265Type == 20))
      return VideoCodec::H265;
    if ((b0 & 0x80) == 0 && (h264Type == 7 || h264Type == 8 || h264Type == 5)) return VideoCodec::H264;
  }
  return VideoCodec::Unknown;
}

bool ParsePictureSize(VideoCodec codec, const uint8_t* data, size_t size, int* width, int* height) {
  if (codec == VideoCodec::Unknown || !data || size == 0) return false;
  AVCodecParserContext* parser = av_parser_init(codec == VideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  AVCodecContext* ctx = parser ? avcodec_alloc_context3(nullptr) : nullptr;
  bool ok = false;
  if (ctx) {
    // The parser reads past the end by up to the padding.
    std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::copy(data, data + size, padded.begin());
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, ctx, &out, &outSize, padded.data(), static_cast<int>(size), AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     0);
    if (parser->width > 0 && parser->height > 0) {
      *width = parser->width;
      *height = parser->height;
      ok = true;
    }
  }
  avcodec_free_context(&ctx);
  if (parser) av_parser_close(parser);
  return ok;
}

VideoPipeline::VideoPipeline() {
  frame_ = av_frame_alloc();
  last_ = av_frame_alloc();
  packet_ = av_packet_alloc();
}

VideoPipeline::~VideoPipeline() {
  closeDecoder();
  av_frame_free(&frame_);
  av_frame_free(&last_);
  av_packet_free(&packet_);
  sws_freeContext(sws_);
  sws_freeContext(snapSws_);
}

bool VideoPipeline::openDecoder(VideoCodec codec) {
  if (ctx_) avcodec_free_context(&ctx_);  // the newest picture stays for snapshots
  active_ = VideoCodec::Unknown;
  const AVCodec* dec = avcodec_find_decoder(codec == VideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!dec) return false;
  ctx_ = avcodec_alloc_context3(dec);
  if (!ctx_) return false;
  // One thread per player: sixteen players already use every core.
  ctx_->thread_count = 1;
  if (avcodec_open2(ctx_, dec, nullptr) < 0) {
    avcodec_free_context(&ctx_);
    return false;
  }
  active_ = codec;
  return true;
}

void VideoPipeline::closeDecoder() {
  if (ctx_) avcodec_free_context(&ctx_);
  av_frame_unref(last_);
  active_ = VideoCodec::Unknown;
}

namespace {
int64_t FrameTime(const AVFrame* f) {
  return f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
}
}  // namespace

bool VideoPipeline::decode(const uint8_t* data, size_t size, int64_t timeMs, const FrameFn& onFrame) {
  if (!data || size == 0) return false;
  if (ctx_ && wanted_ != VideoCodec::Unknown && wanted_ != active_) {
    // The recording goes on in another codec (the next block of a span).
    drain(onFrame);
    avcodec_free_context(&ctx_);
  }
  if (!ctx_) {
    VideoCodec codec = wanted_ != VideoCodec::Unknown ? wanted_ : SniffVideoCodec(data, size);
    if (codec == VideoCodec::Unknown) codec = VideoCodec::H264;
    if (!openDecoder(codec)) return false;
  }
  av_packet_unref(packet_);
  if (!input_.fill(packet_, data, size)) return false;
  packet_->pts = timeMs;
  packet_->dts = AV_NOPTS_VALUE;
  int r = avcodec_send_packet(ctx_, packet_);
  av_packet_unref(packet_);
  if (r < 0 && r != AVERROR(EAGAIN)) return false;
  while (avcodec_receive_frame(ctx_, frame_) == 0) {
    pictureWidth_ = frame_->width;
    pictureHeight_ = frame_->height;
    av_frame_unref(last_);
    av_frame_ref(last_, frame_);
    onFrame(frame_, FrameTime(frame_));
    av_frame_unref(frame_);
  }
  return true;
}

void VideoPipeline::drain(const FrameFn& onFrame) {
  if (!ctx_) return;
  if (avcodec_send_packet(ctx_, nullptr) == 0) {
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      av_frame_unref(last_);
      av_frame_ref(last_, frame_);
      onFrame(frame_, FrameTime(frame_));
      av_frame_unref(frame_);
    }
  }
  avcodec_flush_buffers(ctx_);
}

void VideoPipeline::flush() {
  if (ctx_) avcodec_flush_buffers(ctx_);
}

namespace {

bool IsPlain420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// The matrix the stream says it was coded with: BT.601 unless it names
// BT.709 or BT.2020; full range for JPEG-range pictures.
const libyuv::YuvConstants* MatrixFor(const AVFrame* f) {
  const bool full = f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
  switch (f->colorspace) {
    case AVCOL_SPC_BT709: return full ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return full ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    default: return full ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
  }
}

}  // namespace

bool VideoPipeline::scalePlain420(const AVFrame* f, int width, int height) {
  uint8_t* dst = scaled_.pixels.data();
  const int dstStride = scaled_.stride();
  const libyuv::YuvConstants* matrix = MatrixFor(f);
  if (width == f->width && height == f->height) {
    return libyuv::I420ToARGBMatrix(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2],
                                    dst, dstStride, matrix, width, height) == 0;
  }
  // Scale the planes first and convert the window-sized result: a pane is
  // mostly much smaller than the picture, and the planes carry 1.5 bytes a
  // pixel against the 4 of BGRA. Box filtering averages every source pixel
  // when shrinking and is bilinear when growing.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t ySize = static_cast<size_t>(width) * height, cSize = static_cast<size_t>(cw) * ch;
  if (planes_.size() < ySize + 2 * cSize) planes_.resize(ySize + 2 * cSize);
  uint8_t* y = planes_.data();
  uint8_t* u = y + ySize;
  uint8_t* v = u + cSize;
  if (libyuv::I420Scale(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2], f->width,
                        f->height, y, width, u, cw, v, cw, width, height, libyuv::kFilterBox) != 0)
    return false;
  return libyuv::I420ToARGBMatrix(y, width, u, cw, v, cw, dst, dstStride, matrix, width, height) == 0;
}

vyx::Picture& VideoPipeline::scale(const AVFrame* frame, int width, int height) {
  if (width <= 0 || height <= 0 || !frame || frame->width <= 0 || frame->height <= 0) {
    scaled_.reset(0, 0);
    return scaled_;
  }
  // The picture is redrawn whole every time: its buffer is kept (or handed
  // back by the window) and only made again for a new size.
  if (scaled_.width != width || scaled_.height != height || scaled_.pixels.size() != size_t(width) * height * 4)
    scaled_.reset(width, height);
  if (IsPlain420(frame->format)) {
    if (!scalePlain420(frame, width, height)) scaled_.reset(0, 0);
    return scaled_;
  }
  // Other layouts (4:2:2, 4:4:4, more than 8 bits) through swscale, rebuilt
  // whenever the source size or format or the target size changes.
  sws_ = sws_getCachedContext(sws_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width,
                              height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) {
    scaled_.reset(0, 0);
    return scaled_;
  }
  uint8_t* dst[4] = {scaled_.pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {scaled_.stride(), 0, 0, 0};
  sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  return scaled_;
}

vyx::Picture& VideoPipeline::rescaleLast(int width, int height) {
  if (!last_ || !last_->data[0] || last_->width <= 0) {
    scaled_.reset(0, 0);
    return scaled_;
  }
  return scale(last_, width, height);
}

bool VideoPipeline::lastFullPicture(vyx::Picture* out) {
  if (!last_ || !last_->data[0] || last_->width <= 0) return false;
  snapSws_ = sws_getCachedContext(snapSws_, last_->width, last_->height, static_cast<AVPixelFormat>(last_->format),
                                  last_->width, last_->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                  nullptr);
  if (!snapSws_) return false;
  out->reset(last_->width, last_->height);
  uint8_t* dst[4] = {out->pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {out->stride(), 0, 0, 0};
  sws_scale(snapSws_, last_->data, last_->linesize, 0, last_->height, dst, dstStride);
  return true;
}

}  // namespace vyxplay
