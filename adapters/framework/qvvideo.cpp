// The framework base classes: device worker, stream and PTZ threads, the
// simple file writer and the decoder and record-stream defaults.
#include "adapters/framework/qvvideo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/base/clock.h"
#include "platform/base/debuglog.h"
#include "platform/base/fileutil.h"
#include "adapters/framework/qvthread.h"

namespace qv {

Tuning& GetTuning() {
  // The tuning is a function-local static, made on first use.
  static Tuning t;
  return t;
}

// Set and Post notify while holding the lock: a waiter that wakes may
// delete the object (and these signals) as soon as it gets the lock.
void Signals::Set(int bit) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_bits |= 1u << bit;
  // Bits below 8 are also mirrored in m_flags, and Set and Reset keep the two in step.
  if (bit < 8) m_flags[bit] = true;
  m_cv.notify_all();
}

// Reset does not notify, because clearing a bit can never satisfy a waiter.
void Signals::Reset(int bit) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_bits &= ~(1u << bit);
  if (bit < 8) m_flags[bit] = false;
}

bool Signals::IsSet(int bit) const {
  std::lock_guard<std::mutex> lk(m_lock);
  return (m_bits & (1u << bit)) != 0;
}

// Returns the lowest set bit within the mask, kMessage when only a message is waiting, or
// kTimeout. 0xFFFFFFFF means no limit. Bits stay set after the wait until Reset clears them.
int Signals::Wait(unsigned mask, uint32_t ms, bool messages) {
  std::unique_lock<std::mutex> lk(m_lock);
  auto ready = [&] { return (m_bits & mask) != 0 || (messages && !m_queue.empty()); };
  if (ms == 0xFFFFFFFFu) {
    m_cv.wait(lk, ready);
  } else if (!m_cv.wait_for(lk, std::chrono::milliseconds(ms), ready)) {
    return kTimeout;
  }
  unsigned hit = m_bits & mask;
  // A waiting message is not consumed here; the caller must Take it.
  if (hit == 0) return kMessage;
  return __builtin_ctz(hit);
}

int Signals::PacedWait(unsigned mask, uint32_t ms) {
  std::unique_lock<std::mutex> lk(m_lock);
  // The milliseconds are passed to vyx::PacedWait in microseconds (ms * 1000).
  if (!vyx::PacedWait(m_cv, lk, int64_t{ms} * 1000, [&] { return (m_bits & mask) != 0; })) return kTimeout;
  return __builtin_ctz(m_bits & mask);
}

void Signals::Post(const Message& m) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_queue.push_back(m);
  m_cv.notify_all();
}

// Messages come out in the order they were posted; the result is false when the queue is empty.
bool Signals::Take(Message* m) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_queue.empty()) return false;
  *m = m_queue.front();
  m_queue.pop_front();
  return true;
}

}  // namespace qv

// ---------------------------------------------------------------------------
CQVVideoDevice::CQVVideoDevice(const CQVVideoDeviceDesc& desc) : qv::LiveObject(kStop), m_desc(desc) {}

CQVVideoDevice::~CQVVideoDevice() = default;

void CQVVideoDevice::Start() {
  std::lock_guard<std::mutex> lk(m_startLock);
  if (m_bFirstStart) {
    m_bFirstStart = false;
    // The worker thread owns the device from here on and deletes it when it ends.
    if (!qv::StartThread([this] { WorkerMain(); })) {
      vyx::DebugPrintf("device worker could not start\n");
    }
    return;
  }
  // A later start asks for a reopen now, not after the offline delay.
  m_signals.Set(kReopenNow);
  m_signals.Set(kReconnect);
}

void CQVVideoDevice::Stop() {
  // PrepareStop runs before kStop is set.
  PrepareStop();
  m_signals.Set(kStop);
}

void CQVVideoDevice::WorkerMain() {
  for (;;) {
    if (m_signals.IsSet(kReconnect)) {
      if (!m_signals.IsSet(kReopenNow) &&
          m_signals.PacedWait(1u << kStop, qv::GetTuning().reconnectDelayMs.load()) == kStop) {
        break;
      }
      // Both bits are cleared before Open, so the wait after Open does not return at once on a
      // stale request.
      m_signals.Reset(kReopenNow);
      m_signals.Reset(kReconnect);
    }
    if (m_signals.IsSet(kStop)) break;
    Open();
    m_bFirstOpenPending = false;
    // When Open returns after going offline, StateChange has already set kReconnect, so this wait
    // returns at once and the loop goes into the delay.
    if (m_signals.Wait((1u << kReconnect) | (1u << kStop), 0xFFFFFFFFu) != kReconnect) break;
  }
  Close();
  // The device deletes itself, so no pointer to it may be used once the worker has ended.
  delete this;
}

void CQVVideoDevice::StateChange(bool online, int reason) {
  m_bOnline = online;
  if (online) {
    if (m_pUser && m_pfnState) m_pfnState(m_pUser, this, 0);
  } else {
    if (m_pUser && m_pfnStatus) m_pfnStatus(m_pUser, this, reason);
    m_signals.Set(kReconnect);
  }
}

void CQVVideoDevice::NotifyEvent(int code, int channel) {
  if (m_pUser && m_pfnEvent) m_pfnEvent(m_pUser, this, code, 0, channel);
}

void CQVVideoDevice::NotifyAlarmRecord(int channel, const void* info, int len) {
  if (m_pUser && m_pfnAlarmRecord) m_pfnAlarmRecord(m_pUser, this, channel, info, len);
}

