// The AIQOR_* functions and the module state behind them: the device table,
// the session table, the open counter, the release queue and its worker.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "camera/aiqorcore.h"
#include "platform/base/clock.h"
#include "platform/base/debuglog.h"
#include "platform/base/dynlib.h"
#include "platform/base/fileutil.h"

namespace aiqor {

namespace {

constexpr int kMaxDevices = 999;
constexpr int kMaxOpensInProgress = 17;
#define AIQOR_HERE ".\\AIQOR", __LINE__

struct ReleaseEntry {
  std::string key;
  int64_t time;
};

struct Module {
  SWMRG lock;      // device and session tables
  SWMRG openLock;  // open counter
  int openCount = 0;
  SWMRG releaseLock;
  std::deque<ReleaseEntry> releaseQueue;
  // Sessions a device's disconnect ended from inside one of their own
  // callbacks, told to stop: the worker joins them (under releaseLock).
  std::vector<std::shared_ptr<Video>> handedOver;
  std::map<int, std::shared_ptr<CDeviceAIQOR>> devices;
  // Held, besides the module lock, wherever the device table changes: so
  // AIQOR_DisConnect finds its device, and wakes a command waiting on that
  // camera under the module lock, before it asks for the lock itself.
  std::mutex devicesMu;
  std::unordered_map<std::string, std::shared_ptr<Video>> sessions;
  std::atomic<bool> namesReady{false};
  NameTable names;
  const NameTable noNames{};  // what a device reads before AIQOR_Init

  // Devices whose notification thread could not be joined when they were
  // disconnected (a disconnect from inside their own callback).
  std::mutex retiredLock;
  std::vector<std::shared_ptr<CDeviceAIQOR>> retired;

  std::mutex workerLock;  // start and stop of the worker
  std::thread worker;
  vyx::Event workerExit{true, false};

