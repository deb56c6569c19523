// Plexdec finds the adapter plug-ins in build/plugins (Decoder_98 among them)
// and reaches each one's own SDK through its entries.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "plexdec/mediafileplayer.h"
#include "platform/base/fileutil.h"
#include "platform/window/window.h"
#include "plexdec/plexdec.h"
#include "testing/nvm/nvmgen.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

namespace {

// Atomics because the decode callback runs on the SDK's thread while the test thread polls count
// and width in WaitUntil.
struct Pictures {
  std::atomic<int> count{0};
  std::atomic<int> width{0};
  static void Callback(void*, MDecode_Picture* pic, void* user) {
    auto* self = static_cast<Pictures*>(user);
    self->width = pic->width;
    ++self->count;
  }
};

}  // namespace

// Loads every plug-in from the build's plugins folder, then for tags 110, 111 and 112 checks the
// vendor name, a scale round trip and whether a rotate entry exists.
TEST(AdapterPlugins, PlexdecLoadsThemFromThePluginFolder) {
  PlexdecLoader loader;
  ASSERT_TRUE(loader.load((vyx::testing::BuildDir() + "/plugins").c_str()));
  loader.init();
  // Tag 112's plug-in exports no rotate entry, so its SetRotateAngle answers 0 while the other two
  // answer 1.
  const struct {
    int tag;
    const char* vendor;
    bool rotate;
  } expected[] = {{110, "HK", true}, {111, "Dahua", true}, {112, "TVT", false}};
  for (const auto& e : expected) {
    Plexdec p;
    ASSERT_TRUE(loader.find(e.tag, p)) << e.tag;
    MDecode_Info info{};
    ASSERT_EQ(1, p.GetLibraryInfo(&info));
    EXPECT_STREQ(e.vendor, info.codec);
    void* h = p.CreateHandle();
    ASSERT_NE(nullptr, h) << e.tag;
    double speed = 0;
    // The speed set on the handle comes back exactly: 2.0 in, 2.0 out.
    EXPECT_EQ(1, p.SetScale(h, 2.0));
    EXPECT_EQ(1, p.GetScale(h, &speed));
    EXPECT_EQ(2.0, speed);
    // Without the entry the host's guarded call answers 0.
    EXPECT_EQ(e.rotate ? 1 : 0, p.SetRotateAngle(h, 0)) << e.tag;
    p.DestroyHandle(h);
  }
  // uninit pairs with init and comes before unload, just as load came before init.
  loader.uninit();
  loader.unload();
}

// A recording of another tag: Plexdec's media file player copies its payloads
// into a temporary file that the adapter's SDK opens and plays by itself.
TEST(AdapterPlugins, MediaFilePlayerPlaysARecordingOfEachAdaptersTag) {
  if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  vyx::testing::ClipSpec clip;
  clip.width = 160;
  clip.height = 120;
  clip.frames = 12;
  const std::vector<uint8_t> es = vyx::testing::ClipBytes(clip);
  ASSERT_FALSE(es.empty());
  vyx::testing::TempDir dir;
  PlexdecLoader loader;
  ASSERT_TRUE(loader.load((vyx::testing::BuildDir() + "/plugins").c_str()));
  loader.init();
  // Each adapter's tag gets its own recording of the same elementary stream, so any difference in
  // the results comes from the plug-in.
  for (int tag : {110, 111, 112}) {
    vyx::testing::nvm::FileSpec spec;
    spec.tag = tag;
    for (size_t at = 0, i = 0; at < es.size(); at += 4096, ++i) {
      const size_t n = std::min<size_t>(4096, es.size() - at);
      // Each 4096-byte slice of the stream becomes one chunk of type 33, stamped 1000 + 40 * i;
      // the third slice, with i = 2, is stamped 1080.
      spec.chunks.push_back(
          {33,
           std::vector<uint8_t>(es.begin() + static_cast<long>(at), es.begin() + static_cast<long>(at + n)),
           static_cast<int64_t>(1000 + 40 * i),
           {},
           0});
    }
    const std::string path = dir.file("clip" + std::to_string(tag) + ".nvm");
    ASSERT_TRUE(vyx::testing::nvm::WriteFile(path, spec));

    vyx::MemoryWindow wnd(64, 48, true);
    Pictures pictures;
    MediaFilePlayer player;
    player.setDecoderLoader(&loader);
    ASSERT_EQ(1, player.OpenFile(path.c_str())) << tag;
    EXPECT_EQ(tag, player.GetDecoderTag());
    player.SetVideoWnd(wnd.hwnd());
    player.SetDecodeCallback(&Pictures::Callback, &pictures);
    ASSERT_EQ(1, player.Play()) << tag;
    // All twelve pictures must arrive; the exact count is checked next, so a picture handed on
    // twice would fail the test.
    EXPECT_TRUE(vyx::testing::WaitUntil([&] { return pictures.count.load() >= clip.frames; })) << tag;
    EXPECT_EQ(clip.frames, pictures.count.load()) << tag;
    EXPECT_EQ(160, pictures.width.load());
    // At least one present shows that drawing reached the window and not only the callback.
    EXPECT_GT(wnd.presentCount(), 0) << tag;
    player.Stop();
    player.CloseFile();
  }
  loader.uninit();
  loader.unload();
}

