#pragma once
// The clip queue: tasks run one after the other, in the order they arrived,
// on one worker thread. The queue owns its tasks; the clip-progress dialog
// reads their progress and retires finished ones with Remove.
#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "player/disk/filedownload.h"
#include "common/vyxlock/vyxlock.h"

class DownloadTaskQueue {
 public:
  // Starts the worker.
  DownloadTaskQueue();
  // Cancels the running task (it stops at its next chunk and removes its
  // output), joins the worker, then deletes every task.
  ~DownloadTaskQueue();
  DownloadTaskQueue(const DownloadTaskQueue&) = delete;
  DownloadTaskQueue& operator=(const DownloadTaskQueue&) = delete;

  // Appends a task (a null task is ignored); the queue owns it from now on.
  void Push(CFileDownload* task);
  // The first unfinished task that is not running, or null.
  CFileDownload* GetNextPending();
  // Runs the next pending task, if any, outside the lock; true when one ran.
  bool RunNext();
  // Deletes a queued task. A task that is running is not deleted: it is
  // asked to stop instead, and false is returned.
  bool Remove(CFileDownload* task);
  // Deletes every task that is not running.
  void Clear();
  // Tasks in the queue (finished ones included).
  size_t Count();

 private:
  void ThreadProc();

  std::list<std::unique_ptr<CFileDownload>> m_tasks;
  CVYXCriticalSection m_lock;
  CFileDownload* m_running = nullptr;  // guarded by m_lock
  std::atomic<bool> m_run{true};
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
  bool m_woken = false;
  std::thread m_worker;
};
