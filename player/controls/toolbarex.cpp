/*
 * Lays out, paints and handles the mouse for a row of image buttons. Buttons run left to right
 * from a 4-pixel margin. Each is as wide as the button size, or 8 pixels for a separator, and
 * GetItemRect recomputes that position on every call, so hit testing, painting and click handling
 * all share one layout. Mouse moves set the hot index, which selects the hot image list and
 * refreshes the tooltip from the owner's source. A press records the button under the pointer, and
 * the release sends WM_COMMAND with its id to the parent only if the pointer is still over that
 * same button.
 */
#include "player/controls/toolbarex.h"

#include <QWidget>

#include "platform/gdi/dc.h"

namespace {
constexpr int kLeftMargin = 4;
constexpr int kTopMargin = 1;
constexpr int kSeparatorWidth = 8;
}  // namespace

// Returns the new picture's index, which is the number a button's image field refers to.
int ImageList::Add(const vyx::Picture& picture) {
  images.push_back(picture);
  return static_cast<int>(images.size()) - 1;
}

CToolBarEx::CToolBarEx() = default;

CToolBarEx::~CToolBarEx() { DestroyWindow(); }

// The style is ignored. The bar spans the parent's client width and is the button height plus a
// 1-pixel margin above and below, so a different height needs SetSizes before CreateEx. Mouse
// tracking delivers moves with no button held, which hot tracking needs.
BOOL CToolBarEx::CreateEx(vyx::ui::Wnd* parent, DWORD toolBarStyle, UINT id) {
  (void)toolBarStyle;
  if (!parent) return FALSE;
  const RECT pc = parent->GetClientRect();
  if (!vyx::ui::Wnd::CreateEx(parent, id, RECT{0, 0, pc.right, m_buttonSize.cy + 2 * kTopMargin}, true)) return FALSE;
  widget()->setMouseTracking(true);
  return TRUE;
}

// Image numbers go only to non-separators, in order: ids {10, 0, 11} give images 0, -1 and 1. A
// null ids array makes count separators.
BOOL CToolBarEx::SetButtons(const UINT* ids, int count) {
  m_buttons.clear();
  int image = 0;
  for (int i = 0; i < count; ++i) {
    Button b;
    b.id = ids ? ids[i] : 0;
    b.style = b.id == 0 ? TBBS_SEPARATOR : TBBS_BUTTON;
    b.image = b.id == 0 ? -1 : image++;
    m_buttons.push_back(b);
  }
  Invalidate();
  return TRUE;
}

void CToolBarEx::SetButtonInfo(int index, UINT id, UINT style, int image) {
  if (index < 0 || index >= GetButtonCount()) return;
  // Replaces the id, style and image but keeps the button's existing text.
  m_buttons[static_cast<size_t>(index)] = Button{id, style, image, m_buttons[static_cast<size_t>(index)].text};
  Invalidate();
}

void CToolBarEx::SetButtonText(int index, const std::string& text) {
  if (index >= 0 && index < GetButtonCount()) m_buttons[static_cast<size_t>(index)].text = text;
}

void CToolBarEx::SetSizes(SIZE button, SIZE image) {
  m_buttonSize = button;
  m_imageSize = image;
  Invalidate();
}

UINT CToolBarEx::GetItemID(int index) const {
  return index >= 0 && index < GetButtonCount() ? m_buttons[static_cast<size_t>(index)].id : 0;
}

int CToolBarEx::GetImageIndex(int index) const {
  return index >= 0 && index < GetButtonCount() ? m_buttons[static_cast<size_t>(index)].image : -1;
}

// Id 0 never matches, so a separator cannot be found by command.
int CToolBarEx::CommandToIndex(UINT id) const {
  for (int i = 0; i < GetButtonCount(); ++i)
    if (m_buttons[static_cast<size_t>(i)].id == id && id != 0) return i;
  return -1;
}

RECT CToolBarEx::GetItemRect(int index) const {
  if (index < 0 || index >= GetButtonCount()) return RECT{};
  // Sums the widths of the earlier items: with 29-pixel buttons, item 2 after one button and one
  // separator starts at 4 + 29 + 8 = 41.
  LONG x = kLeftMargin;
  for (int i = 0; i < index; ++i)
    x += (m_buttons[static_cast<size_t>(i)].style & TBBS_SEPARATOR) ? kSeparatorWidth : m_buttonSize.cx;
  const LONG w = (m_buttons[static_cast<size_t>(index)].style & TBBS_SEPARATOR) ? kSeparatorWidth : m_buttonSize.cx;
  return RECT{x, kTopMargin, x + w, kTopMargin + m_buttonSize.cy};
}

// Separators are skipped, so clicks and hovering never land on them.
int CToolBarEx::HitTest(POINT pt) const {
  for (int i = 0; i < GetButtonCount(); ++i)
    if (!(m_buttons[static_cast<size_t>(i)].style & TBBS_SEPARATOR) && GetItemRect(i).PtIn(pt)) return i;
  return -1;
}

std::string CToolBarEx::ToolTipText(int index) const { return m_tipSource ? m_tipSource(index) : std::string(); }

BOOL CToolBarEx::OnEraseBkgnd(HDC dc) {
  if (dc) dc->fillRect(GetClientRect(), kToolBarBackground);
  return TRUE;
}

void CToolBarEx::OnPaint(HDC dc) {
  if (!dc) return;
  for (int i = 0; i < GetButtonCount(); ++i) {
    const Button& b = m_buttons[static_cast<size_t>(i)];
    if (b.style & TBBS_SEPARATOR) continue;
    // Falls back to the normal list when no hot images were given.
    const ImageList& list = (i == m_hot_index && !m_hot.images.empty()) ? m_hot : m_normal;
    // A button whose image number lies outside the chosen list draws nothing.
    if (b.image < 0 || static_cast<size_t>(b.image) >= list.images.size()) continue;
    const vyx::Picture& img = list.images[static_cast<size_t>(b.image)];
    RECT r = GetItemRect(i);
    int x = r.left + (r.Width() - img.width) / 2;
    int y = r.top + (r.Height() - img.height) / 2;
    // A pressed button still under the pointer is drawn one pixel right and down, so it looks
    // pushed in.
    if (i == m_pressed && i == m_hot_index) ++x, ++y;
    dc->drawPicture(x, y, img.view());
  }
}

void CToolBarEx::SetHot(int index) {
  // Returns early when the hot index is unchanged, so repeated moves within one button neither
  // repaint nor reset the tooltip.
  if (index == m_hot_index) return;
  m_hot_index = index;
  if (m_tips) SetToolTip(index >= 0 ? ToolTipText(index) : std::string());
  Invalidate();
}

void CToolBarEx::OnMouseMove(UINT, POINT pt) { SetHot(HitTest(pt)); }

void CToolBarEx::OnMouseLeave() { SetHot(-1); }

void CToolBarEx::OnLButtonDown(UINT, POINT pt) {
  m_pressed = HitTest(pt);
  Invalidate();
}

void CToolBarEx::OnLButtonUp(UINT, POINT pt) {
  // The press is cleared before the command is sent. A release over a different button, or over
  // none, sends nothing.
  const int pressed = m_pressed;
  m_pressed = -1;
  Invalidate();
  if (pressed >= 0 && pressed == HitTest(pt)) {
    if (vyx::ui::Wnd* owner = GetParent())
      owner->SendMessage(WM_COMMAND, MAKEWPARAM(m_buttons[static_cast<size_t>(pressed)].id, 0),
                         reinterpret_cast<LPARAM>(GetSafeHwnd()));
  }
}
