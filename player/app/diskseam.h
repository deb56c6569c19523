#pragma once
// The recorder-disk table the player reads at start and frees at exit.
#include "platform/window/window.h"

// Starts reading every disk's index, each on a thread of its own; returns at
// once. Each read that answers posts WM_DISK_READ to the window told.
void ScanRecorderDisks();
void ClearRecorderDisks();
// The window told when a disk's read answers (null: none).
void TellDiskReadsTo(HWND window);
