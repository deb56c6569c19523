/*
 * Checks DLLCompressClass only through its callback. Record counts the calls and keeps the last
 * arguments in g_calls, which the fixture resets before each test. Frame builds 24-bit frames of
 * one grey level with rectangles laid out in thumbnail cells. Most tests set a reference frame,
 * feed a second one, and compare the return value and the call count against the 200-position and
 * 20-grey-level limits. Other tests cover the header offset, frames larger than the set-up size,
 * refused input, and copies.
 */
#include "squeezel/squeezel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Rect {
  int x, y, w, h;  // in thumbnail pixels (4x4 frame pixels each)
};

// A 24-bit frame of `grey` with white (or black) rectangles, after `offset`
// bytes of header.
std::vector<unsigned char> Frame(int width, int height, unsigned char base, const std::vector<Rect>& rects,
                                 unsigned char fill = 255, int offset = 0) {
  // Every byte starts at `base`, header bytes included, so the header and the pixels begin equal.
  std::vector<unsigned char> f(offset + static_cast<size_t>(width) * height * 3, base);
  // Thumbnail coordinates are multiplied by 4, so a rectangle covers whole 4x4 frame cells: {10,
  // 10, 9, 14} fills pixels 40..75 across and 40..95 down.
  for (const Rect& r : rects)
    for (int y = r.y * 4; y < (r.y + r.h) * 4; ++y)
      for (int x = r.x * 4; x < (r.x + r.w) * 4; ++x)
        for (int c = 0; c < 3; ++c) f[offset + (static_cast<size_t>(y) * width + x) * 3 + c] = fill;
  return f;
}

struct Calls {
  int count = 0;
  unsigned char* lastFrame = nullptr;
  int lastW = 0, lastH = 0;
  unsigned int lastUser = 0;
};
// A global, because CompressCallback is a plain function pointer whose only context is an unsigned
// value, so it cannot reach fixture members.
Calls g_calls;

int Record(unsigned char* frame, int w, int h, unsigned int user) {
  ++g_calls.count;
  g_calls.lastFrame = frame;
  g_calls.lastW = w;
  g_calls.lastH = h;
  g_calls.lastUser = user;
  return 0;
}

class SqueezelTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = Calls{}; }
  DLLCompressClass filter;
};

TEST_F(SqueezelTest, CallsBackOnlyWhenMoreThan200ThumbnailPositionsChange) {
  struct Case {
    const char* name;
    std::vector<Rect> rects;
    bool expectCallback;
  };
  // A w x h rectangle changes (w+2)(h+2) positions: 11*16 + 5*5 = 201, 7*25 + 5*5 = 200.
  const Case cases[] = {
      {"201 positions", {{10, 10, 9, 14}, {100, 80, 3, 3}}, true},
      {"200 positions", {{10, 10, 5, 23}, {100, 80, 3, 3}}, false},
  };
  for (const auto& c : cases) {
    // Both directions are run, so the count must hold whether the thumbnail grows brighter or
    // darker.
    for (bool reverse : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reverse ? " white to black" : " black to white"));
      g_calls = Calls{};
      // Set up again on each pass, so each case starts from the same set-up.
      filter.InitCompress(640, 480, 0, Record, 9);
      auto black = Frame(640, 480, 0, {});
      auto marked = Frame(640, 480, 0, c.rects);
      auto& first = reverse ? marked : black;
      auto& second = reverse ? black : marked;
      EXPECT_EQ(0, filter.inputData(first.data(), 640, 480, false, 1.0));
      // Calls made while the first frame sets the reference are cleared; only the second frame's
      // comparison is counted.
      g_calls = Calls{};
      EXPECT_EQ(0, filter.inputData(second.data(), 640, 480, false, 1.0));
      EXPECT_EQ(c.expectCallback ? 1 : 0, g_calls.count);
    }
  }
}

TEST_F(SqueezelTest, DifferenceOfExactly20GreyLevelsIsNoChange) {
  filter.InitCompress(640, 480, 0, Record, 0);
  auto g100 = Frame(640, 480, 100, {});
  auto g120 = Frame(640, 480, 120, {});
  auto g121 = Frame(640, 480, 121, {});
  // A forced frame calls back, so the count is already 1 here; g120 differs by exactly 20 and adds
  // nothing.
  filter.inputData(g100.data(), 640, 480, true, 1.0);  // the reference
  filter.inputData(g120.data(), 640, 480, false, 1.0);
  EXPECT_EQ(1, g_calls.count);
  // The second forced call brings the count to 2, and g121, 21 levels away, makes it 3.
  filter.inputData(g100.data(), 640, 480, true, 1.0);
  filter.inputData(g121.data(), 640, 480, false, 1.0);
  EXPECT_EQ(3, g_calls.count);
}

