#pragma once
// The main dialog's child dialogs. Each exists as a window with the members
// the main dialog calls; their contents come with their own parts of the
// player (clips, conversion, clip progress, map page, block lists, settings).
#include <string>

#include "blockfilelistdlg.h"
#include "blockfileplaybackdlg.h"
#include "btnst.h"
#include "clipdlg.h"
#include "convertdlg.h"
#include "downloaddlg.h"
#include "platform/ui/dialog.h"
#include "resource.h"

class CPlayCtrl;

// Map panel: a child window at the right of the panes.
class CMapDlg : public vyx::ui::Dialog {
 public:
  CMapDlg() : vyx::ui::Dialog(IDD_MAPDLG) {}
  ~CMapDlg() override { DestroyWindow(); }
  BOOL Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_MAPDLG, parent); }
  // The position of the replayed recording for the map page; the page itself
  // comes with the map's own part of the player.
  void ShowPosition(const std::string& text) { m_position = text; }
  const std::string& LastPosition() const { return m_position; }

 protected:
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnCancel() override {}
  void OnOK() override {}

 private:
  std::string m_position;
};

// Settings dialog ("设置"), modal.
class CSettingDlg : public vyx::ui::Dialog {
 public:
  explicit CSettingDlg(vyx::ui::Wnd* parent = nullptr) : vyx::ui::Dialog(IDD_SETTING, parent) {}
};

// About box ("关于").
class CAboutDlg : public vyx::ui::Dialog {
 public:
  explicit CAboutDlg(vyx::ui::Wnd* parent = nullptr);
  BOOL OnInitDialog() override;

 private:
  CButtonST m_btnOK;
};
