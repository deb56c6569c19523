// Two comparisons on a synthetic recorder disk, each against a peer in the
// same run:
//   1. scanning a 16-channel legacy index (2048 records per ring, every block
//      file present) into the global table and into the partition table,
//      against reading the same index bytes with plain reads;
//   2. cutting a clip of about 200 MB out of four blocks, against cp of the
//      same block files.
// Usage: bench_recorder [work folder] (default: a folder under $TMPDIR)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/benchdisk.h"
#include "bench/benchtime.h"
#include "platform/base/fileutil.h"
#include "player/disk/filedownload.h"
#include "player/disk/globalteam.h"
#include "player/disk/partitionindex.h"
#include "testing/recorder/recorderdisk.h"

namespace rec = vyx::testing::recorder;
using vyx::bench::BestSeconds;
using vyx::bench::Clock;
using vyx::bench::RemoveTree;

namespace {

// The same bytes the legacy scan reads: the 41-byte head, then each ring's
// head and slots.
size_t PlainReadIndex(const std::string& path, uint32_t rings, std::vector<uint8_t>& buf) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t total = 0;
  ssize_t r = ::pread(fd, buf.data(), 41, 0);
  total += r > 0 ? static_cast<size_t>(r) : 0;
  for (uint32_t c = 0; c < rings; ++c) {
    r = ::pread(fd, buf.data(), 12 + 2048 * 100, static_cast<off_t>((c + 1) * 0x100000ull));
    total += r > 0 ? static_cast<size_t>(r) : 0;
  }
  ::close(fd);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : vyx::TempFolder() + "/bench_recorder." + std::to_string(::getpid());
  RemoveTree(work);
  const std::string disk = work + "/disk";
  const std::string clips = work + "/clips";
  const std::string copies = work + "/copies";
  vyx::MakeDirectories(disk);
  vyx::MakeDirectories(clips);
  vyx::MakeDirectories(copies);

  // ---- 1. index scan ----
  const uint32_t kRings = vyx::bench::kFullDiskRings;
  vyx::bench::WriteFullDisk(disk, 1700000000, true);

  std::vector<uint8_t> buf(12 + 2048 * 100);
  size_t plainBytes = 0;
  const double plain = BestSeconds(20, [&] { plainBytes = PlainReadIndex(disk + "/INDEX00.RQM", kRings, buf); });
  size_t blocks = 0;
  const double scan = BestSeconds(20, [&] {
    GlobalTeam team;
    team.SetRootLister([&] { return std::vector<std::string>{disk}; });
    team.ScanDisks();
    blocks = team.BlockCount();
  });
  size_t partBlocks = 0;
  const double part = BestSeconds(20, [&] {
    CPartitionIndex p;
    p.ScanRecorderIndex(disk);
    partBlocks = p.Blocks().size();
  });
  std::printf("index scan: 16 rings x 2048 records (%zu bytes of index)\n", plainBytes);
  std::printf("  plain reads           %8.3f ms\n", plain * 1e3);
  std::printf("  global table scan     %8.3f ms  (%zu blocks)  ratio %.1fx the plain reads\n", scan * 1e3, blocks,
              scan / plain);
  std::printf("  partition table scan  %8.3f ms  (%zu blocks)  ratio %.1fx the plain reads\n", part * 1e3, partBlocks,
              part / plain);

  // ---- 2. clip cut ----
  const uint32_t kDisk = 1800000000;
  rec::BlockSpec spec;
  spec.width = 640;
  spec.height = 480;
  spec.fps = 25;
  spec.noisy = true;
  spec.seconds = 1;
  rec::WriteBlockFile(work + "/probe.rqm", spec);
  const uint64_t perSecond = vyx::FileSize(work + "/probe.rqm");
  const uint32_t seconds = static_cast<uint32_t>(
      std::max<uint64_t>(4, (50ull << 20) / std::max<uint64_t>(perSecond, 1)));
  auto spans = std::make_unique<CTimeSpanRecList>();
  CTimeSpanRec* span = spans->FindOrAdd(0);
  std::vector<std::string> sources;
  uint64_t sourceBytes = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    spec.startDisk = kDisk + i * seconds;
    spec.seconds = seconds;
    spec.seed = i + 1;
    sources.push_back(disk + "/clip" + std::to_string(i) + ".rqm");
    rec::BlockLayout layout = rec::WriteBlockFile(sources.back(), spec);
    sourceBytes += layout.fileSize;
    TBlockFileTable b;
    b.path = sources.back();
    b.start = spec.startDisk - 28800;
    b.end = b.start + seconds;
    b.duration = seconds;
    b.size = static_cast<uint32_t>(layout.fileSize);
    span->AddBlock(&b);
  }
  const uint32_t from = kDisk - 28800;
  const uint32_t to = from + 4 * seconds + 10;
  spans->SetRange(from, to);
  // Reads the sources once so both sides start from the page cache.
  for (const auto& s : sources) std::system(("cat '" + s + "' > /dev/null").c_str());

  uint64_t clipBytes = 0;
  double clip = 1e30, cp = 1e30;
  for (int run = 0; run < 7; ++run) {
    // Each run cuts a fresh task over a copy of the span list.
    auto list = std::make_unique<CTimeSpanRecList>();
    CTimeSpanRec* s = list->FindOrAdd(0);
    for (const auto& b : span->Blocks()) s->AddBlock(b.get());
    list->SetRange(from, to);
    CSynRecordDownload task;
    task.SetClipFolder(clips);
    task.SetTask(from, to, std::move(list));
    auto t0 = Clock::now();
    const bool ok = task.Run();
    clip = std::min(clip, std::chrono::duration<double>(Clock::now() - t0).count());
    if (!ok || task.OutputFiles().empty()) {
      std::fprintf(stderr, "bench_recorder: the clip failed\n");
      return 1;
    }
    clipBytes = 0;
    for (const auto& f : task.OutputFiles()) clipBytes += static_cast<uint64_t>(vyx::FileSize(f));
    for (const auto& f : task.OutputFiles()) ::unlink(f.c_str());

    std::string cmd = "cp";
    for (const auto& src : sources) cmd += " '" + src + "'";
    cmd += " '" + copies + "/'";
    t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "bench_recorder: cp failed\n");
      return 1;
    }
    cp = std::min(cp, std::chrono::duration<double>(Clock::now() - t0).count());
    RemoveTree(copies);
    vyx::MakeDirectories(copies);
  }
  std::printf("clip cut: 4 blocks, %.1f MB of sources, %.1f MB clip\n", sourceBytes / 1e6, clipBytes / 1e6);
  std::printf("  cp of the block files %8.1f ms  %7.0f MB/s\n", cp * 1e3, sourceBytes / 1e6 / cp);
  std::printf("  clip (CSynRecordDownload) %8.1f ms  %7.0f MB/s\n", clip * 1e3, clipBytes / 1e6 / clip);
  std::printf("  clip speed / cp speed: %.2f\n", (clipBytes / clip) / (sourceBytes / cp));
  RemoveTree(work);
  return 0;
}
