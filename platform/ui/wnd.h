#pragma once
// The player's window layer over Qt Widgets.
//
// A Wnd is one window of the player: a Qt widget registered in the
// process-wide window registry, so that its HWND works with PostMessage and
// SendMessage from any thread (delivered on the Qt thread). Qt's events become
// window messages that go through the registry's hooks to WindowProc, which
// calls the handlers (OnSize, OnTimer, OnPaint, OnLButtonDown, OnCommand, ...)
// and the handlers added with OnMessage for private messages.
//
// Painting: a window that paints itself gets WM_ERASEBKGND and then WM_PAINT
// with a vyx::Dc of its client size as wParam (an HDC); the widget shows what
// was drawn. Pictures presented to the HWND (PresentPicture) are drawn over it.
//
// Controls: every widget may carry a control id; GetDlgItem finds the widget
// with an id among a window's descendants. A Wnd may also take over a widget
// that a dialog template made (SubclassDlgItem), so that an owner-drawn
// control paints and handles the widget's events.
//
// Keyboard and mouse input first passes PreTranslateMessage of the window
// that gets it and of every ancestor window; any of them may swallow it.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "platform/base/wintypes.h"
#include "platform/ui/winmsg.h"
#include "platform/window/picture.h"
#include "platform/window/window.h"

class QWidget;
class QObject;
class QDialog;
class QTimer;

namespace vyx::ui {

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class WndTarget;
class WndEventFilter;

class Wnd {
 public:
  Wnd();
  virtual ~Wnd();
  Wnd(const Wnd&) = delete;
  Wnd& operator=(const Wnd&) = delete;

  // --- creation -------------------------------------------------------------
  // A plain window: a child of `parent` at `rc` (client coordinates of the
  // parent), or a top-level window when parent is null (rc in screen
  // coordinates). WM_CREATE is dispatched before it returns.
  bool CreateEx(Wnd* parent, UINT id, const RECT& rc, bool visible = true, const std::string& text = {});
  // Takes over the control `id` of `parent` (made by its dialog template).
  bool SubclassDlgItem(UINT id, Wnd* parent);
  // Takes over a widget made elsewhere.
  bool Attach(QWidget* widget, UINT id = 0);
  // WM_DESTROY, then the handle goes away and the widget is deleted (a taken
  // over widget is left to its owner).
  void DestroyWindow();

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  QWidget* widget() const;
  bool IsWindowCreated() const { return m_hWnd != nullptr; }
  Wnd* GetParent() const;
  UINT GetDlgCtrlID() const;
  static Wnd* FromHandle(HWND hwnd);
  static Wnd* FromWidget(const QWidget* widget);

  // --- controls ---------------------------------------------------------------
  QWidget* GetDlgItem(UINT id) const;
  void SetDlgItemText(UINT id, const std::string& text);
  std::string GetDlgItemText(UINT id) const;
  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;
  void SetToolTip(const std::string& text);

  // --- geometry and visibility ---------------------------------------------
  RECT GetClientRect() const;
  // Rectangle in screen coordinates: where the window stands (for a top-level
  // window, the corner of its frame) and its size.
  RECT GetWindowRect() const;
  // Position and size: client coordinates of the parent (screen for a
  // top-level window).
  void MoveWindow(const RECT& rc, bool repaint = true);
  void MoveWindow(int x, int y, int w, int h, bool repaint = true) { MoveWindow(RECT{x, y, x + w, y + h}, repaint); }
  // Moves without resizing.
  void SetWindowPos(int x, int y);
  void ShowWindow(int cmd);
  bool IsWindowVisible() const;
  bool IsIconic() const;
  bool IsZoomed() const;
  // Where a top-level window's client area stands when the window is not
  // maximised (screen coordinates) and whether it is maximised: what a
  // full-screen step saves and gives back. The client area, not the frame:
  // a window made anew has no frame yet, and a frame position given back to
  // it would move it by the frame's size each time.
  struct Placement {
    RECT normal;
    bool maximized = false;
  };
  Placement GetWindowPlacement() const;
  void SetWindowPlacement(const Placement& placement);
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const;
  // Centres over `over` (the parent, or the screen when there is none).
  void CenterWindow(Wnd* over = nullptr);
  void ClientToScreen(POINT* pt) const;
  void ClientToScreen(RECT* rc) const;
  void ScreenToClient(POINT* pt) const;
  void Invalidate(bool erase = true);
  void UpdateWindow();
  void SetFocus();
  void SetCapture();
  void ReleaseCapture();
  // Frameless and top-most switches, for full screen.
  void SetFrameless(bool frameless);
  void SetTopMost(bool topMost);
  bool IsFrameless() const;

