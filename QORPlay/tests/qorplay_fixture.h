#pragma once
// Streams and files shared by the stream player's tests.
#include <cstdint>
#include <string>
#include <vector>

#include "testing/mpeg4/mpeg4stream.h"

namespace qortest {

// 160x120, 25 fps, 50 frames, a key frame every 10; made once per process.
const vyx::testing::Mpeg4Stream& SmallStream();

// One frame record of frame i of `s` at the given time.
std::vector<uint8_t> RecordOf(const vyx::testing::Mpeg4Stream& s, size_t i, uint32_t sec, uint32_t usec);

// Stream record file of frames [first, first+count) spaced intervalUs apart.
std::vector<uint8_t> RecordFile(const vyx::testing::Mpeg4Stream& s, size_t first, size_t count, uint64_t intervalUs,
                                uint32_t startSeconds = 1000000);

// Byte offsets of every record start in a stream record file.
std::vector<int64_t> RecordStarts(const std::vector<uint8_t>& file);

}  // namespace qortest
