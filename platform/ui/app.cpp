#include "platform/ui/app.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <QUrl>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/base/fileutil.h"
#include "platform/ui/wnd.h"

namespace vyx::ui {

UINT VirtualKeyOf(int qtKey);

namespace {

// Keys reach PreTranslateMessage of the focused window and its ancestors
// before any widget sees them, as a message loop would hand them over.
class InputRouter : public QObject {
 public:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() != QEvent::KeyPress && ev->type() != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(obj);
    if (!widget) return false;
    auto* ke = static_cast<QKeyEvent*>(ev);
    // A key event that is not accepted travels on to the parents of its
    // receiver; it is routed once, when it first arrives. The next key may
    // come in an event at the same address, so the key and its time tell
    // the same event from a new one.
    const Identity id{ev, ke->type(), ke->key(), ke->timestamp(), ke->isAutoRepeat()};
    if (id == m_last && m_lastWidget && widget != m_lastWidget && widget->isAncestorOf(m_lastWidget)) {
      m_lastWidget = widget;
      return false;
    }
    m_last = id;
    m_lastWidget = widget;
    const UINT vk = VirtualKeyOf(ke->key());
    if (vk == 0) return false;
    MSG m{nullptr, ev->type() == QEvent::KeyPress ? WM_KEYDOWN : WM_KEYUP, vk, 0};
    if (Wnd* w = Wnd::FromWidget(widget)) m.hwnd = w->GetSafeHwnd();
    if (RoutePreTranslate(widget, &m) == FALSE) return false;
    // Swallowed: it travels no further, and no later arrival is this one.
    m_last = Identity{};
    return true;
  }

 private:
  struct Identity {
    const QEvent* event = nullptr;
    QEvent::Type type = QEvent::None;
    int key = 0;
    quint64 timestamp = 0;
    bool repeat = false;
    bool operator==(const Identity&) const = default;
  };
  Identity m_last;
  QPointer<QWidget> m_lastWidget;
};

std::mutex g_mutex;
SIZE g_screen{0, 0};
CommonDialogs* g_dialogs = nullptr;
std::vector<std::string> g_resourceFolders;
std::map<UINT, std::unique_ptr<Picture>> g_bitmaps;
std::vector<std::string> g_args;
// Goes with the application it filters: a later application gets its own.
QPointer<InputRouter> g_router;

// The application Ensure made (tests and tools), until End ends it.
QApplication* g_ensured = nullptr;

// Ends an application in the order the web engine needs: objects whose
// deletion is still pending (the engine's pages among them) go while the
// application exists, then the application, whose end shuts the engine down.
// An application left to the process's exit leaves the engine's threads at
// work while the exit handlers free what they use.
void EndApplication(QApplication* app) {
  if (!app) return;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  delete app;
}

void InstallRouter(QApplication* app) {
  if (!g_router) {
    g_router = new InputRouter();
    g_router->setParent(app);
    app->installEventFilter(g_router);
  }
}

QString ImagePathFor(UINT id) {
  const QString name = QString::number(id) + ".png";
  if (QFile::exists(":/vyxres/" + name)) return ":/vyxres/" + name;
  std::lock_guard<std::mutex> lk(g_mutex);
  for (const auto& folder : g_resourceFolders) {
    QString p = QString::fromStdString(JoinPath(folder, name.toStdString()));
    if (QFile::exists(p)) return p;
  }
  return {};
}

// "Name (*.a)|*.a|Other (*.b)|*.b||" -> "Name (*.a *.A);;Other (*.b *.B)"
QString QtFilter(const std::string& filter) {
  QStringList parts = QString::fromStdString(filter).split('|', Qt::SkipEmptyParts);
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    QStringList both;
    for (const QString& p : patterns) {
      both << p.toLower();
      if (p.toUpper() != p.toLower()) both << p.toUpper();
    }
    QString title = parts[i];
    int paren = title.indexOf('(');
    if (paren > 0) title = title.left(paren).trimmed();
    out << title + " (" + both.join(' ') + ")";
  }
  return out.join(";;");
}

}  // namespace

struct App::Impl {
  std::unique_ptr<QApplication> app;
};

