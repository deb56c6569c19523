// The window layer on Qt's offscreen platform: messages through the window
// registry, timers, dialogs from templates, input routing, painting, menus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

#include "platform/gdi/dc.h"
#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/wnd.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

namespace {

using vyx::ui::App;
using vyx::ui::Dialog;
using vyx::ui::Wnd;

// A private message number for the probe, inside the WM_USER range.
constexpr UINT WM_TEST = WM_USER + 7;

// Records what reaches it.
class Probe : public Wnd {
 public:
  Probe() {
    // Records each WM_TEST and whether it ran on the application's thread; it returns wParam
    // doubled, so 21 gives 42 and 5 gives 10.
    OnMessage(WM_TEST, [this](WPARAM wp, LPARAM lp) -> LRESULT {
      messages.push_back({wp, lp});
      onQtThread = QThread::currentThread() == qApp->thread();
      return static_cast<LRESULT>(wp * 2);
    });
  }
  std::vector<std::pair<WPARAM, LPARAM>> messages;
  std::vector<UINT> timers;
  std::vector<UINT> keys;
  std::vector<SIZE> sizes;
  bool onQtThread = false;
  bool swallowKeys = false;
  COLORREF fill = RGB(10, 20, 30);

  BOOL PreTranslateMessage(vyx::ui::MSG* msg) override {
    // Every WM_KEYDOWN that passes is recorded before deciding; the key is swallowed only while
    // swallowKeys is set.
    if (msg->message == WM_KEYDOWN) keys.push_back(static_cast<UINT>(msg->wParam));
    return swallowKeys && msg->message == WM_KEYDOWN;
  }

 protected:
  void OnTimer(UINT id) override { timers.push_back(id); }
  void OnSize(UINT, int cx, int cy) override { sizes.push_back(SIZE{cx, cy}); }
  BOOL OnEraseBkgnd(HDC dc) override {
    // The erase fills the whole client area with the fill colour; the paint then adds a 4x4 red
    // square at the top left, so a pixel tells the two passes apart.
    dc->fillRect(GetClientRect(), fill);
    return TRUE;
  }
  void OnPaint(HDC dc) override { dc->fillRect(RECT{0, 0, 4, 4}, RGB(255, 0, 0)); }
  void OnDropFiles(const std::vector<std::string>& files) override { dropped = files; }

