/*
 * Converts each decoded frame to BGRA at the window's client size through one cached swscale
 * context and hands it to the window, either as an owned picture or, when the OSD layer is on,
 * through a composition surface that also carries the committed OSD drawing and a magnifier inset.
 * The first Present with the layer on makes the OSD surfaces, and the next Present with it off
 * frees them unless a drawing context is out. GetOsdDc lends the drawing surface and raises a
 * process-wide flag that makes every display skip presenting until ReleaseOsdDc. A commit is
 * copied into the keyed surface on the next composition. m_osdLock guards the surfaces between the
 * presenting thread and the export calls.
 */
#include "QORPlay/videodisplay.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "platform/gdi/dc.h"
#include "platform/window/window.h"

namespace qorplay {
namespace {
constexpr int kMaxSide = 16384;
}

// The inset is a third of each side and the zoom box a tenth, and each inset corner sits half a
// zoom box in from its window corner. For 1920x1080: inset 640x360, zoom 192x108, topLeft
// {96,54,736,414}, bottomRight {1184,666,1824,1026}. The zoom box starts at the origin and the
// cross at 0,0 until a cursor is known.
void InsetLayout::Reset(int w, int h) {
  width = w;
  height = h;
  insetWidth = w / 3;
  insetHeight = h / 3;
  zoomWidth = w / 10;
  zoomHeight = h / 10;
  halfInsetWidth = insetWidth / 2;
  halfInsetHeight = insetHeight / 2;
  halfZoomWidth = zoomWidth / 2;
  halfZoomHeight = zoomHeight / 2;
  topLeft = RECT{halfZoomWidth, halfZoomHeight, insetWidth + halfZoomWidth, insetHeight + halfZoomHeight};
  bottomRight = RECT{w - insetWidth - halfZoomWidth, h - insetHeight - halfZoomHeight, w - halfZoomWidth,
                     h - halfZoomHeight};
  zoom = RECT{0, 0, zoomWidth, zoomHeight};
  insetAtTopLeft = true;
  crossX = crossY = 0;
}

RECT InsetLayout::Update(POINT pt, bool known) {
  auto in = [&](const RECT& r) { return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom; };
  // Outside both corner rectangles the inset stays in whichever corner it had.
  if (known) {
    // The inset moves away from the cursor.
    if (in(topLeft)) insetAtTopLeft = false;
    else if (in(bottomRight)) insetAtTopLeft = true;
  }
  // Read after the possible swap, so the returned rectangle and the cross both use the new corner.
  const RECT inset = Inset();
  if (known && pt.x >= 0 && pt.x < width && pt.y >= 0 && pt.y < height) {
    // The box is centred on the cursor, then shifted back inside the window at full size. Cursor
    // (50,500) in 1920x1080 gives left -46, so the box becomes x 0..192. A cursor outside the
    // window leaves the box where it was.
    zoom = RECT{pt.x - halfZoomWidth, pt.y - halfZoomHeight, pt.x + halfZoomWidth, pt.y + halfZoomHeight};
    if (zoom.left < 0) {
      zoom.left = 0;
      zoom.right = zoomWidth;
    }
    if (zoom.top < 0) {
      zoom.top = 0;
      zoom.bottom = zoomHeight;
    }
    if (zoom.right > width) {
      zoom.left = width - zoomWidth;
      zoom.right = width;
    }
    if (zoom.bottom > height) {
      zoom.top = height - zoomHeight;
      zoom.bottom = height;
    }
  }
  // Maps the cursor's place in the zoom box to the same relative place in the inset. Zoom.left 0,
  // cursor x 50 and the inset at top-left give 96 + 640*50/192 = 262. With the cursor outside the
  // box the cross keeps its last place.
  if (known && in(zoom) && zoomWidth > 0 && zoomHeight > 0) {
    crossX = inset.left + insetWidth * (pt.x - zoom.left) / zoomWidth;
    crossY = inset.top + insetHeight * (pt.y - zoom.top) / zoomHeight;
  }
  return inset;
}

// Function-local static, so one flag is shared by every CVideoDisplay in the process.
std::atomic<bool>& CVideoDisplay::OsdContextHeld() {
  static std::atomic<bool> held{false};
  return held;
}

CVideoDisplay::CVideoDisplay() = default;

CVideoDisplay::~CVideoDisplay() { Close(); }

// Only the handle and size are kept; Present scales from each frame's own width and height.
// Nothing is stored unless every check passes.
int CVideoDisplay::Open(HWND hwnd, int width, int height) {
  Close();
  if (!hwnd) return -1;
  if (!IsWindow(hwnd)) return -8;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return -6;
  m_hwnd = hwnd;
  m_videoWidth = width;
  m_videoHeight = height;
  return 0;
}

void CVideoDisplay::Close() {
  {
    std::lock_guard<std::mutex> lk(m_osdLock);
    FreeOsdSurfaces();
    // A context still out from this port would keep every port from presenting.
    if (m_heldHere) OsdContextHeld().store(false);
    m_heldHere = false;
    m_commitPending = false;
  }
  // m_hwnd is cleared last, so IsOpen turns false and a later Present returns -1.
  if (m_sws) sws_freeContext(m_sws);
  m_sws = nullptr;
  m_picture = vyx::Picture();
  m_hwnd = nullptr;
}

void CVideoDisplay::FreeOsdSurfaces() {
  m_haveOsdSurfaces = false;
  m_keyed.reset();
  m_drawing.reset();
  m_composition.reset();
  m_zoom.reset();
}

// Black is the transparent key, so fresh surfaces show nothing over the picture. Resetting the
// layout here keeps the inset in step with the new size. The zoom surface exists only when the
// window is at least 10 pixels on each side; at width 9 zoomWidth is 0 and m_zoom stays empty.
bool CVideoDisplay::MakeOsdSurfaces(int w, int h) {
  FreeOsdSurfaces();
  m_keyed = std::make_unique<vyx::Dc>(w, h, RGB(0, 0, 0));
  m_drawing = std::make_unique<vyx::Dc>(w, h, RGB(0, 0, 0));
  m_composition = std::make_unique<vyx::Dc>(w, h, RGB(0, 0, 0));
  m_inset.Reset(w, h);
  if (m_inset.zoomWidth > 0 && m_inset.zoomHeight > 0)
    m_zoom = std::make_unique<vyx::Dc>(m_inset.zoomWidth, m_inset.zoomHeight, RGB(0, 0, 0));
  m_haveOsdSurfaces = true;
  return true;
}

int CVideoDisplay::Present(const AVFrame* f) {
  if (!m_hwnd) return -1;
  // Checked before any window call, so a context held on any display stops all of them at once.
  if (OsdContextHeld().load()) return 0;
  RECT rc{};
  if (!GetClientRect(m_hwnd, &rc)) return -9;
  if (!IsWindowVisible(m_hwnd)) return 0;  // nothing to show it in
  const bool osd = m_osdOn.load();
  int w = rc.right - rc.left, h = rc.bottom - rc.top;
  // With the layer on, a zero-sized client area shows nothing, since there is no surface size to
  // build.
  if (w <= 0 || h <= 0) {
    if (osd) return 0;
    // No client size known: show the picture at its own size.
    w = f->width;
    h = f->height;
  }
  // The context is reused while source size, format and target stay the same, and is replaced when
  // any of them changes.
  m_sws = sws_getCachedContext(m_sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), w, h, AV_PIX_FMT_BGRA,
                               SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!m_sws) return -4;
  auto convert = [&](uint8_t* pixels, int stride) {
    uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    sws_scale(m_sws, f->data, f->linesize, 0, f->height, dst, dstStride);
  };

