#include "adapters/ven_qors/ven_qors.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "adapters/framework/qvthread.h"
#include "platform/base/debuglog.h"
#include "platform/base/sync.h"

namespace venqors {
namespace {

struct Module {
  std::mutex clientLock;
  bool clientStarted = false;

  std::mutex connLock;                 // the two connection tables
  std::map<std::string, int> idByKey;  // key -> nID
  std::map<int, int> useCount;         // nID -> uses

  vyx::CriticalSection deviceLock;  // the device table; held while events are delivered
  std::map<int, CQVQORSVideoDevice*> devices;

  std::mutex streamLock;  // context tokens of live streams
  std::map<int, CQVQORSVideoLiveStream*> streams;
  int nextToken = 1;
};

// Never destroyed: the framework's end at unload runs after it would be, in
// whatever order the files were linked. Its tables are emptied then
// (EndClientObjects), so nothing of it is left behind.
Module& M() {
  alignas(Module) static unsigned char storage[sizeof(Module)];
  static Module* const m = new (storage) Module;
  return *m;
}

std::string FourCC(int32_t id) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i)
    s[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(id) >> (8 * i)) & 0xFF);
  return s;
}

// When the plug-in goes away, after the framework has ended its objects:
// the logins the plug-in still holds are given back. The camera client itself
// stays: a host may use it too, and its devices and sessions are the host's.
// The sessions the plug-in closed end with their TEARDOWN a moment later, or,
// when nothing else holds the client, as the client goes away with the plug-in.
void EndClientObjects() {
  Module& m = M();
  std::vector<int> logins;
  {
    std::lock_guard<std::mutex> lk(m.connLock);
    for (const auto& [key, nID] : m.idByKey) logins.push_back(nID);
    m.idByKey.clear();
    m.useCount.clear();
  }
  for (int nID : logins) AIQOR_DisConnect(nID);
  {
    std::lock_guard<vyx::CriticalSection> lk(m.deviceLock);
    m.devices.clear();
  }
  {
    std::lock_guard<std::mutex> lk(m.streamLock);
    m.streams.clear();
  }
  std::lock_guard<std::mutex> lk(m.clientLock);
  m.clientStarted = false;
}

}  // namespace

void StartClient() {
  Module& m = M();
  std::lock_guard<std::mutex> lk(m.clientLock);
  if (!m.clientStarted) {
    AIQOR_Init();
    m.clientStarted = true;
    qv::AtUnloadAfterEnd(&EndClientObjects);
  }
}

std::string ConnectionKey(const CQVVideoDeviceDesc& d) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%s-%s-%d-%s-%s", FourCC(d.m_nVendorID).c_str(), d.m_sHost.c_str(), d.m_nPort,
                d.m_sUser.c_str(), d.m_sPassword.c_str());
  return buf;
}

int Connect(const CQVVideoDeviceDesc& d) {
  Module& m = M();
  const std::string key = ConnectionKey(d);
  std::unique_lock<std::mutex> lk(m.connLock);
  auto it = m.idByKey.find(key);
  int nID;
  if (it != m.idByKey.end()) {
    nID = it->second;
  } else {
    lk.unlock();
    int fresh = AIQOR_Connect(d.m_sHost.c_str(), d.m_nPort, d.m_sUser.c_str(), d.m_sPassword.c_str(), &OnEvent, 0);
    lk.lock();
    if (fresh == -1 || fresh <= 0) {
      vyx::DebugPrintf("connect qors failed %s %d\n", key.c_str(), fresh);
      return -1;
    }
    it = m.idByKey.find(key);
    if (it != m.idByKey.end()) {
      // Another thread logged in to the same camera meanwhile: share its
      // login and give ours back, so that no login is left without an owner.
      nID = it->second;
      lk.unlock();
      AIQOR_DisConnect(fresh);
      lk.lock();
      if (m.idByKey.count(key) == 0 || m.idByKey[key] != nID) {
        // It went away while ours was given back: enter ours anew.
        lk.unlock();
        return Connect(d);
      }
    } else {
      nID = fresh;
      m.idByKey[key] = nID;
      AIQOR_StartAlarmChan(nID, 1, 1, 0);
      AIQOR_SetAlarmWave(nID, 1, 500, 1);
    }
  }
  int count = m.useCount[nID];
  m.useCount[nID] = count + 1;
  vyx::DebugPrintf("connect qors %d %s %d\n", count, key.c_str(), nID);
  return nID;
}

void Disconnect(const CQVVideoDeviceDesc& d) {
  Module& m = M();
  const std::string key = ConnectionKey(d);
  int logout = -1;
  {
    std::lock_guard<std::mutex> lk(m.connLock);
    auto it = m.idByKey.find(key);
    if (it == m.idByKey.end()) return;
    const int nID = it->second;
    int count = m.useCount[nID];
    if (count > 1) {
      m.useCount[nID] = count - 1;
      vyx::DebugPrintf("disconnect qors %d %s\n", count, key.c_str());
      return;
    }
    m.useCount.erase(nID);
    m.idByKey.erase(it);
    vyx::DebugPrintf("QORS Logout %d %s\n", count, key.c_str());
    logout = nID;
  }
  // Outside the lock: the camera client waits here for an event callback
  // that may be running.
  AIQOR_DisConnect(logout);
}

