#include "player/app/diskseam.h"

#include "player/disk/globalteam.h"

void ScanRecorderDisks() { GlobalTeam::Instance().ScanDisks(); }

void ClearRecorderDisks() { GlobalTeam::Instance().Clear(); }
