/*
 * Binds Qt widgets to window handles from the window registry and drives them with Windows-style
 * messages. Bind gives each Wnd a WndTarget, registers it, and installs a WndEventFilter that
 * turns the widget's Qt events into messages sent with DispatchWindowMessage. The target's
 * defaultProc hands messages to WindowProc, which prefers handlers added with OnMessage and
 * otherwise calls the On* methods. Other threads present pictures and queue tasks through the
 * target, whose context object ties queued work to the window's thread. Bind (via CreateEx,
 * SubclassDlgItem or Attach) must come first; Unbind, reached from DestroyWindow or from the
 * widget's destruction, undoes it.
 */
#include "platform/ui/wnd.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/base/debuglog.h"
#include "platform/gdi/dc.h"
#include "platform/ui/app.h"

namespace vyx::ui {

namespace {

// Dynamic properties on a widget. The Wnd property stores the Wnd pointer as a qulonglong so
// FromWidget can map any widget back to its Wnd. The id property is what GetDlgItem and
// GetDlgCtrlID read.
const char kIdProperty[] = "vyxCtrlId";
const char kWndProperty[] = "vyxWnd";

// Only the left and right buttons and Shift and Ctrl are reported. Other buttons and Alt add
// nothing: left plus Ctrl gives 0x0009.
UINT MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  UINT f = 0;
  if (buttons & Qt::LeftButton) f |= MK_LBUTTON;
  if (buttons & Qt::RightButton) f |= MK_RBUTTON;
  if (mods & Qt::ShiftModifier) f |= MK_SHIFT;
  if (mods & Qt::ControlModifier) f |= MK_CONTROL;
  return f;
}

// Letters and digits map to their uppercase ASCII codes. F1 to F24 are consecutive from VK_F1, so
// F3 gives 0x70 + 2 = 0x72. The listed keys get fixed numbers, and any other key gives 0.
UINT VirtualKey(int qtKey) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<UINT>('A' + (qtKey - Qt::Key_A));
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return static_cast<UINT>('0' + (qtKey - Qt::Key_0));
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return VK_F1 + static_cast<UINT>(qtKey - Qt::Key_F1);
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    default: return 0;
  }
}

// Fractional positions are truncated toward zero. WindowProc unpacks the result with GET_X_LPARAM
// and GET_Y_LPARAM, which read each half as signed.
LPARAM PointParam(const QPointF& p) { return MAKELPARAM(static_cast<int>(p.x()), static_cast<int>(p.y())); }

}  // namespace

std::string ToUtf8(const QString& s) { return s.toUtf8().toStdString(); }
// The length is passed, so embedded NUL bytes stay in the text instead of ending it.
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// ---------------------------------------------------------------------------
// The registry's view of a Qt window.
class WndTarget : public WindowTarget {
 public:
  explicit WndTarget(Wnd* owner) : m_owner(owner) {}

  // Reads the atomics that Bind and the Resize filter store, so any thread can ask without a lock.
  SIZE clientSize() override { return SIZE{m_width.load(), m_height.load()}; }
  // The picture is copied under the lock, so the caller's view may change as soon as this returns.
  // The repaint is then queued to the window thread.
  void present(const PictureView& picture) override {
    {
      std::lock_guard<std::mutex> lk(m_pictureMutex);
      m_picture.assign(picture);
    }
    invalidate();
  }
  // When the size and buffer length match, the buffers are swapped instead of copied. The caller's
  // picture then holds the previous frame's pixels.
  void presentOwned(Picture& picture) override {
    {
      std::lock_guard<std::mutex> lk(m_pictureMutex);
      if (m_picture.width == picture.width && m_picture.height == picture.height &&
          m_picture.pixels.size() == picture.pixels.size()) {
        m_picture.pixels.swap(picture.pixels);  // the caller redraws it all
      } else {
        m_picture.assign(picture.view());
      }
    }
    invalidate();
  }
  // Follows isVisible at each Show and Hide event, starting from the widget's state at Bind.
  bool visible() override { return m_visible.load(); }
  void setVisible(bool on) { m_visible = on; }
  // The task runs on the thread that owns m_ctx, during its event loop. After Unbind clears the
  // context, new tasks are dropped, and Qt drops queued calls whose context object is deleted. The
  // lock keeps setContext(nullptr) from racing the queueing.
  void runOnWindowThread(std::function<void()> task) override {
    std::lock_guard<std::mutex> lk(m_ctxMutex);
    if (m_ctx) QMetaObject::invokeMethod(m_ctx, std::move(task), Qt::QueuedConnection);
  }
  bool isWindowThread() override { return QThread::currentThread() == m_thread; }
  // QWidget::update belongs on the widget's thread, so it is queued rather than called. The widget
  // is looked up again when the task runs, so one that is gone by then is skipped.
  void invalidate() override {
    std::lock_guard<std::mutex> lk(m_ctxMutex);
    if (!m_ctx) return;
    Wnd* owner = m_owner;
    QMetaObject::invokeMethod(
        m_ctx,
        [owner] {
          if (QWidget* w = owner->widget()) w->update();
        },
        Qt::QueuedConnection);
  }
  // Answers only on the window thread, in the widget's own coordinates, and fails once the widget
  // is gone.
  bool cursorPos(POINT* pt) override {
    if (!isWindowThread()) return false;
    QWidget* w = m_owner->widget();
    if (!w || !pt) return false;
    QPoint p = w->mapFromGlobal(QCursor::pos());
    pt->x = p.x();
    pt->y = p.y();
    return true;
  }
  // Routes the registry's default handling into the Wnd's handlers and On* methods.
  LRESULT defaultProc(UINT msg, WPARAM wp, LPARAM lp) override { return m_owner->WindowProc(msg, wp, lp); }

