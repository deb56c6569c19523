// QORPlay's stream record files, read the way a file port reads them: the
// 84-byte head, the first record's time, the last record's time found from the
// end, records one after another (too large ones skipped), and the record
// starts a position change looks for around a byte offset.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "QORPlay/streamrecord.h"
#include "fuzz/fuzzsupport.h"

using namespace qorplay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyxfuzz::ClearScratch();
  const std::string path = vyxfuzz::ScratchDir() + "/in.rec";
  if (!vyxfuzz::WriteFile(path, data, size)) return 0;

  RecordFile f;
  FUZZ_CHECK(f.Open(path.c_str()) && f.Size() == static_cast<int64_t>(size));
  uint8_t headBytes[kHeadSize];
  if (!f.Read(headBytes, sizeof headBytes)) return 0;
  const StreamHead head = ParseStreamHead(headBytes);
  FUZZ_CHECK(head.configLength >= 0 && head.configLength <= static_cast<int32_t>(kHeadConfigMax));

  RecordTime last;
  uint8_t first[8];
  if (!f.FindLastRecordTime(&last) || !f.ReadAt(kHeadSize + 4, first, sizeof first)) return 0;

  // Records from the first on.
  FUZZ_CHECK(f.Seek(kHeadSize));
  std::vector<uint8_t> frame;
  for (int n = 0; n < 1000; ++n) {
    const int64_t at = f.Tell();
    uint8_t hdr[kRecordHeaderSize];
    if (!f.Read(hdr, sizeof hdr)) break;
    const RecordHeader h = ParseRecordHeader(hdr);
    if (h.length == 0 || h.length > kMaxFrameBytes) {
      if (!f.Skip(h.length)) break;
      FUZZ_CHECK(f.Tell() <= f.Size());
      continue;
    }
    if (frame.size() < h.length) frame.resize(h.length);
    if (!f.Read(frame.data(), h.length)) break;
    FUZZ_CHECK(at + static_cast<int64_t>(kRecordHeaderSize + h.length) == f.Tell() && f.Tell() <= f.Size());
  }

  // Position changes: offsets spread over the file and a little outside it.
  const int64_t s = f.Size();
  for (int64_t offset : {int64_t{0}, s / 3, s / 2, s - 1, s, s + 5000, int64_t{-5000}}) {
    int64_t start = -1;
    RecordTime t;
    if (f.FindRecordNear(offset, &start, &t)) {
      FUZZ_CHECK(start >= static_cast<int64_t>(kHeadSize) && start + 16 <= s);
      FUZZ_CHECK(start >= offset - 9999 - static_cast<int64_t>(kRecordHeaderSize));
      uint8_t code[4];
      FUZZ_CHECK(f.ReadAt(start + kRecordHeaderSize, code, 4) && IsFrameStart(code));
    }
  }
  return 0;
}
