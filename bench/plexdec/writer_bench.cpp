// .nvm writer throughput against plain fwrite of the very same bytes.
// Usage: plexdec_writer_bench [MiB per round (default 256)] [folder (default TMPDIR)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plexdec/mediafile.h"
#include "platform/base/fileutil.h"

namespace {

// One chunk to write: its type code, its payload length in bytes and its timestamp.
struct Unit {
  int type;
  int len;
  int64_t ts;
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Video frames of varying size (one larger key frame per second) and a
// 160-byte audio unit every 40 ms, as a camera recording holds.
std::vector<Unit> Recording(int64_t totalBytes) {
  std::vector<Unit> units;
  int64_t written = 0;
  int64_t ts = 1700000000000;
  // The loop stops once the estimate reaches totalBytes, so the units overshoot the target by at
  // most one video/audio pair.
  for (int i = 0; written < totalBytes; ++i) {
    // Every 25th frame is a 120000-byte key frame; the others range over 18000..23999, e.g. i=1
    // gives 18000 + 7919 % 6000 = 19919.
    int len = (i % 25 == 0) ? 120000 : 18000 + (i * 7919) % 6000;
    units.push_back({33, len, ts});
    units.push_back({8, 160, ts + 1});
    // The extra 40 stands for the two 20-byte chunk headers of the pair.
    written += len + 160 + 40;
    ts += 40;
  }
  return units;
}

// Times everything from open to close, header included; returns -1 when the file cannot be opened.
double WithWriter(const std::string& path, const std::vector<Unit>& units, const std::vector<char>& payload) {
  auto t0 = std::chrono::steady_clock::now();
  MediaFileWriter w;
  if (!w.open(path.c_str())) return -1;
  MediaFileHeader h;
  MediaFileWriter::initFileHeader(h, 98, false);
  w.writeHeader(h);
  for (const Unit& u : units) w.writeData(payload.data(), u.len, u.type, u.ts);
  w.close();
  return Seconds(std::chrono::steady_clock::now() - t0);
}

double WithFwrite(const std::string& path, const std::vector<Unit>& units, const std::vector<char>& payload) {
  auto t0 = std::chrono::steady_clock::now();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  // 740 zero bytes, the header size that main adds to the byte count.
  std::vector<unsigned char> header(740, 0);
  std::fwrite(header.data(), 1, header.size(), f);
  unsigned char chunk[20] = {};
  for (const Unit& u : units) {
    // The same 20 header bytes the writer produces, laid out by hand.
    for (int i = 0; i < 4; ++i) chunk[i] = static_cast<unsigned char>(u.type >> (8 * i));
    for (int i = 0; i < 4; ++i) chunk[4 + i] = static_cast<unsigned char>(u.len >> (8 * i));
    for (int i = 0; i < 8; ++i) chunk[8 + i] = static_cast<unsigned char>(static_cast<uint64_t>(u.ts) >> (8 * i));
    std::fwrite(chunk, 1, sizeof(chunk), f);
    std::fwrite(payload.data(), 1, static_cast<size_t>(u.len), f);
  }
  // 36 zero bytes closing the file, the tail size main adds to the count.
  unsigned char tail[36] = {};
  std::fwrite(tail, 1, sizeof(tail), f);
  std::fclose(f);
  return Seconds(std::chrono::steady_clock::now() - t0);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
  std::string folder = argc > 2 ? argv[2] : vyx::TempFolder();
  std::vector<Unit> units = Recording(mib * 1024 * 1024);
  // Large enough for the biggest unit (120000 bytes), so every write reads within this buffer.
  std::vector<char> payload(200000, 'v');
  // Exact file size: header, tail, and per unit a 20-byte chunk header plus its payload.
  int64_t bytes = 740 + 36;
  for (const Unit& u : units) bytes += 20 + u.len;
  std::string a = folder + "/plexdec_bench_writer.nvm";
  std::string b = folder + "/plexdec_bench_fwrite.nvm";
  std::vector<double> tw, tf;
  // An odd count makes the middle element after sorting a true median.
  const int rounds = 7;
  for (int r = 0; r < rounds; ++r) {  // alternate, so both see the same disk and cache weather
    tw.push_back(WithWriter(a, units, payload));
    std::remove(a.c_str());
    tf.push_back(WithFwrite(b, units, payload));
    std::remove(b.c_str());
  }
  std::sort(tw.begin(), tw.end());
  std::sort(tf.begin(), tf.end());
  double mw = tw[rounds / 2], mf = tf[rounds / 2];
  // This is the file size in MiB, not a rate; dividing it by a median time gives MiB/s.
  double mbps = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::printf("file: %.1f MiB, %zu chunks, folder %s, %d rounds (median)\n", mbps, units.size(), folder.c_str(),
              rounds);
  std::printf("MediaFileWriter: %8.1f MiB/s\n", mbps / mw);
  std::printf("plain fwrite:    %8.1f MiB/s\n", mbps / mf);
  // Both sides write the same bytes, so the throughput ratio writer/fwrite equals the time ratio
  // fwrite/writer.
  std::printf("ratio writer/fwrite throughput: %.3f (goal >= 0.9)\n", mf / mw);
  return 0;
}
