#include "player/disk/blockindex.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/base/bytes.h"
#include "platform/base/debuglog.h"
#include "platform/base/fileutil.h"
#include "platform/base/text.h"
#include "player/disk/diskio.h"

namespace vyxdisk {

namespace {

std::string TextField(const uint8_t* p, size_t max) {
  std::string_view raw = vyx::CStringView(reinterpret_cast<const char*>(p), max);
  if (vyx::IsAscii(raw)) return std::string(raw);
  return vyx::Cp936ToUtf8(raw);
}

// Opens `root`/`name` as Windows would find it and reads its 48-byte header.
// Returns false when it is missing, unreadable or short.
bool ReadIndexHeader(const std::string& root, const char* name, uint32_t* mark) {
  std::optional<std::string> path = vyx::FindFileNoCase(root, name);
  if (!path) return false;
  ReadOnlyFile f;
  if (!f.Open(*path)) return false;
  uint8_t head[kIndexHeaderSize];
  if (!f.ReadExact(0, head, sizeof head)) return false;
  *mark = vyx::ReadLE32(head + kIndexMarkOffset);
  return true;
}

}  // namespace

BlockIndexRecord BlockIndexRecord::Parse(const uint8_t* p) {
  BlockIndexRecord r;
  r.channel = vyx::ReadLE32(p + 0);
  r.partition = vyx::ReadLE32(p + 4);
  r.start = vyx::ReadLE32(p + 8);
  r.end = vyx::ReadLE32(p + 12);
  r.word16 = vyx::ReadLE32(p + 16);
  r.word20 = vyx::ReadLE32(p + 20);
  r.size = vyx::ReadLE32(p + 24);
  r.valid = vyx::ReadLE32(p + 28);
  r.text = TextField(p + 32, 32);
  r.name = TextField(p + 64, 36);
  return r;
}

std::unique_ptr<TBlockFileTable> MakeBlock(uint32_t recordNo, const BlockIndexRecord& rec, uint32_t shift,
                                           const std::string& path, const std::string& root) {
  auto b = std::make_unique<TBlockFileTable>();
  b->recordNo = recordNo;
  b->partition = rec.partition;
  b->channel = rec.channel;
  b->partition2 = rec.partition;
  b->start = rec.start - shift;
  b->end = rec.end - shift;
  b->duration = b->end - b->start;
  b->word16 = rec.word16;
  b->word20 = rec.word20;
  b->size = rec.size;
  b->path = path;
  b->text = rec.text;
  b->name = rec.name;
  b->root = root;
  return b;
}

IndexChoice ChooseIndexFile(const std::string& root, const char* trace00, const char* trace01) {
  IndexChoice choice;
  bool mark00 = false, mark01 = false;
  uint32_t word = 0;
  if (!ReadIndexHeader(root, "INDEX00.RQM", &word)) return choice;
  vyx::DebugPrintf(trace00, word);
  mark00 = word == kTableMark;
  if (!ReadIndexHeader(root, "INDEX01.RQM", &word)) return choice;
  vyx::DebugPrintf(trace01, word);
  mark01 = word == kTableMark;

  const char* name = mark01 ? "INDEX01.RQM" : "INDEX00.RQM";
  std::optional<std::string> found = vyx::FindFileNoCase(root, name);
  if (!found) return choice;
  choice.path = *found;
  choice.layout = (mark00 || mark01) ? IndexLayout::Table : IndexLayout::Legacy;
  return choice;
}

bool WalkTableIndex(const std::string& path, const std::function<void(uint32_t, const BlockIndexRecord&)>& visit,
                    uint32_t* cut) {
  ReadOnlyFile f;
  if (!f.Open(path)) return false;
  uint8_t head[kIndexHeaderSize];
  if (!f.ReadExact(0, head, sizeof head)) return false;
  std::vector<uint8_t> table(kTableBytes);
  long long got = f.ReadSome(kIndexAreaSize, table.data(), table.size());
  if (got <= static_cast<long long>(kTableHeaderSize)) return true;
  // Only slots that the file holds in full.
  const size_t records = static_cast<size_t>(got) - kTableHeaderSize;
  uint32_t slots = static_cast<uint32_t>(records / kRecordSize);
  for (uint32_t j = 0; j < slots; ++j) {
    visit(j, BlockIndexRecord::Parse(table.data() + kTableHeaderSize + j * kRecordSize));
  }
  // A slot begun but cut off by the end of the file: an entry was there
  // unless all of it that is left is zero.
  const uint8_t* rest = table.data() + kTableHeaderSize + static_cast<size_t>(slots) * kRecordSize;
  const uint8_t* end = table.data() + kTableHeaderSize + records;
  if (cut && std::any_of(rest, end, [](uint8_t b) { return b != 0; })) ++*cut;
  return true;
}

namespace {

// The times of a block: both set (a time of 0 or all ones is a wiped or
// erased word, never a recording), the end not before the start and at most
// five hours after it. A block of zero length (less than a second) is one.
bool TimesOfABlock(uint32_t start, uint32_t end) {
  auto set = [](uint32_t t) { return t != 0 && t != UINT32_MAX; };
  return set(start) && set(end) && end >= start && end - start <= kMaxBlockSeconds;
}

}  // namespace

std::string RecordBlockPath(FolderNames& names, const BlockIndexRecord& rec, uint32_t lastChannel,
                            uint32_t* unreadable) {
  const bool sound = rec.channel <= lastChannel && TimesOfABlock(rec.start, rec.end);
  std::string path = sound ? names.Find(rec.name + ".rqm") : std::string();
  if (path.empty() && unreadable) ++*unreadable;
  return path;
}

std::string TableRecordPath(FolderNames& names, const BlockIndexRecord& rec, uint32_t* unreadable) {
  if (rec.valid == 0) return {};
  return RecordBlockPath(names, rec, UINT32_MAX, unreadable);
}

std::string LegacyRecordPath(FolderNames& names, const BlockIndexRecord& rec, uint32_t channelCount,
                             uint32_t* unreadable) {
  return RecordBlockPath(names, rec, channelCount, unreadable);
}

bool WalkLegacyIndex(const std::string& path,
                     const std::function<void(uint32_t, uint32_t, const BlockIndexRecord&)>& visit, uint32_t* cut) {
  ReadOnlyFile f;
  if (!f.Open(path)) return false;
  uint8_t head[kLegacyHeadSize];
  if (!f.ReadExact(0, head, sizeof head)) return false;
  const uint32_t channelCount = vyx::ReadLE32(head);
  const int32_t rings = static_cast<int32_t>(channelCount);
  std::vector<uint8_t> ring(kTableBytes);
  for (int32_t c = 0; c < rings; ++c) {
    // 64-bit offsets: a large count must not wrap back into the file.
    const uint64_t pos = (static_cast<uint64_t>(c) + 1) * kIndexAreaSize;
    if (pos + kTableHeaderSize > f.Size()) break;  // later rings lie further out
    long long got = f.ReadSome(pos, ring.data(), ring.size());
    if (got < static_cast<long long>(kTableHeaderSize)) break;
    const int32_t total = static_cast<int32_t>(vyx::ReadLE32(ring.data()));
    const uint32_t first = vyx::ReadLE32(ring.data() + 8);
    VYXDISK_TRACE("read channel:%d, total:%d, pos:0x%x\n", c, total, static_cast<unsigned>(pos));
    const size_t present = static_cast<size_t>(got);
    for (int32_t j = 0; j < total && j < static_cast<int32_t>(kSlots); ++j) {
      const uint32_t slot = static_cast<uint32_t>((static_cast<uint64_t>(first) + static_cast<uint32_t>(j)) % kSlots);
      const size_t at = kTableHeaderSize + static_cast<size_t>(slot) * kRecordSize;
      if (at + kRecordSize > present) {  // not in the file in full
        if (cut) ++*cut;
        continue;
      }
      visit(static_cast<uint32_t>(c), channelCount, BlockIndexRecord::Parse(ring.data() + at));
    }
  }
  return true;
}

std::string FormatLocalTime(uint32_t t) {
  // Lists format thousands of times a second apart: the local hour is
  // looked up once, and kept while the UTC offset stays the same over it.
  struct Hour {
    int64_t from = 1, to = 0;  // [from, to): times of the hour formatted in `prefix`
    std::string prefix;        // "%Y-%m-%d %H:"
    long zone = 0;             // the time zone it was made in
    std::string names;
  };
  thread_local Hour hour;
  const bool sameZone = hour.zone == timezone && hour.names == tzname[0];
  if (!sameZone || t < hour.from || t >= hour.to) {
    time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    if (!localtime_r(&tt, &tmv)) return {};
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
    const int64_t from = static_cast<int64_t>(t) - tmv.tm_min * 60 - tmv.tm_sec;
    time_t last = static_cast<time_t>(from + 3599);
    struct tm lastTm;
    if (n < 6 || !localtime_r(&last, &lastTm) || lastTm.tm_gmtoff != tmv.tm_gmtoff || lastTm.tm_hour != tmv.tm_hour)
      return std::string(buf, n);
    hour.from = from;
    hour.to = from + 3600;
    hour.prefix.assign(buf, n - 5);
    hour.zone = timezone;
    hour.names = tzname[0];
  }
  const uint32_t inHour = static_cast<uint32_t>(t - hour.from);
  std::string out = hour.prefix;
  const char ms[5] = {static_cast<char>('0' + inHour / 600), static_cast<char>('0' + inHour / 60 % 10), ':',
                      static_cast<char>('0' + inHour % 60 / 10), static_cast<char>('0' + inHour % 10)};
  out.append(ms, sizeof ms);
  return out;
}

}  // namespace vyxdisk
