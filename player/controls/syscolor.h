#pragma once
// System colours and metrics the owner-drawn controls read at every paint.
// The desktop has no such table, so the classic light scheme stands in;
// tests (and a colour-scheme change) replace entries with SetSysColor and
// SetSystemMetric.
#include "platform/base/wintypes.h"
#include "platform/gdi/dc.h"

#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_MENUTEXT 7
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_3DSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DHILIGHT 20

#define SM_CYMENU 15

COLORREF GetSysColor(int index);
// Replaces one entry; ResetSysColors restores the scheme (colours, metrics
// and the menu font).
void SetSysColor(int index, COLORREF colour);
void ResetSysColors();

// GetSystemMetrics for the few metrics the controls read (0 for others).
int GetSystemMetrics(int index);
void SetSystemMetric(int index, int value);

// The menu font of the system's non-client metrics.
vyx::Font GetMenuFont();
void SetMenuFont(const vyx::Font& font);
