#include "player/app/slotopen.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/reaper.h"
#include "testing/fakeclock.h"
#include "testing/hunggate.h"

namespace {

// What the opener closed and told, as the bar sees it.
struct Seen {
  std::mutex m;
  std::vector<PlayHandle> closed;
  std::vector<uint64_t> told;
  std::vector<PlayHandle> Closed() {
    std::lock_guard<std::mutex> lock(m);
    return closed;
  }
  std::vector<uint64_t> Told() {
    std::lock_guard<std::mutex> lock(m);
    return told;
  }
};

SlotOpener::Open OpenThrough(std::shared_ptr<vyx::testing::HungGate> disk, PlayHandle h) {
  return [disk, h] {
    disk->Pass();
    OpenResult r;
    r.ok = true;
    r.handle = h;
    r.start = 1000;
    r.end = 1060;
    return r;
  };
}

class SlotOpenerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Dropped opens end on the reaper: done before what they report to goes.
    EXPECT_TRUE(vyx::testing::WaitUntil([] { return vyx::Reaper::Process().Pending() == 0; }));
  }
  Seen seen;
  std::shared_ptr<vyx::testing::HungGate> disk = std::make_shared<vyx::testing::HungGate>();
  SlotOpener opener{[this](PlayHandle h) {
                      std::lock_guard<std::mutex> lock(seen.m);
                      seen.closed.push_back(h);
                    },
                    [this](int, uint64_t ticket) {
                      std::lock_guard<std::mutex> lock(seen.m);
                      seen.told.push_back(ticket);
                    }};
};

// An open replaced while its read hangs is never told nor taken; what it
// opened is closed when the read returns, and the open that replaced it is.
TEST_F(SlotOpenerTest, AnOpenReplacedWhileItsReadHangsIsClosedUnseen) {
  disk->Hang(true);
  const uint64_t first = opener.Start(3, OpenThrough(disk, 7));
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return disk->Waiting() == 1; }));
  EXPECT_FALSE(opener.Take(3, first)) << "nothing to take while the read waits";
  const uint64_t second = opener.Start(3, OpenThrough(disk, 8));
  EXPECT_TRUE(opener.Opening(3));

  disk->Hang(false);
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return !seen.Told().empty() && !seen.Closed().empty(); }));
  EXPECT_EQ(seen.Told(), std::vector<uint64_t>{second});
  EXPECT_EQ(seen.Closed(), std::vector<PlayHandle>{7});
  EXPECT_FALSE(opener.Take(3, first));
  const std::optional<OpenResult> r = opener.Take(3, second);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->handle, 8);
  EXPECT_EQ(r->end, 1060u);
  EXPECT_FALSE(opener.Opening(3));
  EXPECT_EQ(seen.Closed().size(), 1u) << "a result taken is the bar's, not closed";
}

// Dropped once the read has returned but before the window took it (its
// notice under way): closed at once, and the notice finds nothing to take.
// Dropping a slot with no open changes nothing.
TEST_F(SlotOpenerTest, AnOpenDroppedAfterItsReadIsClosedAndItsNoticeFindsNothing) {
  EXPECT_FALSE(opener.Drop(0));
  const uint64_t t = opener.Start(0, OpenThrough(disk, 9));
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return seen.Told().size() == 1; }));
  EXPECT_TRUE(opener.Drop(0));
  EXPECT_EQ(seen.Closed(), std::vector<PlayHandle>{9});
  EXPECT_FALSE(opener.Take(0, t));
  EXPECT_FALSE(opener.AnyOpening());
}

}  // namespace
