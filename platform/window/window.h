#pragma once
// Windows and messages.
//
// An HWND is an opaque handle into the process-wide window registry (it lives
// in libvyxplatform.so, so a host and the plug-ins it loads share it). A handle
// is never reused: once its window is unregistered, IsWindow answers FALSE and
// every call on it fails harmlessly.
//
// What stands behind a handle is a WindowTarget: a memory window (tests,
// benchmarks, headless hosts) or a toolkit window (the Qt adapter of the player
// UI). A target
//   - gives its client size (any thread),
//   - takes presented BGRA pictures from any thread (it copies what it keeps),
//   - runs tasks on its own thread: PostMessage from any thread is delivered
//     there; SendMessage from another thread waits for it,
//   - reports size changes and repaint requests by dispatching WM_SIZE,
//     WM_WINDOWPOSCHANGED and WM_PAINT through DispatchWindowMessage on its
//     own thread, so that message hooks (the stand-in for subclassing a
//     window) see them.
//
// Implementing a target outside this folder: derive from WindowTarget,
// implement the pure functions, call RegisterWindow(this) once the target is
// ready and UnregisterWindow(hwnd) before it goes away (after UnregisterWindow
// returns no registry call touches the target any more). In runOnWindowThread
// queue the task for the toolkit's event loop (for Qt: a queued invocation on
// the widget's thread); when the loop runs it, the task dispatches the message
// itself.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/wintypes.h"
#include "platform/window/picture.h"

// Message numbers the system uses.
#ifndef WM_NULL
#define WM_NULL 0x0000u
#endif
#ifndef WM_DESTROY
#define WM_DESTROY 0x0002u
#endif
#ifndef WM_SIZE
#define WM_SIZE 0x0005u
#endif
#ifndef WM_PAINT
#define WM_PAINT 0x000Fu
#endif
#ifndef WM_CLOSE
#define WM_CLOSE 0x0010u
#endif
#ifndef WM_WINDOWPOSCHANGED
#define WM_WINDOWPOSCHANGED 0x0047u
#endif
#ifndef WM_TIMER
#define WM_TIMER 0x0113u
#endif
#ifndef WM_MOUSEMOVE
#define WM_MOUSEMOVE 0x0200u
#endif
#ifndef WM_LBUTTONDOWN
#define WM_LBUTTONDOWN 0x0201u
#endif
#ifndef WM_LBUTTONUP
#define WM_LBUTTONUP 0x0202u
#endif
#ifndef WM_LBUTTONDBLCLK
#define WM_LBUTTONDBLCLK 0x0203u
#endif
#ifndef WM_RBUTTONDOWN
#define WM_RBUTTONDOWN 0x0204u
#endif
#ifndef WM_RBUTTONUP
#define WM_RBUTTONUP 0x0205u
#endif
#ifndef WM_MOUSEWHEEL
#define WM_MOUSEWHEEL 0x020Au
#endif

// The position record of WM_WINDOWPOSCHANGED (lParam points to it during the
// dispatch).
struct WINDOWPOS {
  HWND hwnd = nullptr;
  HWND hwndInsertAfter = nullptr;
  int x = 0;
  int y = 0;
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
};

namespace vyx {

class VYX_EXPORT WindowTarget {
 public:
  virtual ~WindowTarget();

