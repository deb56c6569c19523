#pragma once
// The settings dialog's logic without its window: what its controls show for
// the settings in Config.ini, and what "应用" writes back, in which order, and
// what it hands on (the main dialog's members, the engine's video format, a
// re-layout when the map panel's share changed).
#include <string>

// Radio buttons of the snapshot notice.
inline constexpr int kSnapWarnOnRadio = 1036;
inline constexpr int kSnapWarnOffRadio = 1037;
// Entries of the two combo boxes; an entry's position is its stored value.
inline constexpr const char* kVideoFormatEntries[] = {"自动识别", "H264", "H265"};
inline constexpr const char* kPlayModeEntries[] = {"索引", "文件"};
// The map scale's range.
inline constexpr int kMapScaleMin = 0;
inline constexpr int kMapScaleMax = 100;

// What the dialog's controls hold.
struct SettingsView {
  std::string snapPath;  // edit 1030 (the folder as last picked)
  std::string clipPath;  // edit 1031
  int snapWarnRadio = kSnapWarnOffRadio;
  int compress = 0;      // check box 1048
  int videoFormat = -1;  // combo 1024: the selected entry, -1 none
  int playMode = -1;     // combo 1025
  int mapScale = 0;      // trackbar 1049
  bool operator==(const SettingsView&) const = default;
};

// The settings' owner: the file and the main dialog's members.
class SettingsHost {
 public:
  virtual ~SettingsHost() = default;
  virtual int ReadInt(const std::string& key) = 0;
  virtual std::string ReadString(const std::string& key) = 0;
  virtual void WriteInt(const std::string& key, int value) = 0;
  // Writes SnapPath, then ClipPath, and keeps both.
  virtual void WritePaths(const std::string& snapPath, const std::string& clipPath) = 0;
  // The main dialog's member of an integer setting.
  virtual int Stored(const std::string& key) = 0;
  virtual void Store(const std::string& key, int value) = 0;
  // The engine's video format.
  virtual void SetVideoFormat(int format) = 0;
  // The main window lays its children out again (map panel width).
  virtual void Relayout() = 0;
};

// A combo box's selection for a stored value: the value when it names an
// entry, else none (-1).
int ComboSelectionFor(int value, int entries);

SettingsView LoadSettingsView(SettingsHost& host);

// "应用": SnapPath and ClipPath, SnapWarn, Compress, VideoFormat (then the
// engine), PlayMode, MapSize (a re-layout only when it changed).
void ApplySettingsView(const SettingsView& view, SettingsHost& host);