  if (!osd) {
    // The atomic lets the common layer-off path skip the lock when there are no surfaces.
    if (m_haveOsdSurfaces.load()) {
      // The layer's surfaces live only while the layer is on.
      std::lock_guard<std::mutex> lk(m_osdLock);
      if (!m_heldHere) FreeOsdSurfaces();
    }
    if (m_picture.width != w || m_picture.height != h) m_picture.reset(w, h);
    convert(m_picture.pixels.data(), m_picture.stride());
    // Converted whole for every picture: the window may keep these pixels
    // and give back a buffer of its own.
    vyx::PresentOwnedPicture(m_hwnd, m_picture);
    return 0;
  }
  std::lock_guard<std::mutex> lk(m_osdLock);
  // Checked again under the lock: GetOsdDc may have raised the flag after the first check.
  if (OsdContextHeld().load()) return 0;
  // A resize rebuilds every surface, so committed drawing is lost and the inset layout resets.
  if (!m_composition || m_composition->width() != w || m_composition->height() != h) MakeOsdSurfaces(w, h);
  // The picture goes straight into the composition surface, under the layer.
  m_composition->flush();
  convert(m_composition->bits(), m_composition->stride());
  m_composition->markDirty();
  ComposeOsd();
  vyx::PresentPicture(m_hwnd, m_composition->view());
  return 0;
}

