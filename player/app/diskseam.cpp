/*
 * Forwards the player's disk calls to the GlobalTeam singleton and turns each finished disk read
 * into a message posted to a window.
 */
#include "player/app/diskseam.h"

#include <atomic>

#include "player/app/resource.h"
#include "player/disk/globalteam.h"

namespace {

std::atomic<HWND> g_toldWindow{nullptr};

}  // namespace

void ScanRecorderDisks() { GlobalTeam::Instance().StartScan(); }

void ClearRecorderDisks() {
  GlobalTeam::Instance().Clear();
  GlobalTeam::Instance().SetReadSink(nullptr);
}

void TellDiskReadsTo(HWND window) {
  g_toldWindow.store(window);
  // The sink reads the window anew at each call, so a later TellDiskReadsTo(nullptr) silences it
  // without replacing it.
  if (window) GlobalTeam::Instance().SetReadSink([] {
    if (HWND w = g_toldWindow.load()) ::PostMessage(w, WM_DISK_READ, 0, 0);
  });
}
