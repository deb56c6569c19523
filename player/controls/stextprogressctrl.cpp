/*
 * Works out the filled width, the percentage and the label from a position and a range, then
 * paints the bar. PaintTextProgress fills the two parts and draws the same label twice, each time
 * clipped to one part and in that part's colour. The control keeps the range, position, text and
 * colours. SetPos recomputes the filled width and repaints only when that width changes, and
 * OnSize clears the stored width so the next SetPos repaints. PaintTo copies the control's state
 * into a TextProgressLook and paints through a memory drawing context.
 */
#include "player/controls/stextprogressctrl.h"

#include <algorithm>
#include <cstring>

#include "player/controls/syscolor.h"

namespace {

// Gives the fraction of the range covered, held to 0..1, and 0 for an empty or reversed range. For
// example, pos 25 in 0..200 gives 0.125, and pos 150 in 0..100 gives 1.5, which is held at 1.0.
double Ratio(int pos, int lo, int hi) {
  if (hi <= lo) return 0.0;
  const double r = (static_cast<double>(pos) - lo) / (static_cast<double>(hi) - lo);
  return std::clamp(r, 0.0, 1.0);
}

}  // namespace

int TextProgressBarWidth(int width, int pos, int lo, int hi) {
  if (width <= 0) return 0;
  // The cast truncates, so width 99 at ratio 0.5 fills 49 pixels.
  return static_cast<int>(width * Ratio(pos, lo, hi));
}

// Truncates rather than rounds, so pos 2 in 0..3 shows 66.
int TextProgressPercent(int pos, int lo, int hi) { return static_cast<int>(Ratio(pos, lo, hi) * 100.0); }

std::string TextProgressLabel(const std::string& custom, int percent) {
  if (!custom.empty()) return custom;
  return std::to_string(percent) + "%";
}

void PaintTextProgress(vyx::Dc& dc, const RECT& client, const TextProgressLook& look) {
  // An empty or reversed range leaves the client area untouched, even the background.
  if (look.lo >= look.hi) return;
  RECT bar = client;
  bar.right = client.left + TextProgressBarWidth(client.Width(), look.pos, look.lo, look.hi);
  RECT rest = client;
  rest.left = bar.right;
  dc.fillRect(bar, look.bar);
  dc.fillRect(rest, look.barBk);
  if (!look.showText) return;
  const std::string label = TextProgressLabel(look.text, TextProgressPercent(look.pos, look.lo, look.hi));
  const int oldMode = dc.bkMode();
  const COLORREF oldText = dc.textColor();
  const RECT oldClip = dc.clipBox();
  dc.setBkMode(TRANSPARENT);
  // Both passes centre the label in the whole client rectangle, so the two clipped halves join
  // into one label. The old clip box is put back before the next pass.
  if (bar.right > bar.left) {
    dc.setClipRect(bar);
    dc.setTextColor(look.textOnBar);
    dc.drawText(label, client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    dc.resetClip();
    dc.setClipRect(oldClip);
  }
  if (rest.right > rest.left) {
    dc.setClipRect(rest);
    dc.setTextColor(look.textOnBk);
    dc.drawText(label, client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    dc.resetClip();
    dc.setClipRect(oldClip);
  }
  dc.setTextColor(oldText);
  dc.setBkMode(oldMode);
}

// The text colours are the bar colours swapped, so the label contrasts with whichever part lies
// under it.
CSTextProgressCtrl::CSTextProgressCtrl()
    : m_crBar(GetSysColor(COLOR_HIGHLIGHT)), m_crBarBk(GetSysColor(COLOR_WINDOW)),
      m_crTextOnBk(GetSysColor(COLOR_HIGHLIGHT)), m_crTextOnBar(GetSysColor(COLOR_WINDOW)) {}

CSTextProgressCtrl::~CSTextProgressCtrl() { DestroyWindow(); }

int CSTextProgressCtrl::SetPos(int pos) {
  // Without a window the position is not stored either.
  if (!widget()) return -1;
  const int old = m_nPos;
  m_nPos = pos;
  const int width = TextProgressBarWidth(GetClientRect().Width(), pos, m_nMin, m_nMax);
  // The stored width starts at -1 and a computed width is never negative, so the first call with a
  // window always repaints.
  if (width != m_nBarWidth) {
    m_nBarWidth = width;
    Invalidate(true);
    UpdateWindow();
  }
  return old;
}

void CSTextProgressCtrl::SetShowText(bool show) {
  const int v = show ? 1 : 0;
  // The flag is stored even without a window, but a repaint is requested only when a window exists
  // and the flag changes.
  if (widget() && v != m_bShowText) Invalidate();
  m_bShowText = v;
}

void CSTextProgressCtrl::SetText(const char* text) {
  const std::string next = text ? text : "";
  // Setting the same text again causes no repaint.
  if (next == m_strText) return;
  m_strText = next;
  if (widget()) Invalidate();
}

int CSTextProgressCtrl::GetText(char* buf, int n) const {
  if (!buf || n <= 0) return 0;
  // Copies at most n-1 characters, so n 4 with "abcdef" gives "abc", its terminator, and a return
  // of 3.
  const int len = std::min<int>(n - 1, static_cast<int>(m_strText.size()));
  std::memcpy(buf, m_strText.data(), static_cast<size_t>(len));
  buf[len] = '\0';
  return len;
}

void CSTextProgressCtrl::PaintTo(HDC dc) {
  if (!dc) return;
  TextProgressLook look;
  look.pos = m_nPos;
  look.lo = m_nMin;
  look.hi = m_nMax;
  look.showText = m_bShowText != 0;
  look.text = m_strText;
  look.bar = m_crBar;
  look.barBk = m_crBarBk;
  look.textOnBk = m_crTextOnBk;
  look.textOnBar = m_crTextOnBar;
  CMemDCEx mem(dc, nullptr, true);
  PaintTextProgress(mem.dc(), GetClientRect(), look);
}

void CSTextProgressCtrl::OnPaint(HDC dc) { PaintTo(dc); }

BOOL CSTextProgressCtrl::OnEraseBkgnd(HDC) { return TRUE; }

void CSTextProgressCtrl::OnSize(UINT type, int cx, int cy) {
  vyx::ui::Wnd::OnSize(type, cx, cy);
  // -1 matches no computed width, so the next SetPos repaints at the new size.
  m_nBarWidth = -1;
}
