/*
 * Draws a flat owner-drawn push button from six state colours. DrawItem copies the pressed,
 * focused and disabled flags from the item state into members. PaintBackground, PaintBorder and
 * PaintText then ask LookFor which colour indices and edge fit those flags and the hover flag. The
 * mouse, focus, enable, activation and cancel-mode handlers keep the hover flag and repaint when
 * it changes. WindowProc and PreTranslateMessage adjust a few window messages before the base
 * class sees them.
 */
#include "player/controls/btnst.h"

#include <QApplication>
#include <QPushButton>

#include <algorithm>

#include "platform/gdi/dc.h"
#include "player/controls/syscolor.h"

// m_crColors has no initialiser, so it is filled here; FALSE skips the repaint because no window
// exists yet.
CButtonST::CButtonST() { ResetStateColors(FALSE); }

CButtonST::~CButtonST() { DestroyWindow(); }

void CButtonST::PreSubclassWindow() {
  // The default and checkable flags are read from the button before the base class subclasses it.
  // Later, BM_SETSTYLE can still change the default flag.
  if (auto* b = qobject_cast<QPushButton*>(widget())) {
    m_bIsDefault = b->isDefault() ? TRUE : FALSE;
    m_bIsCheckBox = b->isCheckable() ? TRUE : FALSE;
  }
  COwnerDrawnButton::PreSubclassWindow();
}

int CButtonST::SetStateColor(BYTE index, COLORREF colour, BOOL repaint) {
  // A bad index returns an error code and leaves the colours and the window untouched.
  if (index >= BTNST_MAX_COLORS) return BTNST_INVALIDINDEX;
  m_crColors[index] = colour;
  if (repaint) Invalidate();
  return BTNST_OK;
}

// Both loops work out the largest common step that keeps every channel in 0..255. For
// RGB(196,207,236) with offset 30, the headrooms are 59, 48 and 19, so all three channels gain 19
// and the result is RGB(215,226,255). For RGB(10,100,200) with offset -30, the step becomes -10
// and the result is RGB(0,90,190).
COLORREF CButtonST::ShiftColor(COLORREF c, int offset) {
  const int ch[3] = {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF)};
  int amount = offset;
  if (offset > 0) {
    for (int v : ch) amount = std::min(amount, v + offset > 255 ? 255 - v : offset);
  } else {
    for (int v : ch) amount = std::max(amount, v + offset < 0 ? -v : offset);
  }
  return RGB(static_cast<unsigned>(ch[0] + amount), static_cast<unsigned>(ch[1] + amount),
             static_cast<unsigned>(ch[2] + amount));
}

int CButtonST::ShiftStateColor(BYTE index, short offset, BOOL repaint) {
  if (index >= BTNST_MAX_COLORS) return BTNST_INVALIDINDEX;
  // The offset is relative to the stored colour, so repeated calls keep moving the same entry.
  if (offset < -255 || offset > 255) return BTNST_BADPARAM;
  m_crColors[index] = ShiftColor(m_crColors[index], offset);
  if (repaint) Invalidate();
  return BTNST_OK;
}

int CButtonST::ResetStateColors(BOOL repaint) {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const COLORREF text = GetSysColor(COLOR_BTNTEXT);
  // The enum puts the background indices at even numbers and the text indices at odd numbers.
  // Every background becomes the face colour and every text the button-text colour.
  for (int i = 0; i < BTNST_MAX_COLORS; ++i) m_crColors[i] = (i % 2 == 0) ? face : text;
  if (repaint) Invalidate();
  return BTNST_OK;
}

CButtonST::Look CButtonST::LookFor(bool mouseOver, bool pressed, bool focused, bool disabled) const {
  Look look;
  // Pressed or hovered wins over focused, and focused wins over the plain look.
  if (mouseOver || pressed) {
    look.background = BTNST_COLOR_BK_IN;
    look.text = BTNST_COLOR_FG_IN;
  } else if (focused) {
    look.background = BTNST_COLOR_BK_FOCUS;
    look.text = BTNST_COLOR_FG_FOCUS;
  } else {
    look.background = BTNST_COLOR_BK_OUT;
    look.text = BTNST_COLOR_FG_OUT;
  }
  // The -1 is not a valid index into m_crColors. PaintText therefore asks with disabled set to
  // false and embosses disabled text itself.
  if (disabled) look.text = -1;
  look.edge = Edge::None;
  // Edges are drawn only for a flat button with its border enabled, and pressed wins over hover.
  if (m_bIsFlat && m_bDrawBorder) {
    if (pressed) look.edge = Edge::Sunken;
    else if (mouseOver) look.edge = Edge::Raised;
  }
  look.textShift = (pressed && !m_bIsCheckBox) ? 1 : 0;
  return look;
}

