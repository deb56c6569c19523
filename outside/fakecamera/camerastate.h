#pragma once
// The fake camera's shared state, seen by each protocol's file: fakecamera.cpp
// (start, stop, accepting, the reply and head I/O every server shares),
// httpserver.cpp (commands), notifications.cpp, rtspserver.cpp (RTSP and the
// SDP) and rtpsender.cpp (the video sender and its fault switches).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/fakecamera/fakecamera.h"
#include "outside/fakecamera/net.h"

namespace vyx::fakecam {

constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr int kRequestReadTimeoutMs = 10000;
constexpr uint8_t kPayloadType = 96;

using FrameList = std::vector<std::vector<uint8_t>>;

// Milliseconds of the monotonic clock.
int64_t NowMs();
// Value of a "Name: value" header line in a request head (first line skipped).
std::string HeaderOf(const std::string& raw, const std::string& name);
// Splits "METHOD target VERSION" of the first line.
void ParseRequestLine(const std::string& raw, std::string* method, std::string* target);

struct FakeCamera::Impl {
  // One connection thread; the accept thread reaps finished ones.
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  struct NotifyConn {
    net::WakeFd wake;               // pushes and drops
    std::deque<std::string> queue;  // guarded by Impl::mu
    bool dropped = false;           // guarded by Impl::mu
  };

  struct Session {
    std::string id;
    std::string url;
    sockaddr_in dest{};
    uint16_t clientPort = 0;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    std::atomic<bool> playing{false};
    std::atomic<int64_t> touchedMs{0};  // the last request that named the session
    std::atomic<bool> expired{false};   // its time-out passed: it is gone
    std::atomic<int64_t> playedMs{0};   // when its PLAY was answered
    bool ownSsrc = false;               // an encoder restart gave it an SSRC of its own
    uint32_t ssrc = 0;
    uint16_t strangerSeq = 0;  // the foreign sender's sequence towards it
    net::WakeFd wake;          // ends the sender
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

  explicit Impl(CameraConfig c)
      : cfg(std::move(c)), frameRate(cfg.frameRate), maxPayload(cfg.maxPayload), ssrc(cfg.ssrc) {}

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
  bool WriteReply(int fd, const std::string& bytes, const std::vector<size_t>& splitAt, int splitGapMs, const Faults& f,
                  int wake2 = -1);
  void HoldUntilPeerCloses(int fd, int wake2, int timeoutMs);
  // A pause between the drips of a reply, on the pacing clock; false when the
  // camera stops or wake2 fires.
  bool DripGap(int ms, int wake2);
  // Sends a datagram of another source from `address` to a playing session.
  void SendForeignDatagrams(Session& s, const Faults& f);
  // A socket on `address` for datagrams of a stranger (from the video's port
  // number where that is free there), or -1.
  int BindStranger(const std::string& address, int port);

  void ServeHttp(int fd);
  void ServeNotifications(int fd);
  HttpReply PickReply(const std::string& opname);

  void ServeRtsp(int fd);
  std::string RtspAnswer(const RtspRequest& req, int fd, std::vector<std::unique_ptr<Session>>& owned,
                         Session** toPlay);
  void StopSession(Session* s);
  void SendLoop(Session* s);
};

}  // namespace vyx::fakecam
