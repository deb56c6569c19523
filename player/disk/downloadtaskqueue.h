#pragma once
// The clip queue: tasks run one after the other, in the order they arrived,
// on one worker thread. The queue owns its tasks; the clip-progress dialog
// reads their progress and retires finished ones with Remove.
#include <atomic>
#include <chrono>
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
  // Stop(), unless the queue was stopped already.
  ~DownloadTaskQueue();
  DownloadTaskQueue(const DownloadTaskQueue&) = delete;
  DownloadTaskQueue& operator=(const DownloadTaskQueue&) = delete;

  // How long a cancelled task is given to reach its next chunk.
  static constexpr int kCancelWaitMs = 500;

  // Asks the worker to end and the running task to stop at its next chunk;
  // waits for nothing. No task runs after it.
  void Cancel();
  // Cancels the running task (it stops at its next chunk and removes its
  // output), joins the worker, then deletes every task. A task whose read
  // waits on a disk that stopped answering is not waited for beyond
  // kCancelWaitMs (or beyond `giveUpAt`, when the caller stops other work at
  // the same time): the files it left unfinished are removed now, and the
  // worker, with the tasks, goes to the process's reaper (the program's exit
  // never waits for a hung disk). Once stopped, the queue runs nothing more.
  void Stop();
  void Stop(std::chrono::steady_clock::time_point giveUpAt);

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
  // What the worker uses; it outlives the queue while the worker is held up.
  struct Shared {
    std::list<std::unique_ptr<CFileDownload>> tasks;
    CVYXCriticalSection lock;
    CFileDownload* running = nullptr;  // guarded by lock
    std::atomic<bool> run{true};
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool woken = false;
    bool ended = false;  // the worker has left its loop (wakeMutex)
  };
  // The worker's steps work on the shared state alone.
  static CFileDownload* NextPending(Shared& s);
  static bool RunNext(Shared& s);
  static void ThreadProc(Shared* s);

  std::shared_ptr<Shared> m_shared;
  std::thread m_worker;
};
