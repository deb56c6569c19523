#pragma once
// What a recording's pictures need before it is handed to a player: the codec
// its stream holds (which wins over a video-format setting that says
// otherwise) and whether any of its first pictures decodes at all. Also sends
// FFmpeg's own log lines to the debug output instead of stderr.
#include "playsdk/engine/mediasource.h"

namespace vyxplay {

struct VideoProbe {
  bool hasVideo = false;                    // the recording holds picture units
  bool decodes = false;                     // one of its first units gave a picture
  VideoCodec stream = VideoCodec::Unknown;  // what the units' headers say
  VideoCodec chosen = VideoCodec::Unknown;  // the decoder to play with
};

// Reads up to `maxUnits` units of `source` (which it consumes: give it a
// source of its own). `setting` is the video-format setting (0 auto, 1 H.264,
// 2 H.265).
VideoProbe ProbeVideo(MediaSource& source, int setting, int maxUnits = 400);

// FFmpeg's messages go to the debug output (quiet unless VYX_DEBUG is set).
void RouteFfmpegLogToDebugOutput();

}  // namespace vyxplay
