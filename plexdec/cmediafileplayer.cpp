#include "plexdec/cmediafileplayer.h"

#include <inttypes.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <system_error>
#include <thread>

#include "platform/base/bytes.h"
#include "platform/base/clock.h"
#include "platform/base/fileutil.h"
#include "platform/gdi/dc.h"
#include "platform/window/window.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr int kStreamModeTag = 98;

bool IsVideoType(int type) { return type >= 32 && type <= 36; }

// "@Time@" stands for the time of the current video chunk.
std::string ExpandTime(const char* text, int64_t tsMs) {
  std::string s(text);
  static const std::string kMark = "@Time@";
  size_t at = s.find(kMark);
  if (at == std::string::npos) return s;
  std::string when;
  time_t t = static_cast<time_t>(tsMs / 1000);
  std::tm local{};
  char buf[64];
  if (localtime_r(&t, &local) && std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &local) > 0) when = buf;
  while (at != std::string::npos) {
    s.replace(at, kMark.size(), when);
    at = s.find(kMark, at + when.size());
  }
  return s;
}

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The callbacks of players the calling thread is inside, innermost first (a
// callback may call another player, whose callback may call back).
struct InsideCallback;
thread_local const InsideCallback* tInnermostCallback = nullptr;

struct InsideCallback {
  explicit InsideCallback(const CMediaFilePlayer* p) : player(p), outer(tInnermostCallback) {
    tInnermostCallback = this;
  }
  ~InsideCallback() { tInnermostCallback = outer; }
  InsideCallback(const InsideCallback&) = delete;
  InsideCallback& operator=(const InsideCallback&) = delete;
  const CMediaFilePlayer* player;
  const InsideCallback* outer;
};

bool InsideCallbackOf(const CMediaFilePlayer* player) {
  for (const InsideCallback* c = tInnermostCallback; c; c = c->outer)
    if (c->player == player) return true;
  return false;
}

// Players destroyed from inside their own callbacks: each is closed and
// deleted on a worker thread of its own, which lives while there are any.
class DeferredReleases {
 public:
  static DeferredReleases& instance() {
    static DeferredReleases releases;
    return releases;
  }
  ~DeferredReleases() {
    waitAll();
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_worker.joinable()) m_worker.join();
  }
  // False when no worker could be started: the player is then kept.
  bool add(CMediaFilePlayer* player) {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_working) {
      if (m_worker.joinable()) m_worker.join();  // it ended: reap it
      try {
        m_worker = std::thread([this] { work(); });
      } catch (const std::system_error&) {
        return false;
      }
      m_working = true;
    }
    m_queue.push_back(player);
    return true;
  }
  void waitAll() {
    std::unique_lock<std::mutex> lk(m_mutex);
    m_idle.wait(lk, [&] { return !m_working; });
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lk(m_mutex);
    while (!m_queue.empty()) {
      CMediaFilePlayer* player = m_queue.front();
      m_queue.pop_front();
      lk.unlock();
      delete player;
      lk.lock();
    }
    m_working = false;
    m_idle.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::deque<CMediaFilePlayer*> m_queue;
  bool m_working = false;
  std::thread m_worker;
};

}  // namespace

CMediaFilePlayer::CMediaFilePlayer() { m_event.create(); }

CMediaFilePlayer::~CMediaFilePlayer() {
  if (InsideCallbackOf(this)) {
    // Only Release may end a player from inside its callbacks: freed here,
    // the callback, the feeder and the plug-in would go on in freed memory.
    comn::debugLog("a media file player deleted from its own callback\n");
    std::abort();
  }
  // The owner should have closed the file; never leave a feeder running.
  CloseFile();
  // The plug-in calls no callback once its handle is destroyed, but a call it
  // made before may still be taking its last steps in the player.
  m_callbacks.WaitOld(m_callbacks.Change());
}

