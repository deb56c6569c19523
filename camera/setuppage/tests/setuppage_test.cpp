// The setup dialog on a display: title, resizing, Enter and Escape, and
// AIQOR_Setup opening it on the camera's address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWebEngineView>
#include <cstdlib>

#include "camera/aiqor.h"
#include "outside/fakecamera/fakecamera.h"
#include "camera/setuppage/setuppage.h"
#include "testing/testsupport.h"

namespace {

QApplication* g_app = nullptr;

// The application ends once every test has run, while main still runs: the
// web engine shuts down with it instead of working on into the process's exit.
class EndAppAtProgramEnd : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (!g_app) return;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete g_app;
    g_app = nullptr;
  }
};

QApplication& App() {
  static int argc = 1;
  static char name[] = "aiqor_setuppage_tests";
  static char* argv[] = {name, nullptr};
  if (!g_app) {
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    g_app = new QApplication(argc, argv);
    static const bool listening = [] {
      ::testing::UnitTest::GetInstance()->listeners().Append(new EndAppAtProgramEnd);
      return true;
    }();
    (void)listening;
  }
  return *g_app;
}

void Key(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

void Pump(int ms) {
  QTimer t;
  t.setSingleShot(true);
  t.start(ms);
  while (t.isActive()) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void OnEvent(int, int, int, const ALARM_INFO*, int, int) {}

}  // namespace

TEST(SetupPage, TitleResizeEnterAndEscape) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  App();
  CDlgShowSetup dlg(QStringLiteral("http://127.0.0.1:9/"));
  dlg.show();
  Pump(100);
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("http://127.0.0.1:9/"));
  dlg.resize(800, 500);
  Pump(100);
  EXPECT_EQ(dlg.explorer()->geometry(), dlg.rect());
  Key(&dlg, Qt::Key_Return);
  Key(&dlg, Qt::Key_Enter);
  Pump(50);
  EXPECT_TRUE(dlg.isVisible()) << "Enter closed the dialog";
  Key(&dlg, Qt::Key_Escape);
  Pump(50);
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST(SetupPage, AiqorSetupShowsTheCameraAddressModally) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
  App();
  vyx::fakecam::CameraConfig c;
  c.address = vyx::testing::LoopbackAddress(30);  // apart from parallel test processes
  vyx::fakecam::FakeCamera cam(c);
  ASSERT_TRUE(cam.Start());
  AIQOR_Init();
  int id = AIQOR_Connect(c.address.c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  QString title;
  QTimer::singleShot(1500, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      title = w->windowTitle();
      Key(w, Qt::Key_Escape);
    }
  });
  AIQOR_Setup(id);  // returns when Escape ends the dialog
  EXPECT_EQ(title, QString::fromStdString("http://" + c.address));
  bool pageAsked = false;  // the browser asked the camera for its page
  for (const auto& r : cam.HttpRequests()) pageAsked = pageAsked || r.target == "/";
  EXPECT_TRUE(pageAsked);
  AIQOR_UnInit();
}
