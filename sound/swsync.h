#pragma once
// Small sync-object classes the block queue is built on: a critical section
// and a counting semaphore behind one Lock/Unlock shape.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/base/wintypes.h"

class CSWSyncObject {
 public:
  CSWSyncObject();
  virtual ~CSWSyncObject();
  CSWSyncObject(const CSWSyncObject&) = delete;
  CSWSyncObject& operator=(const CSWSyncObject&) = delete;

  // Waits up to ms milliseconds; true when the object was acquired in time.
  virtual bool Lock(DWORD ms) = 0;
  virtual bool Unlock(LONG count, LONG* previous);
  virtual bool Unlock() = 0;

 protected:
  char m_szName[256];
};

class CSWCriticalSection : public CSWSyncObject {
 public:
  bool Lock(DWORD ms = 0xFFFFFFFF) override;  // the time-out is ignored
  using CSWSyncObject::Unlock;
  bool Unlock() override;

 private:
  std::recursive_mutex m_cs;
};

class CSWSemaphore : public CSWSyncObject {
 public:
  // Initial count 0 and maximum 10000 unless told otherwise.
  explicit CSWSemaphore(LONG initial = 0, LONG maximum = 10000);
  bool Lock(DWORD ms) override;
  // Releases count; false (and nothing released) past the maximum.
  bool Unlock(LONG count, LONG* previous) override;
  bool Unlock() override { return Unlock(1, nullptr); }
  // Takes one count when one is available, without waiting.
  bool TryLock();
  LONG Count() const;

 private:
  mutable std::mutex m_m;
  std::condition_variable m_cv;
  LONG m_count;
  const LONG m_max;
};
