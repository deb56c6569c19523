#pragma once
// The play control's table of one disk partition: the blocks of one root's
// index with the recorder's raw times, kept ascending by start while it is
// filled (equal starts keep the order the index gives them).
#include <functional>
#include <string>

#include "player/disk/blockindex.h"

class CPartitionIndex {
 public:
  static constexpr const char* kAnalysing = "文件分析中......";
  static constexpr const char* kAnalysed = "文件分析完毕";

  // Empties the table and fills it from the index of `root` (a folder path
  // without trailing '/'). The status text says how far it got.
  void ScanRecorderIndex(const std::string& root);
  // False when the file cannot be opened or its head is short.
  bool ReadIndexFile(const std::string& indexPath, const std::string& root);
  bool ReadLegacyIndexFile(const std::string& indexPath, const std::string& root);
  void ClearBlockTable() {
    m_blocks.clear();
    m_unreadable = 0;
  }

  const vyxdisk::BlockTable& Blocks() const { return m_blocks; }
  // Index entries of the table's partition that name a block but could not
  // be read (damaged, or cut off by the end of the index file).
  uint32_t UnreadableEntries() const { return m_unreadable; }
  const std::string& StatusText() const { return m_status; }
  // Called with every new status text (the play control shows it).
  void SetStatusSink(std::function<void(const std::string&)> sink) { m_sink = std::move(sink); }

 private:
  void SetStatus(const char* text);
  void Insert(std::unique_ptr<TBlockFileTable> block);
  void SortNewBlocks(size_t firstNew);

  vyxdisk::BlockTable m_blocks;
  uint32_t m_unreadable = 0;
  std::string m_status;
  std::function<void(const std::string&)> m_sink;
};
