#pragma once
// CBitmapSlider: a slider window drawn entirely from bitmaps (a channel, a
// thumb and optional active variants, each optionally transparent through a
// colour key). It tells its parent where the thumb is by posted messages:
// 0x28D1 while the thumb is dragged (each time it reaches another pixel) and
// 0x28D2 when the button comes up, after every handled key and when a drag
// ends because the mouse was taken away; wParam is the slider's control id,
// lParam the position.
//
// The rules live in SliderCore and PaintSlider (window-free); this class adds
// the window: bitmaps from resources, mouse capture, focus, keys and the
// off-screen paint.
#include "player/controls/bitmapslider.h"
#include "player/controls/bitmapsliderpaint.h"
#include "platform/ui/wnd.h"

#ifndef DLGC_WANTALLKEYS
#define DLGC_WANTALLKEYS 0x0004u
#endif

class CBitmapSlider : public vyx::ui::Wnd {
 public:
  CBitmapSlider();
  ~CBitmapSlider() override;

  void SetRangeMax(int v, bool redraw = false);
  void SetRangeMin(int v, bool redraw = false);
  void SetRange(int lo, int hi, bool redraw = false);
  int GetRangeMax() const { return m_core.GetRangeMax(); }
  int GetRangeMin() const { return m_core.GetRangeMin(); }
  // Clamped to the range; always repaints.
  void SetPos(int pos);
  int GetPos() const { return m_core.GetPos(); }
  int SetPageSize(int size) { return m_core.SetPageSize(size); }
  int GetPageSize() const { return m_core.GetPageSize(); }
  void SetMargin(int left, int top, int right, int bottom);
  void SetMarginLeft(int v) { m_core.SetMarginLeft(v); }
  void SetMarginTop(int v) { m_core.SetMarginTop(v); }
  void SetMarginRight(int v) { m_core.SetMarginRight(v); }
  void SetMarginBottom(int v) { m_core.SetMarginBottom(v); }
  // A disable during a drag ends the drag and lets the mouse go.
  void Enable(bool enable = true);
  bool IsEnabled() const { return m_core.IsEnabled(); }
  void DrawFocusRect(bool draw = true, bool redraw = false);

  // (bitmap id, active bitmap id or 0, transparent, key colour or
  // 0xFF000000 to read it from pixel (x, y)). Id 0 drops the bitmaps. The
  // channel resizes the window to its bitmap.
  BOOL SetBitmapChannel(UINT id, UINT activeId = 0, BOOL transparent = FALSE, COLORREF key = 0xFF000000u, int x = 0,
                        int y = 0);
  BOOL SetBitmapThumb(UINT id, UINT activeId = 0, BOOL transparent = FALSE, COLORREF key = 0xFF000000u, int x = 0,
                      int y = 0);

  bool IsDragging() const { return m_core.IsDragging(); }
  bool HasFocus() const { return m_hasFocus; }
  const bitmapslider::SliderCore& Core() const { return m_core; }

  // The dialog code: the keys go to the slider, except Tab, which moves the
  // focus on.
  static UINT DlgCode(UINT key);

 protected:
  int OnCreate() override;
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnPaint(HDC dc) override;
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnMouseMove(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;
  void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
  void OnSetFocus() override;
  void OnKillFocus() override;
  void OnDestroy() override;
  BOOL PreTranslateMessage(vyx::ui::MSG* msg) override;

 private:
  void Post(const std::optional<bitmapslider::Post>& post);
  void Repaint();

  bitmapslider::SliderCore m_core;
  bitmapslider::SliderBitmaps m_bitmaps;
  bitmapslider::PaintMemory m_memory;
  bool m_hasFocus = false;
  bool m_drawFocusRect = true;
};
