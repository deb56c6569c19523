#include "player/disk/partitionindex.h"

#include <algorithm>

#include "platform/base/debuglog.h"
#include "platform/base/fileutil.h"
#include "player/disk/diskio.h"

using vyxdisk::BlockIndexRecord;

void CPartitionIndex::SetStatus(const char* text) {
  m_status = text;
  if (m_sink) m_sink(m_status);
}

void CPartitionIndex::Insert(std::unique_ptr<TBlockFileTable> block) {
  // Before the first entry that starts later: equal starts stay in reading order.
  auto at = std::upper_bound(m_blocks.begin(), m_blocks.end(), block->start,
                             [](uint32_t start, const auto& b) { return start < b->start; });
  m_blocks.insert(at, std::move(block));
}

void CPartitionIndex::ScanRecorderIndex(const std::string& root) {
  SetStatus(kAnalysing);
  ClearBlockTable();
  vyxdisk::IndexChoice choice = vyxdisk::ChooseIndexFile(root, "new index check index00.ib_size: 0x%x\r\n",
                                                         "new index check index01.rqm ib_size: 0x%x\r\n");
  if (choice.layout == vyxdisk::IndexLayout::None) return;
  if (choice.layout == vyxdisk::IndexLayout::Table) {
    ReadIndexFile(choice.path, root);
  } else {
    ReadLegacyIndexFile(choice.path, root);
  }
  SetStatus(kAnalysed);
}

bool CPartitionIndex::ReadIndexFile(const std::string& indexPath, const std::string& root) {
  if (indexPath.empty() || !vyx::FileExists(indexPath)) return false;
  vyxdisk::FolderNames names(root);
  return vyxdisk::WalkTableIndex(indexPath, [&](uint32_t slot, const BlockIndexRecord& rec) {
    if (rec.valid == 0) return;
    std::string path = names.Find(rec.name + ".rqm");
    if (path.empty()) return;
    if (rec.end - rec.start > vyxdisk::kMaxBlockSeconds) return;
    auto block = vyxdisk::MakeBlock(slot, rec, 0, path, root);
    VYXDISK_TRACE("File:%s channel:%d start:%d end:%d timeword:0x%x time:%s size:%d\n", block->name.c_str(),
                  static_cast<int>(block->channel), static_cast<int>(block->start), static_cast<int>(block->end),
                  rec.start, vyxdisk::FormatLocalTime(block->start).c_str(), static_cast<int>(block->size));
    Insert(std::move(block));
  });
}

bool CPartitionIndex::ReadLegacyIndexFile(const std::string& indexPath, const std::string& root) {
  if (indexPath.empty() || !vyx::FileExists(indexPath)) return false;
  vyxdisk::FolderNames names(root);
  return vyxdisk::WalkLegacyIndex(indexPath, [&](uint32_t ring, uint32_t, const BlockIndexRecord& rec) {
    // Every record is listed, whether its block file is there or not.
    std::string path = names.Find(rec.name + ".rqm");
    if (path.empty()) path = vyx::JoinPath(root, rec.name + ".rqm");
    Insert(vyxdisk::MakeBlock(ring, rec, 0, path, root));
  });
}
