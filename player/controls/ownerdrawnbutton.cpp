/*
 * Attaches a dialog's button to this object and makes it paint itself and follow the mouse. On
 * each paint, it builds an owner-draw record from the push button's state and passes it to the
 * derived class's DrawItem.
 */
#include "player/controls/ownerdrawnbutton.h"

#include <QPushButton>
#include <QWidget>

bool COwnerDrawnButton::SubclassDlgItem(UINT id, vyx::ui::Wnd* parent) {
  // PreSubclassWindow runs only when attaching succeeds.
  if (!vyx::ui::Wnd::SubclassDlgItem(id, parent)) return false;
  PreSubclassWindow();
  return true;
}

void COwnerDrawnButton::PreSubclassWindow() {
  SetSelfPainted(true);
  if (QWidget* w = widget()) {
    w->setAttribute(Qt::WA_Hover);
    w->setMouseTracking(true);
    w->update();
  }
}

void COwnerDrawnButton::OnPaint(HDC dc) {
  if (!dc) return;
  auto* b = qobject_cast<QPushButton*>(widget());
  DRAWITEMSTRUCT dis;
  dis.CtlType = ODT_BUTTON;
  dis.CtlID = GetDlgCtrlID();
  dis.itemAction = ODA_DRAWENTIRE;
  // The pressed state comes from QPushButton::isDown, so a widget that is not a QPushButton never
  // reports ODS_SELECTED.
  dis.itemState = ((b && b->isDown()) ? ODS_SELECTED : 0u) | ((widget() && widget()->hasFocus()) ? ODS_FOCUS : 0u) |
                  (IsWindowEnabled() ? 0u : ODS_DISABLED);
  dis.hwndItem = GetSafeHwnd();
  dis.hDC = dc;
  dis.rcItem = GetClientRect();
  DrawItem(&dis);
}
