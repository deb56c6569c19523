// Settings file, window geometry, command line and browser emulation of the
// main dialog.
#include <gtest/gtest.h>

#include "player/app/browseremulation.h"
#include "player/app/mainlayout.h"
#include "platform/base/fileutil.h"
#include "platform/base/profile.h"
#include "platform/base/regstore.h"
#include "player/app/playerconfig.h"
#include "testing/testsupport.h"

namespace {

using vyx::testing::TempDir;

// A missing config reads 0 for each integer key and the error marker for both folder keys, and
// reading must not create the file.
TEST(PlayerConfig, MissingFileReadsZeroAndTheMarker) {
  TempDir dir;
  PlayerConfig cfg(dir.file("Config.ini"), dir.path());
  for (const char* key : {"MapSize", "FileList", "SnapWarn", "Compress", "VideoFormat", "PlayMode"})
    EXPECT_EQ(cfg.ReadInt(key), 0) << key;
  EXPECT_EQ(cfg.ReadString("SnapPath"), "配置文件出错");
  EXPECT_EQ(cfg.ReadString("ClipPath"), "配置文件出错");
  EXPECT_FALSE(vyx::FileExists(cfg.file())) << "reading never creates the file";
}

TEST(PlayerConfig, FirstWriteCreatesTheFileAndValuesReadBack) {
  TempDir dir;
  PlayerConfig cfg(dir.file("Config.ini"), dir.path());
  // The first write creates the file.
  ASSERT_TRUE(cfg.WriteInt("SnapWarn", 1));
  EXPECT_TRUE(vyx::FileExists(cfg.file()));
  // Negative integers round-trip.
  ASSERT_TRUE(cfg.WriteInt("VideoFormat", -2));
  ASSERT_TRUE(cfg.WritePath("ClipPath", "/data/clips"));
  EXPECT_EQ(cfg.ReadInt("SnapWarn"), 1);
  EXPECT_EQ(cfg.ReadInt("VideoFormat"), -2);
  EXPECT_EQ(cfg.ReadString("ClipPath"), "/data/clips");
  // Integers are stored as decimal text in the LocalParam section, as the direct profile read
  // shows.
  EXPECT_EQ(vyx::ProfileString(cfg.file(), "LocalParam", "SnapWarn", ""), "1");
}

TEST(PlayerConfig, AValueOfErrorReadsAsTheMarker) {
  TempDir dir;
  PlayerConfig cfg(dir.file("Config.ini"), dir.path());
  // A stored value of ERROR reads back as the same marker as a missing key.
  WritePrivateProfileStringA("LocalParam", "SnapPath", "ERROR", cfg.file().c_str());
  EXPECT_EQ(cfg.ReadString("SnapPath"), "配置文件出错");
}

// The marker is a read result only: folders fall back beside the executable
// and the marker never reaches the file.
TEST(PlayerConfig, MissingFoldersFallBackBesideTheProgramAndTheMarkerIsNeverWritten) {
  TempDir dir;
  // The second argument is the program folder that FolderFor falls back to.
  PlayerConfig cfg(dir.file("Config.ini"), "/opt/vyx");
  const std::string snap = cfg.ReadString("SnapPath");
  // FolderFor joins the program folder with the default name when given the marker or an empty
  // value; any other value comes back unchanged.
  EXPECT_EQ(cfg.FolderFor(snap, "snapshots"), "/opt/vyx/snapshots");
  EXPECT_EQ(cfg.FolderFor("", "clips"), "/opt/vyx/clips");
  EXPECT_EQ(cfg.FolderFor("/media/x", "clips"), "/media/x");

  // WritePath refuses the marker and returns false, and no SnapPath key appears in the file.
  EXPECT_FALSE(cfg.WritePath("SnapPath", snap));
  EXPECT_TRUE(cfg.WritePath("ClipPath", "/data/clips"));
  EXPECT_FALSE(vyx::ProfileHasKey(cfg.file(), "LocalParam", "SnapPath"));
  EXPECT_EQ(cfg.ReadString("ClipPath"), "/data/clips");
}

TEST(MainLayout, MapSizeTenLaysTheMapOutAtTwentyPercentAndTheFileKeepsTen) {
  TempDir dir;
  PlayerConfig cfg(dir.file("Config.ini"), dir.path());
  ASSERT_TRUE(cfg.WriteInt("MapSize", 10));
  // Worked example: a 1000 by 600 client with map size 10, raised to 20, gives the map the right
  // 200 pixels, a 30-pixel toolbar on top and a 100-pixel play bar at the bottom.
  const ChildRects r = LayoutChildRects(1000, 600, cfg.ReadInt("MapSize"));
  EXPECT_TRUE(r.mapShown);
  EXPECT_EQ(r.split, (RECT{0, 30, 800, 500}));
  EXPECT_EQ(r.map, (RECT{800, 30, 1000, 500}));
  EXPECT_EQ(r.playBar, (RECT{0, 500, 1000, 600}));
  EXPECT_EQ(r.toolBar, (RECT{0, 0, 1000, 30}));
  // Only the layout uses the raised value; the stored setting stays 10.
  EXPECT_EQ(cfg.ReadInt("MapSize"), 10);
}

TEST(MainLayout, MapSizeIsClampedAndRaised) {
  struct Case {
    int mapSize;
    int effective;
    LONG splitRight;
    bool shown;
  };
  // Zero and negative sizes hide the map and give the split view the full width. Sizes 1 to 19 are
  // raised to 20, and sizes above 100 are cut to 100. The table pins 55 to a split right edge of
  // 449, and 100 or more to 0.
  const Case cases[] = {
      {0, 0, 1000, false}, {1, 20, 800, true},  {19, 20, 800, true}, {20, 20, 800, true},  {55, 55, 449, true},
      {100, 100, 0, true}, {101, 100, 0, true}, {250, 100, 0, true}, {-5, 0, 1000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EffectiveMapSize(c.mapSize), c.effective) << c.mapSize;
    const ChildRects r = LayoutChildRects(1000, 600, c.mapSize);
    EXPECT_EQ(r.split.right, c.splitRight) << c.mapSize;
    // A clamped 100 leaves the split view with zero width, never a negative one.
    EXPECT_GE(r.split.Width(), 0) << c.mapSize;
    EXPECT_EQ(r.mapShown, c.shown) << c.mapSize;
    EXPECT_EQ(r.map.right, 1000);
  }
  // Without a map the hidden panel keeps the last fifth.
  EXPECT_EQ(LayoutChildRects(1000, 600, 0).map.left, 800);
}

TEST(MainLayout, StartPlacementOnInjectedScreens) {
  const SIZE small{800, 600};
  RECT rc = StartWindowRect(small);
  // A screen of 800 by 600 or smaller takes the whole screen.
  EXPECT_EQ(rc, (RECT{0, 0, 800, 600}));
  EXPECT_EQ(CentredOnScreen(rc, small), (RECT{0, 0, 800, 600}));

  const SIZE hd{1920, 1080};
  rc = StartWindowRect(hd);
  // On 1920 by 1080 the window is 900 by 700, and centring gives left (1920 - 900) / 2 = 510 and
  // top (1080 - 700) / 2 = 190.
  EXPECT_EQ(rc, (RECT{0, 0, 900, 700}));
  EXPECT_EQ(CentredOnScreen(rc, hd), (RECT{510, 190, 1410, 890}));

  // A window smaller than the screen counts as 100; one that fills it counts as 200.
  EXPECT_EQ(ZoomStateFor(RECT{0, 0, 1920, 1080}, RECT{510, 190, 1410, 890}, false), 100);
  EXPECT_EQ(ZoomStateFor(RECT{0, 0, 800, 600}, RECT{0, 0, 800, 600}, false), 200);
  // Maximised under a frame the client area is narrower than the screen; it
  // still counts as 200 %, so that "100%" then restores the window.
  EXPECT_EQ(ZoomStateFor(RECT{0, 0, 1920, 1080}, RECT{0, 24, 1916, 1076}, true), 200);
}

TEST(CommandLine, TheFirstArgumentIsTheFile) {
  struct Case {
    const char* line;
    const char* file;
  };
  // The file is the first argument after the program, with quotes removed and the blanks inside
  // them trimmed. Without an argument the result is empty.
  const Case cases[] = {
      {"\"/opt/vyx/VYXPlay\" \"/rec/a b.RQM\"", "/rec/a b.RQM"},
      {"/opt/vyx/VYXPlay /rec/a.RQM", "/rec/a.RQM"},        // program not quoted
      {"VYXPlay \"/rec/a.rqm\" /rec/b.RQM", "/rec/a.rqm"},  // more than one argument
      {"\"/opt/my player/VYXPlay\" x.RQM", "x.RQM"},        // quoted program with blanks
      {"VYXPlay    \" /rec/c.RQM \"  ", "/rec/c.RQM"},      // blanks inside quotes trimmed
      {"\"/opt/vyx/VYXPlay\"", ""},
      {"VYXPlay", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineFile(std::string(c.line)), c.file) << c.line;

  // The argument-list form strips the quotes of the first argument after the program.
  EXPECT_EQ(CommandLineFile(std::vector<std::string>{"./VYXPlay", "\"/rec/d.RQM\""}), "/rec/d.RQM");
  EXPECT_EQ(CommandLineFile(std::vector<std::string>{"VYXPlay"}), "");

  // Only a name ending in .RQM, in any case, counts; NVM files and an empty text do not.
  const std::pair<const char*, bool> opens[] = {
      {"/rec/a.RQM", true}, {"a.rqm", true},           {".RQM", true}, {"RQM", false}, {"/rec/a.nvm", false},
      {"", false},          {"/rec/a.RQM.txt", false},
  };
  for (auto [text, ok] : opens) EXPECT_EQ(IsCommandLineRecording(text), ok) << text;
}

class BrowserEmulation : public ::testing::Test {
 protected:
  // Each test stores the registry in a file under a subfolder of its own temporary folder that
  // does not exist yet.
  void SetUp() override { vyx::SetRegistryStorePath(dir.file("sub/registry.ini")); }
  // The empty path is restored so no later test writes into this test's folder.
  void TearDown() override { vyx::SetRegistryStorePath(""); }
  TempDir dir;
};

TEST_F(BrowserEmulation, MajorVersionTimesThousand) {
  struct Case {
    const char* version;
    long result;
    bool written;
    DWORD value;
  };
  // The value is the major version times 1000: 9.11.19041.0 gives 9000 and 11.0 gives 11000. A
  // version without a dot, or an empty one, fails with ERROR_FILE_NOT_FOUND and writes nothing.
  const Case cases[] = {
      {"9.11.19041.0", ERROR_SUCCESS, true, 9000},
      {"11.0", ERROR_SUCCESS, true, 11000},
      {"11", ERROR_FILE_NOT_FOUND, false, 0},
      {"", ERROR_FILE_NOT_FOUND, false, 0},
  };
  for (const auto& c : cases) {
    // The store file is removed before each case, so a value left by an earlier case cannot
    // satisfy the read.
    std::remove(vyx::RegistryStorePath().c_str());
    ASSERT_EQ(vyx::RegWriteString(kBrowserKey, "Version", c.version), ERROR_SUCCESS);
    EXPECT_EQ(SetBrowserEmulation("VYXPlay"), c.result) << c.version;
    DWORD v = 0;
    EXPECT_EQ(vyx::RegReadDword(kEmulationKey, "VYXPlay", &v), c.written) << c.version;
    if (c.written) {
      EXPECT_EQ(v, c.value) << c.version;
    }
  }
}

TEST_F(BrowserEmulation, MissingVersionWritesNothing) {
  // With no version stored, the store file is not even created.
  EXPECT_EQ(SetBrowserEmulation("VYXPlay"), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(vyx::FileExists(vyx::RegistryStorePath()));
}

}  // namespace
