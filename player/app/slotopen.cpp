#include "player/app/slotopen.h"

#include <mutex>
#include <utility>

#include "platform/base/reaper.h"

struct SlotOpener::Job {
  std::mutex m;
  bool finished = false;
  bool dropped = false;
  OpenResult result;
};

SlotOpener::SlotOpener(Close close, Done done) : close_(std::move(close)), done_(std::move(done)) {}

SlotOpener::~SlotOpener() { DropAll(); }

uint64_t SlotOpener::Start(int slot, Open open) {
  Drop(slot);
  Slot& s = slots_[static_cast<size_t>(slot)];
  s.ticket = ++lastTicket_;
  s.job = std::make_shared<Job>();
  // The thread keeps its own copies: it may outlive the opener.
  s.thread = std::thread([job = s.job, open = std::move(open), close = close_, done = done_, slot,
                          ticket = s.ticket] {
    OpenResult r = open();
    bool dropped = false;
    {
      std::lock_guard<std::mutex> lock(job->m);
      job->finished = true;
      job->result = r;
      dropped = job->dropped;
    }
    // Told under no lock: a Drop that finds the job finished joins this
    // thread, so no notice comes after Drop returns.
    if (dropped) {
      if (r.ok && r.handle > 0) close(r.handle);
    } else {
      done(slot, ticket);
    }
  });
  return s.ticket;
}

bool SlotOpener::Opening(int slot) const {
  return PlaySlots::Valid(slot) && slots_[static_cast<size_t>(slot)].job != nullptr;
}

bool SlotOpener::AnyOpening() const {
  for (const Slot& s : slots_)
    if (s.job) return true;
  return false;
}

std::optional<OpenResult> SlotOpener::Take(int slot, uint64_t ticket) {
  if (!Opening(slot)) return std::nullopt;
  Slot& s = slots_[static_cast<size_t>(slot)];
  if (s.ticket != ticket) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(s.job->m);
    if (!s.job->finished) return std::nullopt;
  }
  // Finished: the thread has at most its notice left to send.
  s.thread.join();
  OpenResult r = s.job->result;
  s.job.reset();
  return r;
}

bool SlotOpener::Drop(int slot) {
  if (!Opening(slot)) return false;
  Slot& s = slots_[static_cast<size_t>(slot)];
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(s.job->m);
    finished = s.job->finished;
    if (!finished) s.job->dropped = true;
  }
  if (finished) {
    // Its read returned: the result is closed here, its notice (sent or
    // about to be) finds no open to take.
    s.thread.join();
    if (s.job->result.ok && s.job->result.handle > 0) close_(s.job->result.handle);
  } else {
    vyx::Reaper::Process().Adopt(std::move(s.thread), s.job);
  }
  s.job.reset();
  s.thread = std::thread();
  return true;
}

void SlotOpener::DropAll() {
  for (int i = 0; i < PlaySlots::kSlots; ++i) Drop(i);
}