 public:
  std::vector<std::string> dropped;
};

class UiTest : public ::testing::Test {
 protected:
  // Every test makes sure an application exists, because the last test ends one and starts
  // another.
  void SetUp() override { App::Ensure(); }
  static void Pump(int ms = 0) { App::ProcessEvents(ms); }
  // Waits for state that moves on the UI thread, processing its events.
  static bool WaitFor(const std::function<bool()>& done) {
    // Polls the condition with 10 ms of event processing as each wait step.
    return vyx::testing::WaitUntil(done, [] { Pump(10); });
  }
};

TEST_F(UiTest, PostedMessagesFromAnyThreadRunOnTheUiThread) {
  Probe w;
  ASSERT_TRUE(w.CreateEx(nullptr, 0, RECT{0, 0, 100, 80}, false));
  const HWND h = w.GetSafeHwnd();
  ASSERT_TRUE(IsWindow(h));
  std::thread poster([h] {
    // Three posts from a worker thread, with lParam 100 + i, all queued before the UI loop runs.
    for (WPARAM i = 1; i <= 3; ++i) PostMessage(h, WM_TEST, i, 100 + static_cast<LPARAM>(i));
  });
  poster.join();
  // Posting never calls the handler directly; nothing arrives until events are processed.
  EXPECT_TRUE(w.messages.empty()) << "posted messages wait for the loop";
  ASSERT_TRUE(WaitFor([&] { return w.messages.size() == 3; }));
  EXPECT_TRUE(w.onQtThread);
  // Order and values are kept: the third message is {3, 103}.
  EXPECT_EQ(w.messages[2], (std::pair<WPARAM, LPARAM>{3, 103}));
  // A sent message runs at once on the UI thread and returns its result.
  EXPECT_EQ(w.SendMessage(WM_TEST, 21, 0), 42);
  // A sent message from another thread waits for the UI thread.
  std::atomic<LRESULT> fromThread{0};
  // The worker's SendMessage blocks until the UI thread handles it; WaitFor keeps the loop
  // running, so it returns 10 and the thread can be joined.
  std::thread sender([&] { fromThread = SendMessage(h, WM_TEST, 5, 0); });
  ASSERT_TRUE(WaitFor([&] { return fromThread.load() == 10; }));
  sender.join();
}

TEST_F(UiTest, APostToADestroyedWindowIsDropped) {
  // Held in a unique_ptr so the window can be destroyed while its post is still queued.
  auto w = std::make_unique<Probe>();
  ASSERT_TRUE(w->CreateEx(nullptr, 0, RECT{0, 0, 50, 50}, false));
  const HWND h = w->GetSafeHwnd();
  ASSERT_TRUE(PostMessage(h, WM_TEST, 1, 0));
  w.reset();
  EXPECT_FALSE(IsWindow(h));
  // The destroyed handle is no longer a window, and new posts to it are refused.
  EXPECT_FALSE(PostMessage(h, WM_TEST, 2, 0));
  Pump(20);  // the queued post finds no window and nothing runs
}

TEST_F(UiTest, ChildWindowsGoAwayWithTheirParent) {
  Probe parent;
  ASSERT_TRUE(parent.CreateEx(nullptr, 0, RECT{0, 0, 200, 200}, false));
  Probe child;
  // Created as a child with control id 42, so the parent's GetDlgItem(42) finds its widget.
  ASSERT_TRUE(child.CreateEx(&parent, 42, RECT{10, 10, 60, 60}, true));
  EXPECT_EQ(parent.GetDlgItem(42), child.widget());
  EXPECT_EQ(child.GetParent(), &parent);
  EXPECT_EQ(child.GetDlgCtrlID(), 42u);
  const HWND ch = child.GetSafeHwnd();
  // Destroying the parent invalidates the child's handle and clears its widget pointer while the
  // child object lives on.
  parent.DestroyWindow();
  EXPECT_FALSE(IsWindow(ch));
  EXPECT_EQ(child.widget(), nullptr);
}

TEST_F(UiTest, TimersByIdFireUntilKilled) {
  Probe w;
  ASSERT_TRUE(w.CreateEx(nullptr, 0, RECT{0, 0, 10, 10}, false));
  // SetTimer hands back the id it was given; ids 7 and 9 tick independently.
  EXPECT_EQ(w.SetTimer(7, 5), 7u);
  EXPECT_EQ(w.SetTimer(9, 5), 9u);
  ASSERT_TRUE(WaitFor([&] {
    return std::count(w.timers.begin(), w.timers.end(), 7u) >= 2 &&
           std::count(w.timers.begin(), w.timers.end(), 9u) >= 1;
  }));
  EXPECT_TRUE(w.KillTimer(7));
  // Killing an id a second time fails.
  EXPECT_FALSE(w.KillTimer(7));
  // 5 ms lets any tick of 7 already queued land before counting; 40 ms more must add none.
  Pump(5);
  const auto sevens = std::count(w.timers.begin(), w.timers.end(), 7u);
  Pump(40);
  EXPECT_EQ(std::count(w.timers.begin(), w.timers.end(), 7u), sevens);
  EXPECT_TRUE(w.HasTimer(9));
}

TEST_F(UiTest, PaintingGoesThroughTheDcAndResizesReachOnSize) {
  Probe w;
  ASSERT_TRUE(w.CreateEx(nullptr, 0, RECT{0, 0, 40, 30}, true));
  Pump(10);
  w.MoveWindow(RECT{0, 0, 64, 48});
  // Resizes reach OnSize through events, so the test waits for width 64.
  ASSERT_TRUE(WaitFor([&] { return !w.sizes.empty() && w.sizes.back().cx == 64; }));
  EXPECT_EQ(w.sizes.back().cy, 48);
  const QImage img = w.widget()->grab().toImage();
  // (30, 30) lies outside the red square and shows the erase fill; (1, 1) shows the paint.
  EXPECT_EQ(img.pixelColor(30, 30), QColor(10, 20, 30));
  EXPECT_EQ(img.pixelColor(1, 1), QColor(255, 0, 0));
  SIZE client{0, 0};
  RECT rc;
  ASSERT_TRUE(GetClientRect(w.GetSafeHwnd(), &rc));
  client = SIZE{rc.Width(), rc.Height()};
  EXPECT_EQ(client.cx, 64);
}

TEST_F(UiTest, PresentedPicturesShowOverThePainting) {
  Probe w;
  ASSERT_TRUE(w.CreateEx(nullptr, 0, RECT{0, 0, 20, 20}, true));
  vyx::Picture pic(8, 8);
  // Pixels are stored blue, green, red, alpha: blue byte 200 with alpha 255 reads back as
  // QColor(0, 0, 200).
  for (size_t i = 0; i < pic.pixels.size(); i += 4) {
    pic.pixels[i] = 200;  // blue
    pic.pixels[i + 3] = 255;
  }
  // Presented from another thread; the 8x8 picture sits at the top left over the painting, and
  // (15, 15) outside it still shows the erase fill.
  std::thread presenter([&] { PresentPicture(w.GetSafeHwnd(), pic.view()); });
  presenter.join();
  EXPECT_TRUE(w.HasPresented());
  Pump(10);
  QImage img = w.widget()->grab().toImage();
  EXPECT_EQ(img.pixelColor(6, 6), QColor(0, 0, 200));
  EXPECT_EQ(img.pixelColor(15, 15), QColor(10, 20, 30));
  // After clearing, the painting shows again; (6, 6) lies outside the red square, so it shows the
  // fill colour.
  w.ClearPresented();
  img = w.widget()->grab().toImage();
  EXPECT_EQ(img.pixelColor(6, 6), QColor(10, 20, 30));
}

TEST_F(UiTest, AnOwnedPictureCoveringTheWindowIsTakenAndShownAsIs) {
  Probe w;
  ASSERT_TRUE(w.CreateEx(nullptr, 0, RECT{0, 0, 20, 10}, true));
  Pump(10);
  vyx::Picture first(20, 10);
  // The picture is exactly the 20x10 client size, so it covers the whole window.
  ASSERT_TRUE(PresentOwnedPicture(w.GetSafeHwnd(), first));
  // Same size again: the window keeps these pixels and hands a buffer back.
  vyx::Picture next(20, 10);
  for (size_t i = 0; i < next.pixels.size(); i += 4) next.pixels[i + 1] = 150;  // green, alpha 0
  // Every pixel has green byte 150 and alpha 0; only the first pixel's blue byte is 77, so the top
  // left reads QColor(0, 150, 77).
  next.pixels[0] = 77;                                                          // the top-left pixel bluish
  const uint8_t* given = next.pixels.data();
  ASSERT_TRUE(PresentOwnedPicture(w.GetSafeHwnd(), next));
  // The window kept next's buffer and left another one in next, still 20 * 10 * 4 = 800 bytes.
  EXPECT_NE(given, next.pixels.data());
  EXPECT_EQ(20u * 10 * 4, next.pixels.size());
  Pump(10);
  const QImage img = w.widget()->grab().toImage();
  // Shown as it is: a blit into a window ignores alpha, and the painting
  // under a covering picture never shows.
  EXPECT_EQ(img.pixelColor(10, 5), QColor(0, 150, 0));
  EXPECT_EQ(img.pixelColor(0, 0), QColor(0, 150, 77));
  // (2, 2) would be red from the painting; the picture's colour shows the painting stays hidden.
  EXPECT_EQ(img.pixelColor(2, 2), QColor(0, 150, 0));
}

TEST_F(UiTest, VisibilityFollowsTheWindowAndItsParent) {
  Probe top;
  ASSERT_TRUE(top.CreateEx(nullptr, 0, RECT{0, 0, 60, 40}, true));
  Probe child;
  ASSERT_TRUE(child.CreateEx(&top, 1, RECT{0, 0, 20, 20}, true));
  Pump(10);
  EXPECT_TRUE(IsWindowVisible(child.GetSafeHwnd()));
  child.ShowWindow(SW_HIDE);
  // A child counts as visible only while it and its parent are shown.
  EXPECT_FALSE(IsWindowVisible(child.GetSafeHwnd()));
  child.ShowWindow(SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child.GetSafeHwnd()));
  top.ShowWindow(SW_HIDE);
  // Hiding the parent leaves the child's own shown state alone, so showing the parent again makes
  // the child visible again.
  EXPECT_FALSE(IsWindowVisible(child.GetSafeHwnd()));
  top.ShowWindow(SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(child.GetSafeHwnd()));
  // A null handle is never visible.
  EXPECT_FALSE(IsWindowVisible(nullptr));
}

