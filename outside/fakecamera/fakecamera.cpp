#include "fakecamera.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "net.h"
#include "pattern.h"

namespace vyx::fakecam {

namespace {

constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr int kRequestReadTimeoutMs = 10000;
constexpr size_t kOversizeDatagram = 65000;
constexpr uint8_t kPayloadType = 96;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Value of a "Name: value" header line in a request head (first line skipped).
std::string HeaderOf(const std::string& raw, const std::string& name) {
  size_t pos = raw.find("\r\n");
  while (pos != std::string::npos) {
    pos += 2;
    size_t end = raw.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string line = raw.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos && EqualsNoCase(Trim(line.substr(0, colon)), name))
      return Trim(line.substr(colon + 1));
    pos = end;
  }
  return {};
}

// Splits "METHOD target VERSION" of the first line.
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

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

bool Every(int n, uint64_t count) { return n > 0 && count % static_cast<uint64_t>(n) == 0; }

using FrameList = std::vector<std::vector<uint8_t>>;

}  // namespace

// ---------------------------------------------------------------- records

HttpReply HttpReply::Ok(const std::string& body) { return Status(200, "OK", body); }

HttpReply HttpReply::Status(int code, const std::string& reason, const std::string& body) {
  HttpReply r;
  r.bytes = "HTTP/1.1 " + std::to_string(code) + " " + reason +
            "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
  return r;
}

std::string HttpRequest::Header(const std::string& name) const { return HeaderOf(raw, name); }

std::string HttpRequest::Param(const std::string& name) const {
  if (name == "opname") return opname;
  for (const auto& kv : query)
    if (kv.first == name) return kv.second;
  return {};
}

bool HttpRequest::HasParam(const std::string& name) const {
  if (name == "opname") return target.find("opname=") != std::string::npos;
  for (const auto& kv : query)
    if (kv.first == name) return true;
  return false;
}

std::string RtspRequest::Header(const std::string& name) const { return HeaderOf(raw, name); }

std::string NotificationBlock(const std::string& name, const KeyValues& keys, const std::string& separator) {
  std::string out = "notification start:\nnotification:" + separator + name + "\n";
  for (const auto& kv : keys) out += kv.first + ": " + kv.second + "\n";
  out += "notification end:\n";
  return out;
}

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

// ---------------------------------------------------------------- state

struct FakeCamera::Impl {
  // One connection thread; the accept thread reaps finished ones.
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  struct NotifyConn {
    net::WakeFd wake;              // pushes and drops
    std::deque<std::string> queue; // guarded by Impl::mu
    bool dropped = false;          // guarded by Impl::mu
  };

  struct Session {
    std::string id;
    std::string url;
    sockaddr_in dest{};
    uint16_t clientPort = 0;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    std::atomic<bool> playing{false};
    net::WakeFd wake;              // ends the sender
    std::thread sender;
  };

  CameraConfig cfg;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::map<std::string, HttpReply> standing;
  std::map<std::string, std::deque<HttpReply>> queued;
  std::vector<HttpRequest> httpRecords;
  std::vector<RtspRequest> rtspRecords;
  std::map<std::string, std::string> rtspOverride;
  std::string notifyHeader =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-cache\r\nConnection: keep-alive\r\n\r\n";
  std::vector<NotifyWrite> notifyScript;
  Faults faults;
  std::shared_ptr<const FrameList> frames;
  bool haveConfig = false;
  std::vector<uint8_t> config;
  std::string sdp;
  int frameRate;
  size_t maxPayload;
  std::list<NotifyConn*> notifyConns;
  std::list<Session*> sessions;
  int commandConns = 0;
  int notifyConnects = 0;
  int restarts = 0;
  uint32_t ssrc;
  std::shared_ptr<const std::vector<uint8_t>> oversizeFrame;

  std::atomic<uint64_t> framesSent{0}, packetsSent{0}, bytesSent{0};
  std::atomic<uint32_t> sessionCounter{0};

  // Running state, touched only by Start/Stop (serialised by lifeMu).
  std::mutex lifeMu;
  bool running = false;
  std::unique_ptr<net::WakeFd> stop;
  int httpFd = -1, rtspFd = -1, rtpFd = -1, rtcpFd = -1;
  uint16_t rtpPort = 0;
  std::thread httpAccept, rtspAccept;
  std::mutex workersMu;
  std::list<std::unique_ptr<Worker>> workers;

