/*
 * Runs the clip progress list. AddTask hands a task to the queue and stores its pointer as the
 * row's item data; the 100 ms timer reads each task back through that data to show its progress
 * and retire it. Create failures arrive from the worker through a handler that appends to a locked
 * list and posts WM_CLIP_CREATE_FAILED, so the messages are shown on the window's thread. Shutdown
 * stops the queue first and then zeroes every row's data, after which no row refers to a task.
 */
#include "player/app/downloaddlg.h"

#include <ctime>

#include "player/app/clipdlg.h"
#include "player/disk/export/clipplan.h"
#include "player/app/vyxplaydlg.h"

namespace {

constexpr COLORREF kFace = RGB(215, 223, 242);  // 0xF2DFD7

// Formats seconds since 1970 as local time; when localtime_r fails the text is empty.
std::string LocalText(uint32_t t) {
  time_t v = t;
  struct tm tmv {};
  char buf[32] = {};
  if (localtime_r(&v, &tmv)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
  return buf;
}

}  // namespace

CDownloadDlg::CDownloadDlg() : vyx::ui::Dialog(IDD_DOWNLOAD), m_queue(std::make_unique<DownloadTaskQueue>()) {
  SetBackgroundColor(kFace);
  OnMessage(WM_CLIP_CREATE_FAILED, [this](WPARAM, LPARAM) -> LRESULT {
    ShowCreateFailures();
    return 0;
  });
}

CDownloadDlg::~CDownloadDlg() {
  Shutdown();
  DestroyWindow();
}

BOOL CDownloadDlg::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  const RECT client = GetClientRect();
  m_list.CreateEx(this, IDC_DOWNLOAD_LIST, RECT{8, 8, client.right - 8, client.bottom - 8});
  m_list.InitStyle(kFace, false);
  m_list.SetColumns("序号,50;开始时间,150;结束时间,150;当前进度,150");
  // A clip output that cannot be created is told to the user on this
  // window's thread; the worker only hands the text over.
  HWND self = GetSafeHwnd();
  // The handle is captured once, here; Shutdown replaces the handler with an empty one.
  CFileDownload::SetCreateFailedHandler([this, self](const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(m_failMutex);
      m_failures.push_back(text);
    }
    ::PostMessage(self, WM_CLIP_CREATE_FAILED, 0, 0);
  });
  SetTimer(DOWNLOAD_TIMER, 100);
  return TRUE;
}

void CDownloadDlg::CancelClips() {
  if (m_queue) m_queue->Cancel();
}

void CDownloadDlg::Shutdown() {
  Shutdown(std::chrono::steady_clock::now() + std::chrono::milliseconds(DownloadTaskQueue::kCancelWaitMs));
}

void CDownloadDlg::Shutdown(std::chrono::steady_clock::time_point giveUpAt) {
  KillTimer(DOWNLOAD_TIMER);
  if (m_queue) m_queue->Stop(giveUpAt);  // cancels the running clip and joins the worker
  m_queue.reset();
  CFileDownload::SetCreateFailedHandler({});
  // The queue owned the tasks, so zeroing each row's data leaves no row with a pointer to them,
  // and RefreshRows would skip every row.
  for (int row = 0; row < m_list.GetItemCount(); ++row) m_list.SetItemData(row, 0);
}

void CDownloadDlg::OnSize(UINT type, int cx, int cy) {
  vyx::ui::Dialog::OnSize(type, cx, cy);
  if (m_list.IsWindowCreated()) m_list.MoveWindow(RECT{8, 8, cx - 8, cy - 8}, true);
}

CClipDlg* CDownloadDlg::ClipDlg() const { return g_pMainDlg ? g_pMainDlg->m_pClipDlg.get() : nullptr; }

void CDownloadDlg::AddTask(CFileDownload* task) {
  if (!task) return;
  // Without a queue (after Shutdown) nothing would own the task, so it is freed here and no row is
  // added.
  if (!m_queue) {
    delete task;
    return;
  }
  m_queue->Push(task);
  // Rows are numbered from 1 in the order they are added: the third task added gets "3".
  const int row = m_list.AddRow(
      {std::to_string(m_list.GetItemCount() + 1), LocalText(task->GetStart()), LocalText(task->GetEnd()), ""});
  m_list.SetItemData(row, reinterpret_cast<uintptr_t>(task));
  m_list.SetProgressCell(row, 3);
  m_list.EnsureVisible(row);
}

void CDownloadDlg::RefreshRows() {
  if (!m_queue) return;
  CClipDlg* clip = ClipDlg();
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    auto* task = reinterpret_cast<CFileDownload*>(m_list.GetItemData(row, false));
    // Zero data marks a row that was retired or cleared by Shutdown; its last text and colour stay
    // as they were.
    if (!task) continue;
    const vyxexport::ClipRowState s = vyxexport::ClipRowFor(*task);
    m_list.SetItemText(row, 3, s.text);
    m_list.SetProgressPos(row, 3, s.percent);
    // Every live row writes its percent to the clip dialog in turn, so with several live rows the
    // last one in the list is what it shows.
    if (clip) clip->SetProgress(s.percent);
    if (!s.retire) continue;
    // A task that is still winding down stays until the next tick.
    if (!m_queue->Remove(task)) continue;
    // Zeroing the data retires the row: later ticks skip it and keep its final text.
    m_list.SetItemData(row, 0);
    if (s.failed) m_list.SetRowTextColour(row, RGB(200, 0, 0));
    if (clip) {
      clip->SetProgress(s.percent);
      clip->SetStatus(s.status);
    }
  }
}

void CDownloadDlg::OnTimer(UINT id) {
  if (id == DOWNLOAD_TIMER) RefreshRows();
  else vyx::ui::Dialog::OnTimer(id);
}

void CDownloadDlg::ShowCreateFailures() {
  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> lock(m_failMutex);
    // Swapping under the lock takes every pending text at once; the message boxes are shown after
    // the lock is let go, so the worker can add more meanwhile.
    texts.swap(m_failures);
  }
  if (!g_pMainDlg) return;
  for (const std::string& t : texts) g_pMainDlg->GetMsgBox().ShowMessage(t, g_pMainDlg);
}
