/*
 * Hosts a QtWebEngine view inside a window of the player. PrepareProcess sets environment defaults
 * and a Qt attribute before the engine starts. The constructor then makes the view inside the
 * parent's widget, and Impl records load progress from two of its signals. Navigate starts a load,
 * and RunScript runs only once the latest load has finished, reporting through the callback.
 */
#include "platform/ui/webview.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdlib>

#include "platform/ui/wnd.h"

namespace vyx::ui {

// Holds the view behind a QPointer, so every method sees null once Qt has deleted the view, plus
// the flags of the most recent load.
struct WebView::Impl {
  QPointer<QWebEngineView> view;
  bool loaded = false;
  bool ok = false;
};

void WebView::PrepareProcess() {
  // The engine's sandbox cannot start for root.
  if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  // The map page is a plain 2-D drawing: software compositing is enough and
  // spares the engine's GPU thread the display's GL (which fails on virtual
  // displays). A person who sets the engine's flags decides.
  if (!std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  // Qt honours this attribute only when it is set before the application object exists, so it is
  // set only in that case.
  if (!QCoreApplication::instance()) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

WebView::WebView(Wnd* parent) : m_impl(std::make_unique<Impl>()) {
  PrepareProcess();
  QWidget* host = parent ? parent->widget() : nullptr;
  auto* view = new QWebEngineView(host);
  m_impl->view = view;
  Impl* impl = m_impl.get();
  // The view is the context of both connections, so they end with it. The destructor deletes the
  // view before m_impl is freed, so the raw impl pointer is never reached afterwards.
  QObject::connect(view, &QWebEngineView::loadStarted, view, [impl] { impl->loaded = false; });
  // A failed load still sets loaded, so IsLoaded turns true either way and only LoadSucceeded
  // tells the two apart.
  QObject::connect(view, &QWebEngineView::loadFinished, view, [impl](bool ok) {
    impl->loaded = true;
    impl->ok = ok;
  });
  if (host) view->setGeometry(0, 0, host->width(), host->height());
  view->show();
}

WebView::~WebView() { delete m_impl->view.data(); }

void WebView::Navigate(const std::string& url) {
  if (m_impl->view) m_impl->view->load(QUrl(FromUtf8(url)));
}

bool WebView::IsLoaded() const { return m_impl->loaded; }
bool WebView::LoadSucceeded() const { return m_impl->loaded && m_impl->ok; }

std::string WebView::Title() const { return m_impl->view ? ToUtf8(m_impl->view->title()) : std::string(); }

void WebView::RunScript(const std::string& script, Done done) {
  // loadStarted clears loaded, so a script sent between Navigate and the end of that load is
  // refused with ran = false, just like one sent with no view.
  if (!m_impl->view || !m_impl->loaded) {
    if (done) done(false, {});
    return;
  }
  // The callback arrives later from the engine, so done is captured by value and survives this
  // call.
  m_impl->view->page()->runJavaScript(FromUtf8(script), [done](const QVariant& v) {
    if (done) done(true, v.typeId() == QMetaType::QString ? ToUtf8(v.toString()) : std::string());
  });
}

void WebView::MoveTo(const RECT& rc) {
  if (m_impl->view) m_impl->view->setGeometry(rc.left, rc.top, rc.Width(), rc.Height());
}

void WebView::Focus() {
  if (m_impl->view) m_impl->view->setFocus(Qt::MouseFocusReason);
}

QWidget* WebView::widget() const { return m_impl->view; }

}  // namespace vyx::ui