  explicit Impl(CameraConfig c) : cfg(std::move(c)), frameRate(cfg.frameRate), maxPayload(cfg.maxPayload), ssrc(cfg.ssrc) {}

  int stopFd() const { return stop ? stop->fd() : -1; }

  void Log(const std::string& line) {
    if (cfg.verbose) std::fprintf(stderr, "[camera %s] %s\n", cfg.address.c_str(), line.c_str());
  }

  bool Start(std::string* error);
  void Stop();
  bool OpenVideoPorts(std::string* error);
  void BuildSdp();

  void AcceptLoop(int listenFd, bool rtsp);
  void ReapWorkers(bool all);

  bool ReadHead(int fd, std::string& buf, std::string* head, int idleMs);
  bool WriteReply(int fd, const std::string& bytes, const std::vector<size_t>& splitAt, int splitGapMs,
                  const Faults& f, int wake2 = -1);
  void HoldUntilPeerCloses(int fd, int wake2, int timeoutMs);

  void ServeHttp(int fd);
  void ServeNotifications(int fd);
  HttpReply PickReply(const std::string& opname);

  void ServeRtsp(int fd);
  std::string RtspAnswer(const RtspRequest& req, int fd, std::vector<std::unique_ptr<Session>>& owned,
                         Session** toPlay);
  void StopSession(Session* s);
  void SendLoop(Session* s);
};

// ---------------------------------------------------------------- lifecycle

bool FakeCamera::Impl::OpenVideoPorts(std::string* error) {
  if (cfg.rtpPort != 0) {
    rtpFd = net::BindUdp(cfg.address, cfg.rtpPort, error);
    if (rtpFd < 0) return false;
    rtcpFd = net::BindUdp(cfg.address, static_cast<uint16_t>(cfg.rtpPort + 1), nullptr);
    rtpPort = cfg.rtpPort;
  } else {
    // An even port with its odd neighbour free for RTCP, as receivers expect.
    for (int attempt = 0; attempt < 20 && rtcpFd < 0; ++attempt) {
      net::CloseFd(rtpFd);
      rtpFd = net::BindUdp(cfg.address, 0, error);
      if (rtpFd < 0) return false;
      rtpPort = net::LocalPort(rtpFd);
      if (rtpPort % 2 != 0 || rtpPort == 65535) continue;
      rtcpFd = net::BindUdp(cfg.address, static_cast<uint16_t>(rtpPort + 1), nullptr);
    }
  }
  net::SetSendBuffer(rtpFd, 4 * 1024 * 1024);
  return true;
}

void FakeCamera::Impl::BuildSdp() {
  // "config=" stays the last parameter of its line: clients read the hex text
  // up to the line end.
  std::string hex = Hex(config);
  int profile = 1;
  if (config.size() >= 5 && config[0] == 0 && config[1] == 0 && config[2] == 1 && config[3] == 0xB0)
    profile = config[4];
  std::string s;
  s += "v=0\r\n";
  s += "o=- 1 1 IN IP4 " + cfg.address + "\r\n";
  s += "s=Live video\r\n";
  s += "c=IN IP4 " + cfg.address + "\r\n";
  s += "t=0 0\r\n";
  s += "a=control:*\r\n";
  s += "a=range:npt=0-\r\n";
  s += "m=video 0 RTP/AVP " + std::to_string(kPayloadType) + "\r\n";
  s += "a=rtpmap:" + std::to_string(kPayloadType) + " MP4V-ES/90000\r\n";
  s += "a=framerate:" + std::to_string(frameRate) + "\r\n";
  s += "a=x-dimensions:" + std::to_string(cfg.width) + "," + std::to_string(cfg.height) + "\r\n";
  s += "a=control:trackID=1\r\n";
  s += "a=fmtp:" + std::to_string(kPayloadType) + " profile-level-id=" + std::to_string(profile) + ";config=" + hex +
       "\r\n";
  sdp = s;
}

bool FakeCamera::Impl::Start(std::string* error) {
  std::lock_guard<std::mutex> life(lifeMu);
  if (running) return true;
  {
    std::unique_lock<std::mutex> lock(mu);
    if (!frames || !haveConfig) {
      lock.unlock();
      EncodedLoop loop;
      if (!MakeTestPattern(cfg, &loop, error)) return false;
      lock.lock();
      if (!frames) frames = std::make_shared<const FrameList>(std::move(loop.frames));
      if (!haveConfig) config = std::move(loop.config);
      haveConfig = true;
    }
    BuildSdp();
  }
  stop = std::make_unique<net::WakeFd>();
  httpFd = net::ListenTcp(cfg.address, cfg.httpPort, error);
  if (httpFd >= 0) rtspFd = net::ListenTcp(cfg.address, cfg.rtspPort, error);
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
  Log("serving http :" + std::to_string(cfg.httpPort) + ", rtsp :" + std::to_string(cfg.rtspPort) + ", rtp :" +
      std::to_string(rtpPort));
  return true;
}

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
  stop.reset();
  running = false;
  {
    std::lock_guard<std::mutex> lock(mu);
    changed.notify_all();
  }
}

