/*
 * Builds the test data the stream player's tests share: one generated MPEG-4 stream made once,
 * single frame records cut from it, whole stream record files with evenly spaced times, and the
 * byte offsets where each record in such a file begins. A test takes frames from SmallStream and
 * wraps them with RecordOf or RecordFile; RecordStarts walks a finished file back to its records.
 */
#include "QORPlay/tests/qorplay_fixture.h"

#include "platform/base/bytes.h"

namespace qortest {

const vyx::testing::Mpeg4Stream& SmallStream() {
  // Built on first call inside a function-local static, so all tests in the process share one
  // stream and pay for encoding once.
  static const vyx::testing::Mpeg4Stream s = [] {
    vyx::testing::Mpeg4StreamOptions o;
    o.width = 160;
    o.height = 120;
    o.frames = 50;
    o.gopSize = 10;
    return vyx::testing::MakeMpeg4Stream(o);
  }();
  return s;
}

std::vector<uint8_t> RecordOf(const vyx::testing::Mpeg4Stream& s, size_t i, uint32_t sec, uint32_t usec) {
  return vyx::testing::MakeFrameRecord(s.frames.at(i), sec, usec);
}

std::vector<uint8_t> RecordFile(const vyx::testing::Mpeg4Stream& s, size_t first, size_t count, uint64_t intervalUs,
                                uint32_t startSeconds) {
  // Copies frames first to first+count-1; first+count must not pass the stream's 50 frames.
  std::vector<std::vector<uint8_t>> frames(s.frames.begin() + static_cast<ptrdiff_t>(first),
                                           s.frames.begin() + static_cast<ptrdiff_t>(first + count));
  std::vector<vyx::testing::RecordTime> times;
  for (size_t i = 0; i < count; ++i) times.push_back(vyx::testing::RecordTimeAt(startSeconds, intervalUs, i));
  return vyx::testing::MakeRecordFile(vyx::testing::MakeStreamHead(s), frames, times);
}

// Walks the length chain: the record at 84 with length 1000 puts the next start at 84+12+1000 =
// 1096; the walk stops once fewer than 12 bytes remain.
std::vector<int64_t> RecordStarts(const std::vector<uint8_t>& file) {
  std::vector<int64_t> starts;
  size_t pos = vyx::testing::kStreamHeadSize;
  while (pos + 12 <= file.size()) {
    starts.push_back(static_cast<int64_t>(pos));
    pos += 12 + vyx::ReadLE32(&file[pos]);
  }
  return starts;
}

}  // namespace qortest
