#include "playsdk/engine/catchup.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using vyxplay::CatchUp;
using Verdict = CatchUp::Verdict;

constexpr int64_t kFrameUs = 40000;

// Plays `pictures` pictures due every 40 ms from 0, a key picture every
// `keyEvery`, each taking `takesUs` of the player's time; picture `stallAt`
// comes after a stall of `stallUs`. Returns the verdicts.
std::vector<Verdict> Play(int pictures, int keyEvery, int64_t takesUs, int stallAt = -1, int64_t stallUs = 0) {
  CatchUp catchUp;
  std::vector<Verdict> verdicts;
  int64_t now = 0;
  for (int i = 0; i < pictures; ++i) {
    if (i == stallAt) now += stallUs;
    const int64_t due = i * kFrameUs;
    const Verdict v = catchUp.judge(due, now, [&] { return i % keyEvery == 0; });
    verdicts.push_back(v);
    if (v == Verdict::Drop) continue;
    now = std::max(now, due) + takesUs;
  }
  return verdicts;
}

int Count(const std::vector<Verdict>& v, Verdict which) {
  int n = 0;
  for (Verdict x : v) n += x == which;
  return n;
}

TEST(CatchUpTest, APaneThatKeepsUpOrRecoversFromAStallDropsNothing) {
  // On time; a 3 s stall made up at 10 ms a picture in 100 pictures; slightly
  // slow (41 ms a picture: 0.4 s behind after 10 s).
  EXPECT_EQ(0, Count(Play(500, 50, 30000), Verdict::Drop));
  EXPECT_EQ(0, Count(Play(500, 50, 10000, 100, 3000000), Verdict::Drop));
  EXPECT_EQ(0, Count(Play(250, 50, 41000), Verdict::Drop));
}

TEST(CatchUpTest, APaneTooSlowForTheClockLeavesOutGroupTailsAndKeepsTime) {
  // 60 ms a picture against 40: every group is shown from its key picture
  // until the pane is half a second behind, then the rest is left out.
  const auto v = Play(1000, 50, 60000);
  const int dropped = Count(v, Verdict::Drop);
  EXPECT_GT(dropped, 250);
  EXPECT_LT(dropped, 500);
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == Verdict::Drop) {
      EXPECT_NE(0u, i % 50) << i;  // key pictures are always shown
    } else if (v[i] == Verdict::ShowAfterDrop) {
      EXPECT_EQ(0u, i % 50) << i;
    }
  }
  // The newest shown picture is never far from the clock: time spent equals
  // 60 ms per shown picture; the last picture is due at 40 s.
  const int shown = 1000 - dropped;
  EXPECT_LT(shown * 60000 - 999 * kFrameUs, 2 * CatchUp::kBehindUs + 60000);
  // A pane that cannot even decode its key pictures in time shows them only.
  // (Lateness is seen from the second picture on; it lasts from the third.)
  const auto keysOnly = Play(500, 50, 3000000);
  for (size_t i = 2; i < keysOnly.size(); ++i) EXPECT_EQ(i % 50 != 0, keysOnly[i] == Verdict::Drop) << i;
}

TEST(CatchUpTest, ResetEndsDropping) {
  CatchUp c;
  auto notKey = [] { return false; };
  EXPECT_EQ(Verdict::Show, c.judge(0, 2000000, notKey));        // late since now
  EXPECT_EQ(Verdict::Drop, c.judge(40000, 3000000, notKey));    // late 1 s, 3 s behind
  EXPECT_EQ(Verdict::Drop, c.judge(3000000, 3000001, notKey));  // still dropping up to a key
  c.reset();
  EXPECT_EQ(Verdict::Show, c.judge(3100000, 3100000, notKey));
  EXPECT_EQ(2u, c.dropped());
}

}  // namespace