// Runs under m_osdLock from Present, after the frame is in the composition. A pending commit is
// copied once into the keyed surface, which is then laid over the picture with black left out. The
// zoom box is copied from the composition, already carrying the OSD, and stretched into the inset;
// red outlines and a 21-pixel cross go on top.
void CVideoDisplay::ComposeOsd() {
  vyx::Dc& comp = *m_composition;
  const int w = comp.width(), h = comp.height();
  const RECT all{0, 0, w, h};
  if (m_commitPending) {
    m_keyed->bitBlt(0, 0, w, h, *m_drawing, 0, 0);
    m_commitPending = false;
  }
  comp.transparentBlt(all, *m_keyed, all, RGB(0, 0, 0));

  POINT pt{-1, -1};
  const bool known = vyx::WindowCursorPos(m_hwnd, &pt);
  const RECT inset = m_inset.Update(pt, known);
  const RECT& zoom = m_inset.zoom;
  // Without a zoom surface the outlines and cross are still drawn.
  if (m_zoom) {
    m_zoom->bitBlt(0, 0, m_zoom->width(), m_zoom->height(), comp, zoom.left, zoom.top);
    comp.stretchBlt(inset, *m_zoom, RECT{0, 0, m_zoom->width(), m_zoom->height()});
  }
  comp.setPen(RGB(255, 0, 0), 1);
  comp.rectangle(zoom, nullptr);
  comp.rectangle(inset, nullptr);
  const int x = m_inset.crossX, y = m_inset.crossY;
  comp.moveTo(x - 10, y);
  comp.lineTo(x + 10, y);
  comp.moveTo(x, y - 10);
  comp.lineTo(x, y + 10);
  comp.flush();
}

// Returns false until a picture has been shown with the layer on. While the context is out, no
// display in the process presents.
bool CVideoDisplay::GetOsdDc(HDC* phdc) {
  if (!phdc) return false;
  std::lock_guard<std::mutex> lk(m_osdLock);
  if (!m_drawing) return false;  // made by the first picture shown with the layer on
  *phdc = m_drawing.get();
  m_heldHere = true;
  OsdContextHeld().store(true);
  return true;
}

void CVideoDisplay::ReleaseOsdDc(HDC* phdc, bool commit) {
  std::lock_guard<std::mutex> lk(m_osdLock);
  if (phdc && *phdc && *phdc == m_drawing.get()) m_drawing->flush();
  // A later release with commit false cancels a commit not yet composed.
  m_commitPending = commit;
  m_heldHere = false;
  // Cleared whichever display raised it, since the flag is shared.
  OsdContextHeld().store(false);
}

}  // namespace qorplay