  // --- timers -----------------------------------------------------------------
  // Starts (or restarts) timer `id`; WM_TIMER with the id every `ms`.
  UINT SetTimer(UINT id, UINT ms);
  bool KillTimer(UINT id);
  bool HasTimer(UINT id) const;

  // --- messages ---------------------------------------------------------------
  LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0);
  BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0);
  using Handler = std::function<LRESULT(WPARAM, LPARAM)>;
  // Message-map entry: `msg` goes to `handler` instead of the default.
  void OnMessage(UINT msg, Handler handler);
  // Command-map entry: WM_COMMAND with this id runs `handler`.
  void OnCommandId(UINT id, std::function<void()> handler);

  // Accept files dropped from the desktop (WM_DROPFILES).
  void DragAcceptFiles(bool accept = true);

  // Pictures presented through the registry, drawn over the painting.
  void ClearPresented();
  bool HasPresented() const;

  // The window procedure: the message map, then the handlers below.
  virtual LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp);
  virtual LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp);
  // Input before it is dispatched; TRUE swallows it.
  virtual BOOL PreTranslateMessage(MSG* msg);

 protected:
  // --- handlers ---------------------------------------------------------------
  virtual int OnCreate() { return 0; }
  virtual void OnSize(UINT type, int cx, int cy);
  virtual void OnTimer(UINT id);
  // TRUE when the background is erased. The default leaves it (black).
  virtual BOOL OnEraseBkgnd(HDC dc);
  virtual void OnPaint(HDC dc);
  virtual void OnLButtonDown(UINT flags, POINT pt);
  virtual void OnLButtonUp(UINT flags, POINT pt);
  virtual void OnLButtonDblClk(UINT flags, POINT pt);
  virtual void OnRButtonDown(UINT flags, POINT pt);
  virtual void OnRButtonUp(UINT flags, POINT pt);
  virtual void OnMouseMove(UINT flags, POINT pt);
  virtual void OnMouseLeave();
  virtual void OnKeyDown(UINT key, UINT repeat, UINT flags);
  virtual void OnKeyUp(UINT key, UINT repeat, UINT flags);
  // WM_COMMAND: the command map, else FALSE.
  virtual BOOL OnCommand(WPARAM wp, LPARAM lp);
  virtual void OnClose();
  virtual void OnDestroy() {}
  virtual void OnDropFiles(const std::vector<std::string>& files);
  virtual void OnSetFocus() {}
  virtual void OnKillFocus() {}
  virtual void OnEnable(bool enabled);
  virtual void OnShowWindow(bool show);

  // Whether the window paints itself (WM_ERASEBKGND/WM_PAINT through a Dc).
  // Plain windows do; a taken-over control only when its class says so.
  void SetSelfPainted(bool on) { m_selfPainted = on; }
  bool IsSelfPainted() const { return m_selfPainted; }

  // Makes the widget for CreateEx (a plain widget by default).
  virtual QWidget* MakeWidget(QWidget* parent);
  // Registers the widget as this window (used by CreateEx and dialogs).
  bool Bind(QWidget* widget, UINT id, bool owned);

 private:
  friend class WndTarget;
  friend class WndEventFilter;
  friend class Dialog;
  void Unbind();
  void PaintNow();

  HWND m_hWnd = nullptr;
  struct State;
  std::unique_ptr<State> m_state;
  bool m_selfPainted = true;
  std::map<UINT, Handler> m_handlers;
  std::map<UINT, std::function<void()>> m_commands;
};

// Set on a top-level widget while a change of its window flags hides and
// re-makes it: a modal dialog keeps its loop running through that hide.
inline constexpr char kRemakingWindowProperty[] = "vyxRemaking";

// A pop-up menu or a modal dialog is about to take the mouse: the window under
// the pointer and the one holding the mouse get WM_CANCELMODE, so that no
// hover or press stays on them.
void CancelMouseMode();

// Runs PreTranslateMessage of the window under `widget` and its ancestors up to
// its top-level window; TRUE when one of them swallowed the message.
BOOL RoutePreTranslate(QWidget* widget, MSG* msg);

// UTF-8 helpers for Qt strings.
std::string ToUtf8(const QString& s);
QString FromUtf8(const std::string& s);

}  // namespace vyx::ui