void FakeCamera::Impl::ReapWorkers(bool all) {
  std::list<std::unique_ptr<Worker>> finished;
  {
    std::lock_guard<std::mutex> lock(workersMu);
    for (auto it = workers.begin(); it != workers.end();) {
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
    net::Wait w = net::WaitFor(listenFd, POLLIN, stopFd(), -1, 1000);
    if (w == net::Wait::kWoken) return;
    ReapWorkers(false);
    if (w == net::Wait::kTimeout) continue;
    int fd = net::Accept(listenFd);
    if (fd < 0) continue;
    auto worker = std::make_unique<Worker>();
    Worker* raw = worker.get();
    {
      std::lock_guard<std::mutex> lock(workersMu);
      workers.push_back(std::move(worker));
      raw->thread = std::thread([this, fd, rtsp, raw] {
        if (rtsp)
          ServeRtsp(fd);
        else
          ServeHttp(fd);
        raw->done = true;
      });
    }
  }
}

// ---------------------------------------------------------------- shared I/O

// Reads until an empty line ends a request head; `buf` keeps what follows.
// idleMs bounds the wait for each read (< 0: until the peer closes or Stop).
bool FakeCamera::Impl::ReadHead(int fd, std::string& buf, std::string* head, int idleMs) {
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
    if (r <= 0) return false;
    buf.append(chunk, static_cast<size_t>(r));
  }
}

bool FakeCamera::Impl::WriteReply(int fd, const std::string& bytes, const std::vector<size_t>& splitAt,
                                  int splitGapMs, const Faults& f, int wake2) {
  std::vector<size_t> cuts;
  for (size_t c : splitAt)
    if (c > 0 && c < bytes.size()) cuts.push_back(c);
  if (f.splitBytes > 0)
    for (size_t c = f.splitBytes; c < bytes.size(); c += f.splitBytes) cuts.push_back(c);
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  cuts.push_back(bytes.size());
  int gap = std::max(splitGapMs, f.splitGapMs);
  size_t at = 0;
  for (size_t cut : cuts) {
    if (at > 0 && !net::Sleep(stopFd(), wake2, gap)) return false;
    if (!net::SendAll(fd, bytes.data() + at, cut - at, stopFd(), wake2)) return false;
    at = cut;
  }
  return true;
}

// Keeps a connection open, discarding what arrives, until the peer closes,
// the camera stops, wake2 fires or timeoutMs passes (< 0: no limit).
void FakeCamera::Impl::HoldUntilPeerCloses(int fd, int wake2, int timeoutMs) {
  int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  char sink[4096];
  for (;;) {
    int left = -1;
    if (deadline >= 0) {
      left = static_cast<int>(deadline - NowMs());
      if (left <= 0) return;
    }
    if (net::WaitFor(fd, POLLIN, stopFd(), wake2, left) != net::Wait::kReady) return;
    if (net::RecvNow(fd, sink, sizeof sink) <= 0) return;
  }
}

// ---------------------------------------------------------------- HTTP

HttpReply FakeCamera::Impl::PickReply(const std::string& opname) {
  auto q = queued.find(opname);
  if (q != queued.end() && !q->second.empty()) {
    HttpReply r = std::move(q->second.front());
    q->second.pop_front();
    return r;
  }
  auto s = standing.find(opname);
  if (s != standing.end()) return s->second;
  if (opname == "login") return HttpReply::Ok("result: ok\r\nrole: administrator\r\n");
  s = standing.find("");
  if (s != standing.end()) return s->second;
  return HttpReply::Ok("result: ok\r\n");
}

