#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vyx::fakecam::net {

WakeFd::WakeFd() { fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

WakeFd::~WakeFd() {
  if (fd_ >= 0) close(fd_);
}

void WakeFd::Signal() {
  uint64_t one = 1;
  ssize_t r = write(fd_, &one, sizeof one);
  (void)r;
}

void WakeFd::Reset() {
  uint64_t value = 0;
  ssize_t r = read(fd_, &value, sizeof value);
  (void)r;
}

bool WakeFd::IsSignalled() const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool ParseAddress(const std::string& address, uint16_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  return inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1;
}

static std::string ErrorText(const char* what, const std::string& address, uint16_t port) {
  return std::string(what) + " " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
}

int ListenTcp(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in sa;
  if (!ParseAddress(address, port, &sa)) {
    if (error) *error = "not a dotted IPv4 address: " + address;
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = ErrorText("socket", address, port);
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
    if (error) *error = ErrorText("bind/listen", address, port);
    close(fd);
    return -1;
  }
  return fd;
}

int BindUdp(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in sa;
  if (!ParseAddress(address, port, &sa)) {
    if (error) *error = "not a dotted IPv4 address: " + address;
    return -1;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = ErrorText("socket", address, port);
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (error) *error = ErrorText("bind", address, port);
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

std::string PeerAddress(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  return text;
}

void CloseFd(int& fd) {
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
    fd = -1;
  }
}

Wait WaitFor(int fd, short events, int wake1, int wake2, int timeoutMs) {
  pollfd p[3];
  nfds_t n = 0;
  p[n++] = pollfd{fd, events, 0};
  if (wake1 >= 0) p[n++] = pollfd{wake1, POLLIN, 0};
  if (wake2 >= 0) p[n++] = pollfd{wake2, POLLIN, 0};
  for (;;) {
    int r = poll(p, n, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Wait::kWoken;
    if (r == 0) return Wait::kTimeout;
    for (nfds_t i = 1; i < n; ++i)
      if (p[i].revents) return Wait::kWoken;
    return Wait::kReady;
  }
}

bool Sleep(int wake1, int wake2, int timeoutMs) {
  if (timeoutMs <= 0) return true;
  pollfd p[2];
  nfds_t n = 0;
  if (wake1 >= 0) p[n++] = pollfd{wake1, POLLIN, 0};
  if (wake2 >= 0) p[n++] = pollfd{wake2, POLLIN, 0};
  for (;;) {
    int r = poll(p, n, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    return r == 0;
  }
}

bool SendAll(int fd, const char* data, size_t size, int wake1, int wake2) {
  while (size > 0) {
    ssize_t r = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      data += r;
      size -= static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(fd, POLLOUT, wake1, wake2, -1) != Wait::kReady) return false;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

}  // namespace vyx::fakecam::net
