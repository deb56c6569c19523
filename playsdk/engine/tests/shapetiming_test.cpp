// Recorder blocks of every shape a recorder writes keep each picture and
// each second of sound at the time it was recorded, in play, after seeks
// and in clips: the fixture's recorded time of every frame is the truth.
#include <gtest/gtest.h>

#include "playsdk/engine/tests/shapetiming.h"
#include "testing/testsupport.h"

namespace {

namespace shapes = vyx::testing::shapes;

// The table is run once for both tests.
const std::vector<std::pair<shapes::Shape, shapes::Result>>& TableResults() {
  static const auto* results = [] {
    auto* r = new std::vector<std::pair<shapes::Shape, shapes::Result>>;
    for (const shapes::Shape& shape : shapes::Table()) {
      vyx::testing::TempDir dir;
      r->emplace_back(shape, shapes::Run(dir.path(), shape));
    }
    return r;
  }();
  return *results;
}

TEST(ShapeTiming, EveryShapeKeepsItsPicturesAtTheirRecordedTime) {
  for (const auto& [shape, r] : TableResults()) {
    SCOPED_TRACE(shape.what);
    EXPECT_GT(r.play.pictures, 0u);
    const std::pair<const char*, const shapes::Figures*> ways[] = {
        {"play", &r.play}, {"seek", &r.seek}, {"clip", &r.clip}, {"engine", &r.engine}};
    for (auto [way, fig] : ways) {
      SCOPED_TRACE(way);
      EXPECT_FALSE(fig->failed);
      if (fig == &r.clip && !shape.clipTellsTiming) continue;
      EXPECT_EQ(fig->picturesOff, 0u) << "of " << fig->pictures << " pictures, worst " << fig->worstMs << " ms";
    }
    if (shape.engine) {
      EXPECT_GT(r.engine.pictures, 0u);
    }
  }
}

// Every sound frame of the seconds read is given once, inside its own
// second, wherever the recorder stores it; through the engine, heard so.
TEST(ShapeTiming, EveryShapeKeepsEachSecondsSoundInThatSecond) {
  for (const auto& [shape, r] : TableResults()) {
    SCOPED_TRACE(shape.what);
    const std::pair<const char*, const shapes::Figures*> ways[] = {
        {"play", &r.play}, {"seek", &r.seek}, {"clip", &r.clip}, {"engine", &r.engine}};
    for (auto [way, fig] : ways) {
      SCOPED_TRACE(way);
      EXPECT_EQ(fig->soundOutside, 0u) << "of " << fig->soundDue;
      EXPECT_EQ(fig->soundLeftOut, 0u) << "of " << fig->soundDue;
      EXPECT_EQ(fig->soundTwice, 0u) << "of " << fig->soundDue;
    }
  }
}

}  // namespace
