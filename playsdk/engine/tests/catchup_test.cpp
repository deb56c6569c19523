#include "playsdk/engine/catchup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using vyxplay::CatchUp;
using Verdict = CatchUp::Verdict;

constexpr int64_t kFrameUs = 40000;
constexpr int kKeyEvery = 50;  // a key picture every 2 s

struct Played {
  std::vector<Verdict> verdicts;
  int64_t worstLagUs = 0;  // how late a shown picture was at most
  int dropped = 0;
};

// Plays `pictures` pictures due every 40 ms from 0, a key picture every 50,
// each taking `takesUs` of the player's time (a key picture `keyTakesUs`);
// picture `stallAt` comes after a stall of `stallUs`.
Played Play(int pictures, int64_t takesUs, int64_t keyTakesUs, int stallAt = -1, int64_t stallUs = 0) {
  CatchUp catchUp;
  Played run;
  int64_t now = 0;
  for (int i = 0; i < pictures; ++i) {
    if (i == stallAt) now += stallUs;
    const int64_t due = i * kFrameUs;
    const bool key = i % kKeyEvery == 0;
    const Verdict v = catchUp.judge(due, now, [&] { return key; });
    run.verdicts.push_back(v);
    if (v == Verdict::Drop) {
      ++run.dropped;
      continue;
    }
    now = std::max(now, due) + (key ? keyTakesUs : takesUs);
    run.worstLagUs = std::max(run.worstLagUs, now - due);
  }
  return run;
}

TEST(CatchUpTest, APaneThatKeepsUpOrRecoversFromAStallDropsNothing) {
  // On time; a 3 s stall made up at 10 ms a picture; slightly slow (41 ms a
  // picture: 0.4 s behind after 10 s).
  EXPECT_EQ(0, Play(500, 30000, 30000).dropped);
  EXPECT_EQ(0, Play(500, 10000, 10000, 100, 3000000).dropped);
  EXPECT_EQ(0, Play(250, 41000, 41000).dropped);
  // The first picture after a seek took 0.8 s to reach; the pane has a little
  // to spare and makes that up in time.
  EXPECT_EQ(0, Play(500, 35000, 35000, 0, 800000).dropped);
}

TEST(CatchUpTest, APaneTooSlowForTheClockShowsWhatItCanAndKeepsTime) {
  // 60 ms a picture (key pictures 150 ms) against 40: each group is shown
  // from its key picture for as long as the group lasts, the rest is left
  // out; the pane is never more than about a group behind and never idle
  // while late, so it shows about 2 s / 60 ms pictures a group.
  const Played r = Play(1000, 60000, 150000);
  for (size_t i = 0; i < r.verdicts.size(); ++i) {
    if (r.verdicts[i] == Verdict::Drop) {
      EXPECT_NE(0u, i % kKeyEvery) << i;  // key pictures are shown
    } else if (r.verdicts[i] == Verdict::ShowAfterDrop) {
      EXPECT_EQ(0u, i % kKeyEvery) << i;
    }
  }
  EXPECT_LE(r.worstLagUs, kKeyEvery * kFrameUs + 150000);
  const int shown = 1000 - r.dropped;
  EXPECT_GT(shown, 20 * 30);  // 20 groups of about 31 pictures
  EXPECT_LT(shown, 20 * 35);
}

TEST(CatchUpTest, APaneTooSlowEvenForKeyPicturesLeavesOutWholeGroups) {
  // A key picture takes 3 s, longer than its group: every shown picture is a
  // key picture and the pane still keeps time.
  const Played r = Play(2000, 3000000, 3000000);
  for (size_t i = 2; i < r.verdicts.size(); ++i) {
    if (r.verdicts[i] != Verdict::Drop) {
      EXPECT_EQ(0u, i % kKeyEvery) << i;
    }
  }
  EXPECT_LE(r.worstLagUs, 2 * kKeyEvery * kFrameUs + 3000000);
}

TEST(CatchUpTest, ResetEndsDroppingARebaseDoesNot) {
  CatchUp c;
  auto notKey = [] { return false; };
  EXPECT_EQ(Verdict::Show, c.judge(0, 0, notKey));
  EXPECT_EQ(Verdict::Show, c.judge(40000, 2000000, notKey));    // late since now
  EXPECT_EQ(Verdict::Drop, c.judge(80000, 3000000, notKey));    // late 1 s, 2.9 s behind
  EXPECT_EQ(Verdict::Drop, c.judge(3000000, 3000001, notKey));  // still dropping up to a key
  c.rebase();                                                   // a new clock: still dropping up to a key
  EXPECT_EQ(Verdict::Drop, c.judge(3040000, 3040000, notKey));
  EXPECT_EQ(Verdict::ShowAfterDrop, c.judge(3080000, 3080000, [] { return true; }));
  EXPECT_EQ(Verdict::Drop, c.judge(4000000, 5000000, notKey));  // late a second since the new clock, far behind
  c.reset();
  EXPECT_EQ(Verdict::Show, c.judge(3100000, 3100000, notKey));
  EXPECT_EQ(4u, c.dropped());
}

}  // namespace
