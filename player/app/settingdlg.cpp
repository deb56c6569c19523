/*
 * Runs the settings dialog on top of the window-free logic of settingcore. On init it styles the
 * four buttons, fills the combos and the trackbar range, then shows a SettingsView loaded from the
 * host. Apply and OK read the controls back into a view and hand it to ApplySettingsView. When no
 * host is given, a private host backed by the global main dialog serves Config.ini, its integer
 * members, the engine and its re-layout; its calls do nothing or return 0 while no main dialog
 * exists. The folder edits show the folder actually used, while the picked strings are kept apart.
 */
#include "player/app/settingdlg.h"

#include "platform/base/fileutil.h"
#include "platform/ui/app.h"
#include "player/app/playengine.h"
#include "player/app/resource.h"
#include "player/app/vyxplaydlg.h"

namespace {

constexpr UINT kSnapEdit = 1030;
constexpr UINT kClipEdit = 1031;
constexpr UINT kBrowseSnap = 1032;
constexpr UINT kBrowseClip = 1033;
constexpr UINT kApply = 1034;
constexpr UINT kCompress = 1048;
constexpr UINT kMapScale = 1049;
constexpr UINT kVideoFormat = 1024;
constexpr UINT kPlayMode = 1025;

// The settings of the one main dialog: Config.ini through its operations,
// its members, the engine, and its re-layout.
class MainDialogSettings : public SettingsHost {
 public:
  // With no main dialog every integer reads as 0, which LoadSettingsView turns into the Off radio,
  // unchecked compression, the first entry of each combo and a map scale of 0.
  int ReadInt(const std::string& key) override { return g_pMainDlg ? g_pMainDlg->ReadConfigInt(key) : 0; }
  std::string ReadString(const std::string& key) override {
    return g_pMainDlg ? g_pMainDlg->ReadConfigString(key) : kConfigErrorText;
  }
  void WriteInt(const std::string& key, int value) override {
    if (g_pMainDlg) g_pMainDlg->WriteConfigInt(key, value);
  }
  void WritePaths(const std::string& snap, const std::string& clip) override {
    if (g_pMainDlg) g_pMainDlg->WriteConfigPaths(snap, clip);
  }
  int Stored(const std::string& key) override {
    int* m = Member(key);
    return m ? *m : 0;
  }
  // Both writes need the main dialog; a key with no member writes nothing here, and only PlayMode
  // also reaches the play control bar.
  void Store(const std::string& key, int value) override {
    if (int* m = Member(key)) *m = value;
    // The bar's end-of-play check reads the mode when a recording ends.
    if (key == "PlayMode" && g_pMainDlg) g_pMainDlg->m_playCtrl.SetPlayMode(value);
  }
  void SetVideoFormat(int format) override { Engine().SetVideoFormat(format); }
  // The posted WM_SIZE with zero sizes makes the main dialog lay its children out again after this
  // handler returns, not during Apply.
  void Relayout() override {
    if (g_pMainDlg) g_pMainDlg->PostMessage(WM_SIZE, 0, 0);
  }

 private:
  // Maps each integer key to the main dialog field that mirrors it; SnapPath, ClipPath and unknown
  // keys have none, so Stored gives 0 for them.
  static int* Member(const std::string& key) {
    CVYXPlayDlg* d = g_pMainDlg;
    if (!d) return nullptr;
    if (key == "MapSize") return &d->m_nMapSize;
    if (key == "SnapWarn") return &d->m_nSnapWarn;
    if (key == "Compress") return &d->m_nCompress;
    if (key == "VideoFormat") return &d->m_nVideoFormat;
    if (key == "PlayMode") return &d->m_nPlayMode;
    return nullptr;
  }
};

// The folder a setting's value really sends files to: the value, or the
// folder beside the program when Config.ini names none.
std::string FolderShown(const std::string& value, const char* fallbackName) {
  // Without a main dialog the stored value is shown unchanged.
  return g_pMainDlg ? g_pMainDlg->Config().FolderFor(value, fallbackName) : value;
}

}  // namespace

CSettingDlg::CSettingDlg(vyx::ui::Wnd* parent, SettingsHost* host)
    : vyx::ui::Dialog(IDD_SETTING, parent), m_host(host) {
  // Without a given host the dialog owns one, so m_host is never null after construction, and
  // m_ownHost keeps it alive as long as the dialog.
  if (!m_host) {
    m_ownHost = std::make_unique<MainDialogSettings>();
    m_host = m_ownHost.get();
  }
  SetBackgroundColor(RGB(215, 223, 242));
  OnCommandId(kBrowseSnap, [this] { OnBrowseSnapPath(); });
  OnCommandId(kBrowseClip, [this] { OnBrowseClipPath(); });
  OnCommandId(kApply, [this] { OnApply(); });
}

