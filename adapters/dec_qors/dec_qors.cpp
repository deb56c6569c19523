/*
 * Adapts QORPlay player ports and a remote file service to the host's decoder, writer and
 * record-stream interfaces. The decoder owns at most one player port, either a live stream port
 * opened from an 84-byte head or a file port, and serializes its calls on m_lock so input never
 * reaches a closed or reused port. The writer appends raw head and data bytes to a file
 * descriptor. The record stream's Reader reads records from the file server one at a time, hands
 * each to the pipeline, paces them by their timestamps and the speed step, and publishes its
 * place. Seek, Pause and the speed methods only set atomics and signals, which the reader picks up
 * between records.
 */
#include "adapters/dec_qors/dec_qors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "QORPlay/qorplay.h"
#include "QORPlay/streamrecord.h"
#include "adapters/framework/qvremote.h"
#include "adapters/framework/qvsocket.h"
#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/base/debuglog.h"
#include "platform/window/window.h"

namespace decqors {
namespace {
std::mutex g_startLock;
bool g_started = false;
bool g_tried = false;
}  // namespace

// Only the first call runs QOR_PLAY_Init; later calls return that first result, so a failed init
// is never retried.
bool StartPlayer() {
  std::lock_guard<std::mutex> lk(g_startLock);
  if (!g_tried) {
    g_tried = true;
    g_started = QOR_PLAY_Init() == 1;
  }
  return g_started;
}
}  // namespace decqors

namespace {
constexpr int kHeadBytes = 84;

int64_t NowMs() { return vyx::MonotonicUs() / 1000; }

// Loops over short writes and retries on EINTR; any other error returns false with part of the
// data already written.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
}  // namespace

// ---------------------------------------------------------------------------
CQVQORSVideoDecoder::CQVQORSVideoDecoder(const CQVVideoDecoderDesc& desc) : CQVVideoDecoder(desc) {}

CQVQORSVideoDecoder::~CQVQORSVideoDecoder() { Close(); }

void CQVQORSVideoDecoder::ClosePort() {
  // The exchange lets only one caller close a given port, and later calls see -1 and return. The
  // speed step is left as it was.
  int index = m_nIndex.exchange(-1);
  if (index < 0) return;
  if (m_bFilePort) {
    QOR_PLAY_CloseFile(index);
  } else {
    QOR_PLAY_CloseStream(index);
  }
  m_bFilePort = false;
}

bool CQVQORSVideoDecoder::Open(const uint8_t* pHead, int nLen, int) {
  // Close takes m_lock itself, so it must run before the lock here; std::mutex is not recursive
  // and would deadlock.
  Close();
  std::lock_guard<std::mutex> lk(m_lock);
  if (!Window() || !pHead || nLen != kHeadBytes) return false;
  decqors::StartPlayer();
  int index = QOR_PLAY_OpenStream(Window(), reinterpret_cast<const STREAM_HEAD*>(pHead), TRUE);
  // Port numbers of 0 or below mean the open failed.
  if (index <= 0) return false;
  m_bFilePort = false;
  m_nIndex = index;
  return true;
}

bool CQVQORSVideoDecoder::Input(const uint8_t* pData, int nLen, int) {
  // Under the lock so that a frame never reaches a port after Close (port
  // numbers are reused by the next open).
  std::lock_guard<std::mutex> lk(m_lock);
  int index = m_nIndex.load();
  // With no port, data is dropped and true still returned.
  if (index > 0 && pData && nLen > 0) QOR_PLAY_InputData(index, pData, nLen);
  return true;
}

bool CQVQORSVideoDecoder::Close() {
  std::lock_guard<std::mutex> lk(m_lock);
  ClosePort();
  // Erases the window, so the last picture shown through it is not left on screen.
  if (IsWindow(Window())) InvalidateRect(Window(), nullptr, TRUE);
  return true;
}

bool CQVQORSVideoDecoder::ApplySpeed() { return QOR_PLAY_SetPlaySpeed(m_nIndex.load(), m_nStep) != 0; }

