/*
 * Keeps one process-wide table of recorder blocks gathered from every listed disk root, and lists
 * those roots from the mount table and the environment. StartScan matches the listed roots against
 * the known ones, drops roots no longer listed and starts one thread per root that needs reading.
 * Each thread fills a shared Read and may call the read sink. Every query takes the table lock and
 * calls Collect first, which moves finished reads into their roots and has Rebuild re-sort the
 * block pointers by start. ScanDisks is the blocking form: it scans once and waits for every read.
 */
#include "player/disk/globalteam.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/base/debuglog.h"
#include "platform/base/reaper.h"
#include "player/disk/blocklist.h"
#include "player/disk/diskio.h"

using vyxdisk::BlockIndexRecord;

// One root's read, shared with its thread, which may outlive the table.
struct GlobalTeam::Read {
  std::mutex m;
  bool finished = false;
  // Set by Drop when the root leaves the table before its read finished; the thread then calls no
  // sink.
  bool dropped = false;
  RootIndex index;
};

GlobalTeam::GlobalTeam() = default;
GlobalTeam::~GlobalTeam() { Clear(); }

GlobalTeam& GlobalTeam::Instance() {
  static GlobalTeam team;
  return team;
}

// The finished flag is read and dropped is set under the read's lock, so the thread cannot finish
// unseen in between.
void GlobalTeam::Drop(Root& r) {
  if (!r.read) return;
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(r.read->m);
    finished = r.read->finished;
    if (!finished) r.read->dropped = true;
  }
  // Answered: the thread has at most its notice left to give.
  if (finished) r.thread.join();
  else vyx::Reaper::Process().Adopt(std::move(r.thread), r.read);
  // The root is left with no read and no thread, so a later Collect or Drop skips it.
  r.read.reset();
  r.thread = std::thread();
}

void GlobalTeam::Clear() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  for (Root& r : m_roots) Drop(r);
  m_roots.clear();
  m_blocks.clear();
  // Unset so the next ScanDisks scans again.
  m_scanned = false;
}

void GlobalTeam::SetRootLister(std::function<std::vector<std::string>()> lister) {
  CVYXLock guard(&m_lock);
  guard.Lock();
  m_lister = std::move(lister);
}

void GlobalTeam::SetRootReader(std::function<RootIndex(const std::string&)> reader) {
  CVYXLock guard(&m_lock);
  guard.Lock();
  m_reader = std::move(reader);
}

void GlobalTeam::SetReadSink(std::function<void()> sink) {
  CVYXLock guard(&m_lock);
  guard.Lock();
  // Each started thread copies this shared pointer, so a new sink reaches only reads started after
  // it; an empty sink is stored as none.
  m_sink = sink ? std::make_shared<std::function<void()>>(std::move(sink)) : nullptr;
}

void GlobalTeam::StartScan(bool again) {
  CVYXLock guard(&m_lock);
  guard.Lock();
  // Finished reads are taken first, so the roots moved below carry their latest index.
  Collect();
  // Listing reads no disk: the mount table and the environment.
  const std::vector<std::string> listed = m_lister ? m_lister() : vyxdisk::ListRecorderRoots();
  std::vector<Root> roots;
  roots.reserve(listed.size());
  for (const std::string& root : listed) {
    // A root still listed keeps its entry: its index, its answered flag and any read under way.
    auto known = std::find_if(m_roots.begin(), m_roots.end(), [&](const Root& r) { return r.root == root; });
    if (known != m_roots.end()) {
      roots.push_back(std::move(*known));
      m_roots.erase(known);
    } else {
      roots.emplace_back().root = root;
    }
  }
  // Roots not listed again are dropped; Rebuild below removes their blocks.
  for (Root& gone : m_roots) Drop(gone);
  m_roots = std::move(roots);
  for (Root& r : m_roots) {
    if (r.read) continue;  // under way
    // Without `again`, a root already read as a recorder is kept, while one that answered without
    // a recorder is read on every scan. A re-read root keeps its old blocks until Collect takes
    // the new index.
    if (r.answered && !again && r.index.recorder) continue;
    r.read = std::make_shared<Read>();
    // The thread holds copies of its Read, root, sink and reader and never touches the table, so
    // it may outlive it.
    r.thread = std::thread([read = r.read, root = r.root, sink = m_sink, reader = m_reader] {
      RootIndex index = reader ? reader(root) : ReadRoot(root);
      bool dropped = false;
      {
        std::lock_guard<std::mutex> lock(read->m);
        read->finished = true;
        read->index = std::move(index);
        dropped = read->dropped;
      }
      // Told under no lock: a Drop that finds the read finished joins this
      // thread, so nothing is told after it returns.
      if (!dropped && sink && *sink) (*sink)();
    });
  }
  m_scanned = true;
  Rebuild();
}

