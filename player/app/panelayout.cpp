/*
 * Computes the cell rectangles of the 1, 4, 6, 9 and 16 pane layouts, the layout a number of panes
 * needs, and a pane's caption forms and the one that fits. Layout stores the rectangle first and
 * then has CellRect place each record's cell, so CellRect works in the rectangle last given to
 * Layout.
 */
#include "player/app/panelayout.h"

namespace {

// Cell (r, c) of an n x n grid; columns are separated by the gap, rows touch,
// and tops are counted from the window's top edge plus 1.
RECT GridCell(const RECT& rc, int gap, int n, int r, int c) {
  const int w = rc.right - rc.left;
  const int h = rc.bottom - rc.top;
  // Integer division leaves the remainder to the last column and row, which end at rc.right and
  // rc.bottom instead of a computed edge. Example: width 100, gap 10, n 3 gives cw 26; the columns
  // start at 0, 36 and 72, and the last ends at 100.
  const int cw = (w - (n - 1) * gap) / n;
  const int ch = h / n;
  RECT cell;
  cell.left = rc.left + c * cw + c * gap;
  cell.right = (c == n - 1) ? rc.right : rc.left + (c + 1) * cw + c * gap;
  cell.top = r * ch + 1;
  cell.bottom = (r == n - 1) ? rc.bottom : (r + 1) * ch + 1;
  return cell;
}

}  // namespace

RECT PaneLayout::CellRect(int count, uint32_t cell) const {
  switch (count) {
    case 1: return m_rc;
    case 4: return GridCell(m_rc, m_gap, 2, static_cast<int>(cell / 2), static_cast<int>(cell % 2));
    case 9: return GridCell(m_rc, m_gap, 3, static_cast<int>(cell / 3), static_cast<int>(cell % 3));
    case 16: return GridCell(m_rc, m_gap, 4, static_cast<int>(cell / 4), static_cast<int>(cell % 4));
    // Six panes: cell 0 covers two thirds of each side at the top left, cells 1 and 2 fill the top
    // two rows of the right column, and cells 3 to 5 fill the bottom row.
    case 6: {
      if (cell == 0) {
        const int cw = (m_rc.right - m_rc.left - 2 * m_gap) / 3;
        const int ch = (m_rc.bottom - m_rc.top) / 3;
        return RECT{m_rc.left, m_rc.top, m_rc.left + 2 * cw + m_gap, m_rc.top + 2 * ch};
      }
      if (cell <= 2) return GridCell(m_rc, m_gap, 3, static_cast<int>(cell) - 1, 2);
      return GridCell(m_rc, m_gap, 3, 2, static_cast<int>(cell) - 3);
    }
    default: return RECT{};
  }
}

bool PaneLayout::Layout(int count, int left, int top, int right, int bottom, std::vector<PaneRect>& records) {
  m_rc = RECT{left, top, right, bottom};
  if (!IsLayoutCount(count)) return true;
  if (records.size() != static_cast<size_t>(count)) {
    // A fresh table: record i describes cell i (for every layout, so that
    // pane i always lands in cell i).
    records.assign(static_cast<size_t>(count), PaneRect{});
    for (int i = 0; i < count; ++i) records[static_cast<size_t>(i)].cell = static_cast<uint32_t>(i);
  }
  for (PaneRect& rec : records) {
    // A cell index out of range for this count falls back to cell 0.
    if (rec.cell >= static_cast<uint32_t>(count)) rec.cell = 0;
    rec.rc = CellRect(count, rec.cell);
    rec.flag = 0;
  }
  return true;
}

int LayoutCountFor(int panes) {
  if (panes <= 0) return 0;
  if (panes == 1) return 1;
  if (panes <= 4) return 4;
  if (panes <= 6) return 6;
  if (panes <= 9) return 9;
  return 16;
}

namespace {

std::string LocalText(time_t t, const char* format) {
  struct tm local {};
  localtime_r(&t, &local);
  char buf[40];
  std::strftime(buf, sizeof buf, format, &local);
  return buf;
}

}  // namespace

std::vector<std::string> SpanCaptionForms(uint64_t channel1, time_t start, time_t end) {
  const std::string channel = "通道" + std::to_string(channel1);
  const bool sameDay = LocalText(start, "%Y%m%d") == LocalText(end, "%Y%m%d");
  // When start and end fall on the same local calendar day, the end in the second form drops its
  // date.
  const std::string endShort = sameDay ? LocalText(end, "%H:%M:%S") : LocalText(end, "%m-%d %H:%M:%S");
  return {
      channel + "_" + LocalText(start, "%Y-%m-%d %H:%M:%S") + " - " + LocalText(end, "%Y-%m-%d %H:%M:%S"),
      channel + " " + LocalText(start, "%m-%d %H:%M:%S") + " - " + endShort,
      channel + " " + LocalText(start, "%H:%M:%S") + "-" + LocalText(end, "%H:%M:%S"),
      channel + " " + LocalText(start, "%H:%M") + "-" + LocalText(end, "%H:%M"),
      channel,
  };
}

size_t FittingCaption(const std::vector<std::string>& forms, int width,
                      const std::function<int(const std::string&)>& measure) {
  // The forms are tried longest first, so the fullest caption that fits wins.
  for (size_t i = 0; i < forms.size(); ++i)
    if (measure(forms[i]) <= width) return i;
  return forms.empty() ? 0 : forms.size() - 1;
}