bool CQVQORSVideoDecoder::Slower() {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_nIndex.load() < 0) return false;
  // The step stays within -10..10, and QORPlay gets it as is; SpeedLabel shows -3 as "x1/3", 4 as
  // "x4" and 0 as an empty string.
  if (m_nStep >= -9) --m_nStep;
  return ApplySpeed();
}

bool CQVQORSVideoDecoder::Faster() {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_nIndex.load() < 0) return false;
  if (m_nStep < 10) ++m_nStep;
  return ApplySpeed();
}

bool CQVQORSVideoDecoder::NormalSpeed() {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_nIndex.load() < 0) return false;
  m_nStep = 0;
  return ApplySpeed();
}

std::string CQVQORSVideoDecoder::SpeedLabel() {
  std::lock_guard<std::mutex> lk(m_lock);
  char buf[32] = "";
  if (m_nStep < 0) std::snprintf(buf, sizeof buf, "x1/%d", -m_nStep);
  if (m_nStep > 0) std::snprintf(buf, sizeof buf, "x%d", m_nStep);
  return buf;
}

bool CQVQORSVideoDecoder::Pause(BOOL bPause) {
  std::lock_guard<std::mutex> lk(m_lock);
  int index = m_nIndex.load();
  // With no port there is nothing to pause, which still counts as success.
  if (index < 0) return true;
  if (bPause) {
    QOR_PLAY_Pause(index);
  } else {
    QOR_PLAY_Play(index);
  }
  return true;
}

bool CQVQORSVideoDecoder::Screenshot(const char* path) {
  std::lock_guard<std::mutex> lk(m_lock);
  int index = m_nIndex.load();
  if (index < 0 || !path) return false;
  // QORPlay reports success as 1.
  return QOR_PLAY_Screenshots(index, path) == 1;
}

int CQVQORSVideoDecoder::OpenFile(const char* path) {
  std::lock_guard<std::mutex> lk(m_lock);
  decqors::StartPlayer();
  // Called under the lock already held, unlike Close, and closes a stream port too before the file
  // is opened.
  ClosePort();
  if (!Window() || !path) return 0;
  int index = QOR_PLAY_OpenFile(Window(), path);
  if (index <= 0) return 0;
  m_nIndex = index;
  m_bFilePort = true;
  // Playback starts at once; the return value is the position count, and 0 means failure.
  QOR_PLAY_Play(index);
  return QOR_PLAY_GetPosCount(index);
}

bool CQVQORSVideoDecoder::CloseFile() {
  std::lock_guard<std::mutex> lk(m_lock);
  ClosePort();
  return true;
}

int CQVQORSVideoDecoder::GetPosition() {
  std::lock_guard<std::mutex> lk(m_lock);
  int index = m_nIndex.load();
  return index < 0 ? 0 : QOR_PLAY_GetPos(index);
}

bool CQVQORSVideoDecoder::SetPosition(int nSeconds) {
  std::lock_guard<std::mutex> lk(m_lock);
  int index = m_nIndex.load();
  if (index >= 0) QOR_PLAY_SetPos(index, nSeconds);
  return true;
}

// ---------------------------------------------------------------------------
CQVQORSVideoWriter::~CQVQORSVideoWriter() { Close(); }

