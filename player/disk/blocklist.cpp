/*
 * Turns recorder block tables and span lists into what the block-file dialogs show and play, and
 * lists the disks they read from. FilterBlocks builds list rows, shifting times through
 * TimesToShow against the limit RawTimeLimit gives, and BlockRowTexts makes each row's column
 * texts. OrderForPlay and SpansByChannel pick what is played, and FindBlockFilePath and
 * FindChannelSpan look up one channel of a span list. The calendar takes raw starts from
 * BlockStarts and marks them with MarkDays, which dates each one with LocalDateOf. AvailableRoots
 * keeps the root folders that exist, recorder disks first.
 */
#include "player/disk/blocklist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/base/fileutil.h"
#include "player/disk/globalteam.h"

namespace vyxdisk {

// mktime reads the local zone on every call, so the limit follows the machine's setting; on a UTC
// machine it is 16 * 3600 = 57600. A zone where that moment falls before the epoch gives a
// negative value, which is clamped to 0.
uint32_t RawTimeLimit() {
  struct tm t {};
  t.tm_year = 70;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_hour = 16;
  t.tm_isdst = -1;
  const time_t v = mktime(&t);
  return v < 0 ? 0 : static_cast<uint32_t>(v);
}

// The choice rests on start alone and both ends move by the same shift, so a block whose start is
// at or below the limit keeps a raw end even when that end is past it.
ShownTimes TimesToShow(const TBlockFileTable& block, uint32_t rawLimit) {
  if (block.start <= rawLimit) return {block.start, block.end};
  return {block.start - kDiskTimeShift, block.end - kDiskTimeShift};
}

std::vector<BlockRow> FilterBlocks(const BlockTable& table, int channelEntry, uint32_t start, uint32_t end,
                                   uint32_t rawLimit) {
  std::vector<BlockRow> rows;
  for (const auto& b : table) {
    if (!b) continue;
    // Entry 0 or below takes every channel; entry 3 keeps only blocks of channel 2.
    if (channelEntry > 0 && b->channel != static_cast<uint32_t>(channelEntry - 1)) continue;
    const ShownTimes t = TimesToShow(*b, rawLimit);
    // The range test uses shown times, so start and end must be in the shifted scale. A block only
    // partly inside the range is dropped. The stored pointer is valid only while the table's entry
    // lives.
    if (start <= t.start && end >= t.end) rows.push_back({b.get(), t});
  }
  return rows;
}

// Days are neither padded nor capped: 90061 seconds gives "1 01:01:01".
std::string FormatDaysSpan(uint32_t seconds) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%u %02u:%02u:%02u", seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60,
                seconds % 60);
  return buf;
}

std::vector<std::string> BlockRowTexts(int index, const BlockRow& row) {
  const TBlockFileTable& b = *row.block;
  auto num = [](unsigned long long v) { return std::to_string(v); };
  // Row and channel are shown 1-based. Adding 1ull widens before adding, so a channel of
  // 4294967295 shows as 4294967296 instead of wrapping to 0.
  return {
      std::to_string(index + 1),      num(b.partition), num(b.channel + 1ull),      FormatLocalTime(row.times.start),
      FormatLocalTime(row.times.end), num(b.size),      FormatDaysSpan(b.duration), b.name};
}

std::vector<BFTINFO> OrderForPlay(const std::vector<BFTINFO>& selected, bool* capped) {
  std::vector<BFTINFO> order = selected;
  // The stable sort keeps rows with equal numbers in the order given, and the cap below comes
  // after sorting, so the lowest row numbers survive.
  std::stable_sort(order.begin(), order.end(), [](const BFTINFO& a, const BFTINFO& b) { return a.row < b.row; });
  const bool over = order.size() > kMaxPanes;
  if (over) order.resize(kMaxPanes);
  // capped may be null when the caller does not need to know.
  if (capped) *capped = over;
  return order;
}

LocalDate LocalDateOf(uint32_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm v {};
  localtime_r(&tt, &v);
  return {v.tm_year + 1900, v.tm_mon + 1, v.tm_mday};
}

uint32_t LocalTimeOf(const LocalDate& d, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  const time_t v = mktime(&t);
  // tm_isdst -1 lets mktime choose daylight time itself, and mktime normalises out-of-range
  // fields; a result before the epoch clamps to 0.
  return v < 0 ? 0 : static_cast<uint32_t>(v);
}

uint32_t LocalMidnight(const LocalDate& d) { return LocalTimeOf(d, 0, 0, 0); }