TEST_F(UiTest, KeysPassPreTranslateOfTheWindowAndItsAncestors) {
  Probe top;
  ASSERT_TRUE(top.CreateEx(nullptr, 0, RECT{0, 0, 100, 100}, true));
  Probe inner;
  ASSERT_TRUE(inner.CreateEx(&top, 1, RECT{0, 0, 50, 50}, true));
  // The key is sent to a Qt line edit inside inner; routing passes it to inner and then to top,
  // once each.
  auto* edit = new QLineEdit(inner.widget());
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QApplication::sendEvent(edit, &f2);
  EXPECT_EQ(inner.keys, std::vector<UINT>{VK_F2});
  EXPECT_EQ(top.keys, std::vector<UINT>{VK_F2});
  // The inner window swallows: the outer one no longer sees the key, nor
  // does the edit.
  inner.swallowKeys = true;
  // With inner swallowing, it records 'A' as the virtual key, top still has only its first key,
  // and the edit receives no text.
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QApplication::sendEvent(edit, &a);
  EXPECT_EQ(inner.keys.back(), static_cast<UINT>('A'));
  EXPECT_EQ(top.keys.size(), 1u);
  EXPECT_EQ(edit->text(), "");
}

TEST_F(UiTest, ANewKeyInAReusedEventIsRoutedAgain) {
  // Key events often come in one object at one address; a new key that
  // arrives at an ancestor of the window that swallowed the last one is
  // still routed (unrouted, Esc would reach the dialog and close it).
  Probe top;
  ASSERT_TRUE(top.CreateEx(nullptr, 0, RECT{0, 0, 100, 100}, true));
  Probe inner;
  ASSERT_TRUE(inner.CreateEx(&top, 1, RECT{0, 0, 50, 50}, true));
  inner.swallowKeys = true;
  // Both events are built in one buffer, so they share one address; Esc goes to inner, which
  // swallows it, and Enter goes straight to top.
  alignas(QKeyEvent) unsigned char storage[sizeof(QKeyEvent)];
  auto* esc = new (storage) QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(inner.widget(), esc);
  esc->~QKeyEvent();
  auto* enter = new (storage) QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(top.widget(), enter);
  enter->~QKeyEvent();
  // Each window saw only its own key: top got VK_RETURN although it came at the swallowed Esc's
  // address.
  EXPECT_EQ(inner.keys, std::vector<UINT>{VK_ESCAPE});
  EXPECT_EQ(top.keys, std::vector<UINT>{VK_RETURN});
}

