#pragma once
// The lock pair: a critical section owned by the object whose data it guards,
// and a guard made on the stack that enters it on Lock() and leaves it when
// the guard goes out of scope.
#include "platform/base/sync.h"

class CVYXCriticalSection {
 public:
  CVYXCriticalSection();
  virtual ~CVYXCriticalSection();
  CVYXCriticalSection(const CVYXCriticalSection&) = delete;
  CVYXCriticalSection& operator=(const CVYXCriticalSection&) = delete;

  // Enters the section; 0, or -1 when entering failed.
  int Lock();
  // Enters the section only when no other thread holds it; true when entered.
  bool TryLock();
  void Unlock();

 private:
  vyx::CriticalSection m_cs;
};

class CVYXLock {
 public:
  explicit CVYXLock(CVYXCriticalSection* section = nullptr);
  virtual ~CVYXLock();
  CVYXLock(const CVYXLock&) = delete;
  CVYXLock& operator=(const CVYXLock&) = delete;

  // -1 without a section; else the section's Lock() result. The guard leaves
  // the section on destruction only when this succeeded.
  int Lock();

 private:
  CVYXCriticalSection* m_pSection;
  bool m_bLocked = false;
};
