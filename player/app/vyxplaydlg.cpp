/*
 * The main player window: the constructor reads the settings and registers message handlers, and
 * OnInitDialog builds the toolbar, a split view of 16 panes, the play bar and the side dialogs.
 * LayoutChildren places these from the client size and the map size on every resize, zoom or
 * layout change. Files opened from the menu, by a drop or from the command line each get a free
 * pane through the play bar. Opens still waiting on their disk are gathered in an OpenBatch, and
 * when its last open ends the layout and selection are put right and unrecognised files are
 * reported. OnDestroy closes every slot and stops the clip and conversion workers before the side
 * dialogs are released.
 */
#include "player/app/vyxplaydlg.h"

#include <QIcon>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>

#include "player/app/browseremulation.h"
#include "player/app/diskseam.h"
#include "player/app/mainlayout.h"
#include "player/controls/menuex.h"
#include "platform/base/fileutil.h"
#include "platform/gdi/dc.h"
#include "platform/ui/app.h"
#include "player/app/resource.h"
#include "player/app/playengine.h"
#include "player/app/settingdlg.h"
#include "player/disk/export/convertjob.h"

// Set by the constructor and cleared by the destructor only while it still points at that
// instance; other windows reach the main dialog through it and check it for null first.
CVYXPlayDlg* g_pMainDlg = nullptr;

namespace {

// Pairs of description and pattern separated by bars, with a double bar at the end.
const char kOpenFilter[] = "video Files (*.rqm)|*.rqm|nvm Files (*.nvm)|*.nvm||";
const char kTooManyFiles[] = "当前已打开视频个数大于16个，请关闭后再打开！";

// Only ASCII a to z change, so bytes of multibyte names pass through untouched and can never turn
// into ASCII letters.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

// Both the press and the release of Escape return true, so callers swallow both. Only the press is
// posted, so one key press reaches HandleKey once.
bool ForwardEscapeToMainDlg(const vyx::ui::MSG* msg) {
  if ((msg->message != WM_KEYDOWN && msg->message != WM_KEYUP) || msg->wParam != VK_ESCAPE) return false;
  if (msg->message == WM_KEYDOWN && g_pMainDlg) g_pMainDlg->PostMessage(msg->message, msg->wParam, msg->lParam);
  return true;
}

CVYXPlayDlg::CVYXPlayDlg(vyx::ui::Wnd* parent, PlayerConfig config)
    : vyx::ui::Dialog(IDD_VYXPLAY_DIALOG, parent), m_config(std::move(config)) {
  g_pMainDlg = this;
  // Settings are read once here. A missing config reads 0 for every integer and the error marker
  // for both folders.
  m_nMapSize = ReadConfigInt("MapSize");
  m_nFileList = ReadConfigInt("FileList");
  m_nSnapWarn = ReadConfigInt("SnapWarn");
  m_nCompress = ReadConfigInt("Compress");
  m_strSnapPath = ReadConfigString("SnapPath");
  m_strClipPath = ReadConfigString("ClipPath");
  m_nVideoFormat = ReadConfigInt("VideoFormat");
  m_nPlayMode = ReadConfigInt("PlayMode");
  // The engine gets the video format before any pane is created.
  Engine().SetVideoFormat(m_nVideoFormat);
  m_bDiskReplay = 0;
  m_bAllChannels = 0;
  SetBackgroundColor(RGB(0, 0, 0));
  OnMessage(WM_DISK_READ, [this](WPARAM, LPARAM) -> LRESULT {
    if (m_pPlayBackDlg && m_pPlayBackDlg->IsWindowVisible()) m_pPlayBackDlg->OnDisksRead();
    if (m_pBlockFileListDlg && m_pBlockFileListDlg->IsWindowVisible()) m_pBlockFileListDlg->OnDisksRead();
    return 0;
  });
  OnMessage(WM_OPENS_ENDED, [this](WPARAM, LPARAM) -> LRESULT {
    // A copy is iterated because EndOpens erases the finished batch from m_openBatches during the
    // loop.
    const std::vector<std::shared_ptr<OpenBatch>> batches = m_openBatches;
    for (const std::shared_ptr<OpenBatch>& b : batches)
      if (b->Done()) EndOpens(*b);
    return 0;
  });
  OnMessage(WM_OPENED_PLAY, [this](WPARAM, LPARAM) -> LRESULT {
    m_playCtrl.PlayCurrent();
    return 0;
  });
  OnMessage(WM_CLIP_REQUEST, [this](WPARAM wp, LPARAM lp) -> LRESULT {
    // The handler takes ownership of both dates: the sender must allocate them with new and must
    // not use them after sending, because both are deleted once StartClip returns.
    auto* start = reinterpret_cast<COleDateTime*>(wp);
    auto* end = reinterpret_cast<COleDateTime*>(lp);
    m_playCtrl.StartClip(start, end);
    delete start;
    delete end;
    return 1;
  });
  // Keys posted by the panes' video windows.
  for (UINT m : {static_cast<UINT>(WM_KEYDOWN), static_cast<UINT>(WM_KEYUP)}) {
    // m is captured by value, so each handler tells HandleKey whether the key went down or up.
    OnMessage(m, [this, m](WPARAM wp, LPARAM) -> LRESULT {
      HandleKey(m, wp);
      return 0;
    });
  }
}

CVYXPlayDlg::~CVYXPlayDlg() {
  DestroyWindow();
  // It is cleared only while it still names this dialog, so a dialog constructed later keeps its
  // own pointer.
  if (g_pMainDlg == this) g_pMainDlg = nullptr;
}

void CVYXPlayDlg::WriteConfigPaths(const std::string& snapPath, const std::string& clipPath) {
  // The members take the given paths whatever WritePath returns; the config refuses to store the
  // error marker.
  m_config.WritePath("SnapPath", snapPath);
  m_config.WritePath("ClipPath", clipPath);
  m_strSnapPath = snapPath;
  m_strClipPath = clipPath;
}

void CVYXPlayDlg::WriteClipPath(const std::string& clipPath) {
  m_config.WritePath("ClipPath", clipPath);
  m_strClipPath = clipPath;
}

int CVYXPlayDlg::OnCreate() {
  vyx::ui::Dialog::OnCreate();
  // Dropped files arrive at OnDropFiles.
  DragAcceptFiles(true);
  return 0;
}

BOOL CVYXPlayDlg::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  // Disks whose index read answers after the window came are shown as they do.
  TellDiskReadsTo(GetSafeHwnd());
  // There is no per-window system menu here: the About box is on the help
  // drop-down.
  if (QWidget* w = widget()) w->setWindowIcon(vyx::ui::LoadIconResource(IDR_MAINFRAME));
  // The emulation entry is keyed by the executable's file name.
  SetBrowserEmulation(vyx::FileNameOf(vyx::ExecutablePath()));

