#pragma once
// CPlayCtrl: the play control bar under the panes. It owns 16 play slots, one
// per pane, and is the only part of the player that drives the playback
// engine for play: opening by path, by disk block and by recorded span, play,
// pause, speeds, single frames, seeking, sound, the end of play, time-
// synchronised play of several panes, and snapshots.
//
// The engine's callback runs on an engine thread: it reads only the play
// handles, the end times and the play mode (all atomic) and posts
// WM_PLAY_END to the bar.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/app/diskwatch.h"
#include "player/controls/chlbutton.h"
#include "player/app/oledatetime.h"
#include "platform/ui/dialog.h"
#include "platform/window/picture.h"
#include "player/disk/blockindex.h"
#include "player/disk/partitionindex.h"
#include "player/app/playslots.h"
#include "player/app/slotopen.h"
#include "player/controls/plsyslider.h"
#include "playsdk/vyxplaysdk.h"

class CTimeSpanRec;
class CDecSpliiterWnd;

// Controls of the bar.
#define IDC_PLAY 1000
#define IDC_STOP 1001
#define IDC_TIMESYNC 1003
#define IDC_PAUSE 1004
#define IDC_FAST 1006
#define IDC_SLOW 1007
#define IDC_STEP 1008
#define IDC_SNAPSHOT 1009
#define IDC_SOUND 1010
#define IDC_CLIP 1011
#define IDC_MAP 1012
#define IDC_POS_SLIDER 1013
#define IDC_WND_SNAPSHOT 1014
#define IDC_VOL_SLIDER 1015
#define IDC_TIME_TEXT 1016
#define IDC_STATUS_TEXT 1017

#define PLAYCTRL_TIMER_CLOCK 1
#define PLAYCTRL_TIMER_INDEX 2
#define PLAYCTRL_TIMER_SYNC 3

// "%02d:%02d:%02d" of a number of seconds split into hours, minutes, seconds.
std::string FormatHms(uint32_t h, uint32_t m, uint32_t s);
// A snapshot file in `folder` named after `when` (local time, "%Y%m%d%H%M%S"
// + ".bmp"); when that file exists already, "_1", "_2", ... before ".bmp".
std::string SnapshotPath(const std::string& folder, time_t when);
// A copy of a rectangle of the desktop (screen coordinates), clipped to the
// desktop; nothing when no part of it is on the desktop.
std::optional<vyx::Picture> CopyScreenRect(const RECT& rect);
// The mouse callback both sliders report to (user value: the bar).
void PlayCtrlSliderCallback(UINT message, UINT keyFlags, LPARAM point, CPlsySlider* slider, void* user);

class CPlayCtrl : public vyx::ui::Dialog {
 public:
  static constexpr int kSlots = PlaySlots::kSlots;

  CPlayCtrl();
  ~CPlayCtrl() override;

  BOOL Create(vyx::ui::Wnd* parent);
  BOOL OnInitDialog() override;

  // --- slots and opening ------------------------------------------------------
  void SetPaneWindow(int slot, HWND window);
  HWND GetPaneWindow(int slot) const;
  void SelectSlot(int slot);
  int GetCurrentSlot() const { return m_slots.Current(); }
  // An open that runs on (its disk has not answered yet): the pane shows it
  // is opening, and the bar finishes the open when the read returns, then
  // hands the slot and its handle (0: it failed) to `then`. An open dropped
  // (stopped, closed, opened again) hands it kOpenDropped, from within the
  // call that dropped it; the program's close (CloseAll) hands it nothing.
  static constexpr VYXP_HANDLE kOpening = -1;
  static constexpr VYXP_HANDLE kOpenDropped = -2;
  using OpenThen = std::function<void(int slot, VYXP_HANDLE h)>;
  // The handle opened, 0 when the open failed, or kOpening.
  VYXP_HANDLE OpenFile(const std::string& path, OpenThen then = nullptr);
  VYXP_HANDLE OpenFileByCompress(const std::string& path, OpenThen then = nullptr);
  void OpenFileInPane(const TBlockFileTable* block);
  void OpenBlockFileArray(CTimeSpanRec* span);
  void PlayCurrent();
  // Plays a slot just opened: as PlayCurrent when it is the current one.
  void PlayOpened(int slot);
  void PlaySlot(int slot);
  void OnStop();
  void StopAll();
  void StopSlot(int slot);
  int CloseFile();
  // Stops and closes every slot (the main dialog's close): no engine callback
  // reaches the bar afterwards.
  void CloseAll();
  int CountInUse() const;
  void ShowReady();
  void OnResetBar();
  void OnPlayEnd(int slot, VYXP_HANDLE handle);
  static void VYXP_OnPlay(VYXP_HANDLE handle, uint32_t time, void* user);