void CButtonST::DrawItem(DRAWITEMSTRUCT* dis) {
  HDC dc = dis->hDC;
  // These members must be set before the paint steps below, because each step calls LookFor with
  // them.
  m_bIsPressed = (dis->itemState & ODS_SELECTED) ? TRUE : FALSE;
  m_bIsFocused = (dis->itemState & ODS_FOCUS) ? TRUE : FALSE;
  m_bIsDisabled = (dis->itemState & ODS_DISABLED) ? TRUE : FALSE;
  const RECT item = dis->rcItem;
  dc->setBkMode(TRANSPARENT);
  PaintBackground(dc, item);
  PaintBorder(dc, item);
  const std::string caption = GetWindowText();
  if (!caption.empty()) PaintText(dc, caption, item, item, m_bIsPressed, m_bIsDisabled);
  // With the defaults here (flat, no flat focus) the rectangle is skipped. A non-flat button gets
  // a black frame inset by 3 pixels.
  if (m_bIsFocused && (!m_bIsFlat || m_bDrawFlatFocus)) {
    RECT f{item.left + 3, item.top + 3, item.right - 3, item.bottom - 3};
    dc->frameRect(f, RGB(0, 0, 0));
  }
}

void CButtonST::PaintBackground(HDC dc, const RECT& rc) {
  const Look look = LookFor(m_bMouseOnButton, m_bIsPressed, m_bIsFocused, m_bIsDisabled);
  dc->fillRect(rc, m_crColors[look.background]);
}

