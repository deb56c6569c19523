#pragma once
// Owner-drawn controls in the control tests: a dialog to host them and
// painting one into a picture of its own.
#include <memory>

#include "platform/gdi/dc.h"
#include "platform/ui/dialog.h"

namespace ownerdraw {

constexpr COLORREF kBackground = RGB(1, 2, 3);  // what a Paint picture starts as

// A dialog of the given template.
template <UINT Template>
class Host : public vyx::ui::Dialog {
 public:
  Host() : vyx::ui::Dialog(Template) {}
};

// Paints button `b` for an item state over `rc` into a fresh Dc of that size.
template <class Button>
std::unique_ptr<vyx::Dc> PaintButton(Button& b, UINT state, const RECT& rc) {
  auto dc = std::make_unique<vyx::Dc>(rc.Width(), rc.Height(), kBackground);
  DRAWITEMSTRUCT dis;
  dis.CtlType = ODT_BUTTON;
  dis.itemState = state;
  dis.hDC = dc.get();
  dis.rcItem = rc;
  b.DrawItem(&dis);
  return dc;
}

}  // namespace ownerdraw
