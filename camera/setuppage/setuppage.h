#pragma once
// The device setup dialog: the camera's own web page in a resizable modal
// window titled with its address. Enter stays with the page; Escape or the
// close box ends the dialog.
#include <QDialog>
#include <QString>

class QWebEngineView;

class __attribute__((visibility("default"))) CDlgShowSetup : public QDialog {
 public:
  explicit CDlgShowSetup(const QString& url, QWidget* parent = nullptr);
  QWebEngineView* explorer() const { return m_explorer; }

 protected:
  void accept() override;  // Enter belongs to the page

 private:
  QWebEngineView* m_explorer = nullptr;
};

// Shows the dialog modally on url; makes an application object for the
// dialog's time when the host has none. Loaded by the camera client at run time
// (platform/base/dynlib.h).
extern "C" __attribute__((visibility("default"))) int AIQORSetupPage_Show(const char* url);
