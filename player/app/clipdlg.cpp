/*
 * Holds the clip range, channel choice and folder, and turns OK into a request posted to the main
 * dialog. Four date-time controls mirror the four COleDateTime members through UpdateData, which
 * copies one way or the other; SetTimeRange fills them from a recording, OnOK reads them back,
 * checks the range and posts the clip times. The progress bar and status label are written from
 * outside, and a status that does not fit on one line resizes the dialog to hold it.
 */
#include "player/app/clipdlg.h"

#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

#include "player/app/exportwidgets.h"
#include "platform/ui/app.h"
#include "player/disk/export/clipplan.h"
#include "player/app/vyxplaydlg.h"

namespace {
constexpr COLORREF kClipFace = RGB(215, 223, 242);  // 0xF2DFD7
// The status line as the template places it, and where a longer status goes:
// across the dialog below the buttons, with the dialog's margin under it.
constexpr RECT kStatusLine{12, 236, 248, 258};
constexpr int kWideStatusTop = 258;
constexpr int kMargin = 12;
}  // namespace

CClipDlg::CClipDlg() : vyx::ui::Dialog(IDD_CLIPDLG) { SetBackgroundColor(kClipFace); }

CClipDlg::~CClipDlg() { DestroyWindow(); }

BOOL CClipDlg::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  const UINT ids[4] = {IDC_CLIP_RANGE_START, IDC_CLIP_RANGE_END, IDC_CLIP_START, IDC_CLIP_END};
  // The id order matches m_dt and the fields in UpdateData: range start, range end, clip start,
  // clip end.
  for (int i = 0; i < 4; ++i) m_dt[i] = MakeDateTimeControl(this, ids[i]);
  m_progress = MakeProgressControl(this, IDC_CLIP_PROGRESS);
  QWidget* combo = GetDlgItem(IDC_CLIP_CHANNELS);
  vyx::ui::ComboAddString(combo, "同步剪辑所有通道视频");
  vyx::ui::ComboAddString(combo, "剪辑当前选中通道视频");
  vyx::ui::ComboSetCurSel(combo, 0);
  m_btnOK.SubclassDlgItem(IDOK, this);
  StylePlayerButton(m_btnOK);
  m_btnCancel.SubclassDlgItem(IDCANCEL, this);
  StylePlayerButton(m_btnCancel);
  // Members start zeroed and are pushed into the controls, so nothing shows stale values before
  // SetTimeRange.
  m_rangeStart = m_rangeEnd = m_clipStart = m_clipEnd = ZeroDateTime();
  UpdateData(false);
  SetProgress(0);
  // A blank status fits one line, so this also puts the label in its template place and the dialog
  // at its template height.
  SetStatus("        ");
  return TRUE;
}

void CClipDlg::UpdateData(bool fromControls) {
  COleDateTime* fields[4] = {&m_rangeStart, &m_rangeEnd, &m_clipStart, &m_clipEnd};
  for (int i = 0; i < 4; ++i) {
    if (fromControls) *fields[i] = GetDateTime(m_dt[i]);
    else SetDateTime(m_dt[i], *fields[i]);
  }
  if (fromControls) m_strClipPath = GetDlgItemText(IDC_CLIP_FOLDER);
  else SetDlgItemText(IDC_CLIP_FOLDER, m_strClipPath);
}

void CClipDlg::SetTimeRange(uint32_t start, uint32_t end) {
  // Both the range and the clip start as the whole recording.
  m_rangeStart = m_clipStart = DateTimeFromTime(start);
  m_rangeEnd = m_clipEnd = DateTimeFromTime(end);
  // The folder clips really go to (the one beside the program when
  // Config.ini names none).
  if (g_pMainDlg) m_strClipPath = g_pMainDlg->ClipFolder();
  UpdateData(false);
  // All channels only during synchronised disk replay.
  const bool replay = g_pMainDlg && g_pMainDlg->m_bDiskReplay;
  QWidget* combo = GetDlgItem(IDC_CLIP_CHANNELS);
  // Index 0 is all channels, 1 the current channel; outside disk replay the choice is fixed at the
  // current channel and the box disabled.
  vyx::ui::ComboSetCurSel(combo, replay ? 0 : 1);
  if (combo) combo->setEnabled(replay);
}

void CClipDlg::SetClipRange(const COleDateTime& start, const COleDateTime& end) {
  SetDateTime(m_dt[2], start);
  SetDateTime(m_dt[3], end);
}

int CClipDlg::GetChannelChoice() const { return vyx::ui::ComboGetCurSel(GetDlgItem(IDC_CLIP_CHANNELS)); }

