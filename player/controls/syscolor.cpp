#include "syscolor.h"

#include <array>
#include <mutex>

namespace {

constexpr int kCount = 31;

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
  t[COLOR_BTNTEXT] = RGB(0, 0, 0);
  t[COLOR_BTNHIGHLIGHT] = RGB(255, 255, 255);
  return t;
}

std::mutex g_mutex;
std::array<COLORREF, kCount> g_colors = Defaults();

}  // namespace

COLORREF GetSysColor(int index) {
  std::lock_guard<std::mutex> lk(g_mutex);
  return index >= 0 && index < kCount ? g_colors[static_cast<size_t>(index)] : RGB(0, 0, 0);
}

void SetSysColor(int index, COLORREF colour) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (index >= 0 && index < kCount) g_colors[static_cast<size_t>(index)] = colour;
}

void ResetSysColors() {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_colors = Defaults();
}