  const SIZE screen = vyx::ui::GetScreenSize();
  if (QWidget* w = widget()) w->setMinimumSize(kMinimumClientSize.cx, kMinimumClientSize.cy);
  MoveWindow(StartWindowRect(screen), true);

  CreateToolBar();

  m_pClipDlg = std::make_unique<CClipDlg>();
  m_pClipDlg->Create(this);
  m_pConvertDlg = std::make_unique<CConvertDlg>();
  m_pConvertDlg->Create(this);

  m_wndSplitter.Create(this, IDC_SPLITTER);
  const RECT client = GetClientRect();
  m_wndSplitter.MoveWindow(RECT{0, m_nToolBarHeight, client.right, client.bottom - m_nPlayBarHeight}, true);
  m_wndSplitter.SetGap(0);
  const RECT split = m_wndSplitter.GetClientRect();
  // All 16 panes are created once; a layout only chooses how many of them are shown.
  m_wndSplitter.CreatePanes(16, 0, split.left, split.top, split.right, split.bottom);
  for (int count : {1, 4, 6, 9, 16}) m_wndSplitter.AddLayout(count);
  m_wndSplitter.SetLayout(1);
  m_wndSplitter.ShowWindow(SW_SHOW);

  m_playCtrl.Create(this);
  for (int i = 0; i < m_wndSplitter.GetPaneCount(); ++i)
    m_playCtrl.SetPaneWindow(i, m_wndSplitter.GetPane(i)->m_videoWnd.GetSafeHwnd());
  m_playCtrl.ShowWindow(SW_SHOW);

  m_pDownloadDlg = std::make_unique<CDownloadDlg>();
  m_pDownloadDlg->Create(this);
  m_pMapDlg = std::make_unique<CMapDlg>();
  m_pMapDlg->Create(this);
  m_pMapDlg->ShowWindow(SW_HIDE);

  // This runs after the panes and the bar exist, because the open needs a free pane and a slot.
  OpenCommandLineFile(CommandLineFile(vyx::ui::App::Arguments()));

  // The screen size is read once, so the full-screen rectangle is fixed at start.
  m_rcFullScreen = RECT{0, 0, screen.cx, screen.cy};
  m_wndSplitter.SetScreenRect(0, 0, screen.cx, screen.cy);

  // The posted WM_SIZE lays the children out once the message queue runs.
  PostMessage(WM_SIZE, 0, 0);
  Zoom100();
  return TRUE;
}

std::string CVYXPlayDlg::ToolTipTextFor(int index) {
  static const char* const kTips[] = {"文件", "全屏", "播放画面布局", "显示比例", "编辑", "帮助"};
  // Indexes 0 to 5 follow the button order in CreateToolBar; any other index gets no tip.
  return index >= 0 && index < 6 ? kTips[index] : "";
}

