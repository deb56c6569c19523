#pragma once
// The main dialog's child dialogs. Each exists as a window with the members
// the main dialog calls; their contents come with their own parts of the
// player (clips, conversion, clip progress, map page, block lists, settings).
#include <string>

#include "player/app/blockfilelistdlg.h"
#include "player/app/blockfileplaybackdlg.h"
#include "player/controls/btnst.h"
#include "player/app/clipdlg.h"
#include "player/app/convertdlg.h"
#include "player/app/downloaddlg.h"
#include "platform/ui/dialog.h"
#include "player/app/resource.h"

class CPlayCtrl;

// About box ("关于").
class CAboutDlg : public vyx::ui::Dialog {
 public:
  explicit CAboutDlg(vyx::ui::Wnd* parent = nullptr);
  BOOL OnInitDialog() override;

 private:
  CButtonST m_btnOK;
};
