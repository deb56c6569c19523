#include "player/disk/globalteam.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/base/debuglog.h"
#include "player/disk/diskio.h"

using vyxdisk::BlockIndexRecord;

GlobalTeam::GlobalTeam() = default;
GlobalTeam::~GlobalTeam() { Clear(); }

GlobalTeam& GlobalTeam::Instance() {
  static GlobalTeam team;
  return team;
}

void GlobalTeam::Clear() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  m_blocks.clear();
  m_damage.clear();
  m_scanned = false;
}

void GlobalTeam::SetRootLister(std::function<std::vector<std::string>()> lister) { m_lister = std::move(lister); }

void GlobalTeam::ScanDisks() {
  if (m_scanned) return;
  Clear();
  CVYXLock guard(&m_lock);
  guard.Lock();
  const std::vector<std::string> roots = m_lister ? m_lister() : vyxdisk::ListRecorderRoots();
  for (const std::string& root : roots) ScanRoot(root);
  std::stable_sort(m_blocks.begin(), m_blocks.end(), [](const auto& a, const auto& b) { return a->start < b->start; });
  m_scanned = true;
}

void GlobalTeam::ScanRoot(const std::string& root) {
  vyxdisk::IndexChoice choice = vyxdisk::ChooseIndexFile(root, "new index check index00.rqm ib_size: 0x%x",
                                                         "new index check index01.rqm ib_size: 0x%x\r\n");
  if (choice.layout == vyxdisk::IndexLayout::Table) {
    ReadIndexFile(choice.path, root);
  } else if (choice.layout == vyxdisk::IndexLayout::Legacy) {
    ReadLegacyIndexFile(choice.path, root);
  }
}

bool GlobalTeam::ReadIndexFile(const std::string& indexPath, const std::string& root) {
  if (!FileExists(indexPath.c_str())) return false;
  VYXDISK_TRACE("file path: %s", indexPath.c_str());
  vyxdisk::FolderNames names(root);
  CVYXLock guard(&m_lock);
  guard.Lock();
  uint32_t unreadable = 0;
  const bool read = vyxdisk::WalkTableIndex(
      indexPath,
      [&](uint32_t slot, const BlockIndexRecord& rec) {
        std::string path = vyxdisk::TableRecordPath(names, rec, &unreadable);
        if (!path.empty()) m_blocks.push_back(vyxdisk::MakeBlock(slot, rec, vyxdisk::kDiskTimeShift, path, root));
      },
      &unreadable);
  NoteUnreadable(root, unreadable);
  return read;
}

bool GlobalTeam::ReadLegacyIndexFile(const std::string& indexPath, const std::string& root) {
  if (!FileExists(indexPath.c_str())) return false;
  vyxdisk::FolderNames names(root);
  CVYXLock guard(&m_lock);
  guard.Lock();
  uint32_t unreadable = 0;
  const bool read = vyxdisk::WalkLegacyIndex(
      indexPath,
      [&](uint32_t ring, uint32_t channelCount, const BlockIndexRecord& rec) {
        std::string path = vyxdisk::LegacyRecordPath(names, rec, channelCount, &unreadable);
        if (!path.empty()) m_blocks.push_back(vyxdisk::MakeBlock(ring, rec, vyxdisk::kDiskTimeShift, path, root));
      },
      &unreadable);
  NoteUnreadable(root, unreadable);
  return read;
}

void GlobalTeam::NoteUnreadable(const std::string& root, uint32_t entries) {
  if (entries == 0) return;
  VYXDISK_TRACE("index of %s: %u entries cannot be read\n", root.c_str(), entries);
  for (vyxdisk::IndexDamage& d : m_damage) {
    if (d.root == root) {
      d.entries += entries;
      return;
    }
  }
  m_damage.push_back({root, entries});
}

std::vector<vyxdisk::IndexDamage> GlobalTeam::UnreadableEntries() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  return m_damage;
}

std::unique_ptr<CTimeSpanRecList> GlobalTeam::QueryTimeSpans(uint32_t start, uint32_t end, int64_t channel,
                                                             const char* root) {
  auto list = std::make_unique<CTimeSpanRecList>();
  std::string wanted = root ? root : "";
  while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
  CVYXLock guard(&m_lock);
  guard.Lock();
  for (const auto& b : m_blocks) {
    if (b->end < b->start) continue;  // a block that ends before it starts holds nothing
    if (!Overlaps(b->start, b->end, start, end)) continue;
    if (channel != -1 && channel != int64_t{b->channel}) continue;
    if (!wanted.empty() && b->root != wanted) continue;
    list->FindOrAdd(static_cast<int32_t>(b->channel))->AddBlock(b.get());
  }
  list->SetRange(start, end);
  list->SortByChannel();
  return list;
}

bool GlobalTeam::FileExists(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0;
}

std::string GlobalTeam::FormatTime(uint32_t t) { return vyxdisk::FormatLocalTime(t); }

size_t GlobalTeam::BlockCount() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  return m_blocks.size();
}

std::vector<TBlockFileTable> GlobalTeam::Snapshot() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  std::vector<TBlockFileTable> out;
  out.reserve(m_blocks.size());
  for (const auto& b : m_blocks) out.push_back(*b);
  return out;
}

namespace vyxdisk {

namespace {

// Mount points escape blanks and a few other bytes as \ooo.
std::string UnescapeMountField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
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
    if (!(fields >> device >> mountPoint >> type)) continue;
    // Only file systems on a block device: never network, optical or pseudo ones.
    if (device.rfind("/dev/", 0) != 0) continue;
    if (std::none_of(std::begin(kTypes), std::end(kTypes), [&](const char* t) { return type == t; })) continue;
    AddOnce(roots, UnescapeMountField(mountPoint));
  }
  return roots;
}

std::vector<std::string> ListRecorderRoots() {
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
