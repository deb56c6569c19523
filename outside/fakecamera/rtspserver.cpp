// RTSP control connections: the requests, the SDP and the sessions, which end
// with their connection.
#include "outside/fakecamera/camerastate.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace vyx::fakecam {

namespace {

// Writes each byte as two upper-case hex digits, high nibble first, so {0x0A, 0xF3} becomes
// "0AF3"; an empty vector gives "".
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

// The answer's header lines as a camera with the faults spells them.
std::string Respell(const std::string& answer, const Faults& f) {
  // With neither spelling fault set, the answer is returned untouched.
  if (!f.headerNamesLowerCase && !f.headerNoBlank) return answer;
  const size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  std::string out;
  // The status line is copied unchanged. The loop then walks each header line up to and including
  // the one that ends at the blank line: with both faults, "CSeq: 3" becomes "cseq:3". Lines
  // without a colon pass through as they are.
  size_t pos = answer.find("\r\n") + 2;  // after the status line
  out = answer.substr(0, pos);
  while (pos < end + 2) {
    const size_t eol = answer.find("\r\n", pos);
    std::string line = answer.substr(pos, eol - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      if (f.headerNamesLowerCase) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      if (f.headerNoBlank && !value.empty() && value[0] == ' ') value.erase(0, 1);
      line = name + ":" + value;
    }
    out += line + "\r\n";
    pos = eol + 2;
  }
  // substr(end + 2) keeps the blank line's CRLF and any body, so a DESCRIBE body is never
  // respelled.
  return out + answer.substr(end + 2);
}

// The answer's CSeq line as a camera with the fault writes it.
std::string EchoCSeq(const std::string& answer, const Faults& f) {
  if (f.cseqEcho == Faults::CSeqEcho::kSame) return answer;
  // Searching for "\r\nCSeq: " skips the status line and relies on the exact case and blank that
  // RtspAnswer writes. ServeRtsp therefore calls this before Respell, which could lower-case the
  // name.
  const size_t at = answer.find("\r\nCSeq: ");
  if (at == std::string::npos) return answer;
  const size_t from = at + 2;
  const size_t eol = answer.find("\r\n", from);
  // The number starts six characters after the line start, past "CSeq: ". With kOneLower, CSeq 5
  // is answered as "CSeq: 4", and CSeq 1 as "CSeq: 0".
  const int cseq = std::atoi(answer.c_str() + from + 6);
  std::string line;
  if (f.cseqEcho == Faults::CSeqEcho::kAlwaysOne) line = "CSeq: 1\r\n";
  if (f.cseqEcho == Faults::CSeqEcho::kOneLower) line = "CSeq: " + std::to_string(cseq - 1) + "\r\n";
  return answer.substr(0, from) + line + answer.substr(eol + 2);
}

// The video stream's control as the description names it.
std::string StreamControl(const Faults& f) { return f.streamControl.empty() ? "trackID=1" : f.streamControl; }

// The description as a camera with the faults writes it.
std::string Describe(std::string sdp, const Faults& f) {
  // Each named attribute line is cut through its CRLF. Because this runs first, a framerate line
  // removed here is not found by the rate override below.
  if (f.describeWithoutRateAndSize) {
    for (const char* name : {"a=framerate:", "a=x-dimensions:"}) {
      const size_t at = sdp.find(name);
      if (at != std::string::npos) sdp.erase(at, sdp.find("\r\n", at) + 2 - at);
    }
  }
  if (f.describeFrameRate > 0) {
    const size_t rate = sdp.find("a=framerate:");
    if (rate != std::string::npos) {
      const size_t from = rate + 12;
      // Only the digits after "a=framerate:" are replaced, so a rate of 25 becomes
      // "a=framerate:25" with the line end kept.
      sdp.replace(from, sdp.find("\r\n", from) - from, std::to_string(f.describeFrameRate));
    }
  }
  const size_t at = sdp.find("a=control:trackID=1\r\n");
  // The offset 10 skips "a=control:", and 9 is the length of "trackID=1", so only the stream's
  // control text is swapped.
  if (at != std::string::npos) sdp.replace(at + 10, 9, StreamControl(f));
  if (f.describeSoundFirst) {
    const size_t video = sdp.find("m=video ");
    if (video != std::string::npos) {
      // The audio block goes just before "m=video ", so it is the first media section a client
      // sees.
      sdp.insert(video,
                 "m=audio 0 RTP/AVP 97\r\n"
                 "a=rtpmap:97 mpeg4-generic/44100/2\r\n"
                 "a=fmtp:97 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=140856e500; SizeLength=13; "
                 "IndexLength=3; IndexDeltaLength=3; Profile=1;\r\n"
                 "a=control:trackID=2\r\n");
    }
  }
  return sdp;
}

}  // namespace

