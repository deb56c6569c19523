#pragma once
// A video window kept as busy as a host and a user keep it: one thread
// refreshes the player in it every millisecond, another resizes it back and
// forth and repaints it, as a user dragging its edge does, and runs the
// messages queued for it. Callbacks ask which of the two drew them.
#include <atomic>
#include <functional>
#include <thread>

#include "platform/window/window.h"

namespace vyx::testing {

class BusyWindow {
 public:
  enum Loop { kNoLoop = 0, kRefreshLoop, kWindowLoop };

  // width x height, and 3/4 of that in turn while the loops run.
  BusyWindow(int width, int height);
  ~BusyWindow();
  BusyWindow(const BusyWindow&) = delete;
  BusyWindow& operator=(const BusyWindow&) = delete;

  HWND hwnd() const { return wnd_.hwnd(); }
  vyx::MemoryWindow& window() { return wnd_; }
  // Starts both loops; the refresh loop calls `refresh`.
  void start(std::function<void()> refresh);
  // Ends both loops and waits for them.
  void stop();
  // The loop the calling thread runs, kNoLoop on any other thread.
  static Loop LoopOfThisThread();

 private:
  vyx::MemoryWindow wnd_;
  const int width_, height_;
  std::atomic<bool> stop_{false};
  std::thread refresher_, window_;
};

}  // namespace vyx::testing