void CButtonST::PaintBorder(HDC dc, const RECT& rc) {
  const Look look = LookFor(m_bMouseOnButton, m_bIsPressed, m_bIsFocused, m_bIsDisabled);
  if (look.edge == Edge::Raised) dc->draw3dRect(rc, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
  else if (look.edge == Edge::Sunken) dc->draw3dRect(rc, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
}

void CButtonST::PaintText(HDC dc, const std::string& text, const RECT& item, RECT caption, bool pressed,
                          bool disabled) {
  (void)item;
  // The caption moves by m_ptPressedOffset, which is (1,1), while pressed. Checkable buttons do
  // not move.
  if (pressed && !m_bIsCheckBox) {
    caption.left += m_ptPressedOffset.x;
    caption.right += m_ptPressedOffset.x;
    caption.top += m_ptPressedOffset.y;
    caption.bottom += m_ptPressedOffset.y;
  }
  const RECT box = caption;
  RECT measured = caption;
  // DT_CALCRECT only measures the word-wrapped block into measured and draws nothing.
  dc->drawText(text, &measured, DT_WORDBREAK | DT_CENTER | DT_CALCRECT);
  // The measured text block, centred in the box.
  const int dx = (box.Width() - measured.Width()) / 2;
  // For a 100x30 box and a 60x14 block, dx is 20 and dy is 8, so the text lands at (left+20,
  // top+8).
  const int dy = (box.Height() - measured.Height()) / 2;
  caption = RECT{box.left + dx, box.top + dy, box.left + dx + measured.Width(), box.top + dy + measured.Height()};
  dc->setBkMode(TRANSPARENT);
  if (!disabled) {
    const Look look = LookFor(m_bMouseOnButton, pressed, m_bIsFocused, false);
    dc->setTextColor(m_crColors[look.text]);
    dc->setBkColor(m_crColors[look.background]);
    dc->drawText(text, caption, DT_WORDBREAK | DT_CENTER);
  } else {
    // A highlight copy one pixel right and down, then a shadow copy at the true place, gives the
    // embossed caption.
    RECT r = caption;
    r.left += 1, r.right += 1, r.top += 1, r.bottom += 1;
    dc->setTextColor(GetSysColor(COLOR_BTNHIGHLIGHT));
    dc->drawText(text, r, DT_WORDBREAK | DT_CENTER);
    dc->setTextColor(GetSysColor(COLOR_BTNSHADOW));
    dc->drawText(text, caption, DT_WORDBREAK | DT_CENTER);
  }
}

void CButtonST::OnMouseMove(UINT flags, POINT pt) {
  // A drag that enters the button does not light it.
  if ((flags & MK_LBUTTON) && !m_bMouseOnButton) return;
  // Only flat buttons track the hover, so the early return keeps m_bMouseOnButton FALSE on other
  // buttons.
  if (!m_bIsFlat) return;
  if (GetClientRect().PtIn(pt)) {
    // The repaint happens once on entry, not on every move inside.
    if (!m_bMouseOnButton) {
      m_bMouseOnButton = TRUE;
      Invalidate();
    }
  } else {
    EndHover();
  }
}

void CButtonST::OnMouseLeave() { EndHover(); }

void CButtonST::OnKillFocus() { EndHover(); }

void CButtonST::OnEnable(bool enabled) {
  if (!enabled) {
    // The focus goes on to the next control after this one, or the parent.
    if (QWidget* w = widget()) {
      // The walk skips disabled, hidden and unfocusable widgets and stops if it comes back round
      // to this button. A candidate in another top-level window is not taken.
      QWidget* next = w->nextInFocusChain();
      while (next && next != w && (!next->isEnabled() || !next->isVisible() || next->focusPolicy() == Qt::NoFocus))
        next = next->nextInFocusChain();
      if (next && next != w && next->window() == w->window()) next->setFocus(Qt::TabFocusReason);
      else if (w->parentWidget()) w->parentWidget()->setFocus(Qt::OtherFocusReason);
    }
  }
  // The hover ends whether the button was enabled or disabled.
  EndHover();
}

void CButtonST::EndHover() {
  // The flag is cleared and repainted only when it was set, so repeated calls from leave, focus
  // loss and deactivation cost nothing.
  if (m_bIsFlat && m_bMouseOnButton) {
    m_bMouseOnButton = FALSE;
    Invalidate();
  }
}

// The dialog layer uses this to tell the default button from the others.
UINT CButtonST::OnGetDlgCode() const { return m_bIsDefault ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON; }

BOOL CButtonST::PreTranslateMessage(vyx::ui::MSG* msg) {
  // A double click counts as a second press.
  if (msg->message == WM_LBUTTONDBLCLK) msg->message = WM_LBUTTONDOWN;
  return vyx::ui::Wnd::PreTranslateMessage(msg);
}

LRESULT CButtonST::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // This replaces every state colour, including those from SetStateColor or StylePlayerButton.
    // The message is not passed on.
    case WM_SYSCOLORCHANGE: ResetStateColors(TRUE); return 0;
    // Deactivation and a menu or dialog taking the mouse end the hover too:
    // no leave may follow them.
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) EndHover();
      return vyx::ui::Wnd::WindowProc(msg, wp, lp);
    case WM_CANCELMODE: EndHover(); return vyx::ui::Wnd::WindowProc(msg, wp, lp);
    case BM_SETSTYLE: {
      // Only the low five bits (the button type) are looked at. A push button (0) clears the
      // default flag, a default push button (1) sets it, and other types leave it as it was.
      const UINT type = static_cast<UINT>(wp) & 0x1Fu;
      if (type == 1) m_bIsDefault = TRUE;
      else if (type == 0) m_bIsDefault = FALSE;
      if (auto* b = qobject_cast<QPushButton*>(widget())) b->setDefault(m_bIsDefault != FALSE);
      Invalidate();
      return 0;
    }
    default: return vyx::ui::Wnd::WindowProc(msg, wp, lp);
  }
}

void StylePlayerButton(CButtonST& button) {
  // Each call repaints. BK_IN is shifted from its current value, so a second call to this function
  // lightens it further.
  button.SetStateColor(CButtonST::BTNST_COLOR_BK_OUT, RGB(196, 207, 236), TRUE);
  button.SetStateColor(CButtonST::BTNST_COLOR_BK_FOCUS, RGB(196, 207, 236), TRUE);
  button.ShiftStateColor(CButtonST::BTNST_COLOR_BK_IN, 30, TRUE);
}
