#pragma once
// SlotOpener: the opens of the play slots, each on a thread of its own, so
// that a disk that does not answer never holds up the window. An open reads
// the recording (header, index, first pictures) and the times and picture
// size the bar shows; the window's thread takes the result when the open
// tells it is done.
//
// An open the slot no longer wants (stopped, closed, opened again, the
// program ending) is dropped: it is never taken, what it opened is closed
// as soon as its read returns, and its thread goes to the process's reaper.
// No notice of a dropped open comes after Drop returns.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "player/app/playslots.h"

struct OpenResult {
  bool ok = false;
  PlayHandle handle = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

class SlotOpener {
 public:
  // Runs on the open's thread.
  using Open = std::function<OpenResult()>;
  // Closes what a dropped open opened (the open's thread or the caller's).
  using Close = std::function<void(PlayHandle)>;
  // The open of `slot` numbered `ticket` has its result (the open's thread).
  using Done = std::function<void(int slot, uint64_t ticket)>;

  SlotOpener(Close close, Done done);
  // Drops every open under way.
  ~SlotOpener();
  SlotOpener(const SlotOpener&) = delete;
  SlotOpener& operator=(const SlotOpener&) = delete;

  // Starts an open of a valid slot, after dropping the one under way there;
  // the result is its ticket.
  uint64_t Start(int slot, Open open);
  bool Opening(int slot) const;
  bool AnyOpening() const;
  // The result of the slot's open `ticket` once it is done; nothing while it
  // runs, or when that open was dropped or replaced.
  std::optional<OpenResult> Take(int slot, uint64_t ticket);
  // Drops the slot's open; false when none was under way.
  bool Drop(int slot);
  void DropAll();

 private:
  struct Job;
  struct Slot {
    uint64_t ticket = 0;
    std::shared_ptr<Job> job;
    std::thread thread;
  };

  Close close_;
  Done done_;
  uint64_t lastTicket_ = 0;
  std::array<Slot, PlaySlots::kSlots> slots_;
};
