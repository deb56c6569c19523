#pragma once
// Presenting decoded pictures into the video window.
//
// The accelerated display path draws through a Presenter made for the window
// at the target size; the plain path (mode 1) copies the picture into the
// window directly. Both end in PresentPicture. A presenter reports errors with
// the display error numbers below; the core's fall-back rules act on them, and
// tests give a presenter that fails on purpose.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/wintypes.h"
#include "platform/window/picture.h"

namespace ffdec {

constexpr int32_t kDisplayOk = 0;
constexpr int32_t kDisplayFailed = static_cast<int32_t>(0x80004005u);
constexpr int32_t kDisplayUnsupported = static_cast<int32_t>(0x80004001u);
constexpr int32_t kSurfaceLost = static_cast<int32_t>(0x887601C2u);
constexpr int32_t kStillDrawing = static_cast<int32_t>(0x8876021Cu);
constexpr int32_t kSurfaceBusy = static_cast<int32_t>(0x88760096u);
constexpr int32_t kWrongMode = static_cast<int32_t>(0x8876024Bu);

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Makes the display for `wnd` at width x height; kDisplayOk or an error.
  virtual int32_t create(HWND wnd, int width, int height) = 0;
  // Stretches `region` of `frame` over the whole display and shows it. The
  // frame is redrawn for every picture: its pixels may be handed on (swapped
  // for a buffer of the same size) rather than copied.
  virtual int32_t drawAndPresent(vyx::Picture& frame, const RECT& region) = 0;
  // Whether the display can still be used; kWrongMode asks for a new one.
  virtual int32_t testCooperativeLevel() = 0;
};

using PresenterFactory = std::function<std::unique_ptr<Presenter>()>;

// The presenter over the window registry: a back picture of the display size,
// shown with PresentPicture.
std::unique_ptr<Presenter> MakeWindowPresenter();

}  // namespace ffdec
