/*
 * Sets up the about box: its background colour and its OK button in the player's button style.
 */
#include "player/app/childdialogs.h"

#include "platform/gdi/dc.h"

CAboutDlg::CAboutDlg(vyx::ui::Wnd* parent) : vyx::ui::Dialog(IDD_ABOUTBOX, parent) {
  SetBackgroundColor(RGB(215, 224, 242));
}

BOOL CAboutDlg::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  m_btnOK.SubclassDlgItem(IDOK, this);
  StylePlayerButton(m_btnOK);
  return TRUE;
}