App::App(int& argc, char** argv) : m_impl(std::make_unique<Impl>()) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_args.assign(argv, argv + argc);
  }
  if (!QApplication::instance()) m_impl->app = std::make_unique<QApplication>(argc, argv);
  InstallRouter(qApp);
  InstallChineseTranslations();
}

bool App::InstallChineseTranslations() {
  Ensure();
  // Goes with the application it was installed in.
  static QPointer<QTranslator> installed;
  if (installed) return true;
  // Qt's own dialogs and buttons speak the program's language; the
  // translations come with Qt's Chinese language files where installed.
  auto* t = new QTranslator(qApp);
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  if (!t->load(chinese, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  QApplication::installTranslator(t);
  QLocale::setDefault(chinese);
  installed = t;
  return true;
}

App::~App() { EndApplication(m_impl->app.release()); }

std::vector<std::string> App::Arguments() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_args;
}

QApplication* App::Ensure() {
  if (auto* a = qobject_cast<QApplication*>(QApplication::instance())) {
    InstallRouter(a);
    return a;
  }
  static int argc = 1;
  static char name[] = "vyx";
  static char* argv[] = {name, nullptr};
  g_ensured = new QApplication(argc, argv);
  InstallRouter(g_ensured);
  return g_ensured;
}

void App::End() {
  QApplication* app = g_ensured;
  g_ensured = nullptr;
  EndApplication(app);
}

void App::ProcessEvents(int ms) {
  Ensure();
  QElapsedTimer t;
  t.start();
  do {
    QApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  } while (t.elapsed() < ms);
}

SIZE GetScreenSize() {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (g_screen.cx > 0 && g_screen.cy > 0) return g_screen;
  }
  App::Ensure();
  if (QScreen* s = QApplication::primaryScreen()) {
    QRect g = s->geometry();
    return SIZE{g.width(), g.height()};
  }
  return SIZE{1024, 768};
}

void SetScreenSize(SIZE size) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_screen = size;
}

namespace {
std::string g_nextFolder;  // user-interface thread only
}

void SetNextDialogFolder(const std::string& folder) { g_nextFolder = folder; }

const std::string& NextDialogFolder() { return g_nextFolder; }

namespace {

// The names in a file dialog's name field: one name, or several each in
// double quotes; relative names are in `folder`.
QStringList TypedNames(const QString& text, const QString& folder) {
  QStringList names;
  const QString t = text.trimmed();
  if (t.startsWith('"')) {
    for (const QString& part : t.split('"'))
      if (!part.trimmed().isEmpty()) names << part;
  } else if (!t.isEmpty()) {
    names << t;
  }
  QStringList paths;
  for (const QString& n : names) paths << (QDir::isAbsolutePath(n) ? n : folder + '/' + n);
  return paths;
}

// An open-file dialog that never looks at what is typed into its name field
// on the window's thread: Qt's own dialog completes and checks each typed
// path there, and a disk or share that hangs would hold the window up at
// every key. Names of files are handed back as typed; whether they open is
// for the open to find out (off the window's thread). A folder, or a name
// without an extension, goes to the dialog's own handling (which browses).
class TypedNamesDialog : public QFileDialog {
 public:
  TypedNamesDialog(QWidget* parent, const QString& folder, const QString& filter, bool multiple)
      : QFileDialog(parent, QString(), folder, filter) {
    setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    setOption(QFileDialog::DontUseNativeDialog);
    m_edit = findChild<QLineEdit*>("fileNameEdit");
    m_buttons = findChild<QDialogButtonBox*>("buttonBox");
    if (!m_edit) return;
    m_edit->setCompleter(nullptr);
    QObject::disconnect(m_edit, &QLineEdit::textChanged, nullptr, nullptr);
    QObject::connect(m_edit, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (QPushButton* open = m_buttons ? m_buttons->button(QDialogButtonBox::Open) : nullptr)
        open->setEnabled(!text.trimmed().isEmpty());
    });
  }
  const QStringList& Chosen() const { return m_chosen; }

