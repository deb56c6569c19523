#pragma once
// The main dialog's child dialogs. Each exists as a window with the members
// the main dialog calls; their contents come with their own parts of the
// player (clips, conversion, clip progress, map page, block lists, settings).
#include <string>

#include "blockfilelistdlg.h"
#include "blockfileplaybackdlg.h"
#include "btnst.h"
#include "platform/ui/dialog.h"
#include "resource.h"

class CPlayCtrl;

// Clip dialog ("剪辑操作"): child of the main dialog, hidden until a clip is asked for.
class CClipDlg : public vyx::ui::Dialog {
 public:
  CClipDlg() : vyx::ui::Dialog(IDD_CLIPDLG) {}
  ~CClipDlg() override { DestroyWindow(); }
  BOOL Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_CLIPDLG, parent); }
};

// Conversion dialog ("文件转换").
class CConvertDlg : public vyx::ui::Dialog {
 public:
  CConvertDlg() : vyx::ui::Dialog(IDD_CONVERT) {}
  ~CConvertDlg() override { DestroyWindow(); }
  BOOL Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_CONVERT, parent); }
};

// Clip-progress dialog.
class CDownloadDlg : public vyx::ui::Dialog {
 public:
  CDownloadDlg() : vyx::ui::Dialog(IDD_DOWNLOAD) {}
  ~CDownloadDlg() override { DestroyWindow(); }
  BOOL Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_DOWNLOAD, parent); }
};

// About box ("关于").
class CAboutDlg : public vyx::ui::Dialog {
 public:
  explicit CAboutDlg(vyx::ui::Wnd* parent = nullptr);
  BOOL OnInitDialog() override;

 private:
  CButtonST m_btnOK;
};
