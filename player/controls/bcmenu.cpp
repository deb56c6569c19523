// The system menu underneath BCMenu, and BCMenu's loading, item operations,
// lookups and editing.
#include "player/controls/bcmenu.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include "platform/base/bytes.h"
#include "platform/base/text.h"
#include "player/controls/syscolor.h"

// ---------------------------------------------------------------------------
// Text conversions.

std::u16string Utf8ToU16(std::string_view s) {
  // A lead byte that is not valid, or a sequence cut off by the end of the text, yields U+FFFD and
  // advances one byte. Continuation bytes are not checked, and only their low six bits are used.
  // Example: C3 A9 gives 0xE9.
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    }
    i += n;
    // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives D800+0x3D = D83D and DC00+0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string U16ToUtf8(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // Only a high surrogate directly followed by a low one is joined, e.g. D83D DE00 becomes
    // 0x1F600, written as four bytes. A lone surrogate is written as a three-byte sequence.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// A null pointer gives nullopt rather than an empty string, so callers can tell "no text" from "".
// Other text is read as code page 936 and converted through UTF-8.
std::optional<std::u16string> AnsiToU16(const char* s) {
  if (!s) return std::nullopt;
  return Utf8ToU16(vyx::Cp936ToUtf8(s));
}

namespace {

// The pointer refers into the optional, so it is valid only while that optional lives; in the
// callers it stays valid to the end of the full call expression.
const char16_t* OrNull(const std::optional<std::u16string>& s) { return s ? s->c_str() : nullptr; }

// ---------------------------------------------------------------------------
// The system menus, by handle.

struct SysItem {
  // Check, gray and disable state live here as bits; CheckMenuItem and EnableMenuItem change only
  // their own bits.
  UINT flags = 0;  // without MF_BYPOSITION
  UINT id = 0;     // a pop-up's handle for a pop-up
  std::u16string text;
  // For owner-drawn items BCMenu stores its record pointer here.
  uintptr_t data = 0;
  // The bitmaps are not owned by the item.
  const CBitmap* checked = nullptr;
  const CBitmap* unchecked = nullptr;
};

struct SysMenu {
  std::vector<SysItem> items;
  // The object whose CreatePopupMenu made the handle; FromHandlePermanent returns it, and
  // DestroySysMenu clears its handle.
  CMenu* object = nullptr;
};

// A function-local static, so the registry exists before any static menu object uses it.
std::map<HMENU, SysMenu>& Menus() {
  static std::map<HMENU, SysMenu> menus;
  return menus;
}
// Handles are counted up from here and never reused while the program runs.
HMENU g_nextMenu = 0x1000;

// Null for a handle that was never made or has been destroyed.
SysMenu* MenuOf(HMENU h) {
  auto it = Menus().find(h);
  return it == Menus().end() ? nullptr : &it->second;
}

// The item named by a position or (searching the pop-ups) a command.
SysItem* Locate(HMENU h, UINT idOrPos, UINT flags, HMENU* owner = nullptr, size_t* index = nullptr) {
  // A lookup by position looks only in h itself. A lookup by command searches depth-first in item
  // order, entering each pop-up where it stands, so the first match in display order wins. In that
  // case *owner is the menu that actually holds the item, which may be a pop-up of h.
  SysMenu* m = MenuOf(h);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) {
    if (idOrPos >= m->items.size()) return nullptr;
    if (owner) *owner = h;
    if (index) *index = idOrPos;
    return &m->items[idOrPos];
  }
  for (size_t i = 0; i < m->items.size(); ++i) {
    SysItem& it = m->items[i];
    if (it.flags & MF_POPUP) {
      if (SysItem* hit = Locate(it.id, idOrPos, flags, owner, index)) return hit;
    } else if (it.id == idOrPos) {
      if (owner) *owner = h;
      if (index) *index = i;
      return &it;
    }
  }
  return nullptr;
}

// The pop-up handles are collected before the erase, because erasing frees the item vector. The
// creating object's handle is zeroed so it does not keep a dead handle. Nested pop-ups are then
// destroyed recursively.
void DestroySysMenu(HMENU h) {
  auto it = Menus().find(h);
  if (it == Menus().end()) return;
  std::vector<HMENU> popups;
  for (const SysItem& item : it->second.items)
    if (item.flags & MF_POPUP) popups.push_back(item.id);
  if (CMenu* obj = it->second.object) obj->m_hMenu = 0;
  Menus().erase(it);
  for (HMENU p : popups) DestroySysMenu(p);
}

// Separators get id 0 and no text. Owner-drawn items keep the data value and no text; other items
// keep the text and no data.
SysItem MakeItem(UINT flags, UINT id, const std::u16string& text, uintptr_t data) {
  SysItem item;
  item.flags = flags & ~MF_BYPOSITION;
  item.id = (flags & MF_SEPARATOR) ? 0 : id;
  if (flags & MF_OWNERDRAW) item.data = data;
  else if (!(flags & MF_SEPARATOR)) item.text = text;
  return item;
}

