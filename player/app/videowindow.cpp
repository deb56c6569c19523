/*
 * The video surface inside one pane. Erasing paints black plus an idle picture chosen by the
 * splitter's layout, while the engine draws the picture itself. Mouse presses are forwarded to the
 * owning pane, and releasing the right button opens the pane menu, whose commands go to the main
 * dialog's play bar. The window keeps a caption text with a repaint-request counter and a state
 * number; a pane-stopped message resets the state and clears the pane's caption and span.
 */
#include "player/app/videowindow.h"

#include <QCursor>

#include "player/app/decspliiterwnd.h"
#include "player/controls/menuex.h"
#include "platform/base/debuglog.h"
#include "platform/gdi/dc.h"
#include "platform/ui/app.h"
#include "player/app/playctrl.h"
#include "player/app/resource.h"
#include "player/app/showwindow.h"
#include "player/app/vyxplaydlg.h"

CVideoWindow::CVideoWindow(vyx::ui::Wnd* parent) : vyx::ui::Dialog(IDD_VIDEOWINDOW, parent) {
  // WM_PANE_STOPPED is routed to OnPaneStopped.
  OnMessage(WM_PANE_STOPPED, [this](WPARAM wp, LPARAM lp) { return OnPaneStopped(wp, lp); });
}

CVideoWindow::~CVideoWindow() { DestroyWindow(); }

void CVideoWindow::SetText(const char* text) {
  std::string t = text ? text : "";
  // Worked example: for a 64-byte text whose 3-byte character covers bytes 62 to 64, t[63] is a
  // continuation byte (top bits 10), so cut moves back to 62 and the whole character is dropped.
  if (t.size() > 63) {
    // At most 63 bytes, never half a character.
    size_t cut = 63;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    t.resize(cut);
  }
  // An unchanged text does nothing, so the counter counts only real changes.
  if (t == m_text) return;
  m_text = t;
  ++m_repaints;
  Invalidate();
}

// A layout of 1 gets the large picture, stretched over the whole client area; every other layout
// gets the small one, centred at its own size.
UINT CVideoWindow::IdlePictureFor(int layoutCount) { return layoutCount == 1 ? IDB_IDLE_LARGE : IDB_IDLE_SMALL; }

void CVideoWindow::PaintIdle(HDC dc, int layoutCount) {
  const RECT c{0, 0, dc->width(), dc->height()};
  dc->fillRect(c, RGB(0, 0, 0));
  const UINT id = IdlePictureFor(layoutCount);
  const vyx::Picture* pic = vyx::ui::LoadBitmapResource(id);
  if (!pic) return;
  if (id == IDB_IDLE_LARGE) {
    dc->drawPicture(c, pic->view(), RECT{0, 0, pic->width, pic->height});
  } else {
    // Half-differences of the sizes; they go negative when the picture is larger than the window.
    const int x = c.Width() / 2 - pic->width / 2;
    const int y = c.Height() / 2 - pic->height / 2;
    dc->drawPicture(x, y, pic->view());
  }
}

BOOL CVideoWindow::OnEraseBkgnd(HDC dc) {
  if (!dc) return TRUE;
  // Without a pane or a splitter there is no layout to choose from, so the window is only painted
  // black.
  if (m_pane && m_pane->GetSplitter()) {
    PaintIdle(dc, m_pane->GetSplitter()->GetLayout());
  } else {
    dc->fillRect(GetClientRect(), RGB(0, 0, 0));
  }
  return TRUE;
}

void CVideoWindow::OnPaint(HDC) {
  // The picture comes from the engine (presented into this window) or from
  // the background.
}

void CVideoWindow::OnLButtonDown(UINT flags, POINT pt) {
  if (m_pane) m_pane->OnPaneLButtonDown();
  // Capture is held until OnLButtonUp releases it.
  SetCapture();
  SetFocus();
  vyx::ui::Dialog::OnLButtonDown(flags, pt);
}

void CVideoWindow::OnLButtonUp(UINT flags, POINT pt) {
  ReleaseCapture();
  vyx::ui::Dialog::OnLButtonUp(flags, pt);
}

void CVideoWindow::OnLButtonDblClk(UINT flags, POINT pt) {
  if (m_pane) m_pane->OnPaneDoubleClick();
  vyx::ui::Dialog::OnLButtonDblClk(flags, pt);
}