void FakeCamera::Impl::ServeHttp(int fd) {
  std::string buf, head;
  if (!ReadHead(fd, buf, &head, kRequestReadTimeoutMs)) {
    net::CloseFd(fd);
    return;
  }
  HttpRequest req;
  req.raw = head;
  req.atMs = NowMs();
  ParseRequestLine(head, &req.method, &req.target);
  size_t qmark = req.target.find('?');
  if (qmark != std::string::npos) {
    std::string query = req.target.substr(qmark + 1);
    size_t pos = 0;
    while (pos <= query.size()) {
      size_t amp = query.find('&', pos);
      std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
      if (!pair.empty()) {
        size_t eq = pair.find('=');
        std::string name = pair.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        if (name == "opname" && req.opname.empty())
          req.opname = value;
        else
          req.query.emplace_back(name, value);
      }
      if (amp == std::string::npos) break;
      pos = amp + 1;
    }
  }
  bool notify = req.opname == "get_notifications";
  Log(req.method + " " + req.target);

  HttpReply reply;
  Faults f;
  {
    std::lock_guard<std::mutex> lock(mu);
    httpRecords.push_back(req);
    f = faults;
    if (!notify) {
      ++commandConns;
      if (req.target.rfind("/execute.cgi", 0) == 0)
        reply = PickReply(req.opname);
      else  // the setup pages
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
                      "<html><head><title>Camera " + cfg.address + "</title></head><body><h1>Camera " +
                      cfg.address + "</h1><p>Settings</p></body></html>\n";
    }
    changed.notify_all();
  }
  if (notify) {
    ServeNotifications(fd);
    return;
  }

  if (f.httpSilent || reply.silent) {
    HoldUntilPeerCloses(fd, -1, -1);
  } else if (net::Sleep(stopFd(), -1, reply.delayMs + f.replyDelayMs) &&
             WriteReply(fd, reply.bytes, reply.splitAt, reply.splitGapMs, f)) {
    if (reply.holdMs != 0) HoldUntilPeerCloses(fd, -1, reply.holdMs);
  }
  {
    // Counted as closed before the peer can see the close.
    std::lock_guard<std::mutex> lock(mu);
    --commandConns;
    changed.notify_all();
  }
  net::ShutdownWrite(fd);
  net::CloseFd(fd);
}

void FakeCamera::Impl::ServeNotifications(int fd) {
  NotifyConn conn;
  std::string header;
  std::vector<NotifyWrite> script;
  Faults f;
  {
    std::lock_guard<std::mutex> lock(mu);
    notifyConns.push_back(&conn);
    ++notifyConnects;
    header = notifyHeader;
    script = notifyScript;
    f = faults;
    changed.notify_all();
  }
  const int wake = conn.wake.fd();
  auto dropped = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return conn.dropped;
  };
  // Waits ms (< 0: without limit); false when the camera stops, the
  // connection is dropped or the peer closes. A push ends the wait when
  // untilPush is set; otherwise it stays queued until the wait is over.
  auto pause = [&](int ms, bool untilPush) {
    int64_t deadline = ms < 0 ? -1 : NowMs() + ms;
    char sink[4096];
    for (;;) {
      int left = deadline < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - NowMs()));
      if (left == 0) return true;
      net::Wait w = net::WaitFor(fd, POLLIN, stopFd(), wake, left);
      if (w == net::Wait::kTimeout) return true;
      if (w == net::Wait::kReady) {
        if (net::RecvNow(fd, sink, sizeof sink) <= 0) return false;
        continue;
      }
      if (stop->IsSignalled() || dropped()) return false;
      conn.wake.Reset();
      if (untilPush) return true;
    }
  };

  bool ok = true;
  if (f.httpSilent) {
    pause(-1, false);
    ok = false;
  }
  // The header goes out in a write of its own, before any block.
  if (ok) ok = pause(f.replyDelayMs, false) && WriteReply(fd, header, {}, 0, f);
  for (size_t i = 0; ok && i < script.size(); ++i)
    ok = pause(script[i].delayMs, false) && WriteReply(fd, script[i].bytes, {}, 0, f);
  int64_t nextKeepalive = NowMs() + cfg.keepaliveMs;
  std::string pending;
  while (ok) {
    // Pushed blocks first, each in a write of its own.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (conn.queue.empty()) break;
        pending = std::move(conn.queue.front());
        conn.queue.pop_front();
        f = faults;
      }
      if (!WriteReply(fd, pending, {}, 0, f)) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
    int timeout = cfg.keepaliveMs > 0 ? static_cast<int>(std::max<int64_t>(0, nextKeepalive - NowMs())) : -1;
    if (!pause(timeout, true)) break;
    if (cfg.keepaliveMs > 0 && NowMs() >= nextKeepalive) {
      nextKeepalive = NowMs() + cfg.keepaliveMs;
      {
        std::lock_guard<std::mutex> lock(mu);
        f = faults;
      }
      if (!f.notifySilent) ok = WriteReply(fd, NotificationBlock("keepalive"), {}, 0, f);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    notifyConns.remove(&conn);
    changed.notify_all();
  }
  net::CloseFd(fd);
}