  // Woken by UnInit and by the library's end, and replaced when they are
  // done: every wait on a camera begun before then gives up. Each exchange
  // holds its own reference.
  std::mutex endingLock;
  std::shared_ptr<net::Waker> ending = std::make_shared<net::Waker>();
  std::atomic<void (*)()> commandStartHook{nullptr};
  std::atomic<void (*)()> loginDoneHook{nullptr};
};

// Made on first use, before any thread of the module, and freed only by the
// library's end once every one of those threads has been joined.
Module*& ModulePointer() {
  static Module* m = [] {
    auto* mod = new Module;
    const auto& list = NotificationNames();
    for (size_t i = 0; i < list.size(); ++i) mod->names.emplace(std::string(list[i]), static_cast<int>(i));
    return mod;
  }();
  return m;
}
Module& M() { return *ModulePointer(); }

}  // namespace

std::shared_ptr<const net::Waker> EndingWaker() {
  Module& m = M();
  std::lock_guard<std::mutex> lk(m.endingLock);
  return m.ending;
}

void SetCommandStartHook(void (*hook)()) { M().commandStartHook = hook; }
void SetLoginDoneHook(void (*hook)()) { M().loginDoneHook = hook; }

void CommandStarted() {
  if (auto hook = M().commandStartHook.load()) hook();
}

namespace {

// Ends every exchange with a camera begun so far, and every one begun until
// RenewEndingWaker: their wake-up is set for good.
void WakeEveryExchange() {
  Module& m = M();
  std::lock_guard<std::mutex> lk(m.endingLock);
  m.ending->wake();
}

// Later exchanges get a fresh wake-up; the one woken stays set for whoever
// still holds it, however late it looks.
void RenewEndingWaker() {
  Module& m = M();
  auto fresh = std::make_shared<net::Waker>();
  std::lock_guard<std::mutex> lk(m.endingLock);
  m.ending = std::move(fresh);
}

void ReleaseLoop() {
  Module& m = M();
  // Sessions told to end: each sends its TEARDOWN and waits for the answer
  // on its own thread, within its own limit, beside the others.
  std::vector<std::shared_ptr<Video>> ending;
  auto joinEnded = [&ending](bool all) {
    for (auto it = ending.begin(); it != ending.end();) {
      if (all || (*it)->Ended()) {
        (*it)->Stop();
        it = ending.erase(it);
      } else {
        ++it;
      }
    }
  };
  auto takeHandedOver = [&m, &ending] {
    m.releaseLock.EnterWrite(AIQOR_HERE);
    for (auto& v : m.handedOver) ending.push_back(std::move(v));
    m.handedOver.clear();
    m.releaseLock.Leave();
  };
  while (!m.workerExit.isSet()) {
    takeHandedOver();
    bool have = false;
    ReleaseEntry entry;
    m.releaseLock.EnterWrite(AIQOR_HERE);
    if (!m.releaseQueue.empty() && m.releaseQueue.front().time < NowSeconds()) {
      entry = std::move(m.releaseQueue.front());
      m.releaseQueue.pop_front();
      have = true;
    }
    m.releaseLock.Leave();
    if (have) {
      std::shared_ptr<Video> v;
      m.lock.EnterWrite(AIQOR_HERE);
      auto it = m.sessions.find(entry.key);
      // An entry older than the last close is left to the newer entry, so a
      // session is always kept a full tick after its last subscriber left.
      if (it != m.sessions.end() && it->second->SubscriberCount() <= 0 && it->second->EmptySince() < NowSeconds()) {
        v = std::move(it->second);
        m.sessions.erase(it);
      }
      m.lock.Leave();
      // Ended outside the module lock: a subscriber still finishing a frame
      // may call into the module.
      if (v) {
        v->RemoveSubscriber(0);
        v->RequestStop();
        ending.push_back(std::move(v));
      }
      continue;  // look at the next entry at once
    }
    joinEnded(false);
    m.workerExit.wait(500);
  }
  takeHandedOver();
  joinEnded(true);
  m.releaseLock.EnterWrite(AIQOR_HERE);
  m.releaseQueue.clear();
  m.releaseLock.Leave();
}

void StartWorker() {
  Module& m = M();
  std::lock_guard<std::mutex> lk(m.workerLock);
  if (m.worker.joinable()) return;
  m.workerExit.reset();
  m.worker = std::thread(ReleaseLoop);
}

void StopWorker() {
  Module& m = M();
  std::lock_guard<std::mutex> lk(m.workerLock);
  m.workerExit.set();
  if (m.worker.joinable()) m.worker.join();
}

void JoinRetired() {
  Module& m = M();
  std::vector<std::shared_ptr<CDeviceAIQOR>> keep, list;
  {
    std::lock_guard<std::mutex> lk(m.retiredLock);
    list.swap(m.retired);
  }
  for (auto& d : list) {
    if (!d->Join()) keep.push_back(std::move(d));
  }
  if (!keep.empty()) {
    std::lock_guard<std::mutex> lk(m.retiredLock);
    for (auto& d : keep) m.retired.push_back(std::move(d));
  }
}

void EndDevice(std::shared_ptr<CDeviceAIQOR> dev) {
  dev->Disconnect();
  if (!dev->Join()) {
    std::lock_guard<std::mutex> lk(M().retiredLock);
    M().retired.push_back(std::move(dev));
  }
}

std::shared_ptr<CDeviceAIQOR> FindDevice(int nID) {
  auto& d = M().devices;
  auto it = d.find(nID);
  return it == d.end() ? nullptr : it->second;
}

std::string SessionKey(const std::string& address, int nCh) { return address + "-" + std::to_string(nCh); }

// Ends every device and session, each session with its TEARDOWN, then the
// release worker and the retired devices.
void EndAll() {
  Module& m = M();
  // An export holding the module lock while it waits on a camera (a command,
  // the start of a session) gives up at once, and so does a login in progress
  // or one that begins before this run ends.
  WakeEveryExchange();
  std::map<int, std::shared_ptr<CDeviceAIQOR>> devices;
  std::unordered_map<std::string, std::shared_ptr<Video>> sessions;
  m.lock.EnterWrite(AIQOR_HERE);
  {
    std::lock_guard<std::mutex> lk(m.devicesMu);
    devices.swap(m.devices);
  }
  sessions.swap(m.sessions);
  m.lock.Leave();
  // Devices and sessions end outside the module lock: their callbacks may
  // still be calling into the module. All are told first and then waited
  // for, so cameras that are slow to take their TEARDOWN wait side by side.
  for (auto& [id, dev] : devices) dev->Disconnect();
  for (auto& [key, v] : sessions) {
    v->RemoveSubscriber(0);
    v->RequestStop();
  }
  for (auto& [id, dev] : devices) EndDevice(dev);
  for (auto& [key, v] : sessions) v->Stop();
  StopWorker();
  // Handed over while no worker ran.
  std::vector<std::shared_ptr<Video>> handedOver;
  m.releaseLock.EnterWrite(AIQOR_HERE);
  handedOver.swap(m.handedOver);
  m.releaseLock.Leave();
  for (auto& v : handedOver) v->Stop();
  JoinRetired();
  m.namesReady = false;
  RenewEndingWaker();
}

// Started when the library is loaded. When it goes away (unloaded with the
// last plug-in that used it, or at exit) no thread may run on in its code:
// sessions still waiting in the release queue, and those a user left open,
// end here and their cameras get their TEARDOWN.
struct WorkerAtLoad {
  WorkerAtLoad() { StartWorker(); }
  ~WorkerAtLoad() {
    EndAll();
    bool threadsLeft;
    {
      std::lock_guard<std::mutex> lk(M().retiredLock);
      threadsLeft = !M().retired.empty();
    }
    // A library loaded and unloaded again must not leave its tables behind;
    // a thread that could not be joined keeps them.
    if (!threadsLeft) {
      delete ModulePointer();
      ModulePointer() = nullptr;
    }
  }
} g_workerAtLoad;

}  // namespace

bool NamesReady() { return M().namesReady.load(); }
const NameTable& Names() { return M().names; }
const NameTable& NoNames() { return M().noNames; }

int FailedNotificationConnects(int nID) {
  Module& m = M();
  m.lock.EnterRead(AIQOR_HERE);
  auto dev = FindDevice(nID);
  m.lock.Leave();
  return dev ? dev->FailedConnects() : -1;
}

int64_t RefusedDatagrams(int nID, int nCh) {
  Module& m = M();
  SWMRGHold hold(m.lock, AIQOR_HERE);
  auto dev = FindDevice(nID);
  if (!dev) return -1;
  auto it = m.sessions.find(SessionKey(dev->Address(), nCh));
  return it == m.sessions.end() ? -1 : static_cast<int64_t>(it->second->RefusedDatagrams());
}

int OpensInProgress() {
  Module& m = M();
  m.openLock.EnterRead(AIQOR_HERE);
  const int n = m.openCount;
  m.openLock.Leave();
  return n;
}

}  // namespace aiqor

