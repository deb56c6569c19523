/*
 * Drives the player's control bar. It opens recordings into pane slots through the engine, plays,
 * pauses, steps, changes speed and seeks them, and keeps the slider, time text and status in step.
 * It also handles synchronised play, snapshots and notices of removed disks. Opens go through
 * m_opener: when the engine does not open at once, the result returns as WM_PLAY_OPENED and
 * FinishOpen runs on the UI thread. Engine, opener and disk-watch callbacks only post to m_self. A
 * one-second clock timer updates the time, ends finished slots, checks disks and feeds the map.
 */
#include "player/app/playctrl.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "player/app/decspliiterwnd.h"
#include "platform/base/debuglog.h"
#include "platform/base/fileutil.h"
#include "platform/gdi/dc.h"
#include "platform/ui/app.h"
#include "player/app/playengine.h"
#include "player/disk/blocklist.h"
#include "player/disk/timespan.h"
#include "player/app/resource.h"
#include "player/app/vyxplaydlg.h"

// Handles from the engine are stored in the slot model unchanged, so the two types must be the
// same.
static_assert(std::is_same_v<PlayHandle, VYXP_HANDLE>, "the slot model keeps the engine's handles");

namespace {

constexpr COLORREF kBarBack = RGB(16, 16, 16);
constexpr uint32_t kLongestDuration = 86400000u;

struct ButtonDef {
  UINT id;
  const char* tip;
  UINT normal, pressed, hover, disabled;
  int width, height;
};

// The twelve bitmap buttons: tip, bitmaps (normal, pressed, hover, disabled)
// and size. The pause button (1004) has none and stays hidden, as does the map.
const ButtonDef kButtons[12] = {
    {IDC_PLAY, "播放", 187, 188, 189, 210, 50, 50},
    {IDC_STOP, "停止", 190, 191, 192, 206, 38, 38},
    {IDC_TIMESYNC, "文件同步播放关闭", 224, 221, 223, 222, 38, 38},
    {IDC_PAUSE, "", 0, 0, 0, 0, 0, 0},
    {IDC_FAST, "加速播放", 178, 179, 180, 204, 38, 38},
    {IDC_SLOW, "减速播放", 181, 182, 183, 205, 38, 38},
    {IDC_STEP, "单帧播放", 175, 176, 177, 203, 38, 38},
    {IDC_SNAPSHOT, "抓图", 172, 173, 174, 202, 38, 38},
    {IDC_SOUND, "声音", 200, 200, 200, 200, 22, 16},
    {IDC_CLIP, "剪辑", 169, 170, 171, 201, 38, 38},
    {IDC_MAP, "电子地图", 193, 194, 195, 207, 38, 38},
    {IDC_WND_SNAPSHOT, "窗口抓图", 216, 217, 218, 220, 38, 38},
};

// The controls every bar state sets (1003 follows its own rule, 1012 is
// never touched).
const UINT kStateControls[] = {IDC_PLAY,     IDC_STOP,  IDC_PAUSE, IDC_FAST,         IDC_SLOW,       IDC_STEP,
                               IDC_SNAPSHOT, IDC_SOUND, IDC_CLIP,  IDC_WND_SNAPSHOT, IDC_POS_SLIDER, IDC_VOL_SLIDER};
// These are switched back on in the Paused and Step states after every control in kStateControls
// was disabled; stop, pause, fast and slow stay off.
const UINT kPausedEnabled[] = {IDC_PLAY,  IDC_STEP,       IDC_SNAPSHOT,   IDC_WND_SNAPSHOT,
                               IDC_SOUND, IDC_POS_SLIDER, IDC_VOL_SLIDER, IDC_CLIP};

// A span that may be shared: one with its stretches built, copied first
// when they are not, so that the span handed in never changes.
std::shared_ptr<const CTimeSpanRec> WithSegments(std::shared_ptr<const CTimeSpanRec> rec) {
  // A null span, one whose segments are already built, or one with no blocks to build from is
  // handed back unchanged.
  if (!rec || !rec->Segments().empty() || rec->Blocks().empty()) return rec;
  std::shared_ptr<CTimeSpanRec> copy = rec->Clone();
  copy->BuildSegments();
  return copy;
}

// Unlike WithSegments this always clones, so the result never shares the caller's span even when
// it already has segments; segments are built only if the clone lacks them.
std::shared_ptr<const CTimeSpanRec> OwnCopy(const CTimeSpanRec& rec) {
  std::shared_ptr<CTimeSpanRec> copy = rec.Clone();
  if (copy->Segments().empty()) copy->BuildSegments();
  return copy;
}

}  // namespace

// Each field prints at least two digits; an hour count above 99 prints in full.
std::string FormatHms(uint32_t h, uint32_t m, uint32_t s) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", h, m, s);
  return buf;
}

std::string SnapshotPath(const std::string& folder, time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  std::string path = vyx::JoinPath(folder, std::string(stamp) + ".bmp");
  // Two snapshots in one second keep both pictures.
  for (int n = 1; vyx::FileExists(path); ++n)
    path = vyx::JoinPath(folder, std::string(stamp) + "_" + std::to_string(n) + ".bmp");
  return path;
}

// Returns nothing for an empty rectangle or one wholly off the desktop; otherwise the grabbed
// region is copied row by row into a Picture of the same size.
std::optional<vyx::Picture> CopyScreenRect(const RECT& rect) {
  if (rect.Width() <= 0 || rect.Height() <= 0) return std::nullopt;
  // The whole desktop: every screen, and at least the screen size the
  // program works with.
  const SIZE sz = vyx::ui::GetScreenSize();
  QRect desktop(0, 0, sz.cx, sz.cy);
  if (QScreen* s = QGuiApplication::primaryScreen()) desktop = desktop.united(s->virtualGeometry());
  // A window partly off the desktop gives only the part that is on it.
  const QRect want = QRect(rect.left, rect.top, rect.Width(), rect.Height()).intersected(desktop);
  if (want.isEmpty()) return std::nullopt;
  QImage img;
  if (QScreen* s = QGuiApplication::primaryScreen())
    img = s->grabWindow(0, want.x(), want.y(), want.width(), want.height()).toImage();
  // A grab of the wrong size counts as failed too, so the fallback also covers a partial grab.
  if (img.isNull() || img.width() != want.width() || img.height() != want.height()) {
    // No screen to read from (offscreen platform): the program's own windows
    // are rendered where they stand.
    img = QImage(want.size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    QPainter painter(&img);
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      const QRect g = top->frameGeometry();
      if (!g.intersects(want)) continue;
      // Each window's grab is drawn at its offset from the wanted area's corner; a later window in
      // the list paints over an earlier one.
      painter.drawPixmap(g.topLeft() - want.topLeft(), top->grab());
    }
  }
  // Whatever format the grab or the fallback produced, every row is now four bytes per pixel
  // before the copy.
  img = img.convertToFormat(QImage::Format_ARGB32);
  vyx::Picture pic(img.width(), img.height());
  for (int y = 0; y < img.height(); ++y)
    std::memcpy(pic.pixels.data() + static_cast<size_t>(y) * pic.stride(), img.constScanLine(y),
                static_cast<size_t>(pic.stride()));
  return pic;
}

// `user` is the CPlayCtrl registered with the sliders in OnInitDialog; the packed point is split
// into x and y before the bar handles it.
void PlayCtrlSliderCallback(UINT message, UINT keyFlags, LPARAM point, CPlsySlider* slider, void* user) {
  if (!user) return;
  static_cast<CPlayCtrl*>(user)->OnSliderMouse(message, keyFlags, POINT{GET_X_LPARAM(point), GET_Y_LPARAM(point)},
                                               slider);
}

// ---------------------------------------------------------------------------