void CMediaFilePlayer::Release(CMediaFilePlayer* player) {
  if (!player) return;
  if (!InsideCallbackOf(player)) {
    delete player;
    return;
  }
  // Inside its own callback: the feeder may be this very thread, and the
  // plug-in would be closed from inside its own render. Cut the player off
  // from its owner now, and close and delete it once the callback returned.
  player->m_userDecode.set(nullptr, nullptr);
  player->m_userDraw.set(nullptr, nullptr);
  {
    // The feeder reads the end window and posts to it under this lock (it
    // never waits for a callback while it holds it): once the window is
    // cleared here, no end message of this player is still on its way.
    comn::AutoLock lk(&player->m_lock);
    player->m_endWnd = nullptr;
  }
  player->stop();  // only asks: the feeder ends when it is back in its loop
  if (!DeferredReleases::instance().add(player))
    comn::debugLog("a media file player deleted from its own callback is kept: no thread to release it\n");
}

void CMediaFilePlayer::WaitForDeferredReleases() { DeferredReleases::instance().waitAll(); }

bool CMediaFilePlayer::InsideAnyCallback() { return tInnermostCallback != nullptr; }

int CMediaFilePlayer::readChunk(MediaChunkHeader& hdr) {
  const size_t cap = m_buffer.capacity();
  return m_reader.read(m_buffer.data(), static_cast<int>(cap < INT32_MAX ? cap : INT32_MAX), hdr);
}

void CMediaFilePlayer::resetBox() {
  m_boxHidden = 1;
  m_boxReserved = 0;
  m_boxLeft = m_boxRight = m_boxTop = m_boxBottom = 0;
  m_boxCountdown = 1;
}

bool CMediaFilePlayer::insideOwnCallback() const {
  if (!InsideCallbackOf(this)) return false;
  comn::debugLog("a media file player cannot be stopped or closed from its own callbacks\n");
  return true;
}

int CMediaFilePlayer::OpenFile(const char* path) {
  if (!path || insideOwnCallback()) return 0;
  CloseFile();
  m_openError = 0;
  int r;
  {
    comn::AutoLock lk(&m_lock);
    r = m_reader.open(path);
  }
  if (r > 0) return 0;
  m_playPath = path;
  m_endOfFile = false;
  m_lastVideoTs = 0;
  resetBox();
  std::memcpy(m_code, m_reader.header().code, 24);
  m_code[24] = '\0';
  const int tag = m_reader.getDecoderTag();

  Plexdec record;
  if (!m_loader || !m_loader->find(tag, record)) {
    m_reader.close();
    return 0;
  }
  bool fileMode = r < 0;
  if (!fileMode && tag != kStreamModeTag) {
    // The plug-in of another tag plays its vendor's stream file: the payloads
    // are copied into a temporary file it opens itself. A conversion that
    // cannot complete fails the open rather than play part of the file.
    if (!convertToTempFile()) {
      m_reader.close();
      return 0;
    }
    fileMode = true;
  }
  m_fileMode = fileMode;
  m_plexdec = record;
  m_handle = m_plexdec.CreateHandle();
  if (!m_handle) {
    m_plexdec = Plexdec();
    m_reader.close();
    removeTempFile();
    return 0;
  }
  m_plexdec.SetPlayMode(m_handle, m_fileMode ? 1 : 0);

  int result = 1;
  if (m_fileMode) {
    if (!m_plexdec.OpenFile(m_handle, m_playPath.c_str())) {
      // The plug-in could not open it (a recording that is not there, or
      // that its maker's SDK cannot read): nothing stays open, and the
      // plug-in's error is kept for GetLastError.
      abandonOpen(false);
      return 0;
    }
  } else {
    m_buffer.reserve(2 * kMiB);
    MediaChunkHeader first{};
    bool haveChunk;
    {
      comn::AutoLock lk(&m_lock);
      haveChunk = m_reader.lookaside(first);
      if (haveChunk && first.type == kChunkStreamHeader) {
        // The reader checks the claimed length against the bytes the file
        // really holds before it asks for a larger buffer: only then grow.
        int r = readChunk(first);
        if (r == kMediaReadBuffer)
          r = m_buffer.reserve(static_cast<size_t>(first.length)) ? readChunk(first) : kMediaEndOfFile;
        haveChunk = r == kMediaOk;
      } else if (haveChunk) {
        first.length = 0;
      }
    }
    result = haveChunk
                 ? m_plexdec.OpenStream(m_handle, m_buffer.data(), first.type == kChunkStreamHeader ? first.length : 0)
                 : 0;
    if (!result) {
      abandonOpen(haveChunk);
      return 0;
    }
  }

  m_plexdec.SetDrawCallback(m_handle, &CMediaFilePlayer::OverlayCallback, this);

  const MediaFileHeader& h = m_reader.header();
  if (h.osdEnabled == 1 && h.osdText[0] != '\0') {
    MPDecode_OSDInfo info{};
    size_t n = strnlen(h.osdText, sizeof(h.osdText));
    if (n > 256) n = 256;
    std::memcpy(info.text, h.osdText, n);
    info.text[n] = '\0';
    info.position = 4;
    info.fontHeight = 30;
    info.fontWidth = 11;
    info.refWidth = 607;
    info.refHeight = 396;
    std::lock_guard<std::mutex> lk(m_overlayMutex);
    m_osd.push_back(info);
  }
  return result;
}

