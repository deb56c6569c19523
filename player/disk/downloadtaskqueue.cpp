#include "player/disk/downloadtaskqueue.h"

#include <chrono>

DownloadTaskQueue::DownloadTaskQueue() {
  m_worker = std::thread([this] { ThreadProc(); });
}

DownloadTaskQueue::~DownloadTaskQueue() {
  m_run.store(false);
  {
    CVYXLock guard(&m_lock);
    guard.Lock();
    if (m_running) m_running->Cancel();
  }
  {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_woken = true;
  }
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
  Clear();
}

void DownloadTaskQueue::Push(CFileDownload* task) {
  if (!task) return;
  {
    CVYXLock guard(&m_lock);
    guard.Lock();
    m_tasks.emplace_back(task);
  }
  {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_woken = true;
  }
  m_wake.notify_all();
}

CFileDownload* DownloadTaskQueue::GetNextPending() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  for (auto& t : m_tasks) {
    if (!t->IsFinished() && t.get() != m_running) return t.get();
  }
  return nullptr;
}

bool DownloadTaskQueue::RunNext() {
  CFileDownload* task = nullptr;
  {
    CVYXLock guard(&m_lock);
    guard.Lock();
    if (m_running) return false;  // one task at a time
    task = GetNextPending();
    if (!task) return false;
    m_running = task;
    if (!m_run.load()) task->Cancel();
  }
  const bool ok = task->Run();
  task->Finish(ok);
  CVYXLock guard(&m_lock);
  guard.Lock();
  m_running = nullptr;
  return true;
}

bool DownloadTaskQueue::Remove(CFileDownload* task) {
  CVYXLock guard(&m_lock);
  guard.Lock();
  if (task && task == m_running) {
    task->Cancel();
    return false;
  }
  for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
    if (it->get() == task) {
      m_tasks.erase(it);
      return true;
    }
  }
  return false;
}

void DownloadTaskQueue::Clear() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    if (it->get() == m_running) {
      (*it)->Cancel();
      ++it;
    } else {
      it = m_tasks.erase(it);
    }
  }
}

size_t DownloadTaskQueue::Count() {
  CVYXLock guard(&m_lock);
  guard.Lock();
  return m_tasks.size();
}

void DownloadTaskQueue::ThreadProc() {
  while (m_run.load()) {
    if (RunNext()) continue;  // the next task starts at once
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_woken; });
    m_woken = false;
  }
}
