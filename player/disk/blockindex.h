#pragma once
// Recorder-disk index files and the in-memory block record.
//
// A recorder disk carries INDEX00.RQM and INDEX01.RQM at its root. A file
// whose header word at offset 32 is 0x8765 is in the table layout (2048
// record slots at 1 MiB); any other file is in the legacy layout (a channel
// count, then one ring of 2048 slots per channel at (c + 1) MiB). Every record
// is 100 bytes and names a block file <root>/<name>.rqm.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vyxdisk {

constexpr uint32_t kTableMark = 0x8765;
constexpr size_t kIndexHeaderSize = 48;
constexpr size_t kIndexMarkOffset = 32;
constexpr size_t kLegacyHeadSize = 41;
constexpr uint64_t kIndexAreaSize = 0x100000;  // table and each legacy ring start on a 1 MiB step
constexpr size_t kTableHeaderSize = 12;        // IndexTableHeader and ChannelRingHeader
constexpr size_t kRecordSize = 100;
constexpr uint32_t kSlots = 2048;
constexpr size_t kTableBytes = kTableHeaderSize + kSlots * kRecordSize;  // 204,812
// The longest block a recorder writes (five hours); an entry claiming more
// is damaged.
constexpr uint32_t kMaxBlockSeconds = 18000;
// Disk times are the recorder's UTC+8 wall clock counted as UTC.
constexpr uint32_t kDiskTimeShift = 28800;

// One 100-byte index record. Texts are converted to UTF-8 (code page 936
// when they are not ASCII).
struct BlockIndexRecord {
  uint32_t channel = 0;
  uint32_t partition = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t word16 = 0;
  uint32_t word20 = 0;
  uint32_t size = 0;
  uint32_t valid = 0;
  std::string text;
  std::string name;

  static BlockIndexRecord Parse(const uint8_t* p);
};

// One recorded block of one channel.
struct TBlockFileTable {
  uint32_t recordNo = 0;  // table slot, or the legacy ring it came from
  uint32_t partition = 0;
  uint32_t channel = 0;  // 0-based
  uint32_t partition2 = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t word16 = 0;
  uint32_t word20 = 0;
  uint32_t duration = 0;  // end - start of the stored times
  uint32_t size = 0;      // bytes, as the index gives it
  std::string path;       // full path of the block file
  std::string text;
  std::string name;
  std::string root;  // the disk root the block was found on
};

using BlockTable = std::vector<std::unique_ptr<TBlockFileTable>>;

// Index entries of one disk that name a block but cannot be read: a damaged
// entry, or one whose block file is gone. Its recording is not listed.
struct IndexDamage {
  std::string root;
  uint32_t entries = 0;
};

class FolderNames;

// A block record of the table: times moved back by `shift` seconds.
std::unique_ptr<TBlockFileTable> MakeBlock(uint32_t recordNo, const BlockIndexRecord& rec, uint32_t shift,
                                           const std::string& path, const std::string& root);

enum class IndexLayout { None, Legacy, Table };

struct IndexChoice {
  IndexLayout layout = IndexLayout::None;
  std::string path;  // the chosen index file as found on disk
};

// Looks at both index files of `root` and picks the file and its layout:
// INDEX01 when it is marked, else INDEX00 (table layout when marked, else
// legacy). Both files must exist and give a full 48-byte header, else None.
// `trace00` and `trace01` are printf formats taking the header word.
IndexChoice ChooseIndexFile(const std::string& root, const char* trace00, const char* trace01);

// Walks a table-layout index. `visit` sees every slot present in full in the
// file, in slot order; a damaged slot never stops the walk. `cut` (when
// given) counts a slot the file ends inside of that holds anything. False
// when the file cannot be opened or its header is short.
bool WalkTableIndex(const std::string& path, const std::function<void(uint32_t slot, const BlockIndexRecord&)>& visit,
                    uint32_t* cut = nullptr);

// Walks a legacy-layout index: rings in order, each ring's records from its
// first slot on, at most 2048 per ring. Rings and records that the file does
// not hold in full are not visited; `cut` (when given) counts the records a
// ring claims that the file does not hold in full. False when the file cannot
// be opened or its first 41 bytes are short.
bool WalkLegacyIndex(const std::string& path,
                     const std::function<void(uint32_t ring, uint32_t channelCount, const BlockIndexRecord&)>& visit,
                     uint32_t* cut = nullptr);

// The one rule by which both layouts list an index record. A record in use
// that cannot be read is not listed and `unreadable` (when given) counts it:
// its block file is missing; its channel is above `lastChannel`; or its times
// are none a recorded block has (0 or all ones, the end before the start,
// more than five hours long). The block file's name is only a name: recorders
// name their files as they like (by a sequence number, in UTC, channels
// counted from 0), so nothing is read from it.
// Returns the block file's path, or "" when the record is not listed.
std::string RecordBlockPath(FolderNames& names, const BlockIndexRecord& rec, uint32_t lastChannel,
                            uint32_t* unreadable);

// A table-layout record: a free slot (valid word 0) is no entry; one in use
// goes by RecordBlockPath, whatever its channel (the layout gives no channel
// count).
std::string TableRecordPath(FolderNames& names, const BlockIndexRecord& rec, uint32_t* unreadable);
// A legacy-layout record of a disk of `channelCount` channels (the legacy
// header's word, which the channel may equal).
std::string LegacyRecordPath(FolderNames& names, const BlockIndexRecord& rec, uint32_t channelCount,
                             uint32_t* unreadable);

// The number a list shows for a 0-based channel (channel + 1, never wrapped).
inline uint64_t ShownChannel(uint32_t channel) { return uint64_t{channel} + 1; }

// "%Y-%m-%d %H:%M:%S" in local time.
std::string FormatLocalTime(uint32_t t);

}  // namespace vyxdisk

using vyxdisk::TBlockFileTable;

// Debug trace with the source file and line.
#define VYXDISK_TRACE(fmt, ...) ::vyx::DebugPrintf("%s(%d): " fmt, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