void CVYXPlayDlg::CreateToolBar() {
  m_wndToolBar.CreateEx(this, TBSTYLE_FLAT | TBSTYLE_TRANSPARENT);
  ImageList normal, hot;
  // Both image lists are filled in the same order, so image i of each belongs to button i.
  normal.size = hot.size = SIZE{22, 22};
  normal.background = hot.background = kToolBarBackground;
  for (int i = 0; i < 6; ++i) {
    if (const vyx::Picture* p = vyx::ui::LoadBitmapResource(static_cast<UINT>(IDB_TOOLBAR_FIRST + i))) normal.Add(*p);
    if (const vyx::Picture* p = vyx::ui::LoadBitmapResource(static_cast<UINT>(IDB_TOOLBAR_HOT_FIRST + i))) hot.Add(*p);
  }
  m_wndToolBar.SetImageList(normal);
  m_wndToolBar.SetHotImageList(hot);
  const UINT ids[] = {ID_TB_FILE, ID_TB_FULLSCREEN, ID_TB_LAYOUT, ID_TB_ZOOM, ID_TB_EDIT, ID_TB_HELP};
  m_wndToolBar.SetButtons(ids, 6);
  for (int i = 0; i < 6; ++i) {
    m_wndToolBar.SetButtonInfo(i, ids[i], TBBS_BUTTON, i);
    m_wndToolBar.SetButtonText(i, "");
  }
  const RECT first = m_wndToolBar.GetItemRect(0);
  // The button size is taken from the first item's rectangle.
  m_wndToolBar.SetSizes(SIZE{first.Width(), first.Height()}, SIZE{22, 22});
  m_wndToolBar.EnableToolTips(true);
  m_wndToolBar.SetToolTipSource(&CVYXPlayDlg::ToolTipTextFor);
  const RECT client = GetClientRect();
  m_wndToolBar.MoveWindow(RECT{0, 0, client.right, m_nToolBarHeight}, true);
}

void CVYXPlayDlg::LayoutChildren() {
  // While full screen the split view covers the screen; the layout resumes
  // when full screen ends.
  if (!IsWindowCreated() || !m_playCtrl.IsWindowCreated() || m_bFullScreen) return;
  // The zoom state is recomputed from the window rectangle on every layout, so maximising from the
  // title bar also counts as 200.
  m_nZoom = ZoomStateFor(m_rcFullScreen, GetWindowRect(), IsZoomed());
  // The stored map size is replaced by its effective value; for example 10 becomes 20 in memory
  // while the config file keeps 10.
  m_nMapSize = EffectiveMapSize(m_nMapSize);
  const RECT client = GetClientRect();
  const ChildRects r = LayoutChildRects(client.right, client.bottom, m_nMapSize);
  m_wndSplitter.MoveWindow(r.split, true);
  // The pane layout sits 1 pixel inside the split view on each side.
  m_wndSplitter.SetLayoutRect(1, 1, r.split.Width() - 1, r.split.Height() - 1);
  m_wndSplitter.ReapplyLayout();
  if (m_pMapDlg && m_pMapDlg->IsWindowCreated()) {
    m_pMapDlg->MoveWindow(r.map, true);
    m_pMapDlg->ShowWindow(r.mapShown ? SW_SHOW : SW_HIDE);
  }
  m_playCtrl.MoveWindow(r.playBar, true);
  m_playCtrl.ShowWindow(SW_SHOW);
  m_wndToolBar.MoveWindow(r.toolBar, true);
}

void CVYXPlayDlg::OnSize(UINT type, int cx, int cy) {
  vyx::ui::Dialog::OnSize(type, cx, cy);
  LayoutChildren();
}

BOOL CVYXPlayDlg::OnEraseBkgnd(HDC dc) {
  if (dc) dc->fillRect(GetClientRect(), RGB(0, 0, 0));
  return TRUE;
}

void CVYXPlayDlg::Zoom100() {
  // m_nZoom is set before the move, so re-entrant size handling sees 100; LayoutChildren then
  // recomputes it from the actual rectangle.
  if (m_nZoom == 100) return;
  m_nZoom = 100;
  if (IsZoomed()) {
    // Centred at its normal size, placed by its client area: a maximised
    // window takes its normal size and frame back only after this returns.
    const RECT normal = GetWindowPlacement().normal;
    SetWindowPlacement(vyx::ui::Wnd::Placement{CentredOnScreen(normal, vyx::ui::GetScreenSize()), false});
  } else {
    ShowWindow(SW_RESTORE);
    CenterWindow(nullptr);
  }
  LayoutChildren();
}