DayMarks MarkDays(const LocalDate& first, const std::vector<uint32_t>& blockStarts) {
  DayMarks marks;
  marks.year = first.year;
  marks.month = first.month;
  // A calendar that starts mid-month shows the next month in full, so that month is marked and
  // state entry 1 holds it; month 12 rolls to month 1 of the following year.
  if (first.day != 1) {
    marks.entry = 1;
    if (++marks.month > 12) {
      marks.month = 1;
      ++marks.year;
    }
  }
  for (uint32_t s : blockStarts) {
    const LocalDate d = LocalDateOf(s);
    // Starts in other months are ignored; day 5 sets bit 4 (value 16). The day check keeps the
    // shift inside 32 bits.
    if (d.year == marks.year && d.month == marks.month && d.day >= 1 && d.day <= 31) marks.mask |= 1u << (d.day - 1);
  }
  return marks;
}

std::vector<uint32_t> BlockStarts(const CTimeSpanRecList& spans) {
  std::vector<uint32_t> starts;
  for (const auto& s : spans)
    for (const auto& b : s->Blocks()) starts.push_back(b->start);
  return starts;
}

RangeCheck CheckSearchRange(uint32_t start, uint32_t end) {
  // Equal start and end count as NotBefore; checking this first also keeps end - start below from
  // wrapping.
  if (start >= end) return RangeCheck::NotBefore;
  // A span of exactly kMaxSearchSeconds passes; one second more is TooLong.
  if (end - start > kMaxSearchSeconds) return RangeCheck::TooLong;
  return RangeCheck::Ok;
}

uint64_t SpanChannelNumber(const CTimeSpanRec& span) { return ShownChannel(static_cast<uint32_t>(span.GetChannel())); }

std::vector<CTimeSpanRec*> SpansByChannel(const std::vector<CTimeSpanRec*>& selected) {
  std::map<int32_t, CTimeSpanRec*> byKey;
  for (CTimeSpanRec* s : selected)
    if (s) byKey.emplace(s->GetKey(), s);  // a channel met before keeps its span
  // The map orders by key, so the output is in ascending key order whatever order the selection
  // had.
  std::vector<CTimeSpanRec*> out;
  for (const auto& [key, span] : byKey) out.push_back(span);
  return out;
}

namespace {

// Returns the first span in the list with that channel; a null list finds nothing.
const CTimeSpanRec* SpanOf(const CTimeSpanRecList* spans, int channel) {
  if (!spans) return nullptr;
  for (const auto& s : *spans)
    if (s->GetChannel() == channel) return s.get();
  return nullptr;
}

}  // namespace

bool FindBlockFilePath(const CTimeSpanRecList* spans, int channel, uint32_t time, std::string* path) {
  const CTimeSpanRec* span = SpanOf(spans, channel);
  if (!span || !path) return false;
  for (const auto& b : span->Blocks()) {
    // Both bounds are inclusive and compared against raw block times; when blocks overlap, the
    // first in the span's order wins.
    if (b->start <= time && time <= b->end) {
      *path = b->path;
      return true;
    }
  }
  return false;
}

bool FindChannelSpan(const CTimeSpanRecList* spans, int channel, uint32_t* start, uint32_t* end) {
  const CTimeSpanRec* span = SpanOf(spans, channel);
  if (!span || !start || !end) return false;
  span->GetSpan(*start, *end);
  return true;
}

std::string IndexDamageText(const std::vector<IndexDamage>& damage) {
  std::string text;
  for (const IndexDamage& d : damage) {
    // Disks with no unreadable entries get no line, and lines are joined without a trailing
    // newline.
    if (d.entries == 0) continue;
    if (!text.empty()) text += "\n";
    text += d.root + "：" + std::to_string(d.entries) + "个索引条目无法读取，其录像未列出";
  }
  return text;
}

RootChanges DiffRoots(const std::vector<std::string>& before, const std::vector<std::string>& now) {
  RootChanges c;
  // Lookups are linear, so the cost is quadratic in the root count; a root listed twice in one
  // list and absent from the other is reported twice.
  for (const auto& r : now)
    if (std::find(before.begin(), before.end(), r) == before.end()) c.added.push_back(r);
  for (const auto& r : before)
    if (std::find(now.begin(), now.end(), r) == now.end()) c.removed.push_back(r);
  return c;
}

bool HoldsRecorderIndex(const std::string& root) {
  return vyx::FindFileNoCase(root, "INDEX00.RQM").has_value() || vyx::FindFileNoCase(root, "INDEX01.RQM").has_value();
}

std::vector<std::string> RecorderDisksFirst(std::vector<std::string> roots,
                                            const std::function<bool(const std::string&)>& holdsIndex) {
  // stable_partition keeps each group in its given order.
  std::stable_partition(roots.begin(), roots.end(), holdsIndex);
  return roots;
}

std::vector<std::string> AvailableRoots() {
  std::vector<std::string> roots;
  for (auto& r : ListRecorderRoots()) {
    struct stat st;
    // stat follows links, so a link to a folder counts; a missing root or one that is not a folder
    // is dropped.
    if (::stat(r.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) roots.push_back(std::move(r));
  }
  return RecorderDisksFirst(std::move(roots), HoldsRecorderIndex);
}

}  // namespace vyxdisk