CPlayCtrl::CPlayCtrl()
    : vyx::ui::Dialog(IDD_PLAYCTRL),
      m_opener([](VYXP_HANDLE h) { Engine().CloseFile(h); },
               [this](int slot, uint64_t ticket) {
                 // The opener reports a finished open by posting the slot and ticket to the bar's
                 // window; while m_self is null the notice is dropped.
                 if (HWND self = m_self.load())
                   ::PostMessage(self, WM_PLAY_OPENED, static_cast<WPARAM>(slot), static_cast<LPARAM>(ticket));
               }) {
  // The ticket lets OnOpened tell a current open from one that was dropped or replaced in the
  // meantime.
  OnMessage(WM_PLAY_OPENED, [this](WPARAM wp, LPARAM lp) -> LRESULT {
    OnOpened(static_cast<int>(wp), static_cast<uint64_t>(lp));
    return 0;
  });
  OnMessage(WM_PLAY_END, [this](WPARAM wp, LPARAM lp) -> LRESULT {
    OnPlayEnd(static_cast<int>(wp), static_cast<VYXP_HANDLE>(lp));
    return 0;
  });
  OnMessage(WM_PLAY_RESET, [this](WPARAM, LPARAM) -> LRESULT {
    OnResetBar();
    return 0;
  });
  OnMessage(WM_PANE_SELECTED, [this](WPARAM, LPARAM) -> LRESULT { return OnPaneSelected(); });
  OnCommandId(IDC_PLAY, [this] { OnPlayPause(); });
  OnCommandId(IDC_STOP, [this] { OnStop(); });
  OnCommandId(IDC_TIMESYNC, [this] { OnTimeSync(); });
  OnCommandId(IDC_PAUSE, [this] { OnPause(); });
  OnCommandId(IDC_FAST, [this] { OnFast(); });
  OnCommandId(IDC_SLOW, [this] { OnSlow(); });
  OnCommandId(IDC_STEP, [this] { OnStep(); });
  OnCommandId(IDC_SNAPSHOT, [this] { OnSnapshot(); });
  OnCommandId(IDC_SOUND, [this] { OnSound(); });
  OnCommandId(IDC_CLIP, [this] { OnClip(); });
  OnCommandId(IDC_WND_SNAPSHOT, [this] { OnWindowSnapshot(); });
  m_partition.SetStatusSink([this](const std::string& text) {
    if (!IsWindowCreated()) return;
    // The block list scanning a disk while the selected pane plays (play by
    // time goes on under it): the bar keeps telling what the pane does.
    if (IsPlaying(m_slots.Current()) && !m_playStatus.empty()) SetStatus(m_playStatus);
    else SetStatus(text);
  });
  OnMessage(WM_DISKS_LOOKED, [this](WPARAM, LPARAM) -> LRESULT {
    ShowFoundDisks();
    return 0;
  });
  // Installs the default disk check; a later SetDiskCheck replaces the watch and resets the number
  // of the last look asked for.
  SetDiskCheck(&vyxdisk::HoldsRecorderIndex);
}

// Order: the disk watch is released first, then every pending open and engine handle is closed
// while m_self is still set, and only then is m_self cleared, the block table released and the
// window destroyed.
CPlayCtrl::~CPlayCtrl() {
  m_diskWatch.reset();
  CloseAll();
  m_self.store(nullptr);
  ClearBlockTable();
  DestroyWindow();
}

BOOL CPlayCtrl::Create(vyx::ui::Wnd* parent) { return vyx::ui::Dialog::Create(IDD_PLAYCTRL, parent); }

BOOL CPlayCtrl::OnInitDialog() {
  vyx::ui::Dialog::OnInitDialog();
  SetBackgroundColor(kBarBack);
  // Posting to the bar needs m_self, which is set only here and cleared again by the destructor.
  m_self.store(GetSafeHwnd());
  for (UINT id : {IDC_TIME_TEXT, IDC_STATUS_TEXT})
    if (QWidget* w = GetDlgItem(id)) w->setStyleSheet("QLabel { color: rgb(125,125,125); background: transparent; }");
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    const ButtonDef& def = kButtons[i];
    CChlButton& b = m_buttons[i];
    // A button missing from the dialog is skipped and its m_buttons entry stays unsubclassed.
    if (!b.SubclassDlgItem(def.id, this)) continue;
    // The pause entry has 0 as its normal bitmap and so gets neither bitmaps nor a tip.
    if (def.normal) {
      b.SetStateBitmaps(def.normal, def.pressed, def.hover, def.disabled, 0, 0, 0, 0, 1);
      b.SetTipText(def.tip);
    }
    b.SetWindowText("");
    // Each button is as large as its bitmaps; LayoutButtons places it.
    if (def.width > 0)
      if (QWidget* w = b.widget()) w->resize(def.width, def.height);
    if (def.id == IDC_PAUSE || def.id == IDC_MAP) b.ShowWindow(SW_HIDE);
  }
  m_sliderPos.SubclassDlgItem(IDC_POS_SLIDER, this);
  m_sliderPos.SetPageSize(1);
  // This range holds only until an open sets the recording's length in ShowOpened.
  m_sliderPos.SetRange(0, 100);
  m_sliderPos.SetPos(0);
  m_sliderPos.SetMouseCallback(&PlayCtrlSliderCallback, this);
  m_sliderVolume.SubclassDlgItem(IDC_VOL_SLIDER, this);
  // Volume spans 16 bits and starts at the middle; OnSliderMouse passes the low 16 bits of the
  // position to the engine.
  m_sliderVolume.SetRange(0, 65535);
  m_sliderVolume.SetPos(32768);
  m_sliderVolume.SetPageSize(1000);
  m_sliderVolume.SetMouseCallback(&PlayCtrlSliderCallback, this);
  // The bar starts in the Ready state, and the layout runs once at the current size.
  OnResetBar();
  const RECT c = GetClientRect();
  OnSize(SIZE_RESTORED, c.Width(), c.Height());
  return TRUE;
}

// Looks the id up in kButtons, whose order m_buttons shares; an id not in the table gives null.
CChlButton* CPlayCtrl::Button(UINT id) {
  for (size_t i = 0; i < m_buttons.size(); ++i)
    if (kButtons[i].id == id) return &m_buttons[i];
  return nullptr;
}

bool CPlayCtrl::IsControlEnabled(UINT id) const {
  QWidget* w = GetDlgItem(id);
  return w && w->isEnabled();
}

bool CPlayCtrl::HasTimer(UINT id) const { return vyx::ui::Wnd::HasTimer(id); }

// --- helpers ------------------------------------------------------------------

CDecSpliiterWnd* CPlayCtrl::Split() const {
  // Null until the main dialog exists and its splitter window is created, so every caller checks
  // the result.
  return g_pMainDlg && g_pMainDlg->m_wndSplitter.IsWindowCreated() ? &g_pMainDlg->m_wndSplitter : nullptr;
}

bool CPlayCtrl::DiskReplay() const { return g_pMainDlg && g_pMainDlg->m_bDiskReplay; }

int CPlayCtrl::PlayMode() const { return g_pMainDlg ? g_pMainDlg->m_nPlayMode : 0; }

bool CPlayCtrl::InSyncMode() const { return m_slots.Synced(DiskReplay()); }

bool CPlayCtrl::SyncRuleAllows() const { return m_slots.SyncButtonAllowed(DiskReplay()); }

void CPlayCtrl::Notice(const std::string& text) {
  if (g_pMainDlg) g_pMainDlg->GetMsgBox().ShowMessage(text, g_pMainDlg);
}

void CPlayCtrl::SetPaneBusy(int slot, bool busy, const std::string& title) {
  CDecSpliiterWnd* split = Split();
  if (!split) return;
  split->SetPaneState(slot, busy ? kPaneBusy : kPaneFree);
  if (CShowWindow* pane = split->GetPane(slot)) pane->SetCaption(title);
  // Opening a pane forgets its earlier open failure, so selecting it no longer shows that text.
  if (busy && slot >= 0 && slot < kSlots) m_openFailure[static_cast<size_t>(slot)].clear();
}

// The failure text is kept per slot so that OnPaneSelected can show it again when this empty pane
// is selected later.
void CPlayCtrl::ShowOpenFailed(int slot, const char* text) {
  SetPaneBusy(slot, false, "");
  if (slot >= 0 && slot < kSlots) m_openFailure[static_cast<size_t>(slot)] = text;
  SetStatus(text);
  // Nothing plays: no time of an earlier recording stays on the bar.
  SetTimeText("00:00:00/00:00:00");
}

void CPlayCtrl::EnableCtl(UINT id, bool on) {
  if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
}

// Elapsed time shows as zero; the total comes from the hours, minutes and seconds that
// SplitSeconds stored.
void CPlayCtrl::ShowDurationTime(int slot) {
  const PlaySlotInfo& i = m_slots.Info(slot);
  SetTimeText("00:00:00/" + FormatHms(i.hours, i.minutes, i.seconds));
}

void CPlayCtrl::StartClockTimer() {
  // Started only once; a non-zero m_nTimer1 means it runs, and CloseAll clears it.
  if (!m_nTimer1) m_nTimer1 = SetTimer(PLAYCTRL_TIMER_CLOCK, 1000);
}

