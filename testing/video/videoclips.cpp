/*
 * Makes test clips by running the ffmpeg program on a lavfi test pattern, and inspects clips by
 * running ffmpeg or ffprobe: per-picture MD5s, frame counts and raw decoded bytes.
 * SplitAccessUnits uses libavcodec's parser inside the process instead. MakeClip keeps each clip
 * it makes in the ClipFolder temporary folder and remembers its path under a name built from every
 * ClipSpec field. That way a spec is encoded at most once per process.
 */
#include "testing/video/videoclips.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <map>
#include <mutex>
#include <sstream>

#include "testing/testsupport.h"

namespace vyx::testing {

namespace {

// Held for the whole ffmpeg run in MakeClip, so a second caller with the same spec waits and then
// gets the remembered path.
std::mutex g_lock;

// Single quotes keep a path with spaces as one shell argument.
std::string quoteArg(const std::string& s) { return "'" + s + "'"; }

}  // namespace

bool HaveFfmpeg() { return HaveProgram(VYX_FFMPEG) && HaveProgram(VYX_FFPROBE); }

std::string ClipFolder() {
  // Static initialisation runs once even under concurrent first calls, so every caller shares one
  // folder.
  static TempDir* dir = new TempDir;  // kept until the process ends
  return dir->path();
}

std::string MakeClip(const ClipSpec& s) {
  std::lock_guard<std::mutex> lk(g_lock);
  // Only successful encodes are stored, so a spec that failed is tried again on the next call.
  static std::map<std::string, std::string> made;
  std::ostringstream name;
  // Every spec field goes into the name so different specs never share a file; the default spec
  // gives "h264_352x288_25_p_yuv420p_testsrc_25.h264".
  name << s.codec << "_" << s.width << "x" << s.height << "_" << s.frames << (s.bframes ? "_b" : "_p") << "_"
       << s.pixfmt << "_" << s.pattern << "_" << s.rate << (s.withAudio ? "_a" : "") << "."
       << (s.container.empty() ? s.codec : s.container);
  auto it = made.find(name.str());
  if (it != made.end()) return it->second;
  const std::string path = ClipFolder() + "/" + name.str();

  std::ostringstream cmd;
  cmd << VYX_FFMPEG << " -nostdin -v error -y -f lavfi -i " << s.pattern << "=size=" << s.width << "x" << s.height
      << ":rate=" << s.rate;
  if (s.withAudio) {
    // Integer seconds plus one keep the tone at least as long as the video: 25 frames at 25 fps
    // gives 25/25+1 = 2 seconds.
    cmd << " -f lavfi -i sine=frequency=440:sample_rate=8000:duration=" << (s.frames / s.rate + 1)
        << " -map 0:v -map 1:a -c:a aac -b:a 32k";
  }
  cmd << " -frames:v " << s.frames << " -pix_fmt " << s.pixfmt;
  if (s.codec == "hevc") {
    // Two B-frames when asked, otherwise none; b-adapt=0 turns off x264's adaptive B-frame
    // decision.
    cmd << " -c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=" << (s.bframes ? 2 : 0);
  } else {
    cmd << " -c:v libx264 -preset ultrafast -x264-params bframes=" << (s.bframes ? "2:b-adapt=0" : "0");
  }
  // An empty container falls back to the codec name, which makes ffmpeg write a raw elementary
  // stream.
  cmd << " -f " << (s.container.empty() ? s.codec : s.container) << " " << quoteArg(path) << " 2>/dev/null";
  // A failed encode returns an empty path, which callers treat as "no clip".
  if (RunCommand(cmd.str()) != 0) return std::string();
  made[name.str()] = path;
  return path;
}

std::vector<uint8_t> ClipBytes(const ClipSpec& spec) {
  const std::string p = MakeClip(spec);
  // No clip gives an empty byte vector.
  return p.empty() ? std::vector<uint8_t>() : ReadFileBytes(p);
}

std::vector<std::string> FrameMd5s(const std::string& path, const std::string& pixfmt) {
  std::string out;
  // The framemd5 output goes to stdout ("-") and is captured into `out`.
  RunCommand(std::string(VYX_FFMPEG) + " -nostdin -v error -i " + quoteArg(path) + " -map 0:v:0 -f framemd5 -pix_fmt " +
                 pixfmt + " -",
             &out);
  std::vector<std::string> md5s;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // Header lines start with '#'. The hash is the last comma-separated field, with leading spaces
    // trimmed.
    if (line.empty() || line[0] == '#') continue;
    const size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    md5s.push_back(md5);
  }
  return md5s;
}

int ProbeFrameCount(const std::string& path) {
  std::string out;
  RunCommand(std::string(VYX_FFPROBE) +
                 " -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                 quoteArg(path),
             &out);
  // atoi gives 0 for empty or non-numeric output, so a failed probe reads as zero frames.
  return std::atoi(out.c_str());
}

std::vector<uint8_t> RawFrames(const std::string& path, const std::string& outputOptions) {
  // The raw file sits next to the clip and is named by a hash of the options, so different option
  // sets write different files.
  const std::string raw = path + "." + std::to_string(std::hash<std::string>{}(outputOptions)) + ".raw";
  RunCommand(std::string(VYX_FFMPEG) + " -nostdin -v error -y -i " + quoteArg(path) + " -map 0:v:0 " + outputOptions +
             " -f rawvideo " + quoteArg(raw));
  return ReadFileBytes(raw);
}

}  // namespace vyx::testing

namespace vyx::testing {

std::vector<std::vector<uint8_t>> SplitAccessUnits(const std::vector<uint8_t>& stream, bool hevc) {
  std::vector<std::vector<uint8_t>> units;
  // The parser and the codec context are made for the same codec ID, because av_parser_parse2
  // takes both.
  const AVCodecID id = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  AVCodecParserContext* parser = av_parser_init(id);
  AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(id));
  const uint8_t* p = stream.data();
  int left = static_cast<int>(stream.size());
  for (;;) {
    uint8_t* out = nullptr;
    int outSize = 0;
    // Once the input is used up, a null buffer of length 0 is passed, which flushes the parser's
    // buffered last picture.
    int used = av_parser_parse2(parser, ctx, &out, &outSize, left > 0 ? p : nullptr, left, AV_NOPTS_VALUE,
                                AV_NOPTS_VALUE, 0);
    if (outSize > 0) units.emplace_back(out, out + outSize);
    // After the input ends, the loop keeps flushing until a call yields nothing.
    if (left == 0) {
      if (outSize == 0) break;  // the parser has handed out its last picture
      continue;
    }
    // The parser may consume only part of the input per call, so the pointer advances by the bytes
    // it reports.
    p += used;
    left -= used;
  }
  // The parser and the context are freed only after the flush loop, since the loop uses both.
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return units;
}

}  // namespace vyx::testing
