// Decoding: priming, the first key frame, screenshots.
#include "QORPlay/streamdecoder.h"

#include <gtest/gtest.h>

#include "QORPlay/tests/qorplay_fixture.h"
#include "platform/base/bytes.h"
#include "platform/window/window.h"
#include "testing/testsupport.h"

using namespace qorplay;

namespace {

struct Opened {
  vyx::MemoryWindow window{160, 120, true};
  CStreamDecoder dec;
  explicit Opened(const std::vector<uint8_t>& config, int w = 160, int h = 120) {
    EXPECT_TRUE(dec.OpenDecoder());
    EXPECT_EQ(dec.Display().Open(window.hwnd(), w, h), 0);
    dec.Prime(config.data(), static_cast<int>(config.size()));
  }
  bool Feed(const std::vector<uint8_t>& f) { return dec.Decode(f.data(), static_cast<int>(f.size())); }
};

}  // namespace

TEST(StreamDecoder, NothingBeforeTheFirstKeyFrameWhichIsItselfShown) {
  const auto& s = qortest::SmallStream();
  Opened o(s.config);
  ASSERT_TRUE(o.dec.Primed());
  for (size_t i = 3; i < 10; ++i) o.Feed(s.frames[i]);  // joins a stream between key frames
  EXPECT_EQ(o.window.presentCount(), 0);
  ASSERT_TRUE(o.Feed(s.frames[10]));
  EXPECT_EQ(o.window.presentCount(), 1);
  for (size_t i = 11; i < 25; ++i) EXPECT_TRUE(o.Feed(s.frames[i])) << i;
  EXPECT_EQ(o.window.presentCount(), 15);
  EXPECT_EQ(o.dec.ShownCount(), 15);
  const vyx::Picture p = o.window.lastPicture();
  EXPECT_EQ(p.width, 160);
  EXPECT_EQ(p.height, 120);
  // After a seek the display waits for the next key frame again.
  o.dec.ClearKeyFrameSeen();
  o.Feed(s.frames[25]);
  EXPECT_EQ(o.window.presentCount(), 15);
  o.Feed(s.frames[30]);
  EXPECT_EQ(o.window.presentCount(), 16);
}

TEST(StreamDecoder, PrimingDecidesWhetherFramesAreTaken) {
  const auto& s = qortest::SmallStream();
  {
    // Cameras store 58 configuration bytes, zero-padded.
    std::vector<uint8_t> padded = s.config;
    padded.resize(58, 0);
    Opened o(padded);
    EXPECT_TRUE(o.dec.Primed());
    EXPECT_TRUE(o.Feed(s.frames[0]));
    EXPECT_EQ(o.window.presentCount(), 1);
  }
  {
    Opened o(std::vector<uint8_t>(58, 0));  // no configuration at all
    EXPECT_FALSE(o.dec.Primed());
    EXPECT_FALSE(o.Feed(s.frames[0]));
    EXPECT_EQ(o.window.presentCount(), 0);
  }
  {
    Opened o(s.config);
    EXPECT_FALSE(o.dec.Decode(s.frames[0].data(), 0));
    const std::vector<uint8_t> junk(500, 0x5A);
    o.Feed(junk);  // a bad unit fails alone; the next is tried afresh
    EXPECT_TRUE(o.Feed(s.frames[0]));
    EXPECT_EQ(o.window.presentCount(), 1);
  }
}

TEST(StreamDecoder, ScreenshotIsTopDown24BitAtThePicturesOwnSize) {
  vyx::testing::Mpeg4StreamOptions opt;
  opt.width = 354;
  opt.height = 64;
  opt.frames = 2;
  const vyx::testing::Mpeg4Stream s = vyx::testing::MakeMpeg4Stream(opt);
  // The head claims another size than the pictures have.
  Opened o(s.config, 640, 480);
  vyx::testing::TempDir dir;
  const std::string path = dir.file("shot.bmp");
  EXPECT_FALSE(o.dec.RequestScreenshot(nullptr));
  ASSERT_TRUE(o.dec.RequestScreenshot(path.c_str()));
  EXPECT_FALSE(o.dec.RequestScreenshot(dir.file("second.bmp").c_str()));  // one is pending
  ASSERT_TRUE(o.Feed(s.frames[0]));
  const std::vector<uint8_t> bmp = vyx::testing::ReadFileBytes(path);
  ASSERT_EQ(bmp.size(), 54u + 1064u * 64u);  // 354 * 3 = 1062, padded to 1064
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(vyx::ReadLE32(&bmp[2]), bmp.size());
  EXPECT_EQ(vyx::ReadLE32(&bmp[10]), 54u);
  EXPECT_EQ(vyx::ReadLE32(&bmp[18]), 354u);
  EXPECT_EQ(static_cast<int32_t>(vyx::ReadLE32(&bmp[22])), -64);
  EXPECT_EQ(vyx::ReadLE16(&bmp[28]), 24);
  EXPECT_EQ(vyx::ReadLE32(&bmp[34]), 1064u * 64u);
  EXPECT_EQ(vyx::ReadLE32(&bmp[38]), 3780u);
  // Frame 0 has a white square at its top-left corner: the first row in the
  // file is the top of the picture.
  EXPECT_GT(bmp[54 + 3 * 2 + 1], 200);
  EXPECT_LT(bmp[54 + 1064 * 63 + 1], 200);
  EXPECT_EQ(bmp[54 + 1062], 0);                                        // padding
  EXPECT_TRUE(o.dec.RequestScreenshot(dir.file("next.bmp").c_str()));  // no longer pending
}
