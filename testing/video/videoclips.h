#pragma once
// Test clips of the ffmpeg test pattern, made on first use and kept for the
// rest of the process in one temporary folder.
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::testing {

struct ClipSpec {
  std::string codec = "h264";  // "h264" or "hevc"
  int width = 352;
  int height = 288;
  int frames = 25;
  bool bframes = false;
  std::string container = "";  // "" = elementary stream (.h264/.hevc), or "mp4"
  std::string pixfmt = "yuv420p";
  std::string pattern = "testsrc";  // lavfi source
  int rate = 25;
  bool withAudio = false;  // adds an AAC sound track (containers only)
};

// True when the ffmpeg and ffprobe programs are there.
bool HaveFfmpeg();
// Path of the clip (made once per process); empty when ffmpeg failed.
std::string MakeClip(const ClipSpec& spec);
// Bytes of an elementary-stream clip.
std::vector<uint8_t> ClipBytes(const ClipSpec& spec);
// One MD5 (hex) per decoded picture, converted to `pixfmt` by ffmpeg.
std::vector<std::string> FrameMd5s(const std::string& path, const std::string& pixfmt = "yuv420p");
// Number of video frames ffprobe counts.
int ProbeFrameCount(const std::string& path);
// Every picture decoded and converted by ffmpeg with extra output options
// (e.g. "-vf scale=640:360:flags=bilinear -pix_fmt bgra"), as raw bytes.
std::vector<uint8_t> RawFrames(const std::string& path, const std::string& outputOptions);
// Splits an Annex-B elementary stream into its access units (FFmpeg's
// parser), one picture each, in stream order.
std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream, bool hevc);
// The folder the clips are kept in.
std::string ClipFolder();

}  // namespace vyx::testing
