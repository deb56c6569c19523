#include "playctrl.h"

#include "decspliiterwnd.h"
#include "platform/base/fileutil.h"
#include "platform/gdi/dc.h"
#include "resource.h"
#include "vyxplaydlg.h"

CPlayCtrl::CPlayCtrl() : vyx::ui::Dialog(IDD_PLAYCTRL) {}

CPlayCtrl::~CPlayCtrl() {
  // Nothing plays on after the bar is gone.
  for (Slot& s : m_slots) {
    if (s.handle > 0) {
      VYXP_Stop(s.handle);
      VYXP_CloseFile(s.handle);
      s.handle = 0;
    }
  }
  DestroyWindow();
}

BOOL CPlayCtrl::Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_PLAYCTRL, parent); }

void CPlayCtrl::SetPaneWindow(int slot, HWND window) {
  if (slot >= 0 && slot < kSlots) m_slots[static_cast<size_t>(slot)].window = window;
}

HWND CPlayCtrl::GetPaneWindow(int slot) const {
  return slot >= 0 && slot < kSlots ? m_slots[static_cast<size_t>(slot)].window : nullptr;
}

void CPlayCtrl::SelectSlot(int slot) {
  if (slot >= 0 && slot < kSlots) m_current = slot;
}

VYXP_HANDLE CPlayCtrl::GetHandle(int slot) const {
  return slot >= 0 && slot < kSlots ? m_slots[static_cast<size_t>(slot)].handle : 0;
}

bool CPlayCtrl::IsPlaying(int slot) const {
  return slot >= 0 && slot < kSlots && m_slots[static_cast<size_t>(slot)].playing;
}

VYXP_HANDLE CPlayCtrl::Open(const std::string& path, bool compressed) {
  Slot& s = m_slots[static_cast<size_t>(m_current)];
  if (s.handle > 0) StopSlot(m_current, false);
  VYXP_HANDLE h = 0;
  const int ok = compressed ? VYXP_OpenBlockFileByCompress(path.c_str(), h, 0, nullptr, this)
                            : VYXP_OpenBlockFile(path.c_str(), h, 0, nullptr, this);
  if (!ok || h <= 0) return 0;
  s.handle = h;
  s.path = path;
  if (g_pMainDlg) {
    g_pMainDlg->m_wndSplitter.SetPaneState(m_current, kPaneBusy);
    if (CShowWindow* pane = g_pMainDlg->m_wndSplitter.GetPane(m_current)) pane->SetCaption(vyx::FileNameOf(path));
  }
  return h;
}

VYXP_HANDLE CPlayCtrl::OpenFile(const std::string& path) { return Open(path, false); }

VYXP_HANDLE CPlayCtrl::OpenFileByCompress(const std::string& path) { return Open(path, true); }

void CPlayCtrl::PlayCurrent() {
  Slot& s = m_slots[static_cast<size_t>(m_current)];
  if (s.handle > 0 && VYXP_Play(s.handle, s.window)) s.playing = true;
}

void CPlayCtrl::StopSlot(int slot, bool post) {
  Slot& s = m_slots[static_cast<size_t>(slot)];
  if (s.handle <= 0) return;
  if (!VYXP_Stop(s.handle)) return;
  VYXP_CloseFile(s.handle);
  s.handle = 0;
  s.playing = false;
  s.path.clear();
  if (s.window) {
    if (post) ::PostMessage(s.window, WM_PANE_STOPPED, 0, 0);
    else ::SendMessage(s.window, WM_PANE_STOPPED, 0, 0);
  }
}

void CPlayCtrl::OnStop() { StopSlot(m_current, true); }

void CPlayCtrl::StopAll() {
  for (int i = 0; i < kSlots; ++i) StopSlot(i, false);
}

void CPlayCtrl::CloseFile() {
  Slot& s = m_slots[static_cast<size_t>(m_current)];
  if (s.handle > 0) StopSlot(m_current, false);
}

void CPlayCtrl::OnSnapshot() {}
void CPlayCtrl::OnClip() {}
void CPlayCtrl::OnConvert() {}
void CPlayCtrl::StartClip(const COleDateTime*, const COleDateTime*) {}

BOOL CPlayCtrl::OnEraseBkgnd(HDC dc) {
  if (dc) dc->fillRect(GetClientRect(), RGB(32, 32, 32));
  return TRUE;
}
