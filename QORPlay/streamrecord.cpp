#include "QORPlay/streamrecord.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/bytes.h"

namespace qorplay {

StreamHead ParseStreamHead(const uint8_t* b) {
  StreamHead h;
  h.width = static_cast<int32_t>(vyx::ReadLE32(b));
  h.height = static_cast<int32_t>(vyx::ReadLE32(b + 4));
  h.framerate = static_cast<int32_t>(vyx::ReadLE32(b + 8));
  std::memcpy(h.config, b + kHeadConfigOffset, kHeadConfigMax);
  const int32_t len = static_cast<int32_t>(vyx::ReadLE32(b + kHeadConfigLenOffset));
  // The field holds 60 bytes whatever the length claims.
  h.configLength = std::clamp<int32_t>(len, 0, static_cast<int32_t>(kHeadConfigMax));
  return h;
}

RecordHeader ParseRecordHeader(const uint8_t* b) {
  RecordHeader r;
  r.length = vyx::ReadLE32(b);
  r.time.seconds = vyx::ReadLE32(b + 4);
  r.time.microseconds = vyx::ReadLE32(b + 8);
  return r;
}

int64_t DeltaUs(const RecordTime& from, const RecordTime& to) {
  return (static_cast<int64_t>(to.seconds) - static_cast<int64_t>(from.seconds)) * 1000000 +
         (static_cast<int64_t>(to.microseconds) - static_cast<int64_t>(from.microseconds));
}

bool RecordFile::Open(const char* path) {
  Close();
  if (!path) return false;
  m_file = std::fopen(path, "rb");
  if (!m_file) return false;
  if (fseeko(m_file, 0, SEEK_END) != 0) {
    Close();
    return false;
  }
  m_size = static_cast<int64_t>(ftello(m_file));
  if (m_size < 0 || fseeko(m_file, 0, SEEK_SET) != 0) {
    Close();
    return false;
  }
  return true;
}

void RecordFile::Close() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  m_size = 0;
}

bool RecordFile::Seek(int64_t offset) {
  return m_file && offset >= 0 && fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int64_t RecordFile::Tell() { return m_file ? static_cast<int64_t>(ftello(m_file)) : -1; }

int64_t RecordFile::Remaining() {
  struct stat st;
  const int64_t at = Tell();
  if (at < 0 || fstat(fileno(m_file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size) - at;
}

bool RecordFile::Read(void* dst, size_t n) { return m_file && std::fread(dst, 1, n, m_file) == n; }

bool RecordFile::Skip(uint64_t n) {
  const int64_t pos = Tell();
  if (pos < 0 || n > static_cast<uint64_t>(m_size)) return false;
  const int64_t to = pos + static_cast<int64_t>(n);
  return to <= m_size && Seek(to);
}

bool RecordFile::ReadAt(int64_t offset, void* dst, size_t n) { return Seek(offset) && Read(dst, n); }

bool RecordFile::RecordChains(int64_t code) {
  uint8_t b[4];
  if (code < static_cast<int64_t>(kHeadSize + kRecordHeaderSize) ||
      !ReadAt(code - static_cast<int64_t>(kRecordHeaderSize), b, sizeof b))
    return false;
  const uint32_t length = vyx::ReadLE32(b);
  if (length < 4 || length > kMaxFrameBytes) return false;
  const int64_t next = code + length;  // the next record's header
  if (next == m_size) return true;
  return next + static_cast<int64_t>(kRecordHeaderSize) + 4 <= m_size &&
         ReadAt(next + static_cast<int64_t>(kRecordHeaderSize), b, sizeof b) && IsFrameStart(b);
}

// A start code is taken for a record's when its header's length leads on to
// the next record: a record header's own bytes may hold a start code (a short
// frame's length, seconds ending in 01 B6 or 01 B3). When no start code in
// reach chains so, the first that looks like a record's is taken, as a
// damaged file still has places to play from.
bool RecordFile::FindLastRecordTime(RecordTime* t) {
  if (!m_file || m_size <= 99) return false;
  // Start codes at size-4 back to size-199,999; the record time is the 8
  // bytes before the code, so the code must stand after a whole header.
  const int64_t hi = m_size - 4;
  const int64_t lo = std::max<int64_t>(static_cast<int64_t>(kHeadSize + kRecordHeaderSize), m_size - 199999);
  if (hi < lo) return false;
  std::vector<uint8_t> tail(static_cast<size_t>(m_size - (lo - 8)));
  if (!ReadAt(lo - 8, tail.data(), tail.size())) return false;
  const uint8_t* fallback = nullptr;
  for (int64_t o = hi; o >= lo; --o) {
    const uint8_t* p = tail.data() + (o - (lo - 8));
    if (!IsFrameStart(p)) continue;
    if (RecordChains(o)) {
      fallback = p;
      break;
    }
    if (!fallback && IsRecordFrameStart(p, static_cast<size_t>(o - (lo - 8)))) fallback = p;
  }
  if (!fallback) return false;
  t->seconds = vyx::ReadLE32(fallback - 8);
  t->microseconds = vyx::ReadLE32(fallback - 4);
  return true;
}

bool RecordFile::FindRecordNear(int64_t offset, int64_t* recordStart, RecordTime* t) {
  if (!m_file) return false;
  const int64_t first = static_cast<int64_t>(kHeadSize + kRecordHeaderSize);  // earliest start code
  const int64_t lo = std::max<int64_t>(first, offset - 9999);
  const int64_t hi = std::min<int64_t>(m_size - 4, offset + 10000);
  if (hi < lo) return false;
  const int64_t base = lo - 8;
  std::vector<uint8_t> win(static_cast<size_t>(hi + 4 - base));
  if (!ReadAt(base, win.data(), win.size())) return false;
  auto at = [&](int64_t o) { return win.data() + (o - base); };
  auto found = [&](int64_t o) {
    const uint8_t* p = at(o);
    t->seconds = vyx::ReadLE32(p - 8);
    t->microseconds = vyx::ReadLE32(p - 4);
    *recordStart = o - static_cast<int64_t>(kRecordHeaderSize);
    return true;
  };
  // Backwards from the offset, then forwards: the first start code that
  // chains, and the first that looks like a record's in case none does.
  int64_t lookalike = -1;
  auto search = [&](int64_t from, int64_t to, int64_t step) {
    for (int64_t o = from; step < 0 ? o >= to : o <= to; o += step) {
      if (!IsFrameStart(at(o))) continue;
      if (RecordChains(o)) return o;
      if (lookalike < 0 && IsRecordFrameStart(at(o), static_cast<size_t>(o - base))) lookalike = o;
    }
    return int64_t{-1};
  };
  int64_t o = search(std::min(offset, hi), lo, -1);
  if (o < 0) {
    const int64_t before = lookalike;
    lookalike = -1;
    o = search(std::max(offset + 1, lo), hi, 1);
    if (o < 0) o = before >= 0 ? before : lookalike;
  }
  return o >= 0 && found(o);
}

}  // namespace qorplay
