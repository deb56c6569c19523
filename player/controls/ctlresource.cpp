/*
 * Keeps one registry of resource bytes for the whole program, keyed by type and name and guarded
 * by one mutex, and decodes bitmap resources from it. AddResource and ClearResources change the
 * registry, and FindResource returns the stored bytes as a fresh optional. Every bitmap load goes
 * through DecodeResource, and LoadBitmapResource asks the fallback loader only for integer ids
 * that fail to decode. LoadSysColorBitmapResource and BitmapResourceColours read the colour table
 * and bit depth through the DibInfo that the same decode fills.
 */
#include "player/controls/ctlresource.h"

#include <mutex>

#include "player/controls/syscolor.h"

namespace {

struct Entry {
  UINT type;
  ResName name;
  std::vector<uint8_t> bytes;
};

std::mutex g_mutex;
std::vector<Entry> g_resources;
// Empty until SetBitmapFallback sets it.
std::function<std::optional<CBitmap>(UINT)> g_fallback;

// A missing resource and one that does not decode both give nullopt, so callers cannot tell the
// two apart.
std::optional<CBitmap> DecodeResource(const ResName& name, DibInfo* info) {
  std::optional<std::vector<uint8_t>> bytes = FindResource(RT_BITMAP, name);
  if (!bytes) return std::nullopt;
  return DecodeDib(*bytes, info);
}

}  // namespace

void AddResource(UINT type, const ResName& name, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lk(g_mutex);
  // A linear scan. Registering the same type and name again replaces the bytes, so each pair is
  // stored at most once.
  for (Entry& e : g_resources) {
    if (e.type == type && e.name == name) {
      e.bytes = std::move(bytes);
      return;
    }
  }
  g_resources.push_back(Entry{type, name, std::move(bytes)});
}

void ClearResources() {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_resources.clear();
}

std::optional<std::vector<uint8_t>> FindResource(UINT type, const ResName& name) {
  std::lock_guard<std::mutex> lk(g_mutex);
  for (const Entry& e : g_resources)
    if (e.type == type && e.name == name) return e.bytes;
  return std::nullopt;
}

std::optional<CBitmap> LoadBitmapResource(const ResName& name) {
  if (std::optional<CBitmap> b = DecodeResource(name, nullptr)) return b;
  std::function<std::optional<CBitmap>(UINT)> fallback;
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    // The loader is copied under the lock and called after the lock is released, so a loader that
    // registers or finds resources does not block on the same mutex.
    fallback = g_fallback;
  }
  // A name given as text never reaches the fallback.
  if (fallback && name.IsId()) return fallback(name.id);
  return std::nullopt;
}

std::optional<CBitmap> LoadSysColorBitmapResource(const ResName& name) {
  DibInfo info;
  std::optional<CBitmap> b = DecodeResource(name, &info);
  // A resource that does not decode here may still come from the fallback.
  if (!b) return LoadBitmapResource(name);
  if (info.palette.empty()) return b;
  // Pixels whose palette entry is one of the standard greys take the system
  // colour of that grey.
  const COLORREF from[4] = {RGB(0, 0, 0), RGB(128, 128, 128), RGB(192, 192, 192), RGB(255, 255, 255)};
  const COLORREF to[4] = {GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNFACE),
                          GetSysColor(COLOR_BTNHIGHLIGHT)};
  // Only exact matches change. RGB(192, 192, 192) becomes the button face colour, while RGB(191,
  // 192, 192) stays as it is.
  for (COLORREF& c : b->px) {
    for (int i = 0; i < 4; ++i) {
      if (c == from[i]) {
        c = to[i];
        break;
      }
    }
  }
  return b;
}

WORD BitmapResourceColours(const ResName& name) {
  DibInfo info;
  if (!DecodeResource(name, &info)) return 0;
  // An 8-bit bitmap whose header counts 20 used colours gives 20, and with a count of 0 it gives
  // 256. A 24- or 32-bit bitmap without a count gives 0.
  if (info.colorsUsed != 0) return static_cast<WORD>(info.colorsUsed);
  switch (info.bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

void SetBitmapFallback(std::function<std::optional<CBitmap>(UINT id)> loader) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_fallback = std::move(loader);
}
