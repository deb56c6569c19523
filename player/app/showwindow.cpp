/*
 * Implements a pane of the split view. At init it styles the caption label, creates the child
 * video window and lays both out; on each resize the video window fills the client area above a
 * 15-pixel caption strip and the caption is fitted again. Captions are kept as a list of forms
 * from which the fitting one is shown, cut at its end if even that is too wide. Painting fills
 * black and frames the pane in a colour set by selection and the splitter's layout, and clicks are
 * reported to the splitter and the main dialog's play bar.
 */
#include "player/app/showwindow.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

#include "player/app/decspliiterwnd.h"
#include "platform/gdi/dc.h"
#include "player/app/playctrl.h"
#include "player/app/resource.h"
#include "player/app/vyxplaydlg.h"

CShowWindow::CShowWindow(vyx::ui::Wnd* parent) : vyx::ui::Dialog(IDD_SHOWWINDOW, parent) {}

CShowWindow::~CShowWindow() {
  m_videoWnd.DestroyWindow();
  DestroyWindow();
}

BOOL CShowWindow::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  if (QWidget* label = GetDlgItem(IDC_PANE_CAPTION)) {
    label->setStyleSheet("QLabel { color: rgb(125,125,125); background-color: rgb(60,60,60); }");
    // Mouse events pass through the label to the pane beneath, so a click on the caption selects
    // the pane as well.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  m_videoWnd.SetPane(this);
  m_videoWnd.Create(IDD_VIDEOWINDOW, this);
  m_videoWnd.ShowWindow(SW_SHOW);
  m_videoWnd.SetText("无视频");
  const RECT c = GetClientRect();
  // Lays out once now, since the children were created after any earlier resize.
  OnSize(SIZE_RESTORED, c.Width(), c.Height());
  return TRUE;
}

void CShowWindow::OnSize(UINT type, int cx, int cy) {
  vyx::ui::Dialog::OnSize(type, cx, cy);
  const RECT c{0, 0, cx, cy};
  // Example: a 320x240 pane gives the video window left 1, top 1, right 319, bottom 224, and the
  // caption label y 225 with height 14.
  if (m_videoWnd.IsWindowCreated())
    m_videoWnd.MoveWindow(RECT{c.left + 1, c.top + 1, c.right - 1, c.bottom - 16}, true);
  if (QWidget* label = GetDlgItem(IDC_PANE_CAPTION)) {
    // Only an empty pane gets the no-video caption; a caption already set is kept.
    if (GetDlgItemText(IDC_PANE_CAPTION).empty() && GetCaption().empty()) SetCaption("无视频");
    label->setGeometry(c.left + 1, c.bottom - 15, std::max(0, c.Width() - 2), 14);
    FitCaption();
  }
}

COLORREF CShowWindow::BorderColour() const {
  // In layout 1 no border is drawn, whatever the selection or the colour set by DrawBorder.
  if (m_pSplitter && m_pSplitter->GetLayout() == 1) return 0xFFFFFFFFu;
  // Selection takes precedence over the colour set by DrawBorder.
  return m_bSelected ? m_crSelected : m_crBorder;
}

void CShowWindow::DrawBorder(COLORREF colour) {
  // The border is drawn by the next paint in this colour.
  m_crBorder = colour;
  Invalidate();
}

void CShowWindow::SetCaption(const std::string& text) { SetCaptionForms({text}); }

void CShowWindow::SetCaptionForms(std::vector<std::string> forms) {
  Invalidate();
  m_captionForms = std::move(forms);
  FitCaption();
}

void CShowWindow::FitCaption() {
  auto* label = qobject_cast<QLabel*>(GetDlgItem(IDC_PANE_CAPTION));
  // With no forms, the label keeps whatever text was set on it directly.
  if (!label || m_captionForms.empty()) return;
  const QFontMetrics metrics(label->font());
  // A pixel spare on each side: a text exactly as wide as the label is drawn
  // cut.
  const int width = std::max(0, label->contentsRect().width() - 2);
  auto measure = [&metrics](const std::string& s) { return metrics.horizontalAdvance(QString::fromStdString(s)); };
  const std::string& form = m_captionForms[FittingCaption(m_captionForms, width, measure)];
  // Even the shortest form too wide: cut at the end, the start says what the
  // pane plays.
  const QString text = QString::fromStdString(form);
  SetDlgItemText(IDC_PANE_CAPTION,
                 measure(form) <= width ? form : metrics.elidedText(text, Qt::ElideRight, width).toStdString());
}

std::string CShowWindow::GetCaption() const {
  // Without forms the label's own text stands as the caption.
  return m_captionForms.empty() ? GetDlgItemText(IDC_PANE_CAPTION) : m_captionForms.front();
}

std::string CShowWindow::ShownCaption() const { return GetDlgItemText(IDC_PANE_CAPTION); }

BOOL CShowWindow::OnEraseBkgnd(HDC dc) {
  if (dc) dc->fillRect(GetClientRect(), RGB(0, 0, 0));
  return TRUE;
}

void CShowWindow::OnPaint(HDC dc) {
  if (!dc) return;
  const RECT c = GetClientRect();
  dc->fillRect(c, RGB(0, 0, 0));
  dc->fillRect(RECT{c.left + 1, c.top + 1, c.right - 1, c.bottom - 15}, RGB(0, 0, 0));
  const COLORREF border = BorderColour();
  // The 0xFFFFFFFF value from BorderColour means no frame is drawn.
  if (border != 0xFFFFFFFFu) {
    dc->setPen(border, m_nBorderWidth);
    dc->rectangle(c, nullptr);
  }
}

void CShowWindow::OnPaneLButtonDown() {
  if (m_pSplitter) m_pSplitter->SelectPane(this);
  // The bar is told only once it exists: it gets the splitter's current selection as its slot, the
  // pane's span when there is one, and a posted notice handled after this click.
  if (g_pMainDlg && g_pMainDlg->m_playCtrl.IsWindowCreated()) {
    CPlayCtrl& bar = g_pMainDlg->m_playCtrl;
    if (m_pSplitter) bar.SelectSlot(m_pSplitter->GetSelectedPane());
    if (m_pSpanRec) bar.SetPositionSpans(m_pSpanRec);
    bar.PostMessage(WM_PANE_SELECTED, 0, 0);
  }
}

void CShowWindow::OnPaneDoubleClick() {
  if (m_pSplitter) m_pSplitter->OnPaneDoubleClick(this);
}

void CShowWindow::OnLButtonDown(UINT flags, POINT pt) {
  OnPaneLButtonDown();
  vyx::ui::Dialog::OnLButtonDown(flags, pt);
}

void CShowWindow::OnLButtonDblClk(UINT flags, POINT pt) {
  OnPaneDoubleClick();
  vyx::ui::Dialog::OnLButtonDblClk(flags, pt);
}

BOOL CShowWindow::PreTranslateMessage(vyx::ui::MSG* msg) {
  if (ForwardEscapeToMainDlg(msg)) return TRUE;
  // Enter is swallowed so the pane's dialog handling never acts on it; Escape has already been
  // offered to the main dialog.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) return TRUE;
  return vyx::ui::Dialog::PreTranslateMessage(msg);
}