using namespace aiqor;

AIQOR_API void AIQOR_Init() {
  OutputDebugStringA("AIQOR_Init11\n");
  M().namesReady = true;
  StartWorker();
}

AIQOR_API void AIQOR_UnInit() {
  OutputDebugStringA("AIQOR_UnInit_1111\n");
  EndAll();
  OutputDebugStringA("AIQOR_UnInit_2222\n");
}

AIQOR_API int AIQOR_Connect(const char* sIp, int nPort, const char* user, const char* password, MSGCallBack cb,
                            int Context) {
  vyx::DebugPrintf("__1_AIQOR_Connect_sIp = %s__nPort = %d__Context = %x\n", sIp ? sIp : "", nPort,
                   static_cast<unsigned>(Context));
  JoinRetired();
  // An UnInit that begins before the device is in the table ends this login
  // too: its wake-up, taken before the login, is then set.
  const std::shared_ptr<const net::Waker> ending = EndingWaker();
  std::shared_ptr<CDeviceAIQOR> dev;
  try {
    dev = std::make_shared<CDeviceAIQOR>();
  } catch (...) {
    return -1;
  }
  if (!dev->Login(user, password, sIp, nPort, cb, Context)) return -1;
  Module& m = M();
  if (auto hook = m.loginDoneHook.load()) hook();
  int id = -3;
  m.lock.EnterWrite(AIQOR_HERE);
  // UnInit woke it before it took the tables: entered now, the device would
  // outlive UnInit in the fresh table, its notification thread running.
  if (ending->IsWoken()) id = -1;
  for (int i = 1; i <= kMaxDevices && id == -3; ++i) {
    if (m.devices.find(i) == m.devices.end()) {
      id = i;
      break;
    }
  }
  if (id > 0) {
    vyx::DebugPrintf("__3_AIQOR_Connect_sIp = %s__nPort = %d__Context = %x__nID = %d\n", sIp, nPort,
                     static_cast<unsigned>(Context), id);
    dev->m_nID = id;  // before the first event can reach the callback
    if (dev->StartNotifications()) {
      std::lock_guard<std::mutex> lk(m.devicesMu);
      m.devices.emplace(id, dev);
    } else {
      id = -1;
    }
  }
  m.lock.Leave();
  if (id < 0) dev->Disconnect();
  return id;
}