  // --- buttons, states, timers ----------------------------------------------
  void OnPlayPause();
  void OnPause();
  void OnFast();
  void OnSlow();
  void OnStep();
  void OnSound();
  void OnTimeSync();
  void StopTimeSync();
  bool IsTimeSync() const { return m_slots.TimeSync(); }
  // A new play mode (the settings dialog): the engine's callback reads it
  // when a recording ends.
  void SetPlayMode(int mode) { m_playMode.store(mode); }
  void ShowSpeedState(int step);
  void ShowPlayingState();
  void ShowPausedState();
  void ShowStepState();
  LRESULT OnPaneSelected();
  void OnSliderMouse(UINT message, UINT flags, POINT pt, CPlsySlider* slider);
  void SeekSlot(int slot, int seconds);
  // Synchronised: every pane in use goes to the moment `seconds` after the
  // current pane's start (the position slider counts from there).
  void SeekAll(int seconds);
  int CountSyncable();
  void MatchSpeed(int step);
  void SetAllPaused(int paused);
  void RealignSlots();
  void LayoutButtons();
  void OnTimer(UINT id) override;

  // --- snapshots, clips, conversion --------------------------------------------
  void OnSnapshot();
  void OnWindowSnapshot();
  void OnClip();
  void OnConvert();
  void StartClip(const COleDateTime* start, const COleDateTime* end);

  // --- the bar's own block table ------------------------------------------------
  // Empties the table and fills it from one partition's index (raw recorder
  // times); the status text tells how far it got.
  void ScanRecorderIndex(const std::string& root);
  const vyxdisk::BlockTable& GetBlockTable() const { return m_partition.Blocks(); }
  void ClearBlockTable() { m_partition.ClearBlockTable(); }
  const CPartitionIndex& PartitionIndex() const { return m_partition; }

  // --- read-outs ------------------------------------------------------------------
  VYXP_HANDLE GetHandle(int slot) const;
  bool IsPlaying(int slot) const;
  bool IsInUse(int slot) const { return m_slots.InUse(slot); }
  // An open of the slot waits for its disk.
  bool IsOpening(int slot) const { return m_opener.Opening(slot); }
  bool AnyOpening() const;
  const PlaySlotInfo& Info(int slot) const { return m_slots.Info(slot); }
  const std::string& GetPath(int slot) const { return m_slots.Path(slot); }
  const PlaySlots& Slots() const { return m_slots; }
  std::string StatusText() const { return GetDlgItemText(IDC_STATUS_TEXT); }
  std::string TimeText() const { return GetDlgItemText(IDC_TIME_TEXT); }
  bool IsControlEnabled(UINT id) const;
  bool IsSoundOn() const { return m_bSoundOn != 0; }
  bool HasTimer(UINT id) const;
  CChlButton* Button(UINT id);
  // Spans the position slider shows (the selected pane's recorded
  // stretches). The bar keeps its own copy; the span handed in is not changed.
  void SetPositionSpans(const CTimeSpanRec* rec);
  void SetPositionSpans(std::shared_ptr<const CTimeSpanRec> rec);
  void ClearPositionSpans();
  const CTimeSpanRec* PositionSpans() const { return m_pSpans.get(); }
  // What a slot plays: its copy of the disk block or of the span (null when
  // it plays neither).
  const TBlockFileTable* SlotBlock(int slot) const;
  const CTimeSpanRec* SlotSpan(int slot) const;
  // How the bar tells whether a disk is still there (a recorder index in its
  // root unless replaced, for tests); runs on the disk watch's thread.
  void SetDiskCheck(DiskWatch::Check check);
  // A look asked of the disk watch has not answered yet.
  bool DiskLookPending() const { return m_diskWatch->LastFound().request < m_diskLookAsked; }

  CPlsySlider m_sliderVolume;
  CPlsySlider m_sliderPos;

 protected:
  void OnCancel() override {}
  void OnOK() override {}
  BOOL OnEraseBkgnd(HDC dc) override;
  void OnSize(UINT type, int cx, int cy) override;
  BOOL PreTranslateMessage(vyx::ui::MSG* msg) override;

