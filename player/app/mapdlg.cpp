/*
 * A dialog holding the map web page. The view and its script Document are made on the first show,
 * not at init, and kept until the dialog is destroyed. ShowPosition and ClearPosition each wrap
 * the Document in a short-lived CWebPage that reports script errors into m_scriptError.
 */
#include "player/app/mapdlg.h"

#include "platform/base/fileutil.h"
#include "platform/gdi/dc.h"
#include "platform/ui/webview.h"

// The page of the panel's view as the document CWebPage scripts.
class CMapDlg::Document : public WebDocument {
 public:
  explicit Document(vyx::ui::WebView* view) : m_view(view) {}
  void RunScript(const std::string& script, std::function<void(bool, const std::string&)> done) override {
    m_view->RunScript(script, std::move(done));
  }

 private:
  vyx::ui::WebView* m_view;
};

CMapDlg::CMapDlg() : vyx::ui::Dialog(IDD_MAPDLG) {}

CMapDlg::~CMapDlg() {
  // The document refers to the view, so it is freed first.
  m_document.reset();
  m_view.reset();
  DestroyWindow();
}

BOOL CMapDlg::Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_MAPDLG, parent); }

BOOL CMapDlg::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  m_address = MapPageAddress(vyx::ExecutableFolder());
  return TRUE;
}

void CMapDlg::MakePage() {
  // The page is made once; later shows only repeat this test.
  if (m_view) return;
  m_view = std::make_unique<vyx::ui::WebView>(this);
  m_document = std::make_unique<Document>(m_view.get());
  m_view->MoveTo(GetClientRect());
  m_view->Navigate(m_address);
}

void CMapDlg::OnShowWindow(bool show) {
  vyx::ui::Dialog::OnShowWindow(show);
  if (show) MakePage();
}

void CMapDlg::OnSize(UINT type, int cx, int cy) {
  vyx::ui::Dialog::OnSize(type, cx, cy);
  if (m_view) m_view->MoveTo(GetClientRect());
}

void CMapDlg::ShowPosition(const std::string& text) {
  // Empty text is ignored, so the last position stays shown.
  if (text.empty()) return;
  m_position = text;
  CWebPage page(m_scriptError);
  page.SetDocument(m_document.get());
  page.CallJScript("position", text);
}

void CMapDlg::ClearPosition() {
  // Nothing is scripted when no position is stored, so repeated clears cost nothing.
  if (m_position.empty()) return;
  m_position.clear();
  // The stored text is dropped even when no page exists yet.
  if (!m_document) return;
  CWebPage page(m_scriptError);
  page.SetDocument(m_document.get());
  page.CallJScript("clearTrack", std::vector<std::string>{});
}

BOOL CMapDlg::PreTranslateMessage(vyx::ui::MSG* msg) {
  // A click anywhere in the panel gives the page the keyboard first.
  if (msg->message == WM_LBUTTONDOWN && m_view) m_view->Focus();
  return vyx::ui::Dialog::PreTranslateMessage(msg);
}

BOOL CMapDlg::OnEraseBkgnd(HDC dc) {
  if (dc) dc->fillRect(GetClientRect(), RGB(230, 230, 230));
  return TRUE;
}
