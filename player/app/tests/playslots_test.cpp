#include "player/app/playslots.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// Slots in use get handle 100 + slot.
void Use(PlaySlots& slots, std::initializer_list<int> used) {
  for (int i : used) {
    slots.SetHandle(i, 100 + i);
    slots.SetInUse(i, true);
  }
}

std::vector<int> Targets(const PlaySlots& slots, bool synced) {
  std::vector<int> seen;
  slots.ForEachTarget(synced, [&](int i) { seen.push_back(i); });
  return seen;
}

TEST(PlaySlots, TargetWalkIsTheCurrentSlotOrEverySlotInUse) {
  struct Case {
    const char* name;
    std::initializer_list<int> used;
    int current;
    bool synced;
    std::vector<int> targets;
  };
  const Case cases[] = {
      {"alone: the current slot", {1, 3, 7}, 3, false, {3}},
      {"alone: the current slot even when free", {1, 7}, 3, false, {3}},
      {"synced: every slot in use in order", {15, 0, 7}, 7, true, {0, 7, 15}},
      {"synced: a free current slot is left out", {2, 4}, 3, true, {2, 4}},
      {"synced: nothing in use, nothing to do", {}, 0, true, {}},
  };
  for (const Case& c : cases) {
    PlaySlots slots;
    Use(slots, c.used);
    ASSERT_TRUE(slots.SetCurrent(c.current));
    EXPECT_EQ(Targets(slots, c.synced), c.targets) << c.name;
  }
}