// Only ASCII characters are lowered; all others stay as they are.
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s) {
    if (c < 0x80) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// CMenu

CMenu::~CMenu() { CMenu::DestroyMenu(); }

CMenu* CMenu::FromHandlePermanent(HMENU h) {
  SysMenu* m = MenuOf(h);
  return m ? m->object : nullptr;
}

// An object holds at most one handle, so a second create fails until DestroyMenu.
BOOL CMenu::CreatePopupMenu() {
  if (m_hMenu) return FALSE;
  const HMENU h = g_nextMenu++;
  Menus()[h].object = this;
  m_hMenu = h;
  return TRUE;
}

// The handle is cleared even when it is no longer registered, so a second call returns FALSE
// without harm.
BOOL CMenu::DestroyMenu() {
  if (!m_hMenu || !MenuOf(m_hMenu)) {
    m_hMenu = 0;
    return FALSE;
  }
  DestroySysMenu(m_hMenu);
  m_hMenu = 0;
  return TRUE;
}

// -1 tells callers that the object has no live menu.
int CMenu::GetMenuItemCount() const {
  const SysMenu* m = MenuOf(m_hMenu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

// A pop-up gives 0xFFFFFFFF, so it never matches a command id; a position out of range gives 0.
UINT CMenu::GetMenuItemID(int pos) const {
  const SysItem* it = pos < 0 ? nullptr : Locate(m_hMenu, static_cast<UINT>(pos), MF_BYPOSITION);
  if (!it) return 0;
  return (it->flags & MF_POPUP) ? 0xFFFFFFFFu : it->id;
}

// For a pop-up the child's item count goes above bit 8 over the low flag byte, e.g. 3 items give
// (3 << 8) | flags. A missing item gives 0xFFFFFFFF, which Remove tests for.
UINT CMenu::GetMenuState(UINT idOrPos, UINT flags) const {
  const SysItem* it = Locate(m_hMenu, idOrPos, flags);
  if (!it) return 0xFFFFFFFFu;
  if (it->flags & MF_POPUP) {
    const SysMenu* sub = MenuOf(it->id);
    const UINT count = sub ? static_cast<UINT>(sub->items.size()) : 0;
    return (count << 8) | (it->flags & 0xFFu);
  }
  return it->flags;
}

// BCMenu appends its owner-drawn items with empty text, so for those this returns "" and the real
// text is kept in the BCMenuData records.
int CMenu::GetMenuString(UINT idOrPos, std::u16string& out, UINT flags) const {
  const SysItem* it = Locate(m_hMenu, idOrPos, flags);
  out = it ? it->text : std::u16string();
  return static_cast<int>(out.size());
}

// Only works when the pop-up handle was made by a CMenu object's CreatePopupMenu; otherwise null.
CMenu* CMenu::GetSubMenu(int pos) const {
  const SysItem* it = pos < 0 ? nullptr : Locate(m_hMenu, static_cast<UINT>(pos), MF_BYPOSITION);
  return it && (it->flags & MF_POPUP) ? FromHandlePermanent(it->id) : nullptr;
}

// Only the check-mark bitmaps are filled in; the other fields of info are left as they were.
BOOL CMenu::GetMenuItemInfo(UINT idOrPos, MenuItemInfo* info, BOOL byPosition) const {
  const SysItem* it = Locate(m_hMenu, idOrPos, byPosition ? MF_BYPOSITION : 0);
  if (!it || !info) return FALSE;
  if (info->fMask & MIIM_CHECKMARKS) {
    info->hbmpChecked = it->checked;
    info->hbmpUnchecked = it->unchecked;
  }
  return TRUE;
}

BOOL CMenu::AppendMenu(UINT flags, UINT id, const std::u16string& text, uintptr_t data) {
  SysMenu* m = MenuOf(m_hMenu);
  if (!m) return FALSE;
  m->items.push_back(MakeItem(flags, id, text, data));
  return TRUE;
}

// A command lookup inserts before the found item, inside whichever pop-up holds it.
BOOL CMenu::InsertMenu(UINT idOrPos, UINT flags, UINT id, const std::u16string& text, uintptr_t data) {
  SysMenu* m = MenuOf(m_hMenu);
  if (!m) return FALSE;
  if (flags & MF_BYPOSITION) {
    // -1 and positions past the end append.
    const size_t at = std::min<size_t>(idOrPos, m->items.size());
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), MakeItem(flags, id, text, data));
    return TRUE;
  }
  HMENU owner = 0;
  size_t index = 0;
  if (!Locate(m_hMenu, idOrPos, 0, &owner, &index)) return FALSE;
  std::vector<SysItem>& items = MenuOf(owner)->items;
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(index), MakeItem(flags, id, text, data));
  return TRUE;
}

// The flags are replaced completely by the new ones; only the check-mark bitmaps carry over.
BOOL CMenu::ModifyMenu(UINT idOrPos, UINT flags, UINT id, const std::u16string& text, uintptr_t data) {
  SysItem* it = Locate(m_hMenu, idOrPos, flags);
  if (!it) return FALSE;
  SysItem next = MakeItem(flags, id, text, data);
  next.checked = it->checked;
  next.unchecked = it->unchecked;
  *it = next;
  return TRUE;
}

// The item is unlinked but a pop-up it points to stays registered; DeleteMenu below destroys it as
// well.
BOOL CMenu::RemoveMenu(UINT idOrPos, UINT flags) {
  HMENU owner = 0;
  size_t index = 0;
  if (!Locate(m_hMenu, idOrPos, flags, &owner, &index)) return FALSE;
  std::vector<SysItem>& items = MenuOf(owner)->items;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
  return TRUE;
}

BOOL CMenu::DeleteMenu(UINT idOrPos, UINT flags) {
  HMENU owner = 0;
  size_t index = 0;
  SysItem* it = Locate(m_hMenu, idOrPos, flags, &owner, &index);
  if (!it) return FALSE;
  const HMENU popup = (it->flags & MF_POPUP) ? it->id : 0;
  std::vector<SysItem>& items = MenuOf(owner)->items;
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
  if (popup) DestroySysMenu(popup);
  return TRUE;
}

