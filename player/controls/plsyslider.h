#pragma once
// CPlsySlider: the dark trackbar of the play bar. It paints itself: the
// channel split into recorded and missing stretches, a flat grey thumb. A left
// press moves the thumb straight to the mouse (click seek) and drags it; every
// press, move and release goes to the owner's callback, which reads the public
// press flags to learn that a seek or a volume change is finished.
#include <list>
#include <memory>
#include <vector>

#include "platform/ui/wnd.h"

struct SpanNode;
class CPlsySlider;

#ifndef WM_CAPTURECHANGED
#define WM_CAPTURECHANGED 0x0215u
#endif
#define TBS_VERT 0x0002u

// (message, key flags, packed client point, slider, user value).
typedef void (*SliderMouseCallback)(UINT message, UINT keyFlags, LPARAM point, CPlsySlider* slider, void* user);

inline constexpr COLORREF kSliderBack = RGB(16, 16, 16);
inline constexpr COLORREF kSliderRecorded = RGB(118, 234, 247);
inline constexpr COLORREF kSliderMissing = RGB(118, 0, 0);
inline constexpr COLORREF kSliderThumb = RGB(125, 125, 125);

class CPlsySlider : public vyx::ui::Wnd {
 public:
  CPlsySlider();
  ~CPlsySlider() override;

  // Takes over a control of a dialog template and paints it from then on.
  bool SubclassDlgItem(UINT id, vyx::ui::Wnd* parent);

  void EnableClickSeek(bool enable) { m_bClickSeek = enable ? 1 : 0; }
  bool IsClickSeek() const { return m_bClickSeek != 0; }
  // Keeps copies of the non-null nodes; the caller's list is not kept.
  void SetSpans(const std::list<SpanNode*>* spans);
  void SetSpans(const std::vector<SpanNode>& spans);
  void ClearSpans();
  size_t SpanCount() const { return m_spans.size(); }
  void SetMouseCallback(SliderMouseCallback fn, void* user) {
    m_pfnCallback = fn;
    m_pCallbackUser = user;
  }

  // --- the trackbar -----------------------------------------------------------
  void SetRange(int lo, int hi, bool redraw = true);
  void SetRangeMax(int hi, bool redraw = true) { SetRange(m_min, hi, redraw); }
  int GetRangeMin() const { return m_min; }
  int GetRangeMax() const { return m_max; }
  // Kept inside the range.
  void SetPos(int pos);
  int GetPos() const { return m_pos; }
  void SetPageSize(int page) { m_page = page; }
  int GetPageSize() const { return m_page; }
  void SetStyle(UINT style) { m_style = style; }
  RECT GetChannelRect() const;
  RECT GetThumbRect() const;

  // Sets the position from a client point; true when it changed.
  bool PosFromPoint(const POINT* pt);
  // Paints the whole control into dc (client size).
  void PaintTo(HDC dc);

  // The press state the owner's callback reads.
  BYTE m_bDragging = 0;
  BYTE m_bMoved = 0;

  // The mouse handlers (public so that the owner's tests can drive them).
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;
  void OnMouseMove(UINT flags, POINT pt) override;
  // The mouse was taken away in the middle of a press: it ends as a release.
  void OnCaptureChanged();
  // Arrows, Page Up/Down, Home and End move the thumb as on any trackbar
  // (only while click seek is on and no press is in progress); a move is
  // reported as a finished press would be. True when the key was one of them.
  bool OnTrackbarKey(UINT vk);
  BOOL PreTranslateMessage(vyx::ui::MSG* msg) override;

 protected:
  void OnPaint(HDC dc) override;
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnKillFocus() override;

 private:
  void Report(UINT msg, UINT flags, POINT pt);
  SIZE ClientSize() const;

  BYTE m_bClickSeek = 1;
  SliderMouseCallback m_pfnCallback = nullptr;
  void* m_pCallbackUser = nullptr;
  std::list<std::unique_ptr<SpanNode>> m_spans;
  int m_min = 0;
  int m_max = 100;
  int m_pos = 0;
  int m_page = 1;
  UINT m_style = 0;
  bool m_inButtonUp = false;
  POINT m_lastPoint{0, 0};
  std::unique_ptr<QObject> m_grabWatch;
};
