/*
 * One port plays either a live stream or a stream record file. In direct mode, InputData decodes
 * on the caller's thread. In buffered mode, InputData fills the ring, and StreamThread reads
 * chunks from it, cuts records out with StreamAssembler, paces them by their timestamps and
 * delivers them. OpenFile opens the port in direct mode, shows the first record and starts
 * FileThread. Play, Pause, SetPos and Stop steer FileThread through atomics and m_wake. Deliver
 * appends to any recording under m_recordLock before decoding, and Close stops the threads before
 * the display and decoder go away.
 */
#include "QORPlay/streamplayer.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "QORPlay/streamassembler.h"
#include "platform/base/bytes.h"
#include "platform/base/clock.h"

namespace qorplay {

CStreamPlayer::CStreamPlayer() = default;

CStreamPlayer::~CStreamPlayer() { Close(); }

int CStreamPlayer::OpenPort(HWND hwnd, const uint8_t* head, bool direct) {
  // Every failure in opening reports -2.
  if (!head) return -2;
  if (!m_decoder.OpenDecoder()) return -2;
  const StreamHead h = ParseStreamHead(head);
  if (m_decoder.Display().Open(hwnd, h.width, h.height) < 0) {
    m_decoder.CloseDecoder();
    return -2;
  }
  // The raw head is kept so RecordStream can write it at the start of each recording.
  std::memcpy(m_head, head, kHeadSize);
  // A configuration that does not decode leaves the port open but refusing frames.
  m_decoder.Prime(h.config, h.configLength);
  m_opened = true;
  m_direct = direct;
  // Direct ports have no ring and no stream thread.
  if (direct) return 0;
  if (!m_ring.Create(kRingBytes)) {
    Close();
    return -2;
  }
  try {
    m_streamStop = false;
    // The thread captures this pointer, so Close, which runs in the destructor, must join it
    // before the object goes away.
    m_streamThread = std::thread([this] { StreamThread(); });
  } catch (const std::system_error&) {
    Close();
    return -2;
  }
  return 0;
}

int CStreamPlayer::OpenStream(HWND hwnd, const uint8_t* head, bool direct) { return OpenPort(hwnd, head, direct); }

int CStreamPlayer::OpenFile(HWND hwnd, const char* path) {
  uint8_t head[kHeadSize];
  if (!m_file.Open(path) || !m_file.Read(head, sizeof(head))) {
    m_file.Close();
    return -2;
  }
  // A file port is opened in direct mode; its records go to Deliver from FileThread, not through
  // the ring.
  if (OpenPort(hwnd, head, true) < 0) {
    m_file.Close();
    return -2;
  }
  uint8_t first[8];
  // Reading at kHeadSize + 4 skips the first record's length field, reaching its seconds and
  // microseconds.
  if (!m_file.FindLastRecordTime(&m_lastTime) || !m_file.ReadAt(kHeadSize + 4, first, sizeof(first))) {
    Close();
    m_file.Close();
    return -2;
  }
  m_firstTime.seconds = vyx::ReadLE32(first);
  m_firstTime.microseconds = vyx::ReadLE32(first + 4);
  // The duration is counted in whole seconds: a first record at 1000 s and a last at 1125 s give
  // 125. A negative span clamps to 0.
  const int64_t span = static_cast<int64_t>(m_lastTime.seconds) - static_cast<int64_t>(m_firstTime.seconds);
  m_duration = static_cast<int>(std::clamp<int64_t>(span, 0, INT32_MAX));
  m_isFile = true;
  if (!RewindAndShow()) {
    Close();
    m_file.Close();
    m_isFile = false;
    return -2;
  }
  // A newly opened file waits, paused, on its first record.
  m_playing = false;
  try {
    m_fileStop = false;
    m_fileThread = std::thread([this] { FileThread(); });
  } catch (const std::system_error&) {
    Close();
    m_file.Close();
    m_isFile = false;
    return -2;
  }
  return 0;
}

void CStreamPlayer::Close() {
  // Threads first: nothing may decode or present while the parts go away.
  StopFileThread();
  StopStreamThread();
  StopRecordStream();
  m_decoder.Display().Close();
  m_decoder.CloseDecoder();
  m_opened = false;
  m_pacingStarted = false;
}

void CStreamPlayer::StopFileThread() {
  if (m_fileThread.joinable()) {
    m_fileStop = true;
    m_wake.set();
    m_fileThread.join();
    m_fileStop = false;
  }
  // The file is closed even when no thread was running.
  m_file.Close();
}

void CStreamPlayer::StopStreamThread() {
  if (!m_streamThread.joinable()) return;
  m_streamStop = true;
  m_wake.set();
  m_streamThread.join();
  m_streamStop = false;
}

int CStreamPlayer::InputData(const uint8_t* data, int length) {
  if (!m_opened || !data || length < 0) return 0;
  if (m_direct) {
    if (length < static_cast<int>(kRecordHeaderSize)) return 0;
    const RecordHeader h = ParseRecordHeader(data);
    // The record's own length may claim more than was handed in.
    const uint32_t avail = static_cast<uint32_t>(length) - static_cast<uint32_t>(kRecordHeaderSize);
    return Deliver(data + kRecordHeaderSize, std::min(h.length, avail), h.time) ? 1 : 0;
  }
  // While the ring is full (-1) this retries every 10 ms; a record bigger than the ring (-2) is
  // refused.
  for (;;) {
    const int r = m_ring.Write(data, length);
    if (r == -2) return 0;
    if (r >= 0) return 1;
    ::Sleep(10);  // the stream thread makes room
  }
}

void CStreamPlayer::Pace(const RecordTime& t) {
  // Sleeps so that the gap between deliveries matches the timestamp gap. Records 40 ms apart with
  // 15 ms elapsed sleep 25 ms. Gaps of zero or less, or of 10 s or more, are not waited out, and
  // the first record only starts the clock.
  const int64_t now = vyx::MonotonicUs() / 1000;
  if (m_pacingStarted) {
    const int64_t deltaMs = DeltaUs(m_prevTime, t) / 1000;
    const int64_t elapsed = now - m_prevTick;
    if (deltaMs > 0 && deltaMs < 10000 && elapsed < deltaMs) SleepInterruptible(deltaMs - elapsed, m_streamStop);
  } else {
    m_pacingStarted = true;
  }
  m_prevTime = t;
  // The tick is read again after the sleep, so sleep time is not counted toward the next gap.
  m_prevTick = vyx::MonotonicUs() / 1000;
}

bool CStreamPlayer::Deliver(const uint8_t* frame, uint32_t length, const RecordTime& t) {
  {
    // The lock keeps RecordStream and StopRecordStream on the caller's thread from swapping the
    // file while a record is written.
    std::lock_guard<std::mutex> lk(m_recordLock);
    if (m_record) {
      uint8_t hdr[kRecordHeaderSize];
      vyx::WriteLE32(hdr, length);
      vyx::WriteLE32(hdr + 4, t.seconds);
      vyx::WriteLE32(hdr + 8, t.microseconds);
      std::fwrite(hdr, 1, sizeof(hdr), m_record);
      std::fwrite(frame, 1, length, m_record);
    }
  }
  return m_decoder.Decode(frame, static_cast<int>(length));
}

void CStreamPlayer::SleepInterruptible(int64_t ms, const std::atomic<bool>& stop) {
  if (ms <= 0 || stop.load()) return;
  // The wait is capped at 60 s, and setting m_wake ends it early.
  m_wake.pacedWait(static_cast<uint32_t>(std::min<int64_t>(ms, 60000)));
}

void CStreamPlayer::StreamThread() {
  StreamAssembler assembler;
  std::vector<uint8_t> chunk(64 * 1024);
  const StreamAssembler::FrameSink sink = [this](const uint8_t* frame, uint32_t length, const RecordTime& t) {
    // Once a stop is asked for, frames left in the chunk are dropped without pacing.
    if (m_streamStop.load()) return;
    Pace(t);
    Deliver(frame, length, t);
  };
  while (!m_streamStop.load()) {
    const int n = m_ring.Read(chunk.data(), static_cast<int>(chunk.size()));
    if (n <= 0) {
      if (!m_streamStop.load()) m_wake.wait(10);  // nothing buffered yet: look again soon
      continue;
    }
    assembler.Push(chunk.data(), static_cast<size_t>(n), sink);
  }
}

// --- file playback -----------------------------------------------------------

bool CStreamPlayer::ReadRecord(RecordHeader* h, bool* usable) {
  uint8_t hdr[kRecordHeaderSize];
  if (!m_file.Read(hdr, sizeof(hdr))) return false;
  *h = ParseRecordHeader(hdr);
  // A zero or oversized length is skipped and marked unusable, so playback goes on with the next
  // record.
  if (h->length == 0 || h->length > kMaxFrameBytes) {
    *usable = false;
    return m_file.Skip(h->length);
  }
  // A record running past the end of the file is its end: the buffer never
  // grows for bytes the file does not hold.
  if (static_cast<int64_t>(h->length) > m_file.Remaining()) return false;
  if (m_frameBuffer.size() < h->length) m_frameBuffer.resize(h->length);
  if (!m_file.Read(m_frameBuffer.data(), h->length)) return false;
  *usable = true;
  return true;
}

bool CStreamPlayer::RewindAndShow() {
  RecordHeader h;
  bool usable = false;
  if (!m_file.Seek(kHeadSize) || !ReadRecord(&h, &usable)) {
    m_file.Seek(kHeadSize);
    return false;
  }
  m_currentTime = h.time;
  m_currentSeconds = h.time.seconds;
  // Shows the first record and leaves the file position after it; an unusable first record is
  // skipped silently.
  if (usable) Deliver(m_frameBuffer.data(), h.length, h.time);
  return true;
}

void CStreamPlayer::Seek(int seconds) {
  if (m_duration <= 0) {
    m_file.Seek(kHeadSize);  // no span to divide: back to the first record
    return;
  }
  // Seeks by byte share: second 30 of a 120-second file of 4,000,000 bytes gives offset 1,000,000,
  // near which FindRecordNear picks a record.
  const float ratio = static_cast<float>(seconds) / static_cast<float>(m_duration);
  const int64_t offset = static_cast<int64_t>(static_cast<double>(m_file.Size()) * static_cast<double>(ratio));
  const int64_t before = m_file.Tell();
  int64_t start = 0;
  RecordTime t;
  if (m_file.FindRecordNear(offset, &start, &t) && m_file.Seek(start)) {
    m_currentTime = t;
    m_currentSeconds = t.seconds;
  } else {
    // If no record is found, the position goes back to where it was.
    m_file.Seek(before);
  }
}

void CStreamPlayer::FileThread() {
  RecordHeader h;
  while (!m_fileStop.load()) {
    // A rewind is handled first and cancels any pending seek.
    if (m_rewindPending.exchange(false)) {
      m_playing = false;
      m_seekPending = false;
      RewindAndShow();
      m_rewindDone.set();
      continue;
    }
    bool seeked = false;
    if (m_seekPending.exchange(false)) {
      Seek(m_seekTarget.load());
      m_playing = true;  // a seek also resumes a paused file
      m_decoder.ClearKeyFrameSeen();
      seeked = true;
    }
    if (!m_playing.load()) {
      m_wake.wait(10);
      continue;
    }
    bool usable = false;
    if (!ReadRecord(&h, &usable)) {
      m_playing = false;  // the end: pause at the first record
      RewindAndShow();
      continue;
    }
    // The first record after a seek is shown with no wait.
    if (!seeked) {
      const int64_t delta = DeltaUs(m_currentTime, h.time);
      if (delta > 0) {
        int64_t ms = delta / 1000;
        // For example, a 40 ms gap at speed 2 sleeps 20 ms, and a 3 s gap becomes 85 ms, which is
        // 42 ms at speed 2.
        if (ms >= 1000) ms = 85;  // long gaps play as one short step
        SleepInterruptible(static_cast<int64_t>(static_cast<float>(ms) / m_speed.load()), m_fileStop);
      }
    }
    m_currentTime = h.time;
    m_currentSeconds = h.time.seconds;
    if (usable) Deliver(m_frameBuffer.data(), h.length, h.time);
  }
}

void CStreamPlayer::Play() { m_playing = true; }

void CStreamPlayer::Pause() { m_playing = false; }

void CStreamPlayer::Stop() {
  m_playing = false;
  m_seekPending = false;
  if (!m_fileThread.joinable()) return;
  // The file thread owns the file position: it rewinds between records.
  m_rewindDone.reset();
  m_rewindPending = true;
  m_wake.set();
  m_rewindDone.wait(5000);
}

bool CStreamPlayer::SetPlaySpeed(int speed) {
  // Speed 3 gives 4.0 and speed -3 gives 0.7; FileThread divides its waits by this factor.
  if (speed == 0) m_speed = 1.0f;
  else if (speed >= 1 && speed <= 9) m_speed = static_cast<float>(speed + 1);
  else if (speed >= -9 && speed <= -1) m_speed = 1.0f - static_cast<float>(-speed) / 10.0f;
  else return false;
  return true;
}

bool CStreamPlayer::SetPos(int seconds) {
  // Only file ports accept a position, and only within 0..duration.
  if (!m_isFile || seconds < 0 || seconds > m_duration) return false;
  m_seekTarget = seconds;
  m_seekPending = true;
  m_wake.set();
  return true;
}

int CStreamPlayer::GetPos() const {
  return static_cast<int>(static_cast<int64_t>(m_currentSeconds.load()) - static_cast<int64_t>(m_firstTime.seconds));
}

int CStreamPlayer::RecordStream(const char* path) {
  std::lock_guard<std::mutex> lk(m_recordLock);
  // Only one recording runs at a time, and only on an open port.
  if (m_record || !m_opened || !path) return 0;
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return 0;
  std::fwrite(m_head, 1, kHeadSize, f);
  m_record = f;
  return 1;
}

void CStreamPlayer::StopRecordStream() {
  std::lock_guard<std::mutex> lk(m_recordLock);
  if (m_record) std::fclose(m_record);
  m_record = nullptr;
}

}  // namespace qorplay
