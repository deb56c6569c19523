/*
 * Implements the comn utilities. Thread wraps a std::thread: start() clears the stop flag, sets
 * m_running and launches procedure(). procedure() runs startup, run and cleanup, then clears
 * m_running under m_doneMutex and notifies m_doneCv, which join() waits on before reaping the
 * std::thread. Event forwards to a shared vyx::Event whose pointer is copied under a mutex, so
 * close() can drop it while a caller finishes with its copy. ByteBuffer keeps read and write
 * positions in one array and compacts or reallocates in ensureFree().
 */
#include "common/comn/tthread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/base/clock.h"
#include "platform/base/debuglog.h"

namespace comn {

Thread::Thread() = default;

// A subclass must have ended the thread before this runs, as the test Worker does with
// stopAndWait().
Thread::~Thread() {
  if (isRunning()) OutputDebugStringA("isRunning() == false");
  assert(!isRunning() && "isRunning() == false");
  if (m_thread.joinable()) m_thread.join();
}

bool Thread::start() {
  if (isRunning()) return false;
  if (m_thread.joinable()) m_thread.join();  // the last run has ended: reap it
  m_stop.store(0);
  // Set before launching, so isRunning() is already true when start() returns and an early join()
  // waits instead of returning.
  m_running.store(true);
  try {
    // std::thread takes no stack size; the default is ample for our workers.
    m_thread = std::thread([this] { procedure(); });
  } catch (...) {
    // If std::thread throws on creation, the object goes back to not running, so start() can be
    // tried again.
    m_running.store(false);
    return false;
  }
  return true;
}

bool Thread::isRunning() const { return m_running.load(); }

void Thread::stop() {
  // The flag is set before interrupt() so that a run() woken by it already sees isStopRequested().
  m_stop.exchange(1);
  interrupt();
}

bool Thread::join(int ms) {
  if (!isRunning()) {
    // The thread calling join on itself skips the join, because std::thread::join on its own
    // thread throws.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    return true;
  }
  if (m_thread.get_id() == std::this_thread::get_id()) return false;  // cannot wait for itself
  // m_running is checked under the same mutex that procedure() clears it under, so its notify
  // cannot slip between the check and the wait.
  std::unique_lock<std::mutex> lk(m_doneMutex);
  if (ms < 0) {
    m_doneCv.wait(lk, [&] { return !m_running.load(); });
  } else if (!m_doneCv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return !m_running.load(); })) {
    return false;
  }
  lk.unlock();
  if (m_thread.joinable()) m_thread.join();
  return true;
}

void Thread::stopAndWait() {
  stop();
  join(-1);
}

void Thread::procedure() {
  m_threadId.store(static_cast<uint32_t>(::syscall(SYS_gettid)));
  int code = 0;
  // If stop() came before the thread got here, startup, run and cleanup are all skipped and the
  // exit code stays 0.
  if (m_stop.load() == 0) {
    if (startup()) {
      code = run();
    } else {
      code = 1;
    }
    cleanup();
  }
  m_exitCode.store(code);
  m_threadId.store(0);
  {
    std::lock_guard<std::mutex> lk(m_doneMutex);
    m_running.store(false);
  }
  m_doneCv.notify_all();
}

bool Event::create() {
  std::lock_guard<std::mutex> lk(m_handleMutex);
  // Calling create() again keeps the existing event, so waiters holding it are unaffected.
  if (!m_state) m_state = std::make_shared<vyx::Event>(false, false);
  return true;
}

void Event::close() {
  std::lock_guard<std::mutex> lk(m_handleMutex);
  m_state.reset();
}

bool Event::isCreated() const {
  std::lock_guard<std::mutex> lk(m_handleMutex);
  return static_cast<bool>(m_state);
}

std::shared_ptr<vyx::Event> Event::handle() const {
  std::lock_guard<std::mutex> lk(m_handleMutex);
  return m_state;
}

bool Event::set() {
  // Working on a copied pointer lets a concurrent close() drop the member without freeing the
  // event under this call.
  std::shared_ptr<vyx::Event> s = handle();
  if (!s) return false;
  s->set();
  return true;
}

