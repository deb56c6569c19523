#pragma once
// CDownloadDlg ("剪辑进度"): owns the clip queue and shows one row per
// queued clip with its number, start, end and progress. Its 100 ms timer
// reads the tasks' progress, mirrors it into the clip dialog and retires
// finished tasks: a completed one with "剪辑完成", a failed one as failed
// with its reason.
#include <memory>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "player/disk/downloadtaskqueue.h"
#include "player/app/resource.h"
#include "player/controls/slistctrl.h"

#define IDC_DOWNLOAD_LIST 1023
#define DOWNLOAD_TIMER 1
// Posted by the clip worker when an output file cannot be created.
#define WM_CLIP_CREATE_FAILED (WM_USER + 103)

class CClipDlg;

class CDownloadDlg : public vyx::ui::Dialog {
 public:
  CDownloadDlg();
  ~CDownloadDlg() override;
  BOOL Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_DOWNLOAD, parent); }
  BOOL OnInitDialog() override;

  // Queues the task (the queue owns it) and adds its row.
  void AddTask(CFileDownload* task);
  // Asks the running clip to stop and the queue to start no other; waits for nothing.
  void CancelClips();
  // Cancels the running clip (its output is removed) and joins the worker,
  // giving it until `giveUpAt` at most when one is named.
  void Shutdown();
  void Shutdown(std::chrono::steady_clock::time_point giveUpAt);
  // One tick of the progress timer.
  void RefreshRows();

  CSListCtrl m_list;

 protected:
  void OnTimer(UINT id) override;
  void OnSize(UINT type, int cx, int cy) override;

 private:
  CClipDlg* ClipDlg() const;
  void ShowCreateFailures();

  std::unique_ptr<DownloadTaskQueue> m_queue;
  std::mutex m_failMutex;
  std::vector<std::string> m_failures;  // from the worker
};
