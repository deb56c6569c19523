// One live-video session: RTSP negotiation, RTP reception and assembly,
// delivery to the subscribers, and the watchdog that restarts a silent stream.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "camera/aiqorcore.h"
#include "platform/base/bytes.h"
#include "platform/base/debuglog.h"

namespace aiqor {

namespace {
constexpr size_t kMaxRtspReply = 60000;
constexpr size_t kDatagram = 60000;
constexpr int kMaxStreamId = 60000;
constexpr size_t kRecordHead = 12;
// How long a GET_PARAMETER keep-alive may go unanswered before OPTIONS.
constexpr int64_t kGetParameterWaitMs = 1000;
constexpr int kSessionNotFound = 454;
constexpr int kUnsupportedTransport = 461;
// After a keep-alive answered 454, how long the video may pause before it
// counts as stopped: four pictures' time as they really arrive (at the
// head's rate before any has), within these bounds (the slowest camera
// sends a picture a second).
constexpr int64_t kVideoPauseMinMs = 500;
constexpr int64_t kVideoPauseMaxMs = 4000;

int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The rate at which `pictures` arrived, the first at firstMs, the last at
// lastMs: for a camera whose timestamps tell none (all alike). One picture
// alone: one a second, the least a camera sends.
int ArrivalRate(int pictures, int64_t firstMs, int64_t lastMs) {
  if (pictures < 2) return kMinFrameRate;
  const int64_t ms = std::max<int64_t>(1, lastMs - firstMs);
  const int64_t rate = (int64_t{pictures - 1} * 1000 + ms / 2) / ms;
  return static_cast<int>(std::clamp<int64_t>(rate, kMinFrameRate, kMaxFrameRate));
}

// The IPv4 address a connected socket reached, network order; 0 when unknown.
uint32_t PeerIp(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return 0;
  return a.sin_addr.s_addr;
}
}  // namespace

// The stream comes from the camera's RTSP port, not the control port the
// device logged in on.
Video::Video(const std::string& address, int /*control port*/, int nID, int nCh)
    : m_address(address), m_nID(nID), m_nCh(nCh), m_url(RtspUrl(address, nCh)), m_head(DefaultHead()) {}

Video::~Video() { Stop(); }

bool Video::Start() {
  if (m_started.load()) return true;
  if (!RtspStart()) return false;
  m_stop = false;
  m_stopWaker.reset();
  m_lastFrame = NowSeconds();
  m_lastFrameMs = MonotonicMs();
  m_connected = true;
  m_started = true;
  m_ended = false;
  try {
    m_sessionThread = std::thread([this] { SessionLoop(); });
  } catch (...) {
    m_started = false;
    m_connected = false;
    m_ended = true;
    Teardown();
    CloseRtp();
    CloseTcp();
    return false;
  }
  return true;
}

void Video::RequestStop() {
  m_stop = true;
  m_stopWaker.wake();
}

void Video::Stop() {
  RequestStop();
  if (m_sessionThread.joinable()) m_sessionThread.join();
  // A session that never got its thread may still hold sockets of its start.
  CloseRtp();
  CloseTcp();
  if (m_started.exchange(false)) {
    vyx::DebugPrintf("__Stop__ip = %s,nCh = %d,threadID = %d\n", m_address.c_str(), m_nCh, static_cast<int>(gettid()));
  }
}

int Video::AddSubscriber(RealDataCallBack cb, int context, int owner) {
  std::lock_guard<std::mutex> lk(m_subLock);
  for (int id = 1; id < kMaxStreamId; ++id) {
    if (m_subs.find(id) == m_subs.end()) {
      m_subs.emplace(id, Subscriber{id, cb, context, owner});
      return id;
    }
  }
  return -1;
}

int Video::RemoveSubscriber(int nStreamID) {
  std::lock_guard<std::mutex> lk(m_subLock);
  if (nStreamID == 0) {
    m_subs.clear();
  } else {
    m_subs.erase(nStreamID);
  }
  return static_cast<int>(m_subs.size());
}

int Video::RemoveSubscribersOf(int owner, bool* removed) {
  std::lock_guard<std::mutex> lk(m_subLock);
  const size_t before = m_subs.size();
  std::erase_if(m_subs, [owner](const auto& entry) { return entry.second.owner == owner; });
  *removed = m_subs.size() != before;
  return static_cast<int>(m_subs.size());
}

void Video::WaitDelivery() {
  if (OnReceiveThread()) return;
  m_deliverLock.EnterWrite(__FILE__, __LINE__);
  m_deliverLock.Leave();
}

int Video::SubscriberCount() {
  std::lock_guard<std::mutex> lk(m_subLock);
  return static_cast<int>(m_subs.size());
}

bool Video::GetHead(STREAM_HEAD* head) {
  std::lock_guard<std::mutex> lk(m_headLock);
  std::memcpy(head, &m_head, sizeof(m_head));
  return true;
}

void Video::WaitForTimestampRate(int waitMs) {
  const int64_t until = MonotonicMs() + waitMs;
  while (m_estimatingRate.load() && !m_stop.load()) {
    const int64_t left = until - MonotonicMs();
    if (left <= 0) {
      TakeRateSoFar();
      return;
    }
    net::SleepUnlessWoken(static_cast<int>(std::min<int64_t>(left, 10)), &m_stopWaker);
  }
}

void Video::TakeRateSoFar() {
  // A camera too slow to settle the rate in the wait: what its pictures so
  // far tell; the receive thread goes on and settles it later.
  const int rate = m_rateSoFar.load();
  std::lock_guard<std::mutex> lk(m_headLock);
  if (rate > 0 && m_estimatingRate.load()) m_head.framerate = rate;
}

bool Video::Exchange(const std::string& request, int cseq, std::string* reply, const net::Waker* ending, int waitMs) {
  // One limit for the whole exchange: a camera that answers a byte at a time
  // does not renew it with every piece.
  const net::Deadline deadline(waitMs >= 0 ? waitMs : GetTuning().ioTimeoutMs.load());
  if (!net::SendAll(m_tcp, request, deadline, &m_stopWaker, ending)) return false;
  reply->clear();
  // Its answer may still come after the next request went out.
  const auto giveUp = [this, cseq] {
    m_replyMatch.giveUp(cseq);
    return false;
  };
  char buf[4096];
  for (;;) {
    // A reply may come in several pieces, and a late answer to a request
    // given up on (a keep-alive) may come first: read until the header (and
    // the body its Content-Length announces) of another reply is complete.
    // That one answers this request whatever CSeq it carries: cameras echo
    // it wrongly.
    const size_t length = RtspReplyLength(m_rtspIn);
    if (length != 0) {
      reply->assign(m_rtspIn, 0, length);
      m_rtspIn.erase(0, length);
      if (m_replyMatch.skip(*reply)) continue;
      return true;
    }
    // A body that cannot fit the reply limit would leave the connection in
    // the middle of it for the next request: refuse the reply at once. The
    // limit reached and the header has no end yet: nothing in these bytes
    // can be taken for a reply.
    if (RtspReplyTooLong(m_rtspIn, kMaxRtspReply) || m_rtspIn.size() >= kMaxRtspReply) return false;
    const size_t room = kMaxRtspReply - m_rtspIn.size();
    long n = net::RecvSome(m_tcp, buf, room < sizeof(buf) ? room : sizeof(buf), deadline, &m_stopWaker, ending);
    if (n == 0 && !m_rtspIn.empty()) {
      // The camera closed the connection after its reply: the reply ends there.
      reply->swap(m_rtspIn);
      m_rtspIn.clear();
      return !m_replyMatch.skip(*reply);
    }
    if (n <= 0) return giveUp();
    if (deadline.Passed()) return giveUp();  // these bytes came after the limit
    m_rtspIn.append(buf, static_cast<size_t>(n));
  }
}

namespace {
// A status line that refuses the request. A reply without a status line is
// read for what it carries, as before.
bool Refused(const std::string& reply) {
  const int status = RtspStatus(reply);
  return status != 0 && (status < 200 || status > 299);
}
}  // namespace

void Video::NotePublic(const std::string& reply) {
  bool lists = false;
  if (!m_getParameterFailed && RtspPublicLists(reply, "GET_PARAMETER", &lists)) m_keepAliveGetParameter = lists;
}

bool Video::RtspStart() {
  const Tuning& t = GetTuning();
  const std::shared_ptr<const net::Waker> ending = EndingWaker();
  m_tcp = net::ConnectTcp(m_address, static_cast<uint16_t>(t.rtspPort.load()), t.ioTimeoutMs.load(), &m_stopWaker,
                          ending.get());
  if (m_tcp < 0) return false;
  m_rtspIn.clear();
  std::string reply;
  // Whether the camera refused the request just answered (noted in the log).
  auto refused = [&](const char* request) {
    if (!Refused(reply)) return false;
    vyx::DebugPrintf("__%s refused (%d), ip = %s,nCh = %d\n", request, RtspStatus(reply), m_address.c_str(), m_nCh);
    return true;
  };
  if (!Exchange(RtspDescribe(m_url), 1, &reply, ending.get()) || refused("describe")) {
    CloseTcp();
    return false;
  }
  NotePublic(reply);
  bool described;
  bool rateKnown = true;
  {
    std::lock_guard<std::mutex> lk(m_headLock);
    described = ParseDescribe(reply, &m_head, &rateKnown);
    // A camera that describes no rate keeps the one its timestamps gave.
    if (described && !rateKnown && m_timestampRate.load() > 0) m_head.framerate = m_timestampRate.load();
  }
  if (!described) {
    CloseTcp();
    return false;
  }
  m_setupUrl = RtspSetupUrl(reply, m_url);
  // The video is told apart by what the camera announces of it and by the
  // address dialled.
  RtpAnnouncement announced;
  announced.payloadType = ParseSdpPayloadType(reply);
  const uint32_t dialled = PeerIp(m_tcp);
  m_udp = net::OpenUdp(&m_rtpPort, t.rtpReceiveBuffer.load());
  if (m_udp < 0) {
    CloseTcp();
    return false;
  }
  int timeoutSec = kDefaultSessionTimeout;
  int cseq = 2;
  bool sent = Exchange(RtspSetup(m_setupUrl, m_rtpPort, cseq), cseq, &reply, ending.get());
  if (sent && RtspStatus(reply) == kUnsupportedTransport) {
    // Servers such as VLC's take only the RTP and RTCP port pair.
    ++cseq;
    sent = Exchange(RtspSetup(m_setupUrl, m_rtpPort, cseq, true), cseq, &reply, ending.get());
  }
  if (!sent || refused("setup") || !ParseSession(reply, &m_session, &timeoutSec)) {
    CloseRtp();
    CloseTcp();
    return false;
  }
  NotePublic(reply);
  const int playCSeq = cseq + 1;
  m_nextCSeq = playCSeq + 1;
  ParseTransport(reply, &announced);
  if (announced.otherTransport) {
    // The camera chose a transport this client does not receive (RTP inside
    // the RTSP connection, TCP, multicast): no datagram would ever come.
    vyx::DebugPrintf("__setup transport is not RTP over UDP, ip = %s,nCh = %d\n", m_address.c_str(), m_nCh);
    Teardown();
    CloseRtp();
    CloseTcp();
    return false;
  }
  m_keepAliveMs = timeoutSec * 1000 / 2;
  // Datagrams that come before the receive thread wait in the socket.
  m_rtpStop = false;
  m_rtpWaker.reset();
  try {
    int fd = m_udp;
    const bool estimateRate = !rateKnown && m_timestampRate.load() == 0;
    m_rateSoFar = 0;
    m_estimatingRate = estimateRate;
    m_rtpThread = std::thread(
        [this, fd, announced, dialled, estimateRate] { RtpLoop(fd, RtpSourceFilter(announced, dialled), estimateRate); });
  } catch (...) {
    CloseRtp();
    CloseTcp();
    return false;
  }
  if (!Exchange(RtspPlay(m_url, m_session, playCSeq), playCSeq, &reply, ending.get())) {
    CloseRtp();
    CloseTcp();
    return false;
  }
  if (refused("play")) {
    // No video comes for this session: the camera is told to forget it, and
    // the open fails rather than waiting for frames.
    Teardown();
    CloseRtp();
    CloseTcp();
    return false;
  }
  NotePublic(reply);
  return true;
}

void Video::Teardown() {
  if (m_tcp < 0) return;
  // Not cut short by a stop: the camera is to hear it. One limit for both.
  const net::Deadline deadline(GetTuning().ioTimeoutMs.load());
  if (!net::SendAll(m_tcp, RtspTeardown(m_url, m_session, m_nextCSeq), deadline)) {
    CloseTcp();
    return;
  }
  char buf[4096];
  if (net::RecvSome(m_tcp, buf, sizeof(buf), deadline) <= 0) CloseTcp();
}

void Video::CloseRtp() {
  m_rtpStop = true;
  m_rtpWaker.wake();
  if (m_rtpThread.joinable()) m_rtpThread.join();
  net::CloseSocket(m_udp);
}

void Video::CloseTcp() {
  net::CloseSocket(m_tcp);
  m_rtspIn.clear();
  m_replyMatch.clear();
}

bool Video::VideoStillArrives() {
  // The rate the pictures really arrive at: a camera may send fewer than it
  // describes. Before two have come, no faster than one in the time the
  // video has run (the camera's first picture may be one the receiver takes
  // only to find its stream).
  int64_t pictureMs = m_pictureGapMs.load();
  if (pictureMs <= 0) {
    std::lock_guard<std::mutex> lk(m_headLock);
    pictureMs = std::max<int64_t>(1000 / std::max(1, m_head.framerate), MonotonicMs() - m_videoSinceMs.load());
  }
  const int64_t pauseMs = std::clamp<int64_t>(4 * pictureMs, kVideoPauseMinMs, kVideoPauseMaxMs);
  // A frame after the answer, or one due before the pause since the last
  // one is over.
  const uint64_t before = m_framesReceived.load();
  for (;;) {
    if (m_framesReceived.load() != before || m_stop.load()) return true;
    const int64_t left = m_lastFrameMs.load() + pauseMs - MonotonicMs();
    if (left <= 0) return false;
    net::SleepUnlessWoken(static_cast<int>(std::min<int64_t>(left, 10)), &m_stopWaker);
  }
}

Video::KeepAliveResult Video::KeepAlive() {
  if (m_tcp < 0) return KeepAliveResult::kUnanswered;
  const std::shared_ptr<const net::Waker> ending = EndingWaker();
  std::string reply;
  // A camera may answer one form 454 for a session it still streams (it
  // does not look the session up for that method): the other form keeps the
  // session then, sent at once. Only when the video has stopped too is the
  // session gone.
  if ((m_keepAliveGetParameter || m_optionsSessionNotFound) && !m_getParameterFailed) {
    // A camera that lists GET_PARAMETER yet does not answer it gets OPTIONS
    // soon enough for the session to live.
    const int waitMs = static_cast<int>(std::clamp<int64_t>(m_keepAliveMs / 2, 1, kGetParameterWaitMs));
    const int cseq = m_nextCSeq++;
    const bool answered = Exchange(RtspGetParameter(m_url, m_session, cseq), cseq, &reply, ending.get(), waitMs);
    const int status = answered ? RtspStatus(reply) : 0;
    if (answered && !Refused(reply)) return KeepAliveResult::kDone;
    if (m_tcp < 0 || m_stop.load()) return KeepAliveResult::kUnanswered;
    if (status == kSessionNotFound && !VideoStillArrives()) return KeepAliveResult::kSessionGone;
    vyx::DebugPrintf("__keepalive GET_PARAMETER %s (%d), OPTIONS from now on, ip = %s,nCh = %d\n",
                     answered ? "refused" : "unanswered", status, m_address.c_str(), m_nCh);
    m_keepAliveGetParameter = false;
    m_getParameterFailed = true;
    // OPTIONS was answered 454 already: the video alone tells (the watchdog).
    if (m_optionsSessionNotFound) return KeepAliveResult::kDone;
  }
  const int cseq = m_nextCSeq++;
  if (!Exchange(RtspOptions(m_url, m_session, cseq), cseq, &reply, ending.get())) {
    // The stream itself tells whether the session lives: the watchdog.
    vyx::DebugPrintf("__keepalive unanswered, ip = %s,nCh = %d\n", m_address.c_str(), m_nCh);
    return KeepAliveResult::kUnanswered;
  }
  if (RtspStatus(reply) == kSessionNotFound) {
    if (!VideoStillArrives()) return KeepAliveResult::kSessionGone;
    if (m_optionsSessionNotFound || m_getParameterFailed) return KeepAliveResult::kDone;
    vyx::DebugPrintf("__keepalive OPTIONS answered 454 while the video arrives, GET_PARAMETER from now on, "
                     "ip = %s,nCh = %d\n", m_address.c_str(), m_nCh);
    m_optionsSessionNotFound = true;
    return KeepAlive();
  }
  NotePublic(reply);
  return KeepAliveResult::kDone;
}

void Video::SessionLoop() {
  const Tuning& t = GetTuning();
  int64_t nextKeepAlive = MonotonicMs() + m_keepAliveMs;
  while (!m_stop.load()) {
    if (m_connected.load()) {
      if (NowSeconds() - m_lastFrame.load() >= t.watchdogSec.load()) {
        vyx::DebugPrintf("__watchdog no frame for %d s, ip = %s,nCh = %d\n", t.watchdogSec.load(), m_address.c_str(),
                         m_nCh);
        m_connected = false;
        Teardown();
        CloseRtp();
        CloseTcp();
        continue;
      }
      // The camera forgets a session no request names for its time-out; the
      // keep-alive goes on this thread, so the receive thread never waits.
      int64_t now = MonotonicMs();
      if (now >= nextKeepAlive) {
        if (KeepAlive() == KeepAliveResult::kSessionGone) {
          // The camera has forgotten the session: a new one at once, not
          // after the watchdog's wait for frames that will not come.
          vyx::DebugPrintf("__keepalive session not found, new session, ip = %s,nCh = %d\n", m_address.c_str(), m_nCh);
          m_connected = false;
          // A camera that still keeps it would stream it to its time-out.
          Teardown();
          CloseRtp();
          CloseTcp();
          continue;
        }
        now = MonotonicMs();
        nextKeepAlive = now + m_keepAliveMs;
      }
      net::SleepUnlessWoken(static_cast<int>(std::min<int64_t>(2000, std::max<int64_t>(1, nextKeepAlive - now))),
                            &m_stopWaker);
    } else {
      if (RtspStart()) {
        m_lastFrame = NowSeconds();
        m_lastFrameMs = MonotonicMs();
        nextKeepAlive = MonotonicMs() + m_keepAliveMs;
        m_connected = true;
      } else {
        CloseRtp();
        m_connected = false;
        net::SleepUnlessWoken(t.restartRetryMs.load(), &m_stopWaker);
      }
    }
  }
  if (m_connected.exchange(false)) {
    Teardown();
    CloseRtp();
    CloseTcp();
  }
  m_ended = true;
}

void Video::RtpLoop(int fd, RtpSourceFilter filter, bool estimateRate) {
  m_rtpThreadId = std::this_thread::get_id();
  // Frames are assembled behind room for the record head, so a frame goes to
  // the subscribers without another copy.
  RtpAssembler assembler(RtpAssembler::kMaxFrame, kRecordHead);
  RtpFrameRate rate;
  m_videoSinceMs = MonotonicMs();
  int64_t lastPictureMs = -1;  // this stream's
  // The pictures that came while the rate is estimated, the first at
  // firstEstimatedMs.
  int estimatePictures = 0;
  int64_t firstEstimatedMs = 0;
  std::vector<uint8_t> datagram(kDatagram);
  while (!m_rtpStop.load()) {
    bool truncated = false;
    in_addr_t from = INADDR_NONE;
    uint16_t fromPort = 0;
    long n = net::RecvDatagram(fd, datagram.data(), datagram.size(), 1000, &m_rtpWaker, &truncated, &from, &fromPort);
    if (n < 0) continue;  // time-out, error or wake: only the stop flag ends the thread
    // Anyone can send to the port, and a camera may send from any of its
    // addresses and ports: only the stream followed reaches the frames.
    const int64_t now = MonotonicMs();
    const RtpSourceFilter::Verdict verdict = filter.accept(datagram.data(), static_cast<size_t>(n), from, fromPort, now);
    if (verdict == RtpSourceFilter::kRefused) {
      m_refused.store(filter.refused());
      continue;
    }
    // Another stream (an encoder that restarted, the camera's own stream
    // after a stranger's): the partial frame of the one before is dropped.
    if (verdict == RtpSourceFilter::kNewStream) assembler.reset(filter.newStreamAtFrameStart());
    RtpAssembler::Result r = assembler.push(datagram.data(), static_cast<size_t>(n), truncated);
    if (r == RtpAssembler::kFrame) {
      m_lastFrame = NowSeconds();
      m_lastFrameMs = now;
      ++m_framesReceived;
      if (lastPictureMs >= 0) {
        // A running mean of the time between pictures, a long pause counted
        // as no more than the longest the video may pause.
        const int64_t gap = std::clamp<int64_t>(now - lastPictureMs, 1, kVideoPauseMaxMs);
        const int64_t mean = m_pictureGapMs.load();
        m_pictureGapMs = mean <= 0 ? gap : mean + (gap - mean) / 8;
      }
      lastPictureMs = now;
      if (estimateRate) {
        if (rate.push(assembler.frameTimestamp())) {
          estimateRate = false;
          m_timestampRate = rate.rate();
          std::lock_guard<std::mutex> lk(m_headLock);
          m_head.framerate = rate.rate();
          m_estimatingRate = false;
        } else {
          if (estimatePictures++ == 0) firstEstimatedMs = now;
          m_rateSoFar = rate.estimate() > 0 ? rate.estimate() : ArrivalRate(estimatePictures, firstEstimatedMs, now);
        }
      }
      Deliver(assembler.record(), assembler.frameSize());
    }
  }
  m_dropped += assembler.droppedFrames();
  m_estimatingRate = false;
  m_rtpThreadId = std::thread::id();
}

void Video::Deliver(uint8_t* record, size_t n) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint32_t sec = static_cast<uint32_t>(ts.tv_sec);
  uint32_t usec = static_cast<uint32_t>(ts.tv_nsec / 1000000) * 1000;
  vyx::WriteLE32(record, static_cast<uint32_t>(n));
  vyx::WriteLE32(record + 4, sec);
  vyx::WriteLE32(record + 8, usec);
  m_deliverLock.EnterWrite(__FILE__, __LINE__);
  {
    std::lock_guard<std::mutex> lk(m_subLock);
    m_callList.clear();
    for (const auto& [id, s] : m_subs) m_callList.push_back(s);
  }
  const auto* frame = reinterpret_cast<const STREAM_FRAME*>(record);
  for (const Subscriber& s : m_callList) {
    if (s.cb) s.cb(s.id, m_nID, m_nCh, frame, static_cast<int>(n + kRecordHead), sec, usec, s.context);
  }
  m_deliverLock.Leave();
}

}  // namespace aiqor
