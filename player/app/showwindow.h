#pragma once
// CShowWindow: one of the 16 panes of the split view. It frames its video
// window, shows a caption under it, draws a border (cyan when selected) and
// reports clicks to the split view and the play control bar.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "player/app/videowindow.h"

class CDecSpliiterWnd;
class CTimeSpanRec;

inline constexpr COLORREF kPaneNormalBorder = RGB(56, 66, 99);
inline constexpr COLORREF kPaneSelectedBorder = RGB(0, 255, 255);

class CShowWindow : public vyx::ui::Dialog {
 public:
  explicit CShowWindow(vyx::ui::Wnd* parent = nullptr);
  ~CShowWindow() override;

  // Border of the pane in a colour; none in the one-pane layout.
  void DrawBorder(COLORREF colour);
  void DrawNormalBorder() { DrawBorder(m_crNormal); }
  void SetCaption(const std::string& text);
  // Captions from longest to shortest: the pane shows the longest that fits
  // its width, now and after every resize (the last one cut at its end).
  void SetCaptionForms(std::vector<std::string> forms);
  // The full caption, and what the label shows of it.
  std::string GetCaption() const;
  std::string ShownCaption() const;

  // The colour the border shows now (0xFFFFFFFF when none is drawn).
  COLORREF BorderColour() const;

  void SetSelected(bool selected) { m_bSelected = selected ? 1 : 0; }
  bool IsSelected() const { return m_bSelected != 0; }
  void SetIndex(int index) { m_nIndex = index; }
  int GetIndex() const { return m_nIndex; }
  void SetSplitter(CDecSpliiterWnd* split) { m_pSplitter = split; }
  CDecSpliiterWnd* GetSplitter() const { return m_pSplitter; }
  // The span the pane plays in synchronised disk replay: a copy shared with
  // the play control's slot, never the searching dialog's own span.
  void SetSpanRec(std::shared_ptr<const CTimeSpanRec> rec) { m_pSpanRec = std::move(rec); }
  const CTimeSpanRec* GetSpanRec() const { return m_pSpanRec.get(); }
  const std::shared_ptr<const CTimeSpanRec>& SpanRec() const { return m_pSpanRec; }

  // The pane's click and double click (the video window forwards its own).
  void OnPaneLButtonDown();
  void OnPaneDoubleClick();

  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(vyx::ui::MSG* msg) override;

  CVideoWindow m_videoWnd;

 protected:
  void OnSize(UINT type, int cx, int cy) override;
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnPaint(HDC dc) override;
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnLButtonDblClk(UINT flags, POINT pt) override;
  void OnCancel() override {}
  void OnOK() override {}

 private:
  BYTE m_bSelected = 0;
  int m_nIndex = 0;
  int m_nBorderWidth = 1;
  COLORREF m_crNormal = kPaneNormalBorder;
  COLORREF m_crSelected = kPaneSelectedBorder;
  COLORREF m_crBorder = kPaneNormalBorder;
  CDecSpliiterWnd* m_pSplitter = nullptr;
  std::shared_ptr<const CTimeSpanRec> m_pSpanRec;
  std::vector<std::string> m_captionForms;

  void FitCaption();
};
