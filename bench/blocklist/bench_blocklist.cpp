// Three comparisons, each against a peer in the same run:
//   1. the block list filled for a full 16-channel disk (16 x 2048 blocks):
//      the rows built (filter and texts) and put into the tree-list control
//      (not painted), against the global-table scan of the same disk;
//   2. a three-day search over that disk (the span query, then its rows in
//      the tree-list), against the same scan;
//   3. 16 recorded spans from 播放 to the first picture in each of 16 panes,
//      against opening and playing the same 16 recordings by path.
// Usage: bench_blocklist [work folder] (default: a folder under $TMPDIR)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchdisk.h"
#include "bench/benchtime.h"
#include "platform/base/fileutil.h"
#include "platform/ui/app.h"
#include "platform/window/window.h"
#include "player/disk/blocklist.h"
#include "player/disk/globalteam.h"
#include "player/disk/partitionindex.h"
#include "testing/recorder/recorderdisk.h"
#include "outside/treelist/treelistctrl.h"
#include "playsdk/vyxplaysdk.h"

namespace rec = vyx::testing::recorder;
using vyx::bench::BestSeconds;
using vyx::bench::Clock;
using vyx::bench::RemoveTree;

namespace {

constexpr uint32_t kBase = 1700000000;  // disk time of the first block

}  // namespace

