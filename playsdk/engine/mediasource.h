#pragma once
// What the playback engine plays: a sequence of timed units from a recording
// (a recorder block file, a span of them, or an .nvm file).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vyxplay {

enum class UnitKind { Video, Audio, Other };

enum class VideoCodec { Unknown = 0, H264 = 1, H265 = 2 };

// One unit as read from the recording. `data` stays valid until the next
// call to next() or seek() on the same source.
struct MediaUnit {
  UnitKind kind = UnitKind::Other;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Presentation time in milliseconds on the recording's own time scale
  // (recorder seconds x 1000).
  int64_t timeMs = 0;
  // For audio: 0 for a recorder block's audio frame, else the .nvm chunk type.
  int audioType = 0;
  // The source starts a gap here (span playback): show black until timeMs.
  bool afterGap = false;
  // A picture of a moment given already (span playback: a block standing in
  // for one that gave out starts at its key picture before the last picture
  // given): decoded for the pictures behind it, never shown.
  bool decodeOnly = false;
  // The codec of the block the unit comes from, where a source of several
  // blocks knows it (Unknown: the codec chosen when the recording opened).
  VideoCodec codec = VideoCodec::Unknown;
};

class MediaSource {
 public:
  virtual ~MediaSource() = default;
  // Next unit in play order; false at the end (or on a read error).
  virtual bool next(MediaUnit* unit) = 0;
  // Repositions so that the next unit is the first video unit that can start
  // decoding at or before timeMs (a key frame); false when it cannot.
  virtual bool seek(int64_t timeMs) = 0;
  // Start and end of the recording in recorder seconds.
  virtual uint32_t startTime() const = 0;
  virtual uint32_t endTime() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Frames per second (0 when unknown).
  virtual double frameRate() const = 0;
  // The codec the recording's head names, when it names one.
  virtual VideoCodec codecHint() const { return VideoCodec::Unknown; }
  // The channel of the recording (0-based), when known.
  virtual uint32_t channel() const { return 0; }
};

// Looks at one video unit (Annex-B) and tells which codec its NAL units are.
VideoCodec SniffVideoCodec(const uint8_t* data, size_t size);

// The size of the pictures a key unit (Annex-B, with its parameter sets)
// starts, read from its headers without decoding; false when they do not
// tell it.
bool ParsePictureSize(VideoCodec codec, const uint8_t* data, size_t size, int* width, int* height);

}  // namespace vyxplay
