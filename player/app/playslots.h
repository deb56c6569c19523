#pragma once
// PlaySlots: the play bar's slot model, away from any window. Sixteen play
// slots, one per pane (handle, in-use flag, path, times, speed direction,
// paused flag), which one is current, whether time-synchronised play is on,
// and the rules the bar's buttons follow: which slots a button acts on (the
// current one, or every slot in use while play is synchronised), the speed,
// pause and seek rules, and the time window a synchronised slot must hold.
//
// Everything runs on the bar's thread except the engine's play callback,
// which reads only Handle() and Info().end (both atomic).
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

// The engine's play handle (the same type as the engine interface's; the bar
// checks that the two agree).
using PlayHandle = int32_t;

struct PlaySlotInfo {
  uint32_t start = 0;
  std::atomic<uint32_t> end{0};  // read by the engine's callback
  uint32_t hours = 0;
  uint32_t minutes = 0;
  uint32_t seconds = 0;
  uint32_t width = 704;
  uint32_t height = 576;
  uint32_t speedDir = 0;  // 0 normal, 1 faster, 2 slower
  uint32_t paused = 0;
  uint32_t blockStart = 0;
  uint32_t blockEnd = 0;
};

// A slot's speed direction.
enum class SpeedDir : uint32_t { Normal = 0, Faster = 1, Slower = 2 };

// The engine's speed steps, slowest to fastest; 0 is normal speed.
constexpr int kSlowestSpeedStep = -4;
constexpr int kFastestSpeedStep = 4;

// "-16" .. "16" for the speed steps -4..4, empty for any other value.
std::string PlaySpeedLabel(int step);
// Splits a number of seconds into the info's hours, minutes and seconds.
void SplitSeconds(uint32_t total, PlaySlotInfo& info);
// The position slider's maximum for a recording from start to end, `less`
// seconds short of end - start.
int SliderMax(uint32_t start, uint32_t end, int less);

class PlaySlots {
 public:
  static constexpr int kSlots = 16;
  static bool Valid(int slot) { return slot >= 0 && slot < kSlots; }

  // --- slots --------------------------------------------------------------
  PlayHandle Handle(int slot) const { return m_hPlay[Index(slot)].load(); }
  void SetHandle(int slot, PlayHandle h) { m_hPlay[Index(slot)].store(h); }
  // In use: from a successful open until the slot stops.
  bool InUse(int slot) const { return Valid(slot) && m_bInUse[Index(slot)] != 0; }
  void SetInUse(int slot, bool on) { m_bInUse[Index(slot)] = on ? 1 : 0; }
  int CountInUse() const;
  // Back to free: no handle, not in use (path and info stay until the next open).
  void Release(int slot);
  PlaySlotInfo& Info(int slot) { return m_info[Index(slot)]; }
  const PlaySlotInfo& Info(int slot) const { return m_info[Index(slot)]; }
  std::string& Path(int slot) { return m_strPath[Index(slot)]; }
  const std::string& Path(int slot) const { return m_strPath[Index(slot)]; }

  int Current() const { return m_nCurrent; }
  // Makes a valid slot current; false (and nothing changes) for any other.
  bool SetCurrent(int slot);

  // --- synchronised play ----------------------------------------------------
  // Time-synchronised play, the bar's own mode.
  bool TimeSync() const { return m_bTimeSync; }
  void SetTimeSync(bool on) { m_bTimeSync = on; }
  // Buttons act on every slot in use while either synchronised mode is on:
  // the bar's time sync or the main dialog's synchronised disk replay.
  bool Synced(bool diskReplay) const { return diskReplay || m_bTimeSync; }
  // Time sync means something only while two or more slots are open.
  bool TimeSyncHolds() const { return CountInUse() >= 2; }
  // The time-sync button is offered with two slots in use and no disk replay.
  bool SyncButtonAllowed(bool diskReplay) const { return TimeSyncHolds() && !diskReplay; }
  // A slot holds the synchronised time t when its recording encloses it
  // (both ends included).
  static bool Encloses(uint32_t start, uint32_t end, uint32_t t) { return start <= t && t <= end; }
  // A slot whose current time is `cur` is out of step with the time t: more
  // than a second off (the times are whole seconds, read a moment apart).
  static bool Drifted(uint32_t cur, uint32_t t) { return cur > t + 1 || t > cur + 1; }
  // The time a synchronised slot shows: its own (`own`, its last picture's),
  // or the shared time where that has run on past it within the recording
  // (the slot waits in a gap); `shared` 0 is none.
  static uint32_t TimeToShow(uint32_t own, uint32_t shared, uint32_t start, uint32_t end) {
    return shared > own && shared >= start && shared <= end ? shared : own;
  }