// Swaps the play button between its play and pause bitmaps and tips; nothing happens before the
// button is created.
void CPlayCtrl::SetPlayButton(bool playing) {
  CChlButton* b = Button(IDC_PLAY);
  if (!b || !b->IsWindowCreated()) return;
  if (playing) b->SetStateBitmaps(184, 185, 186, 209, 0, 0, 0, 0, 1);
  else b->SetStateBitmaps(187, 188, 189, 210, 0, 0, 0, 0, 1);
  b->SetTipText(playing ? "暂停" : "播放");
  b->Invalidate();
}

void CPlayCtrl::SetSyncButton(bool on) {
  CChlButton* b = Button(IDC_TIMESYNC);
  if (!b || !b->IsWindowCreated()) return;
  if (on) b->SetStateBitmaps(193, 194, 195, 207, 0, 0, 0, 0, 1);
  else b->SetStateBitmaps(224, 221, 223, 222, 0, 0, 0, 0, 1);
  b->SetTipText(on ? "文件同步播放开启" : "文件同步播放关闭");
  b->Invalidate();
}

// --- slots ------------------------------------------------------------------------

void CPlayCtrl::SetPaneWindow(int slot, HWND window) {
  // Giving a slot a window resets the bar and sets the slot's handle to 0, so no earlier handle is
  // used with the new window.
  if (slot < 0 || slot >= kSlots) return;
  OnResetBar();
  m_hWndVideo[static_cast<size_t>(slot)] = window;
  SetSlotHandle(slot, 0);
}

HWND CPlayCtrl::GetPaneWindow(int slot) const {
  return slot >= 0 && slot < kSlots ? m_hWndVideo[static_cast<size_t>(slot)] : nullptr;
}

VYXP_HANDLE CPlayCtrl::GetHandle(int slot) const { return slot >= 0 && slot < kSlots ? H(slot) : 0; }

// A handle is valid only when positive; 0 or less means the slot has none.
bool CPlayCtrl::IsPlaying(int slot) const { return IsInUse(slot) && H(slot) > 0; }

bool CPlayCtrl::AnyOpening() const { return m_opener.AnyOpening(); }

int CPlayCtrl::CountInUse() const { return m_slots.CountInUse(); }

// Sound follows the selection: it stops on the old current slot and starts on the new one only
// when sound is on. The slider takes the new slot's range and click-seek rule only when that slot
// has a handle; otherwise the old range stays.
void CPlayCtrl::SelectSlot(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  Engine().StopSound(H(m_slots.Current()));
  m_slots.SetCurrent(slot);
  if (H(slot) > 0) {
    m_sliderPos.SetRangeMax(SliderMax(I(slot).start, I(slot).end, 0));
    m_sliderPos.EnableClickSeek(m_slots.ClickSeekAllowed(slot));
  }
  if (m_bSoundOn) Engine().PlaySound(H(slot));
}

void CPlayCtrl::ShowReady() {
  if (!IsWindowCreated()) return;
  SetStatus("准备就绪");
  m_sliderPos.SetPos(0);
  ShowDurationTime(m_slots.Current());
}

// When time sync is on and the remaining slots no longer hold it, sync stops; once no slot is in
// use, the map's position is cleared.
void CPlayCtrl::ReleaseSlot(int slot) {
  m_slots.Release(slot);
  if (m_slots.TimeSync() && !m_slots.TimeSyncHolds()) StopTimeSync();
  if (IsWindowCreated()) EnableCtl(IDC_TIMESYNC, SyncRuleAllows());
  if (m_slots.CountInUse() == 0 && g_pMainDlg && g_pMainDlg->m_pMapDlg) g_pMainDlg->m_pMapDlg->ClearPosition();
}

// Only a slot holding a handle is closed and released; a free slot is left as it is.
void CPlayCtrl::CloseSlotFile(int slot) {
  if (H(slot) > 0) {
    Engine().CloseFile(H(slot));
    ReleaseSlot(slot);
  }
}

// Copies the open's start, end and picture size into the slot info and marks the slot unpaused;
// the caller splits the duration afterwards.
PlaySlotInfo& CPlayCtrl::ReadOpened(int slot, const OpenResult& r) {
  PlaySlotInfo& info = I(slot);
  info.paused = 0;
  EnableCtl(IDC_PLAY, true);
  info.start = r.start;
  info.end.store(r.end);
  info.width = r.width;
  info.height = r.height;
  SetStatus("打开");
  return info;
}

// The slider and time text are set first, then the slot is marked in use and gets its handle, and
// sound moves to it if it is the selected slot.
void CPlayCtrl::ShowOpened(int slot, VYXP_HANDLE h, int sliderMax) {
  m_sliderPos.SetRange(0, sliderMax);
  m_sliderPos.SetPos(0);
  m_slots.SetInUse(slot, true);
  ShowDurationTime(slot);
  SetSlotHandle(slot, h);
  // The selected pane's sound goes with the recording now opened in it (it
  // was selected before there was a handle to give it to).
  if (m_bSoundOn && slot == m_slots.Current()) Engine().PlaySound(h);
}

void CPlayCtrl::SetSlotSource(int slot, std::unique_ptr<TBlockFileTable> block,
                              std::shared_ptr<const CTimeSpanRec> span) {
  // Every open says where its recording is: a recording opened by path
  // clears the block or span the slot played before, whose disk is not its.
  if (slot < 0 || slot >= kSlots) return;
  m_pBlock[static_cast<size_t>(slot)] = std::move(block);
  m_pSlotSpan[static_cast<size_t>(slot)] = std::move(span);
}

// Uses only the engine and the ask, since it may run on the opener's thread; `bar` becomes the
// user pointer of the engine's play callback. Plain files and blocks open the same way, compressed
// files by their own call, and a span through its block array.
OpenResult CPlayCtrl::EngineOpen(const OpenAsk& ask, void* bar) {
  OpenResult r;
  VYXP_HANDLE h = 0;
  int ok = 0;
  switch (ask.kind) {
    case OpenKind::File:
    case OpenKind::Block:
      ok = Engine().OpenBlockFile(ask.path.c_str(), h, ask.channel, &CPlayCtrl::VYXP_OnPlay, bar);
      break;
    case OpenKind::Compress:
      ok = Engine().OpenBlockFileByCompress(ask.path.c_str(), h, ask.channel, &CPlayCtrl::VYXP_OnPlay, bar);
      break;
    case OpenKind::Span:
      ok = Engine().OpenBlockFileArray(const_cast<CTimeSpanRec*>(ask.span.get()), h, &CPlayCtrl::VYXP_OnPlay, bar);
      break;
  }
  // Success needs both a non-zero return and a positive handle.
  r.ok = ok != 0 && h > 0;
  if (!r.ok) return r;
  r.handle = h;
  // For a plain file the engine is asked for its type; the answer is not kept here.
  if (ask.kind == OpenKind::File) Engine().GetEcrType(h);
  // A span's times are its own, not asked of the engine.
  if (ask.kind != OpenKind::Span) {
    r.start = Engine().GetStartTime(h);
    r.end = Engine().GetEndTime(h);
    r.width = Engine().GetWidth(h);
    r.height = Engine().GetHeight(h);
  }
  return r;
}

// The play mode is copied into an atomic first, because the engine callback reads it off the UI
// thread. If the engine opens at once, the open finishes here and its handle is returned.
// Otherwise the ask is kept for the slot so OnOpened can finish it, and kOpening is returned.
VYXP_HANDLE CPlayCtrl::RunOpen(int slot, OpenAsk ask) {
  m_playMode.store(PlayMode());
  if (Engine().OpensAtOnce()) return FinishOpen(slot, ask, EngineOpen(ask, this));
  m_openAsk[static_cast<size_t>(slot)] = ask;
  m_opener.Start(slot, [bar = static_cast<void*>(this), ask = std::move(ask)] { return EngineOpen(ask, bar); });
  return kOpening;
}

// Returns false when the slot has no pending open. Otherwise the ask, the slot's block and span
// and the pane's span are cleared and the analysis timer stops. The caller's continuation still
// runs, with kOpenDropped, so it can count the open as ended.
bool CPlayCtrl::DropOpen(int slot) {
  if (!m_opener.Drop(slot)) return false;
  const size_t i = static_cast<size_t>(slot);
  // Moved out first, because resetting the ask would discard it.
  const OpenThen then = std::move(m_openAsk[i].then);
  m_openAsk[i] = OpenAsk{};
  m_pBlock[i].reset();
  m_pSlotSpan[i].reset();
  if (CDecSpliiterWnd* split = Split())
    if (CShowWindow* pane = split->GetPane(slot)) pane->SetSpanRec(nullptr);
  if (m_nTimer2 && IsWindowCreated()) {
    KillTimer(PLAYCTRL_TIMER_INDEX);
    m_nTimer2 = 0;
  }
  SetPaneBusy(slot, false, "");
  if (then) then(slot, kOpenDropped);
  return true;
}

