/*
 * Runs queued CFileDownload tasks one at a time on a worker thread. All state lives in Shared: the
 * task list and the running task sit under lock, and run, woken and ended work with wakeMutex and
 * wake to start work, stop the loop and report that it ended. The worker holds only a raw pointer
 * to Shared, while m_shared is passed to the reaper together with the thread when Stop gives up
 * waiting. A running task is never erased, only cancelled, because RunNext uses it outside the
 * lock.
 */
#include "player/disk/downloadtaskqueue.h"

#include <chrono>

#include "platform/base/reaper.h"
#include "player/disk/diskio.h"

DownloadTaskQueue::DownloadTaskQueue() : m_shared(std::make_shared<Shared>()) {
  // The thread starts before the constructor returns, so Shared must exist first, which the member
  // initialiser above ensures.
  m_worker = std::thread(&DownloadTaskQueue::ThreadProc, m_shared.get());
}

DownloadTaskQueue::~DownloadTaskQueue() { Stop(); }

void DownloadTaskQueue::Cancel() {
  Shared& s = *m_shared;
  // run is cleared first so the worker's loop ends once the current task returns, and any task
  // RunNext picks in the meantime is cancelled before it starts.
  s.run.store(false);
  {
    CVYXLock guard(&s.lock);
    guard.Lock();
    if (s.running) s.running->Cancel();
  }
  std::lock_guard<std::mutex> lock(s.wakeMutex);
  // Setting woken lets a worker waiting in ThreadProc leave its wait at once instead of after its
  // 100 ms.
  s.woken = true;
  s.wake.notify_all();
}

void DownloadTaskQueue::Stop() { Stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelWaitMs)); }

void DownloadTaskQueue::Stop(std::chrono::steady_clock::time_point giveUpAt) {
  if (!m_worker.joinable()) return;  // stopped already
  Cancel();
  Shared& s = *m_shared;
  bool ended;
  {
    std::unique_lock<std::mutex> lock(s.wakeMutex);
    // Returns true once the worker sets ended, false if the deadline passes first.
    ended = s.wake.wait_until(lock, giveUpAt, [&] { return s.ended; });
  }
  if (!ended) {
    // Held up in a read of a disk that does not answer: what it was writing
    // goes now (it would stay behind if the program ended first), and the
    // worker ends unseen when the read returns.
    vyxdisk::RemoveUnfinishedFiles();
    vyx::Reaper::Process().Adopt(std::move(m_worker), m_shared);
    return;
  }
  m_worker.join();
  // Clear runs only after join, when nothing is running, so every task is erased.
  Clear();
}

void DownloadTaskQueue::Push(CFileDownload* task) {
  if (!task) return;
  Shared& s = *m_shared;
  {
    CVYXLock guard(&s.lock);
    guard.Lock();
    s.tasks.emplace_back(task);
  }
  {
    std::lock_guard<std::mutex> lock(s.wakeMutex);
    s.woken = true;
  }
  s.wake.notify_all();
}

CFileDownload* DownloadTaskQueue::GetNextPending() { return NextPending(*m_shared); }

CFileDownload* DownloadTaskQueue::NextPending(Shared& s) {
  CVYXLock guard(&s.lock);
  guard.Lock();
  for (auto& t : s.tasks) {
    if (!t->IsFinished() && t.get() != s.running) return t.get();
  }
  return nullptr;
}

bool DownloadTaskQueue::RunNext() { return RunNext(*m_shared); }

bool DownloadTaskQueue::RunNext(Shared& s) {
  CFileDownload* task = nullptr;
  {
    CVYXLock guard(&s.lock);
    guard.Lock();
    if (s.running) return false;  // one task at a time
    task = NextPending(s);
    if (!task) return false;
    // running is set under the lock before Run, so NextPending skips this task and a second
    // RunNext returns false until it ends.
    s.running = task;
    if (!s.run.load()) task->Cancel();
  }
  // Run and Finish happen outside the lock, so Push, Remove and Count do not wait for a download.
  const bool ok = task->Run();
  task->Finish(ok);
  CVYXLock guard(&s.lock);
  guard.Lock();
  s.running = nullptr;
  return true;
}

bool DownloadTaskQueue::Remove(CFileDownload* task) {
  Shared& s = *m_shared;
  CVYXLock guard(&s.lock);
  guard.Lock();
  // The running task stays in the list and is only cancelled; false tells the caller it was not
  // removed.
  if (task && task == s.running) {
    task->Cancel();
    return false;
  }
  for (auto it = s.tasks.begin(); it != s.tasks.end(); ++it) {
    if (it->get() == task) {
      s.tasks.erase(it);
      return true;
    }
  }
  return false;
}

void DownloadTaskQueue::Clear() {
  Shared& s = *m_shared;
  CVYXLock guard(&s.lock);
  guard.Lock();
  for (auto it = s.tasks.begin(); it != s.tasks.end();) {
    if (it->get() == s.running) {
      (*it)->Cancel();
      ++it;
    } else {
      it = s.tasks.erase(it);
    }
  }
}

size_t DownloadTaskQueue::Count() {
  Shared& s = *m_shared;
  CVYXLock guard(&s.lock);
  guard.Lock();
  return s.tasks.size();
}

void DownloadTaskQueue::ThreadProc(Shared* shared) {
  Shared& s = *shared;
  while (s.run.load()) {
    if (RunNext(s)) continue;  // the next task starts at once
    std::unique_lock<std::mutex> lock(s.wakeMutex);
    // Wakes on Push or Cancel, or after 100 ms at most. woken is cleared while the mutex is still
    // held, so a signal that comes later is not lost.
    s.wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return s.woken; });
    s.woken = false;
  }
  std::lock_guard<std::mutex> lock(s.wakeMutex);
  // Setting ended under wakeMutex lets Stop's wait see it and return before its deadline.
  s.ended = true;
  s.wake.notify_all();
}
