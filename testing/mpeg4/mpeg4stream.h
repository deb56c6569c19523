#pragma once
// Test fixtures: MPEG-4 part 2 (simple profile) streams made with libavcodec,
// shaped as the analytics cameras deliver them, and the stream head, frame
// records and stream record files built from them.
//
//   vyx::testing::Mpeg4StreamOptions o;
//   o.width = 320; o.height = 240; o.fps = 25; o.frames = 50;
//   vyx::testing::Mpeg4Stream s = vyx::testing::MakeMpeg4Stream(o);
//   s.config           -> decoder configuration bytes (VOS/VO/VOL headers)
//   s.frames[i]        -> one coded picture; every one starts 00 00 01 B6
//                         (intra ones 00 00 01 B3, a GOV header, with govHeaders)
//   s.keyFrame[i]      -> true for intra pictures (frame 0 and every gopSize-th)
//   MakeStreamHead(s)  -> the 84-byte stream head
//   MakeRecordFile(s, t0, 40000) -> head + records spaced 40 ms apart
//
// All functions throw std::runtime_error when libavcodec fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vyx::testing {

struct Mpeg4StreamOptions {
  int width = 176;   // even
  int height = 144;  // even
  int fps = 25;
  int frames = 25;
  int gopSize = 12;         // an intra picture every gopSize frames (frame 0 always)
  int quantiser = 4;        // fixed quantiser, 2 (large, sharp) .. 31 (small)
  int firstIndex = 0;       // pattern index of the first frame (to continue a stream)
  bool govHeaders = false;  // intra pictures start with a GOV header (00 00 01 B3) before the VOP
};

struct Mpeg4Stream {
  int width = 0;
  int height = 0;
  int fps = 0;
  std::vector<uint8_t> config;               // decoder configuration (global header)
  std::vector<std::vector<uint8_t>> frames;  // coded pictures, each starts 00 00 01 B6
  std::vector<bool> keyFrame;
};

// Encodes opts.frames pictures of the moving test pattern.
Mpeg4Stream MakeMpeg4Stream(const Mpeg4StreamOptions& opts);

// Draws picture `index` of the test pattern into YUV 4:2:0 planes. Each
// picture differs: a diagonal gradient that shifts with the index, and a
// bright square that moves across the picture.
void DrawTestPattern(int index, int width, int height, uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v,
                     int vStride);

// Stream head (84 bytes, little-endian): width, height, framerate, 60 bytes of
// configuration (cut to 60, rest zero), configuration length, 8 reserved zero
// bytes. configLength < 0 stores the real configuration size (cameras store 58).
constexpr size_t kStreamHeadSize = 84;
constexpr size_t kHeadConfigBytes = 60;
std::vector<uint8_t> MakeStreamHead(int width, int height, int framerate, const std::vector<uint8_t>& config,
                                    int configLength = -1);
std::vector<uint8_t> MakeStreamHead(const Mpeg4Stream& s, int configLength = -1);

// Frame record: u32 length, u32 seconds, u32 microseconds, frame bytes.
constexpr size_t kFrameRecordHeader = 12;
void AppendFrameRecord(std::vector<uint8_t>& out, const uint8_t* frame, size_t length, uint32_t seconds,
                       uint32_t microseconds);
std::vector<uint8_t> MakeFrameRecord(const std::vector<uint8_t>& frame, uint32_t seconds, uint32_t microseconds);

struct RecordTime {
  uint32_t seconds = 0;
  uint32_t microseconds = 0;
};
// Time of record i when records start at (startSeconds, 0) and are intervalUs apart.
RecordTime RecordTimeAt(uint32_t startSeconds, uint64_t intervalUs, size_t i);

// Stream record file: the stream head followed by one record per frame.
std::vector<uint8_t> MakeRecordFile(const std::vector<uint8_t>& head, const std::vector<std::vector<uint8_t>>& frames,
                                    const std::vector<RecordTime>& times);
std::vector<uint8_t> MakeRecordFile(const Mpeg4Stream& s, uint32_t startSeconds, uint64_t intervalUs);

}  // namespace vyx::testing