void CPlayCtrl::OnOpened(int slot, uint64_t ticket) {
  std::optional<OpenResult> r = m_opener.Take(slot, ticket);
  if (!r) return;  // dropped or opened again since
  // The ask is taken and the slot's entry emptied before FinishOpen, so a new open that the
  // continuation starts on this slot is not overwritten.
  const OpenAsk ask = std::move(m_openAsk[static_cast<size_t>(slot)]);
  m_openAsk[static_cast<size_t>(slot)] = OpenAsk{};
  const VYXP_HANDLE h = FinishOpen(slot, ask, *r);
  // A continuation decides what follows; without one, a file or compressed open is left open but
  // not played.
  if (ask.then) {
    ask.then(slot, h);
  } else if (h > 0 && (ask.kind == OpenKind::Block || ask.kind == OpenKind::Span)) {
    // A block or span plays as soon as it is open.
    PlayOpened(slot);
  }
}

void CPlayCtrl::PlayOpened(int slot) {
  if (slot == m_slots.Current()) PlayCurrent();
  else PlaySlot(slot);
}

VYXP_HANDLE CPlayCtrl::FinishOpen(int slot, const OpenAsk& ask, const OpenResult& r) {
  const size_t i = static_cast<size_t>(slot);
  // A file open stops the analysis-progress timer that OpenFile started, whether the open
  // succeeded or not.
  if (ask.kind == OpenKind::File) {
    KillTimer(PLAYCTRL_TIMER_INDEX);
    m_nTimer2 = 0;
  }
  if (!r.ok) {
    ShowOpenFailed(slot, ask.kind == OpenKind::Span ? "播放失败!" : "不可识别文件!");
    // A failed span open also drops the span from the slot and the pane, so neither keeps showing
    // a recording that did not open.
    if (ask.kind == OpenKind::Span) {
      m_pSlotSpan[i].reset();
      CDecSpliiterWnd* split = Split();
      if (CShowWindow* pane = split ? split->GetPane(slot) : nullptr) pane->SetSpanRec(nullptr);
    }
    return 0;
  }
  const VYXP_HANDLE h = r.handle;
  PlaySlotInfo& info = I(slot);
  switch (ask.kind) {
    case OpenKind::File: {
      ReadOpened(slot, r);
      // Example: start 1000 and end 4600 give a duration of 3600, and the slider runs from 0 to
      // 3599.
      uint32_t duration = info.end.load() - info.start;
      if (duration <= kLongestDuration) {
        SplitSeconds(duration, info);
      } else {
        // Past the limit the length is taken as 1800 so the slider stays usable, and a warning
        // status replaces the open status.
        duration = 1800;
        SplitSeconds(duration, info);
        SetStatus("异常文件播放，无法识别进度!");
      }
      ShowOpened(slot, h, static_cast<int>(duration) - 1);
      return h;
    }
    case OpenKind::Compress:
      ReadOpened(slot, r);
      // Compressed and block opens count both ends, so start 1000 and end 1009 give 10; files and
      // spans use end minus start.
      SplitSeconds(info.end.load() - info.start + 1, info);
      ShowOpened(slot, h, SliderMax(info.start, info.end.load(), 1));
      return h;
    case OpenKind::Block:
      info.blockStart = ask.blockStart;
      info.blockEnd = ask.blockEnd;
      ReadOpened(slot, r);
      SplitSeconds(info.end.load() - info.start + 1, info);
      ShowOpened(slot, h, SliderMax(info.start, info.end.load(), 1));
      break;
    case OpenKind::Span: {
      // A span's start and end come from the ask, which took them from the span itself, and a span
      // reports no picture size.
      const uint32_t s = ask.blockStart, e = ask.blockEnd;
      info.blockStart = s;
      info.blockEnd = e;
      info.start = s;
      info.end.store(e);
      info.width = 0;
      info.height = 0;
      info.paused = 0;
      EnableCtl(IDC_PLAY, true);
      SetStatus("打开");
      SplitSeconds(e - s, info);
      ShowOpened(slot, h, SliderMax(s, e, 1));
      break;
    }
  }
  return h;
}

// Opens into the selected slot. Any pending open and any file the slot held are dropped first, the
// slot's block and span are cleared, and the analysis-progress timer starts before the engine is
// asked. The result of RunOpen is returned: a handle, 0 on failure, or kOpening when the result
// comes later.
VYXP_HANDLE CPlayCtrl::OpenFile(const std::string& path, OpenThen then) {
  const int c = m_slots.Current();
  DropOpen(c);
  CloseSlotFile(c);
  SetSlotSource(c, nullptr, nullptr);
  SetPaneBusy(c, true, vyx::FileNameOf(path));
  ShowReady();
  SetStatus("文件分析中......");
  m_nTimer2 = SetTimer(PLAYCTRL_TIMER_INDEX, 100);
  m_slots.Path(c) = path;
  OpenAsk ask;
  ask.kind = OpenKind::File;
  ask.then = std::move(then);
  ask.path = path;
  return RunOpen(c, std::move(ask));
}

// Works as OpenFile does, but without the analysis-progress timer.
VYXP_HANDLE CPlayCtrl::OpenFileByCompress(const std::string& path, OpenThen then) {
  const int c = m_slots.Current();
  DropOpen(c);
  CloseSlotFile(c);
  SetSlotSource(c, nullptr, nullptr);
  SetPaneBusy(c, true, vyx::FileNameOf(path));
  ShowReady();
  SetStatus("文件分析中......");
  m_slots.Path(c) = path;
  OpenAsk ask;
  ask.kind = OpenKind::Compress;
  ask.then = std::move(then);
  ask.path = path;
  return RunOpen(c, std::move(ask));
}

// Needs a free pane; with none, or with no splitter, nothing happens. The free pane becomes the
// selected slot before it is cleared and opened.
void CPlayCtrl::OpenFileInPane(const TBlockFileTable* block) {
  if (!block) return;
  CDecSpliiterWnd* split = Split();
  const int pane = split ? split->FindFreePane() : -1;
  vyx::DebugPrintf("---------------nwndseq = %d-------------\r\n", pane);
  if (pane < 0) return;
  SelectSlot(pane);
  DropOpen(pane);
  CloseSlotFile(pane);
  SetPaneBusy(pane, true, vyx::FileNameOf(block->path));
  ShowReady();
  SetStatus("文件分析中......");
  // The slot keeps its own copy: the list's table is refilled by the next
  // partition change.
  SetSlotSource(pane, std::make_unique<TBlockFileTable>(*block), nullptr);
  m_slots.Path(pane) = block->path;
  OpenAsk ask;
  ask.kind = OpenKind::Block;
  ask.path = block->path;
  ask.channel = static_cast<int>(block->channel);
  ask.blockStart = block->start;
  ask.blockEnd = block->end;
  if (RunOpen(pane, std::move(ask)) > 0) PlayCurrent();
}

// The span's own start and end bound the open. The pane gets the longest caption at once and is
// handed every caption form.
void CPlayCtrl::OpenBlockFileArray(CTimeSpanRec* span) {
  if (!span) return;
  uint32_t s = 0, e = 0;
  span->GetSpan(s, e);
  CDecSpliiterWnd* split = Split();
  const int pane = split ? split->FindFreePane() : -1;
  if (pane < 0) return;
  SelectSlot(pane);
  DropOpen(pane);
  CloseSlotFile(pane);
  std::vector<std::string> captions = SpanCaptionForms(vyxdisk::SpanChannelNumber(*span), static_cast<time_t>(s),
                                                       static_cast<time_t>(e));
  SetPaneBusy(pane, true, captions.front());
  if (CShowWindow* paneWnd = split->GetPane(pane)) paneWnd->SetCaptionForms(std::move(captions));
  // Pane, slot and engine play a copy: the dialog's list is freed by its
  // next search.
  std::shared_ptr<const CTimeSpanRec> own = OwnCopy(*span);
  SetSlotSource(pane, nullptr, own);
  if (CShowWindow* paneWnd = split->GetPane(pane)) paneWnd->SetSpanRec(own);
  ShowReady();
  SetStatus("文件分析中......");
  OpenAsk ask;
  ask.kind = OpenKind::Span;
  ask.span = own;
  ask.blockStart = s;
  ask.blockEnd = e;
  if (RunOpen(pane, std::move(ask)) > 0) PlayCurrent();
}

