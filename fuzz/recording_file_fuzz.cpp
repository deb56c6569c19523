// Recording files (.rqm): head, block header, info record, frame index and
// frames read through CRecordFile, the frame search by time, and a clip cut
// from the file by the single-block clip task, which must read back whole.
//
// Input: four bytes that pick the clip's range relative to the file's own
// index (entry a + da seconds to entry b + db seconds), then the file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "player/disk/blockindex.h"
#include "player/disk/filedownload.h"
#include "player/disk/recordfile.h"

using vyxdisk::CRecordFile;
using vyxdisk::FrameHeader;

namespace {

// Walks the frames from the first; every frame lies inside the frames area.
void WalkFrames(const CRecordFile& f) {
  const uint64_t first = f.Head().FirstFrameOffset();
  const uint64_t end = f.EndOfFrames();
  FrameHeader h;
  std::vector<uint8_t> payload;
  uint64_t at = first;
  for (int n = 0; at != 0 && n < 4096; ++n) {
    if (!f.ReadFrame(at, &h, &payload)) break;
    FUZZ_CHECK(at >= first && at + vyxdisk::kFrameHeaderSize + payload.size() <= end);
    FUZZ_CHECK(payload.size() == h.PayloadLength());
    const uint64_t next = f.NextFrame(at);
    FUZZ_CHECK(next == 0 || (next > at && next < end));
    at = next;
  }
}

void CheckIndex(const CRecordFile& f) {
  const auto& index = f.Index();
  uint64_t previous = f.Head().FirstFrameOffset();
  for (const auto& e : index) {
    FUZZ_CHECK(e.offset >= previous && e.offset <= f.EndOfFrames());
    previous = e.offset;
  }
  FUZZ_CHECK(f.EndOfFrames() <= f.FileSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  vyxfuzz::ClearScratch();
  const std::string dir = vyxfuzz::ScratchDir();
  const std::string path = dir + "/src.rqm";
  if (!vyxfuzz::WriteFile(path, data + 4, size - 4)) return 0;

  CRecordFile f;
  if (!f.Open(path)) {
    FUZZ_CHECK(!f.IsOpen() && f.Index().empty() && !f.Error().empty());
    return 0;
  }
  CheckIndex(f);
  WalkFrames(f);

  const auto& index = f.Index();
  uint32_t from = 0, to = 0;
  if (!index.empty()) {
    from = index[data[0] % index.size()].time + static_cast<int8_t>(data[1]);
    to = index[data[2] % index.size()].time + static_cast<int8_t>(data[3]);
  } else {
    from = static_cast<uint32_t>(data[0]) << 8 | data[1];
    to = static_cast<uint32_t>(data[2]) << 8 | data[3];
  }
  const int k = f.FindFrameByTime(from);
  FUZZ_CHECK(index.empty() ? k == -1 : (k >= 0 && static_cast<size_t>(k) < index.size()));
  vyxdisk::FrameSelection sel;
  if (f.SelectFrames(from, to, &sel)) {
    FUZZ_CHECK(sel.first >= 0 && sel.first <= sel.last && static_cast<size_t>(sel.last) < index.size());
    FUZZ_CHECK(sel.begin <= sel.end && sel.end <= f.EndOfFrames());
  }
  f.Close();

  // The clip task works in table time.
  CSingleRecordDownload clip;
  clip.SetClipFolder(dir);
  clip.SetClock([] { return static_cast<time_t>(1700000000); });
  clip.SetTask(from - vyxdisk::kDiskTimeShift, to - vyxdisk::kDiskTimeShift, path);
  const bool ok = clip.Run();
  if (ok) {
    FUZZ_CHECK(clip.OutputFiles().size() == 1);
    CRecordFile out;
    FUZZ_CHECK(out.Open(clip.OutputFiles()[0]));
    CheckIndex(out);
    WalkFrames(out);
  }
  return 0;
}
