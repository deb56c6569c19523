#pragma once
// The pictures of the owner-drawn menu: image lists of equal-sized images
// with masks, icons, the toolbar resource that a menu takes its images from,
// and the off-screen context of one item's paint.
#include <optional>
#include <vector>

#include "player/controls/ctlbitmap.h"
#include "player/controls/ctlresource.h"
#include "player/controls/memdc.h"
#include "platform/base/wintypes.h"
#include "platform/gdi/dc.h"

#define ILC_MASK 0x0001u
#define ILC_COLORDDB 0x00FEu
#define ILD_NORMAL 0x0000u
#define ILD_TRANSPARENT 0x0001u

// An icon: colour pixels and a mask (1 where the icon is transparent).
struct MenuIcon {
  CBitmap colour;
  std::vector<uint8_t> mask;
};

// Icons by handle, for menus whose image ids are icon handles.
UINT RegisterIconHandle(const MenuIcon& icon);
const MenuIcon* IconFromHandle(UINT handle);

struct CImageList {
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  void DeleteImageList();
  bool IsCreated() const { return m_created; }
  int GetImageCount() const { return static_cast<int>(m_images.size()); }
  SIZE ImageSize() const { return SIZE{m_cx, m_cy}; }
  // Adds a bitmap cut into images of the list's width (at least one); the
  // mask colour's pixels become transparent and black. Returns the index of
  // the first image added, -1 when the list is not created or the bitmap empty.
  int Add(const CBitmap& bmp, COLORREF maskColour);
  int Add(const MenuIcon& icon);
  BOOL Replace(int index, const MenuIcon& icon);
  std::optional<MenuIcon> ExtractIcon(int index) const;
  // Draws image `index` through its mask with its top-left corner at pt.
  BOOL Draw(vyx::Dc* dc, int index, POINT pt, UINT style) const;

 private:
  MenuIcon Fit(const MenuIcon& icon) const;
  bool m_created = false;
  int m_cx = 0;
  int m_cy = 0;
  UINT m_flags = 0;
  std::vector<MenuIcon> m_images;
};

// A toolbar resource (RT_TOOLBAR): version 1, image width, image height, item
// count, then one command id per item (0 for a separator), 16-bit
// little-endian words; its bitmap is the bitmap resource of the same name.
class BCMenuToolBar {
 public:
  // False for a missing, short or damaged resource, or when its bitmap does
  // not load.
  BOOL LoadToolBar(const ResName& name);
  BOOL LoadBitmap(const ResName& name);
  // Loads the bitmap again, after a change of the system colours its greys
  // were mapped to; FALSE when none was loaded.
  BOOL ReloadBitmap() { return m_bitmapName ? LoadBitmap(*m_bitmapName) : FALSE; }
  void GetIconSize(int& width, int& height) const {
    width = m_imageWidth;
    height = m_imageHeight;
  }
  int GetCount() const { return static_cast<int>(m_buttons.size()); }
  UINT GetItemID(int index) const { return m_buttons[static_cast<size_t>(index)].command; }
  // The image number of a button: buttons count their images from 0, separators
  // have none (-1).
  int GetButtonImage(int index) const { return m_buttons[static_cast<size_t>(index)].image; }
  int CommandToIndex(UINT id) const;
  const CBitmap& Bitmap() const { return m_bitmap; }
  SIZE ButtonSize() const { return m_buttonSize; }

 private:
  struct Button {
    UINT command;
    int image;
  };
  std::vector<Button> m_buttons;
  CBitmap m_bitmap;
  std::optional<ResName> m_bitmapName;
  SIZE m_buttonSize{0, 0};
  int m_imageWidth = 0;
  int m_imageHeight = 0;
};

// The off-screen context of one menu item's paint: covers the item's area and
// reaches the screen when it ends.
class BCMenuMemDC : public CMemDC {
 public:
  BCMenuMemDC(vyx::Dc* target, const RECT& area) : CMemDC(target, &area, false) {}
};
