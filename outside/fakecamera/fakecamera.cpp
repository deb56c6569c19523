// The camera's life: start and stop, the accept loops that hand each
// connection to its protocol, and the head and reply I/O the servers share.
#include "outside/fakecamera/camerastate.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>

#include "outside/fakecamera/pattern.h"
#include "platform/base/clock.h"

namespace vyx::fakecam {

namespace {

// The length test comes first because the loop indexes both strings by one counter. Each byte is
// cast to unsigned char before std::tolower, since passing a negative char value is undefined.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Strips only spaces and tabs from both ends. A string that is empty or all blanks gives "".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

// Uses the steady clock, so wall-clock changes do not move it. Its epoch is arbitrary, so only
// differences between two readings mean anything.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Skips the first line (the request or status line), then reads one CRLF-ended line at a time. The
// name before the colon is trimmed and compared without case, and the first match wins. Lines
// without a colon are passed over. For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" and the name "host",
// the result is "a".
std::string HeaderOf(const std::string& raw, const std::string& name) {
  size_t pos = raw.find("\r\n");
  while (pos != std::string::npos) {
    pos += 2;
    size_t end = raw.find("\r\n", pos);
    // Stops at the empty line, so body text is never read as a header. Also stops when no CRLF is
    // left.
    if (end == std::string::npos || end == pos) break;
    std::string line = raw.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos && EqualsNoCase(Trim(line.substr(0, colon)), name))
      return Trim(line.substr(colon + 1));
    pos = end;
  }
  return {};
}

// "GET /x HTTP/1.1" gives method "GET" and target "/x". With only one space, the target runs to
// the end of the line. With no space, the whole line becomes the method and *target is left as it
// was.
void ParseRequestLine(const std::string& raw, std::string* method, std::string* target) {
  std::string line = raw.substr(0, raw.find("\r\n"));
  size_t sp1 = line.find(' ');
  if (sp1 == std::string::npos) {
    *method = line;
    return;
  }
  *method = line.substr(0, sp1);
  size_t sp2 = line.find(' ', sp1 + 1);
  *target = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
}

// Needs two characters after the '%'. A '%' without two valid hex digits is copied as it stands:
// "a%2Fb" becomes "a/b", while "%zz" stays "%zz".
std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hexval(text[i + 1]), lo = hexval(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// ---------------------------------------------------------------- lifecycle

bool FakeCamera::Impl::Start(std::string* error) {
  // lifeMu serialises Start, Stop and running(). A second Start while running is a no-op that
  // reports success.
  std::lock_guard<std::mutex> life(lifeMu);
  if (running) return true;
  {
    std::unique_lock<std::mutex> lock(mu);
    // The pattern is encoded with mu released, so callers waiting on mu are not held up. After
    // relocking, frames and haveConfig are checked again, so a value stored while the lock was
    // free is kept rather than overwritten.
    if (!frames || !haveConfig) {
      lock.unlock();
      EncodedLoop loop;
      if (!MakeTestPattern(cfg, &loop, error)) return false;
      lock.lock();
      if (!frames) frames = std::make_shared<const FrameList>(std::move(loop.frames));
      if (!haveConfig) config = std::move(loop.config);
      haveConfig = true;
    }
    // The SDP is rebuilt on every start, under mu.
    BuildSdp();
  }
  // A fresh wake descriptor is made before any socket, because the accept loops and every wait in
  // the workers watch stopFd().
  stop = std::make_unique<net::WakeFd>();
  httpFd = net::ListenTcp(cfg.address, cfg.httpPort, error);
  // The RTSP port is tried only if HTTP bound, so *error keeps the first failure.
  if (httpFd >= 0) rtspFd = net::ListenTcp(cfg.address, cfg.rtspPort, error);
  // On any failure, every socket is closed and the wake descriptor is dropped. running stays
  // false, so a later Start retries everything.
  if (httpFd < 0 || rtspFd < 0 || !OpenVideoPorts(error)) {
    net::CloseFd(httpFd);
    net::CloseFd(rtspFd);
    net::CloseFd(rtpFd);
    net::CloseFd(rtcpFd);
    stop.reset();
    return false;
  }
  running = true;
  httpAccept = std::thread([this] { AcceptLoop(httpFd, false); });
  rtspAccept = std::thread([this] { AcceptLoop(rtspFd, true); });
  Log("serving http :" + std::to_string(cfg.httpPort) + ", rtsp :" + std::to_string(cfg.rtspPort) +
      ", rtp :" + std::to_string(rtpPort));
  return true;
}

// The order matters. The signal wakes both accept loops and every wait on stopFd(). The accept
// loops are joined first so no new worker appears. Then every worker is joined. Only then are the
// sockets closed, when no thread can still use them.
void FakeCamera::Impl::Stop() {
  std::lock_guard<std::mutex> life(lifeMu);
  if (!running) return;
  stop->Signal();
  httpAccept.join();
  rtspAccept.join();
  ReapWorkers(true);
  net::CloseFd(httpFd);
  net::CloseFd(rtspFd);
  net::CloseFd(rtpFd);
  net::CloseFd(rtcpFd);
  // Reset only after every thread that reads stopFd() has been joined.
  stop.reset();
  running = false;
  {
    // Notified under mu so waiters on changed re-check their conditions after the stop.
    std::lock_guard<std::mutex> lock(mu);
    changed.notify_all();
  }
}

// Takes workers out of the list under workersMu but joins them outside it, so the lock is not held
// while a thread finishes. With all set, still-running workers are joined too; this relies on the
// stop signal having ended their waits.
void FakeCamera::Impl::ReapWorkers(bool all) {
  std::list<std::unique_ptr<Worker>> finished;
  {
    std::lock_guard<std::mutex> lock(workersMu);
    for (auto it = workers.begin(); it != workers.end();) {
      // done is the worker's last write, so joining a done worker returns promptly.
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : finished) w->thread.join();
}

void FakeCamera::Impl::AcceptLoop(int listenFd, bool rtsp) {
  for (;;) {
    // The one-second timeout only serves to reap finished workers now and then while no connection
    // arrives.
    net::Wait w = net::WaitFor(listenFd, POLLIN, stopFd(), -1, 1000);
    if (w == net::Wait::kWoken) return;
    ReapWorkers(false);
    if (w == net::Wait::kTimeout) continue;
    int fd = net::Accept(listenFd);
    // A failed accept is ignored and the loop keeps listening.
    if (fd < 0) continue;
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    {
      std::lock_guard<std::mutex> lock(workersMu);
      workers.push_back(std::move(worker));
      // The thread is stored while workersMu is held, so ReapWorkers cannot take and join this
      // Worker before its thread member is set.
      raw->thread = std::thread([this, fd, rtsp, raw] {
        if (rtsp) ServeRtsp(fd);
        else ServeHttp(fd);
        raw->done = true;
      });
    }
  }
}

// ---------------------------------------------------------------- shared I/O

// Reads until an empty line ends a request head; `buf` keeps what follows.
// idleMs bounds the wait for each read (< 0: until the peer closes or Stop).
bool FakeCamera::Impl::ReadHead(int fd, std::string& buf, std::string* head, int idleMs) {
  // The head returned includes the terminating "\r\n\r\n". Bytes after it stay in buf for the next
  // call. The size limit is checked only after a search fails, so buf may pass kMaxRequestBytes by
  // up to one chunk before the read is refused.
  char chunk[4096];
  for (;;) {
    size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      *head = buf.substr(0, end + 4);
      buf.erase(0, end + 4);
      return true;
    }
    if (buf.size() > kMaxRequestBytes) return false;
    if (net::WaitFor(fd, POLLIN, stopFd(), -1, idleMs) != net::Wait::kReady) return false;
    long r = net::RecvNow(fd, chunk, sizeof chunk);
    // A return of zero (peer closed) and a negative return (error) both end the read.
    if (r <= 0) return false;
    buf.append(chunk, static_cast<size_t>(r));
  }
}

bool FakeCamera::Impl::WriteReply(int fd, const std::string& bytes, const std::vector<size_t>& splitAt, int splitGapMs,
                                  const Faults& f, int wake2) {
  // Cuts come from the given offsets (only those strictly inside the reply) and from every
  // multiple of splitBytes; they are sorted, deduplicated and end with the total length. For
  // example, size 10, splitAt {4} and splitBytes 3 give cuts 3,4,6,9,10, so the writes are [0,3)
  // [3,4) [4,6) [6,9) [9,10).
  std::vector<size_t> cuts;
  for (size_t c : splitAt)
    if (c > 0 && c < bytes.size()) cuts.push_back(c);
  if (f.splitBytes > 0)
    for (size_t c = f.splitBytes; c < bytes.size(); c += f.splitBytes) cuts.push_back(c);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  cuts.push_back(bytes.size());
  // When both a reply's own gap and the fault gap are set, the larger one applies.
  int gap = std::max(splitGapMs, f.splitGapMs);
  // Dripping overrides all splitting: one byte per send, with a gap between bytes.
  if (f.dripGapMs > 0) {
    for (size_t at = 0; at < bytes.size(); ++at) {
      if (at > 0 && !DripGap(f.dripGapMs, wake2)) return false;
      if (!net::SendAll(fd, bytes.data() + at, 1, stopFd(), wake2)) return false;
    }
    return true;
  }
  size_t at = 0;
  for (size_t cut : cuts) {
    // There is no pause before the first piece.
    if (at > 0 && !net::Sleep(stopFd(), wake2, gap)) return false;
    if (!net::SendAll(fd, bytes.data() + at, cut - at, stopFd(), wake2)) return false;
    at = cut;
  }
  return true;
}

// When a pacing clock is installed, it times the gap, so a test's clock decides when the next byte
// goes. Otherwise a real sleep is used. Returns false if the stop descriptor or wake2 is raised
// before or during the wait.
bool FakeCamera::Impl::DripGap(int ms, int wake2) {
  const vyx::net::Interrupt ends = vyx::net::Interrupt::Fds(stopFd(), wake2);
  vyx::PaceClock* clock = vyx::InstalledPaceClock();
  if (!clock) return net::Sleep(stopFd(), wake2, ms);
  if (ends.Raised()) return false;
  clock->Wait(int64_t{ms} * 1000, [&ends] { return ends.Raised(); });
  return !ends.Raised();
}

// Keeps a connection open, discarding what arrives, until the peer closes,
// the camera stops, wake2 fires or timeoutMs passes (< 0: no limit).
void FakeCamera::Impl::HoldUntilPeerCloses(int fd, int wake2, int timeoutMs) {
  // A deadline of -1 means no limit. left then stays -1 and is passed to WaitFor as an unbounded
  // wait.
  int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  char sink[4096];
  for (;;) {
    int left = -1;
    if (deadline >= 0) {
      // The time left is recomputed on each pass, so arriving data does not extend the hold.
      left = static_cast<int>(deadline - NowMs());
      if (left <= 0) return;
    }
    if (net::WaitFor(fd, POLLIN, stopFd(), wake2, left) != net::Wait::kReady) return;
    if (net::RecvNow(fd, sink, sizeof sink) <= 0) return;
  }
}

// ---------------------------------------------------------------- public

FakeCamera::FakeCamera(CameraConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Stopping here joins every thread before impl_ and its state are destroyed.
FakeCamera::~FakeCamera() { Stop(); }

bool FakeCamera::Start(std::string* error) { return impl_->Start(error); }

void FakeCamera::Stop() { impl_->Stop(); }

// Stop and Start each take lifeMu themselves; the pause and the SSRC change happen between them.
bool FakeCamera::Restart(int downMs, std::string* error) {
  Stop();
  if (downMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(downMs));
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    ++impl_->restarts;
    // Each restart shifts every byte of the configured SSRC by one, wrapping in 32 bits. For
    // example, 0x1CA3E5A7 after the first restart becomes 0x1DA4E6A8.
    impl_->ssrc = impl_->cfg.ssrc + 0x01010101u * static_cast<uint32_t>(impl_->restarts);
  }
  return Start(error);
}

bool FakeCamera::running() const {
  std::lock_guard<std::mutex> life(impl_->lifeMu);
  return impl_->running;
}

const CameraConfig& FakeCamera::config() const { return impl_->cfg; }

// The packet and byte counters are read before mu is taken. The session and notification counts
// are read together under mu.
CameraStats FakeCamera::stats() const {
  CameraStats st;
  st.framesSent = impl_->framesSent;
  st.packetsSent = impl_->packetsSent;
  st.bytesSent = impl_->bytesSent;
  st.sessionsSetUp = static_cast<int>(impl_->sessionCounter.load());
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (auto* s : impl_->sessions)
    if (s->playing) ++st.playingSessions;
  st.notificationClients = static_cast<int>(impl_->notifyConns.size());
  st.notificationConnects = impl_->notifyConnects;
  st.restarts = impl_->restarts;
  return st;
}

// The whole set of faults is replaced at once under mu. Servers copy faults per request, so a
// change applies from the next request on.
void FakeCamera::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults = faults;
}

Faults FakeCamera::faults() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->faults;
}

}  // namespace vyx::fakecam
