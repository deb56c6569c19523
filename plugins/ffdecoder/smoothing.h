#pragma once
// Stream smoothing: queued video units decoded by a pacing thread at the
// rhythm of their timestamps, with waits stretched or shortened by how full
// the queue is. The controllers and pacers are plain state machines over
// numbers so they can be checked against tables; SmoothingFilter runs them
// on its thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "plugins/ffdecoder/framepool.h"
#include "platform/base/sync.h"

namespace ffdec {

// ---- H.264 plug-in ---------------------------------------------------------

struct Tuning98 {
  int j0 = 0;           // frame rate as last given
  int jitterCount = 0;  // target queue length
  int lowMark = 0;      // jitterCount / 5
  int highBand = 0;     // 5 * jitterCount
  bool smooth = true;   // SmoothFirst is 0 or missing
};

struct Controller98 {
  int state = 0;
  int counter = 0;
  // One run with gap G (ms between timestamps), N entries before the pop,
  // lateness A, elapsed D and previous count C; returns the wait W in ms.
  int run(int gap, int n, int a, int d, int c, const Tuning98& t);
};

struct Pacer98 {
  int A = 0;  // accumulated lateness (ms)
  int P = 0;  // previous timestamp mod 1000
  int C = 0;  // previous queue count
  Controller98 controller;

  // After a popped unit was decoded: n entries before the pop, d ms elapsed
  // since the stamp taken before the pop. Returns the wait in ms (0: none).
  int afterUnit(uint64_t timestamp, int n, int d, const Tuning98& t, double speed, bool fileMode);
  // A pop that found nothing.
  void nothingPopped() { P = 0; }
};

// ---- HEVC plug-in ----------------------------------------------------------

struct Tuning99 {
  int j0 = 25;
  int lowMark = 5;
  int midMark = 12;
  int highBand = 100;
  void retune(int rate) {
    j0 = rate;
    lowMark = j0 / 5;
    midMark = j0 / 2;
    highBand = j0 * 4;
  }
};

struct Controller99 {
  int state = 0;
  int counter = 0;
  // Runs with lateness a > 0 and q queued units; returns the wait before the
  // speed division. *clearQueue is set when a stream-mode queue must be emptied.
  int run(int a, int q, const Tuning99& t, bool fileMode, bool* clearQueue, const void* owner);
};

struct Pacer99 {
  int A = 0;
  uint64_t previous = 0;
  Controller99 controller;
  // After a unit was decoded, elapsed ms since the stamp after the pop, q
  // units still queued. Returns the wait in ms (0: none).
  int afterUnit(uint64_t timestamp, int elapsed, int q, const Tuning99& t, double speed, bool fileMode,
                bool* clearQueue, const void* owner);
};

// ---- queue -------------------------------------------------------------------

struct QueueEntry {
  uint8_t* data = nullptr;
  uint32_t length = 0;
  int type = 0;
  uint64_t timestamp = 0;
};

// Entries in arrival order; their bytes live in the arena. Push and pop take
// the entries lock and the arena lock one after the other; clear takes the
// entries lock, then the arena lock.
class FrameQueue {
 public:
  bool createArena(uint32_t size);
  bool arenaReady() const;
  // Largest unit the arena can ever hold.
  uint32_t maxUnit() const;
  bool push(const uint8_t* data, uint32_t length, int type, uint64_t timestamp);
  // Takes the front entry; waits up to waitMs when empty. Returns the number
  // of entries before the removal, 0 when none came.
  int pop(QueueEntry* out, uint32_t waitMs);
  void release(const QueueEntry& e);
  void clear();
  int size() const;
  // Wakes a waiting pop once.
  void wake();
  void destroy();

 private:
  mutable std::mutex entriesLock_;
  std::condition_variable cv_;
  int wakeups_ = 0;
  std::deque<QueueEntry> entries_;
  mutable std::mutex arenaLock_;
  FramePool pool_;
};

// The pacing thread with its queue.
class SmoothingFilter {
 public:
  using Dispatch = std::function<void(const uint8_t* data, uint32_t length, int type, uint64_t timestamp)>;
  static constexpr uint32_t kArena98 = 921600;
  static constexpr uint32_t kArena99 = 4194304;

  // hevc selects the HEVC plug-in's behaviour; iniPath is the plug-in's INI
  // file (empty: none).
  SmoothingFilter(bool hevc, std::string iniPath, Dispatch dispatch, const void* owner);
  ~SmoothingFilter();
  SmoothingFilter(const SmoothingFilter&) = delete;
  SmoothingFilter& operator=(const SmoothingFilter&) = delete;

  // Allocates the arena and starts the thread; false when already started.
  bool start();
  // Stops and joins the thread.
  void stop();
  bool running() const { return thread_.joinable(); }

  // Queues a unit (or decodes it at once, see the .cpp); the result is what
  // the player answers.
  bool enqueue(const uint8_t* data, uint32_t length, int type, uint64_t timestamp);
  void retune(int rate);
  void clear() { queue_.clear(); }
  int queued() const { return queue_.size(); }

  void setPaused(bool p);
  void setSpeed(double s) { speed_ = s; }
  void setFileMode(bool f) { fileMode_ = f; }
  bool fileMode() const { return fileMode_; }
  Tuning98 tuning98() const;
  Tuning99 tuning99() const;

 private:
  void run();
  void run98();
  void run99();
  void waitEvent(uint32_t ms);
  int64_t now();

  const bool hevc_;
  const std::string ini_;
  Dispatch dispatch_;
  const void* owner_;
  FrameQueue queue_;
  vyx::Event event_{true, false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<double> speed_{1.0};
  std::atomic<bool> fileMode_{false};
  mutable std::mutex tuneLock_;
  Tuning98 t98_;
  Tuning99 t99_;
  std::mutex stopLock_;
  std::condition_variable stopCv_;
  std::thread thread_;
};

}  // namespace ffdec
