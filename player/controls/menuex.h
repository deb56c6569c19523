#pragma once
// CMenuEx: a flat, dark, owner-drawn pop-up menu. Every entry is drawn with the
// menu's own colours: the selected entry in a sunken frame, disabled entries
// embossed, separators as a two-colour line, a check mark or a toolbar image
// in a box at the left. The pop-ups of the window layer have no border, so
// the menu window is exactly as large as its entries.
//
// Used as a local object: create, append, colour, InitOwnerDraw, track.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/menu.h"
#include "platform/window/picture.h"

class CToolBarEx;

struct tagMENUITEM {
  std::string text;
  UINT id = 0;     // 0 separator, 0xFFFFFFFF an entry that opens a submenu
  int image = -1;  // index in the menu's image list
  int offset = -1;
};

class CMenuEx : public vyx::ui::Menu {
 public:
  CMenuEx();
  ~CMenuEx() override;

  void SetBackColor(COLORREF c) { m_crBackground = c; }
  void SetTextColor(COLORREF c) { m_crText = c; }
  void SetSelectedTextColor(COLORREF c) { m_crSelectedText = c; }

  // On the first call only: loads the toolbar's images (when a toolbar is
  // given) and makes every entry of `menu` and its submenus owner-drawn.
  void InitOwnerDraw(vyx::ui::Menu* menu, UINT bitmapId, CToolBarEx* toolBar);
  void ChangeStyle(vyx::ui::Menu* menu, CToolBarEx* toolBar);

  void MeasureItem(MEASUREITEMSTRUCT* mis) override;
  void DrawItem(DRAWITEMSTRUCT* dis) override;

  SIZE ImageSize() const { return m_szImage; }
  int SeparatorHeight() const { return m_nSeparatorHeight; }
  size_t ItemRecordCount() const { return m_items.size(); }

 private:
  // The entry's text rectangle: the left box and its gap, then a margin of
  // kTextMargin on every side.
  static constexpr int kTextMargin = 2;
  int TextLeft() const { return 6 + m_szImage.cx + kTextMargin; }
  void DrawEmbossed(HDC dc, const std::string& text, const RECT& rc);

  int m_nSeparatorHeight = 10;
  int m_bInitialised = 0;
  std::vector<std::unique_ptr<tagMENUITEM>> m_items;
  COLORREF m_crBackground;
  COLORREF m_crSelectedText;
  const vyx::Picture* m_imageList = nullptr;
  COLORREF m_crText;
  SIZE m_szImage{16, 15};
};