// Only the MF_CHECKED bit of flags is used; the previous bit is returned, or 0xFFFFFFFF when there
// is no such item.
UINT CMenu::CheckMenuItem(UINT idOrPos, UINT flags) {
  SysItem* it = Locate(m_hMenu, idOrPos, flags);
  if (!it) return 0xFFFFFFFFu;
  const UINT old = it->flags & MF_CHECKED;
  it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

// As with CheckMenuItem, only the gray and disable bits are used and returned.
UINT CMenu::EnableMenuItem(UINT idOrPos, UINT flags) {
  SysItem* it = Locate(m_hMenu, idOrPos, flags);
  if (!it) return 0xFFFFFFFFu;
  const UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

BOOL CMenu::SetMenuItemBitmaps(UINT idOrPos, UINT flags, const CBitmap* unchecked, const CBitmap* checked) {
  SysItem* it = Locate(m_hMenu, idOrPos, flags);
  if (!it) return FALSE;
  it->unchecked = unchecked;
  it->checked = checked;
  return TRUE;
}

// By position only; 0 for a missing item, the same as an item that has no data.
uintptr_t CMenu::GetItemData(int pos) const {
  const SysItem* it = pos < 0 ? nullptr : Locate(m_hMenu, static_cast<UINT>(pos), MF_BYPOSITION);
  return it ? it->data : 0;
}

// ---------------------------------------------------------------------------
// The item record.

BCMenuData::~BCMenuData() { delete m_images; }

// Null resets to nullopt, which is kept apart from an empty text.
void BCMenuData::SetText(const char16_t* t) {
  if (t) m_text = std::u16string(t);
  else m_text.reset();
}

void BCMenuData::SetTextAnsi(const char* t) {
  const std::optional<std::u16string> w = AnsiToU16(t);
  SetText(OrNull(w));
}

// A record with no text gives an empty string.
std::string BCMenuData::GetTextAnsi() const { return m_text ? vyx::Utf8ToCp936(U16ToUtf8(*m_text)) : std::string(); }

// ---------------------------------------------------------------------------
// BCMenu: construction, loading, destruction.

std::vector<HMENU> BCMenu::s_allSubMenus;
// Handles of every pop-up added through AddPopupHandle, from all BCMenu objects; IsMenuOfClass
// searches it.
std::vector<int> BCMenu::s_sharedImageIds;
int BCMenu::s_windowsVersion = BCMenuDefaultWindowsVersion();
int BCMenu::s_drawModeXpLook = 1;
int BCMenu::s_drawModeOther = 0;
BOOL BCMenu::s_selectDisabled3D = 1;
BOOL BCMenu::s_selectDisabledFlat = 0;
int BCMenu::s_threeDImages = 1;
int BCMenu::s_classicTheme = 0;
int BCMenu::s_classicThemeTested = 0;

BCMenu::BCMenu() = default;

BCMenu::~BCMenu() { BCMenu::DestroyMenu(); }

// True only for handles registered as pop-ups; a top-level menu that is nobody's pop-up is not in
// the list.
BOOL BCMenu::IsMenuOfClass(HMENU h) {
  return h && std::find(s_allSubMenus.begin(), s_allSubMenus.end(), h) != s_allSubMenus.end();
}

BOOL BCMenu::IsMenuObjectOfClass(const CMenu* menu) { return menu && IsMenuOfClass(menu->m_hMenu); }

// The pop-up shares the parent's check images, and m_checkImagesShared stops its DestroyMenu from
// freeing them. m_ownedByParent makes the parent's DestroyMenu or Remove delete it.
BCMenu* BCMenu::NewSharedPopup() {
  auto* popup = new BCMenu;
  popup->m_checkImageId0 = m_checkImageId0;
  popup->m_checkImageId1 = m_checkImageId1;
  popup->m_checkImages = m_checkImages;
  popup->m_checkImagesShared = 1;
  popup->m_ownedByParent = true;
  popup->CreatePopupMenu();
  return popup;
}

namespace {

struct TemplateItem {
  UINT options;
  UINT id;
  std::u16string text;
};

// Reads a menu template: a header (version 0, offset), then items of an
// option word, a command id unless the item is a pop-up, and a
// zero-terminated UTF-16 text. An end mark closes the current menu; the
// template ends when the top menu closes. nullopt when a read runs past the
// end, the version is not 0, or the menus never close.
std::optional<std::vector<TemplateItem>> ParseMenuTemplate(const std::vector<uint8_t>& bytes) {
  // The reader's ok() turns false once a read passes the end of the bytes; each later check relies
  // on that.
  vyx::ByteReader r(bytes.data(), bytes.size());
  const uint16_t version = r.u16();
  const uint16_t offset = r.u16();
  if (!r.ok() || version != 0 || !r.skip(offset)) return std::nullopt;
  std::vector<TemplateItem> items;
  // Each flag marks whether its menu's last item has been read; the loop ends once the top menu
  // closes and the stack is empty.
  std::vector<bool> ends{false};  // one flag per open menu
  while (!ends.empty()) {
    TemplateItem item{r.u16(), 0, {}};
    // A pop-up entry carries no command id, so its text follows the option word directly.
    if (!(item.options & MF_POPUP)) item.id = r.u16();
    for (char16_t c = static_cast<char16_t>(r.u16()); r.ok() && c != 0; c = static_cast<char16_t>(r.u16()))
      item.text.push_back(c);
    if (!r.ok()) return std::nullopt;
    const bool end = item.options & MF_END;
    // If the pop-up is its parent's last item, the parent is marked so that it closes when the
    // nested menu closes.
    if (item.options & MF_POPUP) {
      if (end) ends.back() = true;
      ends.push_back(false);
    } else {
      // Example: [File (pop-up, end) [Open, Exit (end)]] gives ends {true, false}; Exit sets the
      // inner flag, both entries pop, and parsing stops.
      if (end) ends.back() = true;
      while (!ends.empty() && ends.back()) ends.pop_back();
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

// The template is parsed before the current menu is destroyed, so a missing or bad resource leaves
// the menu as it was.
BOOL BCMenu::LoadMenu(const ResName& name) {
  const std::optional<std::vector<uint8_t>> bytes = FindResource(RT_MENU, name);
  if (!bytes) return FALSE;
  const std::optional<std::vector<TemplateItem>> items = ParseMenuTemplate(*bytes);
  if (!items) return FALSE;
  DestroyMenu();
  if (!CreatePopupMenu()) return FALSE;

  struct Open {
    BCMenu* menu;
    bool ends;
  };
  // Mirrors the parser's stack, but holds the BCMenu being filled at each level.
  std::vector<Open> stack{{this, false}};
  for (const TemplateItem& item : *items) {
    if (stack.empty()) break;
    const UINT options = item.options & ~MF_END;
    const bool end = item.options & MF_END;
    if (options & MF_POPUP) {
      if (end) stack.back().ends = true;
      BCMenu* popup = NewSharedPopup();
      // The pop-up item's id is the new pop-up's handle; AppendItem registers it in s_allSubMenus.
      stack.back().menu->AppendItem(item.text, options, popup->m_hMenu, -1);
      stack.push_back({popup, false});
    } else {
      stack.back().menu->AppendItem(item.text, options, item.id, -1);
      if (end) stack.back().ends = true;
      // Each menu aligns its accelerator texts once its last item is in, before its level is
      // popped.
      while (!stack.empty() && stack.back().ends) {
        stack.back().menu->AlignAccelerators();
        stack.pop_back();
      }
    }
  }

  // The top-level items become plain text items.
  const int count = GetMenuItemCount();
  // The records line up with the top-level positions because LoadMenu started from an empty menu.
  for (int i = 0; i < count && static_cast<size_t>(i) < m_itemList.size(); ++i) {
    BCMenuData* rec = m_itemList[static_cast<size_t>(i)].get();
    const UINT state = GetMenuState(static_cast<UINT>(i), MF_BYPOSITION);
    // Plain items keep their gray, disable and check bits; a pop-up keeps none of them.
    const UINT keep = (state & MF_POPUP) ? 0 : (state & (MF_GRAYED | MF_DISABLED | MF_CHECKED));
    const std::u16string text = rec->m_text.value_or(std::u16string());
    if (rec->m_flags & MF_POPUP) {
      rec->m_flags = MF_BYPOSITION | MF_POPUP;
      ModifyMenu(static_cast<UINT>(i), MF_BYPOSITION | MF_POPUP | MF_STRING, rec->m_commandId, text);
    } else if (rec->m_flags & MF_SEPARATOR) {
      // A separator stays one.
      rec->m_flags = MF_BYPOSITION | MF_SEPARATOR;
      ModifyMenu(static_cast<UINT>(i), MF_BYPOSITION | MF_SEPARATOR, 0, text);
    } else {
      // The record loses MF_OWNERDRAW, so the system item now shows the text itself.
      rec->m_flags = MF_BYPOSITION;
      ModifyMenu(static_cast<UINT>(i), MF_BYPOSITION | MF_STRING | keep, rec->m_commandId, text);
    }
  }
  // Once set, later appends and inserts turn the top-level pop-ups back into plain text items.
  m_loaded = 1;
  return TRUE;
}

// Each pop-up handle is unregistered, and owned pop-ups are deleted in turn, which runs their own
// DestroyMenu.
BOOL BCMenu::DestroyMenu() {
  if (m_hMenu) std::erase(s_allSubMenus, m_hMenu);
  for (size_t k = m_subMenuList.size(); k-- > 0;) {
    const HMENU h = m_subMenuList[k];
    std::erase(s_allSubMenus, h);
    // Pop-ups this menu made are deleted with it; a pop-up object a caller
    // attached stays the caller's.
    auto* popup = dynamic_cast<BCMenu*>(FromHandlePermanent(h));
    if (popup && popup->m_ownedByParent) delete popup;
  }
  m_subMenuList.clear();
  m_itemList.clear();
  // Shared check images belong to the menu that made them and are not freed here.
  if (m_checkImages && !m_checkImagesShared) delete m_checkImages;
  m_checkImages = nullptr;
  return CMenu::DestroyMenu();
}

// ---------------------------------------------------------------------------
// Append, insert, modify.

UINT BCMenu::ItemFlags(UINT flags, UINT id) {
  // Id 0 always makes a separator: e.g. AppendItem(text, MF_STRING, 0) gives an owner-drawn
  // separator, and every flag but MF_BYPOSITION is dropped.
  if (id == 0)
    return (flags & MF_BYPOSITION) ? (MF_SEPARATOR | MF_OWNERDRAW | MF_BYPOSITION) : (MF_SEPARATOR | MF_OWNERDRAW);
  return flags | MF_OWNERDRAW;
}

// Only pop-ups are recorded; their id is the pop-up handle.
void BCMenu::AddPopupHandle(UINT flags, UINT id, int at) {
  if (!(flags & MF_POPUP)) return;
  s_allSubMenus.push_back(id);
  // A position past the end of the list appends.
  if (at < 0 || static_cast<size_t>(at) >= m_subMenuList.size()) m_subMenuList.push_back(id);
  else m_subMenuList.insert(m_subMenuList.begin() + at, id);
}

COLORREF BCMenu::BitmapMask() const { return m_useMaskColour ? m_maskColour : GetSysColor(COLOR_3DFACE); }

// A resource id of 0 or more loads that bitmap into a one-image list and adds it to the shared
// images under the command. A negative id looks up an image already shared for the command.
void BCMenu::SetImageFromResource(BCMenuData* rec, UINT id, int imageId) {
  if (imageId >= 0) {
    int index = 0;
    FindToolbarImage(id, ResName(static_cast<UINT>(imageId)), &index);
    CImageList list;
    list.Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1);
    // If the bitmap fails to load, m_sharedImageIndex keeps the value it had.
    if (AddBitmapToList(&list, static_cast<UINT>(imageId)))
      rec->m_sharedImageIndex = AddToSharedImages(&list, index, static_cast<int>(id));
  } else {
    rec->m_sharedImageIndex = FindSharedImage(static_cast<int>(id));
  }
}

// The record is owned by m_itemList, and its pointer becomes the item's data for the painters.
// Pushing it before the system append keeps list index and item position equal for appended items.
BOOL BCMenu::AppendItem(const std::u16string& text, UINT flags, UINT id, int imageId) {
  flags = ItemFlags(flags, id);
  AddPopupHandle(flags, id, -1);
  m_itemList.push_back(std::make_unique<BCMenuData>());
  BCMenuData* rec = m_itemList.back().get();
  rec->SetText(text);
  SetImageFromResource(rec, id, imageId);
  rec->m_flags = flags;
  rec->m_commandId = (flags & MF_SEPARATOR) ? 0 : id;
  const BOOL ok = CMenu::AppendMenu(flags, id, u"", reinterpret_cast<uintptr_t>(rec));
  if (m_loaded) PlainTopLevelPopups();
  return ok;
}

// Unlike AppendItem, the image is copied into the record's own list rather than the shared one,
// and top-level pop-ups are not made plain again.
BOOL BCMenu::AppendItemWithImages(const std::u16string& text, UINT flags, UINT id, CImageList* list, int index) {
  flags = ItemFlags(flags, id);
  AddPopupHandle(flags, id, -1);
  m_itemList.push_back(std::make_unique<BCMenuData>());
  BCMenuData* rec = m_itemList.back().get();
  rec->SetText(text);
  if (list) {
    rec->m_bitmapId = 0;
    rec->m_imageIndex = 0;
    if (!rec->m_images) rec->m_images = new CImageList;
    else rec->m_images->DeleteImageList();
    CopyImageToList(list, index, rec->m_images);
  }
  rec->m_flags = flags;
  rec->m_commandId = (flags & MF_SEPARATOR) ? 0 : id;
  return CMenu::AppendMenu(flags, id, u"", reinterpret_cast<uintptr_t>(rec));
}

BOOL BCMenu::InsertByPosition(UINT pos, const std::u16string& text, UINT flags, UINT id,
                              const std::function<void(BCMenuData*)>& images, bool popupsPlain, bool useOffset) {
  flags = ItemFlags(flags | MF_BYPOSITION, id);
  const int count = std::max(GetMenuItemCount(), 0);
  // An out-of-range position appends: with 5 items, 0xFFFFFFFF or 9 both become 5.
  if (pos == 0xFFFFFFFFu || pos > static_cast<UINT>(count)) pos = static_cast<UINT>(count);
  int index = static_cast<int>(pos);
  // For a loaded menu, system items that come before the records are left out of the list index:
  // with offset 2, position 3 gives index 1 and position 1 gives 0.
  if (useOffset && (flags & MF_POPUP) && m_loaded) {
    const int offset = FindListOffset();
    index = index < offset ? 0 : index - offset;
  }
  index = std::min(index, static_cast<int>(m_itemList.size()));
  // The pop-up list is ordered by menu position, not by record index.
  AddPopupHandle(flags, id, static_cast<int>(pos));
  auto it = m_itemList.insert(m_itemList.begin() + index, std::make_unique<BCMenuData>());
  BCMenuData* rec = it->get();
  rec->SetText(text);
  images(rec);
  rec->m_flags = flags;
  rec->m_commandId = (flags & MF_SEPARATOR) ? 0 : id;
  const BOOL ok = CMenu::InsertMenu(pos, flags, id, u"", reinterpret_cast<uintptr_t>(rec));
  if (popupsPlain && m_loaded) PlainTopLevelPopups();
  return ok;
}

BOOL BCMenu::InsertItem(UINT idOrPos, const std::u16string& text, UINT flags, UINT id, int imageId) {
  // A command id is resolved to the BCMenu and position that hold it, then retried there by
  // position; FALSE when no BCMenu holds it.
  if (!(flags & MF_BYPOSITION)) {
    int pos = -1;
    BCMenu* holder = FindCommandHolder(idOrPos, &pos);
    return holder ? holder->InsertItem(static_cast<UINT>(pos), text, flags | MF_BYPOSITION, id, imageId) : FALSE;
  }
  // The image goes to the shared list as with AppendItem; the record keeps no
  // bitmap id of its own, so the painters show the shared image.
  return InsertByPosition(
      idOrPos, text, flags, id, [&](BCMenuData* rec) { SetImageFromResource(rec, id, imageId); }, true, true);
}

BOOL BCMenu::InsertItemWithImages(UINT idOrPos, const std::u16string& text, UINT flags, UINT id, CImageList* list,
                                  int index) {
  if (!(flags & MF_BYPOSITION)) {
    int pos = -1;
    BCMenu* holder = FindCommandHolder(idOrPos, &pos);
    return holder ? holder->InsertItemWithImages(static_cast<UINT>(pos), text, flags | MF_BYPOSITION, id, list, index)
                  : FALSE;
  }
  // Here the list index is the raw position, with no offset, and top-level pop-ups are not made
  // plain.
  return InsertByPosition(
      idOrPos, text, flags, id,
      [&](BCMenuData* rec) {
        if (list) rec->m_sharedImageIndex = AddToSharedImages(list, index, static_cast<int>(id));
      },
      false, false);
}

// Every item with the command, across the whole pop-up tree, gets its own record updated. The
// visited menus and positions let FindNextCommandHolder move past each item in turn. The result is
// that of the first item.
BOOL BCMenu::ModifyRecords(const char16_t* text, UINT id, const std::function<void(BCMenuData*)>& images) {
  std::vector<BCMenu*> menus;
  std::vector<int> positions;
  int pos = -1;
  BCMenu* holder = FindCommandHolder(id, &pos);
  BCMenuData* rec = nullptr;
  BOOL result = FALSE;
  bool first = true;
  for (;;) {
    // After the last holder the walk ends; a new record is made only for a
    // command that no item has.
    if (!first && (!holder || pos < 0)) break;
    // A position beyond the holder's record list also creates a new record in this menu.
    if (!holder || pos < 0 || static_cast<size_t>(pos) >= holder->m_itemList.size()) {
      // A record for a command that has no item (yet).
      m_itemList.push_back(std::make_unique<BCMenuData>());
      rec = m_itemList.back().get();
    } else {
      rec = holder->m_itemList[static_cast<size_t>(pos)].get();
    }
    if (text) rec->SetText(text);
    // The image fields are reset before the callback, so only the images it sets remain.
    rec->m_bitmapId = -1;
    rec->m_imageIndex = -1;
    images(rec);
    // Owner-draw is added and by-position dropped; the other bits are kept.
    rec->m_flags = (rec->m_flags & ~MF_BYPOSITION) | MF_OWNERDRAW;
    rec->m_commandId = id;
    // No item holds the command: the new record is passed to ModifyMenu by command id, and that
    // result is returned.
    if (!holder || pos < 0) {
      first = false;
      result = ModifyMenu(id, rec->m_flags, id, u"", reinterpret_cast<uintptr_t>(rec));
      break;
    }
    // Each item carries its own record, so removing one item never leaves
    // another pointing at a deleted record.
    const BOOL ok = holder->CMenu::ModifyMenu(static_cast<UINT>(pos), rec->m_flags | MF_BYPOSITION, id, u"",
                                              reinterpret_cast<uintptr_t>(rec));
    if (first) result = ok;
    first = false;
    menus.push_back(holder);
    positions.push_back(pos);
    holder = FindNextCommandHolder(id, &pos, menus, positions);
  }
  return result;
}

// A new resource image frees the record's own list, so the shared image is painted.
BOOL BCMenu::ModifyItem(const char16_t* text, UINT id, int imageId) {
  return ModifyRecords(text, id, [&](BCMenuData* rec) {
    if (imageId >= 0) {
      delete rec->m_images;
      rec->m_images = nullptr;
    }
    SetImageFromResource(rec, id, imageId);
  });
}

BOOL BCMenu::ModifyItemWithImages(const char16_t* text, UINT id, CImageList* list, int index) {
  return ModifyRecords(text, id, [&](BCMenuData* rec) {
    // With no list only the text changes; the record keeps its own list, with its bitmap id and
    // index already reset to -1.
    if (!list) return;
    delete rec->m_images;
    rec->m_images = nullptr;
    rec->m_sharedImageIndex = AddToSharedImages(list, index, static_cast<int>(id));
  });
}

BOOL BCMenu::ModifyItemWithBitmap(const char16_t* text, UINT id, const CBitmap* bmp) {
  if (!bmp) return ModifyItemWithImages(text, id, nullptr, 0);
  CImageList list;
  list.Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1);
  list.Add(*bmp, BitmapMask());
  return ModifyItemWithImages(text, id, &list, 0);
}

BOOL BCMenu::ModifyItemWithBullet(const char16_t* text, UINT id, COLORREF brush, COLORREF pen, int hatch,
                                  const SIZE* bulletSize) {
  // The bullet size defaults to the icon size.
  const SIZE size = bulletSize ? *bulletSize : SIZE{m_iconWidth, m_iconHeight};
  CBitmap bmp;
  DrawBulletBitmap(&bmp, size.cx, size.cy, m_iconWidth, m_iconHeight, brush, pen, hatch);
  return ModifyItemWithBitmap(text, id, &bmp);
}

// Only the first record with the text, in FindRecordByText's order, changes; its system item is
// left alone. TRUE even when the bitmap fails to load.
BOOL BCMenu::ModifyItemByText(const char16_t* newText, const char16_t* find, int bitmapId) {
  BCMenuData* rec = find ? FindRecordByText(find) : nullptr;
  if (!rec) return FALSE;
  if (newText) rec->SetText(newText);
  rec->m_bitmapId = bitmapId;
  rec->m_imageIndex = -1;
  if (bitmapId >= 0) {
    rec->m_imageIndex = 0;
    if (!rec->m_images) rec->m_images = new CImageList;
    rec->m_images->Create(m_iconWidth, m_iconHeight, ILC_COLORDDB | ILC_MASK, 1, 1);
    // A failed load leaves the record with no image of its own.
    if (!AddBitmapToList(rec->m_images, static_cast<UINT>(bitmapId))) {
      delete rec->m_images;
      rec->m_images = nullptr;
      rec->m_bitmapId = -1;
      rec->m_imageIndex = -1;
    }
  }
  return TRUE;
}

// In these forms a null text becomes a null pointer, which keeps the old text.
BOOL BCMenu::ModifyItem(const char* text, UINT id, int imageId) {
  return ModifyItem(OrNull(AnsiToU16(text)), id, imageId);
}
BOOL BCMenu::ModifyItemWithImages(const char* text, UINT id, CImageList* list, int index) {
  return ModifyItemWithImages(OrNull(AnsiToU16(text)), id, list, index);
}
BOOL BCMenu::ModifyItemWithBitmap(const char* text, UINT id, const CBitmap* bmp) {
  return ModifyItemWithBitmap(OrNull(AnsiToU16(text)), id, bmp);
}
BOOL BCMenu::ModifyItemWithBullet(const char* text, UINT id, COLORREF brush, COLORREF pen, int hatch,
                                  const SIZE* bulletSize) {
  return ModifyItemWithBullet(OrNull(AnsiToU16(text)), id, brush, pen, hatch, bulletSize);
}
BOOL BCMenu::ModifyItemByText(const char* newText, const char* find, int bitmapId) {
  const std::optional<std::u16string> n = AnsiToU16(newText), f = AnsiToU16(find);
  return ModifyItemByText(OrNull(n), OrNull(f), bitmapId);
}

// The caller takes ownership of the record that is returned; RebuildItemList keeps it in its made
// list.
BCMenuData* BCMenu::MakeItemRecord(int pos, UINT flags, UINT id, const std::u16string& text) {
  auto* rec = new BCMenuData;
  rec->SetText(text);
  rec->m_flags = flags;
  rec->m_commandId = id;
  // Only an owner-drawn item gets the record as its data.
  if (flags & MF_OWNERDRAW)
    ModifyMenu(static_cast<UINT>(pos), flags | MF_BYPOSITION, id, u"", reinterpret_cast<uintptr_t>(rec));
  else ModifyMenu(static_cast<UINT>(pos), flags | MF_BYPOSITION, id, u"");
  return rec;
}

namespace {

// A temporary list holding one bitmap, for the bitmap forms of append and insert.
struct OneBitmapList {
  CImageList list;
  CImageList* ptr = nullptr;
  // With no bitmap, ptr stays null, so the item gets no image. The list lives only until the
  // calling function returns, and the callees copy from it.
  OneBitmapList(const CBitmap* bmp, int w, int h, COLORREF mask) {
    if (!bmp) return;
    list.Create(w, h, ILC_COLORDDB | ILC_MASK, 1, 1);
    list.Add(*bmp, mask);
    ptr = &list;
  }
};

}  // namespace

// In these ANSI forms a null text becomes an empty text, unlike the Modify forms.
BOOL BCMenu::AppendMenu(UINT flags, UINT id, const std::u16string& text, const CBitmap* bmp) {
  OneBitmapList l(bmp, m_iconWidth, m_iconHeight, BitmapMask());
  return AppendItemWithImages(text, flags, id, l.ptr, 0);
}
BOOL BCMenu::InsertMenu(UINT idOrPos, UINT flags, UINT id, const std::u16string& text, const CBitmap* bmp) {
  OneBitmapList l(bmp, m_iconWidth, m_iconHeight, BitmapMask());
  return InsertItemWithImages(idOrPos, text, flags, id, l.ptr, 0);
}
BOOL BCMenu::AppendMenu(UINT flags, UINT id, const char* text, int imageId) {
  return AppendItem(AnsiToU16(text).value_or(u""), flags, id, imageId);
}
BOOL BCMenu::AppendMenu(UINT flags, UINT id, const char* text, CImageList* list, int index) {
  return AppendItemWithImages(AnsiToU16(text).value_or(u""), flags, id, list, index);
}
BOOL BCMenu::AppendMenu(UINT flags, UINT id, const char* text, const CBitmap* bmp) {
  return AppendMenu(flags, id, AnsiToU16(text).value_or(u""), bmp);
}
BOOL BCMenu::InsertMenu(UINT idOrPos, UINT flags, UINT id, const char* text, int imageId) {
  return InsertItem(idOrPos, AnsiToU16(text).value_or(u""), flags, id, imageId);
}
BOOL BCMenu::InsertMenu(UINT idOrPos, UINT flags, UINT id, const char* text, CImageList* list, int index) {
  return InsertItemWithImages(idOrPos, AnsiToU16(text).value_or(u""), flags, id, list, index);
}
BOOL BCMenu::InsertMenu(UINT idOrPos, UINT flags, UINT id, const char* text, const CBitmap* bmp) {
  return InsertMenu(idOrPos, flags, id, AnsiToU16(text).value_or(u""), bmp);
}

// ---------------------------------------------------------------------------
// Lookups.

BCMenu* BCMenu::FindCommandHolder(UINT id, int* pos) { return FindNextCommandHolder(id, pos, {}, {}); }

// Depth-first in item order, entering BCMenu pop-ups where they stand; a pop-up of another class
// is not searched. A pair of menu and position already in the lists is skipped; *pos is -1 when
// nothing is found.
BCMenu* BCMenu::FindNextCommandHolder(UINT id, int* pos, const std::vector<BCMenu*>& menus,
                                      const std::vector<int>& positions) {
  const int count = GetMenuItemCount();
  for (int i = 0; i < count; ++i) {
    if (auto* sub = dynamic_cast<BCMenu*>(GetSubMenu(i))) {
      if (BCMenu* hit = sub->FindNextCommandHolder(id, pos, menus, positions)) return hit;
      continue;
    }
    // Pop-ups report 0xFFFFFFFF here, so only plain items can match.
    if (GetMenuItemID(i) != id) continue;
    bool done = false;
    for (size_t k = 0; k < menus.size() && k < positions.size(); ++k)
      if (menus[k] == this && positions[k] == i) done = true;
    if (done) continue;
    if (pos) *pos = i;
    return this;
  }
  if (pos) *pos = -1;
  return nullptr;
}

// This menu's own records are searched first; a holder that is this menu was already covered, so
// that case gives null.
BCMenuData* BCMenu::FindCommandRecord(UINT id) {
  for (auto& r : m_itemList)
    if (r->m_commandId == id) return r.get();
  int pos = -1;
  BCMenu* holder = FindCommandHolder(id, &pos);
  if (!holder || holder == this || pos < 0 || static_cast<size_t>(pos) >= holder->m_itemList.size()) return nullptr;
  return holder->m_itemList[static_cast<size_t>(pos)].get();
}

// Pop-ups are searched where they stand. At the first plain position the whole record list is
// scanned, so the first record with the text wins whatever its position.
BCMenuData* BCMenu::FindRecordByText(const std::u16string& text) {
  const int count = GetMenuItemCount();
  for (int i = 0; i < count; ++i) {
    if (auto* sub = dynamic_cast<BCMenu*>(GetSubMenu(i))) {
      if (BCMenuData* hit = sub->FindRecordByText(text)) return hit;
      continue;
    }
    for (auto& r : m_itemList)
      if (r->m_text && *r->m_text == text) return r.get();
  }
  return nullptr;
}

// By position the record index is used as the item position, which holds only while the list lines
// up with the items.
BOOL BCMenu::GetItemText(UINT idOrPos, std::u16string& out, UINT flags) const {
  if (!(flags & MF_BYPOSITION)) {
    int pos = -1;
    BCMenu* holder = const_cast<BCMenu*>(this)->FindCommandHolder(idOrPos, &pos);
    return holder ? holder->GetItemText(static_cast<UINT>(pos), out, MF_BYPOSITION) : FALSE;
  }
  if (idOrPos >= m_itemList.size()) return FALSE;
  out = m_itemList[idOrPos]->m_text.value_or(std::u16string());
  return TRUE;
}

BOOL BCMenu::SetItemText(UINT idOrPos, const std::u16string& text, UINT flags) {
  if (!(flags & MF_BYPOSITION)) {
    int pos = -1;
    BCMenu* holder = FindCommandHolder(idOrPos, &pos);
    return holder ? holder->SetItemText(static_cast<UINT>(pos), text, MF_BYPOSITION) : FALSE;
  }
  if (idOrPos >= m_itemList.size()) return FALSE;
  m_itemList[idOrPos]->SetText(text);
  return TRUE;
}

// Returns the record index of the first record with the text. It is -1 when no record matches, or
// when every item is a pop-up.
int BCMenu::FindItemPosition(const std::u16string& text) const {
  const int count = GetMenuItemCount();
  for (int i = 0; i < count; ++i) {
    if (GetMenuState(static_cast<UINT>(i), MF_BYPOSITION) & MF_POPUP) continue;
    for (size_t j = 0; j < m_itemList.size(); ++j)
      if (m_itemList[j]->m_text && *m_itemList[j]->m_text == text) return static_cast<int>(j);
  }
  return -1;
}

// Null text gives -1.
int BCMenu::FindItemPosition(const char* text) const { return text ? FindItemPosition(*AnsiToU16(text)) : -1; }

// This compares the system text, which owner-drawn items leave empty, so it finds items that hold
// their own text, such as top-level items after LoadMenu.
CMenu* BCMenu::FindPopupByText(const std::u16string& text) const {
  const int count = GetMenuItemCount();
  for (int i = 0; i < count; ++i) {
    std::u16string s;
    GetMenuString(static_cast<UINT>(i), s, MF_BYPOSITION);
    if (s == text) return GetSubMenu(i);
  }
  return nullptr;
}

// A pop-up record's command id is the pop-up's handle, which maps back to the object.
BCMenu* BCMenu::FindSubMenuByText(const std::u16string& text) {
  BCMenuData* rec = FindRecordByText(text);
  return rec ? dynamic_cast<BCMenu*>(FromHandlePermanent(rec->m_commandId)) : nullptr;
}

BCMenu* BCMenu::FindSubMenuByText(const char* text) { return text ? FindSubMenuByText(*AnsiToU16(text)) : nullptr; }

// The parent owns the returned pop-up and deletes it in DestroyMenu or Remove.
BCMenu* BCMenu::AppendPopup(const std::u16string& text) {
  BCMenu* popup = NewSharedPopup();
  AppendItem(text, MF_POPUP, popup->m_hMenu, -1);
  return popup;
}

BCMenu* BCMenu::AppendPopup(const char* text) { return AppendPopup(AnsiToU16(text).value_or(u"")); }

// ---------------------------------------------------------------------------
// Editing.

void BCMenu::RebuildItemList() {
  // Brings the records back in line with the system items after changes made directly to the menu.
  // Every record is first marked unclaimed.
  for (auto& r : m_itemList) r->m_syncFlag = 0;
  // Claims the first unclaimed record with the id, so two items with the same command each get
  // their own record.
  auto take = [this](UINT id) -> BCMenuData* {
    for (auto& r : m_itemList) {
      if (r->m_syncFlag == 0 && r->m_commandId == id) {
        r->m_syncFlag = 1;
        return r.get();
      }
    }
    return nullptr;
  };
  std::vector<BCMenuData*> order;
  std::vector<std::unique_ptr<BCMenuData>> made;
  const int count = GetMenuItemCount();
  for (int j = 0; j < count; ++j) {
    const UINT pos = static_cast<UINT>(j);
    const UINT state = GetMenuState(pos, MF_BYPOSITION);
    std::u16string text;
    BCMenuData* rec = nullptr;
    if (state & MF_POPUP) {
      CMenu* sub = GetSubMenu(j);
      const HMENU h = sub ? sub->m_hMenu : 0;
      // A pop-up's record is keyed by the pop-up's handle.
      rec = take(h);
      GetMenuString(pos, text, MF_BYPOSITION);
      if (!rec) {
        // A new pop-up record keeps only the item's low flag byte.
        rec = MakeItemRecord(j, (state & 0xFFu) | MF_BYPOSITION | MF_POPUP | MF_OWNERDRAW, h, text);
        made.emplace_back(rec);
      } else if (!text.empty()) {
        rec->SetText(text);
      }
    } else if (state & MF_SEPARATOR) {
      // Separators all share id 0 and claim the unclaimed records in order.
      rec = take(0);
      if (!rec) {
        rec = MakeItemRecord(j, state | MF_BYPOSITION | MF_SEPARATOR | MF_OWNERDRAW, 0, u"");
        made.emplace_back(rec);
      } else {
        // The separator item is pointed at its record again.
        ModifyMenu(pos, rec->m_flags | MF_BYPOSITION, 0, u"", reinterpret_cast<uintptr_t>(rec));
      }
    } else {
      // A plain item's record takes the item's current state as its flags.
      const UINT id = GetMenuItemID(j);
      rec = take(id);
      GetMenuString(pos, text, MF_BYPOSITION);
      if (!rec) {
        rec = MakeItemRecord(j, state | MF_BYPOSITION | MF_OWNERDRAW, id, text);
        made.emplace_back(rec);
      } else {
        rec->m_flags = state | MF_BYPOSITION | MF_OWNERDRAW;
        if (!text.empty()) rec->SetText(text);
        ModifyMenu(pos, rec->m_flags, id, u"", reinterpret_cast<uintptr_t>(rec));
      }
    }
    // Every item's record is marked claimed.
    rec->m_syncFlag = 1;
    order.push_back(rec);
  }
  // Records still unmarked lost their items and go; the rest line up in item
  // order.
  std::vector<std::unique_ptr<BCMenuData>> all = std::move(m_itemList);
  for (auto& m : made) all.push_back(std::move(m));
  m_itemList.clear();
  // Records are moved out of all in item order; those never moved are freed when all goes out of
  // scope.
  for (BCMenuData* want : order) {
    for (auto& r : all) {
      if (r.get() == want) {
        m_itemList.push_back(std::move(r));
        break;
      }
    }
  }
}

void BCMenu::RebuildItemListOf(CMenu* menu) {
  if (auto* m = dynamic_cast<BCMenu*>(menu)) m->RebuildItemList();
}

// Only pop-ups that are BCMenus are searched; anything else gives 0.
LRESULT BCMenu::FindMnemonic(UINT ch, UINT flags, CMenu* menu) {
  auto* m = dynamic_cast<BCMenu*>(menu);
  if (!m || !(flags & MF_POPUP)) return 0;
  const int count = m->GetMenuItemCount();
  // The records are rebuilt when the count has drifted from the list size, so GetItemText's
  // by-position lookup lines up.
  if (count < 0 || static_cast<size_t>(count) != m->m_itemList.size()) m->RebuildItemList();
  // ch 'F' gives the key "&f", which matches "&File" in any case.
  std::u16string key = u"&";
  key.push_back(static_cast<char16_t>(ch));
  key = Lower(key);
  for (int i = 0; i < m->GetMenuItemCount(); ++i) {
    std::u16string text;
    if (!m->GetItemText(static_cast<UINT>(i), text, MF_BYPOSITION)) continue;
    // The position of the first matching item goes in the low word, with 2 in the high word; 0
    // means no item matched.
    if (Lower(text).find(key) != std::u16string::npos) return (2 << 16) | i;
  }
  return 0;
}

// Counts the leading system items that have no record. The first item with non-empty system text
// is matched to a record index j. Example: item 3 "Edit" matching record 1 gives 2. It is 0 when
// the menu is not loaded, nothing matches, or j is greater than i.
int BCMenu::FindListOffset() const {
  if (!m_loaded) return 0;
  const int count = GetMenuItemCount();
  for (int i = 0; i < count; ++i) {
    std::u16string s;
    GetMenuString(static_cast<UINT>(i), s, MF_BYPOSITION);
    if (s.empty()) continue;
    // Owner-drawn items were skipped above because their system text is empty.
    for (size_t j = 0; j < m_itemList.size(); ++j) {
      if (m_itemList[j]->m_text && *m_itemList[j]->m_text == s)
        return static_cast<int>(j) <= i ? i - static_cast<int>(j) : 0;
    }
  }
  return 0;
}

// Walks the menu positions from the offset, with the record index alongside, and turns each pop-up
// back into a plain text item that shows its record's text.
void BCMenu::PlainTopLevelPopups() {
  const int count = GetMenuItemCount();
  for (int i = FindListOffset(), j = 0; i < count; ++i, ++j) {
    // The walk stops when the records run out.
    if (static_cast<size_t>(j) >= m_itemList.size()) break;
    if (!(GetMenuState(static_cast<UINT>(i), MF_BYPOSITION) & MF_POPUP)) continue;
    BCMenuData* rec = m_itemList[static_cast<size_t>(j)].get();
    CMenu* sub = GetSubMenu(i);
    rec->m_flags = MF_BYPOSITION | MF_POPUP | MF_STRING;
    ModifyMenu(static_cast<UINT>(i), rec->m_flags, sub ? sub->m_hMenu : 0, rec->m_text.value_or(u""));
  }
}

// The texts are measured with a one-by-one DC that holds the menu font.
void BCMenu::AlignAccelerators() {
  vyx::Dc dc(1, 1);
  dc.selectFont(GetMenuFont());
  AlignAccelerators([&dc](const std::u16string& s) { return static_cast<int>(dc.textExtent(U16ToUtf8(s)).cx); });
}

// The target is the widest text before a tab, plus one blank, over the records that have items.
// Each text with a tab then gets blanks before the tab until it reaches the target. Example: heads
// of 30 and 50 with a blank of 4 give a target of 54, so "Open" (30) gets 6 blanks.
void BCMenu::AlignAccelerators(const std::function<int(const std::u16string&)>& measure) {
  int target = -1;
  const size_t n = std::min(m_itemList.size(), static_cast<size_t>(std::max(GetMenuItemCount(), 0)));
  for (size_t i = 0; i < n; ++i) {
    const std::u16string text = m_itemList[i]->m_text.value_or(std::u16string());
    // Items without a tab still count toward the target.
    target = std::max(target, measure(text.substr(0, text.find(u'\t')) + u" "));
  }
  // All records are padded, including those beyond the item count.
  for (auto& r : m_itemList) {
    if (!r->m_text) continue;
    const size_t tab = r->m_text->find(u'\t');
    if (tab == std::u16string::npos) continue;
    std::u16string head = r->m_text->substr(0, tab);
    // Padding can pass the target by up to one blank, because the last blank is kept.
    for (int width = measure(head); width < target;) {
      // A blank that adds no width would never reach the target.
      const int next = measure(head + u" ");
      if (next <= width) break;
      head.push_back(u' ');
      width = next;
    }
    r->m_text = head + r->m_text->substr(tab);
  }
}

// By command, the holder BCMenu removes the item by position. With no holder, the system menu
// handles the command id alone and no record changes.
BOOL BCMenu::Remove(UINT idOrPos, UINT flags, bool del) {
  if (!(flags & MF_BYPOSITION)) {
    int pos = -1;
    BCMenu* holder = FindCommandHolder(idOrPos, &pos);
    if (holder) return holder->Remove(static_cast<UINT>(pos), MF_BYPOSITION, del);
    return del ? CMenu::DeleteMenu(idOrPos, flags) : CMenu::RemoveMenu(idOrPos, flags);
  }
  // The records are dealt with first, because the state and sub-menu are read from the system
  // item, which goes last.
  const UINT state = GetMenuState(idOrPos, MF_BYPOSITION);
  if (state != 0xFFFFFFFFu) {
    auto erase = [this](BCMenuData* rec) {
      std::erase_if(m_itemList, [rec](const std::unique_ptr<BCMenuData>& r) { return r.get() == rec; });
    };
    if ((state & MF_SEPARATOR) && !(state & MF_POPUP)) {
      if (idOrPos < m_itemList.size()) {
        BCMenuData* rec = m_itemList[idOrPos].get();
        // On delete, a separator record that holds text is kept; on remove it always goes.
        if (!del || !rec->m_text || rec->m_text->empty()) erase(rec);
      }
    } else if (state & MF_POPUP) {
      CMenu* sub = GetSubMenu(static_cast<int>(idOrPos));
      const HMENU h = sub ? sub->m_hMenu : 0;
      // Every entry of the handle is dropped from both handle lists.
      for (size_t k = m_subMenuList.size(); k-- > 0;) {
        if (m_subMenuList[k] != h) continue;
        std::erase(s_allSubMenus, h);
        m_subMenuList.erase(m_subMenuList.begin() + static_cast<std::ptrdiff_t>(k));
      }
      if (sub) {
        // The pop-up is emptied from the end, so positions not yet reached stay valid; delete also
        // destroys nested pop-ups.
        for (int p = sub->GetMenuItemCount() - 1; p >= 0; --p) {
          if (del) sub->DeleteMenu(static_cast<UINT>(p), MF_BYPOSITION);
          else sub->RemoveMenu(static_cast<UINT>(p), MF_BYPOSITION);
        }
      }
      // Only the last record keyed by the handle goes.
      for (size_t k = m_itemList.size(); k-- > 0;) {
        if (m_itemList[k]->m_commandId == h) {
          m_itemList.erase(m_itemList.begin() + static_cast<std::ptrdiff_t>(k));
          break;
        }
      }
      // Pop-ups that came from NewSharedPopup are deleted here; a pop-up a caller attached stays
      // the caller's.
      auto* popup = dynamic_cast<BCMenu*>(sub);
      if (popup && popup->m_ownedByParent) delete popup;
    } else {
      // The item's own record: the one it carries, or for a plain item the
      // first record of its command that no other item carries.
      auto* carried = reinterpret_cast<BCMenuData*>(GetItemData(static_cast<int>(idOrPos)));
      BCMenuData* rec = nullptr;
      // The carried pointer counts only while it is still in this menu's list.
      for (auto& r : m_itemList)
        if (r.get() == carried) rec = carried;
      if (!rec) {
        const UINT id = GetMenuItemID(static_cast<int>(idOrPos));
        const int count = GetMenuItemCount();
        for (auto& r : m_itemList) {
          if (r->m_commandId != id) continue;
          bool other = false;
          for (int p = 0; p < count; ++p)
            if (p != static_cast<int>(idOrPos) && GetItemData(p) == reinterpret_cast<uintptr_t>(r.get())) other = true;
          if (!other) {
            rec = r.get();
            break;
          }
        }
      }
      if (rec) erase(rec);
    }
  }
  // For an owned pop-up deleted above, its system handle is already gone, so only the item itself
  // is unlinked here.
  return del ? CMenu::DeleteMenu(idOrPos, MF_BYPOSITION) : CMenu::RemoveMenu(idOrPos, MF_BYPOSITION);
}

// p is a record index from FindItemPosition, used here as the item position.
int BCMenu::RemoveByText(const std::u16string& text, int mode, bool del) {
  const int p = FindItemPosition(text);
  if (p == -1) return -1;
  Remove(static_cast<UINT>(p), MF_BYPOSITION, del);
  // Modes 1 and 2 remove one item above, mode 3 two, and any other value none. Example: p = 4 with
  // mode 3 removes items 4, 3 and 2.
  const int above = mode == 3 ? 2 : (mode == 1 || mode == 2) ? 1 : 0;
  // The items above p keep their positions: p - 1, then p - 2.
  for (int k = 1; k <= above && p - k >= 0; ++k) Remove(static_cast<UINT>(p - k), MF_BYPOSITION, del);
  // The position of the named item is returned, or -1 when nothing matched.
  return p;
}

// Null text gives -1.
int BCMenu::RemoveMenu(const char* text, int separatorMode) {
  return text ? RemoveByText(*AnsiToU16(text), separatorMode, false) : -1;
}

int BCMenu::DeleteMenu(const char* text, int separatorMode) {
  return text ? RemoveByText(*AnsiToU16(text), separatorMode, true) : -1;
}
