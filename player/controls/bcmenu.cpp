#include "bcmenu.h"

#include <algorithm>
#include <cwctype>
#include <map>

namespace {

std::map<UINT, BCMenu*>& Registry() {
  static std::map<UINT, BCMenu*> menus;
  return menus;
}
UINT g_nextHandle = 0x1000;

std::u16string Lower(std::u16string s) {
  for (char16_t& c : s) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

}  // namespace

std::vector<UINT> BCMenu::s_allSubMenus;

BCMenu::BCMenu() : m_handle(g_nextHandle++) { Registry()[m_handle] = this; }

BCMenu::~BCMenu() {
  for (UINT h : m_subMenuList) std::erase(s_allSubMenus, h);
  Registry().erase(m_handle);
}

BCMenu* BCMenu::FromHandle(UINT handle) {
  auto it = Registry().find(handle);
  return it == Registry().end() ? nullptr : it->second;
}

UINT BCMenu::GetMenuState(int pos) const {
  if (pos < 0 || pos >= GetMenuItemCount()) return ~0u;
  return m_items[static_cast<size_t>(pos)].flags & ~MF_BYPOSITION;
}

void BCMenu::InsertPlain(int pos, UINT flags, UINT id, const std::u16string& text) {
  pos = std::clamp(pos, 0, GetMenuItemCount());
  m_items.insert(m_items.begin() + pos, Item{flags & ~MF_BYPOSITION, id, text, nullptr});
}

BOOL BCMenu::AppendItem(const std::u16string& text, UINT flags, UINT id) {
  flags |= MF_OWNERDRAW;
  if (flags & MF_POPUP) {
    m_subMenuList.push_back(id);
    s_allSubMenus.push_back(id);
  }
  auto rec = std::make_unique<BCMenuData>();
  rec->m_flags = flags;
  rec->m_commandId = (flags & MF_SEPARATOR) ? 0 : id;
  rec->m_text = text;
  m_items.push_back(Item{flags & ~MF_BYPOSITION, rec->m_commandId, text, rec.get()});
  m_itemList.push_back(std::move(rec));
  return TRUE;
}

BCMenu* BCMenu::AppendPopup(const std::u16string& text) {
  auto popup = std::make_unique<BCMenu>();
  BCMenu* raw = popup.get();
  m_ownedPopups.push_back(std::move(popup));
  AppendItem(text, MF_POPUP, raw->Handle());
  return raw;
}

void BCMenu::RebuildItemList() {
  for (auto& r : m_itemList) r->m_syncFlag = 0;
  auto takeFirst = [this](UINT id) -> BCMenuData* {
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
  for (int j = 0; j < GetMenuItemCount(); ++j) {
    Item& item = m_items[static_cast<size_t>(j)];
    const UINT state = item.flags;
    BCMenuData* rec = nullptr;
    if (state & MF_POPUP) {
      rec = takeFirst(item.id);
      if (!rec) {
        rec = new BCMenuData;
        rec->m_flags = (state & 0xFF) | MF_BYPOSITION | MF_POPUP | MF_OWNERDRAW;
        rec->m_commandId = item.id;
        rec->m_text = item.text;
        made.emplace_back(rec);
        item.flags = rec->m_flags & ~MF_BYPOSITION;
      } else if (!item.text.empty()) {
        rec->m_text = item.text;
      }
    } else if (state & MF_SEPARATOR) {
      rec = takeFirst(0);
      if (!rec) {
        rec = new BCMenuData;
        rec->m_flags = state | MF_BYPOSITION | MF_SEPARATOR | MF_OWNERDRAW;
        rec->m_text = std::u16string();
        made.emplace_back(rec);
      }
      item.flags = rec->m_flags & ~MF_BYPOSITION;
      item.id = 0;
    } else {
      rec = takeFirst(item.id);
      if (!rec) {
        rec = new BCMenuData;
        rec->m_commandId = item.id;
        rec->m_text = item.text;
        made.emplace_back(rec);
      } else if (!item.text.empty()) {
        rec->m_text = item.text;
      }
      rec->m_flags = state | MF_BYPOSITION | MF_OWNERDRAW;
      item.flags = rec->m_flags & ~MF_BYPOSITION;
    }
    item.data = rec;
    rec->m_syncFlag = 1;
    order.push_back(rec);
  }
  // Records still unmarked lost their items: they go; the rest line up in
  // item order.
  std::vector<std::unique_ptr<BCMenuData>> all = std::move(m_itemList);
  for (auto& m : made) all.push_back(std::move(m));
  m_itemList.clear();
  for (BCMenuData* want : order) {
    for (auto& r : all) {
      if (r.get() == want) {
        m_itemList.push_back(std::move(r));
        break;
      }
    }
  }
}

LRESULT BCMenu::FindMnemonic(UINT ch, UINT flags, BCMenu* menu) {
  if (!menu || !(flags & MF_POPUP)) return 0;
  if (static_cast<size_t>(menu->GetMenuItemCount()) != menu->ListSize()) menu->RebuildItemList();
  std::u16string key = u"&";
  key.push_back(static_cast<char16_t>(ch));
  key = Lower(key);
  for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
    std::u16string text;
    if (!menu->GetItemText(static_cast<UINT>(i), text, MF_BYPOSITION)) continue;
    if (Lower(text).find(key) != std::u16string::npos) return (2 << 16) | i;
  }
  return 0;
}

int BCMenu::FindListOffset() const {
  if (!m_loaded) return 0;
  for (int i = 0; i < GetMenuItemCount(); ++i) {
    const std::u16string& s = m_items[static_cast<size_t>(i)].text;
    if (s.empty()) continue;
    for (size_t j = 0; j < m_itemList.size(); ++j) {
      if (m_itemList[j]->m_text && *m_itemList[j]->m_text == s)
        return static_cast<int>(j) <= i ? i - static_cast<int>(j) : 0;
    }
  }
  return 0;
}

void BCMenu::AlignAccelerators(const std::function<int(const std::u16string&)>& measure) {
  int target = -1;
  const size_t n = std::min(m_itemList.size(), m_items.size());
  for (size_t i = 0; i < n; ++i) {
    const std::u16string text = m_itemList[i]->m_text.value_or(std::u16string());
    target = std::max(target, measure(text.substr(0, text.find(u'\t')) + u" "));
  }
  for (auto& r : m_itemList) {
    if (!r->m_text) continue;
    const size_t tab = r->m_text->find(u'\t');
    if (tab == std::u16string::npos) continue;
    std::u16string head = r->m_text->substr(0, tab);
    // A measure that never grows must not spin forever.
    for (int guard = 0; measure(head) < target && guard < 4096; ++guard) head.push_back(u' ');
    r->m_text = head + r->m_text->substr(tab);
  }
}

BCMenu* BCMenu::FindCommandHolder(UINT id, int& pos) {
  for (int i = 0; i < GetMenuItemCount(); ++i) {
    const Item& it = m_items[static_cast<size_t>(i)];
    if (it.flags & MF_POPUP) {
      if (BCMenu* sub = FromHandle(it.id)) {
        if (BCMenu* h = sub->FindCommandHolder(id, pos)) return h;
      }
    } else if (!(it.flags & MF_SEPARATOR) && it.id == id) {
      pos = i;
      return this;
    }
  }
  return nullptr;
}

BOOL BCMenu::GetItemText(UINT idOrPos, std::u16string& out, UINT flags) const {
  if (!(flags & MF_BYPOSITION)) {
    int pos = 0;
    BCMenu* h = const_cast<BCMenu*>(this)->FindCommandHolder(idOrPos, pos);
    return h ? h->GetItemText(static_cast<UINT>(pos), out, MF_BYPOSITION) : FALSE;
  }
  if (idOrPos >= m_itemList.size()) return FALSE;
  const BCMenuData* r = m_itemList[idOrPos].get();
  out = r->m_text ? *r->m_text : std::u16string();
  return TRUE;
}

BOOL BCMenu::SetItemText(UINT idOrPos, const std::u16string& text, UINT flags) {
  if (!(flags & MF_BYPOSITION)) {
    int pos = 0;
    BCMenu* h = FindCommandHolder(idOrPos, pos);
    return h ? h->SetItemText(static_cast<UINT>(pos), text, MF_BYPOSITION) : FALSE;
  }
  if (idOrPos >= m_itemList.size()) return FALSE;
  m_itemList[idOrPos]->m_text = text;
  return TRUE;
}

int BCMenu::FindItemPosition(const std::u16string& text) const {
  for (int i = 0; i < GetMenuItemCount(); ++i) {
    const Item& it = m_items[static_cast<size_t>(i)];
    if (it.flags & MF_POPUP) continue;
    if (it.data && it.data->m_text && *it.data->m_text == text) return i;
  }
  return -1;
}

BCMenu* BCMenu::FindPopupByText(const std::u16string& text) const {
  for (const Item& it : m_items) {
    if (it.text == text) return (it.flags & MF_POPUP) ? FromHandle(it.id) : nullptr;
  }
  return nullptr;
}

BCMenu* BCMenu::FindSubMenuByText(const std::u16string& text) const {
  for (const auto& r : m_itemList) {
    if (r->m_text && *r->m_text == text) return (r->m_flags & MF_POPUP) ? FromHandle(r->m_commandId) : nullptr;
  }
  return nullptr;
}

BOOL BCMenu::Remove(UINT idOrPos, UINT flags, bool del) {
  if (!(flags & MF_BYPOSITION)) {
    int pos = 0;
    BCMenu* h = FindCommandHolder(idOrPos, pos);
    return h ? h->Remove(static_cast<UINT>(pos), MF_BYPOSITION, del) : FALSE;
  }
  if (idOrPos >= m_items.size()) return FALSE;
  const Item item = m_items[idOrPos];
  if ((item.flags & MF_SEPARATOR) && !(item.flags & MF_POPUP)) {
    if (idOrPos < m_itemList.size()) {
      BCMenuData* r = m_itemList[idOrPos].get();
      if (!del || !r->m_text || r->m_text->empty()) m_itemList.erase(m_itemList.begin() + idOrPos);
    }
  } else if (item.flags & MF_POPUP) {
    std::erase(s_allSubMenus, item.id);
    std::erase(m_subMenuList, item.id);
    if (BCMenu* sub = FromHandle(item.id)) {
      for (int p = sub->GetMenuItemCount() - 1; p >= 0; --p) sub->Remove(static_cast<UINT>(p), MF_BYPOSITION, del);
    }
    for (size_t k = m_itemList.size(); k-- > 0;) {
      if (m_itemList[k]->m_commandId == item.id) {
        m_itemList.erase(m_itemList.begin() + static_cast<std::ptrdiff_t>(k));
        break;
      }
    }
    std::erase_if(m_ownedPopups, [&](const std::unique_ptr<BCMenu>& m) { return m->Handle() == item.id; });
  } else {
    auto it = std::find_if(m_itemList.begin(), m_itemList.end(),
                           [&](const std::unique_ptr<BCMenuData>& r) { return r->m_commandId == item.id; });
    if (it != m_itemList.end()) m_itemList.erase(it);
  }
  m_items.erase(m_items.begin() + idOrPos);
  return TRUE;
}

int BCMenu::RemoveByText(const std::u16string& text, int mode, bool del) {
  const int p = FindItemPosition(text);
  if (p == -1) return -1;
  Remove(static_cast<UINT>(p), MF_BYPOSITION, del);
  const int above = mode == 3 ? 2 : (mode == 1 || mode == 2) ? 1 : 0;
  // The items above p keep their positions: p - 1, then p - 2.
  for (int k = 1; k <= above && p - k >= 0; ++k) Remove(static_cast<UINT>(p - k), MF_BYPOSITION, del);
  return p;
}
