#pragma once
// The module lock of the camera client and the stream player. Its read and
// write entries take the same exclusive event, so every holder excludes every
// other. Each holder records the source file and line of its entry; a waiter
// that has waited a whole round logs who holds the lock, then waits again.
#include <atomic>
#include <cstdio>

#include "platform/base/debuglog.h"
#include "platform/base/sync.h"

class SWMRG {
 public:
  // Length of one wait round in ms; tests shorten it to see the holder line.
  static std::atomic<uint32_t>& WaitRoundMs() {
    static std::atomic<uint32_t> round{30000};
    return round;
  }

  SWMRG() : m_event(false, true) {}
  SWMRG(const SWMRG&) = delete;
  SWMRG& operator=(const SWMRG&) = delete;

  int EnterRead(const char* file, int line) {
    Enter(file, line);
    return 0;
  }
  void EnterWrite(const char* file, int line) { Enter(file, line); }
  void Leave() {
    m_holderFile.store("no");
    m_holderLine.store(0);
    m_event.set();
  }

  const char* HolderFile() const { return m_holderFile.load(); }
  int HolderLine() const { return m_holderLine.load(); }

 private:
  void Enter(const char* file, int line) {
    while (!m_event.pacedWait(WaitRoundMs().load())) {
      char buf[200];
      std::snprintf(buf, sizeof(buf), "timeout_file = %s,line = %d\n", m_holderFile.load(), m_holderLine.load());
      OutputDebugStringA(buf);
    }
    m_holderFile.store(file);
    m_holderLine.store(line);
  }

  vyx::Event m_event;  // auto-reset, created signalled (free)
  // Diagnostics only: read by waiters without further synchronisation.
  std::atomic<const char*> m_holderFile{"no"};
  std::atomic<int> m_holderLine{0};
};

// Scoped holder of an SWMRG, for the common case of one operation.
class SWMRGHold {
 public:
  SWMRGHold(SWMRG& lock, const char* file, int line) : m_lock(lock) { m_lock.EnterWrite(file, line); }
  ~SWMRGHold() { m_lock.Leave(); }
  SWMRGHold(const SWMRGHold&) = delete;
  SWMRGHold& operator=(const SWMRGHold&) = delete;

 private:
  SWMRG& m_lock;
};