  // The target slots of a button: the current slot, or, when `synced`, every
  // slot in use, in slot order, each checked when the walk reaches it (so a
  // slot the action stops on the way is not visited). `f` takes the slot and
  // returns nothing, or false to end the walk there; the result is false when
  // the walk was ended early.
  template <class F>
  bool ForEachTarget(bool synced, F&& f) const {
    if (!synced) return Visit(f, m_nCurrent);
    for (int i = 0; i < kSlots; ++i)
      if (InUse(i) && !Visit(f, i)) return false;
    return true;
  }
  // Every slot in use, as the synchronised walk above.
  template <class F>
  bool ForEachInUse(F&& f) const {
    return ForEachTarget(true, std::forward<F>(f));
  }

  // --- pause ------------------------------------------------------------------
  // Flips a slot's paused flag; the result is the new flag.
  bool TogglePause(int slot);
  // Gives a slot the paused flag p; false when it had it already.
  bool SetPaused(int slot, bool p);
  bool Paused(int slot) const { return Info(slot).paused != 0; }
  // Clicking the position slider moves play only while the slot plays.
  bool ClickSeekAllowed(int slot) const { return !Paused(slot); }

  // --- speed --------------------------------------------------------------------
  // Each press of faster or slower is one speed step of the engine, through
  // normal speed; the direction follows the step reached.
  static SpeedDir DirOfStep(int step) {
    return step > 0 ? SpeedDir::Faster : step < 0 ? SpeedDir::Slower : SpeedDir::Normal;
  }
  void SetSpeedDir(int slot, SpeedDir dir) { Info(slot).speedDir = static_cast<uint32_t>(dir); }
  SpeedDir Speed(int slot) const { return static_cast<SpeedDir>(Info(slot).speedDir); }
  // Brings a slot at speed step `now` to `step`: `fast()` at most step - now
  // times, ending as soon as it answers `step`; or `slow()` now - step times.
  // Both return the engine's new step.
  template <class Fast, class Slow>
  static void MatchSpeed(int step, int now, Fast&& fast, Slow&& slow) {
    const int d = step - now;
    if (d > 0) {
      for (int k = 0; k < d; ++k)
        if (fast() == step) break;
    } else {
      for (int k = 0; k < -d; ++k) slow();
    }
  }

  // --- seeking ------------------------------------------------------------------
  // A seek of a slot to `seconds` from its start is made only when the slot
  // has a handle, the position is not negative and the slot is not paused.
  bool CanSeek(int slot, int seconds) const;
  // The engine time of a seek to `seconds` after `start`.
  static uint32_t SeekTime(uint32_t start, int seconds) { return start + static_cast<uint32_t>(seconds); }

  // --- end of play ---------------------------------------------------------------
  // The clock's end test: the slot has a handle and its end is at or before
  // its current time, `now(handle)` (asked only when there is a handle).
  template <class Now>
  bool EndReached(int slot, Now&& now) const {
    const PlayHandle h = Handle(slot);
    return h > 0 && Info(slot).end.load() <= now(h);
  }
  // The callback's end test (engine thread): the slot holds `h` and its end is
  // before `time`.
  bool CallbackEnd(int slot, PlayHandle h, uint32_t time) const;

 private:
  static size_t Index(int slot) { return static_cast<size_t>(slot); }
  template <class F>
  static bool Visit(F& f, int slot) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, int>, bool>) {
      return f(slot);
    } else {
      f(slot);
      return true;
    }
  }

  std::array<std::atomic<PlayHandle>, kSlots> m_hPlay{};
  std::array<int, kSlots> m_bInUse{};
  std::array<std::string, kSlots> m_strPath;
  std::array<PlaySlotInfo, kSlots> m_info;
  int m_nCurrent = 0;
  bool m_bTimeSync = false;
};
