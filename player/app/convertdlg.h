#pragma once
// CConvertDlg ("文件转换"): converts one whole recording into an AVI file on
// a thread of its own. The 100 ms timer moves the progress bar; the end of
// the conversion arrives as WM_CONVERT_DONE with its result, and the dialog
// says whether it succeeded.
#include <chrono>
#include <mutex>
#include <string>

#include "player/controls/btnst.h"
#include "platform/ui/dialog.h"
#include "player/disk/export/convertjob.h"
#include "player/app/resource.h"

class QProgressBar;

#define IDC_CONVERT_SOURCE 1038
#define IDC_CONVERT_OUTPUT 1039
#define IDC_CONVERT_PICK_SOURCE 1040
#define IDC_CONVERT_PICK_OUTPUT 1041
#define IDC_CONVERT_START 1042
#define IDC_CONVERT_PROGRESS 1043
#define CONVERT_TIMER 1

// The output's default name for a source: its file name without folder and
// without the part from the first "." on.
std::string DefaultOutputName(const std::string& source);
// ".AVI" appended to a chosen name without extension.
std::string WithAviExtension(const std::string& path);

class CConvertDlg : public vyx::ui::Dialog {
 public:
  CConvertDlg();
  ~CConvertDlg() override;
  BOOL Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_CONVERT, parent); }
  BOOL OnInitDialog() override;

  void SetSourceFile(const std::string& path);
  void SetOutputFile(const std::string& path);
  // The start button: the checks (an output that is the source itself, a
  // folder or a read-only file is refused; an output that exists is replaced
  // only when the user says yes, asked here unless the chooser asked), then
  // the thread.
  void StartConversion();
  // Asks a running conversion to stop; waits for nothing.
  void CancelConversion() { m_worker.Cancel(); }
  // Stops a running conversion (its unfinished file is removed) and joins its
  // thread, giving it until `giveUpAt` at most when one is named.
  void Shutdown();
  void Shutdown(std::chrono::steady_clock::time_point giveUpAt);
  bool IsBusy() const { return m_worker.Busy(); }
  int GetProgress() const;
  // Part limit of the AVI files (tests).
  void SetPartLimit(uint64_t bytes) { m_partLimit = bytes; }

  std::string m_strSource;
  std::string m_strOutput;

 protected:
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;
  void OnTimer(UINT id) override;

 private:
  void UpdateData(bool fromControls);
  LRESULT OnConvertDone(WPARAM result);

  CButtonST m_btn[3];
  QProgressBar* m_progress = nullptr;
  vyxexport::ConvertWorker m_worker;
  std::mutex m_detailMutex;
  std::string m_detail;
  std::string m_confirmedOutput;  // the file the chooser asked about replacing
  uint64_t m_partLimit = vyxdisk::CAviFileWriter::kDefaultPartLimit;
};
