#pragma once
// The worker thread of a channel. It runs its procedure while the running
// flag is set; Stop clears the flag and joins. Every wait inside a procedure
// is bounded, so a stop ends within one wait; nothing is ever killed.
#include <atomic>
#include <functional>
#include <thread>

class SoundWorker {
 public:
  SoundWorker() = default;
  ~SoundWorker() { Stop(); }
  SoundWorker(const SoundWorker&) = delete;
  SoundWorker& operator=(const SoundWorker&) = delete;

  // Starts the thread when none exists; proc is called once and loops while
  // Running().
  void Start(std::function<void()> proc) {
    if (m_thread.joinable()) return;
    m_running.store(true);
    m_thread = std::thread(std::move(proc));
  }
  void Stop() {
    m_running.store(false);
    if (m_thread.joinable()) m_thread.join();
  }
  bool Running() const { return m_running.load(); }
  const std::atomic<bool>* RunningFlag() const { return &m_running; }

 private:
  std::atomic<bool> m_running{false};
  std::thread m_thread;
};