void CVYXPlayDlg::Zoom200() {
  if (m_nZoom == 200) return;
  m_nZoom = 200;
  // A window that is already maximised by other means is skipped only if the last layout recorded
  // 200.
  ShowWindow(SW_MAXIMIZE);
  LayoutChildren();
}

void CVYXPlayDlg::FullScreenOn() {
  if (m_bFullScreen) return;
  m_bFullScreen = 1;
  // A maximised window comes back maximised, over its normal placement.
  m_savedPlacement = GetWindowPlacement();
  m_bSavedFrameless = IsFrameless();
  // The earlier frame state is kept so FullScreenOff restores it rather than always adding a frame
  // back.
  SetFrameless(true);
  const RECT screen = m_rcFullScreen;
  m_wndSplitter.MoveWindow(screen, true);
  m_wndSplitter.ArrangeInScreenRect();
  // Shown normally first: leaving the maximised state afterwards would put
  // the window back at its normal size.
  ShowWindow(SW_SHOWNORMAL);
  // The window grows 3 pixels past each screen edge; on a 1920 by 1080 screen it spans -3,-3 to
  // 1923,1083.
  MoveWindow(RECT{screen.left - 3, screen.top - 3, screen.right + 3, screen.bottom + 3}, true);
  m_playCtrl.ShowWindow(SW_HIDE);
  if (m_pMapDlg) m_pMapDlg->ShowWindow(SW_HIDE);
  // The split view is moved again after the window itself moved, and its pane layout is then
  // fitted to the screen.
  m_wndSplitter.MoveWindow(screen, true);
  m_wndSplitter.SetLayoutRect(screen.left, screen.top, screen.right, screen.bottom);
  m_wndSplitter.ArrangeInRect(screen.left, screen.top, screen.right, screen.bottom);
  SetTopMost(true);
}

void CVYXPlayDlg::FullScreenOff() {
  if (!m_bFullScreen) return;
  m_bFullScreen = 0;
  // The frame comes back before the placement, so the saved placement is applied to the framed
  // window.
  SetFrameless(m_bSavedFrameless);
  SetTopMost(false);
  SetWindowPlacement(m_savedPlacement);
  LayoutChildren();
}

bool CVYXPlayDlg::HandleKey(UINT message, WPARAM key) {
  // Enter is always swallowed. Escape only leaves full screen, on the press, and both its press
  // and release are swallowed. F2 toggles full screen on the press and returns false, so the key
  // is not swallowed.
  if (key == VK_RETURN) return true;
  if (key == VK_ESCAPE) {
    if (message == WM_KEYDOWN) FullScreenOff();
    return true;
  }
  if (key == VK_F2 && message == WM_KEYDOWN) {
    if (m_bFullScreen) FullScreenOff();
    else FullScreenOn();
  }
  return false;
}

BOOL CVYXPlayDlg::PreTranslateMessage(vyx::ui::MSG* msg) {
  if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) {
    // A pane's video window hands Esc and F2 to this dialog by message.
    if (vyx::ui::Wnd* from = vyx::ui::Wnd::FromHandle(msg->hwnd); from && dynamic_cast<CVideoWindow*>(from)) {
      // An F2 that comes from a video window was already posted here by that window, so it is left
      // alone; handling it too would toggle full screen twice.
      if (msg->wParam == VK_F2) return FALSE;
    }
    if (HandleKey(msg->message, msg->wParam)) return TRUE;
    return FALSE;
  }
  return vyx::ui::Dialog::PreTranslateMessage(msg);
}

void CVYXPlayDlg::FillToolbarMenu(UINT buttonId, vyx::ui::Menu& menu) const {
  switch (buttonId) {
    case ID_TB_FILE:
      menu.AppendMenu(MF_STRING, ID_OPEN_FILE, "打开文件(&O)");
      // Opening the file list is offered only when the FileList setting is nonzero.
      if (m_nFileList) menu.AppendMenu(MF_STRING, ID_FILE_LIST, "打开文件列表(&B)");
      menu.AppendMenu(MF_STRING, ID_SYNC_PLAYBACK, "同步回放(&S)");
      menu.AppendMenu(MF_STRING, ID_EXIT, "退出(&E)");
      break;
    case ID_TB_LAYOUT:
      menu.AppendMenu(MF_STRING, ID_LAYOUT_1, "一分屏");
      menu.AppendMenu(MF_STRING, ID_LAYOUT_4, "四分屏");
      menu.AppendMenu(MF_STRING, ID_LAYOUT_6, "六分屏");
      menu.AppendMenu(MF_STRING, ID_LAYOUT_9, "九分屏");
      menu.AppendMenu(MF_STRING, ID_LAYOUT_16, "十六分屏");
      break;
    case ID_TB_ZOOM:
      menu.AppendMenu(MF_STRING, ID_ZOOM_100, "100%");
      menu.AppendMenu(MF_STRING, ID_ZOOM_200, "200%");
      break;
    case ID_TB_EDIT:
      menu.AppendMenu(MF_STRING, ID_CLOSE_ALL, "全部关闭(&A)");
      menu.AppendMenu(MF_STRING, ID_VIDEO_CLIP, "视频剪辑(&C)");
      menu.AppendMenu(MF_STRING, ID_VIDEO_CONVERT, "视频转换(&T)");
      menu.AppendMenu(MF_STRING, ID_SETTINGS, "系统设置(&S)");
      break;
    case ID_TB_HELP:
      menu.AppendMenu(MF_STRING, ID_ABOUT, "关于(&O)");
      menu.AppendMenu(MF_STRING, ID_MANUAL, "用户手册(&B)");
      break;
    default: break;
  }
}

