/*
 * Translates between what the settings host reads and writes and what the settings dialog's
 * controls hold. Loading turns stored integers into a radio id, a 0/1 check, combo selections and
 * a trackbar position clamped to 0..100. Applying writes each value back in a fixed order and
 * mirrors the integer ones into the host's stored members.
 */
#include "player/app/settingcore.h"

#include <algorithm>
#include <iterator>

// Example: with three video format entries, a stored 2 selects the third entry, while 3 or -1
// leave the combo with no selection.
int ComboSelectionFor(int value, int entries) { return value >= 0 && value < entries ? value : -1; }

SettingsView LoadSettingsView(SettingsHost& host) {
  SettingsView v;
  v.snapPath = host.ReadString("SnapPath");
  v.clipPath = host.ReadString("ClipPath");
  v.snapWarnRadio = host.ReadInt("SnapWarn") != 0 ? kSnapWarnOnRadio : kSnapWarnOffRadio;
  v.compress = host.ReadInt("Compress") != 0 ? 1 : 0;
  v.videoFormat = ComboSelectionFor(host.ReadInt("VideoFormat"), static_cast<int>(std::size(kVideoFormatEntries)));
  v.playMode = ComboSelectionFor(host.ReadInt("PlayMode"), static_cast<int>(std::size(kPlayModeEntries)));
  // A trackbar holds its position within its range.
  v.mapScale = std::clamp(host.ReadInt("MapSize"), kMapScaleMin, kMapScaleMax);
  return v;
}

void ApplySettingsView(const SettingsView& view, SettingsHost& host) {
  host.WritePaths(view.snapPath, view.clipPath);
  const auto writeAndStore = [&host](const char* key, int value) {
    host.WriteInt(key, value);
    host.Store(key, value);
  };
  writeAndStore("SnapWarn", view.snapWarnRadio == kSnapWarnOnRadio ? 1 : 0);
  writeAndStore("Compress", view.compress);
  writeAndStore("VideoFormat", view.videoFormat);
  host.SetVideoFormat(view.videoFormat);
  writeAndStore("PlayMode", view.playMode);
  host.WriteInt("MapSize", view.mapScale);
  if (view.mapScale != host.Stored("MapSize")) {
    host.Store("MapSize", view.mapScale);
    host.Relayout();
  }
}
