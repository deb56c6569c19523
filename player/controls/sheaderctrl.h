#pragma once
// CSHeaderCtrl: the column header of the progress list. It paints every
// column with a vertical colour gradient, its own font, text colour and
// per-column alignment, fills the space right of the last column with the same
// gradient, and can be made taller than the default by a scale factor. The
// owning list writes every public member.
#include <string>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/ui/wnd.h"

// The colour of pixel row `row` (0 = top) of the gradient from (r, g, b)
// taking `step` off each component per row, each held at 0.
COLORREF HeaderGradientColour(int r, int g, int b, int step, int row);
// Fills (left, top, right, y+1) for every y from top to bottom inclusive.
void PaintHeaderGradient(vyx::Dc& dc, int left, int top, int right, int bottom, int r, int g, int b, int step);
// DT_LEFT / DT_CENTER / DT_RIGHT for an alignment character ('0', '1', '2';
// anything else centres).
UINT HeaderAlignFlag(char c);
// The header height for the default `proposed` height and `scale`.
int ScaledHeaderHeight(int proposed, float scale);

class CSHeaderCtrl : public vyx::ui::Wnd {
 public:
  CSHeaderCtrl();
  ~CSHeaderCtrl() override;

  int m_R = 0;
  int m_G = 0;
  int m_B = 0;
  int m_nGradientStep = 0;
  float m_fHeightScale = 1.0f;
  int m_nFontHeight = 12;
  int m_nFontWidth = 0;
  COLORREF m_crText = 0;
  std::vector<std::string> m_titles;
  std::string m_align;

  // Column widths, left to right (the list keeps them in step with its
  // columns).
  std::vector<int> m_widths;
  int GetItemCount() const { return static_cast<int>(m_widths.size()); }
  RECT GetItemRect(int i, int height) const;

  // Layout: the header's height for the default height, and the top of the
  // rows below it.
  int Layout(int proposedHeight) const { return ScaledHeaderHeight(proposedHeight, m_fHeightScale); }

  // Paints columns and filler into dc for a client of `client`.
  void PaintTo(vyx::Dc& dc, const RECT& client) const;

 protected:
  void OnPaint(HDC dc) override;
  BOOL OnEraseBkgnd(HDC dc) override;
};
