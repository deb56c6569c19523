/*
 * Implements the remote objects on top of the blocking socket client, and every exchange is
 * wrapped in one catch of CQVSocketException. The finder keeps one connection, made on first use,
 * and drops it after any failure so that the next call connects again. The downloader's thread and
 * the downloader object share a context, so Stop and the destructor can clear the callback and
 * raise the stop flag while the thread still runs. The storage and display devices run Open on the
 * device worker: they connect, send their magic and turn queued messages into framed writes until
 * a reconnect or stop bit is set. The proxy stream reads typed units and passes them to the
 * pipeline.
 */
#include "adapters/framework/qvremoteobjects.h"

#include "platform/base/debuglog.h"
#include "adapters/framework/qvthread.h"

namespace {
// A port below 1 takes the protocol default, so PortOr(0, 6008) gives 6008 and PortOr(7000, 6008)
// gives 7000.
int PortOr(int port, int fallback) { return port < 1 ? fallback : port; }
}  // namespace

// ---------------------------------------------------------------------------
CQVRemoteVideoFinder::CQVRemoteVideoFinder(const CQVVideoDeviceDesc& desc) : m_desc(desc) {
  // The list holds one index per channel and is capped at 4096 entries. A count of 0 or less
  // leaves it empty.
  for (int i = 0; i < desc.m_nParam1 && i < 4096; ++i) m_channels.push_back(i);
}

CQVRemoteVideoFinder::~CQVRemoteVideoFinder() = default;

CQVSimpleSocketClient& CQVRemoteVideoFinder::Client() {
  // The old client is reset before a new one is made, and Connect throws before the move. A failed
  // attempt therefore leaves m_client empty.
  if (!m_client || !m_client->Connected()) {
    m_client.reset();
    auto c = std::make_unique<CQVSimpleSocketClient>(m_desc.m_sHost, PortOr(m_desc.m_nPort, qv::kRecordFilePort));
    c->Connect();
    c->SetNoDelay(true);
    m_client = std::move(c);
  }
  return *m_client;
}

std::vector<CQVVideoRecord> CQVRemoteVideoFinder::Search(const std::string& text, int year, int month, int day, int a,
                                                         int b) {
  try {
    // Client() is called inside the try, so a failed connect also ends in an empty list.
    return qv::QvsuSearch(Client(), text, year, month, day, a, b);
  } catch (const CQVSocketException& e) {
    vyx::DebugPrintf("finder search: %s\n", e.what());
    // The reply may have stopped halfway, so the connection is thrown away rather than used again.
    m_client.reset();
    return {};
  }
}

int CQVRemoteVideoFinder::Query(const std::string& text, int a, int b, int c) {
  try {
    return qv::QvsuQuery(Client(), text, a, b, c);
  } catch (const CQVSocketException& e) {
    vyx::DebugPrintf("finder query: %s\n", e.what());
    m_client.reset();
    return 0;
  }
}

// ---------------------------------------------------------------------------
struct CQVRemoteRecordDownloader::Context {
  CQVVideoDeviceDesc desc;
  CQVVideoRecord record;
  std::string path;
  std::recursive_mutex cbLock;  // held while the callback runs
  void* user = nullptr;
  ProgressCallback callback = nullptr;
  // This flag is the socket's terminate flag in Run, so Stop can break off a connect, send or
  // receive that is in progress.
  std::atomic<bool> stop{false};
  bool started = false;

  // Report takes the lock that Stop takes. Once Stop returns, no callback is running and none can
  // start.
  void Report(int percent) {
    std::lock_guard<std::recursive_mutex> lk(cbLock);
    if (callback) callback(user, percent);
  }
};

CQVRemoteRecordDownloader::CQVRemoteRecordDownloader(const CQVVideoDeviceDesc& desc, const CQVVideoRecord& record,
                                                     const std::string& path, void* user, ProgressCallback callback)
    : m_ctx(std::make_shared<Context>()) {
  m_ctx->desc = desc;
  m_ctx->record = record;
  m_ctx->path = path;
  m_ctx->user = user;
  m_ctx->callback = callback;
}

CQVRemoteRecordDownloader::~CQVRemoteRecordDownloader() { Stop(); }

bool CQVRemoteRecordDownloader::Start() {
  // A downloader starts at most once; every later call returns false.
  if (m_ctx->started) return false;
  m_ctx->started = true;
  // The lambda holds its own copy of the shared pointer. The context stays alive even if the
  // downloader object is destroyed while the thread runs.
  std::shared_ptr<Context> ctx = m_ctx;
  return qv::StartThread([ctx] { Run(ctx); });
}

