#pragma once
// CVYXPlayApp: the application object. It scans the recorder disks once, runs
// the main dialog as the program's only window loop, and clears the disk
// table at exit.
#include "platform/ui/app.h"

class CVYXPlayApp {
 public:
  CVYXPlayApp(int& argc, char** argv);
  // Scans the disks, runs the main dialog; FALSE: no further message loop.
  bool InitInstance();
  int ExitInstance();
  // InitInstance then ExitInstance; the program's exit code.
  int Run();

 private:
  vyx::ui::App m_app;
};
