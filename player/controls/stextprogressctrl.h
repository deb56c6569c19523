#pragma once
// CSTextProgressCtrl: a progress bar that paints itself, a filled part and an
// empty part in two colours with a centred text (the percentage unless a text
// was set) drawn in the opposite scheme over each part. It keeps its own
// range and position, and paints through a memory drawing context copied to
// the target in one piece.
#include <memory>
#include <string>

#include "player/controls/memdc.h"
#include "platform/gdi/dc.h"
#include "platform/ui/wnd.h"

// Width of the filled part for a client `width`; positions outside the range
// are held at its ends, an empty or reversed range fills nothing.
int TextProgressBarWidth(int width, int pos, int lo, int hi);
// The whole percent shown for pos in lo..hi (0..100).
int TextProgressPercent(int pos, int lo, int hi);
// What the bar shows: `custom` when set, else "<percent>%".
std::string TextProgressLabel(const std::string& custom, int percent);

struct TextProgressLook {
  int pos = 0;
  int lo = 0;
  int hi = 100;
  bool showText = true;
  std::string text;
  COLORREF bar = 0, barBk = 0, textOnBk = 0, textOnBar = 0;
};
// Paints the bar into `client` of dc; draws nothing when lo >= hi.
void PaintTextProgress(vyx::Dc& dc, const RECT& client, const TextProgressLook& look);

// The progress bar's memory drawing context is the controls' shared one.
using CMemDCEx = CMemDC;

class CSTextProgressCtrl : public vyx::ui::Wnd {
 public:
  CSTextProgressCtrl();
  ~CSTextProgressCtrl() override;

  void SetRange(int lo, int hi) {
    m_nMin = lo;
    m_nMax = hi;
  }
  void GetRange(int& lo, int& hi) const {
    lo = m_nMin;
    hi = m_nMax;
  }
  // -1 without a window; else the previous position. Redraws only when the
  // filled width changes.
  int SetPos(int pos);
  int GetPos() const { return m_nPos; }
  int OffsetPos(int delta) { return SetPos(m_nPos + delta); }
  int StepIt() { return SetPos(m_nPos + m_nStepSize); }
  int SetStep(int step) { return m_nStepSize = step; }
  void SetShowText(bool show);
  bool GetShowText() const { return m_bShowText != 0; }

  void SetBarColor(COLORREF c) { m_crBar = c; }
  void SetBarBkColor(COLORREF c) { m_crBarBk = c; }
  void SetTextOnBkColor(COLORREF c) { m_crTextOnBk = c; }
  void SetTextOnBarColor(COLORREF c) { m_crTextOnBar = c; }
  COLORREF GetBarColor() const { return m_crBar; }
  COLORREF GetBarBkColor() const { return m_crBarBk; }
  COLORREF GetTextOnBkColor() const { return m_crTextOnBk; }
  COLORREF GetTextOnBarColor() const { return m_crTextOnBar; }

  // The window text: a non-empty text replaces the percentage.
  void SetText(const char* text);
  // Copies the text into buf (size n, always terminated when n > 0); returns
  // the characters copied, 0 when nothing fits.
  int GetText(char* buf, int n) const;
  const std::string& Text() const { return m_strText; }
  int BarWidth() const { return m_nBarWidth; }
  // Paints the control into dc (client size).
  void PaintTo(HDC dc);

 protected:
  void OnPaint(HDC dc) override;
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnSize(UINT type, int cx, int cy) override;

 private:
  int m_nPos = 0;
  int m_nStepSize = 1;
  int m_nMax = 100;
  int m_nMin = 0;
  std::string m_strText;
  int m_bShowText = 1;
  int m_nBarWidth = -1;
  COLORREF m_crBar;
  COLORREF m_crBarBk;
  COLORREF m_crTextOnBk;
  COLORREF m_crTextOnBar;
};