// Plays the selected slot in its video window. If the engine refuses, the slot is stopped as the
// stop button would stop it, which stops every slot when synchronised.
void CPlayCtrl::PlayCurrent() {
  const int c = m_slots.Current();
  if (Engine().Play(H(c), m_hWndVideo[static_cast<size_t>(c)])) {
    StartClockTimer();
    I(c).speedDir = 0;
    ShowPlayingState();
  } else {
    OnStop();
  }
}

// Works as PlayCurrent does for any slot, but a refusal stops only that slot.
void CPlayCtrl::PlaySlot(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  if (Engine().Play(H(slot), m_hWndVideo[static_cast<size_t>(slot)])) {
    StartClockTimer();
    I(slot).speedDir = 0;
    ShowPlayingState();
  } else {
    StopSlot(slot);
  }
}

// Ends are reported only in play mode 0. The walk does not stop at the first matching slot, and
// each message carries the handle so OnPlayEnd can drop a stale one.
void CPlayCtrl::VYXP_OnPlay(VYXP_HANDLE handle, uint32_t time, void* user) {
  // Engine thread: reads the atomic tables and posts, nothing else.
  auto* bar = static_cast<CPlayCtrl*>(user);
  if (!bar || handle <= 0) return;
  for (int i = 0; i < kSlots; ++i) {
    if (bar->m_slots.Handle(i) != handle) continue;
    if (bar->m_playMode.load() == 0 && bar->m_slots.CallbackEnd(i, handle, time)) {
      vyx::DebugPrintf("VYXP_OnPlay(0x%08x, %ul)\r\n", static_cast<unsigned>(handle), time);
      if (HWND self = bar->m_self.load()) ::PostMessage(self, WM_PLAY_END, static_cast<WPARAM>(i), handle);
    }
  }
}

void CPlayCtrl::OnPlayEnd(int slot, VYXP_HANDLE handle) {
  // A late message of a handle the slot no longer holds is ignored: the clock
  // timer may have ended the slot first.
  if (slot < 0 || slot >= kSlots || handle <= 0 || H(slot) != handle) return;
  EndSlot(slot);
}

// Does nothing unless the engine stops the handle. The slot is then released and its pane freed,
// and its disks are queued for a look that tells whether they went away.
void CPlayCtrl::EndSlot(int slot) {
  const VYXP_HANDLE h = H(slot);
  if (h <= 0 || !Engine().Stop(h)) return;
  // Taken before the slot goes: time sync ends once fewer than two remain.
  const bool synced = InSyncMode();
  Engine().CloseFile(h);
  ReleaseSlot(slot);
  if (HWND w = m_hWndVideo[static_cast<size_t>(slot)]) ::SendMessage(w, WM_PANE_STOPPED, 0, 0);
  CDecSpliiterWnd* split = Split();
  if (split) split->SetPaneState(slot, kPaneFree);
  // A recording cut short because its disk went away ends like any other;
  // the user is told why, once a look after its end finds the disk gone.
  const std::vector<std::string> roots = SlotRoots(slot);
  if (!roots.empty()) {
    // Every queued root without a request, a new one or an earlier one still waiting, is tied to
    // the look just asked for, so each is judged by a look made after its recording ended.
    for (const std::string& r : roots) m_endedRoots.emplace_back(r, 0);
    const uint64_t request = AskDiskLook();
    for (auto& ended : m_endedRoots)
      if (ended.second == 0) ended.second = request;
  }
  if (slot != m_slots.Current()) return;
  // The panes of synchronised play go on without this one: the bar shows the
  // first that still plays, as a click on it would.
  int next = -1;
  if (synced)
    m_slots.ForEachInUse([&next](int i) {
      next = i;
      return false;  // the first is enough
    });
  CShowWindow* pane = split && next >= 0 ? split->GetPane(next) : nullptr;
  if (pane) pane->OnPaneLButtonDown();
  else SendMessage(WM_PLAY_RESET, 0, 0);
}

// Collects the distinct disk roots of the slot's block and of every block in its span, in order of
// first appearance; empty roots are left out.
std::vector<std::string> CPlayCtrl::SlotRoots(int slot) const {
  std::vector<std::string> roots;
  auto add = [&roots](const TBlockFileTable* b) {
    if (b && !b->root.empty() && std::find(roots.begin(), roots.end(), b->root) == roots.end())
      roots.push_back(b->root);
  };
  const size_t i = static_cast<size_t>(slot);
  add(m_pBlock[i].get());
  if (const CTimeSpanRec* span = m_pSlotSpan[i].get())
    for (const auto& b : span->Blocks()) add(b.get());
  return roots;
}

// Each root is told only once until ShowFoundDisks forgets it.
void CPlayCtrl::TellGoneDisk(const std::string& root) {
  if (std::find(m_goneTold.begin(), m_goneTold.end(), root) != m_goneTold.end()) return;
  m_goneTold.push_back(root);
  // Told by the clock, not in answer to the user: a notice still open (a
  // conversion or clip that failed as the disk went, another disk) stays.
  if (g_pMainDlg) g_pMainDlg->GetMsgBox().AddMessage("录像所在的硬盘已移除：" + root, g_pMainDlg);
}

// Replaces the watch, releasing the old one before the new one is made. The new watch's callback
// posts WM_DISKS_LOOKED, which runs ShowFoundDisks on the UI thread.
void CPlayCtrl::SetDiskCheck(DiskWatch::Check check) {
  m_diskWatch.reset();
  m_diskWatch = std::make_unique<DiskWatch>(std::move(check), [this] {
    if (HWND self = m_self.load()) ::PostMessage(self, WM_DISKS_LOOKED, 0, 0);
  });
  m_diskLookAsked = 0;
}

