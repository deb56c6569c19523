#pragma once
// The recorder-disk table the player scans at start and frees at exit.
void ScanRecorderDisks();
void ClearRecorderDisks();