void CVYXPlayDlg::ShowToolbarMenu(UINT buttonId) {
  const int index = m_wndToolBar.CommandToIndex(buttonId);
  // A button id the toolbar does not know shows no menu.
  if (index < 0) return;
  RECT rc = m_wndToolBar.GetItemRect(index);
  m_wndToolBar.ClientToScreen(&rc);
  CMenuEx menu;
  menu.CreatePopupMenu();
  FillToolbarMenu(buttonId, menu);
  menu.SetBackColor(RGB(50, 50, 50));
  menu.SetTextColor(RGB(150, 150, 150));
  menu.SetSelectedTextColor(RGB(255, 255, 255));
  menu.InitOwnerDraw(&menu, 0, nullptr);
  // The menu opens below the button: at its left edge and one toolbar height under its top.
  menu.TrackPopupMenu(TPM_LEFTALIGN, rc.left, rc.top + m_nToolBarHeight, this);
}

BOOL CVYXPlayDlg::OnCommand(WPARAM wp, LPARAM lp) {
  const UINT id = LOWORD(wp);
  switch (id) {
    case ID_TB_FILE:
    case ID_TB_LAYOUT:
    case ID_TB_ZOOM:
    case ID_TB_EDIT:
    // Every case, handled or not, goes on to the base OnCommand after the switch.
    case ID_TB_HELP: ShowToolbarMenu(id); break;
    case ID_TB_FULLSCREEN:
      FullScreenOn();
      if (m_pMapDlg) m_pMapDlg->ShowWindow(SW_HIDE);
      break;
    case ID_OPEN_FILE: {
      std::vector<std::string> files = vyx::ui::Dialogs().OpenFiles(this, kOpenFilter, true);
      if (!files.empty()) OpenFiles(files);
      break;
    }
    case ID_EXIT: OnCancel(); break;
    case ID_ZOOM_100: Zoom100(); break;
    case ID_ZOOM_200: Zoom200(); break;
    case IDM_ABOUTBOX:
    case ID_ABOUT: ShowAboutDlg(); break;
    case ID_VIDEO_CLIP:
      if (m_playCtrl.IsWindowCreated()) m_playCtrl.OnClip();
      break;
    case ID_VIDEO_CONVERT:
      if (m_playCtrl.IsWindowCreated()) m_playCtrl.OnConvert();
      break;
    // The comma runs the layout switch first and then relays out the children.
    case ID_LAYOUT_1: m_wndSplitter.ShowLayout1(false), LayoutChildren(); break;
    case ID_LAYOUT_4: m_wndSplitter.ShowLayout4(false), LayoutChildren(); break;
    case ID_LAYOUT_6: m_wndSplitter.ShowLayout6(false), LayoutChildren(); break;
    case ID_LAYOUT_9: m_wndSplitter.ShowLayout9(false), LayoutChildren(); break;
    case ID_LAYOUT_16: m_wndSplitter.ShowLayout16(false), LayoutChildren(); break;
    case ID_FILE_LIST:
      // The dialog is created on first use and then reused; it drives the play bar through the
      // pointer it is given.
      if (!m_pBlockFileListDlg) {
        m_pBlockFileListDlg = std::make_unique<CBlockFileListDlg>(&m_playCtrl);
        m_pBlockFileListDlg->Create(this);
      }
      m_pBlockFileListDlg->CenterWindow(nullptr);
      m_pBlockFileListDlg->ShowWindow(SW_SHOW);
      break;
    case ID_CLOSE_ALL:
      if (m_playCtrl.IsWindowCreated()) m_playCtrl.StopAll();
      break;
    case ID_SETTINGS: ShowSettingsDlg(); break;
    case ID_MANUAL: OpenManual(); break;
    case ID_SYNC_PLAYBACK: {
      // On first creation the day marks are refreshed; on later shows the list is reloaded. Both
      // follow the rescan that showing starts.
      const bool existed = m_pPlayBackDlg != nullptr;
      if (!existed) {
        m_pPlayBackDlg = std::make_unique<CBlockFilePlayBackDlg>(&m_playCtrl);
        m_pPlayBackDlg->Create(this);
      }
      m_pPlayBackDlg->CenterWindow(nullptr);
      // Showing rescans the disks; the marks and the list follow that scan.
      m_pPlayBackDlg->ShowWindow(SW_SHOW);
      if (existed) m_pPlayBackDlg->ReloadList();
      else m_pPlayBackDlg->RefreshDayStates();
      break;
    }
    default: break;
  }
  return vyx::ui::Dialog::OnCommand(wp, lp);
}

