// The process-wide window registry, message dispatch and the memory window.
#include "platform/window/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

namespace vyx {

// An empty view empties the picture. Otherwise the rows are packed to width * 4 bytes. A source
// whose stride equals that is copied in one block; any other stride is copied row by row, skipping
// the padding. For example, width 10 and stride 48 copy 40 of every 48 bytes.
void Picture::assign(const PictureView& v) {
  if (v.empty()) {
    width = height = 0;
    pixels.clear();
    return;
  }
  width = v.width;
  height = v.height;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  pixels.resize(rowBytes * height);
  if (static_cast<size_t>(v.stride) == rowBytes) {
    std::memcpy(pixels.data(), v.data, rowBytes * height);
  } else {
    for (int y = 0; y < height; ++y) std::memcpy(pixels.data() + rowBytes * y, v.row(y), rowBytes);
  }
}

// The bytes are stored B, G, R, A. p[0] goes to the lowest byte and p[3] to the highest, which
// gives 0xAARRGGBB.
uint32_t Picture::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

WindowTarget::~WindowTarget() = default;

namespace {

// One registered hook. It is shared, so a dispatch that has copied the hook list keeps it alive
// after removal.
struct Hook {
  int id = 0;
  MessageHook fn;
  // Recursive, so a hook may remove itself from inside its own run without deadlocking.
  std::recursive_mutex running;  // held while the hook runs
  // Set after the hook leaves the list. A dispatch that copied the list earlier checks it under
  // `running` and skips the hook.
  std::atomic<bool> removed{false};
};

// One registered window, held by shared_ptr so that a dispatch or call in progress keeps it alive
// after unregistration.
struct Entry {
  std::shared_mutex targetLock;  // shared while calling the target, exclusive to drop it
  WindowTarget* target = nullptr;
  // Cleared by UnregisterWindow before the target is dropped. A dispatch that is still running
  // hooks then skips defaultProc.
  std::atomic<bool> alive{true};
  std::mutex hookMutex;
  std::vector<std::shared_ptr<Hook>> hooks;  // oldest first
  int nextHookId = 1;
};

struct Registry {
  std::mutex m;
  std::unordered_map<uintptr_t, std::shared_ptr<Entry>> windows;
  // Ids only go up and are never handed out twice, so a stale handle never finds a later window.
  uintptr_t nextId = 0x100;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: windows may outlive static teardown
  return *r;
}

// Returns a shared_ptr copy taken under the registry lock. The entry stays usable after the lock
// is released, even if the window is unregistered meanwhile.
std::shared_ptr<Entry> find(HWND hwnd) {
  if (!hwnd) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lk(r.m);
  auto it = r.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == r.windows.end() ? nullptr : it->second;
}

// Calls fn(target) under the entry's shared lock; false when gone.
template <typename F>
bool withTarget(HWND hwnd, F&& fn) {
  auto e = find(hwnd);
  if (!e) return false;
  std::shared_lock<std::shared_mutex> lk(e->targetLock);
  if (!e->target) return false;
  fn(*e->target);
  return true;
}

}  // namespace

// A null target gets a null handle and is not registered.
HWND RegisterWindow(WindowTarget* target) {
  if (!target) return nullptr;
  auto e = std::make_shared<Entry>();
  e->target = target;
  Registry& r = registry();
  std::lock_guard<std::mutex> lk(r.m);
  const uintptr_t id = r.nextId++;
  r.windows.emplace(id, std::move(e));
  return reinterpret_cast<HWND>(id);
}

// The entry is removed from the map first, so find fails for new callers. An unknown or repeated
// handle returns quietly.
void UnregisterWindow(HWND hwnd) {
  std::shared_ptr<Entry> e;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lk(r.m);
    auto it = r.windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == r.windows.end()) return;
    e = std::move(it->second);
    r.windows.erase(it);
  }
  e->alive = false;
  // Waits for every withTarget and defaultProc lookup holding the shared lock; after this the
  // target is never reached again.
  std::unique_lock<std::shared_mutex> lk(e->targetLock);
  e->target = nullptr;
}