void CMediaFilePlayer::abandonOpen(bool streamOpened) {
  m_openError = m_plexdec.GetLastError(m_handle);
  if (streamOpened) m_plexdec.CloseStream(m_handle);
  m_plexdec.DestroyHandle(m_handle);
  m_handle = nullptr;
  m_plexdec = Plexdec();
  m_fileMode = false;
  {
    comn::AutoLock lk(&m_lock);
    m_reader.close();
  }
  removeTempFile();
}

bool CMediaFilePlayer::convertToTempFile() {
  std::string folder = vyx::JoinPath(vyx::TempFolder(), "record");
  if (!vyx::MakeDirectories(folder)) return false;
  std::string name = vyx::JoinPath(folder, "XXXXXX.nvm");
  std::vector<char> templ(name.begin(), name.end());
  templ.push_back('\0');
  int fd = mkstemps(templ.data(), 4);
  if (fd < 0) return false;
  std::string tempPath(templ.data());
  FILE* out = fdopen(fd, "wb");
  if (!out) {
    ::close(fd);
    ::unlink(tempPath.c_str());
    return false;
  }
  bool ok = m_buffer.reserve(5 * kMiB);
  while (ok) {
    MediaChunkHeader hdr{};
    int r = readChunk(hdr);
    if (r == kMediaEndOfFile) {
      // A read that failed (a disk gone) is not the end of the recording:
      // a copy of its first part is not played as the whole.
      if (const int err = m_reader.readError()) {
        comn::debugLog("the copy of %s for its plug-in stopped: read error %d (%s)\n", m_playPath.c_str(), err,
                       std::strerror(err));
        ok = false;
      }
      break;
    }
    if (r == kMediaReadBuffer) {
      // A larger payload: grow and read the same chunk again.
      ok = hdr.length > 0 && m_buffer.reserve(static_cast<size_t>(hdr.length));
      continue;
    }
    if (r != kMediaOk) {
      ok = false;
      break;
    }
    if (hdr.type < kChunkDetectionBox && hdr.length > 0 &&
        std::fwrite(m_buffer.data(), 1, static_cast<size_t>(hdr.length), out) != static_cast<size_t>(hdr.length))
      ok = false;
  }
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    ::unlink(tempPath.c_str());
    return false;
  }
  m_tempFile = tempPath;
  m_playPath = tempPath;
  return true;
}

void CMediaFilePlayer::removeTempFile() {
  if (!m_tempFile.empty()) {
    ::unlink(m_tempFile.c_str());
    m_tempFile.clear();
  }
}