TEST(PlaySlots, TargetWalkSeesSlotsStoppedOnTheWayAndCanEndEarly) {
  PlaySlots slots;
  Use(slots, {1, 2, 5, 9});
  // An action that stops a later slot (a failed restart does) skips it.
  std::vector<int> seen;
  EXPECT_TRUE(slots.ForEachInUse([&](int i) {
    seen.push_back(i);
    if (i == 2) slots.Release(5);
  }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 9}));

  // An action answering false ends the walk there (a slot that does not stop).
  seen.clear();
  EXPECT_FALSE(slots.ForEachTarget(true, [&](int i) {
    seen.push_back(i);
    return i != 2;
  }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_TRUE(slots.ForEachTarget(false, [](int) { return true; }));
}

TEST(PlaySlots, SlotsCurrentAndRelease) {
  PlaySlots slots;
  EXPECT_EQ(slots.Current(), 0);
  for (int bad : {-1, PlaySlots::kSlots}) {
    EXPECT_FALSE(slots.SetCurrent(bad));
    EXPECT_FALSE(slots.InUse(bad));
  }
  EXPECT_EQ(slots.Current(), 0);
  EXPECT_TRUE(slots.SetCurrent(15));
  EXPECT_EQ(slots.Current(), 15);

  Use(slots, {3, 4});
  slots.Path(3) = "/disk/a.rqm";
  slots.Info(3).end = 500;
  EXPECT_EQ(slots.CountInUse(), 2);
  slots.Release(3);
  EXPECT_EQ(slots.Handle(3), 0);
  EXPECT_FALSE(slots.InUse(3));
  EXPECT_EQ(slots.CountInUse(), 1);
  // What the slot played stays until the next open.
  EXPECT_EQ(slots.Path(3), "/disk/a.rqm");
  EXPECT_EQ(slots.Info(3).end.load(), 500u);
  // A fresh info has the default picture size.
  EXPECT_EQ(slots.Info(9).width, 704u);
  EXPECT_EQ(slots.Info(9).height, 576u);
}

TEST(PlaySlots, SyncModesAndTheSyncButtonRule) {
  struct Case {
    std::initializer_list<int> used;
    bool timeSync;
    bool diskReplay;
    bool synced;
    bool button;
  };
  const Case cases[] = {
      {{}, false, false, false, false},  {{4}, false, false, false, false},  {{4, 9}, false, false, false, true},
      {{4, 9}, true, false, true, true}, {{4, 9}, false, true, true, false}, {{0, 1, 2}, true, true, true, false},
      {{}, true, false, true, false},
  };
  for (const Case& c : cases) {
    PlaySlots slots;
    Use(slots, c.used);
    slots.SetTimeSync(c.timeSync);
    SCOPED_TRACE(testing::Message() << "in use " << c.used.size() << " sync " << c.timeSync << " replay "
                                    << c.diskReplay);
    EXPECT_EQ(slots.Synced(c.diskReplay), c.synced);
    EXPECT_EQ(slots.SyncButtonAllowed(c.diskReplay), c.button);
  }
  // A slot joins synchronised play when its recording holds the time, both
  // ends included.
  EXPECT_TRUE(PlaySlots::Encloses(100, 200, 100));
  EXPECT_TRUE(PlaySlots::Encloses(100, 200, 200));
  EXPECT_FALSE(PlaySlots::Encloses(100, 200, 99));
  EXPECT_FALSE(PlaySlots::Encloses(100, 200, 201));
  // Realignment leaves a slot within a second of the time alone.
  for (uint32_t cur : {499u, 500u, 501u}) EXPECT_FALSE(PlaySlots::Drifted(cur, 500)) << cur;
  for (uint32_t cur : {0u, 498u, 502u}) EXPECT_TRUE(PlaySlots::Drifted(cur, 500)) << cur;
}

TEST(PlaySlots, TheSpeedDirectionFollowsTheStepReached) {
  const std::pair<int, SpeedDir> cases[] = {{-4, SpeedDir::Slower},
                                            {-1, SpeedDir::Slower},
                                            {0, SpeedDir::Normal},
                                            {1, SpeedDir::Faster},
                                            {4, SpeedDir::Faster}};
  for (const auto& [step, dir] : cases) EXPECT_EQ(PlaySlots::DirOfStep(step), dir) << step;
  PlaySlots slots;
  slots.SetSpeedDir(6, SpeedDir::Slower);
  EXPECT_EQ(slots.Info(6).speedDir, 2u);
}

// A synchronised slot shows its own time, or the shared time where that has
// run on past it within the recording (1000..1100).
TEST(PlaySlots, TimeToShowOfASynchronisedSlot) {
  struct Case {
    uint32_t own, shared, shown;
  };
  const Case cases[] = {
      {1029, 1045, 1045},                      // waiting in a gap
      {1045, 1045, 1045}, {1046, 1045, 1046},  // a picture ahead of the clock's second
      {1029, 0, 1029},                         // no shared time
      {1000, 990, 1000},                       // before its start
      {0, 990, 0},        {1100, 1120, 1100},  // past its end
      {1099, 1100, 1100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlaySlots::TimeToShow(c.own, c.shared, 1000, 1100), c.shown) << c.own << " " << c.shared;
}

TEST(PlaySlots, MatchSpeedStepsTowardsTheStepWithinTheEnginesBounds) {
  // An engine whose speed step stays within -4..4; `jump` makes each faster
  // call go two steps.
  struct Engine {
    int step;
    int jump = 1;
    int fast = 0, slow = 0;
    int Fast() {
      ++fast;
      step = std::min(step + jump, kFastestSpeedStep);
      return step;
    }
    int Slow() {
      ++slow;
      step = std::max(step - 1, kSlowestSpeedStep);
      return step;
    }
  };
  struct Case {
    int target, now, jump;
    int fast, slow, after;
  };
  const Case cases[] = {
      {0, 0, 1, 0, 0, 0},    // already there
      {3, 0, 1, 3, 0, 3},    // three times faster
      {-2, 2, 1, 0, 4, -2},  // four times slower
      {4, -4, 1, 8, 0, 4},   // slowest to fastest
      {3, 0, 2, 3, 0, 4},    // the engine passes the step: faster is still called d times
      {2, 0, 2, 1, 0, 2},    // the engine reached it early: faster stops there
      {6, 3, 1, 3, 0, 4},    // beyond the fastest: d calls, the engine stays at 4
  };
  for (const Case& c : cases) {
    Engine e{c.now, c.jump};
    PlaySlots::MatchSpeed(
        c.target, c.now, [&] { return e.Fast(); }, [&] { return e.Slow(); });
    EXPECT_EQ(e.fast, c.fast) << c.target << " from " << c.now;
    EXPECT_EQ(e.slow, c.slow) << c.target << " from " << c.now;
    EXPECT_EQ(e.step, c.after) << c.target << " from " << c.now;
  }
  // The labels cover exactly the engine's steps.
  EXPECT_EQ(PlaySpeedLabel(kSlowestSpeedStep), "-16");
  EXPECT_EQ(PlaySpeedLabel(kFastestSpeedStep), "16");
  EXPECT_EQ(PlaySpeedLabel(kSlowestSpeedStep - 1), "");
  EXPECT_EQ(PlaySpeedLabel(kFastestSpeedStep + 1), "");
}

TEST(PlaySlots, PauseRules) {
  PlaySlots slots;
  EXPECT_TRUE(slots.ClickSeekAllowed(2));
  EXPECT_TRUE(slots.TogglePause(2));
  EXPECT_TRUE(slots.Paused(2));
  EXPECT_FALSE(slots.ClickSeekAllowed(2));
  EXPECT_FALSE(slots.TogglePause(2));
  EXPECT_FALSE(slots.Paused(2));
  // Setting the flag a slot has already is no change (no pause call follows).
  EXPECT_FALSE(slots.SetPaused(2, false));
  EXPECT_TRUE(slots.SetPaused(2, true));
  EXPECT_FALSE(slots.SetPaused(2, true));
  EXPECT_EQ(slots.Info(2).paused, 1u);
  EXPECT_TRUE(slots.SetPaused(2, false));
  EXPECT_EQ(slots.Info(2).paused, 0u);
}

TEST(PlaySlots, SeekTargets) {
  struct Case {
    const char* name;
    int slot;
    PlayHandle handle;
    bool paused;
    int seconds;
    bool seeks;
  };
  const Case cases[] = {
      {"playing slot", 4, 7, false, 30, true},       {"to the start", 4, 7, false, 0, true},
      {"negative position", 4, 7, false, -1, false}, {"paused slot", 4, 7, true, 30, false},
      {"no handle", 4, 0, false, 30, false},         {"bad handle", 4, -3, false, 30, false},
      {"slot below 0", -1, 7, false, 30, false},     {"slot past the last", PlaySlots::kSlots, 7, false, 30, false},
  };
  for (const Case& c : cases) {
    PlaySlots slots;
    if (PlaySlots::Valid(c.slot)) {
      slots.SetHandle(c.slot, c.handle);
      slots.SetPaused(c.slot, c.paused);
    }
    EXPECT_EQ(slots.CanSeek(c.slot, c.seconds), c.seeks) << c.name;
  }
  EXPECT_EQ(PlaySlots::SeekTime(1700000000u, 95), 1700000095u);
}

TEST(PlaySlots, EndOfPlayTests) {
  PlaySlots slots;
  slots.Info(1).end = 1000;
  int asked = 0;
  auto now = [&](uint32_t t) {
    return [&asked, t](PlayHandle) {
      ++asked;
      return t;
    };
  };
  // Without a handle the engine is not asked.
  EXPECT_FALSE(slots.EndReached(1, now(5000)));
  EXPECT_EQ(asked, 0);
  slots.SetHandle(1, 42);
  EXPECT_FALSE(slots.EndReached(1, now(999)));
  EXPECT_TRUE(slots.EndReached(1, now(1000)));
  EXPECT_EQ(asked, 2);
  // The callback ends play only past the end, and only for the slot's handle.
  EXPECT_FALSE(slots.CallbackEnd(1, 42, 1000));
  EXPECT_TRUE(slots.CallbackEnd(1, 42, 1001));
  EXPECT_FALSE(slots.CallbackEnd(1, 43, 1001));
}

TEST(PlaySlots, DurationsAndSliderRange) {
  PlaySlotInfo info;
  SplitSeconds(3 * 3600 + 25 * 60 + 7, info);
  EXPECT_EQ(info.hours, 3u);
  EXPECT_EQ(info.minutes, 25u);
  EXPECT_EQ(info.seconds, 7u);
  EXPECT_EQ(SliderMax(1000, 1060, 1), 59);
  // An end before the start gives a negative maximum, not a wrapped one.
  EXPECT_EQ(SliderMax(1060, 1000, 0), -60);
}

}  // namespace
