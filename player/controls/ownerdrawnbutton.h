#pragma once
// What the player's owner-drawn push buttons share: taking over a button of a
// dialog template so that it paints itself and follows the mouse, and a paint
// that hands DrawItem the item record of an owner-drawn button (ODS_SELECTED
// while held down, ODS_FOCUS, ODS_DISABLED, the client rectangle).
#include "platform/ui/wnd.h"

class COwnerDrawnButton : public vyx::ui::Wnd {
 public:
  // Attaches to the button `id` of `parent` and makes it owner-drawn.
  bool SubclassDlgItem(UINT id, vyx::ui::Wnd* parent);

  // Paints the item as the record tells.
  virtual void DrawItem(DRAWITEMSTRUCT* dis) = 0;

 protected:
  // Runs once the button is attached; from here on it paints itself.
  virtual void PreSubclassWindow();
  void OnPaint(HDC dc) override;
};
