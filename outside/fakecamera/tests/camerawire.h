#pragma once
// What the fake camera's tests speak to it with: raw sockets used the way the
// camera client uses them, and the cameras' addresses: every test has its own
// loopback address of this process (testing/).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/fakecamera/fakecamera.h"
#include "testing/testsupport.h"

namespace fakecamtest {

using vyx::fakecam::CameraConfig;
using vyx::fakecam::FakeCamera;

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline CameraConfig Config(int host) {
  CameraConfig c;
  c.address = vyx::testing::LoopbackAddress(host);
  c.verbose = false;
  return c;
}

// A TCP connection to the camera, closed at the end.
class Conn {
 public:
  Conn(const std::string& address, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // One read: the bytes, "" when the peer closed, nullopt-like "<timeout>" on time-out.
  std::string ReadOnce(int timeoutMs, bool* closed = nullptr, bool* timedOut = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) {
      if (timedOut) *timedOut = true;
      return {};
    }
    char buf[65536];
    ssize_t r = recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) {
      if (closed) *closed = true;
      return {};
    }
    return std::string(buf, static_cast<size_t>(r));
  }
  // Reads until the peer closes; false when it did not within timeoutMs.
  bool ReadToClose(std::string* all, int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
      bool closed = false, timedOut = false;
      int left = static_cast<int>(deadline - NowMs());
      if (left <= 0) return false;
      std::string part = ReadOnce(left, &closed, &timedOut);
      if (closed) return true;
      if (timedOut) return false;
      *all += part;
    }
  }
  // Reads one RTSP reply: head and Content-Length body.
  std::string ReadRtspReply(int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    std::string text;
    for (;;) {
      size_t end = text.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        size_t cl = text.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) length = std::stoul(text.substr(cl + 16));
        if (text.size() >= end + 4 + length) return text;
      }
      int left = static_cast<int>(deadline - NowMs());
      if (left <= 0) return text;
      bool closed = false;
      text += ReadOnce(left, &closed);
      if (closed) return text;
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

inline std::string Request(const std::string& address, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nUser-Agent: User-Agent\r\nHost: " + address +
         "\r\nCache-Control: no-cache\r\nCookie: PELMORA_lang=chs\r\n\r\n";
}

// A UDP port the camera sends video to.
class RtpReceiver {
 public:
  RtpReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int size = 8 * 1024 * 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~RtpReceiver() { close(fd_); }
  uint16_t port() const { return port_; }
  // One datagram; false on time-out. *from: the sender's address as text.
  bool Receive(std::vector<uint8_t>* out, int timeoutMs, std::string* from = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    out->resize(70000);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t r = recvfrom(fd_, out->data(), out->size(), 0, reinterpret_cast<sockaddr*>(&sa), &len);
    if (r < 0) return false;
    out->resize(static_cast<size_t>(r));
    if (from) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
      *from = text;
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

inline uint32_t Ssrc(const std::vector<uint8_t>& d) {
  return uint32_t(d[8]) << 24 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 8 | d[11];
}
inline uint16_t Seq(const std::vector<uint8_t>& d) { return static_cast<uint16_t>(d[2] << 8 | d[3]); }
inline bool Marker(const std::vector<uint8_t>& d) { return (d[1] & 0x80) != 0; }

// Runs DESCRIBE, SETUP (the camera client's texts) and PLAY on `rtsp`.
inline std::string StartVideo(Conn& rtsp, const FakeCamera& cam, uint16_t clientPort, std::string* describe = nullptr,
                              std::string* setupReply = nullptr) {
  std::string url = cam.RtspUrl(1);
  rtsp.Send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Pelmora RTSP 1.0\r\n\r\n");
  std::string d = rtsp.ReadRtspReply(3000);
  if (describe) *describe = d;
  rtsp.Send("SETUP " + url + " RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/UDP;unicast;client_port=" +
            std::to_string(clientPort) + "-\r\nUser-Agent: Pelmora RTSP 1.0\r\n\r\n");
  std::string setup = rtsp.ReadRtspReply(3000);
  if (setupReply) *setupReply = setup;
  size_t s = setup.find("Session: ");
  if (s == std::string::npos) return {};
  std::string session = setup.substr(s + 9, setup.find("\r\n", s) - s - 9);
  rtsp.Send("PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session +
            "\r\nRange: npt=0-\r\nUser-Agent: Pelmora RTSP 1.0\r\n\r\n");
  rtsp.ReadRtspReply(3000);
  return session;
}

// Small known frames so that every packet can be checked.
inline std::vector<std::vector<uint8_t>> KnownFrames() {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> f(static_cast<size_t>(250 + i * 100));
    for (size_t k = 0; k < f.size(); ++k) f[k] = static_cast<uint8_t>(k * 7 + i);
    f[0] = 0, f[1] = 0, f[2] = 1, f[3] = 0xB6;
    frames.push_back(f);
  }
  return frames;
}

}  // namespace fakecamtest