void CMediaFilePlayer::CloseFile() {
  if (insideOwnCallback()) return;
  if (isRunning()) Stop();
  if (m_plexdec.isValid()) {
    if (m_handle) {
      if (m_fileMode) m_plexdec.CloseFile(m_handle);
      else m_plexdec.CloseStream(m_handle);
      m_plexdec.DestroyHandle(m_handle);
    }
    m_handle = nullptr;
    m_plexdec = Plexdec();
  }
  m_state = 0;
  m_started = false;
  {
    comn::AutoLock lk(&m_lock);
    m_reader.close();
  }
  removeTempFile();
  {
    std::lock_guard<std::mutex> lk(m_overlayMutex);
    m_osd.clear();
    m_haveShown = false;
  }
  resetBox();
}

bool CMediaFilePlayer::IsOpen() {
  if (m_fileMode) return m_plexdec.isValid();
  comn::AutoLock lk(&m_lock);
  return m_reader.isOpen();
}

int CMediaFilePlayer::Play() {
  if (!m_plexdec.isValid()) return 0;
  // A pause resumes; a pause before anything played is no reason not to start.
  if (m_state == 2 && m_started) return Pause(0);
  int r = m_plexdec.Play(m_handle);
  // A plug-in that cannot play leaves the player as it was.
  if (!r) return 0;
  m_started = true;
  if (!m_fileMode && !isRunning()) {
    // A wake-up meant for a feeder that was not running (a seek before play)
    // must not cut the new feeder's first pacing wait short.
    m_event.reset();
    start();
  }
  m_state = 1;
  return r;
}

int CMediaFilePlayer::Pause(int pause) {
  // Nothing open, or a pause the plug-in refuses (a vendor's SDK before
  // play): the player stays as it was, so that Play still starts it rather
  // than resume what never played.
  if (!m_plexdec.isValid()) return 0;
  const int r = m_plexdec.Pause(m_handle, pause);
  if (!r) return 0;
  m_state = pause == 1 ? 2 : 1;
  if (!m_fileMode) m_event.set();
  return r;
}

int CMediaFilePlayer::Stop() {
  // The feeder may be waiting for the plug-in's render this callback is in.
  if (insideOwnCallback()) return 0;
  if (!m_fileMode) stopAndWait();
  int r = m_plexdec.isValid() ? m_plexdec.Stop(m_handle) : 1;
  m_started = false;
  m_speed = 1.0;
  m_state = 0;
  m_endOfFile = false;
  comn::AutoLock lk(&m_lock);
  m_reader.setPos(0.0);
  return r;
}

double CMediaFilePlayer::GetPos() {
  if (m_fileMode) return m_plexdec.GetPos(m_handle);
  if (m_endOfFile) return 1.0;
  comn::AutoLock lk(&m_lock);
  return m_reader.getPos();
}

int CMediaFilePlayer::SetPos(double pos) {
  if (!m_plexdec.isValid()) return 0;
  if (m_fileMode) return m_plexdec.SetPos(m_handle, pos);
  bool ok;
  {
    comn::AutoLock lk(&m_lock);
    ok = m_reader.setPos(pos);
    MediaChunkHeader next{};
    if (ok && m_reader.lookaside(next)) m_lastVideoTs = next.timestamp;
  }
  if (!ok) return 0;
  m_endOfFile = false;
  Pause(0);
  return 1;
}

int CMediaFilePlayer::GetDuration(double* duration) {
  if (!duration) return 0;
  *duration = static_cast<double>(m_reader.getDuration());
  return 1;
}

int CMediaFilePlayer::SetScale(double speed) {
  if (!(speed >= 0.125 && speed <= 8.0) || !m_plexdec.isValid()) return 0;
  m_speed = speed;
  return m_plexdec.SetScale(m_handle, speed);
}

int CMediaFilePlayer::SetVideoWnd(HWND wnd) {
  m_videoWnd = wnd;
  return m_plexdec.SetVideoWnd(m_handle, wnd);
}

