#include "playsdk/engine/readahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using vyxplay::MediaUnit;
using vyxplay::ReadAhead;
using vyxplay::UnitKind;

// A recording laid out as recorder blocks are: each second's 25 pictures,
// a key picture first, then the second's sound behind them. It counts the
// units read from it.
class LaidOutSource : public vyxplay::MediaSource {
 public:
  static constexpr int kSeconds = 6;
  LaidOutSource() {
    for (int s = 0; s < kSeconds; ++s) {
      for (int i = 0; i < 25; ++i) units_.push_back({UnitKind::Video, s * 1000 + i * 40});
      units_.push_back({UnitKind::Audio, s * 1000});
    }
  }
  bool next(MediaUnit* unit) override {
    if (at_ >= units_.size()) return false;
    const Unit& u = units_[at_++];
    *unit = MediaUnit{};
    unit->kind = u.kind;
    unit->timeMs = u.ms;
    unit->data = byte_;
    unit->size = sizeof byte_;
    return true;
  }
  // To the key picture of the second of timeMs.
  bool seek(int64_t timeMs) override {
    at_ = static_cast<size_t>(std::clamp<int64_t>(timeMs / 1000, 0, kSeconds - 1)) * 26;
    return true;
  }
  uint32_t startTime() const override { return 0; }
  uint32_t endTime() const override { return kSeconds - 1; }
  int width() const override { return 16; }
  int height() const override { return 16; }
  double frameRate() const override { return 25; }

  size_t read() const { return at_; }  // the units before the next to read
  // The place of the picture at `ms` among the units.
  static size_t indexOf(int64_t ms) { return static_cast<size_t>(ms / 1000 * 26 + ms % 1000 / 40); }
  // Where the unit read at `index` lies in the recording.
  int64_t msOf(size_t index) const { return units_[index].ms; }

 private:
  struct Unit {
    UnitKind kind;
    int64_t ms;
  };
  std::vector<Unit> units_;
  size_t at_ = 0;
  uint8_t byte_[1] = {0};
};

}  // namespace

// After an open or a seek the picture to show first is handed out having
// read nothing past it (as fast as reading straight from the source); from
// the next unit on the recording is read 1.6 s ahead again, the sound of the
// picture's second among it, before the picture after it is handed out.
TEST(ReadAhead, FirstPictureShownBeforeReadingAhead) {
  struct Case {
    const char* name;
    int64_t seekMs;       // -1: just opened
    int64_t shownFromMs;  // the picture shown first is at or after this
    int64_t firstShownMs;
  };
  for (const Case& c : {Case{"open", -1, INT64_MIN, 0}, Case{"seek", 2500, INT64_MIN, 2520},
                        Case{"seek further back, to a key picture", 1999, 2500, 2520},
                        Case{"seek onto a key picture", 3000, INT64_MIN, 3000}}) {
    SCOPED_TRACE(c.name);
    LaidOutSource src;
    std::vector<int64_t> heard;
    ReadAhead ahead(src, [&](const MediaUnit& u) { heard.push_back(u.timeMs); });
    if (c.seekMs >= 0) {
      // A read ahead of an earlier time goes with the seek.
      MediaUnit u;
      ASSERT_TRUE(ahead.next(&u));
      ASSERT_TRUE(ahead.next(&u));
      heard.clear();
      ASSERT_TRUE(c.shownFromMs == INT64_MIN ? ahead.seek(c.seekMs) : ahead.seek(c.seekMs, c.shownFromMs));
    }
    MediaUnit u;
    do {
      ASSERT_TRUE(ahead.next(&u));
      ASSERT_EQ(u.kind, UnitKind::Video);
      EXPECT_EQ(src.read(), LaidOutSource::indexOf(u.timeMs) + 1)
          << "read past the picture at " << u.timeMs << " ms before the first shown";
    } while (u.timeMs < c.firstShownMs);
    EXPECT_EQ(u.timeMs, c.firstShownMs);
    const int64_t secondMs = c.firstShownMs / 1000 * 1000;
    EXPECT_EQ(std::count(heard.begin(), heard.end(), secondMs), 0);

    ASSERT_TRUE(ahead.next(&u));
    EXPECT_EQ(u.timeMs, c.firstShownMs + 40);
    EXPECT_GE(src.msOf(src.read() - 1), u.timeMs + ReadAhead::kAheadMs) << "reads ahead again";
    EXPECT_EQ(std::count(heard.begin(), heard.end(), secondMs), 1) << "the sound of the first picture's second";
  }
}
