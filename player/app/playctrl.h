#pragma once
// CPlayCtrl: the play control bar under the panes. It drives one engine play
// handle per pane slot (0..15). This form opens, plays and stops files in the
// panes; its buttons, sliders and timers come with the bar's own dialog.
#include <array>
#include <string>

#include "oledatetime.h"
#include "platform/ui/dialog.h"
#include "vyxplaysdk.h"

class CTimeSpanRec;

class CPlayCtrl : public vyx::ui::Dialog {
 public:
  static constexpr int kSlots = 16;

  CPlayCtrl();
  ~CPlayCtrl() override;

  BOOL Create(vyx::ui::Wnd* parent);
  void SetPaneWindow(int slot, HWND window);
  HWND GetPaneWindow(int slot) const;
  void SelectSlot(int slot);
  int GetCurrentSlot() const { return m_current; }
  // Opens a file into the current slot; the play handle (0 on failure).
  VYXP_HANDLE OpenFile(const std::string& path);
  VYXP_HANDLE OpenFileByCompress(const std::string& path);
  void PlayCurrent();
  // Stops the current slot / every slot, freeing their panes.
  void OnStop();
  void StopAll();
  void CloseFile();
  void OnSnapshot();
  void OnClip();
  void OnConvert();
  // Cuts a clip between two times of the current recording.
  void StartClip(const COleDateTime* start, const COleDateTime* end);
  // Recorded spans shown by the position slider.
  void SetPositionSpans(CTimeSpanRec* rec) { m_spans = rec; }
  void ClearPositionSpans() { m_spans = nullptr; }
  CTimeSpanRec* PositionSpans() const { return m_spans; }
  VYXP_HANDLE GetHandle(int slot) const;
  bool IsPlaying(int slot) const;

 protected:
  void OnCancel() override {}
  void OnOK() override {}
  BOOL OnEraseBkgnd(HDC dc) override;

 private:
  VYXP_HANDLE Open(const std::string& path, bool compressed);
  void StopSlot(int slot, bool post);

  struct Slot {
    HWND window = nullptr;
    VYXP_HANDLE handle = 0;
    bool playing = false;
    std::string path;
  };
  std::array<Slot, kSlots> m_slots;
  int m_current = 0;
  CTimeSpanRec* m_spans = nullptr;
};