void GlobalTeam::ScanDisks() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  // Only the first call after construction or Clear scans; later calls return at once.
  if (m_scanned) return;
  StartScan(true);
  // Every root has a read here, so after these joins Collect finds them all finished.
  for (Root& r : m_roots)
    if (r.thread.joinable()) r.thread.join();
  Collect();
}

void GlobalTeam::Collect() {
  bool changed = false;
  for (Root& r : m_roots) {
    if (!r.read) continue;
    {
      std::lock_guard<std::mutex> lock(r.read->m);
      if (!r.read->finished) continue;
      // Replaces the root's earlier index; Rebuild below drops the pointers into it.
      r.index = std::move(r.read->index);
    }
    // The thread has set finished and has at most the sink call left, so this join is short.
    if (r.thread.joinable()) r.thread.join();
    r.read.reset();
    r.answered = true;
    changed = true;
  }
  if (changed) Rebuild();
}

void GlobalTeam::Rebuild() {
  // m_blocks holds pointers into the answered roots' indexes, so it must be rebuilt whenever one
  // of them changes.
  m_blocks.clear();
  for (const Root& r : m_roots)
    if (r.answered)
      for (const auto& b : r.index.blocks) m_blocks.push_back(b.get());
  // Equal starts keep the listing's order of the disks and each index's own.
  std::stable_sort(m_blocks.begin(), m_blocks.end(), [](const auto* a, const auto* b) { return a->start < b->start; });
}

GlobalTeam::RootIndex GlobalTeam::ReadRoot(const std::string& root) {
  RootIndex out;
  struct stat st;
  // A root that is not a directory answers with no folder, no recorder and no blocks.
  out.folder = ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!out.folder) return out;
  const vyxdisk::IndexChoice choice = vyxdisk::ChooseIndexFile(
      root, "new index check index00.rqm ib_size: 0x%x", "new index check index01.rqm ib_size: 0x%x\r\n");
  // A chosen index means both index files are there: no second look.
  out.recorder = choice.layout != vyxdisk::IndexLayout::None || vyxdisk::HoldsRecorderIndex(root);
  // A recorder root without a usable index file answers with its flags and no blocks.
  if (choice.layout == vyxdisk::IndexLayout::None || !FileExists(choice.path.c_str())) return out;
  VYXDISK_TRACE("file path: %s", choice.path.c_str());
  vyxdisk::FolderNames names(root);
  auto add = [&](uint32_t recordNo, const BlockIndexRecord& rec, const std::string& path) {
    // Records given an empty path are not added as blocks.
    if (!path.empty()) out.blocks.push_back(vyxdisk::MakeBlock(recordNo, rec, vyxdisk::kDiskTimeShift, path, root));
  };
  // Table records are numbered by slot; legacy records are numbered by ring and also need the
  // channel count to make their path.
  if (choice.layout == vyxdisk::IndexLayout::Table) {
    vyxdisk::WalkTableIndex(
        choice.path,
        [&](uint32_t slot, const BlockIndexRecord& rec) {
          add(slot, rec, vyxdisk::TableRecordPath(names, rec, &out.unreadable));
        },
        &out.unreadable);
  } else {
    vyxdisk::WalkLegacyIndex(
        choice.path,
        [&](uint32_t ring, uint32_t channelCount, const BlockIndexRecord& rec) {
          add(ring, rec, vyxdisk::LegacyRecordPath(names, rec, channelCount, &out.unreadable));
        },
        &out.unreadable);
  }
  if (out.unreadable != 0) VYXDISK_TRACE("index of %s: %u entries cannot be read\n", root.c_str(), out.unreadable);
  return out;
}

std::vector<vyxdisk::IndexDamage> GlobalTeam::UnreadableEntries() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  Collect();
  std::vector<vyxdisk::IndexDamage> damage;
  for (const Root& r : m_roots)
    if (r.answered && r.index.unreadable != 0) damage.push_back({r.root, r.index.unreadable});
  return damage;
}