// Ids come from a per-window counter starting at 1, so 0 can signal a missing window or an empty
// hook.
int AddMessageHook(HWND hwnd, MessageHook hook) {
  auto e = find(hwnd);
  if (!e || !hook) return 0;
  auto h = std::make_shared<Hook>();
  h->fn = std::move(hook);
  std::lock_guard<std::mutex> lk(e->hookMutex);
  h->id = e->nextHookId++;
  e->hooks.push_back(h);
  return h->id;
}

// The hook is taken out of the list first, then flagged. Locking `running` then blocks until a run
// on another thread ends.
void RemoveMessageHook(HWND hwnd, int hookId) {
  auto e = find(hwnd);
  if (!e) return;  // a dead window dispatches nothing any more
  std::shared_ptr<Hook> h;
  {
    std::lock_guard<std::mutex> lk(e->hookMutex);
    auto it = std::find_if(e->hooks.begin(), e->hooks.end(), [&](auto& x) { return x->id == hookId; });
    if (it == e->hooks.end()) return;
    h = *it;
    e->hooks.erase(it);
  }
  h->removed = true;
  // Wait for a run in progress on another thread (re-entrant on our own).
  std::lock_guard<std::recursive_mutex> wait(h->running);
}

// Hooks are copied newest first under hookMutex and run without it, so a hook may add or remove
// hooks. With A added before B, B runs first. The first hook that returns true ends the dispatch
// with its result.
LRESULT DispatchWindowMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto e = find(hwnd);
  if (!e) return 0;
  std::vector<std::shared_ptr<Hook>> hooks;
  {
    std::lock_guard<std::mutex> lk(e->hookMutex);
    hooks.assign(e->hooks.rbegin(), e->hooks.rend());
  }
  for (auto& h : hooks) {
    std::lock_guard<std::recursive_mutex> run(h->running);
    if (h->removed) continue;
    LRESULT result = 0;
    if (h->fn(hwnd, msg, wp, lp, &result)) return result;
  }
  // A window unregistered while its hooks ran gets no defaultProc call.
  if (!e->alive) return 0;
  // The target's own procedure runs on its own thread, where it is also
  // unregistered, so it is called without the registry's locks (it may
  // unregister itself from inside).
  WindowTarget* t = nullptr;
  {
    std::shared_lock<std::shared_mutex> lk(e->targetLock);
    t = e->target;
  }
  // A null target (already unregistered) yields 0.
  return t ? t->defaultProc(msg, wp, lp) : 0;
}

bool PresentPicture(HWND hwnd, const PictureView& picture) {
  return withTarget(hwnd, [&](WindowTarget& t) { t.present(picture); });
}

bool PresentOwnedPicture(HWND hwnd, Picture& picture) {
  return withTarget(hwnd, [&](WindowTarget& t) { t.presentOwned(picture); });
}

// False when the window is gone or its target does not know the cursor.
bool WindowCursorPos(HWND hwnd, POINT* pt) {
  bool ok = false;
  withTarget(hwnd, [&](WindowTarget& t) { ok = t.cursorPos(pt); });
  return ok;
}

size_t WindowCount() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lk(r.m);
  return r.windows.size();
}

// ---------------------------------------------------------------------------

MemoryWindow::MemoryWindow(int width, int height, bool anyThread)
    : anyThread_(anyThread), owner_(std::this_thread::get_id()) {
  // Negative sizes are clamped to 0.
  size_.cx = width > 0 ? width : 0;
  size_.cy = height > 0 ? height : 0;
  hwnd_ = RegisterWindow(this);
}

// Unregisters first so no registry call reaches this object any more, then drops tasks that were
// never pumped.
MemoryWindow::~MemoryWindow() {
  UnregisterWindow(hwnd_);
  std::lock_guard<std::mutex> lk(m_);
  tasks_.clear();
}