// ---------------------------------------------------------------- RTSP

void FakeCamera::Impl::ServeRtsp(int fd) {
  std::vector<std::unique_ptr<Session>> owned;
  std::string buf, head;
  // A client keeps its control connection idle while the video plays, up to
  // its TEARDOWN: no time limit between requests.
  while (ReadHead(fd, buf, &head, -1)) {
    RtspRequest req;
    req.raw = head;
    req.atMs = NowMs();
    ParseRequestLine(head, &req.method, &req.url);
    std::string cseq = HeaderOf(head, "CSeq");
    req.cseq = cseq.empty() ? -1 : std::atoi(cseq.c_str());
    size_t length = static_cast<size_t>(std::max(0, std::atoi(HeaderOf(head, "Content-Length").c_str())));
    if (length > kMaxRequestBytes) break;
    while (buf.size() < length) {
      char chunk[4096];
      if (net::WaitFor(fd, POLLIN, stopFd(), -1, kRequestReadTimeoutMs) != net::Wait::kReady) break;
      long r = net::RecvNow(fd, chunk, sizeof chunk);
      if (r <= 0) break;
      buf.append(chunk, static_cast<size_t>(r));
    }
    if (buf.size() < length) break;
    req.raw += buf.substr(0, length);
    buf.erase(0, length);
    Log(req.method + " " + req.url);

    Faults f;
    std::string override;
    {
      std::lock_guard<std::mutex> lock(mu);
      rtspRecords.push_back(req);
      f = faults;
      auto it = rtspOverride.find(req.method);
      if (it != rtspOverride.end()) override = it->second;
      changed.notify_all();
    }
    Session* toPlay = nullptr;
    std::string answer = RtspAnswer(req, fd, owned, &toPlay);
    if (!override.empty()) answer = override;
    if (f.rtspSilent) continue;
    if (!net::Sleep(stopFd(), -1, f.replyDelayMs) || !WriteReply(fd, answer, {}, 0, f)) break;
    if (toPlay && !toPlay->playing) {
      toPlay->wake.Reset();
      toPlay->playing = true;
      toPlay->sender = std::thread([this, toPlay] { SendLoop(toPlay); });
      std::lock_guard<std::mutex> lock(mu);
      changed.notify_all();
    }
  }
  // Sessions end with their control connection.
  for (auto& s : owned) StopSession(s.get());
  {
    std::lock_guard<std::mutex> lock(mu);
    for (auto& s : owned) sessions.remove(s.get());
    changed.notify_all();
  }
  net::CloseFd(fd);
}

void FakeCamera::Impl::StopSession(Session* s) {
  if (s->sender.joinable()) {
    s->wake.Signal();
    s->sender.join();
  }
  s->playing = false;
}