void CVYXPlayDlg::ShowAboutDlg() {
  CAboutDlg about(this);
  about.DoModal();
}

void CVYXPlayDlg::ShowSettingsDlg() {
  CSettingDlg dlg(this);
  dlg.DoModal();
}

void CVYXPlayDlg::ShowDownloadDlg() {
  if (!m_pDownloadDlg) return;
  m_pDownloadDlg->CenterWindow(nullptr);
  m_pDownloadDlg->ShowWindow(SW_SHOW);
}

void CVYXPlayDlg::OpenManual() {
  // The manual opens with the desktop's opener; when it cannot, the user is
  // told instead of nothing happening.
  const std::string manual = vyx::JoinPath(m_config.exeFolder(), "播放器操作手册.pdf");
  if (!vyx::FileExists(manual)) {
    GetMsgBox().ShowMessage("找不到用户手册：" + manual, this);
    return;
  }
  if (!vyx::ui::Dialogs().OpenDocument(manual)) GetMsgBox().ShowMessage("没有可以打开用户手册的程序！", this);
}

CMsgBox& CVYXPlayDlg::GetMsgBox() {
  // The message box is created on first use and reused afterwards.
  if (!m_msgBox.IsWindowCreated()) m_msgBox.Create(IDD_MSGBOX, this);
  return m_msgBox;
}

void CVYXPlayDlg::SetLayoutForCount(int count) {
  // Counts of zero or less change nothing; otherwise LayoutCountFor picks the layout for the
  // count.
  if (count <= 0) return;
  m_wndSplitter.SetLayout(LayoutCountFor(count));
  // The posted click selects pane 0 the same way a user click would.
  if (CShowWindow* pane = m_wndSplitter.GetPane(0)) pane->PostMessage(WM_LBUTTONDOWN, 0, 0);
}

void CVYXPlayDlg::FitLayoutToOpenPanes() {
  const int busy = m_wndSplitter.CountBusyPanes();
  // The layout only grows here: with 5 busy panes and a 4-pane layout it moves to a larger one,
  // and it never shrinks.
  if (busy > m_wndSplitter.GetLayout()) m_wndSplitter.SetLayout(LayoutCountFor(busy));
  if (CShowWindow* pane = m_wndSplitter.GetPane(m_wndSplitter.GetSelectedPane()))
    pane->PostMessage(WM_LBUTTONDOWN, 0, 0);
}

void CVYXPlayDlg::OpenOne(const std::string& path, bool dropWording, bool* stop,
                          const std::shared_ptr<OpenBatch>& batch) {
  // With no free pane the user is told once and the caller stops opening the rest of its files.
  const int pane = m_wndSplitter.FindFreePane();
  if (pane < 0) {
    GetMsgBox().ShowMessage(kTooManyFiles, this);
    *stop = true;
    return;
  }
  // The pane the user has selected, most often one on screen: the free pane
  // may be hidden by the layout.
  const int shown = m_wndSplitter.GetSelectedPane();
  SelectOpeningPane(pane);
  m_strOpenPath = path;
  VYXP_HANDLE h = 0;
  // With compression on, an NVM file is refused with a message; h stays 0, so the earlier
  // selection is restored below.
  if (m_nCompress != 0 && vyx::EndsWithNoCase(path, ".NVM")) {
    GetMsgBox().ShowMessage(dropWording ? "NVM格式的文件不支持视频压缩功能！" : "NVM格式文件不支持视频压缩功能！",
                            this);
  } else {
    // The index this open has in the batch, used to end exactly this open later.
    const int open = batch->Add(pane, vyx::FileNameOf(path));
    // An open that waits for its disk is played, or counted as failed, when
    // it is done; the batch puts the view right once all of its opens are.
    auto then = [this, batch, open](int slot, VYXP_HANDLE opened) {
      // A dropped open, one whose slot was closed before its result, is counted as dropped, and
      // nothing plays.
      if (opened == CPlayCtrl::kOpenDropped) {
        batch->End(open, OpenBatch::Outcome::Dropped);
        // Told from within the bar's stop or close: the view is put right
        // once that is over.
        if (batch->Done()) PostMessage(WM_OPENS_ENDED, 0, 0);
        return;
      }
      batch->End(open, opened > 0 ? OpenBatch::Outcome::Opened : OpenBatch::Outcome::Unrecognised);
      if (opened > 0) m_playCtrl.PlayOpened(slot);
      if (batch->Done()) EndOpens(*batch);
    };
    // The compression setting decides which of the two open calls the bar makes; both report to
    // then.
    h = m_nCompress == 0 ? m_playCtrl.OpenFile(path, then) : m_playCtrl.OpenFileByCompress(path, then);
    // While the open waits, the pane stays selected and the result arrives through then, so
    // nothing else is done here.
    if (h == CPlayCtrl::kOpening) return;
    // An open that finished at once is ended in the batch here; then is not relied on for it.
    batch->End(open, h > 0 ? OpenBatch::Outcome::Opened : OpenBatch::Outcome::Unrecognised);
  }
  if (h > 0) {
    // It is sent rather than posted, so the opened pane plays before the next file is opened.
    SendMessage(WM_OPENED_PLAY, 0, 0);
    return;
  }
  // A failed immediate open gives the selection back to the pane shown before.
  if (shown >= 0) SelectOpeningPane(shown);
}

