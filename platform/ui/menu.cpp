/*
 * Implements the pop-up Menu: items live in one vector that Find addresses either by position
 * (MF_BYPOSITION) or by command id. The setters change flag bits in place. TrackPopupMenu works
 * only on a created, non-empty menu. It either asks the static hook for a command or shows a
 * PopupWidget and runs a nested QEventLoop until the widget hides. The widget lays its items out
 * once through LayoutItems and repaints through PaintItems into a Dc. A non-zero choice is posted
 * to the owner as WM_COMMAND, so it is handled after TrackPopupMenu returns.
 */
#include "platform/ui/menu.h"

#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

#include "platform/gdi/dc.h"
#include "platform/ui/app.h"
#include "platform/ui/wnd.h"

namespace vyx::ui {

namespace {

// Process-wide hook stored by SetTrackHook; while it is non-empty, every TrackPopupMenu call asks
// it for the command instead of showing a pop-up.
Menu::TrackHook g_trackHook;

// Plain items, for menus that do not draw themselves.
constexpr int kPlainItemHeight = 20;
// A separator takes 8 pixels of height and no width of its own; it spans the widest item.
constexpr int kPlainSeparatorHeight = 8;
// The indent is added on both sides of the measured text, and the left indent column also holds
// the check mark: text 60 pixels wide gives a plain item 108 wide and 20 high.
constexpr int kPlainTextIndent = 24;

// Drops each single '&' and turns "&&" into one '&': "&Open && Save" becomes "Open & Save"; a lone
// trailing '&' is dropped too.
std::string WithoutMnemonics(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// Frameless Qt::Popup window for one TrackPopupMenu call; it borrows the menu and the loop without
// owning them, and chosen() stays 0 unless a choosable item was picked.
class PopupWidget : public QWidget {
 public:
  PopupWidget(Menu* menu, QEventLoop* loop)
      : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), m_menu(menu), m_loop(loop) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Item rectangles are computed once here; the size is clamped to at least 1x1 so a zero-sized
    // layout still makes a window.
    SIZE s = m_menu->LayoutItems(&m_rects);
    resize(std::max<LONG>(s.cx, 1), std::max<LONG>(s.cy, 1));
  }
  UINT chosen() const { return m_chosen; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Each paint renders the whole menu into a fresh white Dc, flushes it, and wraps its bits as
    // an ARGB32 image to draw onto the widget.
    Dc dc(width(), height(), RGB(255, 255, 255));
    m_menu->PaintItems(&dc, m_rects, m_selected);
    dc.flush();
    QImage img(dc.bits(), dc.width(), dc.height(), dc.stride(), QImage::Format_ARGB32);
    QPainter p(this);
    p.drawImage(0, 0, img);
  }
  void mouseMoveEvent(QMouseEvent* e) override { Select(HitTest(e->position().toPoint())); }
  // A release over a choosable item records its id and closes; a release elsewhere or over a
  // disabled item leaves the pop-up open.
  void mouseReleaseEvent(QMouseEvent* e) override {
    int i = HitTest(e->position().toPoint());
    if (i >= 0 && Choosable(i)) {
      m_chosen = m_menu->items()[static_cast<size_t>(i)].id;
      close();
    }
  }
  // Escape closes with nothing chosen, Enter picks the highlighted item if it is choosable, and
  // Up/Down move the highlight with wrap-around.
  void keyPressEvent(QKeyEvent* e) override {
    const int n = static_cast<int>(m_rects.size());
    if (e->key() == Qt::Key_Escape) {
      close();
    } else if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && m_selected >= 0 && Choosable(m_selected)) {
      m_chosen = m_menu->items()[static_cast<size_t>(m_selected)].id;
      close();
    } else if (e->key() == Qt::Key_Down || e->key() == Qt::Key_Up) {
      const int step = e->key() == Qt::Key_Down ? 1 : -1;
      int i = m_selected;
      // At most n steps, wrapping with (i + step + n) % n: Down from the last item reaches 0, Up
      // from 0 reaches n - 1.
      for (int k = 0; k < n; ++k) {
        i = (i + step + n) % n;
        if (Choosable(i)) break;
      }
      Select(i);
    }
  }
  // close(), and Qt closing a popup on an outside click, both hide the widget; quitting the loop
  // here is what lets TrackPopupMenu continue.
  void hideEvent(QHideEvent*) override { m_loop->quit(); }