// ---------------------------------------------------------------------------
CQVVideoStream::CQVVideoStream(int nParam, CQVVideoPipeline* pipeline)
    : qv::LiveObject(kStop), m_nParam(nParam), m_pPipeline(pipeline) {
  // The pipeline is reference-counted. The stream holds one reference and releases it in its
  // destructor after detaching.
  if (m_pPipeline) {
    m_pPipeline->AddRef();
    m_pPipeline->AttachStream(this, &CQVVideoStream::CallControl);
  }
}

CQVVideoStream::~CQVVideoStream() {
  m_signals.Set(kStop);
  if (m_pPipeline) {
    m_pPipeline->AttachStream(nullptr, nullptr);
    m_pPipeline->Release();
    m_pPipeline = nullptr;
  }
}

void CQVVideoStream::Start() {
  // A second start would run a second thread that deletes the stream again.
  if (m_bStarted.exchange(true)) return;
  SetState(kStarting);
  if (!qv::StartThread([this] { ThreadMain(); })) {
    vyx::DebugPrintf("stream thread could not start\n");
    SetState(kFailed);
  }
}

void CQVVideoStream::Stop() { m_signals.Set(kStop); }

void CQVVideoStream::ThreadMain() {
  // Open may return at once or run until it is stopped. Either way the thread then waits for kStop
  // before Close, and then deletes the stream.
  Open();
  m_signals.Wait(1u << kStop, 0xFFFFFFFFu);
  Close();
  SetState(kStopped);
  delete this;
}

void CQVVideoStream::SetState(int state) {
  m_nState = state;
  if (m_pPipeline) m_pPipeline->StateChanged();
}

CQVVideoLiveStream::CQVVideoLiveStream(const CQVVideoDeviceDesc& desc, int channel, CQVVideoPipeline* pipeline,
                                       int nParam, int nParam2)
    : CQVVideoStream(nParam, pipeline), m_desc(desc), m_nChannel(channel), m_nParam2(nParam2) {}

// ---------------------------------------------------------------------------
CQVVideoPTZ::CQVVideoPTZ(const CQVVideoDeviceDesc& desc, int channel)
    : qv::LiveObject(kStop), m_desc(desc), m_nChannel(channel) {}

CQVVideoPTZ::~CQVVideoPTZ() = default;

void CQVVideoPTZ::StartThread() {
  if (!qv::StartThread([this] { ThreadMain(); })) vyx::DebugPrintf("PTZ thread could not start\n");
}

void CQVVideoPTZ::Stop() { RequestEnd(); }

void CQVVideoPTZ::PostCommand(int nCommand, int nArgument) {
  // The command travels in wp and the argument in lp. ThreadMain passes on only the low byte of
  // the argument, so 300 arrives as 44.
  m_signals.Post(qv::Signals::Message{kCommandMessage, static_cast<WPARAM>(nCommand), static_cast<LPARAM>(nArgument)});
}

void CQVVideoPTZ::ThreadMain() {
  Open();
  for (;;) {
    int hit = m_signals.Wait(1u << kStop, 0xFFFFFFFFu, true);
    if (hit == kStop) break;
    qv::Signals::Message m;
    // Stop is checked between messages, so commands still queued after a stop are never run.
    while (!m_signals.IsSet(kStop) && m_signals.Take(&m)) {
      if (m.msg == kCommandMessage) Command(static_cast<int>(m.wp), static_cast<BYTE>(m.lp & 0xFF));
    }
  }
  Close();
  delete this;
}

// ---------------------------------------------------------------------------
CQVVideoWriter::CQVVideoWriter(const char* path) : m_sPath(path ? path : "") {
  std::string folder = vyx::FolderOf(m_sPath);
  // The parent folder is created up front. A bare file name has an empty folder and is skipped.
  if (!folder.empty()) vyx::MakeDirectories(folder);
}

namespace {
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      // An interrupted write is retried, and a short write continues from where it stopped.
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
}  // namespace

CQVSimpleVideoWriter::~CQVSimpleVideoWriter() { Close(); }

bool CQVSimpleVideoWriter::Open(const uint8_t* pHead, int nLen) {
  // Opening again closes the earlier descriptor first, and O_TRUNC empties an existing file.
  Close();
  m_fd = ::open(m_sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (m_fd < 0) return false;
  // The head is written only when there are bytes and a pointer. Otherwise the file is left empty
  // and the call returns true.
  return nLen <= 0 || !pHead || WriteAll(m_fd, pHead, static_cast<size_t>(nLen));
}

bool CQVSimpleVideoWriter::Write(const uint8_t* pData, int nLen, int) {
  if (m_fd < 0) return false;
  return nLen <= 0 || !pData || WriteAll(m_fd, pData, static_cast<size_t>(nLen));
}

bool CQVSimpleVideoWriter::Close() {
  // Returns false when nothing is open, so a second Close is harmless.
  if (m_fd < 0) return false;
  int rc = ::close(m_fd);
  m_fd = -1;
  return rc == 0;
}

// ---------------------------------------------------------------------------
CQVVideoDecoder::CQVVideoDecoder(const CQVVideoDecoderDesc& desc) : m_desc(desc) {}

std::string CQVVideoDecoder::TimeText(int nSeconds) {
  char buf[32];
  // Example: 125 seconds gives "02:05". Minutes do not wrap into hours, so 3725 gives "62:05".
  std::snprintf(buf, sizeof buf, "%.2d:%.2d", nSeconds / 60, nSeconds % 60);
  return buf;
}

CQVVideoRecordStream::CQVVideoRecordStream(const CQVVideoDeviceDesc& desc, const CQVVideoRecord& record,
                                           CQVVideoPipeline* pipeline)
    : CQVVideoStream(0, pipeline), m_desc(desc), m_record(record) {}
