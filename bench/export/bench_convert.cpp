// Conversion of a 10-minute 1080p25 recording (H.264 pictures and 8 kHz
// A-law sound) to AVI, against `ffmpeg -i <the same pictures as .h264>
// -c copy out.avi` in the same run. The conversion also decodes and
// resamples the sound; ffmpeg copies pictures only.
// With a percentage, the recording is first cut short to that part of its
// bytes, as a power cut leaves it (the head still claims every frame, the
// index is gone), and both sides take the whole pictures that remain.
// Usage: bench_convert [work folder] [minutes] [percent kept]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/fileutil.h"
#include "player/disk/export/convertjob.h"
#include "player/disk/recordfile.h"
#include "testing/recorder/recorderdisk.h"

namespace rec = vyx::testing::recorder;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The pictures of a recording, back to back, as a raw H.264 stream.
bool WritePictures(const std::string& rqm, const std::string& h264) {
  vyxdisk::CRecordFile file;
  if (!file.Open(rqm, false)) return false;
  FILE* out = std::fopen(h264.c_str(), "wb");
  if (!out) return false;
  vyxdisk::FrameHeader header;
  std::vector<uint8_t> payload;
  for (uint64_t at = file.Head().FirstFrameOffset(); at != 0; at = file.NextFrame(at)) {
    if (!file.ReadFrame(at, &header, &payload)) break;
    if (header.IsVideo()) std::fwrite(payload.data(), 1, payload.size(), out);
  }
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : vyx::TempFolder() + "/bench_convert." + std::to_string(::getpid());
  const uint32_t minutes = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 10;
  const double kept = argc > 3 ? std::atof(argv[3]) : 100.0;
  std::system(("rm -rf '" + work + "'").c_str());
  vyx::MakeDirectories(work);
  const std::string rqm = work + "/rec.RQM";
  const std::string h264 = work + "/rec.h264";

  rec::BlockSpec spec;
  spec.width = 1920;
  spec.height = 1080;
  spec.fps = 25;
  spec.seconds = minutes * 60;
  spec.fullAudio = true;
  spec.startDisk = 1700000000;
  const rec::BlockLayout layout = rec::WriteBlockFile(rqm, spec);
  const bool cut = kept > 0 && kept < 100 && rec::DamageBlockFile(rqm, layout, rec::Damage::CutShort, kept / 100);
  if (layout.fileSize == 0 || !WritePictures(rqm, h264)) {
    std::fprintf(stderr, "bench_convert: the recording could not be written\n");
    return 1;
  }
  // Both sides start from the page cache.
  std::system(("cat '" + rqm + "' '" + h264 + "' > /dev/null").c_str());

  double ours = 1e30, peer = 1e30;
  for (int run = 0; run < 3; ++run) {
    vyxexport::ConvertRequest r;
    r.source = rqm;
    r.output = work + "/ours.AVI";
    std::atomic<int> percent{0};
    std::atomic<bool> cancel{false};
    auto t0 = Clock::now();
    const vyxexport::ConvertResult result = vyxexport::ConvertToAvi(r, percent, cancel, nullptr);
    ours = std::min(ours, Seconds(t0));
    if (result != vyxexport::ConvertResult::Ok) {
      std::fprintf(stderr, "bench_convert: the conversion failed\n");
      return 1;
    }
    t0 = Clock::now();
    const std::string cmd = "ffmpeg -v error -y -framerate 25 -i '" + h264 + "' -c copy '" + work + "/peer.avi'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "bench_convert: ffmpeg failed\n");
      return 1;
    }
    peer = std::min(peer, Seconds(t0));
  }
  const double recMb = static_cast<double>(vyx::FileSize(rqm)) / 1e6;
  const double picMb = static_cast<double>(vyx::FileSize(h264)) / 1e6;
  std::printf("conversion of %u min of 1080p25%s (%.1f MB recording, %.1f MB of pictures)\n", minutes,
              cut ? ", cut short" : "", recMb, picMb);
  std::printf("  ffmpeg -c copy of the pictures  %8.1f ms  %7.0f MB/s of pictures\n", peer * 1e3, picMb / peer);
  std::printf("  conversion (ConvertToAvi)        %8.1f ms  %7.0f MB/s of pictures\n", ours * 1e3, picMb / ours);
  std::printf("  conversion speed / ffmpeg speed: %.2f\n", peer / ours);
  std::system(("rm -rf '" + work + "'").c_str());
  return 0;
}
