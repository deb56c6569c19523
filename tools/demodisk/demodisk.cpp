// Writes a demo recorder disk into a folder: a few channels of one-minute
// blocks with H.264 pictures (H.265 on the last channel), A-law sound and one
// position line a second on a moving track (as a recorder's positioning
// receiver writes them, in code page 936), indexed in the table layout (or
// the legacy one with --legacy). The player finds it when the folder is
// listed in VYX_RECORDER_ROOTS.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/base/text.h"
#include "testing/recorder/recorderdisk.h"

namespace rec = vyx::testing::recorder;

namespace {

// Where the recorder was at a disk time: a loop of about two kilometres
// through the city centre, once round in ten minutes.
std::string PositionLine(uint32_t diskTime) {
  const double angle = 2 * M_PI * static_cast<double>(diskTime % 600) / 600.0;
  const double lon = 116.39713 + 0.01 * std::cos(angle);
  const double lat = 39.91653 + 0.008 * std::sin(angle);
  char line[96];
  std::snprintf(line, sizeof line, "E%.5f,N%.5f ", lon, lat);
  return line + vyx::Utf8ToCp936("北京市东城区");
}

int Usage() {
  std::fprintf(stderr,
               "usage: demodisk <folder> [--channels N] [--minutes M] [--legacy]\n"
               "  writes N channels (1..16, default 4) of M minutes (1..60, default 3)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  const std::string folder = argv[1];
  int channels = 4, minutes = 3;
  bool legacy = false;
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--channels") && i + 1 < argc) {
      channels = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--minutes") && i + 1 < argc) {
      minutes = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--legacy")) {
      legacy = true;
    } else {
      return Usage();
    }
  }
  if (channels < 1 || channels > 16 || minutes < 1 || minutes > 60) return Usage();
  ::mkdir(folder.c_str(), 0755);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "demodisk: %s is not a folder\n", folder.c_str());
    return 1;
  }

  // The recording ends a minute ago on the recorder's clock (UTC+8 counted as UTC).
  const uint32_t end = static_cast<uint32_t>((std::time(nullptr) + 28800) / 60 * 60 - 60);
  const uint32_t start = end - static_cast<uint32_t>(minutes) * 60;
  rec::DiskSpec disk;
  disk.layout = legacy ? rec::DiskLayout::Legacy : rec::DiskLayout::Table;
  disk.channels = static_cast<uint32_t>(channels);
  disk.blockDefaults.width = 352;
  disk.blockDefaults.height = 288;
  disk.blockDefaults.fps = 10;
  disk.blockDefaults.positionLine = &PositionLine;
  for (int c = 0; c < channels; ++c) {
    for (int m = 0; m < minutes; ++m) {
      rec::DiskBlock b;
      b.channel = static_cast<uint32_t>(c);
      b.startDisk = start + static_cast<uint32_t>(m) * 60;
      b.seconds = 60;
      b.codec = (c == channels - 1 && channels > 1) ? rec::Codec::H265 : rec::Codec::H264;
      disk.blocks.push_back(b);
    }
  }
  rec::DiskResult result = rec::WriteDisk(folder, disk);
  if (!result.ok) {
    std::fprintf(stderr, "demodisk: writing the disk into %s failed\n", folder.c_str());
    return 1;
  }
  std::printf("demodisk: %d channels, %d minutes, %zu block files in %s\n", channels, minutes, result.blockPaths.size(),
              folder.c_str());
  std::printf("demodisk: run the player with VYX_RECORDER_ROOTS=%s\n", folder.c_str());
  return 0;
}