// A dialog built from a template: controls by id, commands, modal result.
class Form : public Dialog {
 public:
  // Uses template 9001, which RegisterForm provides.
  explicit Form(Wnd* parent = nullptr) : Dialog(9001, parent) {}
  std::vector<UINT> commands;
  int inits = 0;
  BOOL OnInitDialog() override {
    // Counts runs and fills edit 11, which exists by the time OnInitDialog runs.
    ++inits;
    SetDlgItemText(11, "filled");
    return TRUE;
  }
  BOOL OnCommand(WPARAM wp, LPARAM lp) override {
    // Records each command id, then defers to the base, so IDOK and IDCANCEL still end the dialog.
    commands.push_back(LOWORD(wp));
    return Dialog::OnCommand(wp, lp);
  }
};

void RegisterForm() {
  // Edit 11, button 12, a default IDOK button and hidden checkbox 13; each test registers again,
  // which replaces the builder.
  vyx::ui::RegisterDialogTemplate(9001, [] {
    vyx::ui::DialogTemplate t;
    t.caption = "表单";
    t.size = SIZE{200, 120};
    vyx::ui::ControlSpec edit{11, vyx::ui::ControlKind::Edit, "", RECT{10, 10, 150, 30}};
    vyx::ui::ControlSpec go{12, vyx::ui::ControlKind::Button, "go", RECT{10, 40, 80, 66}};
    vyx::ui::ControlSpec ok{IDOK, vyx::ui::ControlKind::DefButton, "确定", RECT{100, 80, 180, 106}};
    vyx::ui::ControlSpec hidden{13, vyx::ui::ControlKind::CheckBox, "x", RECT{10, 80, 60, 100}};
    hidden.hidden = true;
    t.controls = {edit, go, ok, hidden};
    return t;
  });
}

