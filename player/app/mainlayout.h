#pragma once
// Geometry of the main window: where it starts, and where its children go.
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

inline constexpr int kToolBarHeight = 30;
inline constexpr int kPlayBarHeight = 100;

// The window rectangle at start: the top left corner of the screen with at
// most 900 x 700 pixels.
RECT StartWindowRect(SIZE screen);
// `rc` moved so that it is centred on the screen (size kept).
RECT CentredOnScreen(const RECT& rc, SIZE screen);

// MapSize as the layout uses it: clamped to 0..100, and 1..19 raised to 20.
int EffectiveMapSize(int mapSize);

struct ChildRects {
  RECT split;
  RECT map;
  bool mapShown = false;
  RECT playBar;
  RECT toolBar;
};

// Children of a client area (0, 0, width, height) for a map size.
ChildRects LayoutChildRects(int clientWidth, int clientHeight, int mapSize);

// Zoom state the layout step records: 100 when the screen is wider than the
// window, else 200.
int ZoomStateFor(const RECT& screenRect, const RECT& windowRect);

// The file named on the command line: the first argument after the program,
// with blanks and double quotes trimmed from its ends ("" when there is none).
std::string CommandLineFile(const std::vector<std::string>& args);
// The same from a whole command line as one text (program first, quoted or
// not).
std::string CommandLineFile(const std::string& commandLine);
// True when a command-line text names a file the player opens at start: at
// least four characters ending in ".RQM" in any case.
bool IsCommandLineRecording(const std::string& text);