// The stored size is clamped. WM_WINDOWPOSCHANGED comes before WM_SIZE, and `pos` lives on the
// stack, so lParam is valid only during that dispatch.
void MemoryWindow::resize(int width, int height) {
  {
    std::lock_guard<std::mutex> lk(m_);
    size_.cx = width > 0 ? width : 0;
    size_.cy = height > 0 ? height : 0;
  }
  WINDOWPOS pos;
  pos.hwnd = hwnd_;
  pos.cx = width;
  pos.cy = height;
  DispatchWindowMessage(hwnd_, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  // MAKELPARAM packs width into the low word and height into the high word.
  DispatchWindowMessage(hwnd_, WM_SIZE, 0, MAKELPARAM(width, height));
}

void MemoryWindow::repaint() { DispatchWindowMessage(hwnd_, WM_PAINT, 0, 0); }

void MemoryWindow::setCursorPos(POINT pt) {
  std::lock_guard<std::mutex> lk(m_);
  cursor_ = pt;
  haveCursor_ = true;
}

void MemoryWindow::setVisible(bool visible) {
  std::lock_guard<std::mutex> lk(m_);
  visible_ = visible;
}

bool MemoryWindow::visible() {
  std::lock_guard<std::mutex> lk(m_);
  return visible_;
}

// Waits only when the queue is empty and waitMs is positive. The whole queue is swapped out and
// run without the lock, so tasks that post more messages queue them for the next pump.
int MemoryWindow::pump(uint32_t waitMs) {
  std::deque<std::function<void()>> run;
  {
    std::unique_lock<std::mutex> lk(m_);
    if (tasks_.empty() && waitMs > 0)
      cv_.wait_for(lk, std::chrono::milliseconds(waitMs), [&] { return !tasks_.empty(); });
    run.swap(tasks_);
  }
  for (auto& t : run) t();
  return static_cast<int>(run.size());
}

Picture MemoryWindow::lastPicture() const {
  std::lock_guard<std::mutex> lk(m_);
  return last_;
}

int MemoryWindow::presentCount() const {
  std::lock_guard<std::mutex> lk(m_);
  return presents_;
}

// cv_ is also notified by new tasks; the predicate makes those wake-ups harmless.
bool MemoryWindow::waitForPresents(int count, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return presents_ >= count; });
}

std::vector<MemoryWindow::PostedMessage> MemoryWindow::postedMessages() const {
  std::lock_guard<std::mutex> lk(m_);
  return posted_;
}

void MemoryWindow::clearPostedMessages() {
  std::lock_guard<std::mutex> lk(m_);
  posted_.clear();
}

int MemoryWindow::invalidateCount() const {
  std::lock_guard<std::mutex> lk(m_);
  return invalidates_;
}

SIZE MemoryWindow::clientSize() {
  std::lock_guard<std::mutex> lk(m_);
  return size_;
}

void MemoryWindow::present(const PictureView& picture) {
  {
    std::lock_guard<std::mutex> lk(m_);
    last_.assign(picture);
    ++presents_;
  }
  cv_.notify_all();
}

// With equal width, height and buffer size the buffers are swapped, and the caller gets back the
// previous picture's pixels. Any other size is copied.
void MemoryWindow::presentOwned(Picture& picture) {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (last_.width == picture.width && last_.height == picture.height &&
        last_.pixels.size() == picture.pixels.size()) {
      last_.pixels.swap(picture.pixels);  // no copy: the caller redraws it all
    } else {
      last_.assign(picture.view());
    }
    ++presents_;
  }
  cv_.notify_all();
}

