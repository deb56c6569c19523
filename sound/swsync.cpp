/*
 * Implements the sync objects with standard mutexes. The critical section wraps a recursive mutex
 * and ignores time-outs. The semaphore keeps its count under a mutex, and a condition variable
 * wakes waiters.
 */
#include "sound/swsync.h"

#include <chrono>
#include <cstring>

CSWSyncObject::CSWSyncObject() { std::memset(m_szName, 0, sizeof m_szName); }
CSWSyncObject::~CSWSyncObject() = default;
bool CSWSyncObject::Unlock(LONG, LONG*) { return true; }

bool CSWCriticalSection::Lock(DWORD) {
  m_cs.lock();
  return true;
}

bool CSWCriticalSection::Unlock() {
  m_cs.unlock();
  return true;
}

CSWSemaphore::CSWSemaphore(LONG initial, LONG maximum) : m_count(initial), m_max(maximum) {}

bool CSWSemaphore::Lock(DWORD ms) {
  std::unique_lock<std::mutex> lk(m_m);
  auto ready = [&] { return m_count > 0; };
  // 0xFFFFFFFF waits with no limit; any other value waits up to that many milliseconds.
  if (ms == 0xFFFFFFFF) m_cv.wait(lk, ready);
  else if (!m_cv.wait_for(lk, std::chrono::milliseconds(ms), ready)) return false;
  --m_count;
  return true;
}

bool CSWSemaphore::Unlock(LONG count, LONG* previous) {
  {
    std::lock_guard<std::mutex> lk(m_m);
    // A non-positive count, or a release past the maximum, fails and leaves the count unchanged.
    if (count <= 0 || m_count + count > m_max) return false;
    if (previous) *previous = m_count;
    m_count += count;
  }
  // A release of one wakes one waiter; a larger release wakes all of them.
  if (count == 1) m_cv.notify_one();
  else m_cv.notify_all();
  return true;
}

bool CSWSemaphore::TryLock() {
  std::lock_guard<std::mutex> lk(m_m);
  if (m_count <= 0) return false;
  --m_count;
  return true;
}

LONG CSWSemaphore::Count() const {
  std::lock_guard<std::mutex> lk(m_m);
  return m_count;
}