bool CQVQORSVideoWriter::Open(const uint8_t* pHead, int nLen) {
  Close();
  // Truncates any existing file. When the head cannot be written, false is returned but the
  // descriptor stays open until Close or the destructor.
  m_fd = ::open(m_sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (m_fd < 0) return false;
  // A head that could not be written leaves a file no reader can use.
  if (pHead && nLen > 0 && !WriteAll(m_fd, pHead, static_cast<size_t>(nLen))) return false;
  return true;
}

bool CQVQORSVideoWriter::Write(const uint8_t* pData, int nLen, int) {
  if (m_fd < 0) return false;
  if (pData && nLen > 0) return WriteAll(m_fd, pData, static_cast<size_t>(nLen));
  return true;
}

bool CQVQORSVideoWriter::Close() {
  // The descriptor is reset even when close fails, so it is never closed twice.
  if (m_fd < 0) return false;
  int rc = ::close(m_fd);
  m_fd = -1;
  return rc == 0;
}

// ---------------------------------------------------------------------------
CQVQORSVideoRecordStream::CQVQORSVideoRecordStream(const CQVVideoDeviceDesc& desc, const CQVVideoRecord& record,
                                                   CQVVideoPipeline* pipeline)
    : CQVVideoRecordStream(desc, record, pipeline) {
  // kPause set means running; Pause resets it to hold the reader. The record's listed size gives
  // Count before Reader learns the real size.
  m_signals.Set(kPause);  // set: running
  SetSize(record.m_nSize);
}

int CQVQORSVideoRecordStream::UnitFor(int64_t size) {
  // Keeps Count within int. A 500 MiB file (524288000 bytes) uses 1024 and gives 512000 units; a 2
  // GiB file uses 1 MiB and gives 2048; exactly 1 MiB stays at 1.
  if (size > 1073741824LL || size > 0xFFFFFFFFLL) return 1048576;
  if (size > 1048576) return 1024;
  return 1;
}

void CQVQORSVideoRecordStream::SetSize(int64_t size) {
  int unit = UnitFor(size);
  m_nUnit = unit;
  m_nCount = static_cast<int>(size > 0 ? size / unit : 0);
}

// Only socket exceptions are caught and logged; other exception types pass through without setting
// m_bReaderEnded.
void CQVQORSVideoRecordStream::Open() {
  try {
    Reader();
  } catch (const CQVSocketException& e) {
    vyx::DebugPrintf("record stream %s: %s\n", m_record.m_sName.c_str(), e.what());
  }
  m_bReaderEnded = true;
}

void CQVQORSVideoRecordStream::Close() {
  if (m_pPipeline) m_pPipeline->End();
}

// Takes the media time between this record and the previous one, scales it by 2 to the power of
// the step (longer when slower), and subtracts the wall time since the previous record. Records 40
// ms apart at step 1 give 20 ms; with 5 ms already passed it waits 15 ms. A negative result or
// more than a second plays at once, and a stop ends the wait early.
void CQVQORSVideoRecordStream::Pace(uint32_t sec, uint32_t usec) {
  const int64_t now = NowMs();
  if (m_bHavePrev) {
    int64_t delta = (static_cast<int64_t>(sec) - m_prevSec) * 1000000 + static_cast<int64_t>(usec) - m_prevUsec;
    int step = m_nStep.load();
    if (step < 0) {
      delta *= int64_t{1} << -step;
    } else {
      delta /= int64_t{1} << step;
    }
    delta -= (now - m_prevTickMs) * 1000;
    if (delta >= 0 && delta <= 1000000) m_signals.PacedWait(1u << kStop, static_cast<uint32_t>(delta / 1000));
  }
  m_bHavePrev = true;
  m_prevSec = sec;
  m_prevUsec = usec;
  // Taken after the wait, so the next delta counts only reading and handing over.
  m_prevTickMs = NowMs();
}

// True when the record whose frame begins at `frame` announces, in the header
// before it, a length that ends at the file's end or at the next record's
// frame start code. A start code inside a record header (a short frame's
// length, seconds ending in 01 B6 or 01 B3) does not chain so.
static bool RecordChains(CQVSimpleSocketClient& c, int64_t frame, int64_t size) {
  constexpr int64_t kRecordHead = static_cast<int64_t>(qorplay::kRecordHeaderSize);
  uint8_t b[4];
  // The header has to lie after the file head.
  if (frame - kRecordHead < kHeadBytes || qv::QvsuRead(c, frame - kRecordHead, 4, b) != 4) return false;
  const int64_t length = vyx::ReadLE32(b);
  // A length under 4 cannot even hold a start code.
  if (length < 4 || length > CQVQORSVideoRecordStream::kMaxRecordBytes) return false;
  const int64_t next = frame + length;
  if (next == size) return true;
  return next + kRecordHead + 4 <= size && qv::QvsuRead(c, next + kRecordHead, 4, b) == 4 && qorplay::IsFrameStart(b);
}

// The start of the first record whose frame begins at or after `target`, or
// -1. A frame begins with a VOP start code, or with a GOV header whose VOP
// follows within a few bytes: the server finds the first VOP, and a GOV
// header just before it moves the frame start back to the GOV's. A start
// code whose header does not chain to the next record is searched past; when
// none in a few tries does, the first found is taken, as a damaged file
// still has places to continue from. Only a record that lies after the head
// and inside the file is a place to continue from.
static int64_t FindRecordStart(CQVSimpleSocketClient& c, int64_t target, int64_t size) {
  static const uint8_t kVop[4] = {0x00, 0x00, 0x01, 0xB6};
  constexpr int64_t kRecordHead = static_cast<int64_t>(qorplay::kRecordHeaderSize);
  constexpr int kTries = 8;
  int64_t firstFound = -1;
  for (int tries = 0; tries < kTries; ++tries) {
    const int64_t vop = qv::QvsuFind(c, target, kVop, 4);
    // Stops when the server finds no VOP, when the VOP is too early to have a record header after
    // the file head, or when it runs past the file's end.
    if (vop == -1 || vop - kRecordHead < kHeadBytes || vop + 4 > size) break;
    int64_t frame = vop;
    // The bytes before the VOP that may hold its GOV header, and the VOP's own.
    const int64_t from = std::max(vop - static_cast<int64_t>(qorplay::kGovSpan), kHeadBytes + kRecordHead);
    uint8_t window[qorplay::kGovSpan + 4];
    const int32_t n = static_cast<int32_t>(vop + 4 - from);
    if (n > 4 && qv::QvsuRead(c, from, n, window) == n) {
      frame = vop - static_cast<int64_t>(qorplay::GovBefore(window + (n - 4), static_cast<size_t>(n - 4)));
    }
    if (firstFound == -1) firstFound = frame - kRecordHead;
    if (RecordChains(c, frame, size)) return frame - kRecordHead;
    // A GOV start code inside the VOP's own record header is no GOV header.
    if (frame != vop && RecordChains(c, vop, size)) return vop - kRecordHead;
    // The next search starts one byte past this VOP so the same one is not found again.
    target = vop + 1;
  }
  return firstFound;
}

void CQVQORSVideoRecordStream::Reader() {
  const int port = m_desc.m_nPort < 1 ? qv::kRecordFilePort : m_desc.m_nPort;
  CQVSimpleSocketClient c(m_desc.m_sHost, port, m_signals.Flag(kStop));
  c.Connect();
  c.SetNoDelay(true);
  const int64_t size = qv::QvsuOpen(c, m_record.m_sName);
  // A file no larger than its head has no records.
  if (size <= kHeadBytes) return;
  SetSize(size);
  uint8_t head[kHeadBytes];
  if (qv::QvsuRead(c, 0, kHeadBytes, head) != kHeadBytes) return;
  if (m_pPipeline) m_pPipeline->Head(m_record.m_nDecoderID, head, kHeadBytes);

  std::vector<uint8_t> buf(8192);
  int64_t offset = kHeadBytes;
  int seconds = 0;
  while (offset < size) {
    // While a seek is pending the stop check is skipped, so the record in hand is read and the
    // seek carried out first.
    if (!m_bSeekPending.load() && StopRequested()) break;
    uint8_t lb[4];
    if (qv::QvsuRead(c, offset, 4, lb) != 4) break;
    // Read as signed 32 bits, so a length with the top bit set turns negative and is rejected.
    const int64_t len = static_cast<int32_t>(vyx::ReadLE32(lb));
    // The whole record must lie inside the file.
    if (len < 0 || len > kMaxRecordBytes || offset + 4 + 8 + len > size) {
      vyx::DebugPrintf("record stream %s: bad record length %lld at %lld\n", m_record.m_sName.c_str(),
                       static_cast<long long>(len), static_cast<long long>(offset));
      break;
    }
    offset += 4;
    // The 8 timestamp bytes plus the frame. With len 1000 it reads 1008 bytes at offset+4, passes
    // all 1012 record bytes with the length on, and moves on by 1012.
    const int32_t body = static_cast<int32_t>(len + 8);
    if (buf.size() < static_cast<size_t>(len + 12)) buf.resize(static_cast<size_t>(len + 12));
    std::copy(lb, lb + 4, buf.begin());
    if (qv::QvsuRead(c, offset, body, buf.data() + 4) != body) break;
    // Pacing and the time shown advance only for records the pipeline accepts.
    if (m_pPipeline && m_pPipeline->Data(buf.data(), static_cast<int>(len + 12), TRUE)) {
      const uint32_t sec = vyx::ReadLE32(buf.data() + 4);
      const uint32_t usec = vyx::ReadLE32(buf.data() + 8);
      Pace(sec, usec);
      if (!m_bHaveFirst) {
        m_bHaveFirst = true;
        m_firstSec = sec;
      }
      // Timestamps before the first record's count as 0 seconds.
      seconds = sec >= m_firstSec ? static_cast<int>(sec - m_firstSec) : 0;
    }
    offset += body;
    // When the search finds nothing, reading goes on from where it was. Clearing m_bHavePrev keeps
    // the first record after the jump from waiting.
    if (m_bSeekPending.load()) {
      const int64_t start = FindRecordStart(c, m_nSeekTarget.load(), size);
      if (start != -1) offset = start;
      m_bSeekPending = false;
      m_bHavePrev = false;
    }
    // Published after a seek, so the position shown is the new one.
    Publish(offset, seconds);
    // Parked is raised only when the wait below will block, that is when paused and not stopping.
    if (!m_signals.IsSet(kPause) && !m_signals.IsSet(kStop)) m_bParked = true;
    m_signals.Wait((1u << kPause) | (1u << kStop), 0xFFFFFFFFu);
    m_bParked = false;
  }
  c.Close(false);
}

void CQVQORSVideoRecordStream::Pause(BOOL bPause) {
  if (bPause) {
    m_signals.Reset(kPause);
  } else {
    m_signals.Set(kPause);
  }
}

void CQVQORSVideoRecordStream::Publish(int64_t offset, int seconds) {
  std::lock_guard<std::mutex> lk(m_placeLock);
  m_place.position = offset;
  // Offset 5242880 with a unit of 1024 publishes 5120 units.
  m_place.units = static_cast<int>(offset / m_nUnit.load());
  m_place.seconds = seconds;
}

int64_t CQVQORSVideoRecordStream::BytePosition() const {
  std::lock_guard<std::mutex> lk(m_placeLock);
  return m_place.position;
}

int CQVQORSVideoRecordStream::Position(std::string* text) {
  Place p;
  {
    std::lock_guard<std::mutex> lk(m_placeLock);
    p = m_place;
  }
  if (text) {
    char buf[128];
    // 125 seconds shows as "02:05" after the byte size.
    std::snprintf(buf, sizeof buf, "%s = %.2d:%.2d", qv::FormatByteSize(p.position).c_str(), p.seconds / 60,
                  p.seconds % 60);
    *text = buf;
  }
  return p.units;
}

std::string CQVQORSVideoRecordStream::UnitText(int n) {
  return qv::FormatByteSize(static_cast<int64_t>(n) * m_nUnit.load());
}

bool CQVQORSVideoRecordStream::Seek(int n) {
  // The target is set before the flag, and the reader reads the flag first, so it always sees the
  // new target.
  m_nSeekTarget = static_cast<int64_t>(n) * m_nUnit.load();
  m_bSeekPending = true;
  return true;
}

bool CQVQORSVideoRecordStream::Slower() {
  int s = m_nStep.load();
  // The step stays within -4..4; SpeedLabel shows 3 as "x8" and -2 as "x1/4".
  if (s > -4) m_nStep = s - 1;
  return true;
}

bool CQVQORSVideoRecordStream::Faster() {
  int s = m_nStep.load();
  if (s < 4) m_nStep = s + 1;
  return true;
}

bool CQVQORSVideoRecordStream::NormalSpeed() {
  m_nStep = 0;
  return true;
}

std::string CQVQORSVideoRecordStream::SpeedLabel() {
  int s = m_nStep.load();
  char buf[32] = "";
  if (s >= 1) std::snprintf(buf, sizeof buf, "x%d", 1 << s);
  if (s < 0) std::snprintf(buf, sizeof buf, "x1/%d", 1 << -s);
  return buf;
}
