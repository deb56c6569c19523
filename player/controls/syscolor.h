#pragma once
// System colours the owner-drawn controls read at every paint. The desktop
// has no such table, so the classic light scheme stands in; tests (and a
// colour-scheme change) replace entries with SetSysColor.
#include "platform/base/wintypes.h"

#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_MENUTEXT 7
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_BTNTEXT 18
#define COLOR_BTNHIGHLIGHT 20

COLORREF GetSysColor(int index);
// Replaces one entry; ResetSysColors restores the scheme.
void SetSysColor(int index, COLORREF colour);
void ResetSysColors();
