#pragma once
// A web page inside a window of the player (QtWebEngine): loads an address
// and runs scripts in the loaded page. The engine's helper processes start
// with the first view, so a view is made only when a page must show.
#include <functional>
#include <memory>
#include <string>

#include "platform/base/wintypes.h"

class QWidget;

namespace vyx::ui {

class Wnd;

class WebView {
 public:
  // Prepares the process for web views; call before the application object
  // exists where possible (programs), harmless later.
  static void PrepareProcess();

  // A view filling the client area of `parent`.
  explicit WebView(Wnd* parent);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  void Navigate(const std::string& url);
  // True once the page has finished loading (successfully or not).
  bool IsLoaded() const;
  bool LoadSucceeded() const;
  std::string Title() const;
  // Runs `script` in the page; `done` gets the script's result as text (an
  // empty text for a result that is not a string), on the UI thread. A page
  // that has not loaded yet runs nothing: `done` gets ran = false.
  using Done = std::function<void(bool ran, const std::string& result)>;
  void RunScript(const std::string& script, Done done);
  void MoveTo(const RECT& rc);
  void Focus();
  QWidget* widget() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace vyx::ui
