// What a seek costs in long recorder blocks: the read calls, the bytes read
// and the time of the engine's sources as play uses them (the source seeks;
// where its first picture is none a decoder can start from, it seeks further
// back, as the play loop does; then the pictures up to the time sought are
// read). Recorder-sized blocks, 25 pictures a second with sound, an index
// entry every second:
//   - a block of 1 hour (about 1 GB) and one of 5 hours (about 0.8 GB an
//     hour: a block's offsets are 32-bit, so 5 hours hold at most 4 GiB),
//     opened and sought to the middle and to the end;
//   - a span of two disks (1 hour each, the second starting half an hour
//     into the first, so they hand over), opened and sought to its end;
//   - ten seeks near the end of a block whose key pictures are 10 s apart
//     though its index names every second, played by time (a span).
//   - the first picture of a block just opened, and a span's hand-over: from
//     a second before disk B starts to the picture a second after.
// Each case runs with the page cache dropped first ("cold"; needs root), and
// again through slowfs at 100 MiB/s with the cache dropped ("100 MiB/s"),
// when --slowfs names the program. Each is read twice: straight from the
// source ("source") and through the read-ahead the play loop reads by
// ("ahead"), so the table shows what reading ahead adds before a picture is
// shown. The figures come from /proc/self/io.
//
// Usage: bench_longblock [--work DIR] [--slowfs PROGRAM] [--keep]
//   --work    where the blocks are written (kept and reused with --keep)
//   --slowfs  the slowfs program (build/bin/slowfs)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/base/bytes.h"
#include "player/disk/blockindex.h"
#include "player/disk/timespan.h"
#include "playsdk/engine/nvmsource.h"
#include "playsdk/engine/readahead.h"
#include "playsdk/engine/rqmsource.h"