std::string FakeCamera::Impl::RtspAnswer(const RtspRequest& req, int fd, std::vector<std::unique_ptr<Session>>& owned,
                                         Session** toPlay) {
  std::string status = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(req.cseq) + "\r\n";
  std::string sessionId = HeaderOf(req.raw, "Session");
  sessionId = sessionId.substr(0, sessionId.find(';'));
  auto find = [&]() -> Session* {
    for (auto& s : owned)
      if (sessionId.empty() || s->id == sessionId) return s.get();
    return nullptr;
  };

  if (req.method == "OPTIONS")
    return status + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER\r\n\r\n";
  if (req.method == "DESCRIBE") {
    std::string base = req.url;
    if (base.empty() || base.back() != '/') base += '/';
    std::string body;
    {
      std::lock_guard<std::mutex> lock(mu);
      body = sdp;
    }
    return status + "Content-Base: " + base + "\r\nContent-Type: application/sdp\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  if (req.method == "SETUP") {
    std::string transport = HeaderOf(req.raw, "Transport");
    size_t cp = transport.find("client_port=");
    if (cp == std::string::npos || transport.find("TCP") != std::string::npos ||
        transport.find("interleaved") != std::string::npos)
      return "RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
    int port = std::atoi(transport.c_str() + cp + 12);
    if (port <= 0 || port > 65535)
      return "RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
    Session* s = sessionId.empty() ? nullptr : find();
    if (!s) {
      auto fresh = std::make_unique<Session>();
      char id[16];
      std::snprintf(id, sizeof id, "%08X", 0x3C000000u + ++sessionCounter);
      fresh->id = id;
      std::random_device rd;
      fresh->seq = static_cast<uint16_t>(rd());
      fresh->timestamp = rd();
      s = fresh.get();
      owned.push_back(std::move(fresh));
      std::lock_guard<std::mutex> lock(mu);
      sessions.push_back(s);
    }
    uint32_t currentSsrc;
    {
      std::lock_guard<std::mutex> lock(mu);
      currentSsrc = ssrc;
      if (!s->playing) {  // the sender reads these while it runs
        s->url = req.url;
        s->clientPort = static_cast<uint16_t>(port);
        net::ParseAddress(net::PeerAddress(fd), s->clientPort, &s->dest);
      }
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "Session: %s\r\nTransport: RTP/AVP;unicast;client_port=%d-%d;server_port=%d-%d;ssrc=%08X\r\n\r\n",
                  s->id.c_str(), port, port + 1, rtpPort, rtpPort + 1, currentSsrc);
    return status + line;
  }
  if (req.method == "PLAY") {
    Session* s = find();
    if (!s) return "RTSP/1.0 454 Session Not Found\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
    if (s->playing) return status + "Session: " + s->id + "\r\nRange: npt=0.000-\r\n\r\n";
    *toPlay = s;
    return status + "Session: " + s->id + "\r\nRange: npt=0.000-\r\nRTP-Info: url=" + s->url +
           ";seq=" + std::to_string(s->seq) + ";rtptime=" + std::to_string(s->timestamp) + "\r\n\r\n";
  }
  if (req.method == "PAUSE" || req.method == "TEARDOWN") {
    Session* s = find();
    if (!s) return "RTSP/1.0 454 Session Not Found\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
    StopSession(s);
    {
      std::lock_guard<std::mutex> lock(mu);
      changed.notify_all();
    }
    return status + "Session: " + s->id + "\r\n\r\n";
  }
  if (req.method == "GET_PARAMETER" || req.method == "SET_PARAMETER")
    return status + (sessionId.empty() ? std::string() : "Session: " + sessionId + "\r\n") + "\r\n";
  return "RTSP/1.0 501 Not Implemented\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
}

// ---------------------------------------------------------------- RTP

