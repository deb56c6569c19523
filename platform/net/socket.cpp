/*
 * Wraps POSIX sockets for IPv4 TCP and UDP and sends every wait through PollUntil. PollUntil polls
 * the socket together with up to two wake descriptors and checks an atomic stop flag between time
 * slices. Waker supplies one such descriptor: an eventfd counter that stays readable until Reset
 * drains it. Connect, SendAll, Recv and RecvDatagram each pair a non-blocking call with PollUntil,
 * so a timeout or an interrupt can end them. RecvNow and SendDatagram do not wait. Close clears
 * the caller's descriptor to -1.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vyx::net {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it must run straight after the failing call; true for a signal interruption or a
// non-blocking call that found nothing to do.
bool Retry() { return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK; }

// Changes only O_NONBLOCK and keeps the other status flags; returns false if either fcntl fails.
bool SetNonBlocking(int fd, bool on) {
  int fl = ::fcntl(fd, F_GETFL, 0);
  if (fl < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK)) == 0;
}

// Takes its message from errno, so it must be called before anything else can change errno.
std::string ErrorText(const char* what, const std::string& address, uint16_t port) {
  return std::string(what) + " " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
}

// Polls fd (or only the interrupt when fd < 0) until ready, interrupted or
// the deadline; the flag is looked at between slices.
Ready PollUntil(int fd, short events, int timeoutMs, const Interrupt& stop) {
  // Slot 0 holds fd when one is given, and the wake descriptors follow it; with no fd, firstWake
  // is 0 and every entry is a wake descriptor.
  pollfd p[3];
  nfds_t n = 0;
  if (fd >= 0) p[n++] = pollfd{fd, events, 0};
  const nfds_t firstWake = n;
  if (stop.wake1 >= 0) p[n++] = pollfd{stop.wake1, POLLIN, 0};
  if (stop.wake2 >= 0) p[n++] = pollfd{stop.wake2, POLLIN, 0};
  // A negative timeout means no limit, and deadline is then unused.
  const bool bounded = timeoutMs >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
  for (;;) {
    if (stop.flag && stop.flag->load()) return Ready::kWoken;
    int ms = -1;
    if (bounded) {
      // The remaining time is recomputed on each pass, so slices and EINTR retries do not stretch
      // the overall deadline; an overshoot becomes a final zero-wait poll.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      ms = left < 0 ? 0 : static_cast<int>(left);
    }
    // With a flag, a long wait is cut into slices. For example, timeoutMs 1000 with sliceMs 50
    // polls 50 ms at a time until under 50 ms remain, then polls the remainder. A sliceMs of zero
    // or less is raised to 1, so a sliced poll does not spin at zero.
    const bool sliced = stop.flag && (ms < 0 || ms > stop.sliceMs);
    if (sliced) ms = std::max(stop.sliceMs, 1);
    int r = ::poll(p, n, ms);
    // An interrupted poll is retried with the time recomputed; any other poll failure becomes
    // kError.
    if (r < 0) {
      if (errno == EINTR) continue;
      return Ready::kError;
    }
    // An expired slice is not the deadline, so the loop goes back to re-check the flag and the
    // remaining time.
    if (r == 0) {
      if (sliced) continue;
      return Ready::kTimeout;
    }
    // Wake descriptors are checked before fd, so when both become ready in one poll the interrupt
    // wins.
    for (nfds_t i = firstWake; i < n; ++i)
      if (p[i].revents) return Ready::kWoken;
    if (fd >= 0 && p[0].revents) return Ready::kReady;
  }
}

}  // namespace

// The eventfd starts at zero and is non-blocking, so Wake and Reset do not block; fd_ is -1 if
// creation fails, which valid() reports.
Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}

// Adds 1 to the counter. The descriptor stays readable until Reset, so one Wake ends every wait
// given it, not just the first.
void Waker::Wake() {
  uint64_t one = 1;
  if (::write(fd_, &one, sizeof(one)) < 0) {
    // the counter is already non-zero: the waker stands woken
  }
}

// Each read of an eventfd returns the whole counter and zeroes it; the loop stops once the
// non-blocking read fails on an empty counter.
void Waker::Reset() {
  uint64_t v;
  while (::read(fd_, &v, sizeof(v)) > 0) {
  }
}

// A zero-timeout poll: true while the counter is non-zero, and the counter is not consumed.
bool Waker::IsWoken() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Checks the flag first, then polls the two wake descriptors with a zero timeout. The copied
// Interrupt has no flag, so that poll is never sliced.
bool Interrupt::Raised() const {
  if (flag && flag->load()) return true;
  return (wake1 >= 0 || wake2 >= 0) && PollUntil(-1, 0, 0, Interrupt{wake1, wake2}) == Ready::kWoken;
}

Ready WaitFor(int fd, short events, int timeoutMs, const Interrupt& stop) {
  return PollUntil(fd, events, timeoutMs, stop);
}

// A zero or negative ms returns true at once without looking at the interrupt. Otherwise only a
// full timeout counts as complete; a wake or a poll error gives false.
bool Sleep(int ms, const Interrupt& stop) {
  if (ms <= 0) return true;
  return PollUntil(-1, 0, ms, stop) == Ready::kTimeout;
}

bool ParseAddress(const std::string& address, uint16_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  return ::inet_pton(AF_INET, address.c_str(), &out->sin_addr) == 1;
}

// Returns 0 if getsockname fails; for a socket bound to port 0 it gives the port the system chose.
uint16_t LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// Returns an empty string when the socket has no connected peer.
std::string PeerAddress(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
  return text;
}

// SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec.
int OpenTcp() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// On kTimeout or kWoken the result is passed back as is. The socket is then left non-blocking and
// still open, and the caller keeps ownership of fd.
Ready Connect(int fd, const sockaddr_in& to, int timeoutMs, const Interrupt& stop) {
  if (fd < 0 || !SetNonBlocking(fd, true)) return Ready::kError;
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  // A connect that completes at once (r == 0) skips the wait and the SO_ERROR check.
  if (r != 0 && errno != EINPROGRESS) return Ready::kError;
  if (r != 0) {
    Ready w = PollUntil(fd, POLLOUT, timeoutMs, stop);
    if (w != Ready::kReady) return w;
    int err = 0;
    socklen_t len = sizeof(err);
    // A failed getsockopt and a pending error such as ECONNREFUSED both become kError.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Ready::kError;
  }
  // If blocking mode cannot be restored, the whole connect counts as kError.
  return SetNonBlocking(fd, false) ? Ready::kReady : Ready::kError;
}

// Any failure closes the socket it opened and returns -1, so the caller owns a descriptor only on
// success. A malformed ip fails before any socket exists.
int ConnectTcp(const std::string& ip, uint16_t port, int timeoutMs, const Interrupt& stop) {
  sockaddr_in sa;
  if (!ParseAddress(ip, port, &sa)) return -1;
  int fd = OpenTcp();
  if (fd < 0) return -1;
  if (Connect(fd, sa, timeoutMs, stop) != Ready::kReady) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// On every failure path, *error is set when given and any socket opened is closed; the address
// text is checked before a socket is made.
int ListenTcp(const std::string& address, uint16_t port, int backlog, std::string* error) {
  sockaddr_in sa;
  if (!ParseAddress(address, port, &sa)) {
    if (error) *error = "not a dotted IPv4 address: " + address;
    return -1;
  }
  int fd = OpenTcp();
  if (fd < 0) {
    if (error) *error = ErrorText("socket", address, port);
    return -1;
  }
  // SO_REUSEADDR lets the port be bound again while old connections sit in TIME_WAIT; a failure to
  // set it is ignored.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // bind and listen share one message, so it starts with "bind/listen" whichever one failed; errno
  // still comes from the failing call.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
    if (error) *error = ErrorText("bind/listen", address, port);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Only EINTR is retried; other errors, including EAGAIN on a non-blocking listener, return -1.
int Accept(int listenFd) {
  int fd;
  do {
    fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) SetNoDelay(fd, true);
  return fd;
}

// Does nothing for a negative fd, and a setsockopt failure is not reported.
void SetNoDelay(int fd, bool on) {
  if (fd < 0) return;
  int v = on ? 1 : 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

int BindUdp(const std::string& address, uint16_t port, std::string* error) {
  sockaddr_in sa;
  if (!ParseAddress(address, port, &sa)) {
    if (error) *error = "not a dotted IPv4 address: " + address;
    return -1;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = ErrorText("socket", address, port);
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (error) *error = ErrorText("bind", address, port);
    ::close(fd);
    return -1;
  }
  return fd;
}

// The size granted is read back. SO_RCVBUFFORCE is tried only when that is below the request; it
// needs CAP_NET_ADMIN and quietly fails without it. Linux reports double the value set, so a
// request within the limit is not retried.
void SetReceiveBuffer(int fd, int bytes) {
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
  int got = 0;
  socklen_t gl = sizeof(got);
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &gl) == 0 && got < bytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes));
  }
}

void SetSendBuffer(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)); }

// Each send uses MSG_DONTWAIT whatever the socket's mode. A full buffer therefore shows up as
// EAGAIN and is waited out in PollUntil, where the interrupt can end the wait. A partial send
// advances p and loops.
bool SendAll(int fd, const void* data, size_t size, int timeoutMs, const Interrupt& stop) {
  const char* p = static_cast<const char*>(data);
  // The wake descriptors are checked once before the first send; inside the loop only the flag is
  // re-read, and the descriptors are seen again only through PollUntil.
  if (size > 0 && stop.Raised()) return false;
  while (size > 0) {
    if (stop.flag && stop.flag->load()) return false;
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (PollUntil(fd, POLLOUT, timeoutMs, stop) != Ready::kReady) return false;
      continue;
    }
    // A send that returns 0, or an error such as EPIPE or ECONNRESET, ends the call with false;
    // the bytes already sent are not reported.
    return false;
  }
  return true;
}

// Head and body go out as one datagram by scatter-gather, without copying. The iovec count is 2
// when body is non-empty, 1 when only head is, and 0 when both are empty. EINTR is retried, and a
// full buffer returns -1.
long SendDatagram(int fd, const sockaddr_in& to, const void* head, size_t headLen, const void* body, size_t bodyLen) {
  iovec iov[2] = {{const_cast<void*>(head), headLen}, {const_cast<void*>(body), bodyLen}};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_in*>(&to);
  msg.msg_namelen = sizeof to;
  msg.msg_iov = iov;
  msg.msg_iovlen = bodyLen > 0 ? 2 : (headLen > 0 ? 1 : 0);
  ssize_t n;
  do {
    n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// Polls, then reads with MSG_DONTWAIT. If recv finds nothing (EAGAIN) or is interrupted, the loop
// starts a fresh wait of the full timeoutMs.
long Recv(int fd, void* buf, size_t cap, int timeoutMs, const Interrupt& stop, Ready* why) {
  for (;;) {
    Ready w = PollUntil(fd, POLLIN, timeoutMs, stop);
    if (w != Ready::kReady) {
      if (why) *why = w;
      return -1;
    }
    ssize_t n = ::recv(fd, buf, cap, MSG_DONTWAIT);
    if (n < 0) {
      if (Retry()) continue;
      if (why) *why = Ready::kError;
      return -1;
    }
    if (why) *why = Ready::kReady;
    return static_cast<long>(n);
  }
}

// Does not block whatever the socket's mode; an empty queue returns -1 with EAGAIN, the same value
// as any error.
long RecvNow(int fd, void* buf, size_t cap) {
  ssize_t n;
  do {
    n = ::recv(fd, buf, cap, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

// MSG_TRUNC makes recv return the datagram's full length even when only cap bytes fit; the rest is
// discarded. truncated must not be null, and every failure gives -1 with no reason.
long RecvDatagram(int fd, void* buf, size_t cap, int timeoutMs, const Interrupt& stop, bool* truncated) {
  for (;;) {
    if (PollUntil(fd, POLLIN, timeoutMs, stop) != Ready::kReady) return -1;
    ssize_t n = ::recv(fd, buf, cap, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) {
      if (Retry()) continue;
      return -1;
    }
    *truncated = static_cast<size_t>(n) > cap;
    return static_cast<long>(*truncated ? cap : static_cast<size_t>(n));
  }
}

void ShutdownWrite(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

// Because fd is reset through the reference, a second Close on the same variable does nothing.
// shutdown's result is ignored, so an unconnected socket is still closed.
void Close(int& fd) {
  if (fd < 0) return;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  fd = -1;
}

}  // namespace vyx::net