void CQVRemoteRecordDownloader::Stop() {
  // The lock is recursive, so a callback that calls Stop on its own thread does not deadlock.
  std::lock_guard<std::recursive_mutex> lk(m_ctx->cbLock);
  m_ctx->callback = nullptr;
  m_ctx->stop = true;
}

void CQVRemoteRecordDownloader::Run(std::shared_ptr<Context> ctx) {
  try {
    CQVSimpleSocketClient c(ctx->desc.m_sHost, PortOr(ctx->desc.m_nPort, qv::kRecordFilePort), &ctx->stop);
    c.Connect();
    c.SetNoDelay(true);
    const int64_t size = qv::QvsuOpen(c, ctx->record.m_sName);
    // For KVBN devices the first 0x20000 (131072) bytes of the server file are left out, and every
    // read offset is shifted by that amount.
    const int64_t skip = ctx->desc.m_nVendorID == QV_ID_KVBN ? kSkipKVBN : 0;
    // The size is the server's word: one at or below the skipped head leaves nothing.
    const int64_t usable = size > skip ? size - skip : 0;
    // Example: a reported size of 100000 with a skip of 131072 gives usable 0, so the download
    // reports -1.
    if (usable <= 0) {
      ctx->Report(-1);
      return;
    }
    CQVSimpleVideoWriter file(ctx->path.c_str());
    if (!file.Open(nullptr, 0)) {
      ctx->Report(-1);
      return;
    }
    std::vector<uint8_t> buf(kChunk);
    int64_t written = 0;
    int last = -1;
    while (written < usable && !ctx->stop.load()) {
      // With 2621440 usable bytes the requests ask for 1048576, 1048576 and then 524288 bytes.
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(kChunk, usable - written));
      const int32_t got = qv::QvsuRead(c, skip + written, want, buf.data());
      // A server that has nothing more before the end would be asked forever.
      if (got <= 0) throw CQVSocketException("Receiving Failed");
      if (!file.Write(buf.data(), got, 0)) throw CQVSocketException("Writing Failed");
      written += got;
      // The product is computed in int64. Progress is reported only when the whole percent
      // changes, so there are at most 101 reports.
      const int percent = static_cast<int>(written * 100 / usable);
      if (percent != last) {
        last = percent;
        ctx->Report(percent);
      }
    }
    file.Close();
    // 127 is sent only for a download that was not stopped.
    if (!ctx->stop.load()) ctx->Report(127);
  } catch (const CQVSocketException& e) {
    vyx::DebugPrintf("record download %s: %s\n", ctx->record.m_sName.c_str(), e.what());
    ctx->Report(-1);
  }
}

// ---------------------------------------------------------------------------
CQVRemoteStorageDevice::~CQVRemoteStorageDevice() { DropTasks(); }

// Queued tasks are raw pointers owned by the queue. Tasks that were never sent are freed here, and
// other messages are dropped.
void CQVRemoteStorageDevice::DropTasks() {
  qv::Signals::Message m;
  while (m_signals.Take(&m)) {
    if (m.msg == kTaskMessage) delete reinterpret_cast<Task*>(m.lp);
  }
}

bool CQVRemoteStorageDevice::AddRecordTask(const CQVVideoDeviceDesc& desc, int a, int b, int minutes) {
  if (!IsOnline()) return false;
  auto* t = new Task{desc, a, b, minutes};
  // wp is 1 because Open ignores task messages with any other wp.
  m_signals.Post({kTaskMessage, 1, reinterpret_cast<LPARAM>(t)});
  return true;
}

void CQVRemoteStorageDevice::Open() {
  CQVSimpleSocketClient c(m_desc.m_sHost, m_desc.m_nPort, m_signals.Flag(kStop));
  try {
    c.Connect();
    c.WriteInt32(qv::kMagicQVRE);
    // The 500 ms also bounds each IsAlive check in the loop below.
    c.SetReceiveTimeout(500, false);
    StateChange(true, 0);
    for (;;) {
      // The result is kMessage only when messages are waiting and neither reconnect nor stop is
      // set. Either bit ends the loop and closes the connection.
      int hit = m_signals.Wait((1u << kReconnect) | (1u << kStop), 0xFFFFFFFFu, true);
      if (hit != qv::Signals::kMessage) break;
      // The server is expected to stay silent. Data, end of stream or an error counts as a lost
      // link, and the device goes offline.
      if (!c.IsAlive()) throw CQVSocketException("Error");
      qv::Signals::Message m;
      while (m_signals.Take(&m)) {
        // The unique_ptr frees the task after it is written, and also when a write throws.
        std::unique_ptr<Task> t(m.msg == kTaskMessage ? reinterpret_cast<Task*>(m.lp) : nullptr);
        if (!t || m.wp != 1) continue;
        c.WriteInt32(0x0F0F0F0F);
        c.WriteInt32(16);
        c.WriteDeviceDesc(t->desc);
        c.WriteInt32(0);
        c.WriteInt32(t->a);
        c.WriteInt32(t->b);
        // The duration goes out in seconds, so 5 minutes are sent as 300.
        c.WriteInt32(t->minutes * 60);
        c.WriteInt32(qv::kMagicQVRE);
      }
    }
    c.Close(true);
  } catch (const CQVSocketException& e) {
    vyx::DebugPrintf("storage device %s: %s\n", m_desc.m_sHost.c_str(), e.what());
  }
  // This frees tasks posted after the loop ended. StateChange(false, 1) then sets kReconnect, and
  // the worker opens again.
  DropTasks();
  StateChange(false, 1);
}

