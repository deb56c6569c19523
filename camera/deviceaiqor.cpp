// One logged-in camera: its commands over HTTP and its notification thread.
#include <unistd.h>

#include <ctime>
#include <new>

#include "camera/aiqorcore.h"
#include "platform/base/debuglog.h"

namespace aiqor {

bool NamesReady();
const NameTable& Names();
const NameTable& NoNames();
void CommandStarted();

Tuning& GetTuning() {
  static Tuning t;
  return t;
}

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

namespace {
constexpr size_t kCommandChunk = 1024;
constexpr size_t kMaxReply = 1 << 20;
constexpr size_t kNotifyChunk = 102400;
}  // namespace

CDeviceAIQOR::~CDeviceAIQOR() {
  Disconnect();
  Join();
}

bool CDeviceAIQOR::Login(const char* user, const char* password, const char* address, int port, MSGCallBack cb,
                         int context) {
  m_user = user ? user : "";
  m_password = password ? password : "";
  m_address = address ? address : "";
  m_port = static_cast<uint16_t>(port);
  m_saved = cb;
  m_context = context;
  vyx::DebugPrintf("__denglu_1_threadID = %d,host = %s\n", static_cast<int>(gettid()), m_address.c_str());
  std::string reply = RunCommand(LoginCommand(m_user, m_password));
  vyx::DebugPrintf("__denglu_2_threadID = %d,host = %s\n", static_cast<int>(gettid()), m_address.c_str());
  return LoginAccepted(reply);
}

bool CDeviceAIQOR::StartNotifications() {
  m_stop = false;
  m_waker.reset();
  try {
    m_thread = std::thread([this] { NotifyLoop(); });
  } catch (...) {
    return false;
  }
  return true;
}

void CDeviceAIQOR::Disconnect() {
  vyx::DebugPrintf("__Disconnect_1 %s\n", m_address.c_str());
  {
    std::lock_guard<std::recursive_mutex> lk(m_cbLock);
    m_active = nullptr;
    m_saved = nullptr;
  }
  m_stop = true;
  m_waker.wake();
  vyx::DebugPrintf("__Disconnect_2 %s\n", m_address.c_str());
}

bool CDeviceAIQOR::Join() {
  if (!m_thread.joinable()) return true;
  if (m_thread.get_id() == std::this_thread::get_id()) return false;
  m_thread.join();
  return true;
}

std::string CDeviceAIQOR::RunCommand(const Command& cmd) {
  const Tuning& t = GetTuning();
  std::string reply;
  // Disconnect (the device's waker) and AIQOR_UnInit end every wait at once.
  const std::shared_ptr<const net::Waker> endingRef = EndingWaker();
  const net::Waker* const ending = endingRef.get();
  CommandStarted();
  vyx::DebugPrintf("__connect\n");
  int fd = net::ConnectTcp(m_address, static_cast<uint16_t>(t.httpPort.load()), t.ioTimeoutMs.load(), &m_waker, ending);
  vyx::DebugPrintf(fd >= 0 ? "__select_true\n" : "__select_false\n");
  if (fd < 0) return reply;
  vyx::DebugPrintf("__send_1\n");
  bool sent = net::SendAll(fd, HttpGet(CommandPath(cmd), m_address), t.ioTimeoutMs.load(), &m_waker, ending);
  vyx::DebugPrintf("__send_2\n");
  if (sent && cmd.readReply) {
    // The read limit holds for the whole reply, not for each piece of it: a
    // camera that answers a byte at a time is cut off like a silent one.
    const net::Deadline deadline(t.ioTimeoutMs.load());
    char buf[kCommandChunk];
    for (;;) {
      vyx::DebugPrintf("__Recv_1\n");
      long n = net::RecvSome(fd, buf, sizeof(buf), deadline, &m_waker, ending);
      vyx::DebugPrintf("__Recv_2\n");
      if (n <= 0 || deadline.Passed()) break;                        // bytes that came after the limit are not taken
      if (reply.size() + static_cast<size_t>(n) > kMaxReply) break;  // nothing a command needs is this long
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  net::CloseSocket(fd);
  return reply;
}

int CDeviceAIQOR::Arm(int nCh, int bArm) {
  try {
    RunCommand(ArmCommand(nCh, bArm));
  } catch (const std::bad_alloc&) {
    return -2;
  }
  return 1;
}

int CDeviceAIQOR::SetUpdateMode(int bEnable, int nTimeBetweenUpdates, int nCh) {
  try {
    RunCommand(UpdateModeCommand(bEnable, nTimeBetweenUpdates, nCh));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void CDeviceAIQOR::SetManualTracking(int nCh, int bEnable) { RunCommand(ManualTrackingCommand(nCh, bEnable)); }

void CDeviceAIQOR::Move(int nType, int nCh, float fSpeed, int nPreset) {
  SetManualTracking(nCh, 1);
  Command c;
  if (MoveCommand(nType, nCh, fSpeed, nPreset, &c)) RunCommand(c);
}

void CDeviceAIQOR::StartTrack(int nCh, float fX, float fY) {
  SetManualTracking(nCh, 1);
  RunCommand(StartTrackCommand(nCh, fX, fY));
}

void CDeviceAIQOR::StopTrack(int nCh) { RunCommand(StopTrackCommand(nCh)); }

void CDeviceAIQOR::Reset() { RunCommand(ResetCommand()); }

void CDeviceAIQOR::Emit(int code, int ch, const ALARM_INFO* info, int len) {
  std::lock_guard<std::recursive_mutex> lk(m_cbLock);
  if (!m_active) return;
  MSGCallBack cb = m_active;
  if (info) {
    vyx::DebugPrintf("1__MSGCallBackIn__=%p,threadID = %d,host = %s\n", reinterpret_cast<void*>(cb),
                     static_cast<int>(gettid()), m_address.c_str());
  }
  cb(code, m_nID, ch, info, len, m_context);
  if (info) {
    vyx::DebugPrintf("2__MSGCallBackIn__=%p,threadID = %d,host = %s\n", reinterpret_cast<void*>(cb),
                     static_cast<int>(gettid()), m_address.c_str());
  }
}

void CDeviceAIQOR::SetActive(bool on) {
  std::lock_guard<std::recursive_mutex> lk(m_cbLock);
  m_active = on ? m_saved : nullptr;
}

int CDeviceAIQOR::ReconnectPauseMs(int failures) {
  const Tuning& t = GetTuning();
  if (failures <= 0) return t.notifyPauseMs.load();
  int64_t ms = t.brokenRetryFirstMs.load();
  for (int i = 1; i < failures && ms < t.brokenRetryMaxMs.load(); ++i) ms *= 2;
  return static_cast<int>(ms < t.brokenRetryMaxMs.load() ? ms : t.brokenRetryMaxMs.load());
}

void CDeviceAIQOR::NotifyLoop() {
  const Tuning& t = GetTuning();
  m_lastActivity = NowSeconds();
  m_online = false;
  int fd = -1;
  NotificationStream stream;
  std::vector<char> buf(kNotifyChunk);
  // Online is reported once per real change: a connection that follows one
  // that broke before carrying a block reports it only with its first block.
  bool reported = false;
  bool carried = false;     // this connection has carried a block
  bool peerClosed = false;  // the camera closed this connection
  int failures = 0;         // connections in a row that broke before a block
  auto lose = [&](bool broken) {
    net::CloseSocket(fd);
    m_online = false;
    if (reported) Emit(NOTIFY_DEVICE_OFFLINE, 0, nullptr, 0);
    reported = false;
    SetActive(false);
    if (broken && !carried) ++failures;
  };
  while (!m_stop.load()) {
    if (m_online && NowSeconds() - m_lastActivity.load() > t.notifySilenceSec.load()) {
      vyx::DebugPrintf("__AlarmTimeout__%s\n", m_address.c_str());
      // Silence alone is no fault; a camera that closed the connection is.
      lose(peerClosed);
      if (failures > 0) net::PacedSleepUnlessWoken(ReconnectPauseMs(failures), &m_waker);
      continue;
    }
    if (!m_online) {
      fd = net::ConnectTcp(m_address, static_cast<uint16_t>(t.httpPort.load()), t.ioTimeoutMs.load(), &m_waker);
      if (fd >= 0 && net::SendAll(fd, HttpGet(kNotificationPath, m_address), t.ioTimeoutMs.load(), &m_waker)) {
        SetActive(true);
        m_online = true;
        m_lastActivity = NowSeconds();
        stream.reset();
        carried = false;
        peerClosed = false;
        if (failures == 0 && !reported) {
          reported = true;
          Emit(NOTIFY_DEVICE_ONLINE, 0, nullptr, 0);
        }
        continue;
      }
      net::CloseSocket(fd);
      ++m_failedConnects;
      net::SleepUnlessWoken(t.notifyRetryMs.load(), &m_waker);
      continue;
    }
    bool timedOut = false;
    long n = net::RecvSomeTimed(fd, buf.data(), buf.size(), t.notifySilenceSec.load() * 1000, &m_waker, &timedOut);
    if (m_stop.load()) break;
    if (n < 0) {
      // A read that timed out is silence; any other failure broke the stream.
      lose(!timedOut);
      net::PacedSleepUnlessWoken(ReconnectPauseMs(timedOut ? 0 : failures), &m_waker);
      continue;
    }
    if (n == 0) {
      // The camera closed the connection; the silence rule reports the loss.
      peerClosed = true;
      net::PacedSleepUnlessWoken(t.notifyPauseMs.load(), &m_waker);
      continue;
    }
    if (stream.feed(std::string_view(buf.data(), static_cast<size_t>(n))) == NotificationStream::kGarbage) {
      // Not a notification stream any more: declare it lost and reconnect
      // after a pause that grows while the camera keeps doing this.
      lose(true);
      net::PacedSleepUnlessWoken(ReconnectPauseMs(failures), &m_waker);
      continue;
    }
    const NameTable& names = NamesReady() ? Names() : NoNames();
    std::string_view block;
    while (stream.nextBlock(&block)) {
      ALARM_INFO info;
      int ch = -1;
      int code = ParseNotificationBlock(block, names, m_address, &info, &ch);
      if (code == kBlockUnknownName) continue;  // skipped; it does not count as activity
      carried = true;
      failures = 0;
      if (!reported) {
        reported = true;
        Emit(NOTIFY_DEVICE_ONLINE, 0, nullptr, 0);
      }
      if (code >= 0) Emit(code, ch, &info, static_cast<int>(sizeof(info)));
      m_lastActivity = NowSeconds();
    }
    // However fast the camera writes, one read is handled per pause.
    net::PacedSleepUnlessWoken(t.notifyPauseMs.load(), &m_waker);
  }
  SetActive(false);
  net::CloseSocket(fd);
  vyx::DebugPrintf("__alarmExit %s\n", m_address.c_str());
}

}  // namespace aiqor
