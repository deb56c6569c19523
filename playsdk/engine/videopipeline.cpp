#include "videopipeline.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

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
    bool h265Header = (b0 & 0x80) == 0 && (b1 & 0x07) != 0;  // temporal id + 1 is never 0
    if (h265Header && (h265Type == 32 || h265Type == 33 || h265Type == 34 || h265Type == 19 || h265Type == 20))
      return VideoCodec::H265;
    if ((b0 & 0x80) == 0 && (h264Type == 7 || h264Type == 8 || h264Type == 5)) return VideoCodec::H264;
  }
  return VideoCodec::Unknown;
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
  closeDecoder();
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
  if (!ctx_) {
    VideoCodec codec = wanted_ != VideoCodec::Unknown ? wanted_ : SniffVideoCodec(data, size);
    if (codec == VideoCodec::Unknown) codec = VideoCodec::H264;
    if (!openDecoder(codec)) return false;
  }
  // The packet borrows the caller's bytes for the length of the call; the
  // decoder copies what it keeps.
  av_packet_unref(packet_);
  packet_->data = const_cast<uint8_t*>(data);
  packet_->size = static_cast<int>(size);
  packet_->pts = timeMs;
  packet_->dts = AV_NOPTS_VALUE;
  int r = avcodec_send_packet(ctx_, packet_);
  packet_->data = nullptr;
  packet_->size = 0;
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

const vyx::Picture& VideoPipeline::scale(const AVFrame* frame, int width, int height) {
  if (width <= 0 || height <= 0 || !frame || frame->width <= 0 || frame->height <= 0) {
    scaled_.reset(0, 0);
    return scaled_;
  }
  // Rebuilt whenever the source size or format or the target size changes.
  sws_ = sws_getCachedContext(sws_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width,
                              height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) {
    scaled_.reset(0, 0);
    return scaled_;
  }
  if (scaled_.width != width || scaled_.height != height) scaled_.reset(width, height);
  uint8_t* dst[4] = {scaled_.pixels.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {scaled_.stride(), 0, 0, 0};
  sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
  return scaled_;
}

const vyx::Picture& VideoPipeline::rescaleLast(int width, int height) {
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
