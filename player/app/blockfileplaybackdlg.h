#pragma once
// CBlockFilePlayBackDlg ("指定时间播放"): over a range of at most three days,
// one recorded span per channel from every recorder disk, with the span's
// blocks as child rows; the chosen spans play as synchronised disk replay,
// one pane each. Every showing reads the disks again, each on a thread of its
// own: the disks that answered are listed at once, the others when they do.
//
// The dialog owns its current span list until the next search; the play
// control, the panes and the engine play copies of the spans, so a search
// while they play frees nothing they use.
#include <memory>
#include <string>

#include "player/app/blockdlg.h"
#include "player/disk/timespan.h"

class CBlockFilePlayBackDlg : public CBlockDlgBase {
 public:
  explicit CBlockFilePlayBackDlg(CPlayCtrl* bar = nullptr);
  ~CBlockFilePlayBackDlg() override;
  BOOL Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_PLAYBACK, parent); }

  BOOL OnInitDialog() override;
  // The calendar's day marks from every disk.
  void RefreshDayStates();
  // After a new showing: the marks again, and the last search again on the
  // disks scanned now.
  void ReloadList();
  // A disk's read answered (and a new showing): the disks still being read
  // named in the note, the marks and the last search again.
  void OnDisksRead();
  // The search button and a channel change.
  void Search();
  // Plays the chosen spans (OK switches the engine's synchronisation on first).
  void Play();
  // The current list's block of `channel` holding `time`; `path` untouched
  // when there is none.
  void GetBlockFilePath(int channel, uint32_t time, std::string& path) const;
  void GetChannelSpan(int channel, uint32_t& start, uint32_t& end) const;
  const CTimeSpanRecList* CurrentSpans() const { return m_spans.get(); }

 protected:
  void OnOK() override;
  void OnShowWindow(bool show) override;
  void OnCalendarPage() override { RefreshDayStates(); }
  void OnChannelChange() override { Search(); }
  void OnTreeDoubleClick() override { Play(); }

 private:
  std::unique_ptr<CTimeSpanRecList> m_spans;
  bool m_searched = false;
};
