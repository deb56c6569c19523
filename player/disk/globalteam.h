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
#include <thread>
#include <vector>

#include "player/disk/blockindex.h"
#include "player/disk/timespan.h"
#include "common/vyxlock/vyxlock.h"

class GlobalTeam {
 public:
  GlobalTeam();
  // Returns at once, also while a read waits on a disk that hangs (see Clear).
  ~GlobalTeam();
  GlobalTeam(const GlobalTeam&) = delete;
  GlobalTeam& operator=(const GlobalTeam&) = delete;

  // The program's one table.
  static GlobalTeam& Instance();

  // What one disk root's read found.
  struct RootIndex {
    bool folder = false;    // the root is a folder
    bool recorder = false;  // it holds a recorder index
    vyxdisk::BlockTable blocks;
    uint32_t unreadable = 0;  // index entries naming a block that could not be read
  };
  // Reads the index of one disk root (a folder path without trailing '/');
  // waits for the disk.
  static RootIndex ReadRoot(const std::string& root);

  // Lists the disk roots and reads each listed root's index on a thread of
  // its own, returning at once: a disk that hangs holds up only its own
  // read. A root no longer listed leaves the table at once; a root whose
  // read is still under way is not read again; a root read before keeps its
  // rows until its new read answers. `again`: roots that answered before
  // are read again (a rescan); otherwise only roots never read, and those
  // found to be no recorder disk, are (a look for disks that came).
  void StartScan(bool again = true);
  // Reads every disk root once and waits for them all; does nothing more
  // until Clear() (tools and tests: a disk that hangs holds this up).
  void ScanDisks();
  // Frees every block and forgets the scan. A read under way ends unseen:
  // nothing waits for one that hangs (the process's reaper joins it).
  void Clear();
  // Told on a read's thread each time a root's read answers; never for a
  // read dropped (by Clear or StartScan) before it answered.
  void SetReadSink(std::function<void()> sink);

  // Spans of the blocks that overlap [start, end): one per channel, ascending
  // by channel. channel -1 means all channels, any other value the 0-based
  // channel it gives (every 32-bit channel can be asked for, 4294967295 too);
  // a null or empty root all disks. Only disks whose read has answered.
  std::unique_ptr<CTimeSpanRecList> QueryTimeSpans(uint32_t start, uint32_t end, int64_t channel, const char* root);

  static bool Overlaps(uint32_t blockStart, uint32_t blockEnd, uint32_t start, uint32_t end) {
    return blockEnd > start && blockStart < end;
  }
  static bool FileExists(const char* path);
  static std::string FormatTime(uint32_t t);

  // The disks whose index has entries that could not be read, with how
  // many, from the reads that answered.
  std::vector<vyxdisk::IndexDamage> UnreadableEntries();
  // The roots listed whose read has not answered yet, in listing order.
  std::vector<std::string> RootsReading();
  // The roots that answered as folders, those holding a recorder index
  // first, each group in listing order.
  std::vector<std::string> AnsweredRoots();

  bool IsScanned();
  size_t BlockCount();
  // Copies of the table's blocks, in table order.
  std::vector<TBlockFileTable> Snapshot();

  // Replaces the list of disk roots a scan walks (tests); an empty function
  // restores the default, ListRecorderRoots.
  void SetRootLister(std::function<std::vector<std::string>()> lister);
  // Replaces how a root is read (tests); an empty function restores ReadRoot.
  void SetRootReader(std::function<RootIndex(const std::string&)> reader);

 private:
  struct Read;
  struct Root {
    std::string root;
    bool answered = false;
    RootIndex index;
    std::shared_ptr<Read> read;  // under way, or answered and not taken yet
    std::thread thread;
  };
  // Takes the results of the reads that answered into the table (lock held).
  void Collect();
  void Rebuild();
  // Ends a read: joined when it answered, else left to the reaper.
  static void Drop(Root& r);

  CVYXCriticalSection m_lock;
  std::vector<Root> m_roots;                     // listing order
  std::vector<const TBlockFileTable*> m_blocks;  // of every answered root, in table order
  bool m_scanned = false;
  std::function<std::vector<std::string>()> m_lister;
  std::function<RootIndex(const std::string&)> m_reader;
  std::shared_ptr<std::function<void()>> m_sink;
};

namespace vyxdisk {

// Mount points of block-device file systems a recorder disk can carry, from
// the text of /proc/self/mounts.
std::vector<std::string> MountedDiskRoots(const std::string& mountsText);
// Mount points of /proc/self/mounts, then the folders of VYX_RECORDER_ROOTS,
// each once.
std::vector<std::string> ListRecorderRoots();

}  // namespace vyxdisk
