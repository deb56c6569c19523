/*
 * Holds the out-of-line rules of PlaySlots: the speed label table, splitting seconds into clock
 * fields, the slider range, in-use counting, pause flags, and the seek and callback end tests.
 */
#include "player/app/playslots.h"

std::string PlaySpeedLabel(int step) {
  static const char* const kLabels[] = {"-16", "-8", "-4", "-2", "1", "2", "4", "8", "16"};
  // Step -4 maps to index 0 and step 4 to index 8, so step 1 gives "2".
  return step >= kSlowestSpeedStep && step <= kFastestSpeedStep ? kLabels[step - kSlowestSpeedStep] : "";
}

void SplitSeconds(uint32_t total, PlaySlotInfo& info) {
  info.hours = total / 3600;
  info.minutes = (total % 3600) / 60;
  info.seconds = total % 60;
}

int SliderMax(uint32_t start, uint32_t end, int less) {
  // The subtraction runs in 64 bits, so an end before the start goes negative instead of wrapping:
  // start 100, end 90, less 0 gives -10.
  return static_cast<int>(static_cast<int64_t>(end) - static_cast<int64_t>(start) - less);
}

int PlaySlots::CountInUse() const {
  int n = 0;
  for (int v : m_bInUse) n += v ? 1 : 0;
  return n;
}

void PlaySlots::Release(int slot) {
  SetHandle(slot, 0);
  SetInUse(slot, false);
}

bool PlaySlots::SetCurrent(int slot) {
  if (!Valid(slot)) return false;
  m_nCurrent = slot;
  return true;
}

bool PlaySlots::TogglePause(int slot) {
  PlaySlotInfo& info = Info(slot);
  info.paused = info.paused ? 0 : 1;
  return info.paused != 0;
}

bool PlaySlots::SetPaused(int slot, bool p) {
  PlaySlotInfo& info = Info(slot);
  if ((info.paused != 0) == p) return false;
  info.paused = p ? 1 : 0;
  return true;
}

bool PlaySlots::CanSeek(int slot, int seconds) const {
  return Valid(slot) && Handle(slot) >= 1 && seconds >= 0 && !Paused(slot);
}

bool PlaySlots::CallbackEnd(int slot, PlayHandle h, uint32_t time) const {
  return Handle(slot) == h && Info(slot).end.load() < time;
}
