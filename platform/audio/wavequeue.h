#pragma once
// What every wave backend shares. WaveQueue: the buffers a device holds, in
// the order given, under the device lock, and their hand-back ("done" marks,
// then the callback, never under the lock). WaveWorker: for a backend that
// plays or records on a thread of its own, that thread's loop of taking the
// oldest buffer, working on it and handing it back, and the waits of Reset
// and Close for the buffer in hand.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/audio/waveio.h"

namespace vyx::audio {

class WaveQueue {
 public:
  explicit WaveQueue(WaveProc proc) : proc_(std::move(proc)) {}

  // Queues h: not done, queued, and for an input buffer no bytes recorded.
  // kErrInvalid for no buffer or a closed device. `alsoLocked` runs under the
  // lock once h is queued.
  int Add(WaveHeader* h, bool input, const std::function<void()>& alsoLocked = {});
  // Marks h handed back and runs the callback; call without the lock.
  void HandBack(WaveHeader* h) const;
  void HandBack(const std::deque<WaveHeader*>& hs) const;

 protected:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::deque<WaveHeader*> q_;
  bool closed_ = false;

 private:
  const WaveProc proc_;
};

// A derived device stops the thread (StopThread) before it goes: the thread
// calls the device's own rules.
class WaveWorker : public WaveQueue {
 protected:
  // The thread's rules, asked under the lock: whether it may take the next
  // buffer (and go on with the one in hand), and whether a buffer it has
  // worked on may be handed back.
  virtual bool Ready() const = 0;
  virtual bool MayHandBack() const { return true; }
  // Works on h without the lock; true when h is finished (handed back unless
  // a reset took it meanwhile), false when it stays queued.
  virtual bool Work(WaveHeader* h) = 0;

  // `callbackBeforeIdle`: the thread counts as idle only once h's callback
  // has returned (a reset then hands back the rest after it); otherwise as
  // soon as h is off the queue, so that a callback may itself wait for a
  // thread that is stopping the device.
  WaveWorker(WaveProc proc, bool callbackBeforeIdle);
  ~WaveWorker() = default;
  void StartThread();
  // Under the lock from the thread's side: Ready() and the device is open.
  bool KeepWorking() const;
  // Runs `stop` under the lock (it must make Ready() false), waits for the
  // buffer in hand, takes every queued buffer, runs `resume` under the lock
  // and hands the taken buffers back on this thread.
  void Flush(const std::function<void()>& stop, const std::function<void()>& resume = {});
  // Waits under lk for the buffer in hand.
  void WaitIdle(std::unique_lock<std::mutex>& lk);
  // Closes the queue and joins the thread.
  void StopThread();

 private:
  void Loop();
  const bool callbackBeforeIdle_;
  std::condition_variable idle_;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace vyx::audio