TEST_F(SqueezelTest, ReturnValuesWithAndWithoutCheckAndForce) {
  filter.InitCompress(64, 48, 0, Record, 5);
  auto f = Frame(64, 48, 30, {});
  // A check of 0.0 counts as no check.
  EXPECT_EQ(1, filter.inputData(f.data(), 64, 48, false, 0.0));  // no check: always handed on
  EXPECT_EQ(1, g_calls.count);
  // The check is on (0.5) and the frame is identical, so no position differs.
  EXPECT_EQ(0, filter.inputData(f.data(), 64, 48, false, 0.5));  // unchanged: not handed on
  EXPECT_EQ(1, g_calls.count);
  EXPECT_EQ(1, filter.inputData(f.data(), 64, 48, true, 0.5));  // forced
  EXPECT_EQ(2, g_calls.count);
  // The user value given to InitCompress (5) reaches the callback unchanged.
  EXPECT_EQ(5u, g_calls.lastUser);
}

TEST_F(SqueezelTest, OffsetSkipsHeaderButCallbackGetsTheBufferAsGiven) {
  const int offset = 40;
  filter.InitCompress(640, 480, offset, Record, 1);
  auto black = Frame(640, 480, 0, {}, 255, offset);
  auto marked = Frame(640, 480, 0, {{10, 10, 9, 14}, {100, 80, 3, 3}}, 255, offset);
  // Header bytes that differ must not count: only pixels after the offset do.
  for (int i = 0; i < offset; ++i) marked[i] = 0x5A;
  filter.inputData(black.data(), 640, 480, false, 1.0);
  filter.inputData(marked.data(), 640, 480, false, 1.0);
  ASSERT_EQ(1, g_calls.count);
  // The callback gets the start of the caller's buffer, header included, not data + offset.
  EXPECT_EQ(marked.data(), g_calls.lastFrame);
  EXPECT_EQ(640, g_calls.lastW);
  EXPECT_EQ(480, g_calls.lastH);
}

// The set-up is 64x48, yet 1280x720 frames are accepted; an identical second frame still counts as
// unchanged.
TEST_F(SqueezelTest, LargerFrameComparesAtTheStoredSize) {
  filter.InitCompress(64, 48, 0, Record, 0);
  auto big = Frame(1280, 720, 200, {});
  EXPECT_EQ(1, filter.inputData(big.data(), 1280, 720, false, 0.0));
  EXPECT_EQ(0, filter.inputData(big.data(), 1280, 720, false, 1.0));
  EXPECT_EQ(1, g_calls.count);
}

TEST_F(SqueezelTest, RefusesWhatWouldCrash) {
  auto f = Frame(64, 48, 10, {});
  EXPECT_EQ(0, filter.inputData(f.data(), 64, 48, true, 0.0));  // before InitCompress
  filter.InitCompress(3, 48, 0, Record, 0);                     // too narrow
  EXPECT_EQ(0, filter.inputData(f.data(), 3, 48, true, 0.0));
  filter.InitCompress(64, 48, 0, Record, 0);
  EXPECT_EQ(0, filter.inputData(nullptr, 64, 48, true, 0.0));
  EXPECT_EQ(0, filter.inputData(f.data(), 64, 2, true, 0.0));
  filter.InitCompress(64, 48, 0, Record, 0);  // a second set-up replaces the first
  EXPECT_EQ(1, filter.inputData(f.data(), 64, 48, true, 0.0));
  // Freeing twice in a row must be harmless; afterwards frames are refused until a new set-up.
  filter.GetFreeCompress();
  filter.GetFreeCompress();
  EXPECT_EQ(0, filter.inputData(f.data(), 64, 48, true, 0.0));
  // Only the forced frame on the second set-up called back.
  EXPECT_EQ(1, g_calls.count);
}

TEST_F(SqueezelTest, CopiesKeepTheirOwnReference) {
  filter.InitCompress(640, 480, 0, Record, 0);
  auto black = Frame(640, 480, 0, {});
  auto marked = Frame(640, 480, 0, {{10, 10, 9, 14}, {100, 80, 3, 3}});
  filter.inputData(black.data(), 640, 480, false, 1.0);
  {
    DLLCompressClass copy(filter);
    DLLCompressClass assigned;
    assigned = filter;
    copy.inputData(marked.data(), 640, 480, false, 1.0);  // changes only the copy's reference
    // Freeing the assigned copy's buffer must leave the original's reference alone.
    assigned.GetFreeCompress();
  }
  g_calls = Calls{};
  filter.inputData(marked.data(), 640, 480, false, 1.0);  // still compares against black
  EXPECT_EQ(1, g_calls.count);
}

}  // namespace
