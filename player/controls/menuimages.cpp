/*
 * Holds the menu's pictures: registered icons under handles counted up from 0x7000, image lists of
 * equal-sized masked images, and the toolbar resource reader. A CImageList holds images only after
 * Create. Add cuts bitmaps into list-sized images whose mask is 1 where transparent, and Fit cuts
 * or pads single icons to the list size. BCMenuToolBar reads its command words from the resource
 * registry, then loads the bitmap of the same name with its greys mapped to the system colours.
 */
#include "player/controls/menuimages.h"

#include <algorithm>
#include <map>

#include "platform/base/bytes.h"

namespace {

std::map<UINT, MenuIcon>& Icons() {
  // The map is built on first use.
  static std::map<UINT, MenuIcon> icons;
  return icons;
}
UINT g_nextIcon = 0x7000;

}  // namespace

UINT RegisterIconHandle(const MenuIcon& icon) {
  // Each registration takes the next number, so the first icon gets 0x7000 and no handle is handed
  // out twice.
  const UINT h = g_nextIcon++;
  Icons()[h] = icon;
  return h;
}

const MenuIcon* IconFromHandle(UINT handle) {
  auto it = Icons().find(handle);
  return it == Icons().end() ? nullptr : &it->second;
}

BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
  (void)initial;
  (void)grow;
  if (cx <= 0 || cy <= 0) return FALSE;
  m_created = true;
  m_cx = cx;
  m_cy = cy;
  m_flags = flags;
  // Calling Create on an existing list discards its images.
  m_images.clear();
  return TRUE;
}

void CImageList::DeleteImageList() {
  m_created = false;
  m_images.clear();
  m_cx = m_cy = 0;
}

MenuIcon CImageList::Fit(const MenuIcon& icon) const {
  // Cut or pad to the list's size; padding is transparent.
  MenuIcon out{CBitmap::Filled(m_cx, m_cy, 0), std::vector<uint8_t>(static_cast<size_t>(m_cx) * m_cy, 1)};
  for (int y = 0; y < m_cy && y < icon.colour.height; ++y) {
    for (int x = 0; x < m_cx && x < icon.colour.width; ++x) {
      const size_t i = static_cast<size_t>(y) * icon.colour.width + x;
      const size_t o = static_cast<size_t>(y) * m_cx + x;
      out.colour.px[o] = icon.colour.px[i];
      // Where the source mask is shorter than the colour pixels, the missing points are opaque
      // (0).
      out.mask[o] = i < icon.mask.size() ? icon.mask[i] : 0;
    }
  }
  return out;
}

int CImageList::Add(const CBitmap& bmp, COLORREF maskColour) {
  if (!m_created || bmp.empty()) return -1;
  const int first = GetImageCount();
  // A 100-pixel bitmap in a 16-pixel list gives 6 images, and its last 4 columns are dropped. A
  // bitmap narrower than one image still gives one image.
  const int count = std::max(1, bmp.width / m_cx);
  const bool masked = (m_flags & ILC_MASK) != 0;
  for (int n = 0; n < count; ++n) {
    // Each image starts fully transparent, so parts beyond the bitmap's width or height stay
    // transparent.
    MenuIcon icon{CBitmap::Filled(m_cx, m_cy, 0), std::vector<uint8_t>(static_cast<size_t>(m_cx) * m_cy, 1)};
    for (int y = 0; y < m_cy && y < bmp.height; ++y) {
      for (int x = 0; x < m_cx && n * m_cx + x < bmp.width; ++x) {
        const COLORREF c = bmp.at(n * m_cx + x, y);
        const size_t o = static_cast<size_t>(y) * m_cx + x;
        // Without ILC_MASK no pixel becomes transparent, not even one of the mask colour.
        const bool clear = masked && c == maskColour;
        icon.mask[o] = clear ? 1 : 0;
        icon.colour.px[o] = clear ? RGB(0, 0, 0) : c;
      }
    }
    m_images.push_back(std::move(icon));
  }
  return first;
}

int CImageList::Add(const MenuIcon& icon) {
  if (!m_created || icon.colour.empty()) return -1;
  m_images.push_back(Fit(icon));
  return GetImageCount() - 1;
}

BOOL CImageList::Replace(int index, const MenuIcon& icon) {
  if (index < 0 || index >= GetImageCount() || icon.colour.empty()) return FALSE;
  m_images[static_cast<size_t>(index)] = Fit(icon);
  return TRUE;
}

std::optional<MenuIcon> CImageList::ExtractIcon(int index) const {
  if (index < 0 || index >= GetImageCount()) return std::nullopt;
  return m_images[static_cast<size_t>(index)];
}

BOOL CImageList::Draw(vyx::Dc* dc, int index, POINT pt, UINT style) const {
  (void)style;  // a masked list draws through its mask either way
  if (!dc || index < 0 || index >= GetImageCount()) return FALSE;
  const MenuIcon& icon = m_images[static_cast<size_t>(index)];
  for (int y = 0; y < m_cy; ++y) {
    for (int x = 0; x < m_cx; ++x) {
      const size_t i = static_cast<size_t>(y) * m_cx + x;
      // Only points with mask 0 are written, and the rest of the target is left untouched.
      if (!icon.mask[i]) dc->setPixel(pt.x + x, pt.y + y, icon.colour.px[i]);
    }
  }
  return TRUE;
}

BOOL BCMenuToolBar::LoadToolBar(const ResName& name) {
  std::optional<std::vector<uint8_t>> bytes = FindResource(RT_TOOLBAR, name);
  if (!bytes) return FALSE;
  vyx::ByteReader r(bytes->data(), bytes->size());
  const uint16_t version = r.u16();
  const uint16_t width = r.u16();
  const uint16_t height = r.u16();
  const uint16_t count = r.u16();
  // The id count is checked against the bytes left before any id is read, so a short list is
  // rejected. Six ids need 12 more bytes.
  if (!r.ok() || version != 1 || width == 0 || height == 0 || r.remaining() / 2 < count) return FALSE;
  std::vector<Button> buttons;
  int image = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const UINT id = r.u16();
    // Ids 100, 0, 101 give image numbers 0, -1, 1.
    buttons.push_back(Button{id, id == 0 ? -1 : image});
    if (id != 0) ++image;
  }
  // The buttons and sizes are set before the bitmap loads, so when the bitmap fails they stay set
  // while FALSE is returned.
  m_buttons = std::move(buttons);
  // A button is 7 pixels larger than its image each way: 16x15 images give 23x22 buttons.
  m_buttonSize = SIZE{width + 7, height + 7};
  m_imageWidth = width;
  m_imageHeight = height;
  return LoadBitmap(name);
}

BOOL BCMenuToolBar::LoadBitmap(const ResName& name) {
  std::optional<CBitmap> b = LoadSysColorBitmapResource(name);
  if (!b) return FALSE;
  m_bitmap = std::move(*b);
  m_bitmapName = name;
  return TRUE;
}

int BCMenuToolBar::CommandToIndex(UINT id) const {
  for (size_t i = 0; i < m_buttons.size(); ++i)
    if (m_buttons[i].command == id) return static_cast<int>(i);
  return -1;
}
