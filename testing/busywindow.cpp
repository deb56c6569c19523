/*
 * Runs two threads over one window until stop(). One calls the refresh callback about once a
 * millisecond. The other alternates the window between full and three-quarter size, repainting and
 * pumping its messages each pass. Both poll the shared atomic stop flag, and each tags itself in a
 * thread-local so callbacks can tell the loops apart.
 */
#include "testing/busywindow.h"

#include <chrono>

namespace vyx::testing {

namespace {
// Every thread starts at kNoLoop; only the two loop threads overwrite their own copy.
thread_local BusyWindow::Loop tLoop = BusyWindow::kNoLoop;
}  // namespace

BusyWindow::BusyWindow(int width, int height) : wnd_(width, height, true), width_(width), height_(height) {}

BusyWindow::~BusyWindow() { stop(); }

void BusyWindow::start(std::function<void()> refresh) {
  // Cleared here so that start() after stop() runs the loops again.
  stop_ = false;
  refresher_ = std::thread([this, refresh = std::move(refresh)] {
    tLoop = kRefreshLoop;
    while (!stop_) {
      refresh();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  window_ = std::thread([this] {
    tLoop = kWindowLoop;
    for (int i = 0; !stop_; ++i) {
      // Odd passes use the full size and even passes three quarters of it. For 640x480, pass 0
      // gives 480x360 and pass 1 gives 640x480.
      wnd_.resize(i % 2 ? width_ : 3 * width_ / 4, i % 2 ? height_ : 3 * height_ / 4);
      wnd_.repaint();
      wnd_.pump(1);
    }
  });
}

void BusyWindow::stop() {
  stop_ = true;
  if (refresher_.joinable()) refresher_.join();
  if (window_.joinable()) window_.join();
}

BusyWindow::Loop BusyWindow::LoopOfThisThread() { return tLoop; }

}  // namespace vyx::testing