void FakeCamera::Impl::SendLoop(Session* s) {
  uint8_t header[12];
  uint8_t foreign[12];
  std::vector<uint8_t> held;        // a packet kept back by the reorder fault
  std::vector<uint8_t> oversize;    // made on first use
  bool haveHeld = false;
  uint64_t packetNo = 0, frameNo = 0;
  uint16_t foreignSeq = 0;
  auto next = std::chrono::steady_clock::now();
  const int stopWake = stopFd();

  auto sendv = [&](const uint8_t* h, size_t hlen, const uint8_t* p, size_t plen) {
    long r = net::SendDatagram(rtpFd, s->dest, h, hlen, p, plen);
    if (r >= 0) {
      ++packetsSent;
      bytesSent += static_cast<uint64_t>(r);
    }
  };

  for (;;) {
    int rate;
    size_t payloadMax;
    Faults f;
    std::shared_ptr<const FrameList> list;
    std::shared_ptr<const std::vector<uint8_t>> big;
    uint32_t currentSsrc;
    {
      std::lock_guard<std::mutex> lock(mu);
      rate = std::max(1, frameRate);
      payloadMax = std::max<size_t>(1, maxPayload);
      f = faults;
      list = frames;
      currentSsrc = ssrc;
      if (f.oversizeFrameEvery > 0 &&
          (!oversizeFrame || oversizeFrame->size() != std::max<size_t>(4, f.oversizeFrameBytes))) {
        auto frame = std::make_shared<std::vector<uint8_t>>(std::max<size_t>(4, f.oversizeFrameBytes), 0x5A);
        (*frame)[0] = 0;
        (*frame)[1] = 0;
        (*frame)[2] = 1;
        (*frame)[3] = 0xB6;
        oversizeFrame = frame;
      }
      big = oversizeFrame;
    }
    auto now = std::chrono::steady_clock::now();
    if (next > now) {
      int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count());
      if (!net::Sleep(stopWake, s->wake.fd(), std::max(1, waitMs))) return;
    } else if (net::WaitFor(stopWake, POLLIN, s->wake.fd(), -1, 0) != net::Wait::kTimeout) {
      return;
    }
    next += std::chrono::microseconds(1000000 / rate);
    if (next < std::chrono::steady_clock::now() - std::chrono::seconds(1)) next = std::chrono::steady_clock::now();

    ++frameNo;
    if (f.videoSilent || !list || list->empty()) {
      s->timestamp += 90000u / static_cast<uint32_t>(rate);
      continue;
    }
    const std::vector<uint8_t>* frame = &(*list)[(frameNo - 1) % list->size()];
    if (Every(f.oversizeFrameEvery, frameNo) && big) frame = big.get();

    header[0] = 0x80;
    PutBE32(header + 4, s->timestamp);
    PutBE32(header + 8, currentSsrc);

    if (Every(f.oversizePacketEvery, frameNo)) {
      if (oversize.empty()) oversize.assign(kOversizeDatagram - 12, 0x5A);
      header[1] = kPayloadType;
      PutBE16(header + 2, s->seq++);
      sendv(header, 12, oversize.data(), oversize.size());
    }

    size_t size = frame->size();
    for (size_t at = 0; at < size || (size == 0 && at == 0);) {
      size_t n = std::min(payloadMax, size - at);
      bool last = at + n >= size;
      ++packetNo;
      header[1] = static_cast<uint8_t>((last ? 0x80 : 0) | kPayloadType);
      PutBE16(header + 2, s->seq++);
      const uint8_t* payload = frame->data() + at;
      at += n;
      if (size == 0) at = 1;

      if (Every(f.dropEvery, packetNo)) continue;
      if (Every(f.reorderEvery, packetNo) && !haveHeld) {
        held.assign(header, header + 12);
        held.insert(held.end(), payload, payload + n);
        haveHeld = true;
        continue;
      }
      sendv(header, 12, payload, n);
      if (Every(f.duplicateEvery, packetNo)) sendv(header, 12, payload, n);
      if (haveHeld) {
        sendv(held.data(), held.size(), nullptr, 0);
        haveHeld = false;
      }
      if (Every(f.foreignSsrcEvery, packetNo)) {
        std::memcpy(foreign, header, 12);
        PutBE32(foreign + 8, ~currentSsrc);
        for (int i = 0; i < std::max(1, f.foreignSsrcCount); ++i) {
          PutBE16(foreign + 2, foreignSeq++);
          sendv(foreign, 12, payload, n);
        }
      }
      if (Every(f.emptyDatagramEvery, packetNo)) sendv(nullptr, 0, nullptr, 0);
      if (Every(f.shortDatagramEvery, packetNo)) {
        std::memcpy(foreign, header, 12);
        foreign[1] = static_cast<uint8_t>(0x80 | kPayloadType);
        sendv(foreign, 12, nullptr, 0);
      }
    }
    s->timestamp += 90000u / static_cast<uint32_t>(rate);
    ++framesSent;
    {
      std::lock_guard<std::mutex> lock(mu);
      changed.notify_all();
    }
  }
}

// ---------------------------------------------------------------- public

FakeCamera::FakeCamera(CameraConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

FakeCamera::~FakeCamera() { Stop(); }

bool FakeCamera::Start(std::string* error) { return impl_->Start(error); }

void FakeCamera::Stop() { impl_->Stop(); }

bool FakeCamera::Restart(int downMs, std::string* error) {
  Stop();
  if (downMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(downMs));
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    ++impl_->restarts;
    impl_->ssrc = impl_->cfg.ssrc + 0x01010101u * static_cast<uint32_t>(impl_->restarts);
  }
  return Start(error);
}

bool FakeCamera::running() const {
  std::lock_guard<std::mutex> life(impl_->lifeMu);
  return impl_->running;
}

const CameraConfig& FakeCamera::config() const { return impl_->cfg; }

std::string FakeCamera::RtspUrl(int channel) const {
  std::string url = "rtsp://" + impl_->cfg.address;
  if (impl_->cfg.rtspPort != 554) url += ":" + std::to_string(impl_->cfg.rtspPort);
  return url + "/pelmora/" + std::to_string(channel) + "/";
}

void FakeCamera::SetHttpReply(const std::string& opname, HttpReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->standing[opname] = std::move(reply);
}

void FakeCamera::QueueHttpReply(const std::string& opname, HttpReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->queued[opname].push_back(std::move(reply));
}

std::vector<HttpRequest> FakeCamera::HttpRequests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->httpRecords;
}