int UseCount(const CQVVideoDeviceDesc& d) {
  Module& m = M();
  std::lock_guard<std::mutex> lk(m.connLock);
  auto it = m.idByKey.find(ConnectionKey(d));
  if (it == m.idByKey.end()) return 0;
  auto c = m.useCount.find(it->second);
  return c == m.useCount.end() ? 0 : c->second;
}

void RegisterDevice(int nID, CQVQORSVideoDevice* device) {
  Module& m = M();
  std::lock_guard<vyx::CriticalSection> lk(m.deviceLock);
  m.devices[nID] = device;
}

void UnregisterDevice(int nID, CQVQORSVideoDevice* device) {
  Module& m = M();
  std::lock_guard<vyx::CriticalSection> lk(m.deviceLock);
  auto it = m.devices.find(nID);
  if (it != m.devices.end() && it->second == device) m.devices.erase(it);
}

void AIQOR_CALLBACK OnEvent(int nCode, int nID, int nCh, const ALARM_INFO* pInfo, int nInfoLen, int) {
  Module& m = M();
  // Held during delivery: a device leaves the table only between deliveries,
  // so it is never deleted while an event reaches it.
  std::lock_guard<vyx::CriticalSection> lk(m.deviceLock);
  auto it = m.devices.find(nID);
  if (it == m.devices.end()) return;
  if (!(nCode == NOTIFY_DEVICE_ONLINE || nCode == NOTIFY_DEVICE_OFFLINE || nInfoLen == 112)) return;
  CQVQORSVideoDevice* dev = it->second;
  const int ch = nCh - 1;
  auto alarmRecord = [&] { dev->NotifyAlarmRecord(ch, pInfo, nInfoLen); };
  switch (nCode) {
    case 1:
      dev->NotifyEvent(6, ch);
      alarmRecord();
      break;
    case 2: alarmRecord(); break;
    case 3: dev->NotifyEvent(10, ch); break;
    case 4: dev->NotifyEvent(14, ch); break;
    case 5: dev->NotifyEvent(11, ch); break;
    case 11:
    case 12:
    case 13: dev->NotifyEvent(2, ch); break;
    case 21: dev->NotifyEvent(9, ch); break;
    case 22: dev->NotifyEvent(12, ch); break;
    case 23: dev->NotifyEvent(13, ch); break;
    case 24: dev->NotifyEvent(7, ch); break;
    case NOTIFY_DEVICE_ONLINE:
      dev->StateChange(true, 0);
      dev->m_bOfflineReported = false;
      break;
    case NOTIFY_DEVICE_OFFLINE:
      dev->StateChange(false, 0);
      dev->m_bOfflineReported = true;
      break;
    default: break;
  }
}

PtzMove MapPtzCommand(int nCommand, BYTE nArgument) {
  switch (nCommand) {
    case 1: return {0, 0.6f, 0};
    case 2: return {1, 0.6f, 0};
    case 3: return {2, 0.6f, 0};
    case 4: return {3, 0.6f, 0};
    case 9: return {5, 0.6f, 0};
    case 10: return {4, 0.6f, 0};
    // Go to a preset: the camera client reads the preset number from its
    // preset argument.
    case 18: return {6, static_cast<float>(nArgument), nArgument};
    default: return {0, 0.0f, 0};
  }
}

}  // namespace venqors

using namespace venqors;

// ---------------------------------------------------------------------------
CQVQORSVideoDevice::CQVQORSVideoDevice(const CQVVideoDeviceDesc& desc) : CQVVideoDevice(desc) {
  if (m_desc.m_nPort == 0) m_desc.m_nPort = kDefaultPort;
}

CQVQORSVideoDevice::~CQVQORSVideoDevice() {
  // A device the host deletes without starting it may still be listed.
  int nID = m_nID.exchange(-1);
  if (nID != -1) {
    UnregisterDevice(nID, this);
    Disconnect(m_desc);
  }
}

void CQVQORSVideoDevice::Start() {
  if (m_bFirstOpenPending.load()) StartClient();
  CQVVideoDevice::Start();
}

void CQVQORSVideoDevice::Open() {
  if (m_bOfflineReported.load()) return;
  if (m_nID.load() != -1) {
    // Still logged in (reopened after the camera client reported it back
    // online): a second login would never be given back.
    if (!IsOnline()) StateChange(true, 0);
    return;
  }
  int nID = Connect(m_desc);
  if (nID != -1) RegisterDevice(nID, this);
  m_nID = nID;
  if (nID != -1) {
    StateChange(true, 0);
  } else {
    StateChange(false, 0);
  }
}

void CQVQORSVideoDevice::Close() {
  int nID = m_nID.exchange(-1);
  if (nID == -1) return;
  UnregisterDevice(nID, this);  // no event reaches this device after this
  Disconnect(m_desc);
}