int CMediaFilePlayer::GetPictureSize(int* width, int* height) {
  return m_plexdec.GetPictureSize(m_handle, width, height);
}
void CMediaFilePlayer::Refresh() { m_plexdec.Refresh(m_handle); }
void CMediaFilePlayer::SetDecodeCallback(MDecode_DecodeCallback cb, void* user) {
  // Through a callback of the player's own, as the draw callback goes, so
  // that the player knows when it is called from inside one; none at all
  // while the user has none (the plug-in then makes no picture for it).
  m_userDecode.set(cb, user);
  m_plexdec.SetDecodeCallback(m_handle, cb ? &CMediaFilePlayer::DecodeCallback : nullptr, cb ? this : nullptr);
}

void CMediaFilePlayer::SetDrawCallback(MDecode_DrawCallback cb, void* user) {
  // The plug-in keeps drawing through the overlay callback, which calls the
  // user's callback with the user's own value. Once this returns, no call of
  // the callback replaced is still running.
  m_userDraw.set(cb, user);
}

int CMediaFilePlayer::SetFileEndMsg(HWND wnd, unsigned int msg) {
  m_endWnd = wnd;
  m_endMsg = msg;
  return m_plexdec.SetFileEndMsg(m_handle, wnd, msg);
}

int CMediaFilePlayer::OpenSound() { return m_plexdec.OpenSound(m_handle); }
int CMediaFilePlayer::CloseSound() { return m_plexdec.CloseSound(m_handle); }
int CMediaFilePlayer::SetVolume(unsigned long volume) {
  return m_plexdec.SetVolume(m_handle, static_cast<uint32_t>(volume));
}
int CMediaFilePlayer::GetVolume(unsigned long* volume) {
  uint32_t v = 0;
  int r = m_plexdec.GetVolume(m_handle, volume ? &v : nullptr);
  if (volume && r) *volume = v;
  return r;
}
long CMediaFilePlayer::GetLastError() {
  // Nothing open: the error of the plug-in that refused the last open.
  return m_plexdec.isValid() ? m_plexdec.GetLastError(m_handle) : m_openError.load();
}
int CMediaFilePlayer::SetDisplayRegion(unsigned long, RECT* rect, HWND wnd, int enable) {
  return m_plexdec.SetDisplayRegion(m_handle, 0, rect, wnd, enable);
}

