#include "diskseam.h"

// The block table is filled by the disk scan of the recorder-disk library;
// until the player links it, start-up finds no recorder disk and the table
// stays empty, which start-up treats like a scan that found nothing.
void ScanRecorderDisks() {}
void ClearRecorderDisks() {}
