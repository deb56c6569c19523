#pragma once
// Geometry of the main window: where it starts, and where its children go.
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

inline constexpr int kToolBarHeight = 30;
inline constexpr int kPlayBarHeight = 100;
// The smallest client area at which every control of the main window stays
// usable: the play bar's buttons, centred, keep clear of the sound button and
// volume slider at its right end, and each of 16 panes keeps room for a
// picture above its caption.
inline constexpr SIZE kMinimumClientSize{600, 400};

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

// Zoom state the layout step records: 200 for a maximised window (whose
// client area may be narrower than the screen by the frame), else 100 when
// the screen is wider than the window and 200 when it is not.
int ZoomStateFor(const RECT& screenRect, const RECT& windowRect, bool maximized);

// The file named on the command line: the first argument after the program,
// with blanks and double quotes trimmed from its ends ("" when there is none).
std::string CommandLineFile(const std::vector<std::string>& args);
// The same from a whole command line as one text (program first, quoted or
// not).
std::string CommandLineFile(const std::string& commandLine);
// True when a command-line text names a file the player opens at start: at
// least four characters ending in ".RQM" in any case.
bool IsCommandLineRecording(const std::string& text);
