#include "playsdk/engine/nvmsource.h"

#include <algorithm>

#include "plexdec/mediafile.h"
#include "playsdk/engine/videopipeline.h"

namespace vyxplay {

namespace {

constexpr int kFirstVideoType = 32;
constexpr int kLastVideoType = 36;
constexpr size_t kMaxChunk = 64u << 20;  // larger chunks are not pictures

bool IsAudioType(int type) { return type == 1 || type == 3 || type == 8 || type == 21 || type == 22; }

}  // namespace

bool IsRandomAccessUnit(const uint8_t* data, size_t size, VideoCodec codec) {
  // The parameter sets or slices before the unit's first slice decide; the
  // slice data after it is not scanned (key-picture play asks of every unit).
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    uint8_t b0 = data[i + 3];
    if (codec == VideoCodec::H265) {
      int type = (b0 >> 1) & 0x3F;
      if (type == 32 || type == 33 || type == 19 || type == 20 || type == 21) return true;
      if (type < 32) return false;  // another picture's slice
    } else {
      int type = b0 & 0x1F;
      if (type == 7 || type == 5) return true;
      if (type >= 1 && type <= 4) return false;  // another picture's slice
    }
  }
  return false;
}

NvmSource::NvmSource() : reader_(std::make_unique<MediaFileReader>()) {}
NvmSource::~NvmSource() = default;

std::unique_ptr<NvmSource> NvmSource::Open(const std::string& path) {
  std::unique_ptr<NvmSource> src(new NvmSource);
  if (src->reader_->open(path.c_str()) != kMediaOk) return nullptr;
  const MediaFileTail& tail = src->reader_->getFileTail();
  src->firstMs_ = tail.firstTimestamp;
  src->lastMs_ = tail.lastTimestamp;

  // The picture size comes from the first key unit's headers, or else from
  // decoding the first pictures; the frame rate from their times.
  VideoPipeline probe;
  MediaUnit unit;
  int64_t firstVideoMs = -1, secondVideoMs = -1;
  int units = 0;
  bool sized = false;
  while ((!sized || secondVideoMs < 0) && units < 300 && src->readChunk(&unit)) {
    if (unit.kind != UnitKind::Video) continue;
    ++units;
    if (firstVideoMs < 0) {
      firstVideoMs = unit.timeMs;
      src->codec_ = SniffVideoCodec(unit.data, unit.size);
      probe.setCodec(src->codec_);
    } else if (secondVideoMs < 0 && unit.timeMs > firstVideoMs) {
      secondVideoMs = unit.timeMs;
    }
    if (sized) continue;
    sized = ParsePictureSize(src->codec_, unit.data, unit.size, &src->width_, &src->height_);
    if (sized) continue;
    probe.decode(unit.data, unit.size, unit.timeMs, [&](const AVFrame*, int64_t) {
      src->width_ = probe.pictureWidth();
      src->height_ = probe.pictureHeight();
      sized = true;
    });
  }
  if (!sized) return nullptr;
  if (secondVideoMs > firstVideoMs && firstVideoMs >= 0) src->frameRate_ = 1000.0 / (secondVideoMs - firstVideoMs);
  if (src->lastMs_ < src->firstMs_) src->lastMs_ = src->firstMs_;
  if (!src->reader_->setPos(0.0)) return nullptr;
  return src;
}

bool NvmSource::readChunk(MediaUnit* unit) {
  for (;;) {
    MediaChunkHeader h{};
    int r = reader_->read(buffer_.data(), static_cast<int>(buffer_.size()), h);
    if (r == kMediaReadBuffer) {
      // The reader asks for more room only for a length the file really
      // holds: the buffer grows to that, never to what a chunk merely claims.
      if (h.length < 0 || static_cast<size_t>(h.length) > kMaxChunk) return false;
      buffer_.resize(static_cast<size_t>(h.length) + 64);
      r = reader_->read(buffer_.data(), static_cast<int>(buffer_.size()), h);
    }
    if (r != kMediaOk) return false;
    if (h.type == kChunkTail) return false;
    unit->data = buffer_.data();
    unit->size = static_cast<size_t>(h.length);
    unit->timeMs = h.timestamp;
    unit->afterGap = false;
    unit->decodeOnly = false;
    unit->audioType = h.type;
    if (h.type >= kFirstVideoType && h.type <= kLastVideoType) {
      unit->kind = UnitKind::Video;
    } else if (IsAudioType(h.type)) {
      unit->kind = UnitKind::Audio;
    } else {
      unit->kind = UnitKind::Other;
    }
    if (unit->size == 0 && unit->kind == UnitKind::Video) continue;
    return true;
  }
}

bool NvmSource::next(MediaUnit* unit) {
  if (pending_) {
    pending_ = false;
    *unit = pendingUnit_;
    return true;
  }
  return readChunk(unit);
}

bool NvmSource::seek(int64_t timeMs) {
  pending_ = false;
  double span = static_cast<double>(lastMs_ - firstMs_);
  double pos = span > 0 ? static_cast<double>(timeMs - firstMs_) / span : 0.0;
  pos = std::min(1.0, std::max(0.0, pos));
  // Start a little before the target and find the last picture the decoder
  // can begin with that is not after it (stepping further back when there is
  // none); then read up to it again from the same start, which lands on the
  // same chunk boundary.
  for (double back : {0.02, 0.1, 0.3, 1.0}) {
    double from = std::max(0.0, pos - back);
    if (!reader_->setPos(from)) return false;
    long chunks = 0, candidate = -1;
    MediaUnit unit;
    while (readChunk(&unit)) {
      if (unit.timeMs > timeMs) break;
      if (unit.kind == UnitKind::Video && IsRandomAccessUnit(unit.data, unit.size, codec_)) candidate = chunks;
      ++chunks;
    }
    if (candidate >= 0) {
      if (!reader_->setPos(from)) return false;
      for (long i = 0; i <= candidate; ++i)
        if (!readChunk(&pendingUnit_)) return false;
      pending_ = true;
      return true;
    }
    if (from <= 0.0) break;
  }
  return reader_->setPos(0.0);
}

}  // namespace vyxplay