 private:
  // Id 0 is also the "nothing chosen" value, so an item whose id is 0 can never be picked.
  bool Choosable(int i) const {
    const Menu::Item& it = m_menu->items()[static_cast<size_t>(i)];
    return !(it.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && it.id != 0;
  }
  // Returns the first item whose rectangle contains the point, or -1 outside every item.
  int HitTest(QPoint p) const {
    for (size_t i = 0; i < m_rects.size(); ++i)
      if (m_rects[i].PtIn(POINT{p.x(), p.y()})) return static_cast<int>(i);
    return -1;
  }
  void Select(int i) {
    // Separators can never be highlighted; a repaint is requested only when the highlight really
    // changes.
    if (i >= 0 && (m_menu->items()[static_cast<size_t>(i)].flags & MF_SEPARATOR)) i = -1;
    if (i != m_selected) {
      m_selected = i;
      update();
    }
  }

  Menu* m_menu;
  QEventLoop* m_loop;
  std::vector<RECT> m_rects;
  int m_selected = -1;
  UINT m_chosen = 0;
};

}  // namespace

// An empty function restores the real pop-up.
void Menu::SetTrackHook(TrackHook hook) { g_trackHook = std::move(hook); }

BOOL Menu::CreatePopupMenu() {
  // A second call fails and keeps the existing items.
  if (m_created) return FALSE;
  m_created = true;
  m_items.clear();
  return TRUE;
}

BOOL Menu::DestroyMenu() {
  if (!m_created) return FALSE;
  m_created = false;
  m_items.clear();
  return TRUE;
}

BOOL Menu::AppendMenu(UINT flags, UINT id, const std::string& text) {
  if (!m_created) return FALSE;
  Item it;
  it.flags = flags;
  // Separators store id 0 and no text, so a lookup by command skips them and GetMenuItemID reports
  // 0 for them.
  it.id = (flags & MF_SEPARATOR) ? 0 : id;
  it.text = (flags & MF_SEPARATOR) ? std::string() : text;
  if (flags & MF_OWNERDRAW) it.data = reinterpret_cast<uintptr_t>(nullptr);
  m_items.push_back(std::move(it));
  return TRUE;
}

Menu::Item* Menu::Find(UINT item, UINT flags) {
  // By position the index is only bounds-checked; by command the first non-separator item with
  // that id wins, so later duplicates are unreachable this way.
  if (flags & MF_BYPOSITION) return item < m_items.size() ? &m_items[item] : nullptr;
  for (auto& it : m_items)
    if (it.id == item && !(it.flags & MF_SEPARATOR)) return &it;
  return nullptr;
}

// The const overload reuses the non-const search and changes nothing.
const Menu::Item* Menu::Find(UINT item, UINT flags) const { return const_cast<Menu*>(this)->Find(item, flags); }

BOOL Menu::ModifyMenu(UINT item, UINT flags, UINT id, uintptr_t data) {
  Item* it = Find(item, flags);
  if (!it) return FALSE;
  // The item keeps its kind and its state (grayed, checked); EnableMenuItem
  // and CheckMenuItem change those.
  const UINT kept = it->flags & (MF_SEPARATOR | MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED);
  // MF_BYPOSITION only chooses how the item is addressed, so it is not stored; a popup item keeps
  // its id, and data changes only with MF_OWNERDRAW.
  it->flags = (flags & ~MF_BYPOSITION) | kept;
  if (!(it->flags & MF_POPUP)) it->id = id;
  if (flags & MF_OWNERDRAW) it->data = data;
  return TRUE;
}

BOOL Menu::EnableMenuItem(UINT item, UINT flags) {
  Item* it = Find(item, flags);
  if (!it) return FALSE;
  // Only the grayed and disabled bits are replaced; passing neither bit clears both.
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return TRUE;
}

BOOL Menu::CheckMenuItem(UINT item, UINT flags) {
  Item* it = Find(item, flags);
  if (!it) return FALSE;
  it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return TRUE;
}

UINT Menu::GetMenuItemID(int pos) const {
  // 0xFFFFFFFF for a position out of range or a submenu item.
  if (pos < 0 || static_cast<size_t>(pos) >= m_items.size()) return 0xFFFFFFFFu;
  const Item& it = m_items[static_cast<size_t>(pos)];
  if (it.flags & MF_POPUP) return 0xFFFFFFFFu;
  return it.id;
}

std::string Menu::GetMenuString(UINT item, UINT flags) const {
  const Item* it = Find(item, flags);
  return it ? it->text : std::string();
}

UINT Menu::GetMenuState(UINT item, UINT flags) const {
  const Item* it = Find(item, flags);
  // The full stored flag word, or 0xFFFFFFFF when no item matches.
  return it ? it->flags : 0xFFFFFFFFu;
}

Menu* Menu::GetSubMenu(int pos) const {
  if (pos < 0 || static_cast<size_t>(pos) >= m_items.size()) return nullptr;
  return m_items[static_cast<size_t>(pos)].submenu;
}