void CVYXPlayDlg::EndOpenCommand(const std::shared_ptr<OpenBatch>& batch) {
  // Closing records the layout and pane the command left. If every open has ended, failures are
  // reported now; otherwise the batch waits in m_openBatches until its last open ends.
  FitLayoutToOpenPanes();
  batch->Close(m_wndSplitter.GetLayout(), m_wndSplitter.GetSelectedPane());
  if (batch->Done()) {
    ReportUnopened(batch->Unrecognised());
    return;
  }
  m_openBatches.push_back(batch);
}

void CVYXPlayDlg::EndOpens(const OpenBatch& batch) {
  // The batch leaves the pending list first, so a later WM_OPENS_ENDED cannot end it a second
  // time.
  std::erase_if(m_openBatches, [&](const std::shared_ptr<OpenBatch>& b) { return b.get() == &batch; });
  // Only what the command itself left while its opens ran is put right: a
  // layout the user chose meanwhile stays, and so does a pane he selected
  // unless the layout no longer shows it.
  int layout = m_wndSplitter.GetLayout();
  if (layout == batch.LayoutLeft()) {
    // The end layout is chosen from the number of busy panes at the time the last open ends.
    layout = batch.LayoutToEnd(m_wndSplitter.CountBusyPanes());
    if (layout != m_wndSplitter.GetLayout()) m_wndSplitter.SetLayout(layout);
  }
  const int pane = batch.PaneToSelect();
  const int selected = m_wndSplitter.GetSelectedPane();
  // The selection moves only if the user left it where the command did, or if the layout now hides
  // it; for example, pane 6 selected under a 4-pane layout moves.
  if (pane >= 0 && pane != selected && (selected == batch.PaneLeft() || selected >= layout)) SelectOpeningPane(pane);
  if (CShowWindow* shown = m_wndSplitter.GetPane(m_wndSplitter.GetSelectedPane()))
    shown->PostMessage(WM_LBUTTONDOWN, 0, 0);
  ReportUnopened(batch.Unrecognised());
}

void CVYXPlayDlg::ReportUnopened(const std::vector<std::string>& unopened) {
  if (unopened.empty()) return;
  std::string names;
  // Names are joined with an ideographic comma: a and b give a、b.
  for (const std::string& name : unopened) names += (names.empty() ? "" : "、") + name;
  GetMsgBox().ShowMessage("不可识别文件：" + names, this);
}

void CVYXPlayDlg::SelectOpeningPane(int pane) {
  // The split view selects the pane too: the click that follows the opens
  // goes to the selected pane, and the bar then shows that pane's state.
  m_wndSplitter.SelectPane(m_wndSplitter.GetPane(pane));
  m_playCtrl.SelectSlot(pane);
}

void CVYXPlayDlg::OpenFiles(const std::vector<std::string>& paths) {
  // Opening files leaves disk replay: synchronisation is turned off and every slot stops first.
  if (m_bDiskReplay) {
    Engine().Synchronization(false);
    m_playCtrl.StopAll();
  }
  m_bDiskReplay = 0;
  bool stop = false;
  auto batch = std::make_shared<OpenBatch>(m_wndSplitter.GetLayout(), m_wndSplitter.GetSelectedPane());
  for (const std::string& path : paths) {
    // Names containing INDEX, in any ASCII case, are skipped; of the rest, only .RQM and .NVM
    // endings are opened.
    if (UpperAscii(vyx::FileNameOf(path)).find("INDEX") != std::string::npos) continue;
    if (!vyx::EndsWithNoCase(path, ".RQM") && !vyx::EndsWithNoCase(path, ".NVM")) continue;
    OpenOne(path, false, &stop, batch);
    if (stop) break;
  }
  EndOpenCommand(batch);
}

