#include "msgbox.h"

#include <QWidget>

#include "platform/ui/app.h"
#include "resource.h"

CMsgBox::CMsgBox(vyx::ui::Wnd* parent) : vyx::ui::Dialog(IDD_MSGBOX, parent) {
  SetBackgroundColor(RGB(215, 223, 242));
}

CMsgBox::~CMsgBox() {
  m_btnOK.DestroyWindow();
  DestroyWindow();
}

BOOL CMsgBox::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  m_btnOK.SubclassDlgItem(IDOK, this);
  StylePlayerButton(m_btnOK);
  if (QWidget* text = GetDlgItem(IDC_MSG_TEXT)) text->setStyleSheet("QLabel { color: black; background: transparent; }");
  return TRUE;
}

void CMsgBox::ShowMessage(const std::string& text, vyx::ui::Wnd* over) {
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
}

std::string CMsgBox::GetText() const { return GetDlgItemText(IDC_MSG_TEXT); }
