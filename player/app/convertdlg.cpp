#include "player/app/convertdlg.h"

#include <QProgressBar>

#include <cerrno>

#include "player/app/exportwidgets.h"
#include "platform/base/fileutil.h"
#include "platform/ui/app.h"
#include "player/app/playengine.h"
#include "player/disk/diskio.h"
#include "player/app/vyxplaydlg.h"

namespace {

constexpr COLORREF kFace = RGB(215, 223, 242);  // 0xF2DFD7

void Notice(const std::string& text) {
  if (g_pMainDlg) g_pMainDlg->GetMsgBox().ShowMessage(text, g_pMainDlg);
}

}  // namespace

std::string DefaultOutputName(const std::string& source) {
  const size_t slash = source.find_last_of('/');
  if (slash == std::string::npos) return {};
  std::string name = source.substr(slash + 1);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string WithAviExtension(const std::string& path) {
  return vyx::ExtensionOf(vyx::FileNameOf(path)).empty() ? path + ".AVI" : path;
}

CConvertDlg::CConvertDlg() : vyx::ui::Dialog(IDD_CONVERT) {
  SetBackgroundColor(kFace);
  OnMessage(WM_CONVERT_DONE, [this](WPARAM wp, LPARAM) -> LRESULT { return OnConvertDone(wp); });
}

CConvertDlg::~CConvertDlg() {
  Shutdown();
  DestroyWindow();
}

BOOL CConvertDlg::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  m_progress = MakeProgressControl(this, IDC_CONVERT_PROGRESS);
  const UINT ids[3] = {IDC_CONVERT_PICK_SOURCE, IDC_CONVERT_PICK_OUTPUT, IDC_CONVERT_START};
  for (int i = 0; i < 3; ++i) {
    m_btn[i].SubclassDlgItem(ids[i], this);
    StylePlayerButton(m_btn[i]);
  }
  m_btn[0].SetToolTip("选择原始文件");
  m_btn[1].SetToolTip("选择AVI文件保存路径");
  return TRUE;
}

void CConvertDlg::UpdateData(bool fromControls) {
  if (fromControls) {
    m_strSource = GetDlgItemText(IDC_CONVERT_SOURCE);
    m_strOutput = GetDlgItemText(IDC_CONVERT_OUTPUT);
  } else {
    SetDlgItemText(IDC_CONVERT_SOURCE, m_strSource);
    SetDlgItemText(IDC_CONVERT_OUTPUT, m_strOutput);
  }
}

void CConvertDlg::SetSourceFile(const std::string& path) {
  m_strSource = path;
  m_strOutput.clear();
  UpdateData(false);
}

void CConvertDlg::SetOutputFile(const std::string& path) {
  UpdateData(true);
  m_strOutput = WithAviExtension(path);
  UpdateData(false);
}

int CConvertDlg::GetProgress() const { return m_progress ? m_progress->value() : 0; }