AIQOR_API int AIQOR_DisConnect(int nID) {
  vyx::DebugPrintf("__AIQOR_DisConnect_1 nID = %d\n", nID);
  Module& m = M();
  std::shared_ptr<CDeviceAIQOR> dev;
  {
    std::lock_guard<std::mutex> lk(m.devicesMu);
    auto it = m.devices.find(nID);
    if (it != m.devices.end()) dev = it->second;
  }
  // Disconnecting first ends a command of this device that holds the module
  // lock while its camera dawdles; it is removed from the table below.
  if (dev) dev->Disconnect();
  dev.reset();
  // The device's streams end with it: a host may free what their callbacks
  // use once this returns. Sessions shared with another device of the same
  // address stay for that device's subscribers.
  std::vector<std::shared_ptr<Video>> ended, shared;
  m.lock.EnterWrite(AIQOR_HERE);
  {
    std::lock_guard<std::mutex> lk(m.devicesMu);
    auto it = m.devices.find(nID);
    if (it != m.devices.end()) {
      dev = std::move(it->second);
      m.devices.erase(it);
    }
  }
  if (dev) {
    for (auto it = m.sessions.begin(); it != m.sessions.end();) {
      const std::shared_ptr<Video>& v = it->second;
      bool removed = false;
      const int left = v->Address() == dev->Address() ? v->RemoveSubscribersOf(nID, &removed) : -1;
      // An empty session it opened, waiting for release, ends now too.
      if (left == 0 && (removed || v->NID() == nID)) {
        ended.push_back(std::move(it->second));
        it = m.sessions.erase(it);
        continue;
      }
      if (removed) shared.push_back(v);
      ++it;
    }
  }
  m.lock.Leave();
  if (!dev) {
    vyx::DebugPrintf("__AIQOR_DisConnect_2 nID = %d\n", nID);
    return -1;
  }
  // Ended outside the module lock, side by side: each sends its TEARDOWN.
  for (auto& v : ended) v->RequestStop();
  EndDevice(std::move(dev));
  for (auto& v : shared) v->WaitDelivery();
  std::vector<std::shared_ptr<Video>> handOver;
  for (auto& v : ended) {
    // From a subscriber's own callback its receive thread cannot be joined
    // here: the release worker does it once the callback has returned.
    if (v->OnReceiveThread()) {
      handOver.push_back(std::move(v));
    } else {
      v->Stop();
    }
  }
  if (!handOver.empty()) {
    m.releaseLock.EnterWrite(AIQOR_HERE);
    for (auto& v : handOver) m.handedOver.push_back(std::move(v));
    m.releaseLock.Leave();
  }
  return 0;
}

AIQOR_API int AIQOR_StartAlarmChan(int nID, int nCh, int bArm, int) {
  SWMRGHold hold(M().lock, AIQOR_HERE);
  auto dev = FindDevice(nID);
  return dev ? dev->Arm(nCh, bArm) : -1;
}

