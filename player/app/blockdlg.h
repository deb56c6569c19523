#pragma once
// What the two block-file dialogs share: the tree-list they show their rows
// in (CBlockTreeList), and CBlockDlgBase with the channel and partition
// lists, the month calendar with its day marks, the four date and time
// pickers, the search and play buttons and the layout.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "player/controls/btnst.h"
#include "platform/ui/dialog.h"
#include "player/disk/blocklist.h"
#include "player/app/resource.h"
#include "outside/treelist/treelistctrl.h"

class QCalendarWidget;
class QComboBox;
class QDateEdit;
class QScrollArea;
class QTimeEdit;
class CPlayCtrl;

// Controls of both dialogs.
#define IDC_BF_CHANNEL 1024
#define IDC_BF_PARTITION 1025
#define IDC_BF_START_DATE 1026
#define IDC_BF_END_DATE 1027
#define IDC_BF_SEARCH 1028
#define IDC_BF_START_TIME 1029
#define IDC_BF_END_TIME 1030
#define IDC_BF_CALENDAR 1045
#define IDC_BF_GROUP 1046
#define IDC_BF_INDEX_NOTE 1047
#define IDC_BF_TREELIST 123456

// Registers the templates of both dialogs.
void RegisterBlockFileTemplates();

// Double-click callback: (key flags, point packed x low / y high, user value).
using BlockTreeCallback = void (*)(UINT flags, LPARAM point, void* user);

// The dialogs' tree-list: a left double-click first selects the row under
// the pointer, as a right press does, then calls the callback.
class CBlockTreeList : public CTreeListCtrl {
 public:
  void SetCallback(BlockTreeCallback callback, void* user) {
    m_callback = callback;
    m_user = user;
  }
  // Called once the columns fit what the rows show.
  void SetColumnsFitted(std::function<void()> fitted) { m_fitted = std::move(fitted); }

 protected:
  void OnLButtonDblClk(UINT flags, POINT pt) override;
  void OnColumnsFitted() override {
    if (m_fitted) m_fitted();
  }

 private:
  BlockTreeCallback m_callback = nullptr;
  void* m_user = nullptr;
  std::function<void()> m_fitted;
};

class CBlockDlgBase : public vyx::ui::Dialog {
 public:
  CBlockDlgBase(UINT templateId, CPlayCtrl* bar);
  ~CBlockDlgBase() override;

  void SetPlayCtrl(CPlayCtrl* bar) { m_pPlayCtrl = bar; }
  CBlockTreeList& TreeList() { return m_tree; }

  // The chosen range: start date with start time, end date with end time.
  void GetRange(uint32_t* start, uint32_t* end) const;
  // Sets both days (as the calendar does) and the two times of day.
  void SetRange(const vyxdisk::LocalDate& day, int startSeconds, int endSeconds);
  void SetRange(const vyxdisk::LocalDate& startDay, int startSeconds, const vyxdisk::LocalDate& endDay, int endSeconds);
  // Channel entry: 0 all channels, k channel k - 1.
  int GetChannelEntry() const;
  void SelectChannelEntry(int entry);
  // The month the calendar shows, and the bold days of it (bit d - 1).
  void ShowMonth(int year, int month);
  uint32_t BoldDays(int year, int month) const;

 protected:
  // Steps shared by both OnInitDialog: pickers, colours, buttons, the
  // tree-list with its columns, the layout, the first channel entry.
  void InitCommon(const std::vector<std::pair<const char*, int>>& columns);
  // The calendar's marks from the global table: blocks of the chosen
  // channel on `root` (empty: every disk).
  void RefreshDayMarks(const std::string& root);
  void Notice(const std::string& text, vyx::ui::Wnd* over);
  // The note under the buttons about index entries that could not be read
  // (vyxdisk::IndexDamageText); "" hides it. The dialog grows, as far as the
  // screen allows, until every line of it shows; beyond that the note scrolls.
  // Disks whose read has not answered yet (`reading`) are named in it too.
  void ShowIndexDamage(const std::vector<vyxdisk::IndexDamage>& damage, const std::vector<std::string>& reading = {});
  void OnSize(UINT type, int cx, int cy) override;
  // Widens the dialog, as far as the screen allows, until the list shows
  // every column whole (the block names on the right too).
  void ShowAllColumns();
  // The day-state request: the calendar moved to another month.
  virtual void OnCalendarPage() = 0;
  virtual void OnChannelChange() = 0;
  virtual void OnPartitionChange() {}
  virtual void OnTreeDoubleClick() = 0;

  CPlayCtrl* m_pPlayCtrl;
  CBlockTreeList m_tree;
  QComboBox* m_channel = nullptr;
  QComboBox* m_partition = nullptr;
  QCalendarWidget* m_calendar = nullptr;
  QDateEdit* m_startDate = nullptr;
  QDateEdit* m_endDate = nullptr;
  QTimeEdit* m_startTime = nullptr;
  QTimeEdit* m_endTime = nullptr;
  CButtonST m_btnSearch;
  CButtonST m_btnOK;

 private:
  void Layout();
  // Grows the dialog until the note's lines all fit its area.
  void FitIndexNote();
  // Makes the dialog wider and taller by as much as the screen allows.
  void GrowOnScreen(int wider, int taller);

  QScrollArea* m_noteArea = nullptr;  // holds the index note
};
