// The play bar's clip and conversion requests: the clip dialog gets the
// range of the playing recording or span, a confirmed range becomes a clip
// task on the clip-progress dialog's queue, and a recording (or, during
// synchronised disk replay, the block file being played) goes to the
// conversion dialog.
#include "player/disk/globalteam.h"
#include "player/app/exportwidgets.h"
#include "player/app/playctrl.h"
#include "player/app/playengine.h"
#include "player/disk/export/clipplan.h"
#include "player/disk/timespan.h"
#include "player/app/vyxplaydlg.h"

namespace {
constexpr uint32_t kDiskShift = 28800;  // a file opened by path plays on disk time
}

void CPlayCtrl::OnClip() {
  const int c = m_slots.Current();
  const VYXP_HANDLE h = H(c);
  CClipDlg* dlg = g_pMainDlg ? g_pMainDlg->m_pClipDlg.get() : nullptr;
  switch (vyxexport::ChooseClipBranch(h > 0, dlg != nullptr, DiskReplay(), m_slots.Path(c))) {
    case vyxexport::ClipBranch::NoRecording: Notice(vyxexport::kNoClipSource); return;
    case vyxexport::ClipBranch::NoDialog: return;
    case vyxexport::ClipBranch::NotRecorderFile: Notice(vyxexport::kNvmNoClip); return;
    case vyxexport::ClipBranch::SingleFile:
      dlg->SetTimeRange(Engine().GetStartTime(h) - kDiskShift, Engine().GetEndTime(h) - kDiskShift);
      break;
    case vyxexport::ClipBranch::Span: {
      // The effective span of the selected pane's channel, as the
      // play-by-time dialog lists it (else the span the pane plays).
      uint32_t start = 0, end = 0;
      const int channel = static_cast<int>(Engine().GetCurChannel(h));
      if (g_pMainDlg->m_pPlayBackDlg) g_pMainDlg->m_pPlayBackDlg->GetChannelSpan(channel, start, end);
      else if (m_pSpans) m_pSpans->GetSpan(start, end);
      if (end <= start) {
        Notice(vyxexport::kNoSpans);
        return;
      }
      dlg->SetTimeRange(start, end);
      break;
    }
  }
  dlg->SetSource({m_slots.Path(c), h > 0 ? int64_t{Engine().GetCurChannel(h)} : -1, DiskReplay()});
  dlg->CenterWindow(nullptr);
  dlg->ShowWindow(SW_SHOW);
}

void CPlayCtrl::StartClip(const COleDateTime* start, const COleDateTime* end) {
  if (!start || !end || !g_pMainDlg || !g_pMainDlg->m_pDownloadDlg) return;
  // The recording the clip dialog was filled from, not the pane current now.
  const CClipDlg::Source source = g_pMainDlg->m_pClipDlg ? g_pMainDlg->m_pClipDlg->GetSource() : CClipDlg::Source{};
  vyxexport::ClipRequest r;
  r.start = static_cast<uint32_t>(TimeFromDateTime(*start));
  r.end = static_cast<uint32_t>(TimeFromDateTime(*end));
  r.diskReplay = source.diskReplay;
  r.path = source.path;
  r.channel = g_pMainDlg->m_bAllChannels ? -1 : source.channel;
  r.folder = g_pMainDlg->ClipFolder();
  std::string notice;
  std::unique_ptr<CFileDownload> task = vyxexport::MakeClipTask(
      r,
      [](uint32_t s, uint32_t e, int64_t channel) {
        return GlobalTeam::Instance().QueryTimeSpans(s, e, channel, nullptr);
      },
      &notice);
  if (!task) {
    Notice(notice);
    return;
  }
  g_pMainDlg->m_pDownloadDlg->AddTask(task.release());
}

void CPlayCtrl::OnConvert() {
  const VYXP_HANDLE h = H(m_slots.Current());
  CConvertDlg* dlg = g_pMainDlg ? g_pMainDlg->m_pConvertDlg.get() : nullptr;
  switch (vyxexport::ChooseConvertBranch(h > 0, dlg != nullptr, DiskReplay())) {
    case vyxexport::ConvertBranch::NoRecording: Notice(vyxexport::kNoConvertSource); return;
    case vyxexport::ConvertBranch::NoDialog: return;
    case vyxexport::ConvertBranch::File: dlg->SetSourceFile(m_slots.Path(m_slots.Current())); break;
    case vyxexport::ConvertBranch::Block: {
      // The block file of the selected pane's channel that holds the playing
      // time (a span plays on table time, as its blocks are listed).
      const uint32_t t = Engine().GetCurTime(h);
      const int channel = static_cast<int>(Engine().GetCurChannel(h));
      std::string path;
      if (g_pMainDlg->m_pPlayBackDlg) g_pMainDlg->m_pPlayBackDlg->GetBlockFilePath(channel, t, path);
      if (path.empty() && m_pSpans) path = vyxexport::BlockPathAt(*m_pSpans, t);
      if (path.empty()) {
        Notice(vyxexport::kNoSpans);
        return;
      }
      dlg->SetSourceFile(path);
      break;
    }
  }
  dlg->CenterWindow(nullptr);
  dlg->ShowWindow(SW_SHOW);
}