AIQOR_API int AIQOR_SetAlarmWave(int nID, int bEnable, int nTimeBetweenUpdates, int nCh) {
  SWMRGHold hold(M().lock, AIQOR_HERE);
  auto dev = FindDevice(nID);
  return dev ? dev->SetUpdateMode(bEnable, nTimeBetweenUpdates, nCh) : 1;
}

AIQOR_API int AIQOR_OpenStream(int nID, int nCh, RealDataCallBack cb, int Context) {
  vyx::DebugPrintf("__1_AIQOR_OpenStream__nID = %d__nCh = %d__RealDataCallBackContext = %x,threadID = %d\n", nID, nCh,
                   static_cast<unsigned>(Context), static_cast<int>(gettid()));
  Module& m = M();
  m.openLock.EnterWrite(AIQOR_HERE);
  if (m.openCount >= kMaxOpensInProgress) {
    m.openLock.Leave();
    std::minstd_rand rng(static_cast<unsigned>(NowSeconds()));
    int ms = static_cast<int>(rng() % 5) * 1000;
    vyx::DebugPrintf("__1.5_AIQOR_OpenStream__nID = %d__nCh = %d__RealDataCallBackContext = %x,sleep = %d\n", nID, nCh,
                     static_cast<unsigned>(Context), ms);
    Sleep(static_cast<uint32_t>(ms));
    return -5;
  }
  ++m.openCount;
  m.openLock.Leave();

  int result;
  std::shared_ptr<Video> opened;
  m.lock.EnterWrite(AIQOR_HERE);
  const std::shared_ptr<CDeviceAIQOR> dev = FindDevice(nID);
  if (!dev) {
    result = -1;
  } else {
    vyx::DebugPrintf("__2_AIQOR_OpenStream__nID = %d__nCh = %d__RealDataCallBackContext = %x\n", nID, nCh,
                     static_cast<unsigned>(Context));
    std::string key = SessionKey(dev->Address(), nCh);
    auto it = m.sessions.find(key);
    std::shared_ptr<Video> v;
    result = 0;
    if (it != m.sessions.end()) {
      v = it->second;
    } else if (!dev->Online()) {
      result = -2;
    } else {
      try {
        v = std::make_shared<Video>(dev->Address(), 0, nID, nCh);
      } catch (...) {
        result = -3;
      }
      if (v && !v->Start()) {
        v.reset();
        result = -4;
      }
      if (v) m.sessions.emplace(key, v);
    }
    if (v) {
      try {
        result = v->AddSubscriber(cb, Context, nID);
        if (result >= 1) opened = v;
      } catch (...) {
        result = -1;
      }
    }
  }
  m.lock.Leave();
  // A camera that describes no frame rate tells it by its first frames'
  // timestamps: the head the caller reads next carries it. Waited for
  // outside the module lock.
  if (opened) {
    opened->WaitForTimestampRate(GetTuning().timestampRateWaitMs.load());
    // A DisConnect (or UnInit) meanwhile removed the device and, with it,
    // this subscriber and perhaps the session: the open failed.
    m.lock.EnterRead(AIQOR_HERE);
    if (FindDevice(nID) != dev) result = -1;
    m.lock.Leave();
  }

  m.openLock.EnterWrite(AIQOR_HERE);
  --m.openCount;
  m.openLock.Leave();
  return result;
}

AIQOR_API int AIQOR_CloseStream(int nID, int nCh, int nStreamID) {
  vyx::DebugPrintf("AIQOR_CloseStream_1 nID = %d nCh = %d nStreamID = %d\n", nID, nCh, nStreamID);
  Module& m = M();
  std::shared_ptr<Video> v;
  std::string key;
  int left = 0;
  m.lock.EnterWrite(AIQOR_HERE);
  auto dev = FindDevice(nID);
  if (dev) {
    key = SessionKey(dev->Address(), nCh);
    auto it = m.sessions.find(key);
    if (it != m.sessions.end()) {
      v = it->second;
      vyx::DebugPrintf("AIQOR_CloseStream_2 nID = %d nCh = %d nStreamID = %d\n", nID, nCh, nStreamID);
      left = v->RemoveSubscriber(nStreamID);
      if (left <= 0) {
        int64_t now = NowSeconds();
        v->SetEmptySince(now);
        m.releaseLock.EnterWrite(AIQOR_HERE);
        m.releaseQueue.push_back(ReleaseEntry{key, now});
        m.releaseLock.Leave();
      }
    }
  }
  m.lock.Leave();
  if (!v) return 0;
  // No frame reaches the removed subscriber once this returns.
  v->WaitDelivery();
  return 1;
}

