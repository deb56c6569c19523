#pragma once
// CClipDlg ("剪辑操作"): the time range of a clip, all channels or the
// selected one, and the clip folder. Its OK posts WM_CLIP_REQUEST to the
// main dialog with the two date-times; the clip-progress dialog writes the
// running clip's percent and its end into it.
#include <cstdint>
#include <string>

#include "player/controls/btnst.h"
#include "player/app/oledatetime.h"
#include "platform/ui/dialog.h"
#include "player/app/resource.h"

class QDateTimeEdit;
class QProgressBar;

#define IDC_CLIP_RANGE_START 1022
#define IDC_CLIP_RANGE_END 1023
#define IDC_CLIP_START 1024
#define IDC_CLIP_END 1025
#define IDC_CLIP_CHANNELS 1044
#define IDC_CLIP_FOLDER 1050
#define IDC_CLIP_FOLDER_PICK 1051
#define IDC_CLIP_PROGRESS 1052
#define IDC_CLIP_STATUS 1053

class CClipDlg : public vyx::ui::Dialog {
 public:
  CClipDlg();
  ~CClipDlg() override;
  BOOL Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_CLIPDLG, parent); }
  BOOL OnInitDialog() override;

  // The recording's range in table times; the clip range starts as all of it.
  void SetTimeRange(uint32_t start, uint32_t end);
  // What the range was filled from: the pane's recording and its channel
  // (-1 when it tells none), and whether disk replay was on. OK cuts this
  // source, whichever pane is current by then.
  struct Source {
    std::string path;
    int64_t channel = -1;
    bool diskReplay = false;
  };
  void SetSource(Source source) { m_source = std::move(source); }
  const Source& GetSource() const { return m_source; }
  // The percent and status line the clip-progress dialog writes. A status
  // longer than its line (a failure naming a file and the channels left)
  // is shown whole: wrapped across the dialog below the buttons, the dialog
  // growing to hold it.
  void SetProgress(int percent);
  int GetProgress() const;
  void SetStatus(const std::string& text);
  std::string GetStatus() const { return m_status; }
  // The clip range as the user set it in the controls.
  void SetClipRange(const COleDateTime& start, const COleDateTime& end);
  int GetChannelChoice() const;
  bool IsChannelChoiceEnabled() const;
  // The folder button's work once a folder is chosen.
  void ChooseFolder(const std::string& folder);

  COleDateTime m_rangeStart;
  COleDateTime m_rangeEnd;
  COleDateTime m_clipStart;
  COleDateTime m_clipEnd;
  std::string m_strClipPath;

 protected:
  void OnOK() override;
  void OnCancel() override;
  BOOL OnCommand(WPARAM wp, LPARAM lp) override;

 private:
  void UpdateData(bool fromControls);
  void PostRequest();

  CButtonST m_btnOK;
  CButtonST m_btnCancel;
  QDateTimeEdit* m_dt[4] = {};
  QProgressBar* m_progress = nullptr;
  Source m_source;
  std::string m_status;
};
