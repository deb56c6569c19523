/*
 * Implements the buffer queue shared by the wave devices and a worker thread that drains it. Add
 * and HandBack keep a header's queued and done flags in step with its place in the queue, and the
 * callers shown here run the callback only after releasing the lock. WaveWorker's Loop takes the
 * front buffer, runs Work outside the lock, and pops it only if a reset has not taken it
 * meanwhile. Flush stops the device, waits for Loop to go idle, then hands the whole queue back.
 */
#include "platform/audio/wavequeue.h"

namespace vyx::audio {

// A null header, null data or a closed queue gives kErrInvalid and leaves the header untouched.
// For input, bytesRecorded is zeroed so that a reused buffer reports no stale bytes. Waiters on
// changed_ are woken only after the lock is dropped.
int WaveQueue::Add(WaveHeader* h, bool input, const std::function<void()>& alsoLocked) {
  if (!h || !h->data) return kErrInvalid;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (closed_) return kErrInvalid;
    h->done = false;
    h->queued = true;
    if (input) h->bytesRecorded = 0;
    q_.push_back(h);
    if (alsoLocked) alsoLocked();
  }
  changed_.notify_all();
  return kOk;
}

void WaveQueue::HandBack(WaveHeader* h) const {
  h->queued = false;
  h->done = true;
  if (proc_) proc_(h);
}

void WaveQueue::HandBack(const std::deque<WaveHeader*>& hs) const {
  for (WaveHeader* h : hs) HandBack(h);
}

WaveWorker::WaveWorker(WaveProc proc, bool callbackBeforeIdle)
    : WaveQueue(std::move(proc)), callbackBeforeIdle_(callbackBeforeIdle) {}

void WaveWorker::StartThread() {
  thread_ = std::thread([this] { Loop(); });
}

bool WaveWorker::KeepWorking() const {
  std::lock_guard<std::mutex> lk(mu_);
  return Ready() && !closed_;
}

void WaveWorker::WaitIdle(std::unique_lock<std::mutex>& lk) {
  idle_.wait(lk, [&] { return !busy_; });
}

void WaveWorker::Flush(const std::function<void()>& stop, const std::function<void()>& resume) {
  std::deque<WaveHeader*> gone;
  {
    std::unique_lock<std::mutex> lk(mu_);
    // Waiting for idle before the swap keeps Loop from popping its buffer out of a queue that
    // Flush is emptying.
    stop();
    changed_.notify_all();
    WaitIdle(lk);
    gone.swap(q_);
    if (resume) resume();
  }
  HandBack(gone);
}

void WaveWorker::StopThread() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    closed_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void WaveWorker::Loop() {
  for (;;) {
    WaveHeader* h = nullptr;
    {
      std::unique_lock<std::mutex> lk(mu_);
      changed_.wait(lk, [&] { return closed_ || (!q_.empty() && Ready()); });
      if (closed_) return;
      h = q_.front();
      busy_ = true;
    }
    const bool finished = Work(h);
    bool handBack = false;
    {
      std::lock_guard<std::mutex> lk(mu_);
      // A reset takes the buffer with the rest of the queue.
      if (finished && MayHandBack() && !q_.empty() && q_.front() == h) {
        q_.pop_front();
        handBack = true;
      }
      // With callbackBeforeIdle_ set, busy_ stays true until the callback has run, so a Flush
      // blocked in WaitIdle returns only after that callback has finished.
      if (!callbackBeforeIdle_) busy_ = false;
    }
    if (!callbackBeforeIdle_) idle_.notify_all();
    if (handBack) HandBack(h);
    if (callbackBeforeIdle_) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        busy_ = false;
      }
      idle_.notify_all();
    }
  }
}

}  // namespace vyx::audio
