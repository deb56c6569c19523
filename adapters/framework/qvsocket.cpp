#include "qvsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/base/bytes.h"

namespace {
constexpr int kSliceMs = 5;
constexpr int kConnectPolls = 1000;
constexpr int kDrainLimitMs = 5000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

CQVSimpleSocket::~CQVSimpleSocket() {
  if (m_fd >= 0) ::close(m_fd);
}

void CQVSimpleSocket::CheckTerminate() const {
  if (m_pTerminate && m_pTerminate->load()) throw CQVSocketException("Terminated");
}

void CQVSimpleSocket::Send(const void* data, int n) {
  if (n <= 0 || !data || !Connected()) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t left = static_cast<size_t>(n);
  while (left > 0) {
    CheckTerminate();
    pollfd pfd{m_fd, POLLOUT, 0};
    int r = ::poll(&pfd, 1, 50);
    if (r < 0 && errno != EINTR) throw CQVSocketException("Sending Failed");
    if (r <= 0) continue;
    ssize_t w = ::send(m_fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      throw CQVSocketException("Sending Failed");
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  CheckTerminate();
}

void CQVSimpleSocket::Receive(void* data, int n) {
  if (n <= 0 || !data || !Connected()) return;
  uint8_t* p = static_cast<uint8_t*>(data);
  size_t left = static_cast<size_t>(n);
  while (left > 0) {
    CheckTerminate();
    // Each wait for data is bounded by the receive time-out, if any.
    int64_t deadline = m_nReceiveTimeoutMs > 0 ? NowMs() + m_nReceiveTimeoutMs : -1;
    for (;;) {
      pollfd pfd{m_fd, POLLIN, 0};
      int r = ::poll(&pfd, 1, 50);
      if (r < 0 && errno != EINTR) throw CQVSocketException("Receiving Failed");
      if (r > 0) break;
      CheckTerminate();
      if (deadline >= 0 && NowMs() >= deadline) {
        if (!m_bRetryOnTimeout) throw CQVSocketException("Timeout");
        deadline = NowMs() + m_nReceiveTimeoutMs;
      }
    }
    ssize_t got = ::recv(m_fd, p, left, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      throw CQVSocketException("Receiving Failed");
    }
    if (got == 0) throw CQVSocketException("Receiving Failed");  // the peer closed
    p += got;
    left -= static_cast<size_t>(got);
  }
  CheckTerminate();
}

void CQVSimpleSocket::WriteInt32(int32_t v) {
  uint8_t b[4];
  vyx::WriteLE32(b, static_cast<uint32_t>(v));
  Send(b, 4);
}

void CQVSimpleSocket::WriteInt64(int64_t v) {
  uint8_t b[8];
  vyx::WriteLE64(b, static_cast<uint64_t>(v));
  Send(b, 8);
}

void CQVSimpleSocket::WriteString(const std::string& s) {
  WriteInt32(static_cast<int32_t>(s.size()));
  Send(s.data(), static_cast<int>(s.size()));
}

void CQVSimpleSocket::WriteDeviceDesc(const CQVVideoDeviceDesc& d) {
  WriteInt32(d.m_nVendorID);
  WriteInt32(d.m_nParam1);
  WriteString(d.m_sHost);
  WriteInt32(d.m_nPort);
  WriteString(d.m_sUser);
  WriteString(d.m_sPassword);
  WriteString(d.m_sParam1);
}

int32_t CQVSimpleSocket::ReadInt32() {
  uint8_t b[4] = {0, 0, 0, 0};
  Receive(b, 4);
  return static_cast<int32_t>(vyx::ReadLE32(b));
}

int64_t CQVSimpleSocket::ReadInt64() {
  uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  Receive(b, 8);
  return static_cast<int64_t>(vyx::ReadLE64(b));
}

std::string CQVSimpleSocket::ReadString(int32_t maxLen) {
  int32_t n = ReadInt32();
  if (n < 0 || n > maxLen) throw CQVSocketException("Receiving Failed");
  std::string s(static_cast<size_t>(n), '\0');
  Receive(s.data(), n);
  return s;
}

void CQVSimpleSocket::SetReceiveTimeout(int ms, bool retry) {
  m_nReceiveTimeoutMs = ms > 0 ? ms : 0;
  m_bRetryOnTimeout = retry;
}

void CQVSimpleSocket::SetNoDelay(bool on) {
  if (m_fd < 0) return;
  int v = on ? 1 : 0;
  ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

bool CQVSimpleSocket::IsAlive() {
  if (!Connected()) return false;
  pollfd pfd{m_fd, POLLIN, 0};
  int r = ::poll(&pfd, 1, m_nReceiveTimeoutMs);
  return r == 0;  // time-out: open and quiet; data, end of stream or an error: not
}

void CQVSimpleSocket::Close(bool graceful) {
  if (m_fd < 0) return;
  ::shutdown(m_fd, SHUT_WR);
  if (graceful) {
    int64_t end = NowMs() + kDrainLimitMs;
    char buf[512];
    while (NowMs() < end && !(m_pTerminate && m_pTerminate->load())) {
      pollfd pfd{m_fd, POLLIN, 0};
      int r = ::poll(&pfd, 1, 50);
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) continue;
      ssize_t got = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
  ::shutdown(m_fd, SHUT_RDWR);
  ::close(m_fd);
  m_fd = -1;
  m_bConnected = false;
}

// ---------------------------------------------------------------------------
CQVSimpleSocketClient::CQVSimpleSocketClient(const std::string& host, int port, std::atomic<bool>* terminate)
    : CQVSimpleSocket(terminate) {
  if (!m_pTerminate) m_pTerminate = &m_bOwnTerminate;
  in_addr a{};
  m_bAddrOk = ::inet_pton(AF_INET, host.c_str(), &a) == 1 && port > 0 && port < 65536;
  m_addr = a.s_addr;
  m_port = static_cast<uint16_t>(port);
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

CQVSimpleSocketClient::~CQVSimpleSocketClient() {
  if (m_fd >= 0) {
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
  }
}

void CQVSimpleSocketClient::Connect() {
  auto fail = [this](const char* what) {
    m_bConnected = false;
    throw CQVSocketException(what);
  };
  if (m_fd < 0 || !m_bAddrOk) fail("Connect Failed.");
  int flags = ::fcntl(m_fd, F_GETFL, 0);
  ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = m_addr;
  sa.sin_port = htons(m_port);
  int rc = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (rc != 0 && errno != EINPROGRESS) fail("Connect Failed.");
  if (rc != 0) {
    bool done = false;
    for (int i = 0; i < kConnectPolls && !done; ++i) {
      if (m_pTerminate->load()) fail("Terminated");
      pollfd pfd{m_fd, POLLOUT, 0};
      int r = ::poll(&pfd, 1, kSliceMs);
      if (r < 0 && errno != EINTR) fail("Connect Failed.");
      if (r > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) fail("Connect Failed.");
        done = true;
      }
    }
    if (!done) fail("Connect Failed.");
  }
  ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
  m_bConnected = true;
}