std::vector<std::string> GlobalTeam::RootsReading() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  Collect();
  std::vector<std::string> reading;
  for (const Root& r : m_roots)
    if (!r.answered) reading.push_back(r.root);
  return reading;
}

std::vector<std::string> GlobalTeam::AnsweredRoots() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  Collect();
  std::vector<std::string> roots;
  for (const Root& r : m_roots)
    if (r.answered && r.index.folder) roots.push_back(r.root);
  return vyxdisk::RecorderDisksFirst(std::move(roots), [&](const std::string& root) {
    return std::find_if(m_roots.begin(), m_roots.end(), [&](const Root& r) {
             return r.root == root && r.index.recorder;
           }) != m_roots.end();
  });
}

bool GlobalTeam::IsScanned() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  return m_scanned;
}

std::unique_ptr<CTimeSpanRecList> GlobalTeam::QueryTimeSpans(uint32_t start, uint32_t end, int64_t channel,
                                                             const char* root) {
  auto list = std::make_unique<CTimeSpanRecList>();
  std::string wanted = root ? root : "";
  while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
  CVYXLock guard(&m_lock);
  guard.Lock();
  Collect();
  for (const TBlockFileTable* b : m_blocks) {
    if (b->end < b->start) continue;  // a block that ends before it starts holds nothing
    if (!Overlaps(b->start, b->end, start, end)) continue;
    // A channel of -1 takes every channel.
    if (channel != -1 && channel != int64_t{b->channel}) continue;
    if (!wanted.empty() && b->root != wanted) continue;
    // Blocks are taken in table order, so each channel receives its blocks sorted by start.
    list->FindOrAdd(static_cast<int32_t>(b->channel))->AddBlock(b);
  }
  list->SetRange(start, end);
  list->SortByChannel();
  return list;
}

bool GlobalTeam::FileExists(const char* path) {
  struct stat st;
  // False for a null path; true for anything stat reaches, folders included.
  return path && ::stat(path, &st) == 0;
}

std::string GlobalTeam::FormatTime(uint32_t t) { return vyxdisk::FormatLocalTime(t); }

size_t GlobalTeam::BlockCount() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  Collect();
  return m_blocks.size();
}

// Copies the blocks so the caller keeps nothing that a later Collect or Clear can free.
std::vector<TBlockFileTable> GlobalTeam::Snapshot() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  Collect();
  std::vector<TBlockFileTable> out;
  out.reserve(m_blocks.size());
  for (const TBlockFileTable* b : m_blocks) out.push_back(*b);
  return out;
}

namespace vyxdisk {

namespace {

// Mount points escape blanks and a few other bytes as \ooo.
std::string UnescapeMountField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a backslash followed by three octal digits is decoded, and any other backslash is kept;
    // "disk\040one" gives "disk one".
    if (s[i] == '\\' && i + 3 < s.size() &&
        std::all_of(s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void AddOnce(std::vector<std::string>& roots, std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) return;
  if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
}

}  // namespace

std::vector<std::string> MountedDiskRoots(const std::string& mountsText) {
  static const char* const kTypes[] = {"vfat", "exfat", "ntfs", "ntfs3", "fuseblk",
                                       "ext2", "ext3",  "ext4", "xfs",   "btrfs"};
  std::vector<std::string> roots;
  std::istringstream in(mountsText);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    // Lines with fewer than three fields are skipped.
    if (!(fields >> device >> mountPoint >> type)) continue;
    // Only file systems on a block device: never network, optical or pseudo ones.
    if (device.rfind("/dev/", 0) != 0) continue;
    // The type must match one of these exactly, case included.
    if (std::none_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return type == t; })) continue;
    AddOnce(roots, UnescapeMountField(mountPoint));
  }
  return roots;
}

std::vector<std::string> ListRecorderRoots() {
  // An unreadable mounts file gives empty text and so no mounted roots.
  std::ifstream mounts("/proc/self/mounts");
  std::stringstream text;
  text << mounts.rdbuf();
  std::vector<std::string> roots = MountedDiskRoots(text.str());
  if (const char* extra = std::getenv("VYX_RECORDER_ROOTS")) {
    std::istringstream list(extra);
    std::string folder;
    while (std::getline(list, folder, ':')) AddOnce(roots, folder);
  }
  return roots;
}

}  // namespace vyxdisk