namespace {

constexpr int kFps = 25;
constexpr uint32_t kDiskStart = 1700028800;  // disk time of the first block
constexpr double kGB = 1e9;

struct Io {
  uint64_t calls = 0, bytes = 0;
};

Io ReadIo() {
  Io io;
  std::ifstream f("/proc/self/io");
  std::string key;
  uint64_t value;
  while (f >> key >> value) {
    if (key == "syscr:") io.calls = value;
    if (key == "rchar:") io.bytes = value;
  }
  return io;
}

struct Cost {
  uint64_t calls = 0, bytes = 0;
  double seconds = 0;
  bool ok = true;
};

template <class F>
Cost Measure(F&& f) {
  const Io before = ReadIo();
  const auto t0 = std::chrono::steady_clock::now();
  Cost c;
  c.ok = f();
  c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const Io after = ReadIo();
  c.calls = after.calls - before.calls;
  c.bytes = after.bytes - before.bytes;
  return c;
}

bool DropCaches() {
  ::sync();
  std::FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
  if (!f) return false;
  const bool ok = std::fputs("1", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// --- writing blocks -----------------------------------------------------------

struct BlockPlan {
  uint32_t startDisk = kDiskStart;
  uint32_t seconds = 3600;
  uint32_t keyEvery = 1;  // seconds between key pictures
  double bytesPerHour = 1.0 * kGB;
};

// Streams a block file: head, block header, info record, frames, index.
// Pictures carry H.264 unit heads (a key picture its parameter set, others a
// slice) and their number, so a reader tells which one it got.
bool WriteBlock(const std::string& path, const BlockPlan& plan) {
  constexpr uint32_t kInfo = 64, kFirst = 512;
  constexpr size_t kAudio = 484;
  const uint32_t audioPerSecond = 17;
  const double perSecond = plan.bytesPerHour / 3600 - audioPerSecond * (48 + kAudio);
  // A key picture weighs four others.
  const double gop = static_cast<double>(kFps) * plan.keyEvery;
  const size_t other = static_cast<size_t>(perSecond * plan.keyEvery / (gop - 1 + 4)) - 48;
  const size_t key = 4 * other;
  std::FILE* f = std::fopen((path + ".part").c_str(), "wb");
  if (!f) return false;
  std::vector<uint8_t> buf(kFirst, 0);
  std::vector<uint8_t> payload(key, 0x5A);
  std::vector<std::pair<uint32_t, uint32_t>> index;  // offset, time
  uint64_t at = kFirst;
  auto put = [&](const uint8_t* p, size_t n) {
    buf.insert(buf.end(), p, p + n);
    at += n;
    if (buf.size() >= (8u << 20)) {
      if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) return false;
      buf.clear();
    }
    return true;
  };
  auto frame = [&](int32_t type, const uint8_t* p, size_t n) {
    uint8_t h[48] = {};
    vyx::WriteLE32(h + 16, static_cast<uint32_t>(n));
    vyx::WriteLE32(h + 20, static_cast<uint32_t>(type));
    return put(h, sizeof h) && put(p, n);
  };
  uint32_t picture = 0;
  for (uint32_t s = 0; s < plan.seconds; ++s) {
    for (int i = 0; i < kFps; ++i, ++picture) {
      const bool isKey = picture % (kFps * plan.keyEvery) == 0;
      if (i == 0) index.emplace_back(static_cast<uint32_t>(at), plan.startDisk + s);
      const size_t n = isKey ? key : other;
      const uint8_t head[] = {0, 0, 0, 1, static_cast<uint8_t>(isKey ? 0x67 : 0x41)};
      std::memcpy(payload.data(), head, sizeof head);
      vyx::WriteLE32(payload.data() + 5, picture);
      if (!frame(isKey ? 0 : 1, payload.data(), n)) return false;
    }
    std::vector<uint8_t> audio(kAudio, 0xD5);
    for (uint32_t a = 0; a < audioPerSecond; ++a)
      if (!frame(2, audio.data(), audio.size())) return false;
  }
  if (at + 1024 + 12 + 20 * index.size() > 0xFFFFFFFFull) return false;  // offsets are 32-bit
  const uint32_t endOfFrames = static_cast<uint32_t>(at);
  std::vector<uint8_t> fill(1024, 0);
  put(fill.data(), fill.size());
  const uint32_t indexAt = static_cast<uint32_t>(at);
  std::vector<uint8_t> idx(12 + 20 * index.size(), 0);
  vyx::WriteLE32(idx.data(), static_cast<uint32_t>(index.size()));
  vyx::WriteLE32(idx.data() + 4, static_cast<uint32_t>(index.size()));
  for (size_t k = 0; k < index.size(); ++k) {
    vyx::WriteLE32(idx.data() + 12 + 20 * k + 12, index[k].first);
    vyx::WriteLE32(idx.data() + 12 + 20 * k + 16, index[k].second);
  }
  put(idx.data(), idx.size());
  if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) return false;
  // Head, block header and info record.
  uint8_t head[38] = {};
  vyx::WriteLE32(head + 6, 4);
  vyx::WriteLE32(head + 10, plan.seconds * 1000);
  vyx::WriteLE32(head + 14, kInfo);
  vyx::WriteLE32(head + 18, kFirst);
  vyx::WriteLE32(head + 22, endOfFrames);
  vyx::WriteLE32(head + 26, indexAt);
  vyx::WriteLE32(head + 30, static_cast<uint32_t>(idx.size()));
  uint8_t info[48 + 308] = {};
  vyx::WriteLE64(info + 48 + 224, plan.startDisk);
  vyx::WriteLE32(info + 48 + 232, kFps);
  vyx::WriteLE32(info + 48 + 236, 1920);
  vyx::WriteLE32(info + 48 + 240, 1080);
  bool ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fwrite(head, 1, sizeof head, f) == sizeof head &&
            std::fseek(f, kInfo, SEEK_SET) == 0 && std::fwrite(info, 1, sizeof info, f) == sizeof info;
  ok = std::fclose(f) == 0 && ok;
  return ok && std::rename((path + ".part").c_str(), path.c_str()) == 0;
}

bool FileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// --- seeking as play does ------------------------------------------------------

uint32_t PictureNumber(const vyxplay::MediaUnit& u) { return u.size >= 9 ? vyx::ReadLE32(u.data + 5) : UINT32_MAX; }

// The source read straight, as the play loop read before it read ahead.
struct Direct {
  vyxplay::MediaSource& src;
  bool seek(int64_t ms, int64_t = 0) { return src.seek(ms); }
  bool next(vyxplay::MediaUnit* u) { return src.next(u); }
};

template <class Reader>
Reader MakeReader(vyxplay::MediaSource& src) {
  if constexpr (std::is_same_v<Reader, Direct>) return Direct{src};
  else return Reader(src, [](const vyxplay::MediaUnit&) {});
}

// Reads `src` through `Reader` (Direct or the read-ahead) as the engine's play
// loop does: seeks to `seekMs` (none when negative: a block just opened),
// and plays on up to the picture that stands for `targetMs`; its number, or
// UINT32_MAX.
template <class Reader>
uint32_t SeekLikePlay(vyxplay::MediaSource& src, int64_t targetMs, int64_t seekMs) {
  Reader r = MakeReader<Reader>(src);
  if (seekMs >= 0) {
    const int64_t lastMs = (int64_t{src.endTime()} + 1) * 1000 - 1;
    r.seek(std::min(seekMs, lastMs));
  }
  int64_t landed = INT64_MAX;
  bool first = true;
  vyxplay::MediaUnit u;
  while (r.next(&u)) {
    if (u.kind != vyxplay::UnitKind::Video) continue;
    if (first) {
      first = false;
      // Not a picture to start from: further back, to the key picture before.
      if (!vyxplay::IsRandomAccessUnit(u.data, u.size, vyxplay::VideoCodec::H264) && u.timeMs < landed) {
        landed = u.timeMs;
        r.seek(u.timeMs - 1, seekMs);  // the picture to show is still the one sought
        first = true;
        continue;
      }
    }
    if (u.timeMs >= targetMs) return PictureNumber(u);
  }
  return UINT32_MAX;
}

struct Row {
  std::string what;
  std::string mode;
  Cost cost;
};

void Print(const Row& r) {
  std::printf("| %-48s | %-16s | %9" PRIu64 " | %10.1f MB | %8.3f s |%s\n", r.what.c_str(), r.mode.c_str(), r.cost.calls,
              static_cast<double>(r.cost.bytes) / 1e6, r.cost.seconds, r.cost.ok ? "" : " WRONG PICTURE");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string work = "/tmp/bench_longblock";
  std::string slowfs;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--work" && i + 1 < argc) work = argv[++i];
    else if (a == "--slowfs" && i + 1 < argc) slowfs = argv[++i];
    else if (a == "--keep") keep = true;
  }
  const std::string data = work + "/data";
  std::system(("mkdir -p '" + data + "/diskA' '" + data + "/diskB' '" + work + "/mnt'").c_str());
  struct Block {
    std::string name;
    BlockPlan plan;
  };
  const Block blocks[] = {
      {"diskA/ch01_1h.rqm", {kDiskStart, 3600, 1, 1.0 * kGB}},
      {"diskA/ch02_5h.rqm", {kDiskStart, 5 * 3600, 1, 0.8 * kGB}},
      {"diskB/ch01_1h.rqm", {kDiskStart + 1800, 3600, 1, 1.0 * kGB}},
      {"diskA/ch03_keys10s.rqm", {kDiskStart, 3600, 10, 1.0 * kGB}},
  };
  for (const Block& b : blocks) {
    const std::string path = data + "/" + b.name;
    if (FileExists(path)) continue;
    std::printf("writing %s\n", path.c_str());
    std::fflush(stdout);
    if (!WriteBlock(path, b.plan)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }

  const bool canDrop = DropCaches();
  if (!canDrop) std::printf("(the page cache cannot be dropped: not root; the cold rows are warm)\n");
  std::vector<Row> rows;
  auto runAll = [&](const std::string& root, const std::string& pages, bool ahead) {
    const std::string mode = pages + (ahead ? " ahead" : " source");
    auto seekPlay = [ahead](vyxplay::MediaSource& src, int64_t targetMs, int64_t seekMs = -2) {
      if (seekMs == -2) seekMs = targetMs;
      return ahead ? SeekLikePlay<vyxplay::ReadAhead>(src, targetMs, seekMs)
                   : SeekLikePlay<Direct>(src, targetMs, seekMs);
    };
    auto run = [&](const std::string& what, auto&& f) {
      DropCaches();
      rows.push_back({what, mode, Measure(f)});
      Print(rows.back());
    };
    for (const auto& [name, seconds] :
         {std::pair{std::string("diskA/ch01_1h.rqm"), 3600u}, std::pair{std::string("diskA/ch02_5h.rqm"), 5 * 3600u}}) {
      const std::string label = seconds == 3600 ? "1 h block" : "5 h block";
      for (const auto& [where, at] : {std::pair{"middle", seconds / 2}, std::pair{"end", seconds - 3}}) {
        // 17 ms past picture n: play shows picture n + 1 then.
        const uint32_t n = at * kFps + 7;
        run("open " + label + ", seek to its " + std::string(where), [&] {
          auto src = vyxplay::RqmSource::Open(root + "/" + name, 0);
          return src && seekPlay(*src, (int64_t{kDiskStart} + at) * 1000 + 7 * 40 + 17) == n + 1;
        });
      }
    }
    run("open 1 h block, its first picture", [&] {
      auto src = vyxplay::RqmSource::Open(root + "/diskA/ch01_1h.rqm", 0);
      return src && seekPlay(*src, -1) == 0;
    });
    TBlockFileTable a, b;
    a.path = root + "/diskA/ch01_1h.rqm";
    a.start = kDiskStart - vyxplay::kTableShiftSeconds;
    a.end = a.start + 3600;
    b.path = root + "/diskB/ch01_1h.rqm";
    b.start = a.start + 1800;
    b.end = b.start + 3600;
    CTimeSpanRec span;
    span.AddBlock(&a);
    span.AddBlock(&b);
    span.SetRange(a.start, b.end);
    run("open a span of two disks, seek to its end", [&] {
      uint32_t s = 0, e = 0;
      span.GetSpan(s, e);
      auto src = vyxplay::SpanSource::Open(span);
      // The span ends 2 s before its last block: disk B's picture there.
      return src && seekPlay(*src, int64_t{e} * 1000) == (e - b.start) * kFps;
    });
    run("span hand-over: 1 s before disk B to 1 s after", [&] {
      auto src = vyxplay::SpanSource::Open(span);
      const int64_t handOverMs = int64_t{b.start} * 1000;
      return src && seekPlay(*src, handOverMs + 1000, handOverMs - 1000) != UINT32_MAX;
    });
    // Played by time: the span of that one block, opened once.
    TBlockFileTable k;
    k.path = root + "/diskA/ch03_keys10s.rqm";
    k.start = kDiskStart - vyxplay::kTableShiftSeconds;
    k.end = k.start + 3600;
    CTimeSpanRec keySpan;
    keySpan.AddBlock(&k);
    keySpan.SetRange(k.start, k.end);
    auto keys = vyxplay::SpanSource::Open(keySpan);
    Cost total, worst;
    for (int i = 0; i < 10; ++i) {
      DropCaches();
      const uint32_t at = 3590 - 7 * static_cast<uint32_t>(i);
      const Cost c = Measure(
          [&] { return keys && seekPlay(*keys, (int64_t{k.start} + at) * 1000 + 500) == at * kFps + 13; });
      total.calls += c.calls;
      total.bytes += c.bytes;
      total.seconds += c.seconds;
      total.ok = total.ok && c.ok;
      if (c.seconds > worst.seconds) worst = c;
    }
    rows.push_back({"10 seeks, keys 10 s apart: the slowest", mode, worst});
    Print(rows.back());
    rows.push_back({"10 seeks, keys 10 s apart: all ten", mode, total});
    Print(rows.back());
  };

  std::printf("| %-48s | %-16s | %9s | %13s | %10s |\n", "case", "pages, reads", "read calls", "bytes read", "time");
  for (bool ahead : {false, true}) runAll(data, canDrop ? "cold" : "warm", ahead);
  if (!slowfs.empty()) {
    const std::string mnt = work + "/mnt";
    const std::string cmd = "'" + slowfs + "' '" + data + "' '" + mnt + "' --rate 104857600 > '" + work +
                            "/slowfs.log' 2>&1 &";
    std::system(cmd.c_str());
    for (int i = 0; i < 100 && !FileExists(mnt + "/diskA/ch01_1h.rqm"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (FileExists(mnt + "/diskA/ch01_1h.rqm")) {
      for (bool ahead : {false, true}) runAll(mnt, "100 MiB/s", ahead);
    } else {
      std::fprintf(stderr, "slowfs did not mount (see %s/slowfs.log)\n", work.c_str());
    }
    std::system(("fusermount3 -u '" + mnt + "'").c_str());
  }
  if (!keep) std::system(("rm -rf '" + work + "'").c_str());
  return 0;
}
