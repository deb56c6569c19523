#pragma once
// Presentation of decoded pictures into a port's window: one bicubic
// conversion to the window's size, and the OSD layer on top when it is on
// (the caller's drawing, black transparent, plus a magnifier inset that
// follows the cursor).
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/base/wintypes.h"
#include "platform/window/picture.h"

struct AVFrame;
struct SwsContext;
namespace vyx {
class Dc;
}

namespace qorplay {

// Where the magnifier inset and its zoom rectangle stand in a window.
struct InsetLayout {
  int width = 0, height = 0;
  int insetWidth = 0, insetHeight = 0, zoomWidth = 0, zoomHeight = 0;
  int halfInsetWidth = 0, halfInsetHeight = 0, halfZoomWidth = 0, halfZoomHeight = 0;
  RECT topLeft{}, bottomRight{}, zoom{};
  bool insetAtTopLeft = true;
  int crossX = 0, crossY = 0;

  void Reset(int w, int h);
  // Follows the cursor (client coordinates; `known` false when there is none)
  // and returns the inset rectangle.
  RECT Update(POINT cursor, bool known);
  RECT Inset() const { return insetAtTopLeft ? topLeft : bottomRight; }
};

class CVideoDisplay {
 public:
  CVideoDisplay();
  ~CVideoDisplay();
  CVideoDisplay(const CVideoDisplay&) = delete;
  CVideoDisplay& operator=(const CVideoDisplay&) = delete;

  // 0, or a negative step number: -1 no window, -6 unusable size, -8 the
  // handle is not a window.
  int Open(HWND hwnd, int width, int height);
  void Close();
  bool IsOpen() const { return m_hwnd != nullptr; }

  // Shows a decoded picture; 0 shown (or held back while an OSD context is
  // out), negative when there is nowhere to show it.
  int Present(const AVFrame* frame);

  void SetOsd(bool on) { m_osdOn.store(on); }
  bool OsdOn() const { return m_osdOn.load(); }
  bool GetOsdDc(HDC* phdc);
  void ReleaseOsdDc(HDC* phdc, bool commit);

  // Set while any port's caller holds an OSD drawing context: no port presents.
  static std::atomic<bool>& OsdContextHeld();

 private:
  bool MakeOsdSurfaces(int w, int h);
  void FreeOsdSurfaces();
  void ComposeOsd();

  HWND m_hwnd = nullptr;
  int m_videoWidth = 0;
  int m_videoHeight = 0;
  std::atomic<bool> m_osdOn{false};

  SwsContext* m_sws = nullptr;
  vyx::Picture m_picture;  // converted picture, window-sized

  std::mutex m_osdLock;                    // the OSD surfaces, between presenting thread and exports
  std::unique_ptr<vyx::Dc> m_keyed;        // committed OSD drawing, black = transparent
  std::unique_ptr<vyx::Dc> m_drawing;      // what the caller draws on
  std::unique_ptr<vyx::Dc> m_composition;  // picture + OSD + inset
  std::unique_ptr<vyx::Dc> m_zoom;         // the zoom rectangle, before it is stretched
  std::atomic<bool> m_haveOsdSurfaces{false};
  bool m_commitPending = false;
  bool m_heldHere = false;
  InsetLayout m_inset;
};

}  // namespace qorplay
