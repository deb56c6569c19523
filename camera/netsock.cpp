#include "netsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace aiqor::net {

namespace {

// Polls fd for events; 1 ready, 0 time-out, -1 error or woken.
int PollFor(int fd, short events, int timeoutMs, const Waker* waker) {
  pollfd p[2] = {{fd, events, 0}, {waker ? waker->fd() : -1, POLLIN, 0}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    int r = ::poll(p, waker ? 2 : 1, ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) return 0;
    if (waker && (p[1].revents & POLLIN)) return -1;
    if (p[0].revents) return 1;
  }
}

bool SetNonBlocking(int fd, bool on) {
  int fl = ::fcntl(fd, F_GETFL, 0);
  if (fl < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) == 0;
}

}  // namespace

Waker::Waker() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
Waker::~Waker() {
  if (m_fd >= 0) ::close(m_fd);
}
void Waker::wake() {
  uint64_t one = 1;
  if (::write(m_fd, &one, sizeof(one)) < 0) {
    // the counter is already non-zero: the waker stands set
  }
}
void Waker::reset() {
  uint64_t v;
  while (::read(m_fd, &v, sizeof(v)) > 0) {
  }
}

int ConnectTcp(const std::string& ip, uint16_t port, int timeoutMs, const Waker* waker) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!SetNonBlocking(fd, true)) {
    ::close(fd);
    return -1;
  }
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  if (r != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  if (r != 0) {
    if (PollFor(fd, POLLOUT, timeoutMs, waker) != 1) {
      ::close(fd);
      return -1;
    }
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ::close(fd);
      return -1;
    }
  }
  if (!SetNonBlocking(fd, false)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view data, int timeoutMs, const Waker* waker) {
  size_t off = 0;
  while (off < data.size()) {
    if (PollFor(fd, POLLOUT, timeoutMs, waker) != 1) return false;
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

long RecvSome(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker) {
  for (;;) {
    if (PollFor(fd, POLLIN, timeoutMs, waker) != 1) return -1;
    ssize_t n = ::recv(fd, buf, cap, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    return static_cast<long>(n);
  }
}

long RecvDatagram(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker, bool* truncated) {
  for (;;) {
    if (PollFor(fd, POLLIN, timeoutMs, waker) != 1) return -1;
    ssize_t n = ::recv(fd, buf, cap, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return -1;
    }
    *truncated = static_cast<size_t>(n) > cap;
    return static_cast<long>(*truncated ? cap : static_cast<size_t>(n));
  }
}

void CloseSocket(int& fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  fd = -1;
}

bool SleepUnlessWoken(int ms, const Waker* waker) {
  if (!waker) {
    ::poll(nullptr, 0, ms);
    return true;
  }
  pollfd p{waker->fd(), POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return false;
    if (r == 0) return true;
    if (errno != EINTR) return true;
  }
}

int OpenUdp(uint16_t* port, int rcvbufBytes) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Ask for a large buffer; when the system limit is lower, try the
  // privileged variant, which ignores it.
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbufBytes, sizeof(rcvbufBytes));
  int got = 0;
  socklen_t gl = sizeof(got);
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &gl) == 0 && got < rcvbufBytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbufBytes, sizeof(rcvbufBytes));
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = 0;
  socklen_t len = sizeof(sa);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(sa.sin_port);
  return fd;
}

}  // namespace aiqor::net