  // The window thread is taken to be the one the context object lives on. Bind makes that object
  // on the thread that calls it.
  void setContext(QObject* ctx) {
    std::lock_guard<std::mutex> lk(m_ctxMutex);
    m_ctx = ctx;
    m_thread = ctx ? ctx->thread() : nullptr;
  }
  void setSize(int w, int h) {
    m_width = w;
    m_height = h;
  }
  bool hasPicture() {
    std::lock_guard<std::mutex> lk(m_pictureMutex);
    return !m_picture.empty();
  }
  void clearPicture() {
    std::lock_guard<std::mutex> lk(m_pictureMutex);
    m_picture.reset(0, 0);
  }
  void drawPicture(Dc& dc) {
    std::lock_guard<std::mutex> lk(m_pictureMutex);
    if (!m_picture.empty()) dc.drawPicture(0, 0, m_picture.view());
  }
  // Paints the presented picture straight onto the widget when it covers
  // the whole client area; false (nothing painted) when it does not.
  bool paintCovering(QPainter& p, int w, int h) {
    std::lock_guard<std::mutex> lk(m_pictureMutex);
    if (m_picture.empty() || m_picture.width < w || m_picture.height < h) return false;
    // Opaque, as a blit of a picture into a window ignores its alpha: the
    // fastest form for the backing store.
    const QImage img(m_picture.pixels.data(), m_picture.width, m_picture.height, m_picture.stride(),
                     QImage::Format_RGB32);
    p.drawImage(QPoint(0, 0), img, QRect(0, 0, w, h));
    return true;
  }

 private:
  // The Wnd owns this target through its State, so the pointer is valid for the target's whole
  // life.
  Wnd* m_owner;
  std::mutex m_ctxMutex;
  QObject* m_ctx = nullptr;
  QThread* m_thread = nullptr;
  std::atomic<LONG> m_width{0};
  std::atomic<LONG> m_height{0};
  std::atomic<bool> m_visible{false};
  std::mutex m_pictureMutex;
  Picture m_picture;
};

// Translates the widget's events into window messages.
class WndEventFilter : public QObject {
 public:
  explicit WndEventFilter(Wnd* owner) : m_owner(owner) {}
  bool eventFilter(QObject* obj, QEvent* ev) override;

 private:
  Wnd* m_owner;
};

// owned is true only for widgets made by CreateEx; DestroyWindow deletes only those. The filter is
// parented to the widget. Timers are unparented and are deleted by Unbind or KillTimer. destroying
// blocks re-entry into DestroyWindow and stops Close events from sending WM_CLOSE.
struct Wnd::State {
  QPointer<QWidget> widget;
  bool owned = false;
  std::unique_ptr<WndTarget> target;
  std::unique_ptr<QObject> ctx;  // context of queued tasks; lives until unregistered
  WndEventFilter* filter = nullptr;
  std::map<UINT, QTimer*> timers;
  bool acceptFiles = false;
  bool destroying = false;
  QMetaObject::Connection destroyedConn;
  std::unique_ptr<Dc> paintDc;  // kept between paints while the size stays
  // The normal placement a maximising SetWindowPlacement gave, while the
  // window stays maximised: the toolkit learns a new geometry only later and
  // would remember a stale one as the normal geometry. (Its echoes of the
  // state changes come later too, so the placement is dropped only when it
  // is read while the window is not maximised.)
  std::optional<RECT> normalWhileMaximized;
};

