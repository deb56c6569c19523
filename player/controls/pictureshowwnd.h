#pragma once
// CPictureShowWnd: a small borderless popup that shows a picture file beside
// a list cell, in a speech-bubble shape whose point touches the cell at the
// height of the mouse cursor, on a light blue ground.
#include <array>
#include <string>

#include "platform/base/wintypes.h"
#include "platform/ui/wnd.h"
#include "platform/window/picture.h"

inline constexpr COLORREF kPictureShowBack = RGB(74, 186, 223);  // 0xDFBA4A

// Where the popup goes for a picture of w x h beside `cell` with the cursor at
// `cursor` (screen coordinates): to the right of the cell, centred on the
// cursor's height, never above the screen's top, moved up when it would pass
// the screen's bottom.
RECT PictureShowRect(const RECT& cell, POINT cursor, int picWidth, int picHeight, int screenHeight);
// The bubble outline in the popup's client coordinates (client rectangle
// `client`; the cell's right edge and the cursor converted to client
// coordinates): the point at (cellRight, cursorY), 40 pixels high at its
// base, 20 wide.
std::array<POINT, 7> PictureShowOutline(const RECT& client, int cellRight, int cursorY);

class CPictureShowWnd : public vyx::ui::Wnd {
 public:
  CPictureShowWnd();
  ~CPictureShowWnd() override;

  // Makes the hidden popup window.
  bool CreatePopup();
  // Loads the picture (an empty path keeps the last one), places and shapes
  // the window beside `cell` (screen coordinates) at the cursor's height.
  // Does not show it.
  void ShowPicture(const std::string& path, const RECT& cell);
  // As ShowPicture, with the cursor position given (tests).
  void ShowPictureAt(const std::string& path, const RECT& cell, POINT cursor);

  int PictureWidth() const { return m_nPicWidth; }
  int PictureHeight() const { return m_nPicHeight; }
  bool HasPicture() const { return m_bitmap.width > 0; }
  const RECT& PictureRect() const { return m_rcPicture; }
  const std::array<POINT, 7>& Outline() const { return m_outline; }

 protected:
  void OnPaint(HDC dc) override;
  BOOL OnEraseBkgnd(HDC) override { return TRUE; }

 private:
  void LoadPicture();

  int m_nPicWidth = 0;
  int m_nPicHeight = 0;
  vyx::Picture m_bitmap;
  std::string m_strPath;
  RECT m_rcPicture{};
  RECT m_rcWindow{};
  std::array<POINT, 7> m_outline{};
};
