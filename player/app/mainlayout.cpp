/*
 * Geometry and command-line helpers for the main window; each function computes its result from
 * its arguments alone, with no window state.
 */
#include "player/app/mainlayout.h"

#include <algorithm>

#include "platform/base/fileutil.h"

// A 1920x1080 screen gives 0,0,900,700; an 800x600 screen gives the whole screen.
RECT StartWindowRect(SIZE screen) { return RECT{0, 0, std::min<LONG>(screen.cx, 900), std::min<LONG>(screen.cy, 700)}; }

RECT CentredOnScreen(const RECT& rc, SIZE screen) {
  const LONG w = rc.Width();
  const LONG h = rc.Height();
  // Integer halving: a width of 900 on a 1920-wide screen puts the left edge at 510.
  const LONG x = (screen.cx - w) / 2;
  const LONG y = (screen.cy - h) / 2;
  return RECT{x, y, x + w, y + h};
}

int EffectiveMapSize(int mapSize) {
  mapSize = std::clamp(mapSize, 0, 100);
  // Any map that is shown thus takes at least a fifth of the width, while 0 still hides it.
  if (mapSize >= 1 && mapSize <= 19) mapSize = 20;
  return mapSize;
}

ChildRects LayoutChildRects(int clientWidth, int clientHeight, int mapSize) {
  const int map = EffectiveMapSize(mapSize);
  ChildRects r;
  const LONG splitBottom = clientHeight - kPlayBarHeight;
  // The split view takes the width left of the map, truncated: width 1000 with map 50 gives
  // splitRight 500.
  const LONG splitRight = static_cast<LONG>(clientWidth * (1.0 - map / 100.0));
  r.split = RECT{0, kToolBarHeight, splitRight, splitBottom};
  r.mapShown = map > 0;
  // With the map hidden its rectangle still covers the right fifth of the width, although mapShown
  // is false.
  const LONG mapLeft = r.mapShown ? splitRight : static_cast<LONG>(clientWidth * 0.8);
  r.map = RECT{mapLeft, kToolBarHeight, clientWidth, splitBottom};
  r.playBar = RECT{0, splitBottom, clientWidth, splitBottom + kPlayBarHeight};
  r.toolBar = RECT{0, 0, clientWidth, kToolBarHeight};
  return r;
}

int ZoomStateFor(const RECT& screenRect, const RECT& windowRect, bool maximized) {
  if (maximized) return 200;
  // Equal widths do not count as wider, so they give 200.
  return screenRect.Width() > windowRect.Width() ? 100 : 200;
}

namespace {

std::string TrimBlanksAndQuotes(const std::string& s) {
  size_t b = 0, e = s.size();
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '"'; };
  while (b < e && strip(s[b])) ++b;
  while (e > b && strip(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Splits a command line into arguments: blanks separate, double quotes group.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  std::string cur;
  bool inQuotes = false, have = false;
  for (char c : line) {
    // A quote toggles grouping and is dropped, yet marks an argument as present, so "" yields an
    // empty argument.
    if (c == '"') {
      inQuotes = !inQuotes;
      have = true;
    } else if ((c == ' ' || c == '\t') && !inQuotes) {
      if (have) args.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) args.push_back(cur);
  return args;
}

}  // namespace

std::string CommandLineFile(const std::vector<std::string>& args) {
  if (args.size() < 2) return {};
  // args[0] is the program, so only the second element is taken; any further arguments are
  // ignored.
  return TrimBlanksAndQuotes(args[1]);
}

std::string CommandLineFile(const std::string& commandLine) { return CommandLineFile(SplitCommandLine(commandLine)); }

bool IsCommandLineRecording(const std::string& text) { return text.size() >= 4 && vyx::EndsWithNoCase(text, ".RQM"); }
