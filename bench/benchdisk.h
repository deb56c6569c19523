#pragma once
// The full recorder disk two benchmarks scan: 16 channels of 2048 ten-minute
// blocks each, an empty block file for every record and the legacy index
// naming them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/recorder/recorderdisk.h"

namespace vyx::bench {

constexpr uint32_t kFullDiskRings = 16;
constexpr uint32_t kFullDiskBlocks = 2048;

// `rotated`: each ring's oldest record sits elsewhere in the ring, as on a
// disk that has wrapped round.
inline void WriteFullDisk(const std::string& disk, uint32_t base, bool rotated) {
  namespace rec = vyx::testing::recorder;
  std::vector<rec::LegacyRing> rings(kFullDiskRings);
  for (uint32_t c = 0; c < kFullDiskRings; ++c) {
    if (rotated) rings[c].first = 1000 * c % kFullDiskBlocks;
    for (uint32_t j = 0; j < kFullDiskBlocks; ++j) {
      rec::IndexRecordSpec r;
      r.channel = c;
      r.start = base + j * 600;
      r.end = r.start + 600;
      r.size = 1000;
      r.name = "c" + std::to_string(c) + "_" + std::to_string(j);
      rings[c].records.push_back(r);
      int fd = ::open((disk + "/" + r.name + ".rqm").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
  rec::WriteLegacyIndex(disk + "/INDEX00.RQM", kFullDiskRings, rings);
  rec::WriteIndexHeader(disk + "/INDEX01.RQM", false);
}

}  // namespace vyx::bench
