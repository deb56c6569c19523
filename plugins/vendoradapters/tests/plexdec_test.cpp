// Plexdec finds the adapter plug-ins in build/plugins and reaches each one's
// own SDK through its entries.
#include <gtest/gtest.h>

#include <string>

#include "plexdec.h"
#include "testing/testsupport.h"

TEST(AdapterPlugins, PlexdecLoadsThemFromThePluginFolder) {
  PlexdecLoader loader;
  ASSERT_TRUE(loader.load((vyx::testing::BuildDir() + "/plugins").c_str()));
  loader.init();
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
    EXPECT_EQ(1, p.SetScale(h, 2.0));
    EXPECT_EQ(1, p.GetScale(h, &speed));
    EXPECT_EQ(2.0, speed);
    // Without the entry the host's guarded call answers 0.
    EXPECT_EQ(e.rotate ? 1 : 0, p.SetRotateAngle(h, 0)) << e.tag;
    p.DestroyHandle(h);
  }
  loader.uninit();
  loader.unload();
}