TEST_F(UiTest, ModelessDialogFromTemplate) {
  RegisterForm();
  Form f;
  // An unregistered id makes Create return FALSE.
  EXPECT_FALSE(Dialog(424242).Create(424242, nullptr)) << "an unknown template makes no dialog";
  ASSERT_TRUE(f.Create(9001, nullptr));
  EXPECT_EQ(f.inits, 1);
  EXPECT_EQ(f.GetWindowText(), "表单");
  EXPECT_EQ(f.GetDlgItemText(11), "filled");
  ASSERT_NE(f.GetDlgItem(13), nullptr);
  EXPECT_TRUE(f.GetDlgItem(13)->isHidden());
  EXPECT_EQ(f.GetDlgItem(99), nullptr);
  // A click delivers the command at once: id 12 is recorded before the next line.
  static_cast<QPushButton*>(f.GetDlgItem(12))->click();
  EXPECT_EQ(f.commands, std::vector<UINT>{12});
  f.ShowWindow(SW_SHOW);
  EXPECT_TRUE(f.IsWindowVisible());
  // OnOK hides a modeless dialog but keeps its window.
  static_cast<QPushButton*>(f.GetDlgItem(IDOK))->click();  // OnOK hides a modeless dialog
  EXPECT_FALSE(f.IsWindowVisible());
  EXPECT_TRUE(f.IsWindowCreated());
}

TEST_F(UiTest, ModalDialogReturnsItsResultAndEscapeCancels) {
  RegisterForm();
  // The hook runs once the dialog is shown, before its loop starts, so the click makes DoModal
  // return IDOK.
  Dialog::SetModalHook([](Dialog& d) { static_cast<QPushButton*>(d.GetDlgItem(IDOK))->click(); });
  Form ok;
  EXPECT_EQ(ok.DoModal(), IDOK);
  EXPECT_FALSE(ok.IsWindowCreated()) << "a modal dialog's window ends with its loop";

  Dialog::SetModalHook([](Dialog& d) {
    // Escape reaches the dialog as an IDCANCEL command, which is the only command Form records.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(d.widget(), &esc);
  });
  Form esc;
  EXPECT_EQ(esc.DoModal(), IDCANCEL);
  EXPECT_EQ(esc.commands, std::vector<UINT>{IDCANCEL});
  // Cleared so that later modal dialogs are not closed by it.
  Dialog::SetModalHook(nullptr);
}

TEST_F(UiTest, AModalDialogSurvivesFramelessAndTopMostSwitches) {
  // Switching window flags re-makes the window; the modal loop must go on
  // until the dialog itself ends it.
  RegisterForm();
  bool flagsSwitched = false;
  Dialog::SetModalHook([&](Dialog& d) {
    // Each switch re-makes the window; after three rounds it must be shown and framed again.
    for (int round = 0; round < 3; ++round) {
      d.SetFrameless(true);
      d.SetTopMost(true);
      d.SetFrameless(false);
      d.SetTopMost(false);
    }
    flagsSwitched = d.IsWindowVisible() && !d.IsFrameless();
    // Queued from the hook before the loop starts, so EndDialog(77) runs from inside the modal
    // loop.
    QTimer::singleShot(0, d.widget(), [&d] { d.EndDialog(77); });
  });
  Form f;
  EXPECT_EQ(f.DoModal(), 77) << "the loop ended only at EndDialog";
  EXPECT_TRUE(flagsSwitched) << "the window is shown again after each switch";
  Dialog::SetModalHook(nullptr);
}

TEST_F(UiTest, QtsOwnDialogsSpeakChinese) {
  ASSERT_TRUE(App::InstallChineseTranslations()) << "Qt's Chinese translations are installed";
  for (const char* text : {"Look in:", "File &name:", "Files of type:"}) {
    const QString shown = QCoreApplication::translate("QFileDialog", text);
    ASSERT_FALSE(shown.isEmpty());
    // The first character must lie at or above U+4E00, the start of the CJK Unified Ideographs
    // block.
    EXPECT_GE(shown.at(0).unicode(), 0x4E00) << text << " is shown as " << shown.toStdString();
  }
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));
}

