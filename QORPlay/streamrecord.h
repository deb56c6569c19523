#pragma once
// Stream head and frame records: parsing and the searches that find record
// starts by the frame start code (a VOP's, or a GOV header's before an I-VOP)
// that follows each 12-byte record header, checked against the length that
// header announces.
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qorplay {

constexpr size_t kHeadSize = 84;
constexpr size_t kHeadConfigOffset = 12;
constexpr size_t kHeadConfigMax = 60;
constexpr size_t kHeadConfigLenOffset = 72;
constexpr size_t kRecordHeaderSize = 12;
// Largest frame the camera client delivers; larger records are not decoded.
constexpr uint32_t kMaxFrameBytes = 600000;

struct StreamHead {
  int32_t width = 0;
  int32_t height = 0;
  int32_t framerate = 0;
  uint8_t config[kHeadConfigMax] = {};
  int32_t configLength = 0;  // clamped to 0..60
};

// Reads the head from its 84 bytes, field by field.
StreamHead ParseStreamHead(const uint8_t* bytes);

struct RecordTime {
  uint32_t seconds = 0;
  uint32_t microseconds = 0;
};

struct RecordHeader {
  uint32_t length = 0;
  RecordTime time;
};
RecordHeader ParseRecordHeader(const uint8_t* bytes);

// Microseconds from `from` to `to`, signed 64-bit (negative when time ran back).
int64_t DeltaUs(const RecordTime& from, const RecordTime& to);

inline bool IsVopStart(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB6; }
inline bool IsGovStart(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3; }
// A frame starts with a VOP start code, or with the GOV header that many
// MPEG-4 cameras send before each I-VOP.
inline bool IsFrameStart(const uint8_t* p) { return IsVopStart(p) || IsGovStart(p); }
// A GOV header with its stuffing: the VOP start code after it stands at most
// this many bytes after the GOV's.
constexpr size_t kGovSpan = 16;
// How far back from the VOP start code at p the GOV header it belongs to
// starts; 0 when no GOV header stands within kGovSpan before it. `before`
// bytes before p may be read.
inline size_t GovBefore(const uint8_t* p, size_t before) {
  for (size_t k = 4; k <= kGovSpan && k <= before; ++k)
    if (IsGovStart(p - k)) return k;
  return 0;
}
// True for a start code 12 bytes after a record start: a frame start that is
// not the VOP of a GOV header just before it. `before` bytes before p may be read.
inline bool IsRecordFrameStart(const uint8_t* p, size_t before) {
  if (IsGovStart(p)) return true;
  return IsVopStart(p) && GovBefore(p, before) == 0;
}

// An opened stream record file with 64-bit positions.
class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile() { Close(); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  bool Open(const char* path);
  void Close();
  bool IsOpen() const { return m_file != nullptr; }
  int64_t Size() const { return m_size; }
  // Bytes from the current position to the end of the file as it is now (it
  // may have grown since it was opened); -1 when unknown.
  int64_t Remaining();
  bool Seek(int64_t offset);
  int64_t Tell();
  bool Read(void* dst, size_t n);
  bool Skip(uint64_t n);
  bool ReadAt(int64_t offset, void* dst, size_t n);

  // Time of the last record: the last start code within the final 199,999
  // bytes; false when there is none (or the file is 99 bytes or less).
  bool FindLastRecordTime(RecordTime* t);
  // The record start at or before `offset` (up to 9,999 bytes back), else
  // within the 10,000 bytes after it. Returns the record start and its time.
  bool FindRecordNear(int64_t offset, int64_t* recordStart, RecordTime* t);

 private:
  // True when the header before the start code at `code` announces a length
  // that ends at the file's end or at the next record's start code.
  bool RecordChains(int64_t code);

  std::FILE* m_file = nullptr;
  int64_t m_size = 0;
};

}  // namespace qorplay