std::vector<HttpRequest> FakeCamera::HttpRequests(const std::string& opname) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<HttpRequest> out;
  for (const auto& r : impl_->httpRecords)
    if (r.opname == opname) out.push_back(r);
  return out;
}

bool FakeCamera::WaitForHttpRequests(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return impl_->httpRecords.size() >= count; });
}

void FakeCamera::ClearHttpRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->httpRecords.clear();
}

int FakeCamera::OpenCommandConnections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->commandConns;
}

void FakeCamera::SetNotificationHeader(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->notifyHeader = bytes;
}

void FakeCamera::SetNotificationScript(std::vector<NotifyWrite> writes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->notifyScript = std::move(writes);
}

int FakeCamera::PushNotification(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  int n = 0;
  for (auto* c : impl_->notifyConns) {
    c->queue.push_back(bytes);
    c->wake.Signal();
    ++n;
  }
  return n;
}

int FakeCamera::NotificationClients() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<int>(impl_->notifyConns.size());
}

bool FakeCamera::WaitForNotificationClients(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return static_cast<int>(impl_->notifyConns.size()) >= count; });
}

bool FakeCamera::WaitForNotificationConnects(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return impl_->notifyConnects >= count; });
}

void FakeCamera::DropNotificationClients() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (auto* c : impl_->notifyConns) {
    c->dropped = true;
    c->wake.Signal();
  }
}

std::vector<RtspRequest> FakeCamera::RtspRequests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->rtspRecords;
}

std::vector<RtspRequest> FakeCamera::RtspRequests(const std::string& method) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<RtspRequest> out;
  for (const auto& r : impl_->rtspRecords)
    if (r.method == method) out.push_back(r);
  return out;
}

bool FakeCamera::WaitForRtspRequests(const std::string& method, size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (const auto& r : impl_->rtspRecords)
      if (r.method == method) ++n;
    return n >= count;
  });
}

void FakeCamera::ClearRtspRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->rtspRecords.clear();
}

void FakeCamera::SetRtspReply(const std::string& method, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (bytes.empty())
    impl_->rtspOverride.erase(method);
  else
    impl_->rtspOverride[method] = bytes;
}

std::string FakeCamera::Sdp() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sdp;
}

std::vector<uint8_t> FakeCamera::ConfigBytes() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->config;
}

void FakeCamera::SetFrames(std::vector<std::vector<uint8_t>> frames) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->frames = std::make_shared<const FrameList>(std::move(frames));
}

void FakeCamera::SetConfigBytes(std::vector<uint8_t> config) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->config = std::move(config);
  impl_->haveConfig = true;
  impl_->BuildSdp();
}

std::vector<std::vector<uint8_t>> FakeCamera::Frames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->frames ? *impl_->frames : FrameList{};
}

void FakeCamera::SetFrameRate(int framesPerSecond) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->frameRate = std::max(1, framesPerSecond);
  impl_->BuildSdp();
}

void FakeCamera::SetMaxPayload(size_t bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->maxPayload = std::max<size_t>(1, bytes);
}

int FakeCamera::PlayingSessions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  int n = 0;
  for (auto* s : impl_->sessions)
    if (s->playing) ++n;
  return n;
}

bool FakeCamera::WaitForPlaying(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    int n = 0;
    for (auto* s : impl_->sessions)
      if (s->playing) ++n;
    return n >= count;
  });
}

bool FakeCamera::WaitForFramesSent(uint64_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return impl_->framesSent >= count; });
}

int FakeCamera::SendRawDatagram(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> life(impl_->lifeMu);
  if (!impl_->running) return 0;
  std::lock_guard<std::mutex> lock(impl_->mu);
  int n = 0;
  for (auto* s : impl_->sessions) {
    if (!s->playing) continue;
    if (net::SendDatagram(impl_->rtpFd, s->dest, bytes.data(), bytes.size()) >= 0) ++n;
  }
  return n;
}

CameraStats FakeCamera::stats() const {
  CameraStats st;
  st.framesSent = impl_->framesSent;
  st.packetsSent = impl_->packetsSent;
  st.bytesSent = impl_->bytesSent;
  std::lock_guard<std::mutex> lock(impl_->mu);
  for (auto* s : impl_->sessions)
    if (s->playing) ++st.playingSessions;
  st.notificationClients = static_cast<int>(impl_->notifyConns.size());
  st.notificationConnects = impl_->notifyConnects;
  st.restarts = impl_->restarts;
  return st;
}

void FakeCamera::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults = faults;
}

Faults FakeCamera::faults() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->faults;
}

}  // namespace vyx::fakecam