// Returning false lets Qt go on handling the event; true consumes it. Events for other objects, or
// arriving after Unbind, pass through untouched.
bool WndEventFilter::eventFilter(QObject* obj, QEvent* ev) {
  Wnd* w = m_owner;
  QWidget* widget = w->widget();
  if (obj != widget || !w->m_hWnd) return false;
  const HWND h = w->m_hWnd;
  switch (ev->type()) {
    case QEvent::Resize: {
      auto* re = static_cast<QResizeEvent*>(ev);
      // The size is stored before dispatch, so WM_SIZE handlers asking the target for its client
      // size already see the new one.
      w->m_state->target->setSize(re->size().width(), re->size().height());
      UINT kind = widget->isMaximized() ? SIZE_MAXIMIZED : widget->isMinimized() ? SIZE_MINIMIZED : SIZE_RESTORED;
      DispatchWindowMessage(h, WM_SIZE, kind, MAKELPARAM(re->size().width(), re->size().height()));
      return false;
    }
    case QEvent::Paint:
      // Self-painted windows paint everything through PaintNow, and the event is consumed so the
      // widget's own painting does not draw over it. Bound controls are never self-painted (Bind)
      // and paint themselves.
      if (!w->m_selfPainted) return false;
      w->PaintNow();
      return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(ev);
      MSG m{h, 0, MouseFlags(me->buttons(), me->modifiers()), PointParam(me->position())};
      // Any button other than the right one picks the left-button messages. Other buttons are
      // filtered out below, before dispatch.
      const bool right = me->button() == Qt::RightButton;
      if (ev->type() == QEvent::MouseButtonPress) {
        m.message = right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
        m.wParam |= right ? MK_RBUTTON : MK_LBUTTON;
      } else if (ev->type() == QEvent::MouseButtonRelease) {
        m.message = right ? WM_RBUTTONUP : WM_LBUTTONUP;
      } else if (ev->type() == QEvent::MouseButtonDblClick) {
        m.message = right ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK;
      } else {
        m.message = WM_MOUSEMOVE;
      }
      if (me->button() != Qt::NoButton && me->button() != Qt::LeftButton && me->button() != Qt::RightButton)
        return false;
      // Ancestors, innermost first, may take the message in PreTranslateMessage; a taken message
      // is consumed and never dispatched.
      if (RoutePreTranslate(widget, &m)) return true;
      DispatchWindowMessage(h, m.message, m.wParam, m.lParam);
      // Taken-over controls keep their own behaviour (a button still clicks).
      return w->m_selfPainted && w->m_state->owned;
    }
    case QEvent::Leave: DispatchWindowMessage(h, WM_MOUSELEAVE, 0, 0); return false;
    case QEvent::WindowActivate: DispatchWindowMessage(h, WM_ACTIVATE, WA_ACTIVE, 0); return false;
    case QEvent::WindowDeactivate: DispatchWindowMessage(h, WM_ACTIVATE, WA_INACTIVE, 0); return false;
    case QEvent::FocusIn: DispatchWindowMessage(h, WM_SETFOCUS, 0, 0); return false;
    case QEvent::FocusOut: DispatchWindowMessage(h, WM_KILLFOCUS, 0, 0); return false;
    case QEvent::EnabledChange: DispatchWindowMessage(h, WM_ENABLE, widget->isEnabled() ? 1 : 0, 0); return false;
    case QEvent::Show:
      w->m_state->target->setVisible(widget->isVisible());
      DispatchWindowMessage(h, WM_SHOWWINDOW, 1, 0);
      return false;
    case QEvent::Hide:
      // Also sent when a parent is hidden; a minimised window stays visible.
      w->m_state->target->setVisible(widget->isVisible());
      DispatchWindowMessage(h, WM_SHOWWINDOW, 0, 0);
      return false;
    case QEvent::Close: {
      // Ignoring the event keeps Qt from closing the widget. Closing is left to WM_CLOSE, whose
      // default OnClose destroys the window. No WM_CLOSE is sent during destruction, so the
      // destroy path does not start itself again.
      ev->ignore();
      if (!w->m_state->destroying) DispatchWindowMessage(h, WM_CLOSE, 0, 0);
      return true;
    }
    case QEvent::DragEnter: {
      auto* de = static_cast<QDragEnterEvent*>(ev);
      // Drags are accepted only after DragAcceptFiles(true), and only when they carry URLs.
      if (w->m_state->acceptFiles && de->mimeData()->hasUrls()) {
        de->acceptProposedAction();
        return true;
      }
      return false;
    }
    case QEvent::Drop: {
      auto* de = static_cast<QDropEvent*>(ev);
      if (!w->m_state->acceptFiles || !de->mimeData()->hasUrls()) return false;
      // Non-local URLs are skipped, so the list may be empty. wParam points at this local vector,
      // which lives only during the dispatch; handlers must copy what they keep.
      std::vector<std::string> files;
      for (const QUrl& u : de->mimeData()->urls())
        if (u.isLocalFile()) files.push_back(ToUtf8(u.toLocalFile()));
      de->acceptProposedAction();
      DispatchWindowMessage(h, WM_DROPFILES, reinterpret_cast<WPARAM>(&files), 0);
      return true;
    }
    default: return false;
  }
}

// ---------------------------------------------------------------------------

Wnd::Wnd() : m_state(std::make_unique<State>()) {}

// Does nothing for a window that was never bound or is already being destroyed.
Wnd::~Wnd() { DestroyWindow(); }

QWidget* Wnd::widget() const { return m_state->widget.data(); }

// CreateEx gets its widget here; a null parent makes a top-level window.
QWidget* Wnd::MakeWidget(QWidget* parent) { return new QWidget(parent); }