AIQOR_API int AIQOR_GetHeadStream(int nID, int nCh, STREAM_HEAD* pHead) {
  vyx::DebugPrintf("AIQOR_GetHeadStream_1 nID = %d,nCh = %d\n", nID, nCh);
  vyx::DebugPrintf("AIQOR_GetHeadStream_2 nID = %d,nCh = %d\n", nID, nCh);
  SWMRGHold hold(M().lock, AIQOR_HERE);
  auto dev = FindDevice(nID);
  if (!dev) return -1;
  vyx::DebugPrintf("AIQOR_GetHeadStream_3 nID = %d,nCh = %d\n", nID, nCh);
  auto it = M().sessions.find(SessionKey(dev->Address(), nCh));
  if (it == M().sessions.end() || !it->second->Started() || !pHead) return 0;
  it->second->GetHead(pHead);
  return 1;
}

namespace {
using ShowSetupPage = int (*)(const char* url);

// The page lives in a small Qt library beside this one, loaded on first use,
// so that the client itself needs no Qt.
ShowSetupPage LoadSetupPage() {
  static ShowSetupPage fn = []() -> ShowSetupPage {
    std::string path = vyx::JoinPath(vyx::ModuleFolderOf(reinterpret_cast<const void*>(&AIQOR_Setup)),
                                     "libAIQORSetupPage.so");
    std::string error;
    vyx::LibraryHandle h = vyx::OpenLibrary(path, &error);
    if (!h) {
      vyx::DebugPrintf("AIQOR_Setup: %s\n", error.c_str());
      return nullptr;
    }
    return vyx::LibraryFunction<ShowSetupPage>(h, "AIQORSetupPage_Show");
  }();
  return fn;
}
}  // namespace

AIQOR_API void AIQOR_Setup(int nID) {
  std::string address;
  {
    SWMRGHold hold(M().lock, AIQOR_HERE);
    auto dev = FindDevice(nID);
    if (!dev) return;
    address = dev->Address();
  }
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!w || !*w)) return;  // no display: nothing to show
  ShowSetupPage show = LoadSetupPage();
  if (show) show(("http://" + address).c_str());
}

AIQOR_API void AIQOR_PTZ_move(int nID, int nCh, int nType, float fSpeed, int nPreset) {
  SWMRGHold hold(M().lock, AIQOR_HERE);
  if (auto dev = FindDevice(nID)) dev->Move(nType, nCh, fSpeed, nPreset);
}

AIQOR_API void AIQOR_PTZ_Set_manual_tracking(int nID, int nCh, int bEnable) {
  SWMRGHold hold(M().lock, AIQOR_HERE);
  if (auto dev = FindDevice(nID)) dev->SetManualTracking(nCh, bEnable);
}

AIQOR_API void AIQOR_PTZ_Start_Track(int nID, int nCh, float fX, float fY) {
  SWMRGHold hold(M().lock, AIQOR_HERE);
  if (auto dev = FindDevice(nID)) dev->StartTrack(nCh, fX, fY);
}

AIQOR_API void AIQOR_PTZ_Stop_Track(int nID, int nCh) {
  SWMRGHold hold(M().lock, AIQOR_HERE);
  if (auto dev = FindDevice(nID)) dev->StopTrack(nCh);
}

AIQOR_API void AIQOR_Reset(int nID) {
  SWMRGHold hold(M().lock, AIQOR_HERE);
  if (auto dev = FindDevice(nID)) dev->Reset();
}

AIQOR_API int* AIQOR_GetLastError(int* pError) {
  if (pError) *pError = 0;
  return pError;
}
