#pragma once
// The global block table: every block of every recorder disk found on the
// machine, times moved to table time (disk time - 28800 s), sorted by start.
//
// Recorder disks are looked for on the mounted block-device file systems and
// on the extra folders of VYX_RECORDER_ROOTS (colon-separated).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "player/disk/blockindex.h"
#include "player/disk/timespan.h"
#include "common/vyxlock/vyxlock.h"

class GlobalTeam {
 public:
  GlobalTeam();
  ~GlobalTeam();
  GlobalTeam(const GlobalTeam&) = delete;
  GlobalTeam& operator=(const GlobalTeam&) = delete;

  // The program's one table.
  static GlobalTeam& Instance();

  // Scans every disk root once; does nothing more until Clear().
  void ScanDisks();
  // Frees every block and forgets the scan.
  void Clear();
  // Reads the index of one disk root (a folder path without trailing '/').
  void ScanRoot(const std::string& root);
  // Read one index file in the table or the legacy layout and append the
  // accepted blocks. False when the file cannot be opened or its head is short.
  bool ReadIndexFile(const std::string& indexPath, const std::string& root);
  bool ReadLegacyIndexFile(const std::string& indexPath, const std::string& root);

  // Spans of the blocks that overlap [start, end): one per channel, ascending
  // by channel. channel -1 means all channels, any other value the 0-based
  // channel it gives (every 32-bit channel can be asked for, 4294967295 too);
  // a null or empty root all disks.
  std::unique_ptr<CTimeSpanRecList> QueryTimeSpans(uint32_t start, uint32_t end, int64_t channel, const char* root);

  static bool Overlaps(uint32_t blockStart, uint32_t blockEnd, uint32_t start, uint32_t end) {
    return blockEnd > start && blockStart < end;
  }
  static bool FileExists(const char* path);
  static std::string FormatTime(uint32_t t);

  // The disks whose index has entries that could not be read, with how
  // many, from the scans since Clear.
  std::vector<vyxdisk::IndexDamage> UnreadableEntries();

  bool IsScanned() const { return m_scanned; }
  size_t BlockCount();
  // Copies of the table's blocks, in table order.
  std::vector<TBlockFileTable> Snapshot();

  // Replaces the list of disk roots ScanDisks walks (tests); an empty
  // function restores the default, ListRecorderRoots.
  void SetRootLister(std::function<std::vector<std::string>()> lister);

 private:
  void NoteUnreadable(const std::string& root, uint32_t entries);

  CVYXCriticalSection m_lock;
  vyxdisk::BlockTable m_blocks;
  std::vector<vyxdisk::IndexDamage> m_damage;
  bool m_scanned = false;
  std::function<std::vector<std::string>()> m_lister;
};

namespace vyxdisk {

// Mount points of block-device file systems a recorder disk can carry, from
// the text of /proc/self/mounts.
std::vector<std::string> MountedDiskRoots(const std::string& mountsText);
// Mount points of /proc/self/mounts, then the folders of VYX_RECORDER_ROOTS,
// each once.
std::vector<std::string> ListRecorderRoots();

}  // namespace vyxdisk
