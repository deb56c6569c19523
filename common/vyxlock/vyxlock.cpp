/*
 * Implements the lock pair. CVYXCriticalSection forwards to vyx::CriticalSection and turns an
 * exception from entering into -1. CVYXLock remembers whether its own Lock() succeeded, so its
 * destructor leaves the section only in that case. TraceFailure reports failures caught by the
 * guard to the debug output.
 */
#include "common/vyxlock/vyxlock.h"

#include <cstdio>
#include <exception>
#include <string>

#include "platform/base/debuglog.h"

namespace {

void TraceFailure(const char* what, int line) {
  const std::string at(45, '@');
  char buf[256];
  // The message is framed by 45 '@' characters on each side and prefixed with the file and line.
  std::snprintf(buf, sizeof(buf), "%s(%d): %s %s %s\r\n", __FILE__, line, at.c_str(), what, at.c_str());
  OutputDebugStringA(buf);
}

}  // namespace

CVYXCriticalSection::CVYXCriticalSection() = default;
CVYXCriticalSection::~CVYXCriticalSection() = default;

int CVYXCriticalSection::Lock() {
  try {
    m_cs.enter();
    return 0;
  } catch (...) {
    return -1;
  }
}

bool CVYXCriticalSection::TryLock() { return m_cs.tryEnter(); }

void CVYXCriticalSection::Unlock() { m_cs.leave(); }

CVYXLock::CVYXLock(CVYXCriticalSection* section) : m_pSection(section) {}

CVYXLock::~CVYXLock() {
  // A guard that was never locked, or whose Lock failed, leaves alone a section that is held
  // through another path.
  if (m_pSection && m_bLocked) {
    try {
      m_pSection->Unlock();
    } catch (...) {
      TraceFailure("CVYXLock  UnLock Failed!", __LINE__);
    }
  }
  m_bLocked = false;
  m_pSection = nullptr;
}

int CVYXLock::Lock() {
  if (!m_pSection) return -1;
  try {
    int r = m_pSection->Lock();
    if (r == 0) m_bLocked = true;
    return r;
  } catch (...) {
    TraceFailure("CVYXLock::Lock  Failed", __LINE__);
    return -1;
  }
}
