#pragma once
// The application object of the window layer, and the services that tests
// replace: the screen size, the common dialogs (file, folder, message box)
// and the resources (bitmaps and icons by id).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/window/picture.h"

class QApplication;
class QIcon;

namespace vyx::ui {

class Wnd;

class App {
 public:
  // Makes the Qt application (once per process) and the input filter that
  // routes keys and mouse presses through PreTranslateMessage.
  App(int& argc, char** argv);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The program's arguments as given (UTF-8).
  static std::vector<std::string> Arguments();
  // The application, made on first use for tests and tools.
  static QApplication* Ensure();
  // Ends the application Ensure made; call it before the process exits:
  // the application's end is what shuts down a web engine it started, whose
  // threads would otherwise work on while the exit frees what they use.
  // Nothing happens when Ensure made none. Once a web page has shown, no
  // later application of the process can show one.
  static void End();
  // Loads Qt's Chinese translations (file and folder pickers, standard
  // buttons); false when they are not installed. The constructor calls it.
  static bool InstallChineseTranslations();
  // Processes pending events (tests).
  static void ProcessEvents(int ms = 0);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Screen size: the primary screen, unless set (0 x 0 resets).
SIZE GetScreenSize();
void SetScreenSize(SIZE size);

// Common dialogs; SetCommonDialogs(nullptr) restores the desktop ones.
class CommonDialogs {
 public:
  virtual ~CommonDialogs() = default;
  // Files chosen in an open dialog; empty when cancelled. `filter` is in the
  // form "Name (*.ext)|*.ext|Other (*.x)|*.x||".
  virtual std::vector<std::string> OpenFiles(Wnd* owner, const std::string& filter, bool multiple);
  // A file name chosen in a save dialog, starting at `initialName`; nullopt
  // when cancelled.
  virtual std::optional<std::string> SaveFile(Wnd* owner, const std::string& filter, const std::string& initialName);
  // A folder chosen in a folder browser; nullopt when cancelled.
  virtual std::optional<std::string> BrowseFolder(Wnd* owner, const std::string& title);
  // A modal message box; IDOK (or the button pressed).
  virtual int MessageBox(Wnd* owner, const std::string& text, const std::string& caption, UINT type);
  // A modal question with the buttons yes and no (no the default); true for yes.
  virtual bool Ask(Wnd* owner, const std::string& text, const std::string& caption);
  // Opens a document with the desktop's opener; false when it could not.
  virtual bool OpenDocument(const std::string& path);
};
CommonDialogs& Dialogs();
void SetCommonDialogs(CommonDialogs* dialogs);
// The folder the next desktop open-file dialog starts in (used once).
void SetNextDialogFolder(const std::string& folder);
// That folder while no dialog has used it yet ("" when none is set).
const std::string& NextDialogFolder();

// Resources by id: PNG files named "<id>.png", looked up in the Qt resource
// folder ":/vyxres" (built into the program), then in the folders added with
// AddResourceFolder.
void AddResourceFolder(const std::string& folder);
// The bitmap, or nullptr when there is none. Cached for the process.
const Picture* LoadBitmapResource(UINT id);
QIcon LoadIconResource(UINT id);

}  // namespace vyx::ui