// Fails when this Wnd is already bound, or when a parent is given but has no widget. Negative
// sizes are clamped to 0. WM_CREATE goes out after Bind, so the handle is valid, and before the
// first show. If Bind fails, the new widget is deleted here.
bool Wnd::CreateEx(Wnd* parent, UINT id, const RECT& rc, bool visible, const std::string& text) {
  if (m_hWnd) return false;
  QWidget* parentWidget = parent ? parent->widget() : nullptr;
  if (parent && !parentWidget) return false;
  App::Ensure();
  QWidget* w = MakeWidget(parentWidget);
  w->setGeometry(rc.left, rc.top, std::max<LONG>(rc.Width(), 0), std::max<LONG>(rc.Height(), 0));
  if (!text.empty()) w->setWindowTitle(FromUtf8(text));
  if (!Bind(w, id, true)) {
    delete w;
    return false;
  }
  DispatchWindowMessage(m_hWnd, WM_CREATE, 0, 0);
  if (visible) w->show();
  return true;
}

// Takes over an existing child with this id. It is not owned, so DestroyWindow unbinds it but
// leaves it alive.
bool Wnd::SubclassDlgItem(UINT id, Wnd* parent) {
  if (!parent) return false;
  QWidget* control = parent->GetDlgItem(id);
  return control && Bind(control, id, false);
}

bool Wnd::Attach(QWidget* widget, UINT id) { return widget && Bind(widget, id, false); }

// Refuses a widget that already has a Wnd. Nothing is undone when registration fails: the widget
// keeps its property and filter, and only the return value reports the failure.
bool Wnd::Bind(QWidget* widget, UINT id, bool owned) {
  if (m_hWnd || !widget || FromWidget(widget)) return false;
  m_state->widget = widget;
  m_state->owned = owned;
  if (!owned) m_selfPainted = false;
  widget->setProperty(kWndProperty, QVariant::fromValue(reinterpret_cast<qulonglong>(this)));
  if (id) widget->setProperty(kIdProperty, id);
  m_state->ctx = std::make_unique<QObject>();
  m_state->target = std::make_unique<WndTarget>(this);
  m_state->target->setContext(m_state->ctx.get());
  m_state->target->setSize(widget->width(), widget->height());
  m_state->target->setVisible(widget->isVisible());
  m_state->filter = new WndEventFilter(this);
  m_state->filter->setParent(widget);
  widget->installEventFilter(m_state->filter);
  // PaintNow covers every pixel from (0,0), so Qt need not clear the background before each paint.
  if (m_selfPainted) widget->setAttribute(Qt::WA_OpaquePaintEvent);
  m_hWnd = RegisterWindow(m_state->target.get());
  // A widget deleted by its parent takes its handle with it.
  m_state->destroyedConn = QObject::connect(widget, &QObject::destroyed, m_state->ctx.get(), [this] { Unbind(); });
  return m_hWnd != nullptr;
}

// m_hWnd is cleared first, so a nested call, for example from the widget being destroyed
// meanwhile, returns at once. After the handle is unregistered, dropping the context stops the
// target's queued tasks and any further queueing.
void Wnd::Unbind() {
  if (!m_hWnd) return;
  HWND h = m_hWnd;
  m_hWnd = nullptr;
  for (auto& [id, t] : m_state->timers) {
    t->stop();
    delete t;
  }
  m_state->timers.clear();
  QObject::disconnect(m_state->destroyedConn);
  UnregisterWindow(h);
  m_state->target->setContext(nullptr);
  // The filter is deleted here only while the widget still exists. Otherwise it was the widget's
  // child and is left to Qt.
  if (QWidget* w = m_state->widget.data()) {
    w->removeEventFilter(m_state->filter);
    w->setProperty(kWndProperty, QVariant());
    delete m_state->filter;
  }
  m_state->filter = nullptr;
  m_state->widget.clear();
  m_state->ctx.reset();
  m_state->paintDc.reset();
}

// WM_DESTROY is sent while still bound, so handlers can still use the handle. The widget and owned
// are saved before Unbind clears them. The QPointer keeps a widget already deleted by a handler
// from being deleted twice.
void Wnd::DestroyWindow() {
  if (!m_hWnd || m_state->destroying) return;
  m_state->destroying = true;
  DispatchWindowMessage(m_hWnd, WM_DESTROY, 0, 0);
  QPointer<QWidget> w = m_state->widget;
  const bool owned = m_state->owned;
  Unbind();
  if (owned && w) delete w.data();
  m_state->destroying = false;
}

// Widgets never bound, or already unbound, have no property and give null.
Wnd* Wnd::FromWidget(const QWidget* widget) {
  if (!widget) return nullptr;
  QVariant v = widget->property(kWndProperty);
  return v.isValid() ? reinterpret_cast<Wnd*>(v.toULongLong()) : nullptr;
}

// Scans every widget in the application, so the cost grows with the widget count.
Wnd* Wnd::FromHandle(HWND hwnd) {
  if (!hwnd || !IsWindow(hwnd)) return nullptr;
  for (QWidget* w : QApplication::allWidgets())
    if (Wnd* wnd = FromWidget(w); wnd && wnd->m_hWnd == hwnd) return wnd;
  return nullptr;
}