// Gathers the roots of all in-use slots and of ended recordings not yet judged, each listed once.
std::vector<std::string> CPlayCtrl::WatchedRoots() const {
  std::vector<std::string> roots;
  auto add = [&roots](const std::string& r) {
    if (std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
  };
  m_slots.ForEachInUse([&](int i) {
    for (const std::string& r : SlotRoots(i)) add(r);
  });
  for (const auto& ended : m_endedRoots) add(ended.first);
  return roots;
}

uint64_t CPlayCtrl::AskDiskLook() {
  m_diskLookAsked = m_diskWatch->Look(WatchedRoots());
  return m_diskLookAsked;
}

void CPlayCtrl::TellGoneDisks() {
  // Whether a disk is there is read off the disk, which may hang: the look
  // runs on the watch's thread, and this tells only what it found so far.
  if (!WatchedRoots().empty()) AskDiskLook();
  ShowFoundDisks();
}

void CPlayCtrl::ShowFoundDisks() {
  const DiskWatch::Found found = m_diskWatch->LastFound();
  const std::vector<std::string> roots = WatchedRoots();
  auto has = [](const std::vector<std::string>& v, const std::string& r) {
    return std::find(v.begin(), v.end(), r) != v.end();
  };
  // A disk no pane plays from any more, or one found back, may be told again.
  std::erase_if(m_goneTold,
                [&](const std::string& r) { return !has(roots, r) || (has(found.looked, r) && !has(found.gone, r)); });
  for (const std::string& r : found.gone)
    if (has(roots, r)) TellGoneDisk(r);
  // An ended recording's disk is told about once a look at it after the end
  // answered (each disk by its own looks: a hung one holds up no other).
  auto answeredFor = [&](const std::string& r) -> uint64_t {
    const auto at = std::find(found.looked.begin(), found.looked.end(), r);
    // Gives 0 for a root never looked at, so an ended root with a request stays queued.
    return at == found.looked.end() ? 0 : found.answered[static_cast<size_t>(at - found.looked.begin())];
  };
  std::erase_if(m_endedRoots,
                [&](const auto& ended) { return ended.second != 0 && ended.second <= answeredFor(ended.first); });
}

// Without sync, only the selected slot stops: a pending open is dropped, or else the handle is
// stopped and closed. If the engine refuses to stop, nothing changes. With sync, the engine leaves
// synchronisation and every slot stops.
void CPlayCtrl::OnStop() {
  if (!InSyncMode()) {
    const int c = m_slots.Current();
    // A pane still opening is let go at once: its open ends unseen.
    if (DropOpen(c)) {
      if (!IsWindowCreated()) return;
      if (HWND w = m_hWndVideo[static_cast<size_t>(c)]) ::SendMessage(w, WM_PANE_STOPPED, 0, 0);
      SendMessage(WM_PLAY_RESET, 0, 0);
      return;
    }
    const VYXP_HANDLE h = H(c);
    if (!Engine().Stop(h)) return;
    Engine().CloseFile(h);
    if (!IsWindowCreated()) return;
    ReleaseSlot(c);
    if (HWND w = m_hWndVideo[static_cast<size_t>(c)]) ::SendMessage(w, WM_PANE_STOPPED, 0, 0);
    SendMessage(WM_PLAY_RESET, 0, 0);
  } else {
    Engine().Synchronization(false);
    StopAll();
  }
}

// Pending opens are dropped first, and each pane whose open was dropped is told it stopped.
void CPlayCtrl::StopAll() {
  StopTimeSync();
  for (int i = 0; i < kSlots; ++i)
    if (DropOpen(i))
      if (HWND w = m_hWndVideo[static_cast<size_t>(i)]) ::SendMessage(w, WM_PANE_STOPPED, 0, 0);
  // The first slot that does not stop ends the walk, and the bar is not reset.
  const bool stopped = m_slots.ForEachInUse([this](int i) {
    const VYXP_HANDLE h = H(i);
    if (!Engine().Stop(h)) return false;
    Engine().CloseFile(h);
    ReleaseSlot(i);
    if (HWND w = m_hWndVideo[static_cast<size_t>(i)]) ::SendMessage(w, WM_PANE_STOPPED, 0, 0);
    return true;
  });
  if (stopped) SendMessage(WM_PLAY_RESET, 0, 0);
}

// The stopped notice is posted rather than sent, so the pane handles it after the current message;
// unlike OnStop, the bar is not reset.
void CPlayCtrl::StopSlot(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  if (DropOpen(slot)) {
    if (HWND w = m_hWndVideo[static_cast<size_t>(slot)]) ::PostMessage(w, WM_PANE_STOPPED, 0, 0);
    return;
  }
  const VYXP_HANDLE h = H(slot);
  if (!Engine().Stop(h)) return;
  Engine().CloseFile(h);
  if (!IsWindowCreated()) return;
  ReleaseSlot(slot);
  if (HWND w = m_hWndVideo[static_cast<size_t>(slot)]) ::PostMessage(w, WM_PANE_STOPPED, 0, 0);
}

// Returns 1 when a pending open was dropped or the handle closed; when the close fails, the slot's
// handle is set to 0 and 0 is returned.
int CPlayCtrl::CloseFile() {
  const int c = m_slots.Current();
  if (DropOpen(c)) {
    ShowReady();
    return 1;
  }
  const VYXP_HANDLE h = H(c);
  if (Engine().CloseFile(h)) {
    if (CDecSpliiterWnd* split = Split()) split->SetPaneState(c, kPaneFree);
    if (g_pMainDlg) g_pMainDlg->Invalidate();
    ReleaseSlot(c);
    ShowReady();
    return 1;
  }
  SetSlotHandle(c, 0);
  return 0;
}

// Unlike StopAll, this closes every handle whether or not Stop succeeds. The clock timer is killed
// only when the window exists, but m_nTimer1 is cleared either way.
void CPlayCtrl::CloseAll() {
  StopTimeSync();
  // Opens still waiting for their disk end unseen; nothing waits for them.
  m_opener.DropAll();
  m_openAsk.fill(OpenAsk{});
  for (int i = 0; i < kSlots; ++i) {
    const VYXP_HANDLE h = H(i);
    if (h <= 0) continue;
    Engine().Stop(h);
    // Closing waits for the handle's thread: no callback after this.
    Engine().CloseFile(h);
    ReleaseSlot(i);
  }
  if (m_nTimer1 && IsWindowCreated()) KillTimer(PLAYCTRL_TIMER_CLOCK);
  m_nTimer1 = 0;
}

void CPlayCtrl::OnResetBar() {
  if (!IsWindowCreated()) return;
  ApplyState(BarState::Ready);
  m_sliderPos.SetPos(0);
  SetTimeText("00:00:00/00:00:00");
}

// --- states ---------------------------------------------------------------------

void CPlayCtrl::ApplyState(BarState state) {
  // Every state first sets all controls in kStateControls, and the time-sync button then follows
  // SyncRuleAllows alone. The Step state leaves the play button as it was.
  if (!IsWindowCreated()) return;
  switch (state) {
    case BarState::Ready:
      for (UINT id : kStateControls) EnableCtl(id, false);
      SetPlayStatus("准备就绪");
      // Nothing plays: the button offers play, not pause.
      SetPlayButton(false);
      break;
    case BarState::Playing:
      for (UINT id : kStateControls) EnableCtl(id, true);
      SetPlayStatus("播放");
      SetPlayButton(true);
      break;
    case BarState::Paused:
    case BarState::Step:
      for (UINT id : kStateControls) EnableCtl(id, false);
      for (UINT id : kPausedEnabled) EnableCtl(id, true);
      if (state == BarState::Paused) {
        SetPlayStatus("暂停");
        SetPlayButton(false);
      } else {
        SetPlayStatus("单帧播放");
      }
      break;
  }
  EnableCtl(IDC_TIMESYNC, SyncRuleAllows());
}

void CPlayCtrl::ShowPlayingState() { ApplyState(BarState::Playing); }
void CPlayCtrl::ShowPausedState() { ApplyState(BarState::Paused); }
void CPlayCtrl::ShowStepState() { ApplyState(BarState::Step); }

// A paused current slot shows as paused whatever the step, and step 0 keeps the plain playing
// text. Example: step -2 shows the slow text with PlaySpeedLabel(-2).
void CPlayCtrl::ShowSpeedState(int step) {
  if (m_slots.Paused(m_slots.Current())) {
    ShowPausedState();
    return;
  }
  ShowPlayingState();
  if (step < 0) SetPlayStatus("慢放X(" + PlaySpeedLabel(step) + ")");
  else if (step > 0) SetPlayStatus("快放X(" + PlaySpeedLabel(step) + ")");
}

// --- buttons ------------------------------------------------------------------------

void CPlayCtrl::OnPlayPause() {
  // Toggles pause on each slot that ForEachTarget yields for the current sync mode, and click-seek
  // follows the last slot toggled. The bar is then refreshed through WM_PANE_SELECTED.
  m_slots.ForEachTarget(InSyncMode(), [this](int i) {
    const bool paused = m_slots.TogglePause(i);
    Engine().Pause(H(i), paused ? 1 : 0);
    m_sliderPos.EnableClickSeek(!paused);
  });
  SendMessage(WM_PANE_SELECTED, 0, 0);
}

// Pauses only the selected slot, even when synchronised.
void CPlayCtrl::OnPause() {
  const int c = m_slots.Current();
  m_slots.SetPaused(c, true);
  Engine().Pause(H(c), 1);
  ShowPausedState();
}

void CPlayCtrl::OnFast() { ChangeSpeed(SpeedDir::Faster); }

void CPlayCtrl::OnSlow() { ChangeSpeed(SpeedDir::Slower); }

void CPlayCtrl::ChangeSpeed(SpeedDir dir) {
  // One press is one step of the engine's speed, through normal speed (x1/16
  // .. x1/2, x1, x2 .. x16). The first target slot takes the step; the other
  // synchronised slots are brought to the same step, which the engine's
  // shared clock may have given them already: one step for all.
  bool first = true;
  int step = 0;
  m_slots.ForEachTarget(InSyncMode(), [&](int i) {
    const VYXP_HANDLE h = H(i);
    if (first) {
      step = dir == SpeedDir::Faster ? Engine().Fast(h) : Engine().Slow(h);
      first = false;
    } else {
      PlaySlots::MatchSpeed(
          step, Engine().GetPlaySpeed(h), [h] { return Engine().Fast(h); }, [h] { return Engine().Slow(h); });
    }
    m_slots.SetSpeedDir(i, PlaySlots::DirOfStep(step));
    ShowSpeedState(step);
  });
}

// Each target slot is paused and moved on one frame; the bar passes through the paused state and
// ends in the step state.
void CPlayCtrl::OnStep() {
  m_sliderPos.EnableClickSeek(false);
  m_slots.ForEachTarget(InSyncMode(), [this](int i) {
    m_slots.SetPaused(i, true);
    Engine().Pause(H(i), 1);
    ShowPausedState();
    Engine().OneByOne(H(i));
    ShowStepState();
  });
}

// The toggle is applied to all kSlots handles, and the sound button's single bitmap shows the new
// state.
void CPlayCtrl::OnSound() {
  m_bSoundOn = m_bSoundOn ? 0 : 1;
  for (int i = 0; i < kSlots; ++i) {
    if (m_bSoundOn) Engine().PlaySound(H(i));
    else Engine().StopSound(H(i));
  }
  if (CChlButton* b = Button(IDC_SOUND); b && b->IsWindowCreated()) {
    const UINT id = m_bSoundOn ? 200 : 199;
    b->SetStateBitmaps(id, id, id, id, 0, 0, 0, 0, 1);
    b->Invalidate();
  }
}

// Acts only on moves and releases of a drag that actually moved. Volume follows the drag as it
// goes; position seeks only on release, and seeks every in-use slot when synchronised.
void CPlayCtrl::OnSliderMouse(UINT message, UINT flags, POINT pt, CPlsySlider* slider) {
  (void)flags;
  (void)pt;
  if (!slider || message == WM_LBUTTONDOWN) return;
  const bool pressed = slider->m_bDragging && slider->m_bMoved;
  if (slider == &m_sliderVolume) {
    if ((message == WM_MOUSEMOVE || message == WM_LBUTTONUP) && pressed)
      Engine().SetVolume(H(m_slots.Current()), static_cast<uint16_t>(slider->GetPos() & 0xFFFF));
  } else if (slider == &m_sliderPos) {
    if (message == WM_LBUTTONUP && pressed) {
      const int p = slider->GetPos();
      if (InSyncMode()) {
        SeekAll(p);
      } else {
        SeekSlot(m_slots.Current(), p);
      }
    }
  }
}

// The slider value is an offset from the handle's start time; CanSeek decides whether this slot
// accepts it.
void CPlayCtrl::SeekSlot(int slot, int seconds) {
  if (!m_slots.CanSeek(slot, seconds)) return;
  const VYXP_HANDLE h = H(slot);
  Engine().SetPlayTime(h, PlaySlots::SeekTime(Engine().GetStartTime(h), seconds));
}

void CPlayCtrl::SeekAll(int seconds) {
  const int c = m_slots.Current();
  if (!m_slots.CanSeek(c, seconds)) {
    // No current recording to count from: each slot from its own start. A
    // slot with a handle is always in use, so the walk reaches every one.
    m_slots.ForEachInUse([this, seconds](int i) { SeekSlot(i, seconds); });
    return;
  }
  // Recordings of several channels start at different times: one moment for
  // all, not the same offset into each.
  const uint32_t t = PlaySlots::SeekTime(Engine().GetStartTime(H(c)), seconds);
  m_slots.ForEachInUse([this, t](int i) {
    // CanSeek is asked with 0 because the target is already an absolute time, not an offset into
    // slot i.
    if (m_slots.CanSeek(i, 0)) Engine().SetPlayTime(H(i), t);
  });
}

// --- timers -------------------------------------------------------------------------

bool CPlayCtrl::EndReached(int slot) {
  return m_slots.EndReached(slot, [](VYXP_HANDLE h) { return Engine().GetCurTime(h); });
}

void CPlayCtrl::OnTimer(UINT id) {
  if (id == PLAYCTRL_TIMER_CLOCK) {
    const int c = m_slots.Current();
    const VYXP_HANDLE h = H(c);
    if (h > 0 && m_slots.InUse(c)) {
      const uint32_t now = Engine().GetCurTime(h);
      const PlaySlotInfo& info = I(c);
      // Synchronised, a pane waiting in a gap of its recording shows the
      // shared time, which runs on meanwhile.
      const uint32_t shown = InSyncMode()
                                 ? PlaySlots::TimeToShow(now, Engine().GetSyncTime(), info.start, info.end.load())
                                 : now;
      // A shown time before the start counts as 0 elapsed, so elapsed never goes negative.
      const uint32_t elapsed = shown > info.start ? shown - info.start : 0;
      // The slider is left alone while the user drags or has moved it, and when elapsed is beyond
      // its range.
      if (!m_sliderPos.m_bDragging && !m_sliderPos.m_bMoved &&
          static_cast<int64_t>(elapsed) <= m_sliderPos.GetRangeMax())
        m_sliderPos.SetPos(static_cast<int>(elapsed));
      SetTimeText(FormatHms(elapsed / 3600, (elapsed % 3600) / 60, elapsed % 60) + "/" +
                  FormatHms(info.hours, info.minutes, info.seconds));
      // The end of this recording alone, as the engine's own notice ends it.
      if (PlayMode() == 0 && info.end.load() <= now) EndSlot(c);
    }
    // Other in-use slots end once the slot model finds their end reached by the engine's current
    // time.
    m_slots.ForEachInUse([this](int i) {
      if (i == m_slots.Current() || !EndReached(i)) return;
      EndSlot(i);
    });
    TellGoneDisks();
    // Synchronised disk replay: slot 0's position goes to the visible map.
    if (DiskReplay() && g_pMainDlg->m_pMapDlg && g_pMainDlg->m_pMapDlg->IsWindowVisible() && H(0) > 0 &&
        m_slots.InUse(0) && !m_slots.Paused(m_slots.Current())) {
      // A fixed buffer for the engine's text; its last byte is forced to 0 so the text ends within
      // the buffer, and empty text is not sent to the map.
      char position[1024] = {};
      Engine().GetPosition(H(0), position);
      position[sizeof position - 1] = 0;
      if (position[0]) {
        g_pMainDlg->m_pMapDlg->ShowPosition(position);
        vyx::DebugPrintf("szPosition=%s\r\n", position);
      }
    }
  } else if (id == PLAYCTRL_TIMER_INDEX) {
    if (const VYXP_HANDLE h = H(m_slots.Current()); h > 0) {
      char buf[64];
      // The build index is scaled by 100 for the percentage shown during file analysis; an index
      // of 0.5 shows as 50.00%.
      std::snprintf(buf, sizeof buf, "文件分析:%0.2f%%", static_cast<double>(Engine().GetBuildIndex(h)) * 100);
      SetStatus(buf);
    }
  } else if (id == PLAYCTRL_TIMER_SYNC) {
    RealignSlots();
  } else {
    vyx::ui::Dialog::OnTimer(id);
  }
}

// --- synchronised play ----------------------------------------------------------------

void CPlayCtrl::OnTimeSync() {
  if (!PlaySlots::Valid(m_slots.Current())) return;
  if (DiskReplay() && !m_slots.TimeSync()) {
    vyx::ui::Dialogs().MessageBox(this, "硬盘同步回放中，不能操作！", "", 0);
    return;
  }
  if (CountSyncable() == 0) {
    Notice("没有可时间同步的视频文件！");
    return;
  }
  if (!m_slots.TimeSync()) {
    MatchSpeed(Engine().GetPlaySpeed(H(m_slots.Current())));
    SetAllPaused(m_slots.Paused(m_slots.Current()) ? 1 : 0);
    RealignSlots();
    SetSyncButton(true);
    Engine().Synchronization(true);
    m_slots.SetTimeSync(SetTimer(PLAYCTRL_TIMER_SYNC, 10000) != 0);
  } else {
    StopTimeSync();
  }
}

// Returns at once when sync is off, so callers may call it without checking.
void CPlayCtrl::StopTimeSync() {
  if (!m_slots.TimeSync()) return;
  if (IsWindowCreated()) KillTimer(PLAYCTRL_TIMER_SYNC);
  m_slots.SetTimeSync(false);
  SetSyncButton(false);
  Engine().Synchronization(false);
}

// Counts busy panes, other than the selected one, whose recording spans the selected slot's
// current time.
int CPlayCtrl::CountSyncable() {
  CDecSpliiterWnd* split = Split();
  if (!split) return 0;
  const uint32_t t = Engine().GetCurTime(H(m_slots.Current()));
  int n = 0;
  for (int i = 0; i < split->GetPaneCount() && i < kSlots; ++i) {
    if (i == m_slots.Current() || split->GetPaneState(i) != kPaneBusy) continue;
    if (HoldsTime(i, t)) ++n;
  }
  return n;
}

bool CPlayCtrl::HoldsTime(int slot, uint32_t t) const {
  const VYXP_HANDLE h = H(slot);
  return PlaySlots::Encloses(Engine().GetStartTime(h), Engine().GetEndTime(h), t);
}

void CPlayCtrl::MatchSpeed(int step) {
  m_slots.ForEachInUse([step, this](int i) {
    const VYXP_HANDLE h = H(i);
    PlaySlots::MatchSpeed(
        step, Engine().GetPlaySpeed(h), [h] { return Engine().Fast(h); }, [h] { return Engine().Slow(h); });
  });
}

// Pauses or resumes each in-use slot, telling the engine only when SetPaused returns true.
void CPlayCtrl::SetAllPaused(int paused) {
  m_slots.ForEachInUse([this, paused](int i) {
    if (m_slots.SetPaused(i, paused != 0)) Engine().Pause(H(i), paused);
  });
}

// While the selected slot is paused, nothing is realigned.
void CPlayCtrl::RealignSlots() {
  CDecSpliiterWnd* split = Split();
  if (!split) return;
  const uint32_t t = Engine().GetCurTime(H(m_slots.Current()));
  for (int i = 0; i < split->GetPaneCount() && i < kSlots; ++i) {
    if (m_slots.Paused(m_slots.Current())) break;
    if (split->GetPaneState(i) != kPaneBusy) continue;
    const VYXP_HANDLE h = H(i);
    // A pane within a second of the time plays in step already: a seek would
    // only take it (and, with the engine's shared clock, every pane) back to
    // the second's start and decode again from its key frame.
    if (HoldsTime(i, t) && PlaySlots::Drifted(Engine().GetCurTime(h), t)) {
      Engine().SetPlayTime(h, t);
      vyx::DebugPrintf("-------------------------------m_hPlay[%d] = %d, umkTime = %d\r\n", i, h, t);
    }
  }
}

// With no pane selected, the bar shows Ready and -1 is returned. A busy pane shows the speed state
// of the current slot's play speed. A free pane clears the current slot's duration, resets the bar
// and shows any failure left by its last open.
LRESULT CPlayCtrl::OnPaneSelected() {
  CDecSpliiterWnd* split = Split();
  const int sel = split ? split->GetSelectedPane() : m_slots.Current();
  if (sel < 0) {
    ApplyState(BarState::Ready);
    return -1;
  }
  const int step = Engine().GetPlaySpeed(H(m_slots.Current()));
  const bool busy = split ? split->GetPaneState(sel) == kPaneBusy : IsInUse(sel);
  if (busy) {
    ShowSpeedState(step);
    return 0;
  }
  PlaySlotInfo& info = I(m_slots.Current());
  info.hours = info.minutes = info.seconds = 0;
  // Nothing of the pane selected before stays on the bar.
  OnResetBar();
  if (sel < kSlots && !m_openFailure[static_cast<size_t>(sel)].empty())
    SetStatus(m_openFailure[static_cast<size_t>(sel)]);
  return 0;
}

// --- layout -------------------------------------------------------------------------------

void CPlayCtrl::OnSize(UINT type, int cx, int cy) {
  // Status takes the left half and time the right half, the position slider spans the width less 4
  // pixels at each side, and the buttons are then placed around the centre.
  vyx::ui::Dialog::OnSize(type, cx, cy);
  auto place = [this](UINT id, int left, int right) {
    if (QWidget* w = GetDlgItem(id)) w->setGeometry(left, w->y(), std::max(0, right - left), w->height());
  };
  place(IDC_STATUS_TEXT, 4, cx / 2);
  place(IDC_TIME_TEXT, cx / 2, cx - 4);
  place(IDC_POS_SLIDER, 4, cx - 4);
  LayoutButtons();
}

// The row centre y lies halfway down the space below the position slider, 10 pixels lower, and
// each button is centred on it. The 50-pixel play button starts at x0 and the 38-pixel buttons
// step out from it. Example: width 600 gives x0 = 281, so the window-snapshot button sits at 243
// and stop at 331.
void CPlayCtrl::LayoutButtons() {
  const RECT c = GetClientRect();
  const int W = c.Width(), Hc = c.Height();
  QWidget* pos = GetDlgItem(IDC_POS_SLIDER);
  const int h = pos ? pos->height() : 0;
  const int y = h + (Hc - h) / 2 + 10;
  const int x0 = W / 2 - 19;
  auto at = [this](UINT id, int x, int yy) {
    if (QWidget* w = GetDlgItem(id)) w->move(x, yy);
  };
  at(IDC_PLAY, x0, y - 25);
  const UINT left[] = {IDC_WND_SNAPSHOT, IDC_SLOW, IDC_CLIP, IDC_TIMESYNC, IDC_MAP};
  for (int i = 0; i < 5; ++i) at(left[i], x0 - 38 * (i + 1), y - 19);
  at(IDC_STOP, x0 + 50, y - 19);
  at(IDC_STEP, x0 + 88, y - 19);
  at(IDC_FAST, x0 + 126, y - 19);
  at(IDC_SNAPSHOT, x0 + 164, y - 19);
  if (QWidget* vol = GetDlgItem(IDC_VOL_SLIDER)) {
    vol->move(W - vol->width(), y - 9);
    // The sound icon sits just left of the volume slider at the right edge.
    at(IDC_SOUND, W - vol->width() - (GetDlgItem(IDC_SOUND) ? GetDlgItem(IDC_SOUND)->width() : 0), y - 9);
  }
}

BOOL CPlayCtrl::OnEraseBkgnd(HDC dc) {
  if (dc) dc->fillRect(GetClientRect(), kBarBack);
  return TRUE;
}

// Escape is forwarded to the main dialog, and Enter presses and releases are consumed before
// default dialog handling.
BOOL CPlayCtrl::PreTranslateMessage(vyx::ui::MSG* msg) {
  if (ForwardEscapeToMainDlg(msg)) return TRUE;
  if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) && msg->wParam == VK_RETURN) return TRUE;
  return vyx::ui::Dialog::PreTranslateMessage(msg);
}

