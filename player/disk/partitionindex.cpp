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
  // A block that starts no earlier than the last goes at the end; others are
  // gathered and merged in by SortNewBlocks, so a large index is not quadratic.
  m_blocks.push_back(std::move(block));
}

void CPartitionIndex::SortNewBlocks(size_t firstNew) {
  // The table before `firstNew` is sorted. Sorting the new blocks stably and
  // merging them in puts each one before the first entry that starts later,
  // and keeps equal starts in reading order.
  if (firstNew >= m_blocks.size()) return;
  auto byStart = [](const auto& a, const auto& b) { return a->start < b->start; };
  const auto mid = m_blocks.begin() + static_cast<std::ptrdiff_t>(firstNew);
  std::stable_sort(mid, m_blocks.end(), byStart);
  std::inplace_merge(m_blocks.begin(), mid, m_blocks.end(), byStart);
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
  const size_t firstNew = m_blocks.size();
  const bool read = vyxdisk::WalkTableIndex(
      indexPath,
      [&](uint32_t slot, const BlockIndexRecord& rec) {
        std::string path = vyxdisk::TableRecordPath(names, rec, &m_unreadable);
        if (path.empty()) return;
        auto block = vyxdisk::MakeBlock(slot, rec, 0, path, root);
        VYXDISK_TRACE("File:%s channel:%d start:%d end:%d timeword:0x%x time:%s size:%d\n", block->name.c_str(),
                      static_cast<int>(block->channel), static_cast<int>(block->start), static_cast<int>(block->end),
                      rec.start, vyxdisk::FormatLocalTime(block->start).c_str(), static_cast<int>(block->size));
        Insert(std::move(block));
      },
      &m_unreadable);
  SortNewBlocks(firstNew);
  return read;
}

bool CPartitionIndex::ReadLegacyIndexFile(const std::string& indexPath, const std::string& root) {
  if (indexPath.empty() || !vyx::FileExists(indexPath)) return false;
  vyxdisk::FolderNames names(root);
  const size_t firstNew = m_blocks.size();
  const bool read = vyxdisk::WalkLegacyIndex(
      indexPath,
      [&](uint32_t ring, uint32_t channelCount, const BlockIndexRecord& rec) {
        std::string path = vyxdisk::LegacyRecordPath(names, rec, channelCount, &m_unreadable);
        if (path.empty()) return;
        Insert(vyxdisk::MakeBlock(ring, rec, 0, path, root));
      },
      &m_unreadable);
  SortNewBlocks(firstNew);
  return read;
}
