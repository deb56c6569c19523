#include "player/app/msgbox.h"

#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <algorithm>

#include "platform/ui/app.h"
#include "player/app/resource.h"

CMsgBox::CMsgBox(vyx::ui::Wnd* parent) : vyx::ui::Dialog(IDD_MSGBOX, parent) { SetBackgroundColor(RGB(215, 223, 242)); }

CMsgBox::~CMsgBox() {
  m_btnOK.DestroyWindow();
  DestroyWindow();
}

BOOL CMsgBox::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  m_btnOK.SubclassDlgItem(IDOK, this);
  StylePlayerButton(m_btnOK);
  if (QWidget* text = GetDlgItem(IDC_MSG_TEXT))
    text->setStyleSheet("QLabel { color: black; background: transparent; }");
  return TRUE;
}

namespace {
// The notice's layout: the text with a margin at each side, and "确定"
// centred under it. The text keeps one line up to the widest box; longer
// texts wrap at that width and the box grows downwards.
constexpr int kMargin = 16;
constexpr int kNarrowestText = 248;
constexpr int kWidestText = 560;
constexpr int kTwoLines = 40;
constexpr int kButtonGap = 20;
constexpr int kBottomMargin = 18;
}  // namespace

void CMsgBox::FitToText(const std::string& text) {
  auto* label = qobject_cast<QLabel*>(GetDlgItem(IDC_MSG_TEXT));
  QWidget* ok = GetDlgItem(IDOK);
  QWidget* box = widget();
  if (!label || !ok || !box) return;
  const QString t = vyx::ui::FromUtf8(text);
  // A few pixels beyond the advance, as the label's own wrapping measures
  // glyph bounds, not advances.
  const int textWidth = QFontMetrics(label->font()).horizontalAdvance(t) + 4;
  const int labelWidth = std::clamp(textWidth, kNarrowestText, kWidestText);
  label->setText(t);
  const int labelHeight = std::max(kTwoLines, label->heightForWidth(labelWidth));
  label->setGeometry(kMargin, kMargin, labelWidth, labelHeight);
  const int width = labelWidth + 2 * kMargin;
  ok->move((width - ok->width()) / 2, kMargin + labelHeight + kButtonGap);
  box->resize(width, ok->y() + ok->height() + kBottomMargin);
}

void CMsgBox::ShowMessage(const std::string& text, vyx::ui::Wnd* over) {
  FitToText(text);
  const RECT own = GetClientRect();
  const int w = own.Width();
  const int h = own.Height();
  RECT area;
  if (over && over->IsWindowCreated()) {
    area = over->GetWindowRect();
  } else {
    const SIZE s = vyx::ui::GetScreenSize();
    area = RECT{0, 0, s.cx, s.cy};
  }
  const int x = area.Width() / 2 + area.left - w / 2;
  const int y = area.Height() / 2 + area.top - h / 2;
  SetWindowPos(x, y);
  SetDlgItemText(IDC_MSG_TEXT, text);
  ShowWindow(SW_SHOW);
  // A notice already open may lie behind the window that tells the new one.
  if (QWidget* box = widget()) {
    box->raise();
    box->activateWindow();
  }
}

void CMsgBox::AddMessage(const std::string& text, vyx::ui::Wnd* over) {
  const std::string shown = IsWindowVisible() ? GetText() : std::string();
  if (shown.empty()) return ShowMessage(text, over);
  // Line by line, so that one notice's text is not taken for part of another's.
  size_t from = 0;
  while (from <= shown.size()) {
    const size_t end = std::min(shown.find('\n', from), shown.size());
    if (shown.compare(from, end - from, text) == 0) return ShowMessage(shown, over);
    from = end + 1;
  }
  ShowMessage(shown + "\n" + text, over);
}

std::string CMsgBox::GetText() const { return GetDlgItemText(IDC_MSG_TEXT); }
