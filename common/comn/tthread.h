#pragma once
// Common utilities: a worker-thread base, a manual-reset event, a critical
// section with its scoped lock, a growable byte buffer, a millisecond stop
// watch, the wall clock and the 1024-byte debug log line.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/sync.h"

namespace comn {

// Worker thread base. run() must poll isStopRequested() (or be woken through
// interrupt()) and return; stop() only asks.
class Thread {
 public:
  Thread();
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool start();
  bool isRunning() const;
  void stop();
  // Waits for the thread's end; ms < 0 waits forever. True when it ended.
  bool join(int ms);
  void stopAndWait();

  void setStackSize(uint32_t bytes) { m_stackSize = bytes; }
  uint32_t threadId() const { return m_threadId.load(); }
  int exitCode() const { return m_exitCode.load(); }
  bool isStopRequested() const { return m_stop.load() != 0; }

 protected:
  virtual int run() = 0;
  virtual bool startup() { return true; }
  virtual void cleanup() {}
  virtual void interrupt() {}

 private:
  void procedure();

  uint32_t m_stackSize = 0;
  std::atomic<uint32_t> m_threadId{0};
  std::atomic<bool> m_running{false};  // "the handle is set"
  std::atomic<int> m_stop{0};
  std::atomic<int> m_exitCode{0};
  std::thread m_thread;
  std::mutex m_doneMutex;
  std::condition_variable m_doneCv;
};

// An event that must be created before use; a successful wait resets it, so
// one set() releases one successful wait (platform/base's auto-reset event,
// behind a handle that close() drops while waiters keep theirs).
class Event {
 public:
  Event() = default;
  ~Event() { close(); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool create();
  void close();
  bool set();
  void reset();
  // ms -1 waits forever; true when signalled within the time (then reset).
  bool wait(int ms);
  bool isCreated() const;

 private:
  std::shared_ptr<vyx::Event> handle() const;
  std::shared_ptr<vyx::Event> m_state;
  mutable std::mutex m_handleMutex;
};

// Re-enters on the owning thread (platform/base's critical section).
using CriticalSection = vyx::CriticalSection;

class AutoLock {
 public:
  explicit AutoLock(CriticalSection* cs) : m_held(false), m_cs(cs) {
    if (m_cs) {
      m_cs->enter();
      m_held = true;
    }
  }
  ~AutoLock() { unlock(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;
  void unlock() {
    if (m_held) {
      m_cs->leave();
      m_held = false;
    }
  }

 private:
  bool m_held;
  CriticalSection* m_cs;
};

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { clear(); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  bool reserve(size_t n);
  bool ensureFree(size_t len);
  void compact();
  size_t free() const { return m_capacity - m_writePos; }
  uint8_t* writePtr() { return m_data + m_writePos; }
  uint8_t* data() { return m_data; }
  const uint8_t* data() const { return m_data; }
  size_t capacity() const { return m_capacity; }
  size_t readPos() const { return m_readPos; }
  size_t writePos() const { return m_writePos; }
  void setReadPos(size_t p) { m_readPos = p <= m_writePos ? p : m_writePos; }
  void setWritePos(size_t p) { m_writePos = p <= m_capacity ? p : m_capacity; }
  void clear();

 private:
  uint8_t* m_data = nullptr;
  size_t m_capacity = 0;
  size_t m_readPos = 0;
  size_t m_writePos = 0;
  size_t m_growStep = 1024;
};

// A reading of a clock: seconds and microseconds since 1970-01-01 UTC (or,
// with the multimedia clock, since an arbitrary origin).
struct TimeReading {
  int64_t seconds;
  int64_t micros;
};
TimeReading now(int clockFlag);

class StopWatch {
 public:
  explicit StopWatch(int clockFlag = 0);
  void reset();
  int elapsed() const;

 private:
  int64_t m_startSec = 0;
  int64_t m_startMs = 0;
  int m_clock = 0;
};

// Wall clock value: seconds since 1970-01-01 UTC and milliseconds 0..999.
class WallClock {
 public:
  WallClock() = default;
  WallClock(int64_t seconds, int64_t ms) : m_seconds(seconds), m_ms(ms) {}
  explicit WallClock(const std::tm& localTime);
  static WallClock current();
  int64_t getTimeStamp() const { return m_seconds * 1000 + m_ms; }
  int64_t diffMs(const WallClock& other) const { return (m_seconds - other.m_seconds) * 1000 + m_ms - other.m_ms; }
  std::string toString(bool withMs = true) const;
  int64_t seconds() const { return m_seconds; }
  int64_t milliseconds() const { return m_ms; }

 private:
  int64_t m_seconds = 0;
  int64_t m_ms = 0;
};

// printf-style line of at most 1024 bytes to the debug output.
void debugLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace comn