// Returns the nearest ancestor that has a Wnd, skipping plain Qt widgets in between.
Wnd* Wnd::GetParent() const {
  QWidget* w = widget();
  for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
    if (Wnd* wnd = FromWidget(p)) return wnd;
  return nullptr;
}

UINT Wnd::GetDlgCtrlID() const {
  QWidget* w = widget();
  return w ? w->property(kIdProperty).toUInt() : 0;
}

// findChildren searches all descendants, not only direct children, and the first match in Qt's
// order wins. Id 0 never matches.
QWidget* Wnd::GetDlgItem(UINT id) const {
  QWidget* w = widget();
  if (!w || id == 0) return nullptr;
  for (QWidget* c : w->findChildren<QWidget*>()) {
    QVariant v = c->property(kIdProperty);
    if (v.isValid() && v.toUInt() == id) return c;
  }
  return nullptr;
}

namespace {
// Tried in order: buttons, line edits, any widget with a "text" property, and finally the window
// title.
void SetWidgetText(QWidget* w, const QString& text) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(text);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(text);
  } else if (w->metaObject()->indexOfProperty("text") >= 0) {
    w->setProperty("text", text);
  } else {
    w->setWindowTitle(text);
  }
}
QString WidgetText(const QWidget* w) {
  if (w->metaObject()->indexOfProperty("text") >= 0) return w->property("text").toString();
  return w->windowTitle();
}
}  // namespace

void Wnd::SetDlgItemText(UINT id, const std::string& text) {
  if (QWidget* c = GetDlgItem(id)) SetWidgetText(c, FromUtf8(text));
}

std::string Wnd::GetDlgItemText(UINT id) const {
  QWidget* c = GetDlgItem(id);
  return c ? ToUtf8(WidgetText(c)) : std::string();
}

void Wnd::SetWindowText(const std::string& text) {
  QWidget* w = widget();
  if (!w) return;
  // Windows made by CreateEx and top-level windows keep their text as the window title. A child
  // made by CreateEx is repainted, since its own painting may show that title. Other bound
  // controls get their control text.
  if (m_state->owned || w->isWindow()) {
    w->setWindowTitle(FromUtf8(text));
    if (!w->isWindow()) w->update();
  } else {
    SetWidgetText(w, FromUtf8(text));
  }
}

std::string Wnd::GetWindowText() const {
  QWidget* w = widget();
  if (!w) return {};
  if (m_state->owned || w->isWindow()) return ToUtf8(w->windowTitle());
  return ToUtf8(WidgetText(w));
}

void Wnd::SetToolTip(const std::string& text) {
  if (QWidget* w = widget()) w->setToolTip(FromUtf8(text));
}

RECT Wnd::GetClientRect() const {
  QWidget* w = widget();
  return w ? RECT{0, 0, w->width(), w->height()} : RECT{};
}

RECT Wnd::GetWindowRect() const {
  QWidget* w = widget();
  if (!w) return {};
  // pos() of a top-level window is its frame corner while width and height are the client size, so
  // the rectangle is that corner plus the client size.
  if (w->isWindow()) {
    // Where the window stands (its frame's corner) and its size.
    const QPoint p = w->pos();
    return RECT{p.x(), p.y(), p.x() + w->width(), p.y() + w->height()};
  }
  QPoint p = w->mapToGlobal(QPoint(0, 0));
  return RECT{p.x(), p.y(), p.x() + w->width(), p.y() + w->height()};
}

void Wnd::MoveWindow(const RECT& rc, bool repaint) {
  QWidget* w = widget();
  if (!w) return;
  // move places the frame corner while resize sets the client size, matching GetWindowRect.
  // setGeometry would place the client area instead.
  if (w->isWindow()) {
    w->move(rc.left, rc.top);
    w->resize(std::max<LONG>(rc.Width(), 0), std::max<LONG>(rc.Height(), 0));
  } else {
    w->setGeometry(rc.left, rc.top, std::max<LONG>(rc.Width(), 0), std::max<LONG>(rc.Height(), 0));
  }
  if (repaint) w->update();
}

void Wnd::SetWindowPos(int x, int y) {
  if (QWidget* w = widget()) w->move(x, y);
}

void Wnd::ShowWindow(int cmd) {
  QWidget* w = widget();
  if (!w) return;
  switch (cmd) {
    case SW_HIDE: w->hide(); break;
    case SW_MAXIMIZE: w->showMaximized(); break;
    case SW_MINIMIZE: w->showMinimized(); break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      // Children have no normal state to restore, so they are only shown.
      if (w->isWindow()) w->showNormal();
      else w->show();
      break;
    default: w->show(); break;
  }
}

bool Wnd::IsWindowVisible() const {
  QWidget* w = widget();
  return w && w->isVisible();
}

bool Wnd::IsIconic() const {
  QWidget* w = widget();
  return w && w->isMinimized();
}

bool Wnd::IsZoomed() const {
  QWidget* w = widget();
  return w && w->isMaximized();
}

