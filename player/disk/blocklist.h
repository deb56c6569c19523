#pragma once
// The window-free rules of the two block-file dialogs: which blocks of a
// partition table the list shows and with which times, the order in which
// selected rows are played and the pane cap, the calendar's day marks, the
// play-by-time range check, and the look-ups the play control makes in the
// current span list.
#include <cstdint>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "player/disk/blockindex.h"
#include "player/disk/timespan.h"

namespace vyxdisk {

// At most this many recordings play at once, one per pane.
constexpr size_t kMaxPanes = 16;
// The longest range the play-by-time dialog searches: three days.
constexpr uint32_t kMaxSearchSeconds = 259200;

// Raw block times at or before this limit are shown and compared as they
// are; later ones lose the recorder's 8 hours. The limit is 1970-01-01
// 16:00:00 local time (28800 on a machine set to UTC+8).
uint32_t RawTimeLimit();

struct ShownTimes {
  uint32_t start = 0;
  uint32_t end = 0;
};
ShownTimes TimesToShow(const TBlockFileTable& block, uint32_t rawLimit);

// One row of the block list: the block it lists and the times it shows.
struct BlockRow {
  const TBlockFileTable* block = nullptr;
  ShownTimes times;
};

// The rows of a partition table for a channel entry (0 all channels, k
// channel k - 1) and a range: blocks lying wholly inside [start, end], in
// table order.
std::vector<BlockRow> FilterBlocks(const BlockTable& table, int channelEntry, uint32_t start, uint32_t end,
                                   uint32_t rawLimit);

// The eight column texts of row `index` (0-based): number, partition,
// channel, start, end, size, duration ("%D %H:%M:%S"), block name.
std::vector<std::string> BlockRowTexts(int index, const BlockRow& row);
// "%D %H:%M:%S" of a span of seconds: whole days, then the time of day.
std::string FormatDaysSpan(uint32_t seconds);

// A selected row of the block list: the number it shows and its block.
struct BFTINFO {
  int row = 0;
  const TBlockFileTable* block = nullptr;
};
// The blocks of the selected rows in ascending row number (equal numbers in
// the order given), at most kMaxPanes; `capped` tells that rows were left out.
std::vector<BFTINFO> OrderForPlay(const std::vector<BFTINFO>& selected, bool* capped);

// The day marks of a month calendar. The calendar shows `first` to `last`
// (local dates, partial months included); only the month shown in full gets
// marks: the month of `first` when it is the 1st, else the next one, held in
// state entry 0 or 1 accordingly.
struct LocalDate {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
};
struct DayMarks {
  int entry = 0;  // state entry of the marked month
  int year = 0;   // the marked month
  int month = 0;
  uint32_t mask = 0;  // bit d - 1 for day d
};
DayMarks MarkDays(const LocalDate& first, const std::vector<uint32_t>& blockStarts);
// Local date of a time, and local midnight of a date.
LocalDate LocalDateOf(uint32_t t);
uint32_t LocalMidnight(const LocalDate& d);
// Local time of a date and a time of day.
uint32_t LocalTimeOf(const LocalDate& d, int hour, int minute, int second);
// Block starts of every span of a list.
std::vector<uint32_t> BlockStarts(const CTimeSpanRecList& spans);

// The play-by-time dialog's range check.
enum class RangeCheck { Ok, NotBefore, TooLong };
RangeCheck CheckSearchRange(uint32_t start, uint32_t end);

// The number the lists show for a span's channel: a span keeps the block's
// 32-bit channel in a signed word, which this reads back unwrapped.
uint64_t SpanChannelNumber(const CTimeSpanRec& span);

// Spans of the selected rows, one per channel (the first met), in ascending
// channel order; the caller opens at most kMaxPanes of them.
std::vector<CTimeSpanRec*> SpansByChannel(const std::vector<CTimeSpanRec*>& selected);

// In a span list: the path of the first block of `channel` whose start <=
// time <= end; false (path untouched) when there is none.
bool FindBlockFilePath(const CTimeSpanRecList* spans, int channel, uint32_t time, std::string* path);
// The effective range of `channel`'s span; false (outputs untouched) when none.
bool FindChannelSpan(const CTimeSpanRecList* spans, int channel, uint32_t* start, uint32_t* end);

// What a block dialog says of index entries that could not be read: a line
// per disk, "<root>：N个索引条目无法读取，其录像未列出"; "" when there are none.
std::string IndexDamageText(const std::vector<IndexDamage>& damage);

// Disk roots that appeared and disappeared between two listings.
struct RootChanges {
  std::vector<std::string> added;
  std::vector<std::string> removed;
};
RootChanges DiffRoots(const std::vector<std::string>& before, const std::vector<std::string>& now);
// True when the folder holds a recorder index file (INDEX00.RQM or
// INDEX01.RQM, in any letter case) at its top.
bool HoldsRecorderIndex(const std::string& root);
// The roots that hold an index file first, each group in its given order.
std::vector<std::string> RecorderDisksFirst(std::vector<std::string> roots,
                                            const std::function<bool(const std::string&)>& holdsIndex);
// The recorder roots a user can pick now: mounted disks and the folders of
// VYX_RECORDER_ROOTS that exist, the recorder disks among them first.
std::vector<std::string> AvailableRoots();

}  // namespace vyxdisk