// The offscreen Qt platform is chosen before the app starts, so the tree-list and its parent
// window can be created without a display.
int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  vyx::ui::App::Ensure();
  std::string work = argc > 1 ? argv[1] : vyx::TempFolder() + "/bench_blocklist." + std::to_string(::getpid());
  // Anything left in the work folder is removed first, so the disk is always written fresh.
  RemoveTree(work);
  const std::string disk = work + "/disk";
  vyx::MakeDirectories(disk);

  // ---- a full 16-channel disk: 2048 ten-minute blocks per channel ----
  vyx::bench::WriteFullDisk(disk, kBase, false);

  GlobalTeam team;
  team.SetRootLister([&] { return std::vector<std::string>{disk}; });
  // Clearing the team before each of the ten scans makes every run a full scan of an empty table;
  // the last scan's table then serves the span queries below.
  const double scan = BestSeconds(10, [&] {
    team.Clear();
    team.ScanDisks();
  });
  // The partition index is scanned once, and both the build timing and the fill timing read its
  // blocks.
  CPartitionIndex part;
  part.ScanRecorderIndex(disk);

  vyx::ui::Wnd parent;
  parent.CreateEx(nullptr, 0, RECT{0, 0, 900, 560}, false);
  CTreeListCtrl tree;
  tree.SetStyle(TLC_MULTIPLESELECT);
  tree.Create(0, RECT{0, 0, 640, 540}, &parent, 123456);
  for (int i = 0; i < 8; ++i) tree.InsertColumn("c", TLF_LEFT, 100);

  const uint32_t limit = vyxdisk::RawTimeLimit();
  size_t rows = 0;
  // Builds only the filtered rows and their texts, with no control involved; `rows` keeps the
  // count of the last run for the report.
  const double build = BestSeconds(10, [&] {
    const auto listed = vyxdisk::FilterBlocks(part.Blocks(), 0, 0, 0xFFFFFFFFu, limit);
    std::vector<std::vector<std::string>> texts;
    texts.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) texts.push_back(vyxdisk::BlockRowTexts(static_cast<int>(i), listed[i]));
    rows = texts.size();
  });
  // Emptying the control first makes each of the ten runs fill an empty tree; each row's data is
  // the pointer of its block.
  const double fill = BestSeconds(10, [&] {
    tree.DeleteAllItems();
    const auto listed = vyxdisk::FilterBlocks(part.Blocks(), 0, 0, 0xFFFFFFFFu, limit);
    std::vector<std::vector<std::string>> texts;
    std::vector<uintptr_t> data;
    texts.reserve(listed.size());
    data.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      texts.push_back(vyxdisk::BlockRowTexts(static_cast<int>(i), listed[i]));
      data.push_back(reinterpret_cast<uintptr_t>(listed[i].block));
    }
    tree.AppendRows(std::move(texts), data);
  });

  // Three days from the middle of the recording, in table time.
  const uint32_t from = kBase - vyxdisk::kDiskTimeShift + 600 * 1000;
  const uint32_t to = from + vyxdisk::kMaxSearchSeconds;
  size_t spanBlocks = 0;
  // Measures the span query alone; spanBlocks counts the block starts that the spans hold.
  const double query = BestSeconds(20, [&] {
    auto spans = team.QueryTimeSpans(from, to, -1, nullptr);
    spanBlocks = vyxdisk::BlockStarts(*spans).size();
  });
  // Each span becomes a root row whose item data is the span's pointer, and the span fills that
  // row's children itself.
  const double search = BestSeconds(10, [&] {
    tree.DeleteAllItems();
    auto spans = team.QueryTimeSpans(from, to, -1, nullptr);
    for (const auto& s : *spans) {
      CTreeListItem* row = tree.InsertItem("1", TLI_ROOT, TLI_LAST);
      tree.SetItemData(row, reinterpret_cast<uintptr_t>(s.get()));
      s->FillTreeList(&tree, row);
    }
  });

  std::printf("block list: a 16-channel disk of 16 x 2048 blocks\n");
  // Every ratio below is taken against the scan time, and each line prints its own goal beside it.
  std::printf("  global table scan (peer)      %8.2f ms  (%zu blocks)\n", scan * 1e3, team.BlockCount());
  std::printf("  list rows built               %8.2f ms  (%zu rows)  ratio %.2fx the scan (goal <= 2)\n", build * 1e3,
              rows, build / scan);
  std::printf("  list rows built into the tree %8.2f ms              ratio %.2fx the scan (goal <= 2)\n", fill * 1e3,
              fill / scan);
  std::printf("  three-day span query          %8.2f ms  (%zu blocks) ratio %.3fx the scan (goal <= 0.1)\n",
              query * 1e3, spanBlocks, query / scan);
  std::printf("  three-day search with rows    %8.2f ms              ratio %.3fx the scan (goal <= 0.1)\n",
              search * 1e3, search / scan);
  // The windows are destroyed before the second disk is built, since nothing after this uses them.
  tree.DestroyWindow();
  parent.DestroyWindow();

  // ---- 16 panes: spans against recordings by path ----
  const std::string disk2 = work + "/disk16";
  vyx::MakeDirectories(disk2);
  rec::DiskSpec spec;
  spec.layout = rec::DiskLayout::Legacy;
  spec.channels = 16;
  spec.blockDefaults.width = 352;
  spec.blockDefaults.height = 288;
  spec.blockDefaults.fps = 10;
  // Each of the 16 channels gets two back-to-back 20-second blocks, starting at t0 and at t0 + 20.
  const uint32_t t0 = 1800000000;
  for (uint32_t c = 0; c < 16; ++c)
    for (uint32_t k = 0; k < 2; ++k) {
      rec::DiskBlock b;
      b.channel = c;
      b.startDisk = t0 + 20 * k;
      b.seconds = 20;
      spec.blocks.push_back(b);
    }
  rec::DiskResult written = rec::WriteDisk(disk2, spec);
  if (!written.ok) {
    std::fprintf(stderr, "bench_blocklist: the 16-channel disk was not written\n");
    return 1;
  }
  GlobalTeam team16;
  team16.SetRootLister([&] { return std::vector<std::string>{disk2}; });
  team16.ScanDisks();
  // The query covers those 40 seconds in table time, so each channel's span should hold both of
  // its blocks.
  auto spans = team16.QueryTimeSpans(t0 - vyxdisk::kDiskTimeShift, t0 - vyxdisk::kDiskTimeShift + 40, -1, nullptr);
  std::vector<std::string> firstBlocks;
  // The peer opens only the first block file of each span, by its path.
  for (const auto& s : *spans) firstBlocks.push_back(s->Blocks().front()->path);

  // Times from the first open until every one of the 16 memory panes has presented one picture;
  // span mode turns playback synchronisation on for its run, and a pane that shows nothing within
  // 20000 makes the result -1.
  auto firstPictures = [&](bool asSpans) {
    std::vector<std::unique_ptr<vyx::MemoryWindow>> panes;
    for (int i = 0; i < 16; ++i) panes.push_back(std::make_unique<vyx::MemoryWindow>(220, 180, true));
    if (asSpans) VYXP_Synchronization(true);
    std::vector<VYXP_HANDLE> handles(16, 0);
    const auto start = Clock::now();
    for (size_t i = 0; i < 16; ++i) {
      if (asSpans) VYXP_OpenBlockFileArray(spans->at(i)->Clone().get(), handles[i], nullptr, nullptr);
      else VYXP_OpenBlockFile(firstBlocks[i].c_str(), handles[i], 0, nullptr, nullptr);
      VYXP_Play(handles[i], panes[i]->hwnd());
    }
    bool all = true;
    // Putting `all` last in the expression makes waitForPresents run for every pane, even after
    // one has failed.
    for (auto& p : panes) all = p->waitForPresents(1, 20000) && all;
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    for (VYXP_HANDLE h : handles) VYXP_CloseFile(h);
    if (asSpans) VYXP_Synchronization(false);
    return all ? s : -1.0;
  };
  double bySpan = 1e30, byPath = 1e30;
  // Five rounds alternate the two ways of opening, and the fastest round of each counts.
  for (int run = 0; run < 5; ++run) {
    byPath = std::min(byPath, firstPictures(false));
    bySpan = std::min(bySpan, firstPictures(true));
  }
  std::printf("16 panes: open and play until every pane shows a picture (%zu spans)\n", spans->size());
  std::printf("  16 recordings by path (peer)  %8.2f ms\n", byPath * 1e3);
  std::printf("  16 spans of a search          %8.2f ms  ratio %.2fx the recordings by path\n", bySpan * 1e3,
              bySpan / byPath);
  // The work folder is removed again at the end, the default one included.
  RemoveTree(work);
  return 0;
}
