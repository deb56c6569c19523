/*
 * Shows a device's web setup page in a modal dialog, creating a QApplication for the dialog's
 * lifetime when the host has none.
 */
#include "camera/setuppage/setuppage.h"

#include <unistd.h>

#include <QApplication>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <cstdlib>
#include <memory>

CDlgShowSetup::CDlgShowSetup(const QString& url, QWidget* parent) : QDialog(parent) {
  setWindowTitle(url);
  setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);  // the page fills the client area and follows its size
  m_explorer = new QWebEngineView(this);
  layout->addWidget(m_explorer);
  resize(640, 360);
  m_explorer->load(QUrl(url));
}

void CDlgShowSetup::accept() {}

extern "C" int AIQORSetupPage_Show(const char* url) {
  std::unique_ptr<QApplication> own;
  if (!QCoreApplication::instance()) {
    // Chromium's sandbox refuses to run as root, so under root it is turned off unless the
    // environment already sets this.
    if (geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // Qt WebEngine needs this set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Static because QApplication keeps references to argc and argv while it lives.
    static int argc = 1;
    static char name[] = "AIQOR";
    static char* argv[] = {name, nullptr};
    own = std::make_unique<QApplication>(argc, argv);
  }
  CDlgShowSetup dlg(QString::fromUtf8(url));
  dlg.exec();
  return 1;
}
