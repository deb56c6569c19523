#pragma once
// CChlButton: the bitmap push button of the play bar. It paints one of four
// bitmaps by the button's state (normal, pressed, mouse over, disabled), in
// one of four paint styles: plain (1 and 4), latching (2) and toggling (3).
// Bitmaps come from the program's resources by id.
#include <functional>
#include <string>
#include <vector>

#include "player/controls/ownerdrawnbutton.h"
#include "platform/window/picture.h"

class CChlButton : public COwnerDrawnButton {
 public:
  CChlButton();
  ~CChlButton() override;

  void SetStateBitmaps(UINT idNormal, UINT idPressed, UINT idHover, UINT idDisabled, UINT idReserved, short drawMode,
                       short drawEdge, short margin, int paintStyle);
  void SetTipText(const std::string& text);
  std::string GetTipText() const { return m_tip; }

  // Paints the item as the record tells.
  void DrawItem(DRAWITEMSTRUCT* dis) override;

  // Where each tile of a tiled bitmap goes: destination and source rectangles.
  struct Tile {
    RECT to;
    RECT from;
  };
  static std::vector<Tile> TileRects(SIZE bitmap, const RECT& target);

  // Bitmaps by resource id; tests put their own loader here (nullptr restores).
  using Loader = std::function<const vyx::Picture*(UINT id)>;
  static void SetBitmapLoader(Loader loader);

  // Read-outs of the state.
  int PaintStyle() const { return m_nPaintStyle; }
  short DrawMode() const { return m_nDrawMode; }
  short Margin() const { return m_nMargin; }
  int DrawEdgeFlag() const { return m_bDrawEdge; }
  bool IsHover() const { return m_bHover != 0; }
  bool IsLatched() const { return m_bLatched != 0; }
  UINT IdNormal() const { return m_nIdNormal; }
  UINT IdPressed() const { return m_nIdPressed; }
  UINT IdHover() const { return m_nIdHover; }
  UINT IdDisabled() const { return m_nIdDisabled; }
  const vyx::Picture* NormalBitmap() const { return m_bmpNormal; }
  const vyx::Picture* DisabledBitmap() const { return m_bmpDisabled; }
  int LoadCount() const { return m_loads; }
  COLORREF FaceColour() const { return m_crFace; }

  void OnMouseMove(UINT flags, POINT pt) override;
  void OnMouseLeave() override;
  void OnLButtonDown(UINT flags, POINT pt) override;

 protected:
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnKillFocus() override;

 private:
  const vyx::Picture* Load(UINT id);
  void Put(HDC dc, const vyx::Picture* bmp, const RECT& target) const;

  std::string m_tip;
  const vyx::Picture* m_bmpNormal = nullptr;
  const vyx::Picture* m_bmpPressed = nullptr;
  const vyx::Picture* m_bmpHover = nullptr;
  const vyx::Picture* m_bmpDisabled = nullptr;
  short m_nMargin = 0;
  COLORREF m_crCaption;
  COLORREF m_crFace;
  int m_bDrawEdge = 0;
  short m_nDrawMode = 1;
  BYTE m_bHover = 0;
  int m_nPaintStyle = 0;
  UINT m_nIdNormal = 0;
  UINT m_nIdPressed = 0;
  UINT m_nIdHover = 0;
  UINT m_nIdDisabled = 0;
  BYTE m_bLatched = 0;
  int m_loads = 0;
};
