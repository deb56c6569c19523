#pragma once
// CWebPage: calls a function of a page's script by name with text arguments.
// Each text reaches the function as one string: the call is written as a
// script with every argument as a string literal. The page runs the call
// later; a failure (no page, no such function, an exception in it) is
// recorded as the error text "JSCall Error:\n" + what failed, never shown.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The page a CWebPage scripts: runs a script and reports its text result.
class WebDocument {
 public:
  virtual ~WebDocument() = default;
  // `done` (ran, result) may come after the call returned; ran is false when
  // the page could not run anything (not loaded).
  virtual void RunScript(const std::string& script, std::function<void(bool ran, const std::string& result)> done) = 0;
};

class CWebPage {
 public:
  // Errors go to `errorSink` when given (it outlives the page's calls).
  explicit CWebPage(std::shared_ptr<std::string> errorSink = nullptr);
  virtual ~CWebPage();

  bool SetDocument(WebDocument* document);
  bool CallJScript(const std::string& function, const std::string& argument);
  bool CallJScript(const std::string& function, const std::vector<std::string>& arguments);
  std::string GetError() const { return *m_error; }

  // A JavaScript string literal ("...") holding exactly the UTF-8 text.
  static std::string JsStringLiteral(std::string_view utf8);
  // The script that calls the global function with the arguments and gives
  // "" on success or the failure's text; empty when the name is not a
  // script identifier.
  static std::string CallScript(const std::string& function, const std::vector<std::string>& arguments);

 private:
  void RecordError(const std::string& what) { *m_error = "JSCall Error:\n" + what; }
  WebDocument* m_doc = nullptr;
  std::shared_ptr<std::string> m_error;
};

// The map page's address: "file:///<folder>/VYXMap/demo.html" for the
// program's folder, backslashes written as "/".
std::string MapPageAddress(const std::string& programFolder);