int CMediaFilePlayer::run() {
  if (m_fileMode) return 0;
  const size_t kBuffer = 10 * kMiB;
  if (!m_buffer.reserve(kBuffer)) return 1;
  const int capacity = static_cast<int>(m_buffer.capacity() < INT32_MAX ? m_buffer.capacity() : INT32_MAX);
  // Pacing: each video unit is handed on, then the feeder waits for the
  // unit's distance from the one before (the millisecond parts of the two
  // timestamps, 990 -> 10 counting as 20 ms), divided by the speed. The waits
  // are measured against a running deadline rather than from the start of
  // each loop, so the time spent on audio units, reading, and oversleeping is
  // paid back by the next wait instead of adding up over a long file. Being
  // more than a second behind, or a wait above two seconds, starts the
  // schedule afresh; so does anything that woke the feeder early.
  int64_t deadlineUs = vyx::MonotonicUs();
  bool resync = false;
  while (!isStopRequested()) {
    if (m_state == 2) {
      m_pauseRests.fetch_add(1);
      m_event.wait(-1);
      resync = true;
      continue;
    }
    MediaChunkHeader hdr{};
    {
      comn::AutoLock lk(&m_lock);
      int r = m_reader.read(m_buffer.data(), capacity, hdr);
      if (r != kMediaOk) {
        // The end of the file (or a chunk that does not fit, or a read that
        // failed: the disk gone): tell the host and wait until a pause, a
        // seek or stop wakes us.
        if (const int err = m_reader.readError())
          comn::debugLog("playing %s stopped: read error %d (%s)\n", m_playPath.c_str(), err, std::strerror(err));
        m_endOfFile = true;
        HWND wnd = m_endWnd;
        if (wnd && IsWindow(wnd)) PostMessage(wnd, m_endMsg, reinterpret_cast<WPARAM>(m_handle), 0);
        lk.unlock();
        m_event.wait(-1);
        resync = true;
        continue;
      }
    }
    comn::debugLog("header tag:%d, length:%d, ts:%" PRIu64 "\n", hdr.type, hdr.length,
                   static_cast<uint64_t>(hdr.timestamp));
    if (hdr.type < kChunkDetectionBox) {
      m_plexdec.InputData(m_handle, m_buffer.data(), static_cast<uint32_t>(hdr.length), hdr.type,
                          static_cast<uint64_t>(hdr.timestamp), 0);
      if (IsVideoType(hdr.type)) {
        int64_t cur = hdr.timestamp % 1000;
        int64_t prev = m_lastVideoTs.load() % 1000;
        if (cur < prev) cur += 1000;
        int64_t gap = cur - prev;
        m_lastVideoTs = hdr.timestamp;
        int64_t now = vyx::MonotonicUs();
        if (resync) {
          deadlineUs = now;
          resync = false;
        }
        double step = static_cast<double>(gap) / m_speed.load();
        double offset = step - static_cast<double>(now - deadlineUs) / 1000.0;
        if (offset > 2000 || offset < -1000) {
          deadlineUs = now;
          offset = 0;
        } else {
          deadlineUs += static_cast<int64_t>(step * 1000.0);
        }
        int jitter = static_cast<int>(offset + 0.5);
        comn::debugLog("------->offset: %f, current: %" PRIu64 " tJitter=%d\n", offset,
                       static_cast<uint64_t>(hdr.timestamp), jitter);
        if (jitter > 0 && m_event.pacedWait(jitter)) resync = true;
      }
    } else if (hdr.type == kChunkDetectionBox && hdr.length == 24) {
      const uint8_t* p = m_buffer.data();
      m_boxReserved = static_cast<int32_t>(vyx::ReadLE32(p + 4));
      m_boxLeft = static_cast<int32_t>(vyx::ReadLE32(p + 8));
      m_boxRight = static_cast<int32_t>(vyx::ReadLE32(p + 12));
      m_boxTop = static_cast<int32_t>(vyx::ReadLE32(p + 16));
      m_boxBottom = static_cast<int32_t>(vyx::ReadLE32(p + 20));
      m_boxHidden = static_cast<int32_t>(vyx::ReadLE32(p));
      m_boxCountdown = 100;
    }
  }
  return 0;
}

void CMediaFilePlayer::DecodeCallback(void* handle, MDecode_Picture* picture, void* user) {
  auto* self = static_cast<CMediaFilePlayer*>(user);
  if (!self) return;
  vyx::RunGated(self->m_callbacks, self->m_callbacks.Enter(), [&] {
    InsideCallback inside(self);
    self->m_userDecode.call(handle, picture);
  });
}

void CMediaFilePlayer::OverlayCallback(void* handle, HDC dc, HWND wnd, void* user) {
  auto* self = static_cast<CMediaFilePlayer*>(user);
  if (!self) return;
  vyx::RunGated(self->m_callbacks, self->m_callbacks.Enter(), [&] {
    InsideCallback inside(self);
    self->drawOSD(dc, wnd);
    self->m_userDraw.call(handle, dc, wnd);
    if (!dc) return;
    // While texts are on, a snapshot is the frame as shown: keep it.
    std::lock_guard<std::mutex> lk(self->m_overlayMutex);
    if (!self->m_osd.empty()) {
      dc->flush();
      self->m_shown.assign(dc->view());
      self->m_haveShown = true;
    }
  });
}