static RECT RectOf(const QRect& r) { return RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

Wnd::Placement Wnd::GetWindowPlacement() const {
  QWidget* w = widget();
  // For a child, the normal rectangle is its window rectangle and it is never maximised.
  if (!w || !w->isWindow()) return Placement{GetWindowRect(), false};
  Placement p{RectOf(w->geometry()), false};
  // A placement remembered by SetWindowPlacement is dropped only when this is read while the
  // window is not maximised.
  if (!w->isMaximized()) {
    m_state->normalWhileMaximized.reset();
    return p;
  }
  p.maximized = true;
  if (m_state->normalWhileMaximized) p.normal = *m_state->normalWhileMaximized;
  else if (w->normalGeometry().isValid()) p.normal = RectOf(w->normalGeometry());
  return p;
}

void Wnd::SetWindowPlacement(const Placement& placement) {
  QWidget* w = widget();
  if (!w || !w->isWindow()) return;
  // Leaving maximised, full-screen or minimised state first makes the following setGeometry set
  // the normal geometry.
  if (w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) w->showNormal();
  const RECT& r = placement.normal;
  w->setGeometry(r.left, r.top, std::max<LONG>(r.Width(), 0), std::max<LONG>(r.Height(), 0));
  if (placement.maximized) {
    w->showMaximized();
    m_state->normalWhileMaximized = placement.normal;
  } else {
    w->show();
  }
}

void Wnd::EnableWindow(bool enable) {
  if (QWidget* w = widget()) w->setEnabled(enable);
}

bool Wnd::IsWindowEnabled() const {
  QWidget* w = widget();
  return w && w->isEnabled();
}

void Wnd::CenterWindow(Wnd* over) {
  QWidget* w = widget();
  if (!w) return;
  // Centres over the given window, else the parent Wnd, else the screen from (0,0). With an area
  // 1920 wide and a window 800 wide, x = 0 + (1920 − 800) / 2 = 560. A window larger than the area
  // gets a negative offset.
  if (!over) over = GetParent();
  RECT area;
  if (over && over->widget()) {
    area = over->GetWindowRect();
  } else {
    SIZE s = GetScreenSize();
    area = RECT{0, 0, s.cx, s.cy};
  }
  RECT mine = GetWindowRect();
  int x = area.left + (area.Width() - mine.Width()) / 2;
  int y = area.top + (area.Height() - mine.Height()) / 2;
  if (!w->isWindow()) {
    // The centre was computed in global coordinates, so for a child it is mapped into its parent's
    // coordinates.
    QPoint p = w->parentWidget()->mapFromGlobal(QPoint(x, y));
    x = p.x();
    y = p.y();
  }
  w->move(x, y);
}

void Wnd::ClientToScreen(POINT* pt) const {
  QWidget* w = widget();
  if (!w || !pt) return;
  QPoint p = w->mapToGlobal(QPoint(pt->x, pt->y));
  pt->x = p.x();
  pt->y = p.y();
}

void Wnd::ClientToScreen(RECT* rc) const {
  if (!rc) return;
  // Both corners are mapped on their own, so the size stays the same.
  POINT a{rc->left, rc->top}, b{rc->right, rc->bottom};
  ClientToScreen(&a);
  ClientToScreen(&b);
  *rc = RECT{a.x, a.y, b.x, b.y};
}

void Wnd::ScreenToClient(POINT* pt) const {
  QWidget* w = widget();
  if (!w || !pt) return;
  QPoint p = w->mapFromGlobal(QPoint(pt->x, pt->y));
  pt->x = p.x();
  pt->y = p.y();
}

void Wnd::Invalidate(bool erase) {
  (void)erase;  // every paint erases first
  if (QWidget* w = widget()) w->update();
}

void Wnd::UpdateWindow() {
  // Unlike Invalidate, which only queues a repaint, this paints at once.
  if (QWidget* w = widget()) w->repaint();
}

void Wnd::SetFocus() {
  if (QWidget* w = widget()) w->setFocus(Qt::OtherFocusReason);
}

void Wnd::SetCapture() {
  QWidget* w = widget();
  // A hidden widget cannot grab the mouse, so nothing happens. WM_CAPTURECHANGED goes only to a
  // different bound widget that held the grab, with the new holder's handle in lParam.
  if (!w || !w->isVisible()) return;
  // The window that held the mouse is told that it lost it.
  QWidget* before = QWidget::mouseGrabber();
  w->grabMouse();
  if (before && before != w) {
    if (Wnd* old = FromWidget(before))
      DispatchWindowMessage(old->m_hWnd, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(m_hWnd));
  }
}

void Wnd::ReleaseCapture() {
  if (QWidget* w = widget()) w->releaseMouse();
}

// Changing a window flag makes Qt hide the window and make it anew. For a
// dialog that runs modally, hiding ends its modal loop (for the main dialog:
// the program), so the dialog is told that this hide is only a re-make.
static void ChangeWindowFlag(QWidget* w, Qt::WindowType flag, bool on) {
  // Nothing happens for children or when the flag is already in the wanted state. The property is
  // set only around setWindowFlag, and a window that was visible is shown again because the change
  // hid it.
  if (!w || !w->isWindow()) return;
  if (((w->windowFlags() & flag) != 0) == on) return;
  const bool visible = w->isVisible();
  w->setProperty(kRemakingWindowProperty, true);
  w->setWindowFlag(flag, on);
  w->setProperty(kRemakingWindowProperty, false);
  if (visible) w->show();
}

void Wnd::SetFrameless(bool frameless) { ChangeWindowFlag(widget(), Qt::FramelessWindowHint, frameless); }

bool Wnd::IsFrameless() const {
  QWidget* w = widget();
  return w && (w->windowFlags() & Qt::FramelessWindowHint);
}

void Wnd::SetTopMost(bool topMost) { ChangeWindowFlag(widget(), Qt::WindowStaysOnTopHint, topMost); }

UINT Wnd::SetTimer(UINT id, UINT ms) {
  if (!m_hWnd) return 0;
  // Setting an existing id restarts that timer with the new interval. Unbound windows get 0. The
  // timeout lambda keeps the handle, and ctx as its context stops ticks after Unbind.
  QTimer*& t = m_state->timers[id];
  if (!t) {
    t = new QTimer();
    HWND h = m_hWnd;
    QObject::connect(t, &QTimer::timeout, m_state->ctx.get(), [h, id] { DispatchWindowMessage(h, WM_TIMER, id, 0); });
  }
  t->start(static_cast<int>(ms));
  return id;
}

bool Wnd::KillTimer(UINT id) {
  auto it = m_state->timers.find(id);
  if (it == m_state->timers.end()) return false;
  it->second->stop();
  // deleteLater, because the call may come from a WM_TIMER handler while this timer is still
  // emitting timeout.
  it->second->deleteLater();
  m_state->timers.erase(it);
  return true;
}

bool Wnd::HasTimer(UINT id) const { return m_state->timers.count(id) != 0; }

LRESULT Wnd::SendMessage(UINT msg, WPARAM wp, LPARAM lp) { return ::SendMessage(m_hWnd, msg, wp, lp); }

BOOL Wnd::PostMessage(UINT msg, WPARAM wp, LPARAM lp) { return ::PostMessage(m_hWnd, msg, wp, lp); }

// One handler per message, and a later one replaces the earlier. WindowProc asks these before any
// On* method.
void Wnd::OnMessage(UINT msg, Handler handler) { m_handlers[msg] = std::move(handler); }

// Looked up by the low word of WM_COMMAND's wParam in OnCommand.
void Wnd::OnCommandId(UINT id, std::function<void()> handler) { m_commands[id] = std::move(handler); }

void Wnd::DragAcceptFiles(bool accept) {
  m_state->acceptFiles = accept;
  if (QWidget* w = widget()) w->setAcceptDrops(accept);
}

void Wnd::ClearPresented() {
  if (m_state->target) m_state->target->clearPicture();
}

bool Wnd::HasPresented() const { return m_state->target && m_state->target->hasPicture(); }

void Wnd::PaintNow() {
  QWidget* w = widget();
  if (!w || w->width() <= 0 || w->height() <= 0) return;
  std::unique_ptr<Dc>& cached = m_state->paintDc;
  // The Dc is kept while the size stays and is made anew, filled black, when it changes.
  if (!cached || cached->width() != w->width() || cached->height() != w->height())
    cached = std::make_unique<Dc>(w->width(), w->height(), RGB(0, 0, 0));
  Dc& dc = *cached;
  // Handlers may have narrowed the clip in an earlier paint, so each paint starts unclipped.
  dc.resetClip();
  // Both messages always run, even when a covering picture then replaces their drawing on screen.
  DispatchWindowMessage(m_hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
  DispatchWindowMessage(m_hWnd, WM_PAINT, reinterpret_cast<WPARAM>(&dc), 0);
  QPainter p(w);
  // A presented picture that covers the window goes to the screen in one
  // step, without being composed into the paint context first.
  if (m_state->target && m_state->target->paintCovering(p, w->width(), w->height())) return;
  // A picture smaller than the window is drawn into the Dc at (0,0), over what the handlers
  // painted.
  if (m_state->target) m_state->target->drawPicture(dc);
  dc.flush();
  QImage img(dc.bits(), dc.width(), dc.height(), dc.stride(),
             QImage::Format_ARGB32_Premultiplied);  // cairo's own layout
  p.drawImage(0, 0, img);
}

LRESULT Wnd::WindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  // A handler added with OnMessage wins over the built-in cases. The point is decoded for every
  // message but used only by mouse messages.
  if (auto it = m_handlers.find(msg); it != m_handlers.end()) return it->second(wp, lp);
  const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  switch (msg) {
    case WM_CREATE: return OnCreate();
    case WM_SIZE: OnSize(static_cast<UINT>(wp), LOWORD(lp), HIWORD(lp)); return 0;
    case WM_TIMER: OnTimer(static_cast<UINT>(wp)); return 0;
    case WM_ERASEBKGND: return OnEraseBkgnd(reinterpret_cast<HDC>(wp));
    case WM_PAINT: OnPaint(reinterpret_cast<HDC>(wp)); return 0;
    case WM_LBUTTONDOWN: OnLButtonDown(static_cast<UINT>(wp), pt); return 0;
    case WM_LBUTTONUP: OnLButtonUp(static_cast<UINT>(wp), pt); return 0;
    case WM_LBUTTONDBLCLK: OnLButtonDblClk(static_cast<UINT>(wp), pt); return 0;
    case WM_RBUTTONDOWN: OnRButtonDown(static_cast<UINT>(wp), pt); return 0;
    case WM_RBUTTONUP: OnRButtonUp(static_cast<UINT>(wp), pt); return 0;
    case WM_MOUSEMOVE: OnMouseMove(static_cast<UINT>(wp), pt); return 0;
    case WM_MOUSELEAVE: OnMouseLeave(); return 0;
    // Key messages always pass a repeat count of 1 and no flags.
    case WM_KEYDOWN: OnKeyDown(static_cast<UINT>(wp), 1, 0); return 0;
    case WM_KEYUP: OnKeyUp(static_cast<UINT>(wp), 1, 0); return 0;
    case WM_COMMAND: return OnCommand(wp, lp);
    case WM_CLOSE: OnClose(); return 0;
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_SETFOCUS: OnSetFocus(); return 0;
    case WM_KILLFOCUS: OnKillFocus(); return 0;
    case WM_ENABLE: OnEnable(wp != 0); return 0;
    case WM_SHOWWINDOW: OnShowWindow(wp != 0); return 0;
    case WM_DROPFILES:
      if (wp) OnDropFiles(*reinterpret_cast<const std::vector<std::string>*>(wp));
      return 0;
    // Anything not listed falls to DefWindowProc, which returns 0.
    default: return DefWindowProc(msg, wp, lp);
  }
}

LRESULT Wnd::DefWindowProc(UINT msg, WPARAM wp, LPARAM lp) {
  (void)msg;
  (void)wp;
  (void)lp;
  return 0;
}

BOOL Wnd::PreTranslateMessage(MSG* msg) {
  (void)msg;
  return FALSE;
}

void Wnd::OnSize(UINT, int, int) {}
void Wnd::OnTimer(UINT) {}
// TRUE reports the background as erased while drawing nothing.
BOOL Wnd::OnEraseBkgnd(HDC) { return TRUE; }
void Wnd::OnPaint(HDC) {}
void Wnd::OnLButtonDown(UINT, POINT) {}
void Wnd::OnLButtonUp(UINT, POINT) {}
void Wnd::OnLButtonDblClk(UINT, POINT) {}
void Wnd::OnRButtonDown(UINT, POINT) {}
void Wnd::OnRButtonUp(UINT, POINT) {}
void Wnd::OnMouseMove(UINT, POINT) {}
void Wnd::OnMouseLeave() {}
void Wnd::OnKeyDown(UINT, UINT, UINT) {}
void Wnd::OnKeyUp(UINT, UINT, UINT) {}
void Wnd::OnEnable(bool) {}
void Wnd::OnShowWindow(bool) {}
void Wnd::OnDropFiles(const std::vector<std::string>&) {}

// Ids without a handler return FALSE, telling the caller the command went unhandled.
BOOL Wnd::OnCommand(WPARAM wp, LPARAM) {
  auto it = m_commands.find(LOWORD(wp));
  if (it == m_commands.end()) return FALSE;
  it->second();
  return TRUE;
}

// By default a close request destroys the window.
void Wnd::OnClose() { DestroyWindow(); }

void CancelMouseMode() {
  if (!QApplication::instance()) return;
  Wnd* told = nullptr;
  // Tells the mouse grabber and the widget under the cursor. told keeps a Wnd behind both from
  // hearing it twice. Only widgets bound to a Wnd themselves are told, not their ancestors.
  for (QWidget* w : {QWidget::mouseGrabber(), QApplication::widgetAt(QCursor::pos())}) {
    Wnd* wnd = w ? Wnd::FromWidget(w) : nullptr;
    if (!wnd || wnd == told) continue;
    told = wnd;
    DispatchWindowMessage(wnd->GetSafeHwnd(), WM_CANCELMODE, 0, 0);
  }
}

// Asks the widget's Wnd first and then each ancestor's, so the innermost one that returns TRUE
// takes the message.
BOOL RoutePreTranslate(QWidget* widget, MSG* msg) {
  // The walk ends at the top-level window: an owned dialog's keys are its own.
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (Wnd* wnd = Wnd::FromWidget(w)) {
      if (wnd->PreTranslateMessage(msg)) return TRUE;
    }
    if (w->isWindow()) break;
  }
  return FALSE;
}

// Exposes the file's key mapping to other files.
UINT VirtualKeyOf(int qtKey) { return VirtualKey(qtKey); }

}  // namespace vyx::ui
