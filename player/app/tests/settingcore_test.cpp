// The settings dialog's logic: what its controls show for a Config.ini, and
// what "应用" writes and hands on.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base/profile.h"
#include "player/app/playerconfig.h"
#include "player/app/settingcore.h"
#include "testing/testsupport.h"

namespace {

using vyx::testing::TempDir;

// The settings file of a test folder, with members and a log of what reached
// the file, the members, the engine and the layout, in order.
class ConfigHost : public SettingsHost {
 public:
  // Each test gets a Config.ini of its own in the temporary folder.
  explicit ConfigHost(const TempDir& dir) : cfg(dir.file("Config.ini"), dir.path()) {}
  int ReadInt(const std::string& key) override { return cfg.ReadInt(key); }
  std::string ReadString(const std::string& key) override { return cfg.ReadString(key); }
  // Logs before writing, so the log keeps the order in which ApplySettingsView calls the host.
  void WriteInt(const std::string& key, int value) override {
    log.push_back("write " + key + "=" + std::to_string(value));
    cfg.WriteInt(key, value);
  }
  // One call gives two log entries, the snapshot folder before the clip folder.
  void WritePaths(const std::string& snap, const std::string& clip) override {
    log.push_back("write SnapPath=" + snap);
    log.push_back("write ClipPath=" + clip);
    cfg.WritePath("SnapPath", snap);
    cfg.WritePath("ClipPath", clip);
  }
  // operator[] inserts 0 for a key never stored, so Stored answers 0 for it.
  int Stored(const std::string& key) override { return members[key]; }
  void Store(const std::string& key, int value) override { members[key] = value; }
  // The engine and layout calls are only logged, which lets the tests check where they fall among
  // the writes.
  void SetVideoFormat(int format) override { log.push_back("engine " + std::to_string(format)); }
  void Relayout() override { log.push_back("relayout"); }

  PlayerConfig cfg;
  std::map<std::string, int> members;
  std::vector<std::string> log;
};

TEST(SettingsView, WhatTheControlsShowForAConfigFile) {
  struct Case {
    const char* ini;  // "key=value;..." in LocalParam
    SettingsView shown;
  };
  // Fields are snapshot folder, clip folder, warning radio, Compress, VideoFormat, PlayMode and
  // MapSize. SnapWarn=-3 still shows the "on" radio, so any nonzero value counts as on. MapSize
  // 150 is clamped to 100 and -5 to 0, and a SnapPath of ERROR shows the missing-folder text.
  const Case cases[] = {
      {"", {"配置文件出错", "配置文件出错", kSnapWarnOffRadio, 0, 0, 0, 0}},
      {"SnapPath=/data/snap;ClipPath=/data/clip;SnapWarn=1;Compress=1;VideoFormat=2;PlayMode=1;MapSize=30",
       {"/data/snap", "/data/clip", kSnapWarnOnRadio, 1, 2, 1, 30}},
      {"SnapWarn=0;VideoFormat=1", {"配置文件出错", "配置文件出错", kSnapWarnOffRadio, 0, 1, 0, 0}},
      {"SnapWarn=-3", {"配置文件出错", "配置文件出错", kSnapWarnOnRadio, 0, 0, 0, 0}},
      // Values that name no entry leave the combo box without a selection;
      // the trackbar keeps to its range.
      {"VideoFormat=3;PlayMode=-1;MapSize=150", {"配置文件出错", "配置文件出错", kSnapWarnOffRadio, 0, -1, -1, 100}},
      {"MapSize=-5;SnapPath=ERROR;ClipPath=/中文/剪辑", {"配置文件出错", "/中文/剪辑", kSnapWarnOffRadio, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    TempDir dir;
    ConfigHost host(dir);
    std::string ini = c.ini;
    // Splits on ';' and then on '=', stepping past each separator with end + 1. An empty case
    // writes nothing, so the file stays as TempDir made it.
    for (size_t at = 0; at < ini.size();) {
      size_t end = ini.find(';', at);
      if (end == std::string::npos) end = ini.size();
      const std::string pair = ini.substr(at, end - at);
      const size_t eq = pair.find('=');
      // Writes under the LocalParam section of the very file host.cfg reads.
      WritePrivateProfileStringA("LocalParam", pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str(),
                                 host.cfg.file().c_str());
      at = end + 1;
    }
    EXPECT_EQ(LoadSettingsView(host), c.shown);
  }
}

TEST(SettingsView, ApplyWritesTheKeysInOrderAndRelaysOutOnlyForAMapSizeChange) {
  TempDir dir;
  ConfigHost host(dir);
  // Stored MapSize 30 equals the view's 30, so this first apply must not ask for a re-layout.
  host.members = {{"MapSize", 30}, {"SnapWarn", 0}, {"Compress", 0}, {"VideoFormat", 0}, {"PlayMode", 0}};
  const SettingsView view{"/data/snap", "/data/clip", kSnapWarnOnRadio, 0, 2, 1, 30};
  ApplySettingsView(view, host);
  // The engine gets the new video format right after VideoFormat is written, before PlayMode. The
  // "on" radio is written as SnapWarn=1.
  const std::vector<std::string> expected{"write SnapPath=/data/snap", "write ClipPath=/data/clip", "write SnapWarn=1",
                                          "write Compress=0",          "write VideoFormat=2",       "engine 2",
                                          "write PlayMode=1",          "write MapSize=30"};
  EXPECT_EQ(host.log, expected) << "MapSize unchanged: no re-layout";
  EXPECT_EQ(host.members["SnapWarn"], 1);
  EXPECT_EQ(host.members["VideoFormat"], 2);
  EXPECT_EQ(host.members["PlayMode"], 1);
  // What was written reads back as what the controls showed.
  EXPECT_EQ(LoadSettingsView(host), view);

  host.log.clear();
  SettingsView wider = view;
  // 40 differs from the stored 30, so a re-layout is expected as the last step. The "off" radio
  // must write SnapWarn=0.
  wider.mapScale = 40;
  wider.snapWarnRadio = kSnapWarnOffRadio;
  ApplySettingsView(wider, host);
  ASSERT_FALSE(host.log.empty());
  EXPECT_EQ(host.log.back(), "relayout");
  EXPECT_EQ(host.members["MapSize"], 40);
  EXPECT_EQ(host.cfg.ReadInt("SnapWarn"), 0);

  // Applying the same again changes nothing that needs a re-layout.
  host.log.clear();
  // MapSize is now stored as 40, so the same view no longer differs and no re-layout follows.
  ApplySettingsView(wider, host);
  EXPECT_NE(host.log.back(), "relayout");
}

TEST(SettingsView, TheMissingFolderMarkerNeverReachesTheFile) {
  TempDir dir;
  ConfigHost host(dir);
  // Loaded from a file with no folders, the snapshot field holds the missing-folder text. Only the
  // clip folder is given a real value before applying.
  SettingsView view = LoadSettingsView(host);
  view.clipPath = "/data/clip";
  ApplySettingsView(view, host);
  // The key must be absent, not merely set to some text.
  EXPECT_FALSE(vyx::ProfileHasKey(host.cfg.file(), "LocalParam", "SnapPath"));
  EXPECT_EQ(host.cfg.ReadString("ClipPath"), "/data/clip");
}

}  // namespace