int CMediaFilePlayer::drawOSD(HDC dc, HWND wnd) {
  if (!dc) return 0;
  RECT client{};
  if (!wnd || !GetClientRect(wnd, &client) || client.right <= 0 || client.bottom <= 0)
    client = RECT{0, 0, dc->width(), dc->height()};
  const int W = client.right - client.left;
  const int H = client.bottom - client.top;

  if (m_boxHidden == 0) {
    int w = 0, h = 0;
    m_plexdec.GetPictureSize(m_handle, &w, &h);
    if (w != 0 && h != 0) {
      RECT box{m_boxLeft * W / w, m_boxTop * H / h, m_boxRight * W / w, m_boxBottom * H / h};
      dc->frameRect(box, RGB(255, 0, 0));
    }
    if (m_boxCountdown > 0 && --m_boxCountdown == 0) m_boxHidden = 1;
  }

  std::vector<MPDecode_OSDInfo> texts;
  {
    std::lock_guard<std::mutex> lk(m_overlayMutex);
    if (m_osd.empty()) return 0;
    texts = m_osd;
  }
  const COLORREF oldColor = dc->textColor();
  const int oldMode = dc->bkMode();
  const vyx::Font oldFont = dc->font();
  for (const MPDecode_OSDInfo& info : texts) {
    double ys = info.refHeight ? static_cast<double>(H) / info.refHeight : 1.0;
    double xs = info.refWidth ? static_cast<double>(W) / info.refWidth : 1.0;
    vyx::Font font;
    font.pixelHeight = static_cast<int>(info.fontHeight * ys);
    if (font.pixelHeight < 1) font.pixelHeight = 1;
    dc->selectFont(font);
    std::string text = ExpandTime(info.text, m_lastVideoTs.load());
    SIZE ext = dc->textExtent(text);
    if (ext.cx > W && ext.cx > 0) {
      font.pixelHeight = static_cast<int>(static_cast<double>(font.pixelHeight) * W / ext.cx);
      if (font.pixelHeight < 1) font.pixelHeight = 1;
      dc->selectFont(font);
      ext = dc->textExtent(text);
    }
    const int my = static_cast<int>(9 * ys);
    const int mx = static_cast<int>(7 * xs);
    RECT r{};
    UINT align = DT_LEFT;
    switch (info.position) {
      case 1:
        r.left = client.left + mx;
        r.top = client.top + my;
        r.right = r.left + ext.cx;
        r.bottom = r.top + ext.cy;
        break;
      case 2:
        r.left = client.left + mx;
        r.bottom = client.bottom - my;
        r.right = r.left + ext.cx;
        r.top = r.bottom - ext.cy;
        break;
      case 3:
        r.right = client.right - mx;
        r.top = client.top + my;
        r.left = r.right - ext.cx;
        r.bottom = r.top + ext.cy;
        align = DT_RIGHT;
        break;
      case 4:
        r.right = client.right - mx;
        r.bottom = client.bottom - my;
        r.left = r.right - ext.cx;
        r.top = r.bottom - ext.cy;
        align = DT_RIGHT;
        break;
      default:
        r.left = static_cast<int>(info.x * xs);
        r.bottom = static_cast<int>(info.y * ys);
        r.right = r.left + ext.cx;
        r.top = r.bottom - ext.cy;
        break;
    }
    // Black over a light background, near-white over anything else.
    COLORREF under = dc->getPixel(r.left + 3, r.top + 3);
    int sum = under == 0xFFFFFFFFu ? 0 : GetRValue(under) + GetGValue(under) + GetBValue(under);
    dc->setTextColor(sum > 539 ? RGB(0, 0, 0) : RGB(245, 245, 245));
    dc->setBkMode(TRANSPARENT);
    dc->drawText(text, &r, align | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
  }
  dc->setTextColor(oldColor);
  dc->setBkMode(oldMode);
  dc->selectFont(oldFont);
  return 0;
}

int CMediaFilePlayer::Snap(const char* path) {
  bool haveTexts;
  {
    std::lock_guard<std::mutex> lk(m_overlayMutex);
    haveTexts = !m_osd.empty();
  }
  if (!(haveTexts && m_videoWnd.load())) return m_plexdec.Snap(m_handle, path);
  if (!path || std::strlen(path) <= 4) return 0;
  std::string p(path);
  vyx::Picture shot;
  {
    std::lock_guard<std::mutex> lk(m_overlayMutex);
    if (!m_haveShown) return 0;
    shot = m_shown;
  }
  if (EndsWith(p, "BMP") || EndsWith(p, "bmp")) return vyx::WriteBmp32(p, shot.view()) ? 1 : 0;
  if (EndsWith(p, "JPEG") || EndsWith(p, "jpeg") || EndsWith(p, "JPG") || EndsWith(p, "jpg"))
    return vyx::WriteJpeg(p, shot.view()) ? 1 : 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Exported facade

MediaFilePlayer::MediaFilePlayer() : m_player(new CMediaFilePlayer) {}
MediaFilePlayer::~MediaFilePlayer() { CMediaFilePlayer::Release(m_player); }
void MediaFilePlayer::setDecoderLoader(PlexdecLoader* loader) { m_player->setDecoderLoader(loader); }
int MediaFilePlayer::OpenFile(const char* path) { return m_player->OpenFile(path); }
void MediaFilePlayer::CloseFile() { m_player->CloseFile(); }
bool MediaFilePlayer::IsOpen() { return m_player->IsOpen(); }
int MediaFilePlayer::Play() { return m_player->Play(); }
int MediaFilePlayer::Pause(int pause) { return m_player->Pause(pause); }
int MediaFilePlayer::Stop() { return m_player->Stop(); }
int MediaFilePlayer::GetState() { return m_player->GetState(); }
uint64_t MediaFilePlayer::GetPauseRests() { return m_player->GetPauseRests(); }
bool MediaFilePlayer::IsPlaying() { return m_player->GetState() == 1; }
double MediaFilePlayer::GetPos() { return m_player->GetPos(); }
int MediaFilePlayer::SetPos(double pos) { return m_player->SetPos(pos); }
int MediaFilePlayer::GetDuration(double* duration) { return m_player->GetDuration(duration); }
int MediaFilePlayer::SetScale(double speed) { return m_player->SetScale(speed); }
double MediaFilePlayer::GetScale() { return m_player->GetScale(); }
int MediaFilePlayer::SetVideoWnd(HWND wnd) { return m_player->SetVideoWnd(wnd); }
int MediaFilePlayer::GetPictureSize(int* width, int* height) { return m_player->GetPictureSize(width, height); }
int MediaFilePlayer::Snap(const char* path) { return m_player->Snap(path); }
void MediaFilePlayer::Refresh() { m_player->Refresh(); }
void MediaFilePlayer::SetDecodeCallback(MDecode_DecodeCallback cb, void* user) {
  m_player->SetDecodeCallback(cb, user);
}
void MediaFilePlayer::SetDrawCallback(MDecode_DrawCallback cb, void* user) { m_player->SetDrawCallback(cb, user); }
int MediaFilePlayer::SetFileEndMsg(HWND wnd, unsigned int msg) { return m_player->SetFileEndMsg(wnd, msg); }
int MediaFilePlayer::OpenSound() { return m_player->OpenSound(); }
int MediaFilePlayer::CloseSound() { return m_player->CloseSound(); }
int MediaFilePlayer::SetVolume(unsigned long volume) { return m_player->SetVolume(volume); }
int MediaFilePlayer::GetVolume(unsigned long* volume) { return m_player->GetVolume(volume); }
long MediaFilePlayer::GetLastError() { return m_player->GetLastError(); }
int MediaFilePlayer::SetDisplayRegion(unsigned long region, RECT* rect, HWND wnd, int enable) {
  return m_player->SetDisplayRegion(region, rect, wnd, enable);
}
int MediaFilePlayer::GetDecoderTag() { return m_player->GetDecoderTag(); }
const char* MediaFilePlayer::GetCode() { return m_player->GetCode(); }
size_t MediaFilePlayer::GetBufferBytes() { return m_player->GetBufferBytes(); }
