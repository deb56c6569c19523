/*
 * Decides which decoder a recording plays with and whether its first pictures decode, by decoding
 * its leading video units in a throwaway VideoPipeline. ProbeVideo first installs, once per
 * process, a callback that sends FFmpeg's log lines to the debug output. It then reads units until
 * a picture comes out or maxUnits is reached. The codec is taken from the first video unit's own
 * headers, then the source's hint, then the setting, and finally H.264.
 */
#include "playsdk/engine/videoprobe.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/base/debuglog.h"
#include "playsdk/engine/videopipeline.h"

namespace vyxplay {

namespace {

const char* CodecName(VideoCodec c) {
  return c == VideoCodec::H265 ? "H.265" : c == VideoCodec::H264 ? "H.264" : "unknown";
}

void FfmpegLog(void* avcl, int level, const char* fmt, va_list args) {
  // Follows FFmpeg's own log level, so lowering it with av_log_set_level silences these lines too.
  if (level > av_log_get_level()) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(avcl, level, fmt, args, line, sizeof line, &prefix);
  // The formatted line goes in as an argument, so a % inside FFmpeg's text is printed, not read as
  // a format.
  vyx::DebugPrintf("FFmpeg: %s", line);
}

}  // namespace

void RouteFfmpegLogToDebugOutput() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(&FfmpegLog); });
}

VideoProbe ProbeVideo(MediaSource& source, int setting, int maxUnits) {
  RouteFfmpegLogToDebugOutput();
  VideoProbe probe;
  // Any setting other than 1 or 2 counts as no setting.
  const VideoCodec set = (setting == 1 || setting == 2) ? static_cast<VideoCodec>(setting) : VideoCodec::Unknown;
  probe.stream = source.codecHint();
  VideoPipeline pipeline;
  MediaUnit unit;
  // Audio units count toward maxUnits too; the loop ends at the first decoded picture.
  for (int n = 0; n < maxUnits && !probe.decodes && source.next(&unit); ++n) {
    if (unit.kind != UnitKind::Video) continue;
    if (!probe.hasVideo) {
      probe.hasVideo = true;
      // The first unit's own headers tell the codec best; the file's head
      // only when they do not.
      const VideoCodec sniffed = SniffVideoCodec(unit.data, unit.size);
      if (sniffed != VideoCodec::Unknown) probe.stream = sniffed;
      probe.chosen = probe.stream != VideoCodec::Unknown ? probe.stream
                     : set != VideoCodec::Unknown        ? set
                                                         : VideoCodec::H264;
      // Example: setting 2 on an H.264 stream is logged, yet chosen stays H.264.
      if (set != VideoCodec::Unknown && probe.stream != VideoCodec::Unknown && set != probe.stream)
        vyx::DebugPrintf("VYXP: video format %s is set, the recording holds %s: played as %s\n", CodecName(set),
                         CodecName(probe.stream), CodecName(probe.stream));
      pipeline.setCodec(probe.chosen);
    }
    // A failed decode is not fatal here: it only means this unit gave no picture.
    pipeline.decode(unit.data, unit.size, unit.timeMs, [&](const AVFrame*, int64_t) { probe.decodes = true; });
  }
  if (probe.hasVideo && !probe.decodes) {
    // A decoder that still holds pictures back gets to hand them out, so a late picture still
    // counts.
    pipeline.drain([&](const AVFrame*, int64_t) { probe.decodes = true; });
  }
  // With no video, the setting is reported as is, Unknown for auto.
  if (!probe.hasVideo) probe.chosen = set;
  return probe;
}

}  // namespace vyxplay
