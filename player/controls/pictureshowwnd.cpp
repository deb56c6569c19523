/*
 * Shows a picture in a borderless pop-up beside a cell, with an arrow-shaped edge pointing at the
 * cursor. ShowPictureAt loads the file into a Picture, then computes the window rectangle with
 * PictureShowRect and the outline with PictureShowOutline. It moves and masks the window, which
 * OnPaint then fills. CreatePopup must come first; before that the geometry is stored but no
 * window moves.
 */
#include "player/controls/pictureshowwnd.h"

#include <QCursor>
#include <QImage>
#include <QPolygon>
#include <QRegion>
#include <QWidget>

#include "platform/gdi/dc.h"
#include "platform/ui/app.h"

// Places the window right of the cell, centred on the cursor and kept within the screen's top and
// bottom. A 200-high picture with the cursor at y 50 gives top 0 and bottom 220. On a 600-high
// screen with the cursor at y 580, it gives bottom 600 and top 380.
RECT PictureShowRect(const RECT& cell, POINT cursor, int picWidth, int picHeight, int screenHeight) {
  RECT w;
  w.left = cell.right;
  w.right = w.left + picWidth + 40;
  w.top = cursor.y - picHeight / 2 > 0 ? cursor.y - picHeight / 2 : 0;
  w.bottom = w.top + picHeight + 20;
  if (w.bottom > screenHeight) {
    w.bottom = screenHeight;
    w.top = w.bottom - (picHeight + 20);
  }
  return w;
}

// Returns seven points in window coordinates: a 20-pixel arrow from the cell's edge at the
// cursor's height, then a box from 20 pixels right of the cell to the client's right edge.
std::array<POINT, 7> PictureShowOutline(const RECT& client, int cellRight, int cursorY) {
  return {POINT{cellRight, cursorY},          POINT{cellRight + 20, cursorY - 20}, POINT{cellRight + 20, client.top},
          POINT{client.right, client.top},    POINT{client.right, client.bottom},  POINT{cellRight + 20, client.bottom},
          POINT{cellRight + 20, cursorY + 20}};
}

CPictureShowWnd::CPictureShowWnd() = default;

CPictureShowWnd::~CPictureShowWnd() { DestroyWindow(); }

bool CPictureShowWnd::CreatePopup() {
  if (IsWindowCreated()) return true;
  if (!CreateEx(nullptr, 0, RECT{0, 0, 1, 1}, false)) return false;
  if (QWidget* w = widget()) {
    w->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
  }
  ShowWindow(SW_HIDE);
  return true;
}

void CPictureShowWnd::LoadPicture() {
  if (m_strPath.empty()) return;
  m_bitmap = vyx::Picture();
  QImage img;
  // A failed load leaves m_bitmap empty, so OnPaint draws only the background, while the earlier
  // picture's size still sizes the window.
  if (!img.load(vyx::ui::FromUtf8(m_strPath))) return;  // no picture now; the size stays
  img = img.convertToFormat(QImage::Format_ARGB32);
  m_bitmap.reset(img.width(), img.height());
  // Each row is copied separately into the Picture's own stride, 4 bytes per pixel after the
  // conversion to ARGB32.
  for (int y = 0; y < img.height(); ++y)
    std::memcpy(m_bitmap.pixels.data() + static_cast<size_t>(y) * m_bitmap.stride(), img.constScanLine(y),
                static_cast<size_t>(img.width()) * 4);
  m_nPicWidth = img.width();
  m_nPicHeight = img.height();
}

void CPictureShowWnd::ShowPicture(const std::string& path, const RECT& cell) {
  const QPoint p = QCursor::pos();
  ShowPictureAt(path, cell, POINT{p.x(), p.y()});
}

void CPictureShowWnd::ShowPictureAt(const std::string& path, const RECT& cell, POINT cursor) {
  // An empty path keeps the previous one, which is read from disk again.
  if (!path.empty()) m_strPath = path;
  LoadPicture();
  const RECT w = PictureShowRect(cell, cursor, m_nPicWidth, m_nPicHeight, vyx::ui::GetScreenSize().cy);
  m_rcWindow = RECT{0, 0, w.right - w.left, w.bottom - w.top};
  // The picture area leaves 30 pixels on the left for the arrow and 10 on the other sides, which
  // together are the 40 and 20 added to the picture size.
  m_rcPicture = RECT{30, 10, m_rcWindow.right - 10, m_rcWindow.bottom - 10};
  // The outline points are relative to the window's top-left corner.
  m_outline = PictureShowOutline(m_rcWindow, cell.right - w.left, cursor.y - w.top);
  if (!IsWindowCreated()) return;
  MoveWindow(w, true);
  if (QWidget* widgetPtr = widget()) {
    QPolygon poly;
    for (const POINT& pt : m_outline) poly << QPoint(pt.x, pt.y);
    // With odd-even fill the polygon shapes the window, and anything outside the outline is not
    // shown.
    widgetPtr->setMask(QRegion(poly, Qt::OddEvenFill));
  }
  Invalidate();
}

void CPictureShowWnd::OnPaint(HDC dc) {
  if (!dc) return;
  dc->fillRect(GetClientRect(), kPictureShowBack);
  if (m_bitmap.width > 0) {
    // The picture is cut to the picture area, never scaled.
    const RECT from{0, 0, std::min(m_bitmap.width, m_rcPicture.right - m_rcPicture.left),
                    std::min(m_bitmap.height, m_rcPicture.bottom - m_rcPicture.top)};
    dc->drawPicture(RECT{30, 10, 30 + from.right, 10 + from.bottom}, m_bitmap.view(), from);
  }
}
