#pragma once
// CSettingDlg: the modal dialog "设置". It shows the snapshot and clip
// folders, the snapshot notice, compression, the map panel's share, the video
// format and the play mode as Config.ini holds them; "浏览" picks a folder;
// "应用" and "确定" write them back, into the main dialog's members and, for
// the video format, to the playback engine.
#include <array>
#include <memory>
#include <string>

#include "player/controls/btnst.h"
#include "platform/ui/dialog.h"
#include "player/app/settingcore.h"

class CSettingDlg : public vyx::ui::Dialog {
 public:
  // Settings of the main dialog unless a host is given (tests).
  explicit CSettingDlg(vyx::ui::Wnd* parent = nullptr, SettingsHost* host = nullptr);
  ~CSettingDlg() override;

  BOOL OnInitDialog() override;
  void OnBrowseSnapPath();
  void OnBrowseClipPath();
  void OnApply();

  // What the controls hold now.
  SettingsView ReadControls() const;
  const std::string& ExeFolder() const { return m_strExeFolder; }

 protected:
  void OnOK() override;

 private:
  void ShowControls(const SettingsView& view);
  // A folder from the folder browser, or nothing when the user cancelled.
  bool BrowseInto(const char* title, std::string* folder);
  // The two folder edits show the folders really used.
  void ShowFolders();

  std::string m_strExeFolder;
  std::string m_strSnapPath;
  std::string m_strClipPath;
  std::array<CButtonST, 4> m_buttons;  // 1032, OK, 1033, 1034
  std::unique_ptr<SettingsHost> m_ownHost;
  SettingsHost* m_host;
};