  void accept() override {
    const QStringList paths = m_edit ? TypedNames(m_edit->text(), directory().absolutePath()) : QStringList();
    const bool files = !paths.isEmpty() && std::all_of(paths.begin(), paths.end(), [](const QString& p) {
      return !p.endsWith('/') && !QFileInfo(p).suffix().isEmpty();  // (no look at the disk)
    });
    if (!files || (fileMode() == QFileDialog::ExistingFile && paths.size() > 1)) {
      QFileDialog::accept();
      m_chosen = result() == QDialog::Accepted ? selectedFiles() : QStringList();
      return;
    }
    m_chosen = paths;
    QDialog::accept();
  }

 private:
  QLineEdit* m_edit = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
  QStringList m_chosen;
};

}  // namespace

std::vector<std::string> CommonDialogs::OpenFiles(Wnd* owner, const std::string& filter, bool multiple) {
  QWidget* parent = owner ? owner->widget() : nullptr;
  const QString folder = FromUtf8(g_nextFolder);
  g_nextFolder.clear();
  TypedNamesDialog dialog(parent, folder, QtFilter(filter), multiple);
  std::vector<std::string> out;
  if (dialog.exec() != QDialog::Accepted) return out;
  for (const QString& f : dialog.Chosen()) out.push_back(ToUtf8(f));
  if (!multiple && out.size() > 1) out.resize(1);
  return out;
}

std::optional<std::string> CommonDialogs::SaveFile(Wnd* owner, const std::string& filter,
                                                   const std::string& initialName) {
  QString f = QFileDialog::getSaveFileName(owner ? owner->widget() : nullptr, QString(), FromUtf8(initialName),
                                           QtFilter(filter));
  if (f.isEmpty()) return std::nullopt;
  return ToUtf8(f);
}

std::optional<std::string> CommonDialogs::BrowseFolder(Wnd* owner, const std::string& title) {
  QString f = QFileDialog::getExistingDirectory(owner ? owner->widget() : nullptr, FromUtf8(title));
  if (f.isEmpty()) return std::nullopt;
  return ToUtf8(f);
}

int CommonDialogs::MessageBox(Wnd* owner, const std::string& text, const std::string& caption, UINT type) {
  (void)type;
  QMessageBox::information(owner ? owner->widget() : nullptr, FromUtf8(caption), FromUtf8(text));
  return IDOK;
}

bool CommonDialogs::Ask(Wnd* owner, const std::string& text, const std::string& caption) {
  return QMessageBox::question(owner ? owner->widget() : nullptr, FromUtf8(caption), FromUtf8(text),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool CommonDialogs::OpenDocument(const std::string& path) {
  if (!FileExists(path)) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(FromUtf8(path)));
}

CommonDialogs& Dialogs() {
  static CommonDialogs desktop;
  std::lock_guard<std::mutex> lk(g_mutex);
  return g_dialogs ? *g_dialogs : desktop;
}

void SetCommonDialogs(CommonDialogs* dialogs) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_dialogs = dialogs;
}

void AddResourceFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_resourceFolders.push_back(folder);
}

const Picture* LoadBitmapResource(UINT id) {
  {
    std::lock_guard<std::mutex> lk(g_mutex);
    if (auto it = g_bitmaps.find(id); it != g_bitmaps.end()) return it->second.get();
  }
  App::Ensure();
  const QString path = ImagePathFor(id);
  QImage img;
  if (path.isEmpty() || !img.load(path)) return nullptr;
  img = img.convertToFormat(QImage::Format_ARGB32);
  auto pic = std::make_unique<Picture>(img.width(), img.height());
  for (int y = 0; y < img.height(); ++y)
    std::memcpy(pic->pixels.data() + static_cast<size_t>(y) * pic->stride(), img.constScanLine(y),
                static_cast<size_t>(pic->stride()));
  std::lock_guard<std::mutex> lk(g_mutex);
  auto& slot = g_bitmaps[id];
  if (!slot) slot = std::move(pic);
  return slot.get();
}

QIcon LoadIconResource(UINT id) {
  App::Ensure();
  const QString path = ImagePathFor(id);
  return path.isEmpty() ? QIcon() : QIcon(path);
}

}  // namespace vyx::ui
