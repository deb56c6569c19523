#include "player/app/diskwatch.h"

#include <utility>

DiskWatch::DiskWatch(Check check, std::function<void()> looked)
    : m_check(std::move(check)), m_looked(std::move(looked)), m_thread([this] { Run(); }) {}

DiskWatch::~DiskWatch() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  m_thread.join();
}

uint64_t DiskWatch::Look(std::vector<std::string> roots) {
  uint64_t request;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_roots = std::move(roots);
    request = ++m_asked;
  }
  m_cv.notify_all();
  return request;
}

DiskWatch::Found DiskWatch::LastFound() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_found;
}

void DiskWatch::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_stop || m_taken != m_asked; });
    if (m_stop) return;
    Found found;
    found.request = m_taken = m_asked;
    found.looked = m_roots;
    lock.unlock();
    // The one place that may wait on a disk: nothing is held meanwhile.
    for (const std::string& root : found.looked)
      if (!m_check(root)) found.gone.push_back(root);
    lock.lock();
    m_found = std::move(found);
    if (m_looked) {
      lock.unlock();
      m_looked();
      lock.lock();
    }
  }
}