// The notification wakes a pump() waiting on an empty queue.
void MemoryWindow::runOnWindowThread(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lk(m_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

size_t MemoryWindow::queuedTasks() const {
  std::lock_guard<std::mutex> lk(m_);
  return tasks_.size();
}

// With anyThread every caller counts as the window's thread, so SendMessage dispatches at once.
bool MemoryWindow::isWindowThread() { return anyThread_ || std::this_thread::get_id() == owner_; }

// Every call is counted and queues its own WM_PAINT, so three calls before a pump give three
// paints. The handle is captured by value; a dispatch after destruction finds no window and
// returns 0.
void MemoryWindow::invalidate() {
  {
    std::lock_guard<std::mutex> lk(m_);
    ++invalidates_;
  }
  HWND h = hwnd_;
  runOnWindowThread([h] { DispatchWindowMessage(h, WM_PAINT, 0, 0); });
}

// False until setCursorPos has been called, or for a null pt.
bool MemoryWindow::cursorPos(POINT* pt) {
  std::lock_guard<std::mutex> lk(m_);
  if (!haveCursor_ || !pt) return false;
  *pt = cursor_;
  return true;
}

void MemoryWindow::messagePosted(UINT msg, WPARAM wp, LPARAM lp) {
  std::lock_guard<std::mutex> lk(m_);
  posted_.push_back({msg, wp, lp});
}

}  // namespace vyx

using vyx::WindowTarget;

// TRUE only while the handle is registered with a target.
BOOL IsWindow(HWND hwnd) {
  return vyx::withTarget(hwnd, [](WindowTarget&) {}) ? TRUE : FALSE;
}

// The rectangle is always at the origin, with the client size as its extent.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  SIZE s;
  if (!vyx::withTarget(hwnd, [&](WindowTarget& t) { s = t.clientSize(); })) return FALSE;
  rect->left = rect->top = 0;
  rect->right = s.cx;
  rect->bottom = s.cy;
  return TRUE;
}

BOOL IsWindowVisible(HWND hwnd) {
  bool shown = false;
  vyx::withTarget(hwnd, [&](WindowTarget& t) { shown = t.visible(); });
  return shown ? TRUE : FALSE;
}

// The target records the message before the task is queued. The task dispatches by handle, so a
// window gone by then yields nothing.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return vyx::withTarget(hwnd,
                         [&](WindowTarget& t) {
                           t.messagePosted(msg, wp, lp);
                           t.runOnWindowThread([hwnd, msg, wp, lp] { vyx::DispatchWindowMessage(hwnd, msg, wp, lp); });
                         })
             ? TRUE
             : FALSE;
}

// The first lookup only decides whether the caller is on the window's thread. Elsewhere the result
// travels through shared state, which stays alive if the waiter returns before the task runs.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  bool own = false;
  if (!vyx::withTarget(hwnd, [&](WindowTarget& t) { own = t.isWindowThread(); })) return 0;
  if (own) return vyx::DispatchWindowMessage(hwnd, msg, wp, lp);

  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    LRESULT result = 0;
  };
  auto st = std::make_shared<State>();
  const bool queued = vyx::withTarget(hwnd, [&](WindowTarget& t) {
    t.runOnWindowThread([st, hwnd, msg, wp, lp] {
      LRESULT r = vyx::DispatchWindowMessage(hwnd, msg, wp, lp);
      std::lock_guard<std::mutex> lk(st->m);
      st->result = r;
      st->done = true;
      st->cv.notify_all();
    });
  });
  if (!queued) return 0;
  std::unique_lock<std::mutex> lk(st->m);
  while (!st->done) {
    // Waits in 20 ms slices. The lock is released around IsWindow, and the wait gives up with 0
    // once the window is gone and no result has arrived.
    if (st->cv.wait_for(lk, std::chrono::milliseconds(20), [&] { return st->done; })) break;
    lk.unlock();
    const bool alive = IsWindow(hwnd);
    lk.lock();
    if (!alive && !st->done) return 0;
  }
  return st->result;
}

// The rectangle and the erase flag are ignored: the whole window is repainted.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  return vyx::withTarget(hwnd, [](WindowTarget& t) { t.invalidate(); }) ? TRUE : FALSE;
}