  // Client area size in pixels (may be 0 x 0). Any thread.
  virtual SIZE clientSize() = 0;
  // Shows a picture scaled to nothing: the picture is drawn at (0, 0) as it is
  // (the caller already scaled it to the client size). Any thread; the view is
  // valid only during the call.
  virtual void present(const PictureView& picture) = 0;
  // Queues `task` to run later on the window's own thread. Any thread.
  virtual void runOnWindowThread(std::function<void()> task) = 0;
  // True when the calling thread is the window's own thread.
  virtual bool isWindowThread() = 0;
  // Shows a picture the caller owns and draws again for every frame. A target
  // may take the pixels by swapping them with a buffer of its own of the same
  // size (the caller then gets that buffer back, with undefined contents);
  // the default copies, as present() does. Any thread.
  virtual void presentOwned(Picture& picture) { present(picture.view()); }
  // Asks for a repaint: the target later dispatches WM_PAINT on its thread.
  virtual void invalidate() {}
  // Whether the window is shown (with its parents). A hidden window shows no
  // picture: presenters may skip making one for it. Any thread.
  virtual bool visible() { return true; }
  // Mouse position in client coordinates; FALSE when unknown.
  virtual bool cursorPos(POINT* pt) {
    (void)pt;
    return false;
  }
  // Told of every message posted to the window, on the posting thread, just
  // before it is queued (a memory window records them).
  virtual void messagePosted(UINT msg, WPARAM wp, LPARAM lp) {
    (void)msg;
    (void)wp;
    (void)lp;
  }
  // Hook for a target that wants to see messages after the hooks (its own
  // window procedure). Called on the window's thread.
  virtual LRESULT defaultProc(UINT msg, WPARAM wp, LPARAM lp) {
    (void)msg;
    (void)wp;
    (void)lp;
    return 0;
  }
};

// Registers a target; returns its new handle. The target must outlive its
// registration.
VYX_EXPORT HWND RegisterWindow(WindowTarget* target);
// Removes a window: IsWindow answers FALSE from now on, queued posts are
// dropped, and when this returns no call into the target is running or will
// start. Call it from the window's thread (or a thread that is not inside a
// dispatch of this window).
VYX_EXPORT void UnregisterWindow(HWND hwnd);

// Message hook: sees every message dispatched to the window before the
// target's defaultProc. Return true to stop the message there (with *result
// set), false to pass it on. Hooks run newest first.
using MessageHook = std::function<bool(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result)>;
// Adds a hook to a window; returns its id (0 when the window does not exist).
VYX_EXPORT int AddMessageHook(HWND hwnd, MessageHook hook);
// Removes a hook. When this returns, the hook is not running on another thread
// and will not run again (it may be called from inside the hook itself).
VYX_EXPORT void RemoveMessageHook(HWND hwnd, int hookId);

// Runs the hooks and the target's defaultProc for one message; called by the
// target on its own thread (for queued posts the registry's task does it).
// Returns 0 for a window that no longer exists.
VYX_EXPORT LRESULT DispatchWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Presents a BGRA picture into a window; false when it is not a window.
VYX_EXPORT bool PresentPicture(HWND hwnd, const PictureView& picture);
// The same for a picture the caller redraws every frame: the window may swap
// the pixels with a buffer of the same size instead of copying them.
VYX_EXPORT bool PresentOwnedPicture(HWND hwnd, Picture& picture);
// Cursor position in client coordinates.
VYX_EXPORT bool WindowCursorPos(HWND hwnd, POINT* pt);
// Number of registered windows (diagnostics, tests).
VYX_EXPORT size_t WindowCount();

// ---------------------------------------------------------------------------
// MemoryWindow: a window without a screen. Keeps the last presented picture,
// counts presents, records every posted message, and lets a test resize it,
// ask it to repaint and set its cursor position.
//
// Its own thread is the thread that created it. Posted messages are queued and
// recorded; pump() on the own thread dispatches what was queued. SendMessage
// from the own thread dispatches at once; from another thread it waits for
// pump() (or runMessageLoop) on the own thread. A MemoryWindow made with
// anyThread = true treats every thread as its own: SendMessage dispatches at
// once on the caller's thread (convenient for single-threaded tests).
class VYX_EXPORT MemoryWindow : public WindowTarget {
 public:
  struct PostedMessage {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
  };

  MemoryWindow(int width, int height, bool anyThread = false);
  ~MemoryWindow() override;
  MemoryWindow(const MemoryWindow&) = delete;
  MemoryWindow& operator=(const MemoryWindow&) = delete;

  HWND hwnd() const { return hwnd_; }

  // Test controls (call on the window's own thread; they dispatch
  // WM_WINDOWPOSCHANGED and WM_SIZE, or WM_PAINT, through the hooks).
  void resize(int width, int height);
  void repaint();
  void setCursorPos(POINT pt);
  // Hides or shows the window (no messages).
  void setVisible(bool visible);
  // Dispatches queued tasks on the calling thread; waits up to waitMs for the
  // first one when the queue is empty. Returns the number run.
  int pump(uint32_t waitMs = 0);
  // Tasks (posted and sent messages) waiting for pump().
  size_t queuedTasks() const;

  // What was presented.
  Picture lastPicture() const;
  int presentCount() const;
  // Waits until presentCount() >= count; false on timeout.
  bool waitForPresents(int count, uint32_t timeoutMs) const;
  std::vector<PostedMessage> postedMessages() const;
  void clearPostedMessages();
  int invalidateCount() const;

  // WindowTarget
  SIZE clientSize() override;
  void present(const PictureView& picture) override;
  void presentOwned(Picture& picture) override;
  void runOnWindowThread(std::function<void()> task) override;
  bool isWindowThread() override;
  void invalidate() override;
  bool cursorPos(POINT* pt) override;
  void messagePosted(UINT msg, WPARAM wp, LPARAM lp) override;
  bool visible() override;

 private:
  HWND hwnd_ = nullptr;
  const bool anyThread_;
  const std::thread::id owner_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  SIZE size_;
  POINT cursor_{-1, -1};
  bool haveCursor_ = false;
  bool visible_ = true;
  Picture last_;
  int presents_ = 0;
  int invalidates_ = 0;
  std::vector<PostedMessage> posted_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace vyx

// The Windows-shaped calls. All are safe on stale or NULL handles.
VYX_EXTERN_C BOOL IsWindow(HWND hwnd);
VYX_EXTERN_C BOOL GetClientRect(HWND hwnd, RECT* rect);
// TRUE when the window exists and is shown.
VYX_EXTERN_C BOOL IsWindowVisible(HWND hwnd);
// Queues the message for the window's own thread; FALSE (and nothing queued)
// when the window does not exist. A window that goes away before the message
// is dispatched drops it.
VYX_EXTERN_C BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Dispatches the message on the window's own thread and returns its result:
// at once when called there, else it waits for the window's thread (0 when
// the window goes away meanwhile).
VYX_EXTERN_C LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Asks the window to repaint (WM_PAINT later on its own thread).
VYX_EXTERN_C BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
