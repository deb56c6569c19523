#pragma once
// The resources of the owner-drawn controls: menu templates, toolbar
// resources and bitmaps, by integer id or by name, as the bytes a resource
// compiler leaves. A program registers its resources once at start; tests
// register fixtures. Bitmaps may also come from elsewhere (the window layer's
// pictures): a loader set with SetBitmapFallback is asked for ids that are not
// registered here.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "player/controls/ctlbitmap.h"
#include "platform/base/wintypes.h"

#define RT_BITMAP 2u
#define RT_MENU 4u
#define RT_TOOLBAR 241u

// A resource name: an integer id (the low 16 bits) or a text.
struct ResName {
  UINT id = 0;
  std::u16string name;
  ResName(UINT i) : id(i & 0xFFFFu) {}                    // NOLINT: ids convert as MAKEINTRESOURCE does
  ResName(int i) : id(static_cast<UINT>(i) & 0xFFFFu) {}  // NOLINT
  ResName(const char16_t* n) : name(n ? n : u"") {}       // NOLINT
  ResName(std::u16string n) : name(std::move(n)) {}       // NOLINT
  bool IsId() const { return name.empty(); }
  bool operator==(const ResName& o) const { return id == o.id && name == o.name; }
};

void AddResource(UINT type, const ResName& name, std::vector<uint8_t> bytes);
void ClearResources();
std::optional<std::vector<uint8_t>> FindResource(UINT type, const ResName& name);

// A bitmap resource loaded as it is.
std::optional<CBitmap> LoadBitmapResource(const ResName& name);
// A bitmap resource with the standard greys of its colour table (black, dark
// grey, light grey, white) mapped to the current system colours (button text,
// shadow, face, highlight); bitmaps without a colour table load unchanged.
std::optional<CBitmap> LoadSysColorBitmapResource(const ResName& name);
// The number of colours a bitmap resource declares: the header's used-colour
// count, else 2, 16 or 256 by its bits per pixel, else 0. 0 when missing.
WORD BitmapResourceColours(const ResName& name);

// Asked for bitmap ids that are not registered (nullopt: none).
void SetBitmapFallback(std::function<std::optional<CBitmap>(UINT id)> loader);
