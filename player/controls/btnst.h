#pragma once
// CButtonST: the flat push button of the player's dialogs. Its background and
// caption colours come from six state colours; a raised one-pixel edge shows
// while the mouse is over it, a sunken edge and a caption moved by one pixel
// while it is pressed, and an embossed caption while it is disabled.
//
// A dialog attaches it to a button of its template (SubclassDlgItem) and sets
// the colours; the button then paints itself and the dialog still gets
// BN_CLICKED from it.
#include <string>

#include "player/controls/ownerdrawnbutton.h"

#define BM_SETSTYLE 0x00F4u
#define DLGC_DEFPUSHBUTTON 0x0010u
#define DLGC_UNDEFPUSHBUTTON 0x0020u

class CButtonST : public COwnerDrawnButton {
 public:
  // State colour indices.
  enum {
    BTNST_COLOR_BK_IN = 0,
    BTNST_COLOR_FG_IN = 1,
    BTNST_COLOR_BK_OUT = 2,
    BTNST_COLOR_FG_OUT = 3,
    BTNST_COLOR_BK_FOCUS = 4,
    BTNST_COLOR_FG_FOCUS = 5,
    BTNST_MAX_COLORS = 6,
  };
  // Results.
  enum { BTNST_OK = 0, BTNST_INVALIDINDEX = 3, BTNST_BADPARAM = 5 };

  CButtonST();
  ~CButtonST() override;

  int SetStateColor(BYTE index, COLORREF colour, BOOL repaint = TRUE);
  int ShiftStateColor(BYTE index, short offset, BOOL repaint = TRUE);
  int ResetStateColors(BOOL repaint = TRUE);
  COLORREF GetStateColor(BYTE index) const { return index < BTNST_MAX_COLORS ? m_crColors[index] : 0; }

  // The colour arithmetic of ShiftStateColor: all three channels move by the
  // same amount, as far as none leaves 0..255.
  static COLORREF ShiftColor(COLORREF c, int offset);

  // What a paint shows for a state.
  enum class Edge { None, Raised, Sunken };
  struct Look {
    int background;  // colour index
    int text;        // colour index, -1 when embossed (disabled)
    Edge edge;
    int textShift;  // pixels right and down
  };
  Look LookFor(bool mouseOver, bool pressed, bool focused, bool disabled) const;

  // Paints the button for an item state (ODS_*) into a device context.
  void DrawItem(DRAWITEMSTRUCT* dis) override;

  bool IsMouseOver() const { return m_bMouseOnButton != FALSE; }
  bool IsDefault() const { return m_bIsDefault != FALSE; }
  UINT OnGetDlgCode() const;

  BOOL PreTranslateMessage(vyx::ui::MSG* msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp) override;

 protected:
  void PreSubclassWindow() override;
  virtual void PaintBackground(HDC dc, const RECT& rc);
  virtual void PaintBorder(HDC dc, const RECT& rc);
  virtual void PaintIcon(HDC dc, const RECT& rc) { (void)dc, (void)rc; }
  virtual void PaintBitmap(HDC dc, const RECT& rc) { (void)dc, (void)rc; }
  virtual void PaintText(HDC dc, const std::string& text, const RECT& item, RECT caption, bool pressed, bool disabled);

  void OnMouseMove(UINT flags, POINT pt) override;
  void OnMouseLeave() override;
  void OnKillFocus() override;
  void OnEnable(bool enabled) override;

 private:
  void EndHover();

  POINT m_ptPressedOffset{1, 1};
  BOOL m_bIsFlat = TRUE;
  BOOL m_bMouseOnButton = FALSE;
  BOOL m_bIsPressed = FALSE;
  BOOL m_bIsFocused = FALSE;
  BOOL m_bIsDisabled = FALSE;
  BOOL m_bIsDefault = FALSE;
  BOOL m_bIsCheckBox = FALSE;
  BOOL m_bDrawBorder = TRUE;
  BOOL m_bDrawFlatFocus = FALSE;
  COLORREF m_crColors[BTNST_MAX_COLORS];
  BOOL m_bAlwaysTrack = TRUE;
};

// The colour settings every dialog of the player gives its buttons.
void StylePlayerButton(CButtonST& button);
