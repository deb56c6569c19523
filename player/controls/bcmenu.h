#pragma once
// BCMenu's item records and lookups, kept without a window. The menu holds
// its items the way the system menu does (flags, command id, string, pop-up)
// and beside them one BCMenuData record per item, in item order; the
// painters read the records. Pop-ups are BCMenu objects too, known by a
// process-wide handle.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

#ifndef MF_BYPOSITION
#define MF_STRING 0x0000u
#define MF_POPUP 0x0010u
#define MF_OWNERDRAW 0x0100u
#define MF_BYPOSITION 0x0400u
#define MF_SEPARATOR 0x0800u
#endif

class BCMenu;

// One item's record; the menu that lists it owns it.
struct BCMenuData {
  std::optional<std::u16string> m_text;  // nullopt: no text was set
  int m_imageIndex = -1;
  int m_sharedImageIndex = -1;
  BOOL m_threeD = 0;
  int m_bitmapId = -1;
  UINT m_flags = 0;
  UINT m_commandId = 0;  // a pop-up's handle for a pop-up item, 0 for a separator
  UINT m_syncFlag = 0;
  void* m_context = nullptr;

  const std::u16string* GetText() const { return m_text ? &*m_text : nullptr; }
  void SetText(const std::u16string& t) { m_text = t; }
};

class BCMenu {
 public:
  // An item of the menu itself.
  struct Item {
    UINT flags = 0;
    UINT id = 0;  // pop-up handle for a pop-up
    std::u16string text;
    BCMenuData* data = nullptr;
  };

  BCMenu();
  ~BCMenu();
  BCMenu(const BCMenu&) = delete;
  BCMenu& operator=(const BCMenu&) = delete;

  UINT Handle() const { return m_handle; }
  static BCMenu* FromHandle(UINT handle);
  static const std::vector<UINT>& AllSubMenus() { return s_allSubMenus; }

  // --- the menu itself --------------------------------------------------------
  int GetMenuItemCount() const { return static_cast<int>(m_items.size()); }
  const Item& ItemAt(int pos) const { return m_items[static_cast<size_t>(pos)]; }
  // The item state by position (~0u past the end).
  UINT GetMenuState(int pos) const;
  // Adds an item without a record, as code that does not know the class does.
  void InsertPlain(int pos, UINT flags, UINT id, const std::u16string& text);

  // --- records ----------------------------------------------------------------
  size_t ListSize() const { return m_itemList.size(); }
  BCMenuData* Record(size_t i) const { return m_itemList[i].get(); }
  void SetLoaded(bool loaded) { m_loaded = loaded ? 1 : 0; }

  // Appends an owner-drawn item with its record (flags gain MF_OWNERDRAW).
  BOOL AppendItem(const std::u16string& text, UINT flags, UINT id);
  BCMenu* AppendPopup(const std::u16string& text);

  void RebuildItemList();
  // (2 << 16) | position of the first item whose text holds "&" + ch (either
  // case), 0 when none or when the menu is not a pop-up request.
  static LRESULT FindMnemonic(UINT ch, UINT flags, BCMenu* menu);
  int FindListOffset() const;

  // Pads the text before each tab with spaces so that the texts after the
  // tabs line up: the target is the widest text before a tab (or whole text)
  // plus one space. measure gives a text's width in the menu font.
  void AlignAccelerators(const std::function<int(const std::u16string&)>& measure);
  // The base class's argument order.
  BOOL AppendMenu(UINT flags, UINT id, const std::u16string& text) { return AppendItem(text, flags, id); }

  BOOL GetItemText(UINT idOrPos, std::u16string& out, UINT flags) const;
  BOOL SetItemText(UINT idOrPos, const std::u16string& text, UINT flags);
  // Position of the first item that is not a pop-up whose record text equals
  // text; -1 when none.
  int FindItemPosition(const std::u16string& text) const;
  BCMenu* FindPopupByText(const std::u16string& text) const;
  BCMenu* FindSubMenuByText(const std::u16string& text) const;
  // The menu (this or a pop-up below) holding a command, and its position.
  BCMenu* FindCommandHolder(UINT id, int& pos);

  BOOL RemoveMenu(UINT idOrPos, UINT flags) { return Remove(idOrPos, flags, false); }
  BOOL DeleteMenu(UINT idOrPos, UINT flags) { return Remove(idOrPos, flags, true); }
  // Removes the item with that text and, by mode, the items above it:
  // 0 none, 1 or 2 one, 3 two. Returns the position found or -1.
  int RemoveMenu(const std::u16string& text, int separatorMode) { return RemoveByText(text, separatorMode, false); }
  int DeleteMenu(const std::u16string& text, int separatorMode) { return RemoveByText(text, separatorMode, true); }

 private:
  BOOL Remove(UINT idOrPos, UINT flags, bool del);
  int RemoveByText(const std::u16string& text, int mode, bool del);

  UINT m_handle;
  std::vector<Item> m_items;
  std::vector<std::unique_ptr<BCMenuData>> m_itemList;
  std::vector<UINT> m_subMenuList;
  std::vector<std::unique_ptr<BCMenu>> m_ownedPopups;
  BOOL m_loaded = 0;

  static std::vector<UINT> s_allSubMenus;
};