void CConvertDlg::StartConversion() {
  UpdateData(true);
  // An output typed without an extension gets ".AVI", as one picked does; a
  // path ending in "/" names a folder and gets nothing.
  if (!m_strOutput.empty() && m_strOutput.back() != '/' && m_strOutput != WithAviExtension(m_strOutput)) {
    m_strOutput = WithAviExtension(m_strOutput);
    UpdateData(false);
  }
  // The chooser asked before the file it gave may be replaced; that answer
  // holds for this start only.
  const bool confirmed = !m_confirmedOutput.empty() && m_confirmedOutput == m_strOutput;
  m_confirmedOutput.clear();
  if (m_strSource.empty()) return Notice("请选择原始RQM文件！");
  if (m_strOutput.empty()) return Notice("请选择AVI文件保存路径！");
  if (m_worker.Busy()) return Notice("正在转换！");
  // The recording itself, under whatever name, is never written over.
  if (vyxexport::OutputIsSource(m_strSource, m_strOutput)) return Notice(vyxexport::kOutputIsSource);
  // A folder, or a file that may not be written, is refused before anything
  // starts; a file that exists is replaced only when the user says so.
  const std::string target = vyxdisk::ResolveSavePath(m_strOutput);
  if (const int err = vyxdisk::ReplaceRefusal(target)) {
    if (err == EISDIR) return Notice(vyxexport::kOutputIsFolder);
    return Notice(vyxexport::ConvertResultText(vyxexport::ConvertResult::NoOutput,
                                               m_strOutput + "（" + vyxdisk::FileErrorText(err) + "）"));
  }
  if (!confirmed && vyx::FileExists(target) &&
      !vyx::ui::Dialogs().Ask(this, vyxexport::ReplaceQuestion(m_strOutput), "提醒"))
    return;
  vyxexport::ConvertRequest r;
  r.source = m_strSource;
  r.output = m_strOutput;
  r.videoFormat = g_pMainDlg ? g_pMainDlg->m_nVideoFormat : 0;
  r.engineFormat = [](const char* path) {
    char buf[256] = {};
    std::strncpy(buf, path, sizeof buf - 1);
    return Engine().GetVideoFormat(buf);
  };
  r.partLimit = m_partLimit;
  HWND self = GetSafeHwnd();
  // The worker only hands the result over; the dialog's thread shows it.
  const bool started = m_worker.Start(r, [this, self](vyxexport::ConvertResult result, const std::string& detail) {
    {
      std::lock_guard<std::mutex> lock(m_detailMutex);
      m_detail = detail;
    }
    ::PostMessage(self, WM_CONVERT_DONE, static_cast<WPARAM>(result), 0);
  });
  if (!started) return;
  if (m_progress) m_progress->setValue(0);
  SetTimer(CONVERT_TIMER, 100);
}

void CConvertDlg::OnTimer(UINT id) {
  if (id != CONVERT_TIMER) return vyx::ui::Dialog::OnTimer(id);
  if (m_progress) m_progress->setValue(m_worker.Percent());
}

LRESULT CConvertDlg::OnConvertDone(WPARAM result) {
  KillTimer(CONVERT_TIMER);
  const auto r = static_cast<vyxexport::ConvertResult>(result);
  // The notice tells how it ended; the bar is back at 0 for the next one.
  m_worker.ResetPercent();
  if (m_progress) m_progress->setValue(0);
  std::string detail;
  {
    std::lock_guard<std::mutex> lock(m_detailMutex);
    detail = m_detail;
  }
  Notice(vyxexport::ConvertResultText(r, detail));
  return 1;
}

void CConvertDlg::Shutdown() {
  Shutdown(std::chrono::steady_clock::now() + std::chrono::milliseconds(vyxexport::ConvertWorker::kCancelWaitMs));
}

void CConvertDlg::Shutdown(std::chrono::steady_clock::time_point giveUpAt) {
  KillTimer(CONVERT_TIMER);
  m_worker.CancelAndJoin(giveUpAt);
}

BOOL CConvertDlg::OnCommand(WPARAM wp, LPARAM lp) {
  switch (LOWORD(wp)) {
    case IDC_CONVERT_PICK_SOURCE: {
      // Starts in the clip folder once there is one (a folder not made yet
      // would be taken as the file name).
      if (g_pMainDlg && vyx::IsDirectory(g_pMainDlg->ClipFolder()))
        vyx::ui::SetNextDialogFolder(g_pMainDlg->ClipFolder());
      std::vector<std::string> f = vyx::ui::Dialogs().OpenFiles(this, "RQM Files (*.RQM)|*.RQM||", false);
      if (!f.empty()) {
        UpdateData(true);
        m_strSource = f.front();
        UpdateData(false);
      }
      return TRUE;
    }
    case IDC_CONVERT_PICK_OUTPUT: {
      UpdateData(true);
      if (std::optional<std::string> f = vyx::ui::Dialogs().SaveFile(this, "AVI Files (*.AVI)|*.AVI||",
                                                                     DefaultOutputName(m_strSource))) {
        SetOutputFile(*f);
        // The chooser asked about the name it gave, not about one ".AVI" was added to.
        if (WithAviExtension(*f) == *f) m_confirmedOutput = *f;
      }
      return TRUE;
    }
    case IDC_CONVERT_START: StartConversion(); return TRUE;
    default: return vyx::ui::Dialog::OnCommand(wp, lp);
  }
}