// Owner-drawn items are sized by MeasureItem, separators by the fixed height, and plain items by
// their visible text. The pop-up is as wide as the widest item, and heights stack top to bottom:
// heights 20, 8 and 20 give rectangles at y 0-20, 20-28 and 28-48, and a size of 48.
SIZE Menu::LayoutItems(std::vector<RECT>* rects) {
  std::vector<SIZE> sizes;
  // A 1x1 Dc serves only to measure text.
  Dc measure(1, 1);
  for (const Item& it : m_items) {
    SIZE s;
    if (it.flags & MF_OWNERDRAW) {
      MEASUREITEMSTRUCT mis;
      mis.CtlType = ODT_MENU;
      mis.itemID = it.id;
      mis.itemData = it.data;
      MeasureItem(&mis);
      s = SIZE{static_cast<LONG>(mis.itemWidth), static_cast<LONG>(mis.itemHeight)};
    } else if (it.flags & MF_SEPARATOR) {
      s = SIZE{0, kPlainSeparatorHeight};
    } else {
      SIZE t = measure.textExtent(WithoutMnemonics(it.text));
      s = SIZE{t.cx + 2 * kPlainTextIndent, kPlainItemHeight};
    }
    sizes.push_back(s);
  }
  LONG width = 0, height = 0;
  for (const SIZE& s : sizes) {
    width = std::max(width, s.cx);
    height += s.cy;
  }
  if (rects) {
    rects->clear();
    LONG y = 0;
    for (const SIZE& s : sizes) {
      rects->push_back(RECT{0, y, width, y + s.cy});
      y += s.cy;
    }
  }
  return SIZE{width, height};
}

void Menu::PaintItems(HDC dc, const std::vector<RECT>& rects, int selected) {
  // Bounded by both lengths, so a rectangle list shorter than the item list simply leaves the rest
  // unpainted.
  for (size_t i = 0; i < m_items.size() && i < rects.size(); ++i) {
    const Item& it = m_items[i];
    const bool sel = static_cast<int>(i) == selected;
    if (it.flags & MF_OWNERDRAW) {
      DRAWITEMSTRUCT dis;
      dis.CtlType = ODT_MENU;
      dis.itemID = it.id;
      dis.itemAction = ODA_DRAWENTIRE;
      // The owner-draw state bits mirror the item's flags plus the current highlight.
      dis.itemState = (sel ? ODS_SELECTED : 0u) | ((it.flags & MF_GRAYED) ? ODS_GRAYED : 0u) |
                      ((it.flags & MF_DISABLED) ? ODS_DISABLED : 0u) | ((it.flags & MF_CHECKED) ? ODS_CHECKED : 0u);
      dis.hDC = dc;
      dis.rcItem = rects[i];
      dis.itemData = it.data;
      DrawItem(&dis);
      continue;
    }
    const RECT r = rects[i];
    // A grayed or disabled item can be highlighted by the mouse, but it keeps the normal
    // background and gray text.
    const bool grayed = (it.flags & (MF_GRAYED | MF_DISABLED)) != 0;
    dc->fillRect(r, sel && !grayed ? RGB(0, 120, 215) : RGB(242, 242, 242));
    if (it.flags & MF_SEPARATOR) {
      // A 1-pixel line across the middle of the separator, inset 2 pixels at each end.
      const int y = r.top + r.Height() / 2;
      dc->fillRect(RECT{r.left + 2, y, r.right - 2, y + 1}, RGB(200, 200, 200));
      continue;
    }
    dc->setBkMode(TRANSPARENT);
    dc->setTextColor(grayed ? RGB(160, 160, 160) : sel ? RGB(255, 255, 255) : RGB(0, 0, 0));
    RECT tr{r.left + kPlainTextIndent, r.top, r.right, r.bottom};
    dc->drawText(WithoutMnemonics(it.text), &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    if (it.flags & MF_CHECKED) {
      // The check mark goes in the left indent column, before the text.
      RECT cr{r.left, r.top, r.left + kPlainTextIndent, r.bottom};
      dc->drawText("√", &cr, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
  }
}

BOOL Menu::TrackPopupMenu(UINT flags, int x, int y, Wnd* owner) {
  (void)flags;
  // Nothing is shown or posted for a menu that is not created or has no items.
  if (!m_created || m_items.empty()) return FALSE;
  UINT chosen = 0;
  CancelMouseMode();
  if (g_trackHook) {
    chosen = g_trackHook(*this, x, y);
  } else {
    App::Ensure();
    QEventLoop loop;
    PopupWidget popup(this, &loop);
    popup.move(x, y);
    popup.show();
    // Only the pop-up's hide event quits the loop, so the loop runs only if the pop-up actually
    // became visible.
    if (popup.isVisible()) loop.exec();
    chosen = popup.chosen();
  }
  // Id 0 from the hook or the pop-up means nothing was chosen, and no command is posted.
  if (chosen == 0) return FALSE;
  // Posted with the id in the low word, so the owner handles it later from its queue, not inside
  // this call.
  if (owner) owner->PostMessage(WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  return TRUE;
}

}  // namespace vyx::ui