void Event::reset() {
  if (std::shared_ptr<vyx::Event> s = handle()) s->reset();
}

bool Event::wait(int ms) {
  std::shared_ptr<vyx::Event> s = handle();
  return s && s->wait(ms < 0 ? vyx::kInfinite : static_cast<uint32_t>(ms));
}

bool Event::pacedWait(int ms) {
  std::shared_ptr<vyx::Event> s = handle();
  // A negative pace is clamped to 0.
  return s && s->pacedWait(static_cast<uint32_t>(ms < 0 ? 0 : ms));
}

bool ByteBuffer::reserve(size_t n) {
  // When n exceeds capacity it also exceeds the write position, so n - m_writePos cannot wrap.
  if (m_capacity >= n) return true;
  return ensureFree(n - m_writePos);
}

bool ByteBuffer::ensureFree(size_t len) {
  if (len == 0) return true;
  if (m_capacity >= m_writePos + len) return true;
  if (!m_data) {
    // The first allocation is exactly len bytes, zero-filled.
    uint8_t* p = new (std::nothrow) uint8_t[len]();
    if (!p) return false;
    m_data = p;
    m_capacity = len;
    m_readPos = m_writePos = 0;
    return true;
  }
  // Example: capacity 10, read position 6, write position 10, len 5 gives 16 >= 15, so compacting
  // alone makes room.
  if (m_capacity + m_readPos >= m_writePos + len) {
    compact();
    return true;
  }
  // The new size adds the grow step to the write position and len. Only the unread bytes are then
  // copied to the front.
  size_t size = m_writePos + len + m_growStep;
  uint8_t* p = new (std::nothrow) uint8_t[size]();
  if (!p) return false;
  std::memcpy(p, m_data + m_readPos, m_writePos - m_readPos);
  delete[] m_data;
  m_data = p;
  m_capacity = size;
  m_writePos -= m_readPos;
  m_readPos = 0;
  return true;
}

void ByteBuffer::compact() {
  if (m_readPos == 0) return;
  std::memmove(m_data, m_data + m_readPos, m_writePos - m_readPos);
  m_writePos -= m_readPos;
  m_readPos = 0;
}

void ByteBuffer::clear() {
  delete[] m_data;
  m_data = nullptr;
  m_capacity = m_readPos = m_writePos = 0;
}

TimeReading now(int clockFlag) {
  if (clockFlag) {
    int64_t t = timeGetTime();
    // timeGetTime counts milliseconds. For example, 12345 becomes 12 s and 345000 µs.
    return {t / 1000, (t % 1000) * 1000};
  }
  int64_t us = vyx::WallTimeUs();
  return {us / 1000000, us % 1000000};
}

StopWatch::StopWatch(int clockFlag) : m_clock(clockFlag) { reset(); }

void StopWatch::reset() {
  TimeReading r = now(m_clock);
  m_startSec = r.seconds;
  m_startMs = r.micros / 1000;
}

int StopWatch::elapsed() const {
  TimeReading r = now(m_clock);
  // Example: a start at 5 s 900 ms and a reading at 6 s 200 ms give 1000 + 200 - 900 = 300 ms.
  return static_cast<int>((r.seconds - m_startSec) * 1000 + r.micros / 1000 - m_startMs);
}

WallClock::WallClock(const std::tm& localTime) {
  std::tm t = localTime;
  // mktime reads the fields as local time. The milliseconds start at 0.
  m_seconds = static_cast<int64_t>(std::mktime(&t));
  m_ms = 0;
}

WallClock WallClock::current() {
  TimeReading r = now(0);
  return WallClock(r.seconds, r.micros / 1000);
}

std::string WallClock::toString(bool withMs) const {
  std::time_t t = static_cast<std::time_t>(m_seconds);
  std::tm tm{};
  // localtime_r fills the caller's tm instead of shared static storage.
  localtime_r(&t, &tm);
  char buf[64];
  if (withMs)
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d.%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(m_ms));
  else
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void debugLog(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  // n is the full formatted length, but at most 1023 characters are kept. A negative n means a
  // formatting error, and nothing is logged.
  int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  OutputDebugStringA(buf);
}

}  // namespace comn