// The lookup runs on the whole raw text, request line and body included, as HeaderOf reads it.
std::string RtspRequest::Header(const std::string& name) const { return HeaderOf(raw, name); }

void FakeCamera::Impl::BuildSdp() {
  // "config=" stays the last parameter of its line: clients read the hex text
  // up to the line end.
  std::string hex = Hex(config);
  int profile = 1;
  // When config opens with the bytes 00 00 01 B0, the byte after them becomes profile-level-id; in
  // every other case, including a config shorter than five bytes, the value is 1.
  if (config.size() >= 5 && config[0] == 0 && config[1] == 0 && config[2] == 1 && config[3] == 0xB0)
    profile = config[4];
  std::string s;
  s += "v=0\r\n";
  // The origin and connection lines carry the camera's configured address.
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
    // A missing or negative Content-Length counts as 0. A length over kMaxRequestBytes ends the
    // connection instead of being read.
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
    // Bytes past the body stay in buf as the start of the next pipelined request.
    req.raw += buf.substr(0, length);
    buf.erase(0, length);
    Log(req.method + " " + req.url);

    Faults f;
    std::string override;
    {
      // The request is recorded, and the faults and any override are snapshotted together under
      // mu. The notify wakes WaitForRtspRequests.
      std::lock_guard<std::mutex> lock(mu);
      rtspRecords.push_back(req);
      f = faults;
      auto it = rtspOverride.find(req.method);
      if (it != rtspOverride.end()) override = it->second;
      changed.notify_all();
    }
    Session* toPlay = nullptr;
    // RtspAnswer runs even when the reply will be suppressed, so SETUP still creates sessions.
    // EchoCSeq must run before Respell, because it looks for the exact "CSeq: " spelling.
    std::string answer = Respell(EchoCSeq(RtspAnswer(req, fd, owned, &toPlay), f), f);
    if (!override.empty()) {
      // An override is sent byte for byte, so the spelling faults above do not touch it.
      answer = override;
      // A PLAY answered otherwise than 2xx plays nothing.
      if (answer.compare(0, 10, "RTSP/1.0 2") != 0) toPlay = nullptr;
    }
    // A suppressed reply also skips the start below, so a silent PLAY plays nothing.
    if (f.rtspSilent || (f.getParameterUnanswered && req.method == "GET_PARAMETER")) continue;
    // A failed delay (a stop) or a failed write ends the connection.
    if (!net::Sleep(stopFd(), -1, f.replyDelayMs) || !WriteReply(fd, answer, {}, 0, f)) break;
    // The sender starts only after the PLAY answer is written, so the client reads the answer
    // before the first datagram. wake is reset first so an earlier stop's signal does not end the
    // new sender at once.
    if (toPlay && !toPlay->playing) {
      if (!f.foreignSender.empty()) SendForeignDatagrams(*toPlay, f);
      toPlay->wake.Reset();
      toPlay->playedMs = NowMs();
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
  // Signalling wake lets SendLoop return so the join can finish. A session that never played only
  // gets playing cleared.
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
  // Parameters after ';' are cut, so "3C000001;timeout=60" matches the id "3C000001".
  sessionId = sessionId.substr(0, sessionId.find(';'));
  // Only this connection's sessions are searched, so an id from another connection is not found.
  // With no Session header, the first non-expired session matches.
  auto find = [&]() -> Session* {
    for (auto& s : owned)
      if (!s->expired && (sessionId.empty() || s->id == sessionId)) return s.get();
    return nullptr;
  };
  Faults f;
  {
    std::lock_guard<std::mutex> lock(mu);
    f = faults;
  }
  // The empty answer is never written: ServeRtsp skips the reply for this same fault.
  if (f.getParameterUnanswered && req.method == "GET_PARAMETER") return std::string();
  if (f.refuseGetParameter && req.method == "GET_PARAMETER")
    return "RTSP/1.0 405 Method Not Allowed\r\nCSeq: " + std::to_string(req.cseq) +
           "\r\nAllow: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
  // These 454 answers apply only when the request names a session, so a plain OPTIONS still
  // succeeds.
  if (!sessionId.empty() && ((f.optionsSessionNotFound && req.method == "OPTIONS") ||
                             (f.getParameterSessionNotFound && req.method == "GET_PARAMETER")))
    return "RTSP/1.0 454 Session Not Found\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
  // Every request that names a session keeps it alive.
  if (!sessionId.empty()) {
    if (Session* named = find()) named->touchedMs = NowMs();
  }
  // A fault value of 60 adds ";timeout=60" after the id. Zero or less adds nothing.
  const std::string timeout = f.sessionTimeoutSec > 0 ? ";timeout=" + std::to_string(f.sessionTimeoutSec)
                                                      : std::string();

  if (req.method == "OPTIONS")
    return status + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN" +
           (f.publicLacksGetParameter ? "" : ", GET_PARAMETER, SET_PARAMETER") + "\r\n\r\n";
  if (req.method == "DESCRIBE") {
    std::string base = req.url;
    // The trailing slash makes a relative control such as "trackID=1" resolve to
    // ".../pelmora/1/trackID=1".
    if (base.empty() || base.back() != '/') base += '/';
    std::string body;
    {
      std::lock_guard<std::mutex> lock(mu);
      // mu guards sdp because SetConfigBytes rebuilds it from another thread. Content-Length is
      // taken from the body after the fault edits.
      body = Describe(sdp, f);
    }
    return status + "Content-Base: " + base +
           "\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  if (req.method == "SETUP") {
    // The stream's control, absolute or after the base's '/'.
    const std::string control = StreamControl(f);
    const bool onControl = req.url == control || (req.url.size() > control.size() &&
                                                  req.url.compare(req.url.size() - control.size() - 1,
                                                                  std::string::npos, "/" + control) == 0);
    if (f.setupOnStreamControlOnly && !onControl)
      return "RTSP/1.0 459 Aggregate Operation Not Allowed\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
    std::string transport = HeaderOf(req.raw, "Transport");
    size_t cp = transport.find("client_port=");
    // Only UDP with a client_port is served. Any mention of TCP or interleaved gets a 461.
    if (cp == std::string::npos || transport.find("TCP") != std::string::npos ||
        transport.find("interleaved") != std::string::npos)
      return "RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
    int port = std::atoi(transport.c_str() + cp + 12);
    const size_t dash = transport.find('-', cp);
    // "client_port=5000-5001" is a pair. "client_port=5000-", as the test helper sends, parses
    // port 5000 but is not a pair.
    const bool pair = dash != std::string::npos && dash + 1 < transport.size() && std::isdigit(transport[dash + 1]);
    if (port <= 0 || port > 65535 || (f.setupNeedsPortPair && !pair))
      return "RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
    Session* s = sessionId.empty() ? nullptr : find();
    if (!s) {
      auto fresh = std::make_unique<Session>();
      char id[16];
      // The id is the base plus the per-camera counter, written as eight upper-case hex digits, so
      // each new session gets the next id.
      std::snprintf(id, sizeof id, "%08X", 0x3C000000u + ++sessionCounter);
      fresh->id = id;
      std::random_device rd;
      // Random starting sequence and timestamp values are later reported in PLAY's RTP-Info.
      fresh->seq = static_cast<uint16_t>(rd());
      fresh->timestamp = rd();
      fresh->touchedMs = NowMs();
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
        // The video goes to the host of the control connection, at the client's port.
        net::ParseAddress(net::PeerAddress(fd), s->clientPort, &s->dest);
      }
    }
    auto param = [&f](std::string name, const std::string& value) {
      if (f.transportUpperCaseNames) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
      // With both transport faults, client_port becomes ";CLIENT_PORT = 5000-5001".
      return ";" + name + (f.transportBlanksAroundEquals ? " = " : "=") + value;
    };
    std::string answer = "RTP/AVP;unicast" +
                         param("client_port", std::to_string(port) + "-" + std::to_string(port + 1));
    if (!f.announceSource.empty()) answer += param("source", f.announceSource);
    // An announceServerPort of 0 means the camera's own rtpPort. A negative value leaves
    // server_port out.
    const int serverPort = f.announceServerPort == 0 ? rtpPort : f.announceServerPort;
    if (serverPort > 0)
      answer += param("server_port", std::to_string(serverPort) + "-" + std::to_string(serverPort + 1));
    // An empty announceSsrc announces the current ssrc in hex, "-" omits the parameter, and any
    // other text is sent as given.
    if (f.announceSsrc.empty()) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", currentSsrc);
      answer += param("ssrc", hex);
    } else if (f.announceSsrc != "-") {
      answer += param("ssrc", f.announceSsrc);
    }
    return status + "Session: " + s->id + timeout + "\r\nTransport: " + answer + "\r\n\r\n";
  }
  if (req.method == "PLAY") {
    Session* s = find();
    if (!s) return "RTSP/1.0 454 Session Not Found\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
    // A second PLAY on a playing session is answered without RTP-Info and leaves toPlay unset, so
    // no second sender starts.
    if (s->playing) return status + "Session: " + s->id + timeout + "\r\nRange: npt=0.000-\r\n\r\n";
    *toPlay = s;
    return status + "Session: " + s->id + timeout + "\r\nRange: npt=0.000-\r\nRTP-Info: url=" + s->url +
           ";seq=" + std::to_string(s->seq) + ";rtptime=" + std::to_string(s->timestamp) + "\r\n\r\n";
  }
  if (req.method == "PAUSE" || req.method == "TEARDOWN") {
    Session* s = find();
    if (!s) return "RTSP/1.0 454 Session Not Found\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
    // The session stays in owned with its id, so a later PLAY on this connection can start it
    // again.
    StopSession(s);
    {
      std::lock_guard<std::mutex> lock(mu);
      changed.notify_all();
    }
    return status + "Session: " + s->id + "\r\n\r\n";
  }
  if (req.method == "GET_PARAMETER" || req.method == "SET_PARAMETER") {
    if (!sessionId.empty() && !find())
      return "RTSP/1.0 454 Session Not Found\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
    // A keep-alive echoes the Session line only when the request named one. A named but unknown
    // session gets a 454.
    return status + (sessionId.empty() ? std::string() : "Session: " + sessionId + timeout + "\r\n") + "\r\n";
  }
  return "RTSP/1.0 501 Not Implemented\r\nCSeq: " + std::to_string(req.cseq) + "\r\n\r\n";
}

// ---------------------------------------------------------------- public

std::string FakeCamera::RtspUrl(int channel) const {
  std::string url = "rtsp://" + impl_->cfg.address;
  if (impl_->cfg.rtspPort != 554) url += ":" + std::to_string(impl_->cfg.rtspPort);
  return url + "/pelmora/" + std::to_string(channel) + "/";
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
  // The count is rechecked each time changed is notified, which ServeRtsp does after recording
  // every request. The result is false when the time runs out first.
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
  // An empty byte string removes the override, and the method goes back to the built answer.
  if (bytes.empty()) impl_->rtspOverride.erase(method);
  else impl_->rtspOverride[method] = bytes;
}

std::string FakeCamera::Sdp() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sdp;
}

std::vector<uint8_t> FakeCamera::ConfigBytes() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->config;
}

void FakeCamera::SetConfigBytes(std::vector<uint8_t> config) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // The SDP is rebuilt under the same lock, so a DESCRIBE reads either the old or the new
  // description whole.
  impl_->config = std::move(config);
  impl_->haveConfig = true;
  impl_->BuildSdp();
}

int FakeCamera::PlayingSessions() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  int n = 0;
  // Sessions from every control connection are counted.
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

}  // namespace vyx::fakecam
