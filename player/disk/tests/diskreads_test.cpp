// The global table reads each disk on a thread of its own: a disk that hangs
// holds up only itself, at a scan, a rescan and the table's end.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/reaper.h"
#include "player/disk/globalteam.h"
#include "testing/hunggate.h"
#include "testing/fakeclock.h"

namespace {

using vyx::testing::HungGate;
using vyx::testing::WaitUntil;

// Disks "a", "b", "c", each with one block of channel 0 at 1000 s; a disk's
// reads pass its gate, and are counted.
struct Disks {
  std::map<std::string, std::shared_ptr<HungGate>> gates{{"a", std::make_shared<HungGate>()},
                                                         {"b", std::make_shared<HungGate>()},
                                                         {"c", std::make_shared<HungGate>()}};
  std::shared_ptr<std::map<std::string, int>> reads = std::make_shared<std::map<std::string, int>>();
  std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
  std::vector<std::string> listed{"a", "b"};
  std::shared_ptr<std::atomic<int>> told = std::make_shared<std::atomic<int>>(0);

  void Attach(GlobalTeam& team) {
    team.SetRootLister([this] { return listed; });
    team.SetRootReader([gates = gates, reads = reads, m = m](const std::string& root) {
      {
        std::lock_guard<std::mutex> lock(*m);
        ++(*reads)[root];
      }
      gates.at(root)->Pass();
      GlobalTeam::RootIndex index;
      index.folder = index.recorder = true;
      auto b = std::make_unique<TBlockFileTable>();
      b->start = 1000;
      b->end = 1060;
      b->root = root;
      b->name = root;
      index.blocks.push_back(std::move(b));
      index.unreadable = root == "a" ? 2 : 0;
      return index;
    });
    team.SetReadSink([told = told] { ++*told; });
  }
  int Reads(const std::string& root) {
    std::lock_guard<std::mutex> lock(*m);
    return (*reads)[root];
  }
};

std::vector<std::string> BlockRoots(GlobalTeam& team) {
  std::vector<std::string> roots;
  for (const TBlockFileTable& b : team.Snapshot()) roots.push_back(b.root);
  return roots;
}

TEST(DiskReads, AHungDiskHoldsUpOnlyItselfAndItsRowsComeWhenItAnswers) {
  Disks disks;
  GlobalTeam team;
  disks.Attach(team);
  disks.gates["a"]->Hang(true);
  team.StartScan();  // returns while "a" hangs
  ASSERT_TRUE(WaitUntil([&] {
    return team.RootsReading() == std::vector<std::string>{"a"} && *disks.told == 1 &&
           disks.gates["a"]->Waiting() == 1;
  }));
  EXPECT_EQ(BlockRoots(team), std::vector<std::string>{"b"});
  EXPECT_EQ(team.AnsweredRoots(), std::vector<std::string>{"b"});
  EXPECT_TRUE(team.UnreadableEntries().empty());
  EXPECT_EQ(team.QueryTimeSpans(900, 1100, -1, nullptr)->size(), 1u);

  // A rescan and a look for new disks read "b" again and "c" that came, never
  // a second read of the disk still silent.
  disks.listed = {"a", "b", "c"};
  team.StartScan();
  team.StartScan(false);
  ASSERT_TRUE(WaitUntil([&] { return *disks.told == 3; }));  // "b" again and "c"
  EXPECT_EQ(disks.Reads("a"), 1);
  EXPECT_EQ(disks.Reads("b"), 2);
  EXPECT_EQ(disks.Reads("c"), 1);
  EXPECT_EQ(BlockRoots(team), (std::vector<std::string>{"b", "c"}));

  // "a" answers: its rows take their place in listing order.
  disks.gates["a"]->Hang(false);
  ASSERT_TRUE(WaitUntil([&] { return team.RootsReading().empty(); }));
  EXPECT_EQ(BlockRoots(team), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(team.UnreadableEntries().size(), 1u);
  EXPECT_EQ(team.UnreadableEntries()[0].root, "a");
  EXPECT_EQ(team.AnsweredRoots(), (std::vector<std::string>{"a", "b", "c"}));

  // A disk no longer listed leaves the table at once.
  disks.listed = {"c"};
  team.StartScan(false);
  EXPECT_EQ(BlockRoots(team), std::vector<std::string>{"c"});
}

TEST(DiskReads, EndingNeverWaitsForAHungReadNorHearsFromItAfter) {
  Disks disks;
  for (const std::string end : {"clear", "unlisted", "table gone"}) {
    SCOPED_TRACE(end);
    auto team = std::make_unique<GlobalTeam>();
    disks.Attach(*team);
    disks.gates["a"]->Hang(true);
    const int readsBefore = disks.Reads("a");
    *disks.told = 0;
    team->StartScan();
    ASSERT_TRUE(WaitUntil([&] { return disks.gates["a"]->Waiting() == 1 && *disks.told == 1; }));
    if (end == "clear") {
      team->Clear();
      EXPECT_FALSE(team->IsScanned());
    } else if (end == "unlisted") {
      disks.listed = {"b"};
      team->StartScan(false);
      EXPECT_TRUE(team->RootsReading().empty());
      disks.listed = {"a", "b"};
    } else {
      team.reset();
    }
    disks.gates["a"]->Hang(false);
    ASSERT_TRUE(WaitUntil([&] { return vyx::Reaper::Process().Pending() == 0; }));
    EXPECT_EQ(disks.Reads("a"), readsBefore + 1);
    EXPECT_EQ(*disks.told, 1) << "the dropped read is never told";
    if (team) {
      EXPECT_EQ(BlockRoots(*team), end == "clear" ? std::vector<std::string>{} : std::vector<std::string>{"b"});
    }
  }
}

TEST(DiskReads, ScanDisksWaitsForEveryDiskOnce) {
  Disks disks;
  GlobalTeam team;
  disks.Attach(team);
  team.ScanDisks();
  EXPECT_EQ(BlockRoots(team), (std::vector<std::string>{"a", "b"}));
  team.ScanDisks();
  EXPECT_EQ(disks.Reads("a"), 1);
}

}  // namespace