CSettingDlg::~CSettingDlg() {
  // The subclassed buttons are destroyed before the dialog window that holds them.
  for (CButtonST& b : m_buttons) b.DestroyWindow();
  DestroyWindow();
}

BOOL CSettingDlg::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  // The id order matches the slots of m_buttons listed in the header; both have four entries, so
  // ids[i] stays in range.
  const UINT ids[] = {kBrowseSnap, IDOK, kBrowseClip, kApply};
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    m_buttons[i].SubclassDlgItem(ids[i], this);
    StylePlayerButton(m_buttons[i]);
  }
  m_strExeFolder = vyx::ExecutableFolder();
  // Entries are added in array order, so a combo index equals the stored value, which
  // LoadSettingsView and ApplySettingsView both count on.
  for (const char* entry : kVideoFormatEntries) vyx::ui::ComboAddString(GetDlgItem(kVideoFormat), entry);
  for (const char* entry : kPlayModeEntries) vyx::ui::ComboAddString(GetDlgItem(kPlayMode), entry);
  vyx::ui::TrackBarSetRange(GetDlgItem(kMapScale), kMapScaleMin, kMapScaleMax);
  // The controls are filled only after the combos have their entries and the trackbar its range,
  // so the selections and the position land on items that exist.
  ShowControls(LoadSettingsView(*m_host));
  return TRUE;
}

void CSettingDlg::ShowControls(const SettingsView& v) {
  m_strSnapPath = v.snapPath;
  m_strClipPath = v.clipPath;
  ShowFolders();
  // Both radios are set explicitly, so exactly one shows checked for either radio value.
  vyx::ui::SetCheck(GetDlgItem(kSnapWarnOnRadio), v.snapWarnRadio == kSnapWarnOnRadio);
  vyx::ui::SetCheck(GetDlgItem(kSnapWarnOffRadio), v.snapWarnRadio == kSnapWarnOffRadio);
  vyx::ui::SetCheck(GetDlgItem(kCompress), v.compress);
  vyx::ui::ComboSetCurSel(GetDlgItem(kVideoFormat), v.videoFormat);
  vyx::ui::ComboSetCurSel(GetDlgItem(kPlayMode), v.playMode);
  vyx::ui::TrackBarSetPos(GetDlgItem(kMapScale), v.mapScale);
}

SettingsView CSettingDlg::ReadControls() const {
  SettingsView v;
  // The folders as last picked: the edits only show them.
  v.snapPath = m_strSnapPath;
  v.clipPath = m_strClipPath;
  // Only the On radio is read; whenever it is unchecked the view holds Off.
  v.snapWarnRadio = vyx::ui::GetCheck(GetDlgItem(kSnapWarnOnRadio)) ? kSnapWarnOnRadio : kSnapWarnOffRadio;
  v.compress = vyx::ui::GetCheck(GetDlgItem(kCompress));
  v.videoFormat = vyx::ui::ComboGetCurSel(GetDlgItem(kVideoFormat));
  v.playMode = vyx::ui::ComboGetCurSel(GetDlgItem(kPlayMode));
  v.mapScale = vyx::ui::TrackBarGetPos(GetDlgItem(kMapScale));
  return v;
}

void CSettingDlg::ShowFolders() {
  SetDlgItemText(kSnapEdit, FolderShown(m_strSnapPath, kSnapFallbackName));
  SetDlgItemText(kClipEdit, FolderShown(m_strClipPath, kClipFallbackName));
}

bool CSettingDlg::BrowseInto(const char* title, std::string* folder) {
  // Returns false without touching the folder when the browser is cancelled or gives an empty
  // path.
  const std::optional<std::string> picked = vyx::ui::Dialogs().BrowseFolder(this, title);
  // A folder longer than the settings file's values can hold would come back
  // cut short: it is not taken.
  if (!picked || picked->empty() || picked->size() >= MAX_PATH) return false;
  *folder = *picked;
  // Both edits are refreshed from the kept folders, each showing its fallback folder while it is
  // unset.
  ShowFolders();
  return true;
}

void CSettingDlg::OnBrowseSnapPath() { BrowseInto("选择抓拍路径：", &m_strSnapPath); }

void CSettingDlg::OnBrowseClipPath() { BrowseInto("选择剪辑路径：", &m_strClipPath); }

// Writes what the controls hold now, including folders picked since the last apply.
void CSettingDlg::OnApply() { ApplySettingsView(ReadControls(), *m_host); }

void CSettingDlg::OnOK() {
  // OK applies first and only then closes, so the host's writes happen while the dialog still
  // exists.
  OnApply();
  EndDialog(IDOK);
}
