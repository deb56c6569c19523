/*
 * Keeps process-wide tables of colours and metrics and one menu font, all guarded by a single
 * mutex and filled with defaults at static initialisation. Getters return values read under the
 * lock. An out-of-range index reads black or 0, and a write to one is ignored. ResetSysColors
 * rebuilds all three from the same default builders.
 */
#include "player/controls/syscolor.h"

#include <array>
#include <mutex>

namespace {

constexpr int kCount = 31;
constexpr int kMetricCount = 100;
constexpr int kMenuRowHeight = 20;

// Every index not named here stays black. The named indices are at most 20, so they fit within
// kCount.
std::array<COLORREF, kCount> Defaults() {
  std::array<COLORREF, kCount> t{};
  t.fill(RGB(0, 0, 0));
  t[COLOR_MENU] = RGB(240, 240, 240);
  t[COLOR_MENUTEXT] = RGB(0, 0, 0);
  t[COLOR_WINDOW] = RGB(255, 255, 255);
  t[COLOR_HIGHLIGHT] = RGB(0, 120, 215);
  t[COLOR_HIGHLIGHTTEXT] = RGB(255, 255, 255);
  t[COLOR_BTNFACE] = RGB(240, 240, 240);
  t[COLOR_BTNSHADOW] = RGB(160, 160, 160);
  t[COLOR_GRAYTEXT] = RGB(109, 109, 109);
  t[COLOR_BTNTEXT] = RGB(0, 0, 0);
  t[COLOR_BTNHIGHLIGHT] = RGB(255, 255, 255);
  return t;
}

// Only the menu row height is set, to 20; every other metric reads 0.
std::array<int, kMetricCount> MetricDefaults() {
  std::array<int, kMetricCount> m{};
  m[SM_CYMENU] = kMenuRowHeight;
  return m;
}

vyx::Font MenuFontDefault() {
  vyx::Font f;
  f.family = "宋体";
  f.pixelHeight = 12;
  return f;
}

std::mutex g_mutex;
std::array<COLORREF, kCount> g_colors = Defaults();
std::array<int, kMetricCount> g_metrics = MetricDefaults();
vyx::Font g_menuFont = MenuFontDefault();

}  // namespace

COLORREF GetSysColor(int index) {
  std::lock_guard<std::mutex> lk(g_mutex);
  // An index such as -1 or 31 reads black rather than failing.
  return index >= 0 && index < kCount ? g_colors[static_cast<size_t>(index)] : RGB(0, 0, 0);
}

void SetSysColor(int index, COLORREF colour) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (index >= 0 && index < kCount) g_colors[static_cast<size_t>(index)] = colour;
}

void ResetSysColors() {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_colors = Defaults();
  g_metrics = MetricDefaults();
  g_menuFont = MenuFontDefault();
}

int GetSystemMetrics(int index) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return index >= 0 && index < kMetricCount ? g_metrics[static_cast<size_t>(index)] : 0;
}

void SetSystemMetric(int index, int value) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (index >= 0 && index < kMetricCount) g_metrics[static_cast<size_t>(index)] = value;
}

vyx::Font GetMenuFont() {
  std::lock_guard<std::mutex> lk(g_mutex);
  // Returns a copy made under the lock, so a concurrent SetMenuFont cannot change the font while a
  // caller uses it.
  return g_menuFont;
}

void SetMenuFont(const vyx::Font& font) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_menuFont = font;
}