TEST_F(UiTest, CenterWindowOverAnotherWindowAndOnTheInjectedScreen) {
  vyx::ui::SetScreenSize(SIZE{1920, 1080});
  Probe big, small;
  ASSERT_TRUE(big.CreateEx(nullptr, 0, RECT{100, 50, 500, 350}, false));
  ASSERT_TRUE(small.CreateEx(nullptr, 0, RECT{0, 0, 100, 60}, false));
  small.CenterWindow(&big);
  // big is 400x300 at (100, 50), with its centre at (300, 200); the 100x60 window goes to (300 -
  // 50, 200 - 30) = (250, 170).
  EXPECT_EQ(small.GetWindowRect(), (RECT{250, 170, 350, 230}));
  small.CenterWindow(nullptr);
  // On the injected 1920x1080 screen: ((1920 - 100) / 2, (1080 - 60) / 2) = (910, 510).
  EXPECT_EQ(small.GetWindowRect(), (RECT{910, 510, 1010, 570}));
  vyx::ui::SetScreenSize(SIZE{0, 0});
}

TEST_F(UiTest, TrackedMenuPostsTheChosenCommandToItsOwner) {
  Probe owner;
  ASSERT_TRUE(owner.CreateEx(nullptr, 0, RECT{0, 0, 10, 10}, false));
  UINT seen = 0;
  owner.OnMessage(WM_COMMAND, [&](WPARAM wp, LPARAM) -> LRESULT {
    seen = LOWORD(wp);
    return 0;
  });
  vyx::ui::Menu menu;
  ASSERT_TRUE(menu.CreatePopupMenu());
  // Id 100 at position 0, a separator at position 1 reporting id 0, and grayed id 101 at position
  // 2.
  menu.AppendMenu(MF_STRING, 100, "一");
  menu.AppendMenu(MF_SEPARATOR);
  menu.AppendMenu(MF_GRAYED, 101, "二");
  EXPECT_EQ(menu.GetMenuItemID(1), 0u);
  EXPECT_EQ(menu.GetMenuString(2, MF_BYPOSITION), "二");
  EXPECT_TRUE(menu.GetMenuState(101, MF_BYCOMMAND) & MF_GRAYED);
  int hookX = -1;
  // The hook records x and picks 100; the command is posted, so seen stays 0 until events are
  // processed.
  vyx::ui::Menu::SetTrackHook([&](vyx::ui::Menu&, int x, int) -> UINT {
    hookX = x;
    return 100;
  });
  EXPECT_TRUE(menu.TrackPopupMenu(TPM_LEFTALIGN, 33, 44, &owner));
  EXPECT_EQ(hookX, 33);
  EXPECT_EQ(seen, 0u) << "the command is posted";
  ASSERT_TRUE(WaitFor([&] { return seen == 100; }));
  // A hook that picks 0 makes TrackPopupMenu return FALSE, and nothing is posted.
  vyx::ui::Menu::SetTrackHook([](vyx::ui::Menu&, int, int) -> UINT { return 0; });
  EXPECT_FALSE(menu.TrackPopupMenu(TPM_LEFTALIGN, 0, 0, &owner));
  vyx::ui::Menu::SetTrackHook(nullptr);
}

TEST_F(UiTest, ResourcesById) {
  vyx::testing::TempDir dir;
  QImage img(3, 2, QImage::Format_RGB32);
  img.fill(QColor(1, 2, 3));
  // A 3x2 image saved as 777.png in an added folder is found by id 777; the low 24 bits of the
  // pixel give red 1, green 2, blue 3.
  ASSERT_TRUE(img.save(QString::fromStdString(dir.file("777.png"))));
  vyx::ui::AddResourceFolder(dir.path());
  const vyx::Picture* p = vyx::ui::LoadBitmapResource(777);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 3);
  EXPECT_EQ(p->pixel(2, 1) & 0xFFFFFFu, 0x010203u);
  // No file for 778, so the result is null.
  EXPECT_EQ(vyx::ui::LoadBitmapResource(778), nullptr);
}

