#pragma once
// An .nvm media file as a media source: video chunks (types 32 to 36) and
// audio chunks in file order, timed by their chunk timestamps.
#include <memory>
#include <string>
#include <vector>

#include "playsdk/engine/mediasource.h"

class MediaFileReader;

namespace vyxplay {

class NvmSource : public MediaSource {
 public:
  // nullptr when the file cannot be read as an .nvm file with pictures.
  static std::unique_ptr<NvmSource> Open(const std::string& path);
  ~NvmSource() override;

  bool next(MediaUnit* unit) override;
  bool seek(int64_t timeMs) override;
  uint32_t startTime() const override { return static_cast<uint32_t>(firstMs_ / 1000); }
  uint32_t endTime() const override { return static_cast<uint32_t>(lastMs_ / 1000); }
  int width() const override { return width_; }
  int height() const override { return height_; }
  double frameRate() const override { return frameRate_; }
  VideoCodec codecHint() const override { return codec_; }

 private:
  NvmSource();
  bool readChunk(MediaUnit* unit);

  std::unique_ptr<MediaFileReader> reader_;
  std::vector<uint8_t> buffer_;
  bool pending_ = false;  // after a seek: the unit next() hands out first
  MediaUnit pendingUnit_;
  int64_t firstMs_ = 0;
  int64_t lastMs_ = 0;
  int width_ = 0;
  int height_ = 0;
  double frameRate_ = 0;
  VideoCodec codec_ = VideoCodec::Unknown;
};

// True when the unit starts a picture the decoder can begin with (parameter
// sets or an IDR picture).
bool IsRandomAccessUnit(const uint8_t* data, size_t size, VideoCodec codec);

}  // namespace vyxplay