bool CQVQORSVideoDevice::IsConnected() {
  StartClient();
  return m_nID.load() != -1;
}

void CQVQORSVideoDevice::RemoteSetup() {
  StartClient();
  int nID = m_nID.load();
  if (nID != -1) AIQOR_Setup(nID);
}

// ---------------------------------------------------------------------------
CQVQORSVideoLiveStream::CQVQORSVideoLiveStream(const CQVVideoDeviceDesc& desc, int channel, CQVVideoPipeline* pipeline,
                                               int nParam, int nParam2)
    : CQVVideoLiveStream(desc, channel, pipeline, nParam, nParam2) {
  if (m_desc.m_nPort == 0) m_desc.m_nPort = kDefaultPort;
  Module& m = M();
  std::lock_guard<std::mutex> lk(m.streamLock);
  m_nToken = m.nextToken++;
  if (m.nextToken <= 0) m.nextToken = 1;
  m.streams[m_nToken] = this;
}

CQVQORSVideoLiveStream::~CQVQORSVideoLiveStream() {
  Close();
  Module& m = M();
  std::lock_guard<std::mutex> lk(m.streamLock);
  m.streams.erase(m_nToken);
}

void CQVQORSVideoLiveStream::Start() {
  StartClient();
  CQVVideoLiveStream::Start();
}

void CQVQORSVideoLiveStream::Open() {
  try {
    OpenStream();
  } catch (...) {
    vyx::DebugPrintf("live stream open failed\n");
  }
}

void CQVQORSVideoLiveStream::OpenStream() {
  m_nID = Connect(m_desc);
  if (m_nID == -1) {
    SetState(kFailed);
    return;
  }
  const int ch = m_nChannel + 1;
  m_nStreamID = AIQOR_OpenStream(m_nID, ch, &OnFrame, m_nToken);
  // A login made just now reports the camera online a moment later; until
  // then the camera client refuses new sessions as offline.
  for (int waited = 0; m_nStreamID == -2 && waited < kOnlineWaitMs; waited += 100) {
    if (m_signals.Wait(1u << kStop, 100) == kStop) break;
    m_nStreamID = AIQOR_OpenStream(m_nID, ch, &OnFrame, m_nToken);
  }
  STREAM_HEAD head{};
  if (m_nStreamID <= 0 || AIQOR_GetHeadStream(m_nID, ch, &head) <= 0) {
    SetState(kFailed);
    return;
  }
  if (m_pPipeline) m_pPipeline->Head(QV_ID_QORS, reinterpret_cast<const uint8_t*>(&head), sizeof head);
  vyx::DebugPrintf("gethead  %d %d %d\n", m_nID, ch, m_nStreamID);
  m_bStreaming = true;
  SetState(kRunning);
}

void AIQOR_CALLBACK CQVQORSVideoLiveStream::OnFrame(int, int, int, const STREAM_FRAME* pFrame, int nFrameLen, unsigned,
                                                    unsigned, int Context) {
  CQVQORSVideoLiveStream* s = nullptr;
  {
    Module& m = M();
    std::lock_guard<std::mutex> lk(m.streamLock);
    auto it = m.streams.find(Context);
    if (it != m.streams.end()) s = it->second;
  }
  // The stream outlives every delivery: its close waits for the camera
  // client to finish delivering before the stream goes.
  if (!s || !pFrame || nFrameLen <= 0 || !s->m_bStreaming.load()) return;
  try {
    if (s->m_pPipeline) s->m_pPipeline->Data(reinterpret_cast<const uint8_t*>(pFrame), nFrameLen, FALSE);
  } catch (...) {
  }
}

void CQVQORSVideoLiveStream::Close() {
  if (m_nID == -1) return;
  const bool opened = m_nStreamID > 0;
  m_bStreaming = false;
  if (opened) AIQOR_CloseStream(m_nID, m_nChannel + 1, m_nStreamID);
  // The login is given back whether or not the session could be opened.
  Disconnect(m_desc);
  if (opened && m_pPipeline) m_pPipeline->End();
  m_nID = -1;
  m_nStreamID = -1;
}

// ---------------------------------------------------------------------------
CQVQORSVideoPTZ::CQVQORSVideoPTZ(const CQVVideoDeviceDesc& desc, int channel) : CQVVideoPTZ(desc, channel) {
  if (m_desc.m_nPort == 0) m_desc.m_nPort = kDefaultPort;
  StartThread();
}

void CQVQORSVideoPTZ::Open() {
  StartClient();
  m_nID = Connect(m_desc);
}

void CQVQORSVideoPTZ::Close() {
  if (m_nID.exchange(-1) != -1) Disconnect(m_desc);
}

void CQVQORSVideoPTZ::Command(int nCommand, BYTE nArgument) {
  const int nID = m_nID.load();
  if (nID == -1) return;
  PtzMove mv = MapPtzCommand(nCommand, nArgument);
  AIQOR_PTZ_move(nID, m_nChannel + 1, mv.type, mv.speed, mv.preset);
}
