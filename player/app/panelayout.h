#pragma once
// Cell rectangles of the split view's pane layouts (1, 4, 6, 9 and 16 panes)
// and the table of layouts the split view keeps.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

// One cell of a layout: which cell it describes and where it lies.
struct PaneRect {
  uint32_t cell = 0;
  RECT rc;
  uint8_t flag = 0;
};

// Short-lived calculator of a layout's cells.
class PaneLayout {
 public:
  PaneLayout() = default;
  void SetGap(int gap) { m_gap = gap; }
  int GetGap() const { return m_gap; }

  // Fills `records` with the cells of a layout of `count` panes in the
  // rectangle. Counts other than 1, 4, 6, 9, 16 leave the records as they are.
  // Empty records are made with record i naming cell i; existing records keep
  // their cell index and get that cell's rectangle.
  bool Layout(int count, int left, int top, int right, int bottom, std::vector<PaneRect>& records);

  // The rectangle of cell `cell` of a layout of `count` panes (count 1, 4, 6,
  // 9 or 16; cell within range), in the calculator's rectangle.
  RECT CellRect(int count, uint32_t cell) const;

  static bool IsLayoutCount(int count) { return count == 1 || count == 4 || count == 6 || count == 9 || count == 16; }

 private:
  RECT m_rc;
  int m_gap = 10;
};

// One layout of the split view's table.
struct LayoutEntry {
  std::vector<PaneRect> records;
  int count = 0;
  RECT rc;
  int gap = 10;
};

// The layout a number of open recordings needs: 1, 4, 6, 9 or 16 (0 for 0).
int LayoutCountFor(int panes);

// The caption of a pane that plays channel `channel1` (counted from 1) from
// `start` to `end` (local time), longest first: the full dates, then the
// dates shortened, then the times alone, then minutes, then the channel. Each
// form starts with what matters most, so a narrow pane keeps it.
std::vector<std::string> SpanCaptionForms(uint64_t channel1, time_t start, time_t end);

// Index of the first form whose width by `measure` is at most `width`; the
// last form when none fits (empty list: 0).
size_t FittingCaption(const std::vector<std::string>& forms, int width,
                      const std::function<int(const std::string&)>& measure);
