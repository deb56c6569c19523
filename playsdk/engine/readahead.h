#pragma once
// Reads a recording ahead of the picture being played: the compressed units
// of the next moments wait here, so that the sound stored behind (or between)
// a second's pictures is read, and reaches the sound device, before it is due.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "playsdk/engine/mediasource.h"

namespace vyxplay {

class ReadAhead {
 public:
  // How far the newest picture read may be ahead of the one handed out
  // (media ms), and how many bytes may wait.
  static constexpr int64_t kAheadMs = 1600;
  static constexpr size_t kMaxBytes = size_t{16} << 20;

  // Sound units are handed to `sound` as soon as they are read, never
  // queued: the unit is valid during the call only.
  using SoundSink = std::function<void(const MediaUnit&)>;
  ReadAhead(MediaSource& source, SoundSink sound) : source_(source), sound_(std::move(sound)) {}

  // The next picture or other unit in play order (valid until the next call
  // of next() or seek()), after reading on up to kAheadMs past it; false at
  // the end of the recording. After an open or a seek, nothing is read past
  // the units handed out until the picture to be shown first has been handed
  // out: it reaches the window as soon as it would without reading ahead,
  // and the next call reads on (the sound of its second among it).
  bool next(MediaUnit* unit);
  // The source moves to `timeMs`; what was read ahead goes. The first picture
  // to be shown is the first at or after `shownFromMs` (by default the time
  // sought).
  bool seek(int64_t timeMs, int64_t shownFromMs = INT64_MIN);

 private:
  struct Held {
    MediaUnit unit;
    std::vector<uint8_t> bytes;
  };
  // Reads one unit from the source; false at its end.
  bool readOne();
  void recycle(std::vector<uint8_t>&& bytes);

  MediaSource& source_;
  SoundSink sound_;
  std::deque<Held> queue_;
  Held current_;                           // the unit handed out last
  std::vector<std::vector<uint8_t>> pool_;  // buffers to reuse
  size_t bytes_ = 0;
  int64_t newestPictureMs_ = INT64_MIN;
  bool ended_ = false;
  // Reading on waits for a picture at or after this time to be handed out
  // (INT64_MAX: it does not wait).
  int64_t holdUntilMs_ = INT64_MIN;
};

}  // namespace vyxplay
