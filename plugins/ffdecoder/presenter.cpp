/*
 * Shows decoded pictures in a window through a back picture of the display size, which `create`
 * makes after checking the window and size. `drawAndPresent` hands the whole frame straight to the
 * window when nothing needs stretching; otherwise it draws the region into the back picture first.
 * A failed present answers kSurfaceLost.
 */
#include "plugins/ffdecoder/presenter.h"

#include "platform/gdi/dc.h"
#include "platform/window/window.h"

namespace ffdec {

namespace {

class WindowPresenter : public Presenter {
 public:
  int32_t create(HWND wnd, int width, int height) override {
    if (!IsWindow(wnd) || width <= 0 || height <= 0) return kDisplayFailed;
    wnd_ = wnd;
    back_ = std::make_unique<vyx::Dc>(width, height);
    return kDisplayOk;
  }

  int32_t drawAndPresent(vyx::Picture& frame, const RECT& region) override {
    if (!back_) return kDisplayFailed;
    // Example: a 176x144 frame with region {0,0,176,144} and a 176x144 back picture takes the
    // owned path, so the frame's pixels may be handed on; any crop or size mismatch stretches
    // through back_.
    const bool whole = region.left == 0 && region.top == 0 && region.right == frame.width &&
                       region.bottom == frame.height && frame.width == back_->width() &&
                       frame.height == back_->height();
    const bool shown = whole ? vyx::PresentOwnedPicture(wnd_, frame)
                             : (back_->drawPicture({0, 0, back_->width(), back_->height()}, frame.view(), region),
                                vyx::PresentPicture(wnd_, back_->view()));
    return shown ? kDisplayOk : kSurfaceLost;
  }

  // A destroyed window answers kWrongMode, so a new presenter is asked for.
  int32_t testCooperativeLevel() override { return IsWindow(wnd_) ? kDisplayOk : kWrongMode; }

 private:
  HWND wnd_ = nullptr;
  std::unique_ptr<vyx::Dc> back_;
};

}  // namespace

std::unique_ptr<Presenter> MakeWindowPresenter() { return std::make_unique<WindowPresenter>(); }

}  // namespace ffdec