// --- position spans -------------------------------------------------------------------------

void CPlayCtrl::SetPositionSpans(const CTimeSpanRec* rec) { SetPositionSpans(rec ? OwnCopy(*rec) : nullptr); }

// The slider's shaded spans come from the span's segments, and a null span clears them. The
// raw-pointer overload copies first, so the slider never depends on the caller's object.
void CPlayCtrl::SetPositionSpans(std::shared_ptr<const CTimeSpanRec> rec) {
  m_pSpans = WithSegments(std::move(rec));
  if (!m_pSpans) {
    m_sliderPos.ClearSpans();
    return;
  }
  m_sliderPos.SetSpans(m_pSpans->Segments());
}

const TBlockFileTable* CPlayCtrl::SlotBlock(int slot) const {
  return slot >= 0 && slot < kSlots ? m_pBlock[static_cast<size_t>(slot)].get() : nullptr;
}

const CTimeSpanRec* CPlayCtrl::SlotSpan(int slot) const {
  return slot >= 0 && slot < kSlots ? m_pSlotSpan[static_cast<size_t>(slot)].get() : nullptr;
}

void CPlayCtrl::ScanRecorderIndex(const std::string& root) { m_partition.ScanRecorderIndex(root); }

void CPlayCtrl::ClearPositionSpans() {
  m_pSpans.reset();
  m_sliderPos.ClearSpans();
}