 private:
  enum class BarState { Ready, Playing, Paused, Step };
  void ApplyState(BarState state);
  void EnableCtl(UINT id, bool on);
  bool SyncRuleAllows() const;
  bool InSyncMode() const;
  bool DiskReplay() const;
  int PlayMode() const;
  CDecSpliiterWnd* Split() const;
  void SetPaneBusy(int slot, bool busy, const std::string& title);
  // A failed open frees the pane and says why; the bar keeps saying so while
  // that pane is selected and free, whichever way the open came.
  void ShowOpenFailed(int slot, const char* text);
  // Closes what the slot plays, if anything, and frees the slot.
  void CloseSlotFile(int slot);
  // The disk block or span a slot opens (both null for a file opened by path).
  void SetSlotSource(int slot, std::unique_ptr<TBlockFileTable> block, std::shared_ptr<const CTimeSpanRec> span);
  // Frees a slot. Time sync ends once fewer than two slots remain open, the
  // sync button follows what is open, and the map clears when nothing plays.
  void ReleaseSlot(int slot);
  // An open of a slot, kept until it is done.
  enum class OpenKind { File, Compress, Block, Span };
  struct OpenAsk {
    OpenKind kind = OpenKind::File;
    OpenThen then;
    std::string path;
    int channel = 0;
    uint32_t blockStart = 0, blockEnd = 0;
    std::shared_ptr<const CTimeSpanRec> span;
  };
  // Runs the engine's open of `ask` (reads the disk): on the window's thread
  // when the engine reads no disk, else on the opener's thread, the bar
  // finishing it when told (kOpening).
  VYXP_HANDLE RunOpen(int slot, OpenAsk ask);
  // (On the opener's thread, which may outlive the bar: `bar` is only handed
  // to the engine for its callback, which a dropped open never plays to.)
  static OpenResult EngineOpen(const OpenAsk& ask, void* bar);
  // The rest of an open, on the window's thread, once the engine has opened.
  VYXP_HANDLE FinishOpen(int slot, const OpenAsk& ask, const OpenResult& r);
  // An open whose disk answered late: finished, then played (a block or
  // span) or handed to its `then`.
  void OnOpened(int slot, uint64_t ticket);
  // Drops the slot's open under way, if any, and frees its pane.
  bool DropOpen(int slot);
  // A file just opened: its times and picture size into the slot's info,
  // the play button enabled, "打开" shown.
  PlaySlotInfo& ReadOpened(int slot, const OpenResult& r);
  // The position slider over 0..sliderMax at its start, and the slot in use
  // with handle `h` (published last).
  void ShowOpened(int slot, VYXP_HANDLE h, int sliderMax);
  void SetStatus(const std::string& text) { SetDlgItemText(IDC_STATUS_TEXT, text); }
  // The status of what the selected pane does (play, pause, step, speed),
  // kept so that it comes back once another message in its place is done.
  void SetPlayStatus(const std::string& text) {
    m_playStatus = text;
    SetStatus(text);
  }
  void SetTimeText(const std::string& text) { SetDlgItemText(IDC_TIME_TEXT, text); }
  void ShowDurationTime(int slot);
  void StartClockTimer();
  void SetPlayButton(bool playing);
  void SetSyncButton(bool on);
  void Notice(const std::string& text);
  void SetSlotHandle(int slot, VYXP_HANDLE h) { m_slots.SetHandle(slot, h); }
  VYXP_HANDLE H(int slot) const { return m_slots.Handle(slot); }
  PlaySlotInfo& I(int slot) { return m_slots.Info(slot); }
  bool EndReached(int slot);
  // The end of a slot's recording, whether the engine's notice or the clock
  // timer sees it first: that slot alone stops, its file closes and its pane
  // is freed; the other slots play on.
  void EndSlot(int slot);
  // The disk roots the slot's block or span lies on, each once (none for a
  // file opened by path).
  std::vector<std::string> SlotRoots(int slot) const;
  // The disks looked at: those panes play from, and those of recordings
  // that ended and wait for a look after their end.
  std::vector<std::string> WatchedRoots() const;
  // Asks the disk watch for a look at the watched disks; returns at once.
  uint64_t AskDiskLook();
  // Tells of a disk gone while panes play from it, once: a span of a channel
  // on two disks plays on from the other and never ends because of it. The
  // clock asks for a look, and tells what the last finished look found
  // (again when a look finishes, WM_DISKS_LOOKED).
  void TellGoneDisks();
  void ShowFoundDisks();
  // Tells that `root` is gone unless it was told already.
  void TellGoneDisk(const std::string& root);
  // The slot's recording (as the engine tells) encloses the time t.
  bool HoldsTime(int slot, uint32_t t) const;
  // Faster or slower on the target slots (the two speed buttons).
  void ChangeSpeed(SpeedDir dir);

  int m_bSoundOn = 1;
  std::array<HWND, kSlots> m_hWndVideo{};
  // Handles, in-use flags, paths, infos, the current slot and time sync.
  PlaySlots m_slots;
  std::array<std::unique_ptr<TBlockFileTable>, kSlots> m_pBlock;
  std::array<std::shared_ptr<const CTimeSpanRec>, kSlots> m_pSlotSpan;
  std::array<std::string, kSlots> m_openFailure;
  std::string m_playStatus;  // SetPlayStatus
  // Disks told gone while panes still play from them.
  std::vector<std::string> m_goneTold;
  // The disks of recordings that ended, with the look asked at their end:
  // a recording cut short because its disk went away is told once that
  // look has answered.
  std::vector<std::pair<std::string, uint64_t>> m_endedRoots;
  uint64_t m_diskLookAsked = 0;
  UINT m_nTimer1 = 0;
  UINT m_nTimer2 = 0;
  CPartitionIndex m_partition;
  std::array<CChlButton, 12> m_buttons;
  std::atomic<int> m_playMode{0};
  std::atomic<HWND> m_self{nullptr};
  std::shared_ptr<const CTimeSpanRec> m_pSpans;
  // Opens off the window's thread, and what each asked.
  SlotOpener m_opener;
  std::array<OpenAsk, kSlots> m_openAsk;
  // Looks at the disks off the window's thread; stopped first of all when
  // the bar goes, so its notice never comes after.
  std::unique_ptr<DiskWatch> m_diskWatch;
};
