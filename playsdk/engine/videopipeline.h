#pragma once
// Decodes Annex-B H.264 or H.265 units with libavcodec and scales each picture
// to the window's client size as 32-bit BGRA, reusing every buffer.
#include <cstdint>
#include <functional>
#include <vector>

#include "common/avpacket/packetbuffer.h"
#include "playsdk/engine/mediasource.h"
#include "platform/window/picture.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace vyxplay {

class VideoPipeline {
 public:
  VideoPipeline();
  ~VideoPipeline();
  VideoPipeline(const VideoPipeline&) = delete;
  VideoPipeline& operator=(const VideoPipeline&) = delete;

  // Chooses the decoder; Unknown picks it from the first unit decoded. A
  // codec other than the open decoder's takes effect at the next unit, once
  // the open decoder has handed out the pictures it holds.
  void setCodec(VideoCodec codec) { wanted_ = codec; }
  VideoCodec codec() const { return active_; }
  // The codec the next unit is to decode in, where it was chosen.
  VideoCodec chosenCodec() const { return wanted_; }

  // Decodes one unit stamped with `timeMs`; `onFrame` runs for every picture
  // it completes, with that picture's own time.
  using FrameFn = std::function<void(const AVFrame*, int64_t timeMs)>;
  bool decode(const uint8_t* data, size_t size, int64_t timeMs, const FrameFn& onFrame);
  // Hands out the pictures the decoder still holds at the end of the stream;
  // the decoder is ready for new input afterwards.
  void drain(const FrameFn& onFrame);
  // Drops pictures held inside the decoder (after a seek).
  void flush();

  // Scales `frame` to width x height BGRA into the pipeline's own buffer.
  // The caller may hand that buffer on (PresentOwnedPicture): every call
  // redraws it whole.
  vyx::Picture& scale(const AVFrame* frame, int width, int height);
  // The newest decoded picture scaled again to width x height (empty when
  // there is none), for a window that changed size while nothing is decoded.
  vyx::Picture& rescaleLast(int width, int height);
  // The last scaled picture: its size (its pixels may have been handed to
  // the window since).
  const vyx::Picture& lastPicture() const { return scaled_; }
  // The last decoded picture at its own size, as BGRA (for snapshots).
  bool lastFullPicture(vyx::Picture* out);

  int pictureWidth() const { return pictureWidth_; }
  int pictureHeight() const { return pictureHeight_; }

 private:
  bool openDecoder(VideoCodec codec);
  bool scalePlain420(const AVFrame* frame, int width, int height);
  void closeDecoder();

  VideoCodec wanted_ = VideoCodec::Unknown;
  VideoCodec active_ = VideoCodec::Unknown;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVFrame* last_ = nullptr;  // reference to the newest picture
  AVPacket* packet_ = nullptr;
  vyx::av::PacketBuffer input_;  // the unit being decoded, padded
  SwsContext* sws_ = nullptr;
  SwsContext* snapSws_ = nullptr;
  vyx::Picture scaled_;
  std::vector<uint8_t> planes_;  // the scaled 4:2:0 planes before conversion
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
};

}  // namespace vyxplay
