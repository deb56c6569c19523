#pragma once
// Pop-up menus that deliver command ids.
//
// A Menu holds items (text, command id, flags). TrackPopupMenu shows it as a
// pop-up window at a screen point; the chosen item's command goes to the owner
// window as WM_COMMAND (posted, as a tracked menu does). Items appended or
// modified with MF_OWNERDRAW are measured and drawn by the menu's own
// MeasureItem and DrawItem (through a Dc); other items get a plain look.
// The pop-up has no frame: it is exactly as large as its items.
#include <functional>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/ui/winmsg.h"

namespace vyx::ui {

class Wnd;

class Menu {
 public:
  Menu() = default;
  virtual ~Menu() = default;
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  struct Item {
    UINT flags = 0;
    UINT id = 0;
    std::string text;
    uintptr_t data = 0;
    Menu* submenu = nullptr;
  };

  BOOL CreatePopupMenu();
  BOOL DestroyMenu();
  bool IsCreated() const { return m_created; }
  BOOL AppendMenu(UINT flags, UINT id = 0, const std::string& text = {});
  // Changes the item at a position (MF_BYPOSITION) or with a command id.
  BOOL ModifyMenu(UINT item, UINT flags, UINT id, uintptr_t data);
  BOOL EnableMenuItem(UINT item, UINT flags);
  BOOL CheckMenuItem(UINT item, UINT flags);
  int GetMenuItemCount() const { return static_cast<int>(m_items.size()); }
  // Command id at a position; 0 for a separator, 0xFFFFFFFF for a submenu.
  UINT GetMenuItemID(int pos) const;
  std::string GetMenuString(UINT item, UINT flags) const;
  UINT GetMenuState(UINT item, UINT flags) const;
  Menu* GetSubMenu(int pos) const;
  const std::vector<Item>& items() const { return m_items; }

  // Shows the menu; returns TRUE when an item was chosen (its command is
  // posted to `owner`).
  BOOL TrackPopupMenu(UINT flags, int x, int y, Wnd* owner);

  // Owner-drawn items.
  virtual void MeasureItem(MEASUREITEMSTRUCT* mis) { (void)mis; }
  virtual void DrawItem(DRAWITEMSTRUCT* dis) { (void)dis; }

  // Size of the pop-up and the rectangles of its items (pop-up coordinates).
  SIZE LayoutItems(std::vector<RECT>* rects);
  // Paints the pop-up with item `selected` highlighted (-1 none) into dc.
  void PaintItems(HDC dc, const std::vector<RECT>& rects, int selected);

  // Tests and scripted runs: when set, TrackPopupMenu asks the hook which
  // command to choose (0 = none) instead of showing the pop-up.
  using TrackHook = std::function<UINT(Menu& menu, int x, int y)>;
  static void SetTrackHook(TrackHook hook);

 private:
  Item* Find(UINT item, UINT flags);
  const Item* Find(UINT item, UINT flags) const;
  bool m_created = false;
  std::vector<Item> m_items;
};

}  // namespace vyx::ui
