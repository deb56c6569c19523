#pragma once
// CMapDlg: the map panel at the right of the panes. A child window that shows
// the map page VYXMap/demo.html from the program's folder and tells its
// script function `position` where the replayed recording was made. The page
// is made when the panel first shows (no web engine runs while MapSize keeps
// the panel hidden) and loaded once.
#include <memory>
#include <string>

#include "platform/ui/dialog.h"
#include "player/app/resource.h"
#include "player/app/webpage.h"

namespace vyx::ui {
class WebView;
}

class CMapDlg : public vyx::ui::Dialog {
 public:
  CMapDlg();
  ~CMapDlg() override;
  BOOL Create(vyx::ui::Wnd* parent);
  BOOL OnInitDialog() override;

  // Calls the page's position(text); an empty text makes no call.
  void ShowPosition(const std::string& text);
  const std::string& LastPosition() const { return m_position; }
  // Forgets the position and clears the page's track (when the page has one).
  void ClearPosition();
  // The text of the last failed call ("" when none failed).
  std::string ScriptError() const { return *m_scriptError; }
  const std::string& PageAddress() const { return m_address; }
  // The page's view, once the panel has shown.
  vyx::ui::WebView* View() const { return m_view.get(); }
  BOOL PreTranslateMessage(vyx::ui::MSG* msg) override;

 protected:
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnShowWindow(bool show) override;
  void OnCancel() override {}
  void OnOK() override {}

 private:
  class Document;
  void MakePage();

  std::string m_address;
  std::string m_position;
  std::shared_ptr<std::string> m_scriptError = std::make_shared<std::string>();
  std::unique_ptr<vyx::ui::WebView> m_view;
  std::unique_ptr<Document> m_document;
};
