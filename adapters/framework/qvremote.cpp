/*
 * Client side of a request-reply file protocol over a CQVSimpleSocket. Each call writes the magic,
 * a command code and its arguments, then reads the reply, so calls on one socket must not
 * interleave. Open returns the file size, Read a chunk at an offset, Find the offset of a byte
 * pattern, Search a day's record list and Query one integer. FormatByteSize turns byte counts into
 * display text.
 */
#include "adapters/framework/qvremote.h"

#include <cstdio>
#include <ctime>

#include "platform/base/bytes.h"

namespace qv {

int64_t QvsuOpen(CQVSimpleSocket& s, const std::string& path) {
  s.WriteInt32(kMagicQVSU);
  s.WriteInt32(kQvsuOpen);
  s.WriteString(path);
  return s.ReadInt64();
}

int32_t QvsuRead(CQVSimpleSocket& s, int64_t offset, int32_t len, uint8_t* out) {
  // One send per request: this runs for every record of a replay.
  uint8_t req[20];
  vyx::WriteLE32(req, static_cast<uint32_t>(kMagicQVSU));
  vyx::WriteLE32(req + 4, static_cast<uint32_t>(kQvsuRead));
  vyx::WriteLE64(req + 8, static_cast<uint64_t>(offset));
  vyx::WriteLE32(req + 16, static_cast<uint32_t>(len));
  s.Send(req, sizeof req);
  int32_t count = s.ReadInt32();
  // A count above len would overflow out, so it ends the connection. A shorter count is returned
  // for the caller to compare.
  if (count < 0 || count > len) throw CQVSocketException("Receiving Failed");
  s.Receive(out, count);
  return count;
}

int64_t QvsuFind(CQVSimpleSocket& s, int64_t start, const uint8_t* pattern, int32_t len) {
  s.WriteInt32(kMagicQVSU);
  s.WriteInt32(kQvsuFind);
  s.WriteInt64(start);
  s.WriteInt32(0);
  s.WriteInt32(len);
  s.Send(pattern, len);
  return s.ReadInt64();
}

namespace {
int64_t LocalTime(int year, int month, int day, int h, int m, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = sec;
  // -1 lets mktime work out daylight saving time for the given date.
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}
}  // namespace

std::vector<CQVVideoRecord> QvsuSearch(CQVSimpleSocket& s, const std::string& text, int year, int month, int day, int a,
                                       int b, int32_t limit) {
  s.WriteInt32(kMagicQVSU);
  s.WriteInt32(kQvsuSearch);
  s.WriteString(text);
  s.WriteInt32(year);
  s.WriteInt32(month);
  s.WriteInt32(day);
  s.WriteInt32(a);
  s.WriteInt32(b);
  int32_t n = s.ReadInt32();
  // The limit bounds n before reserve and the read loop.
  if (n < 0 || n > limit) throw CQVSocketException("Receiving Failed");
  std::vector<CQVVideoRecord> out;
  out.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    CQVVideoRecord r;
    r.m_nSize = s.ReadInt64();
    r.m_nDecoderID = s.ReadInt32();
    int v[6];
    for (int& x : v) x = s.ReadInt32();
    r.m_sName = s.ReadString();
    // The server sends only start and end hours, minutes and seconds; the date comes from the
    // query.
    r.m_tStart = LocalTime(year, month, day, v[0], v[1], v[2]);
    r.m_tEnd = LocalTime(year, month, day, v[3], v[4], v[5]);
    out.push_back(std::move(r));
  }
  return out;
}

int32_t QvsuQuery(CQVSimpleSocket& s, const std::string& text, int a, int b, int c) {
  s.WriteInt32(kMagicQVSU);
  s.WriteInt32(kQvsuQuery);
  s.WriteString(text);
  s.WriteInt32(a);
  s.WriteInt32(b);
  s.WriteInt32(c);
  return s.ReadInt32();
}

std::string FormatByteSize(int64_t bytes) {
  char buf[64];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%lld bytes", static_cast<long long>(bytes));
    return buf;
  }
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  // 1536000 bytes is 1500 KB, which is at least 1000, so it becomes 1.46 MB. 1024000 bytes comes
  // out as "0.97 MB", and u stops at EB.
  double v = static_cast<double>(bytes) / 1024.0;
  int u = 0;
  while (v >= 1000.0 && u < 5) {
    v /= 1024.0;
    ++u;
  }
  // Three significant digits, cut rather than rounded.
  if (v < 10.0) {
    std::snprintf(buf, sizeof buf, "%.2f %s", static_cast<double>(static_cast<int64_t>(v * 100.0)) / 100.0, kUnits[u]);
  } else if (v < 100.0) {
    std::snprintf(buf, sizeof buf, "%.1f %s", static_cast<double>(static_cast<int64_t>(v * 10.0)) / 10.0, kUnits[u]);
  } else {
    std::snprintf(buf, sizeof buf, "%lld %s", static_cast<long long>(v), kUnits[u]);
  }
  return buf;
}

}  // namespace qv
