/*
 * Paints the column header. Each column gets a vertical gradient that darkens row by row, then its
 * title, aligned and centred vertically, and the gradient also fills the space right of the last
 * column. The column geometry comes only from m_widths, laid out left to right from x = 0. PaintTo
 * saves the DC's background mode, text colour and font for each column and puts them back
 * afterwards.
 */
#include "player/controls/sheaderctrl.h"

#include <algorithm>

// Each row subtracts step from every component, and no component goes below 0. Once all three
// reach 0, later rows stay black. For example, (20, 10, 5) with step 8 gives (12, 2, 0) at row 1
// and (4, 0, 0) at row 2.
COLORREF HeaderGradientColour(int r, int g, int b, int step, int row) {
  for (int i = 0; i < row; ++i) {
    r = std::max(0, r - step);
    g = std::max(0, g - step);
    b = std::max(0, b - step);
    if (r == 0 && g == 0 && b == 0) break;
  }
  return RGB(r & 0xFF, g & 0xFF, b & 0xFF);
}

void PaintHeaderGradient(vyx::Dc& dc, int left, int top, int right, int bottom, int r, int g, int b, int step) {
  if (right <= left) return;
  // Both top and bottom are included, so bottom - top + 1 rows are filled.
  for (int y = top; y <= bottom; ++y) {
    dc.fillRect(RECT{left, y, right, y + 1}, RGB(r & 0xFF, g & 0xFF, b & 0xFF));
    r = std::max(0, r - step);
    g = std::max(0, g - step);
    b = std::max(0, b - step);
  }
}

UINT HeaderAlignFlag(char c) {
  switch (c) {
    case '0': return DT_LEFT;
    case '2': return DT_RIGHT;
    default: return DT_CENTER;
  }
}

// Truncates rather than rounds. For example, 25 with scale 1.1 gives 27.
int ScaledHeaderHeight(int proposed, float scale) { return static_cast<int>(static_cast<float>(proposed) * scale); }

CSHeaderCtrl::CSHeaderCtrl() = default;

CSHeaderCtrl::~CSHeaderCtrl() { DestroyWindow(); }

RECT CSHeaderCtrl::GetItemRect(int i, int height) const {
  int left = 0;
  // The left edge is the sum of the widths before column i. An index past the end gives the total
  // width with zero width.
  for (int k = 0; k < i && k < GetItemCount(); ++k) left += m_widths[static_cast<size_t>(k)];
  const int w = i >= 0 && i < GetItemCount() ? m_widths[static_cast<size_t>(i)] : 0;
  return RECT{left, 0, left + w, height};
}

void CSHeaderCtrl::PaintTo(vyx::Dc& dc, const RECT& client) const {
  const int count = GetItemCount();
  const int height = client.Height();
  vyx::Font font;
  font.family = "宋体";
  font.pixelHeight = m_nFontHeight > 0 ? m_nFontHeight : 12;
  for (int i = 0; i < count; ++i) {
    RECT r = GetItemRect(i, height);
    // The gradient starts one pixel in from each column's left edge.
    PaintHeaderGradient(dc, r.left + 1, r.top, r.right, r.bottom, m_R, m_G, m_B, m_nGradientStep);
    const int oldMode = dc.bkMode();
    const COLORREF oldText = dc.textColor();
    const vyx::Font oldFont = dc.font();
    dc.setBkMode(TRANSPARENT);
    dc.setTextColor(m_crText);
    dc.selectFont(font);
    // A column with no alignment character is centred.
    const char a = static_cast<size_t>(i) < m_align.size() ? m_align[static_cast<size_t>(i)] : '1';
    const UINT flag = HeaderAlignFlag(a);
    if (flag == DT_LEFT) r.left += 3;
    if (flag == DT_RIGHT) r.right -= 3;
    const int textHeight = dc.textExtent("Ag").cy;
    // Centres one line of text vertically. For example, a 20-pixel row with text 12 pixels high
    // moves the text down 4 pixels.
    const int dy = (r.Height() - textHeight) / 2;
    r.top += dy;
    r.bottom += dy;
    if (static_cast<size_t>(i) < m_titles.size()) dc.drawText(m_titles[static_cast<size_t>(i)], r, flag);
    dc.selectFont(oldFont);
    dc.setTextColor(oldText);
    dc.setBkMode(oldMode);
  }
  // The space right of the last column (the whole width when there is none).
  const RECT last = count > 0 ? GetItemRect(count - 1, height) : RECT{-1, 0, -1, height};
  PaintHeaderGradient(dc, last.right + 1, last.top, client.right, last.bottom, m_R, m_G, m_B, m_nGradientStep);
}

void CSHeaderCtrl::OnPaint(HDC dc) {
  if (dc) PaintTo(*dc, GetClientRect());
}

BOOL CSHeaderCtrl::OnEraseBkgnd(HDC) { return TRUE; }
