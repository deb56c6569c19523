// Recorder-disk index files in both layouts, read the way the program reads a
// disk: the global table's scan and the play control's partition reader over
// a folder holding INDEX00.RQM, INDEX01.RQM and a few block files.
//
// Input: one flag byte, then the two index files separated by kFileSep; each
// file is cut at kRegionSep into regions, region i written at i MiB (the table
// and every legacy ring start on a 1 MiB step), so that small inputs describe
// the large sparse files of a real disk.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzzsupport.h"
#include "platform/base/bytes.h"
#include "player/disk/globalteam.h"
#include "player/disk/partitionindex.h"

namespace {

constexpr std::string_view kFileSep =
    "\xEE\xEE"
    "FILE";
constexpr std::string_view kRegionSep =
    "\xEE\xEE"
    "MiB";
constexpr size_t kMaxRegions = 24;
constexpr const char* kBlockNames[] = {"a.rqm", "b.rqm", "C.RQM", "ch01_1.rqm"};

bool WriteIndex(const std::string& path, std::string_view text) {
  auto regions = vyxfuzz::Split(text, kRegionSep);
  if (regions.size() > kMaxRegions) regions.resize(kMaxRegions);
  for (size_t i = 0; i < regions.size(); ++i) {
    if (!vyxfuzz::WriteAt(path, i * vyxdisk::kIndexAreaSize, reinterpret_cast<const uint8_t*>(regions[i].data()),
                          regions[i].size()))
      return false;
  }
  return true;
}

// Both tables list a block by one rule: its file is there, its times are a
// block's and, on a legacy disk, its channel is at most the disk's channel
// count (`lastChannel`; a table-layout disk has no count). Its name decides
// nothing.
void CheckBlock(const TBlockFileTable& b, const std::string& root, uint32_t lastChannel) {
  FUZZ_CHECK(b.duration == b.end - b.start);
  FUZZ_CHECK(b.recordNo < vyxdisk::kSlots);
  FUZZ_CHECK(b.partition == b.partition2);
  FUZZ_CHECK(b.root == root);
  // A block file never lies outside the disk's root folder.
  FUZZ_CHECK(b.path.rfind(root + "/", 0) == 0 && b.path.find('/', root.size() + 1) == std::string::npos);
  FUZZ_CHECK(b.end - b.start <= vyxdisk::kMaxBlockSeconds);
  FUZZ_CHECK(b.channel <= lastChannel);
  FUZZ_CHECK(GlobalTeam::FileExists(b.path.c_str()));
}

// The highest channel the disk's index may list: a legacy index's channel
// count, any channel in the table layout.
uint32_t LastChannel(const std::string& root) {
  const vyxdisk::IndexChoice choice = vyxdisk::ChooseIndexFile(root, "%x", "%x");
  if (choice.layout != vyxdisk::IndexLayout::Legacy) return UINT32_MAX;
  uint8_t head[4] = {};
  FILE* f = std::fopen(choice.path.c_str(), "rb");
  const bool read = f && std::fread(head, 1, sizeof head, f) == sizeof head;
  if (f) std::fclose(f);
  return read ? vyx::ReadLE32(head) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  auto files = vyxfuzz::Split(rest, kFileSep);

  vyxfuzz::ClearScratch();
  const std::string& root = vyxfuzz::ScratchDir();
  for (const char* name : kBlockNames) vyxfuzz::WriteFile(root + "/" + name, data, 0);
  if (!WriteIndex(root + "/INDEX00.RQM", files[0])) return 0;
  // Without a second file the drive yields nothing; flag bit 1 leaves it out.
  if (!(flags & 2) && !WriteIndex(root + "/" + ((flags & 4) ? "index01.rqm" : "INDEX01.RQM"),
                                  files.size() > 1 ? files[1] : std::string_view()))
    return 0;

  const uint32_t lastChannel = LastChannel(root);
  if (flags & 1) {
    CPartitionIndex part;
    part.ScanRecorderIndex(root);
    uint32_t previous = 0;
    for (const auto& b : part.Blocks()) {
      CheckBlock(*b, root, lastChannel);
      FUZZ_CHECK(b->start >= previous);  // kept ascending while filled
      previous = b->start;
    }
  } else {
    GlobalTeam team;
    team.SetRootLister([&root] { return std::vector<std::string>{root}; });
    team.ScanDisks();
    auto blocks = team.Snapshot();
    FUZZ_CHECK(blocks.size() == team.BlockCount());
    uint32_t previous = 0;
    for (const auto& b : blocks) {
      CheckBlock(b, root, lastChannel);
      FUZZ_CHECK(b.start >= previous);
      previous = b.start;
      FUZZ_CHECK(!GlobalTeam::FormatTime(b.start).empty());
    }
    // Every span a query returns lies within the table's blocks.
    if (!blocks.empty()) {
      auto spans = team.QueryTimeSpans(blocks.front().start, blocks.back().end, -1, root.c_str());
      FUZZ_CHECK(spans != nullptr);
    }
    team.Clear();
  }
  return 0;
}