// --- snapshots, clips, conversion -------------------------------------------------------------

void CPlayCtrl::OnSnapshot() {
  // Needs a handle on the selected slot and the main dialog. Success requires both the engine's
  // report and the file being on disk, and a success notice appears only when m_nSnapWarn is set.
  const VYXP_HANDLE h = H(m_slots.Current());
  if (h <= 0 || !g_pMainDlg) return;
  const std::string folder = g_pMainDlg->SnapFolder();
  vyx::MakeDirectories(folder);
  const std::string path = SnapshotPath(folder, std::time(nullptr));
  const bool ok = Engine().GetPicture(h, path.c_str()) != 0 && vyx::FileExists(path);
  if (!ok) Notice("抓拍失败！");
  else if (g_pMainDlg->m_nSnapWarn != 0) Notice("抓拍成功！");
}

// Captures the split view's screen area rather than asking the engine, so every pane is saved as
// drawn on screen.
void CPlayCtrl::OnWindowSnapshot() {
  const VYXP_HANDLE h = H(m_slots.Current());
  CDecSpliiterWnd* split = Split();
  if (h <= 0 || !g_pMainDlg || !split) return;
  const std::string folder = g_pMainDlg->SnapFolder();
  vyx::MakeDirectories(folder);
  const std::string path = SnapshotPath(folder, std::time(nullptr));
  const std::optional<vyx::Picture> pic = CopyScreenRect(split->GetWindowRect());
  // Nothing of the view on the desktop: no file, and the user is told.
  const bool ok = pic && vyx::WriteBmp24(path, pic->view());
  if (!ok) Notice("抓拍失败！");
  else if (g_pMainDlg->m_nSnapWarn != 0) Notice("抓拍成功！");
}

// OnClip, OnConvert and StartClip: playctrl_export.cpp.