// ---------------------------------------------------------------------------
bool CQVRemoteDisplayDevice::DisplayOn() {
  if (!IsOnline()) return false;
  m_signals.Post({kDisplayMessage, 1, 1});
  return true;
}

bool CQVRemoteDisplayDevice::DisplayOff() {
  if (!IsOnline()) return false;
  m_signals.Post({kDisplayMessage, 1, 0});
  return true;
}

void CQVRemoteDisplayDevice::Open() {
  CQVSimpleSocketClient c(m_desc.m_sHost, m_desc.m_nPort, m_signals.Flag(kStop));
  try {
    c.Connect();
    c.WriteInt32(qv::kMagicQVSC);
    StateChange(true, 0);
    for (;;) {
      int hit = m_signals.Wait((1u << kReconnect) | (1u << kStop), 0xFFFFFFFFu, true);
      if (hit != qv::Signals::kMessage) break;
      qv::Signals::Message m;
      while (m_signals.Take(&m)) {
        if (m.msg != kDisplayMessage || m.wp != 1) continue;
        c.WriteInt32(16);
        // Any nonzero lp means on and is sent as 1; zero means off.
        c.WriteInt32(m.lp != 0 ? 1 : 0);
        c.WriteInt32(qv::kMagicQVSC);
      }
    }
    c.Close(true);
  } catch (const CQVSocketException& e) {
    vyx::DebugPrintf("display device %s: %s\n", m_desc.m_sHost.c_str(), e.what());
  }
  StateChange(false, 1);
}

// ---------------------------------------------------------------------------
void CQVProxyVideoLiveStream::Open() {
  try {
    CQVSimpleSocketClient c(m_desc.m_sHost, PortOr(m_desc.m_nPort, qv::kProxyPort), m_signals.Flag(kStop));
    c.Connect();
    // The time-out has no retry, so a proxy that sends nothing for 15 s fails the stream.
    c.SetReceiveTimeout(15000, false);
    c.SetNoDelay(true);
    c.WriteInt32(qv::kMagicQVPR);
    c.ReadInt32();
    c.WriteInt32(0);
    c.WriteDeviceDesc(m_desc);
    c.WriteInt32(m_nParam2);
    c.WriteInt32(m_nChannel);
    SetState(kRunning);
    std::vector<uint8_t> buf;
    while (!StopRequested()) {
      uint8_t type = 0;
      // Each unit is one type byte, an int32 value, an int32 length and then that many bytes.
      c.Receive(&type, 1);
      const int32_t a = c.ReadInt32();
      const int32_t n = c.ReadInt32();
      // The length is checked (0 to 16 MiB) before the buffer grows.
      if (n < 0 || n > kMaxUnit) throw CQVSocketException("Receiving Failed");
      buf.resize(static_cast<size_t>(n));
      c.Receive(buf.data(), n);
      // The payload has already been read, so the stream stays in step even when there is no
      // pipeline.
      if (!m_pPipeline) continue;
      // Type 1 is a header carrying the value, type 2 is data flagged when the value is 1, and
      // type 3 is the end. Other types are read and dropped.
      if (type == 1) {
        m_pPipeline->Head(a, buf.data(), n);
      } else if (type == 2) {
        m_pPipeline->Data(buf.data(), n, a == 1);
      } else if (type == 3) {
        m_pPipeline->End();
      }
    }
  } catch (const CQVSocketException& e) {
    // Being stopped is no failure.
    if (!StopRequested()) {
      vyx::DebugPrintf("proxy stream %s: %s\n", m_desc.m_sHost.c_str(), e.what());
      SetState(kFailed);
    }
  }
}