// A recording of another maker, named for its plug-in, that the plug-in
// cannot open fails the open with that plug-in's error and leaves nothing
// open; one that is there opens and plays.
TEST(AdapterPlugins, NamedRecordingsOpenOnlyWhenThePlugInOpensThem) {
  if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
  vyx::testing::ClipSpec clip;
  clip.width = 176;
  clip.height = 144;
  clip.frames = 10;
  clip.container = "mp4";
  const std::string mp4 = vyx::testing::MakeClip(clip);
  ASSERT_FALSE(mp4.empty());
  vyx::testing::TempDir dir;
  vyx::MemoryWindow wnd(88, 72, true);
  PlexdecLoader loader;
  ASSERT_TRUE(loader.load((vyx::testing::BuildDir() + "/plugins").c_str()));
  loader.init();
  // Tag 98 is tested here alongside the three vendor tags, and its plug-in's open error is pinned
  // to 12.
  for (int tag : {98, 110, 111, 112}) {
    SCOPED_TRACE("tag " + std::to_string(tag));
    Plexdec plugin;
    ASSERT_TRUE(loader.find(tag, plugin));
    // The name embeds the tag and the span 1000-4600, and the expected duration below equals (4600
    // - 1000) * 1000 = 3600000, not the length of the ten-picture clip.
    const std::string name = "cam-ddd" + std::to_string(tag) + "_1000-4600.mp4";
    const std::string missing = "/nonexistent/" + name;
    // What the plug-in itself answers for that file.
    void* h = plugin.CreateHandle();
    ASSERT_NE(nullptr, h);
    // The plug-in is asked directly first, so that its own error number can be compared with what
    // the player reports.
    ASSERT_EQ(0, plugin.OpenFile(h, missing.c_str()));
    const long error = plugin.GetLastError(h);
    plugin.DestroyHandle(h);
    EXPECT_NE(0, error);
    if (tag == 98) {
      EXPECT_EQ(12, error);
    }

    MediaFilePlayer player;
    player.setDecoderLoader(&loader);
    // The player fails the same open with the plug-in's error and keeps nothing open, so Play and
    // GetState both answer 0 afterwards.
    EXPECT_EQ(0, player.OpenFile(missing.c_str()));
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(error, player.GetLastError());
    EXPECT_EQ(0, player.Play());
    EXPECT_EQ(0, player.GetState());

    const std::string present = dir.file(name);
    // The clip is copied under the tagged name, so this open differs from the failed one only in
    // that the file exists.
    std::filesystem::copy_file(mp4, present, std::filesystem::copy_options::overwrite_existing);
    Pictures pictures;
    ASSERT_EQ(1, player.OpenFile(present.c_str()));
    EXPECT_TRUE(player.IsOpen());
    double duration = 0;
    player.GetDuration(&duration);
    EXPECT_EQ(3600000.0, duration);
    player.SetVideoWnd(wnd.hwnd());
    player.SetDecodeCallback(&Pictures::Callback, &pictures);
    if (tag != 98) {
      // The vendors' SDKs pause only what plays: the player stays stopped,
      // and Play starts it.
      EXPECT_EQ(0, player.Pause(1));
      EXPECT_EQ(0, player.GetState());
    }
    ASSERT_EQ(1, player.Play());
    EXPECT_TRUE(vyx::testing::WaitUntil([&] { return pictures.count.load() > 0; }));
    player.Stop();
    player.CloseFile();
    // Closing the player leaves the copied recording on disk.
    EXPECT_TRUE(vyx::FileExists(present)) << "a recording of another maker is never deleted";
  }
  // Every plug-in found is released in the same order as in the first test.
  loader.uninit();
  loader.unload();
}
