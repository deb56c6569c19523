#pragma once
// CVYXPlayDlg: VYXPlay's main window. It holds the toolbar, the split view
// with its 16 panes, the map panel, the play control bar and the child
// dialogs; reads Config.ini into its settings members; and answers the
// toolbar's drop-down commands, file opening, the layout, zoom and
// full-screen steps and the keyboard.
#include <memory>
#include <string>
#include <vector>

#include "player/app/childdialogs.h"
#include "player/app/decspliiterwnd.h"
#include "player/app/mapdlg.h"
#include "player/app/msgbox.h"
#include "player/app/openbatch.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "player/app/playctrl.h"
#include "player/app/playerconfig.h"
#include "player/controls/toolbarex.h"

class CVYXPlayDlg;
// The one main dialog, set by its constructor.
extern CVYXPlayDlg* g_pMainDlg;

// Esc in a pane, a video window or the play bar ends full screen as it does
// in the main dialog: its key-down is posted to the main dialog. True for an
// Esc key message, which the caller swallows.
bool ForwardEscapeToMainDlg(const vyx::ui::MSG* msg);

class CVYXPlayDlg : public vyx::ui::Dialog {
 public:
  explicit CVYXPlayDlg(vyx::ui::Wnd* parent = nullptr, PlayerConfig config = PlayerConfig::BesideExecutable());
  ~CVYXPlayDlg() override;

  // --- settings ---------------------------------------------------------------
  int ReadConfigInt(const std::string& key) const { return m_config.ReadInt(key); }
  void WriteConfigInt(const std::string& key, int value) const { m_config.WriteInt(key, value); }
  std::string ReadConfigString(const std::string& key) const { return m_config.ReadString(key); }
  // Writes both folders and keeps them; a folder that reads as the
  // missing-setting marker is kept in memory but never written.
  void WriteConfigPaths(const std::string& snapPath, const std::string& clipPath);
  // Writes and keeps the clip folder only.
  void WriteClipPath(const std::string& clipPath);
  // Folders to write into: the setting, or snapshots/ and clips/ beside the
  // program when the setting is missing.
  std::string SnapFolder() const { return m_config.FolderFor(m_strSnapPath, kSnapFallbackName); }
  std::string ClipFolder() const { return m_config.FolderFor(m_strClipPath, kClipFallbackName); }
  const PlayerConfig& Config() const { return m_config; }

  // --- children and steps -------------------------------------------------------
  CMsgBox& GetMsgBox();
  void LayoutChildren();
  void SetLayoutForCount(int count);
  void FitLayoutToOpenPanes();
  void Zoom100();
  void Zoom200();
  void FullScreenOn();
  void FullScreenOff();
  bool IsFullScreen() const { return m_bFullScreen != 0; }
  void OpenCommandLineFile(const std::string& text);
  // The open-files command after the file dialog, and a drop of files.
  void OpenFiles(const std::vector<std::string>& paths);
  void DropFiles(const std::vector<std::string>& paths);
  void ShowDownloadDlg();
  void ShowSettingsDlg();
  void ShowAboutDlg();
  void OpenManual();
  // Builds the drop-down menu of a toolbar button (empty for 111).
  void FillToolbarMenu(UINT buttonId, vyx::ui::Menu& menu) const;
  static std::string ToolTipTextFor(int index);
  // PCM of one recorded audio frame (for the AVI export): 1 on success, with
  // *pcmBytes (capacity on entry) set to the bytes written.
  int DecodeAudioFrame(const BYTE* frame, int length, short* pcm, int* pcmBytes, bool alaw);

  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(vyx::ui::MSG* msg) override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

  // Members other classes of the player read (through g_pMainDlg).
  std::unique_ptr<CClipDlg> m_pClipDlg;
  std::unique_ptr<CConvertDlg> m_pConvertDlg;
  CDecSpliiterWnd m_wndSplitter;
  CPlayCtrl m_playCtrl;
  RECT m_rcFullScreen;
  vyx::ui::Wnd::Placement m_savedPlacement;
  bool m_bSavedFrameless = false;
  int m_bFullScreen = 0;
  int m_nOpenFree = 1;
  std::string m_strOpenPath;
  int m_nZoom = 0;
  std::unique_ptr<CBlockFileListDlg> m_pBlockFileListDlg;
  std::unique_ptr<CBlockFilePlayBackDlg> m_pPlayBackDlg;
  int m_nMapSize = 0;
  int m_nFileList = 0;
  int m_nSnapWarn = 0;
  int m_nCompress = 0;
  int m_nVideoFormat = 0;
  int m_nPlayMode = 0;
  std::string m_strSnapPath;
  std::string m_strClipPath;
  int m_nToolBarHeight = 30;
  int m_nPlayBarHeight = 100;
  std::unique_ptr<CDownloadDlg> m_pDownloadDlg;
  std::unique_ptr<CMapDlg> m_pMapDlg;
  CToolBarEx m_wndToolBar;
  CMsgBox m_msgBox;
  BYTE m_bDiskReplay = 0;
  BYTE m_bAllChannels = 0;

 protected:
  int OnCreate() override;
  void OnSize(UINT type, int cx, int cy) override;
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnClose() override;
  void OnDestroy() override;
  void OnDropFiles(const std::vector<std::string>& files) override;
  void OnCancel() override;
  void OnOK() override {}

 private:
  void CreateToolBar();
  void ShowToolbarMenu(UINT buttonId);
  // Opens one file of an open command into the first free pane. A file that
  // does not open leaves the selection (and so the bar) with the pane
  // selected before.
  void OpenOne(const std::string& path, bool compressRefusalWording, bool* stop,
               const std::shared_ptr<OpenBatch>& batch);
  // The command has started its opens: the layout shows the panes opening,
  // and the batch ends now if they all ended at once.
  void EndOpenCommand(const std::shared_ptr<OpenBatch>& batch);
  // Every open of the batch has ended: selection, layout and the notice of
  // the files not recognised, as had they all ended at once.
  void EndOpens(const OpenBatch& batch);
  void SelectOpeningPane(int pane);
  // Names the files that could not be opened, if any, in a notice.
  void ReportUnopened(const std::vector<std::string>& unopened);
  bool HandleKey(UINT message, WPARAM key);

  PlayerConfig m_config;
  // Open commands whose opens still wait for their disks.
  std::vector<std::shared_ptr<OpenBatch>> m_openBatches;
};
