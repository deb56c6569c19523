#pragma once
// The library's one manager: the three registries of open handles, each
// under its own critical section, and the block pool every channel uses.
#include <atomic>
#include <list>

#include "sound/channels.h"
#include "sound/mempool.h"
#include "common/vyxlock/vyxlock.h"

class SoundManager {
 public:
  SoundManager() = default;
  ~SoundManager();

  template <class T>
  struct Registry {
    std::list<T*> list;
    CVYXCriticalSection cs;
  };

  // Appends a handle unless the manager is closing.
  template <class T>
  void Register(Registry<T>& r, T* h) {
    CVYXLock lock(&r.cs);
    lock.Lock();
    if (m_closing.load() || !h) return;
    r.list.push_back(h);
  }

  // Closes and deletes a registered handle; one not in the list is left alone.
  template <class T>
  void UnregisterAndDelete(Registry<T>& r, T* h) {
    CVYXLock lock(&r.cs);
    lock.Lock();
    if (m_closing.load()) return;
    for (auto it = r.list.begin(); it != r.list.end(); ++it) {
      if (*it == h) {
        (*it)->Close();
        delete *it;
        r.list.erase(it);
        return;
      }
    }
  }

  template <class T>
  void CloseAll(Registry<T>& r) {
    CVYXLock lock(&r.cs);
    lock.Lock();
    while (!r.list.empty()) {
      T* h = r.list.front();
      h->Close();
      delete h;
      r.list.pop_front();
    }
  }

  // Closing flag, then every record, capture and play channel, before the
  // pool goes.
  void Shutdown();

  Registry<CSCapSound> caps;
  Registry<CSPlaySound> plays;
  Registry<CSRecordSound> records;
  MemPool pool;
  std::atomic<bool> m_closing{false};
};
