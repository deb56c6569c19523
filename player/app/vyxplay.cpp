/*
 * The application object: Run scans the recorder disks, registers templates, runs the main dialog
 * modally, then clears the disk table and returns 0.
 */
#include "player/app/vyxplay.h"

#include "player/app/diskseam.h"
#include "platform/base/fileutil.h"
#include "player/app/templates.h"
#include "player/app/vyxplaydlg.h"

CVYXPlayApp::CVYXPlayApp(int& argc, char** argv) : m_app(argc, argv) {}

bool CVYXPlayApp::InitInstance() {
  ScanRecorderDisks();
  RegisterPlayerTemplates();
  CVYXPlayDlg dlg;
  dlg.DoModal();
  return false;
}

int CVYXPlayApp::ExitInstance() {
  ClearRecorderDisks();
  return 0;
}

int CVYXPlayApp::Run() {
  InitInstance();
  return ExitInstance();
}
