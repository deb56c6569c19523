#pragma once
// CVideoWindow: the surface inside a pane that the playback engine plays
// into. While nothing plays it shows an idle picture; it carries the pane's
// context menu and the pane's busy/free state.
#include <string>

#include "platform/ui/dialog.h"

class CShowWindow;

class CVideoWindow : public vyx::ui::Dialog {
 public:
  explicit CVideoWindow(vyx::ui::Wnd* parent = nullptr);
  ~CVideoWindow() override;

  // Repaints only when the text changes (at most 63 bytes are kept, cut
  // between characters).
  void SetText(const char* text);
  const std::string& GetText() const { return m_text; }
  void SetState(int state) { m_state = state; }
  int GetState() const { return m_state; }
  void SetPane(CShowWindow* pane) { m_pane = pane; }
  int RepaintRequests() const { return m_repaints; }

  // Which idle picture the window shows for a layout (bitmap id).
  static UINT IdlePictureFor(int layoutCount);
  // Paints the idle picture of a layout into a device context.
  static void PaintIdle(HDC dc, int layoutCount);

  BOOL PreTranslateMessage(vyx::ui::MSG* msg) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 protected:
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnPaint(HDC dc) override;
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;
  void OnLButtonDblClk(UINT flags, POINT pt) override;
  void OnRButtonDown(UINT flags, POINT pt) override;
  void OnRButtonUp(UINT flags, POINT pt) override;
  void OnCancel() override {}
  void OnOK() override {}

 private:
  LRESULT OnPaneStopped(WPARAM, LPARAM);
  void ShowPaneMenu();

  std::string m_text;
  int m_state = 0;
  CShowWindow* m_pane = nullptr;
  int m_repaints = 0;
};