bool CClipDlg::IsChannelChoiceEnabled() const {
  QWidget* combo = GetDlgItem(IDC_CLIP_CHANNELS);
  return combo && combo->isEnabled();
}

void CClipDlg::SetProgress(int percent) {
  // Clamped to 0..100: -5 shows 0, 150 shows 100.
  if (m_progress) m_progress->setValue(percent < 0 ? 0 : percent > 100 ? 100 : percent);
}

int CClipDlg::GetProgress() const { return m_progress ? m_progress->value() : 0; }

void CClipDlg::SetStatus(const std::string& text) {
  m_status = text;
  auto* label = qobject_cast<QLabel*>(GetDlgItem(IDC_CLIP_STATUS));
  QWidget* box = widget();
  if (!label || !box) return;
  // Sizes come from the dialog template, so repeated calls shrink back as well as grow.
  const SIZE base = vyx::ui::BuildDialogTemplate(IDD_CLIPDLG).size;
  const QString t = vyx::ui::FromUtf8(text);
  // A text with a newline always takes the wide layout, whatever its width.
  const bool oneLine = !t.contains('\n') && QFontMetrics(label->font()).horizontalAdvance(t) + 4 <= kStatusLine.Width();
  // A path may break after any of its separators.
  label->setText(oneLine ? t : BreakablePath(t));
  // One line: back to the template's place and height, undoing any earlier growth.
  if (oneLine) {
    label->setGeometry(kStatusLine.left, kStatusLine.top, kStatusLine.Width(), kStatusLine.Height());
    box->resize(box->width(), base.cy);
    return;
  }
  const int width = base.cx - 2 * kMargin;
  // The height is what the label needs at that width, never less than one status line; the dialog
  // grows to hold it plus the margin below.
  const int height = std::max<int>(kStatusLine.Height(), label->heightForWidth(width));
  label->setGeometry(kMargin, kWideStatusTop, width, height);
  box->resize(box->width(), std::max<int>(base.cy, kWideStatusTop + height + kMargin));
}

void CClipDlg::OnOK() {
  // Reads the controls first so the check sees what the user set, not what SetTimeRange filled in.
  UpdateData(true);
  const bool valid = vyxexport::ClipRangeValid(TimeFromDateTime(m_rangeStart), TimeFromDateTime(m_rangeEnd),
                                               TimeFromDateTime(m_clipStart), TimeFromDateTime(m_clipEnd));
  // The status says a clip started only when one was asked for.
  if (valid) {
    PostRequest();
    SetStatus(vyxexport::kClipStarted);
  } else if (g_pMainDlg) {
    g_pMainDlg->GetMsgBox().ShowMessage(vyxexport::kBadRange, g_pMainDlg);
  }
}

void CClipDlg::PostRequest() {
  if (!g_pMainDlg) return;
  // The receiver deletes both.
  auto* start = new COleDateTime(m_clipStart);
  auto* end = new COleDateTime(m_clipEnd);
  // Choice 0 (all channels) sets m_bAllChannels to 1 before posting, so the receiver reads it
  // together with the times.
  g_pMainDlg->m_bAllChannels = GetChannelChoice() == 0 ? 1 : 0;
  // If posting fails no receiver will delete the two times, so they are freed here.
  if (!g_pMainDlg->PostMessage(WM_CLIP_REQUEST, reinterpret_cast<WPARAM>(start), reinterpret_cast<LPARAM>(end))) {
    delete start;
    delete end;
  }
}

void CClipDlg::OnCancel() {
  // Cancel clears the status and bar so the next showing starts blank.
  SetStatus("         ");
  SetProgress(0);
  vyx::ui::Dialog::OnCancel();
}

void CClipDlg::ChooseFolder(const std::string& folder) {
  // An empty folder, as from a cancelled chooser, changes nothing.
  if (folder.empty()) return;
  m_strClipPath = folder;
  // Only the clip folder changes; the snapshot folder is left as it is.
  if (g_pMainDlg) g_pMainDlg->WriteClipPath(folder);
  SetDlgItemText(IDC_CLIP_FOLDER, folder);
}

BOOL CClipDlg::OnCommand(WPARAM wp, LPARAM lp) {
  if (LOWORD(wp) == IDC_CLIP_FOLDER_PICK) {
    // The pick button is handled here and reported handled; other commands go to the base dialog.
    if (std::optional<std::string> f = vyx::ui::Dialogs().BrowseFolder(nullptr, "选择路径")) ChooseFolder(*f);
    return TRUE;
  }
  return vyx::ui::Dialog::OnCommand(wp, lp);
}
