// On-screen texts of the media file player and snapshots of what is shown.
#include "plexdec/tests/playerfixture.h"

TEST_F(MediaFilePlayerTest, OnScreenTextContrastsWithThePictureAndSnapshots) {
  nvm::FileSpec spec;
  spec.osdText = "门 gate 7";
  spec.osdEnabled = 1;
  spec.chunks = {MakeChunk(33, nvm::Pattern(8), 1000)};
  std::string path = Write("osd.nvm", spec);
  vyx::MemoryWindow wnd(607, 396, true);
  ASSERT_EQ(player_.OpenFile(path.c_str()), 1);
  player_.SetVideoWnd(wnd.hwnd());

  // Snap is called before any frame is drawn, so returning 0 means a snapshot is refused while
  // nothing is shown.
  EXPECT_EQ(player_.Snap(dir_.file("early.bmp").c_str()), 0) << "nothing shown yet";
  struct Case {
    COLORREF background;
    COLORREF text;
  } cases[] = {{RGB(255, 255, 255), RGB(0, 0, 0)}, {RGB(0, 0, 0), RGB(245, 245, 245)}};
  // Each case pairs a background with the text colour expected over it: black on white, and
  // near-white on black.
  for (const Case& c : cases) {
    vyx::Dc dc(607, 396, c.background);
    stream_.draw(&dc);
    dc.flush();
    // Bottom right, 7 px from the right and 9 px from the bottom.
    int textPixels = 0, outside = 0;
    // Non-background pixels of the text colour inside x 400..599, y 340..386 count as text (607 -
    // 7 = 600, 396 - 9 = 387); any other non-background pixel counts as outside.
    for (int y = 0; y < 396; ++y)
      for (int x = 0; x < 607; ++x) {
        COLORREF px = dc.getPixel(x, y);
        if (px == c.background) continue;
        if (x >= 400 && x < 600 && y >= 340 && y < 387 && px == c.text) ++textPixels;
        else ++outside;
      }
    EXPECT_GT(textPixels, 50);
    EXPECT_EQ(outside, 0);
  }
  // The shown results accept only the .bmp and .jpg names; .png and "a.b" return 0.
  EXPECT_EQ(player_.Snap(dir_.file("shot.png").c_str()), 0);
  EXPECT_EQ(player_.Snap("a.b"), 0);
  ASSERT_EQ(player_.Snap(dir_.file("shot.bmp").c_str()), 1);
  ASSERT_EQ(player_.Snap(dir_.file("shot.jpg").c_str()), 1);
  std::vector<uint8_t> bmp = vyx::testing::ReadFileBytes(dir_.file("shot.bmp"));
  // A BMP's file and info headers take 54 bytes, so a larger file also holds pixels.
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(bmp[0], 'B');
  // Offset 18 of a BMP header holds the little-endian width, which must equal the 607 px window.
  EXPECT_EQ(vyx::ReadLE32(bmp.data() + 18), 607u);
  vyx::Picture jpeg;
  ASSERT_TRUE(vyx::ReadJpeg(dir_.file("shot.jpg"), &jpeg));
  EXPECT_EQ(jpeg.width, 607);
  EXPECT_TRUE(stream_.named("Snap").empty()) << "with texts on, the player saves the frame itself";
}