void CVideoWindow::OnRButtonDown(UINT flags, POINT pt) {
  // A right press selects the pane just as a left press does, so the menu's commands act on this
  // pane.
  if (m_pane) m_pane->OnPaneLButtonDown();
  vyx::ui::Dialog::OnRButtonDown(flags, pt);
}

void CVideoWindow::OnRButtonUp(UINT flags, POINT pt) {
  ShowPaneMenu();
  vyx::ui::Dialog::OnRButtonUp(flags, pt);
}

void CVideoWindow::ShowPaneMenu() {
  POINT at{0, 0};
  // The menu opens at the cursor's screen position, or at 0,0 when there is no widget.
  if (QWidget* w = widget()) {
    QPoint p = QCursor::pos();
    at = POINT{p.x(), p.y()};
    (void)w;
  }
  CMenuEx menu;
  menu.CreatePopupMenu();
  menu.AppendMenu(MF_STRING, ID_PANE_CLOSE, "关闭(&C)");
  menu.AppendMenu(MF_STRING, ID_CLOSE_ALL, "全部关闭(&A)");
  menu.AppendMenu(MF_STRING, ID_PANE_SNAPSHOT, "抓图(&P)");
  menu.AppendMenu(MF_STRING, ID_VIDEO_CONVERT, "转码(&T)");
  menu.AppendMenu(MF_STRING, ID_PANE_CLIP, "剪辑(&C)");
  menu.AppendMenu(MF_STRING, ID_CLIP_PROGRESS, "剪辑进度(&P)");
  menu.AppendMenu(MF_STRING, ID_SETTINGS, "系统设置(&S)");
  menu.SetBackColor(RGB(50, 50, 50));
  menu.SetTextColor(RGB(150, 150, 150));
  menu.SetSelectedTextColor(RGB(255, 255, 255));
  menu.InitOwnerDraw(&menu, 0, nullptr);
  menu.TrackPopupMenu(TPM_RIGHTBUTTON, at.x, at.y, this);
}

BOOL CVideoWindow::OnCommand(WPARAM wp, LPARAM lp) {
  CVYXPlayDlg* dlg = g_pMainDlg;
  // Commands are handled only while the main dialog exists; each handled one returns TRUE without
  // reaching the base class.
  if (dlg) {
    CPlayCtrl& bar = dlg->m_playCtrl;
    switch (LOWORD(wp)) {
      case ID_PANE_CLOSE: bar.OnStop(); return TRUE;
      case ID_CLOSE_ALL: bar.StopAll(); return TRUE;
      case ID_PANE_SNAPSHOT: bar.OnSnapshot(); return TRUE;
      case ID_VIDEO_CONVERT: bar.OnConvert(); return TRUE;
      case ID_PANE_CLIP: bar.OnClip(); return TRUE;
      case ID_CLIP_PROGRESS: dlg->ShowDownloadDlg(); return TRUE;
      case ID_SETTINGS: dlg->ShowSettingsDlg(); return TRUE;
      case ID_FULLSCREEN: dlg->FullScreenOn(); return TRUE;
      default: break;
    }
  }
  return vyx::ui::Dialog::OnCommand(wp, lp);
}

LRESULT CVideoWindow::OnPaneStopped(WPARAM, LPARAM) {
  ClearPresented();
  Invalidate();
  SetState(0);
  if (m_pane) {
    m_pane->SetSpanRec(nullptr);
    m_pane->SetCaption("无视频");
  }
  // The position slider shows the selected pane: another pane's stop leaves it.
  if (g_pMainDlg && m_pane && m_pane->GetSplitter() && m_pane->GetSplitter()->GetSelectedPane() == m_pane->GetIndex())
    g_pMainDlg->m_playCtrl.ClearPositionSpans();
  return 0;
}

BOOL CVideoWindow::PreTranslateMessage(vyx::ui::MSG* msg) {
  // Escape is handled first and is swallowed for both press and release.
  if (ForwardEscapeToMainDlg(msg)) return TRUE;
  if (msg->message == WM_KEYDOWN) {
    // Enter is swallowed. F2 is posted to the main dialog and also goes on to the base class.
    if (msg->wParam == VK_RETURN) return TRUE;
    if (msg->wParam == VK_F2 && g_pMainDlg) g_pMainDlg->PostMessage(msg->message, msg->wParam, msg->lParam);
  }
  return vyx::ui::Dialog::PreTranslateMessage(msg);
}
