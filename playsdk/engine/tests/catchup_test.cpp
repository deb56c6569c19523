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

namespace {

using vyxplay::KeyPictures;

// A player's use of the key-picture rule, with time of its own: pictures due
// every 40 ms of media from picture `from` on, at `rate` (wall time per
// picture 40 ms / rate); each picture decoded and shown takes `takesUs`
// (picture `slowAt` takes `slowUs`), a key picture shown on its own
// `keyTakesUs` (decoded at once, shown when due).
struct Segment {
  double rate;
  int from, count;
  int64_t takesUs, keyTakesUs;
  int slowAt = -1;
  int64_t slowUs = 0;
};

struct FastPlayed {
  std::vector<int> shown;
  std::vector<int64_t> lagMs;  // how far behind its due time each was shown, ms of media
};

FastPlayed PlayFast(KeyPictures& keys, const Segment& s) {
  FastPlayed run;
  int64_t now = 0;
  keys.decide(s.rate, kFrameUs);
  auto dueOf = [&](int i) { return static_cast<int64_t>((i - s.from) * kFrameUs / s.rate); };
  auto show = [&](int i, int64_t at) {
    run.shown.push_back(i);
    run.lagMs.push_back(static_cast<int64_t>(static_cast<double>(at - dueOf(i)) * s.rate / 1000));
  };
  for (int i = s.from; i < s.from + s.count; ++i) {
    const bool key = i % kKeyEvery == 0;
    const int64_t due = dueOf(i);
    switch (keys.judge(key, i * kFrameUs / 1000, due, now, s.rate)) {
      case KeyPictures::Verdict::Drop: break;
      case KeyPictures::Verdict::Show:
        now += s.keyTakesUs;
        keys.noteCost(true, s.keyTakesUs);
        now = std::max(now, due);
        show(i, now);
        break;
      case KeyPictures::Verdict::Resume:
      case KeyPictures::Verdict::Every: {
        const int64_t took = i == s.slowAt ? s.slowUs : key ? s.keyTakesUs : s.takesUs;
        now = std::max(now, due) + took;
        keys.noteCost(key, took);
        keys.shown(s.rate, kFrameUs, static_cast<int64_t>(static_cast<double>(now - due) * s.rate));
        show(i, now);
        break;
      }
    }
  }
  return run;
}

bool AllKeys(const std::vector<int>& shown) {
  return std::all_of(shown.begin(), shown.end(), [](int i) { return i % kKeyEvery == 0; });
}

TEST(KeyPicturesTest, AbovePlainSpeedAPaneThatCannotKeepUpShowsKeyPicturesEachAtItsTime) {
  // 10 ms a picture (20 ms a key picture): x2 and x4 keep up, x8 and x16 do
  // not; key pictures, 2 s apart, come every 250 and 125 ms there.
  const struct {
    double rate;
    bool keysOnly;
  } cases[] = {{2, false}, {4, false}, {8, true}, {16, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    KeyPictures keys;
    PlayFast(keys, {1, 0, 25, 10000, 20000});
    const FastPlayed r = PlayFast(keys, {c.rate, 25, 500, 10000, 20000});
    EXPECT_EQ(c.keysOnly, keys.keysOnly());
    if (!c.keysOnly) {
      EXPECT_EQ(500u, r.shown.size());
      continue;
    }
    // Every key picture from the next one on, none late.
    EXPECT_EQ((std::vector<int>{50, 100, 150, 200, 250, 300, 350, 400, 450, 500}), r.shown);
    for (int64_t lag : r.lagMs) EXPECT_EQ(0, lag);
  }
}

TEST(KeyPicturesTest, WhereEvenKeyPicturesAreTooSlowTheOneNearestTheClockIsShown) {
  // A key picture takes 300 ms against 125 ms between them at x16: about
  // every third is shown, none more than half an interval (1 s of media)
  // behind the clock, and no interval between two shown is missed twice.
  KeyPictures keys;
  PlayFast(keys, {1, 0, 25, 10000, 300000});
  const FastPlayed r = PlayFast(keys, {16, 25, 2000, 10000, 300000});
  ASSERT_TRUE(AllKeys(r.shown));
  EXPECT_GE(r.shown.size(), 2000u / kKeyEvery / 3);
  EXPECT_LT(r.shown.size(), 2000u / kKeyEvery / 2);
  for (int64_t lag : r.lagMs) {
    EXPECT_GE(lag, 0);
    EXPECT_LE(lag, 1000);
  }
  for (size_t i = 1; i < r.shown.size(); ++i) EXPECT_LE(r.shown[i] - r.shown[i - 1], 3 * kKeyEvery);
}

TEST(KeyPicturesTest, BackAtASpeedItKeepsUpWithEveryPictureReturnsAtTheNextKeyPicture) {
  KeyPictures keys;
  PlayFast(keys, {1, 0, 25, 10000, 20000});
  PlayFast(keys, {16, 25, 200, 10000, 20000});
  ASSERT_TRUE(keys.keysOnly());
  // At x2 from picture 230: nothing up to the key picture 250, then each.
  const FastPlayed r = PlayFast(keys, {2, 230, 100, 10000, 20000});
  EXPECT_FALSE(keys.active());
  std::vector<int> expected;
  for (int i = 250; i < 330; ++i) expected.push_back(i);
  EXPECT_EQ(expected, r.shown);
}

TEST(KeyPicturesTest, APaneThatKeepsUpAtFirstGoesToKeyPicturesOnceItFallsBehind) {
  // 5 ms a picture, so x4 (10 ms a picture) is kept up with; then the
  // machine gets busy and a picture takes 15 ms: the pane falls 5 ms of the
  // clock (20 ms of media) behind a picture and, half a second of media
  // behind, shows key pictures only, from the next one.
  KeyPictures keys;
  PlayFast(keys, {1, 0, 25, 5000, 10000});
  const FastPlayed r = PlayFast(keys, {4, 25, 300, 15000, 20000});
  EXPECT_TRUE(keys.keysOnly());
  ASSERT_GT(r.shown.size(), 5u);
  EXPECT_EQ(25, r.shown.front());
  size_t firstKeyOnly = 0;
  for (size_t i = 1; i < r.shown.size() && !firstKeyOnly; ++i)
    if (r.shown[i] != r.shown[i - 1] + 1) firstKeyOnly = i;
  ASSERT_GT(firstKeyOnly, 0u);
  EXPECT_EQ(50, r.shown[firstKeyOnly]);
  EXPECT_TRUE(AllKeys({r.shown.begin() + static_cast<long>(firstKeyOnly), r.shown.end()}));
  for (int64_t lag : r.lagMs) EXPECT_LE(lag, 600);
}

TEST(KeyPicturesTest, AMomentOfABusyMachineDoesNotLeavePicturesOut) {
  // One picture of 300 ms at x2 (20 ms a picture) among pictures of 10 ms.
  KeyPictures keys;
  PlayFast(keys, {1, 0, 25, 10000, 20000});
  const FastPlayed r = PlayFast(keys, {2, 25, 200, 10000, 20000, 60, 300000});
  EXPECT_FALSE(keys.active());
  EXPECT_EQ(200u, r.shown.size());
}

}  // namespace