void CVYXPlayDlg::DropFiles(const std::vector<std::string>& paths) {
  m_nOpenFree = 1;
  if (m_bDiskReplay) {
    Engine().Synchronization(false);
    m_playCtrl.StopAll();
  }
  m_bDiskReplay = 0;
  int accepted = 0;
  bool stop = false;
  auto batch = std::make_shared<OpenBatch>(m_wndSplitter.GetLayout(), m_wndSplitter.GetSelectedPane());
  // Any path the system takes: a name too long to open fails its open and
  // is told like any other failed open, never as the wrong format.
  for (const std::string& path : paths) {
    const std::string ext = vyx::ToLowerAscii(vyx::ExtensionOf(path));
    // The extension is compared in lower case, so .RQM and .Rqm are accepted too.
    if (ext != ".rqm" && ext != ".nvm") continue;
    ++accepted;
    OpenOne(path, true, &stop, batch);
    if (stop) break;
  }
  // When no dropped file had an accepted extension, only the format message appears and no batch
  // is closed.
  if (accepted == 0) GetMsgBox().ShowMessage("文件格式有误！", this);
  else EndOpenCommand(batch);
}

void CVYXPlayDlg::OnDropFiles(const std::vector<std::string>& files) { DropFiles(files); }

void CVYXPlayDlg::OpenCommandLineFile(const std::string& text) {
  // Only an .RQM file is opened from the command line; when no pane is free it is ignored without
  // a message.
  if (!IsCommandLineRecording(text)) return;
  const int pane = m_wndSplitter.FindFreePane();
  if (pane < 0) return;
  SelectOpeningPane(pane);
  m_strOpenPath = text;
  const VYXP_HANDLE h = m_playCtrl.OpenFile(text, [this, name = vyx::FileNameOf(text)](int slot, VYXP_HANDLE opened) {
    if (opened > 0) m_playCtrl.PlayOpened(slot);
    else if (opened != CPlayCtrl::kOpenDropped) ReportUnopened({name});
  });
  if (h == CPlayCtrl::kOpening) return;
  if (h > 0) SendMessage(WM_OPENED_PLAY, 0, 0);
  else ReportUnopened({vyx::FileNameOf(text)});
}

void CVYXPlayDlg::OnClose() {
  // Every slot is stopped and closed, so that no engine callback is left to
  // reach the bar once the dialog is gone.
  m_playCtrl.CloseAll();
  vyx::ui::Dialog::OnClose();
}

void CVYXPlayDlg::OnCancel() { EndDialog(IDCANCEL); }

void CVYXPlayDlg::OnDestroy() {
  // Disk reads stop reporting to this window before it is destroyed.
  TellDiskReadsTo(nullptr);
  m_playCtrl.CloseAll();
  // The program's other windows leave the screen with this one: what is
  // left to do is not the user's to watch.
  for (vyx::ui::Dialog* dlg :
       std::initializer_list<vyx::ui::Dialog*>{m_pClipDlg.get(), m_pConvertDlg.get(), m_pDownloadDlg.get(),
                                               m_pBlockFileListDlg.get(), m_pPlayBackDlg.get(), m_pMapDlg.get()})
    if (dlg && dlg->IsWindowCreated()) dlg->ShowWindow(SW_HIDE);
  // The clip and conversion workers stop (a half-written output is removed)
  // before any dialog they report to goes. Both are asked at once and share
  // one moment to stop: a disk that does not answer holds up the exit once,
  // not once for each.
  const auto giveUpAt = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(
                            std::max(vyxexport::ConvertWorker::kCancelWaitMs, DownloadTaskQueue::kCancelWaitMs));
  // Both workers are asked to cancel before either is waited for, so their stops run at the same
  // time.
  if (m_pConvertDlg) m_pConvertDlg->CancelConversion();
  if (m_pDownloadDlg) m_pDownloadDlg->CancelClips();
  if (m_pConvertDlg) m_pConvertDlg->Shutdown(giveUpAt);
  if (m_pDownloadDlg) m_pDownloadDlg->Shutdown(giveUpAt);
  vyx::ui::Dialog::OnDestroy();
  // The download and map dialogs are not reset here; they go when their unique_ptr members are
  // destroyed.
  m_pClipDlg.reset();
  m_pConvertDlg.reset();
  m_pBlockFileListDlg.reset();
  m_pPlayBackDlg.reset();
}

int CVYXPlayDlg::DecodeAudioFrame(const BYTE* frame, int length, short* pcm, int* pcmBytes, bool alaw) {
  // Forwards unchanged to the export module's decoder and returns its result.
  return vyxexport::DecodeRecordedAudio(frame, length, pcm, pcmBytes, alaw);
}