TEST_F(UiTest, DroppedFilesArriveAsOneMessageWhenAccepted) {
  Probe w;
  ASSERT_TRUE(w.CreateEx(nullptr, 0, RECT{0, 0, 100, 100}, true));
  QMimeData data;
  // Two local files, one with a space in its name; both paths must come back in order in one
  // OnDropFiles call.
  data.setUrls({QUrl::fromLocalFile("/rec/a b.RQM"), QUrl::fromLocalFile("/rec/c.nvm")});
  auto drop = [&] {
    // Each drop sends a drag-enter and then the drop; while files are not accepted, nothing is
    // recorded.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.widget(), &enter);
    QDropEvent ev(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.widget(), &ev);
  };
  drop();
  EXPECT_TRUE(w.dropped.empty()) << "not accepting files yet";
  w.DragAcceptFiles(true);
  drop();
  EXPECT_EQ(w.dropped, (std::vector<std::string>{"/rec/a b.RQM", "/rec/c.nvm"}));
}

// The open dialog hands back the names typed into it without looking for
// them (a disk that hangs would hold the window up): names of files that are
// not there, one or several in quotes, relative to the folder shown; a folder
// typed is browsed to, as before.
TEST_F(UiTest, TheOpenDialogHandsBackTypedNamesWithoutLookingForThem) {
  vyx::testing::TempDir dir;
  const std::string sub = dir.file("sub");
  std::filesystem::create_directories(sub);
  struct Case {
    bool multiple;
    std::vector<std::string> typed;  // one after the other, each followed by Enter
    std::vector<std::string> chosen;
  };
  // An absolute missing file; two quoted names, the relative one resolved against the shown
  // folder; and a folder name that browses into sub before d.rqm is resolved there.
  const Case cases[] = {
      {false, {"/nowhere/a.rqm"}, {"/nowhere/a.rqm"}},
      {true, {"\"b.RQM\" \"/nowhere/c.nvm\""}, {dir.path() + "/b.RQM", "/nowhere/c.nvm"}},
      {true, {"sub", "d.rqm"}, {sub + "/d.rqm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.front());
    // Every case opens at the temporary folder.
    vyx::ui::SetNextDialogFolder(dir.path());
    size_t next = 0;
    int idle = 0;
    QTimer typing;
    // Every 50 ms, types the next name into the active modal dialog's file name edit and presses
    // Enter; once everything is typed, a dialog still open after more than 40 ticks is rejected,
    // so the case fails instead of hanging.
    QObject::connect(&typing, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      QLineEdit* edit = modal ? modal->findChild<QLineEdit*>("fileNameEdit") : nullptr;
      // A dialog (or a message over it) that does not take what was typed is
      // given up, not waited for.
      if (next >= c.typed.size() && modal && ++idle > 40) QMetaObject::invokeMethod(modal, "reject");
      if (!edit || next >= c.typed.size()) return;
      edit->setText(vyx::ui::FromUtf8(c.typed[next++]));
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(edit, &enter);
    });
    typing.start(50);
    // OpenFiles runs its own modal loop, and the timer fires inside it.
    const std::vector<std::string> chosen = vyx::ui::CommonDialogs().OpenFiles(nullptr, "RQM (*.rqm)|*.rqm||", c.multiple);
    EXPECT_EQ(chosen, c.chosen);
  }
}

TEST_F(UiTest, EndingTheApplicationDeletesWhatAwaitsDeletionFirstAndANewOneWorks) {
  // A web page's objects may still await deletion when the application
  // ends; they must go while it exists, not be left to the process's exit.
  QPointer<QObject> pending = new QObject;
  pending->deleteLater();
  bool pendingGoneFirst = false;
  QObject::connect(App::Ensure(), &QObject::destroyed, [&] { pendingGoneFirst = pending.isNull(); });
  App::End();
  EXPECT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_TRUE(pendingGoneFirst);
  // Ending again with no application in place must also just return.
  App::End();
  // The next application routes keys as the first did.
  ASSERT_NE(App::Ensure(), nullptr);
  Probe top;
  ASSERT_TRUE(top.CreateEx(nullptr, 0, RECT{0, 0, 100, 100}, true));
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QApplication::sendEvent(top.widget(), &f2);
  EXPECT_EQ(top.keys, std::vector<UINT>{VK_F2});
  EXPECT_TRUE(App::InstallChineseTranslations());
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("取消"));
}

}  // namespace
