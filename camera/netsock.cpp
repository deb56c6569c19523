/*
 * Adapts the camera client's socket calls to the vyx::net layer. Each function merges its one or
 * two optional Wakers into a single Interrupt, so a wake from either ends the wait. The Deadline
 * overloads re-read the time left before every wait, so the limit bounds the whole exchange rather
 * than each wait. Datagram reads poll first, then read without blocking, and report the sender and
 * any truncation.
 */
#include "camera/netsock.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/base/clock.h"

namespace aiqor::net {

using vyx::net::Interrupt;

namespace {
// A missing Waker becomes -1, so both, one or neither may be given.
Interrupt Either(const Waker* a, const Waker* b) { return Interrupt::Fds(a ? a->fd() : -1, b ? b->fd() : -1); }
}  // namespace

// A negative limit clamps to 0, so that Deadline is spent at once; 1500 ms puts the end 1,500,000
// µs after now.
Deadline::Deadline(int ms) : m_ms(ms > 0 ? ms : 0), m_endUs(vyx::MonotonicUs() + int64_t{m_ms} * 1000) {}

int Deadline::LeftMs() const {
  // Adding 999 rounds up: 1 µs left reads as 1 ms, so 0 appears only once the end has passed.
  const int64_t left = (m_endUs - vyx::MonotonicUs() + 999) / 1000;
  // Never more than the limit itself, even when a test puts its clock in
  // place (or takes it away) while the exchange runs.
  return left <= 0 ? 0 : left >= m_ms ? m_ms : static_cast<int>(left);
}

int ConnectTcp(const std::string& ip, uint16_t port, int timeoutMs, const Waker* waker, const Waker* waker2) {
  return vyx::net::ConnectTcp(ip, port, timeoutMs, Either(waker, waker2));
}

bool SendAll(int fd, std::string_view data, int timeoutMs, const Waker* waker, const Waker* waker2) {
  return vyx::net::SendAll(fd, data.data(), data.size(), timeoutMs, Either(waker, waker2));
}

bool SendAll(int fd, std::string_view data, const Deadline& deadline, const Waker* waker, const Waker* waker2) {
  // Each wait for room is bounded by what is left; a camera that takes the
  // request a byte at a time still meets the deadline between sends.
  size_t sent = 0;
  while (sent < data.size()) {
    const int left = deadline.LeftMs();
    // Stops as soon as the limit is spent instead of waiting again.
    if (left == 0) return false;
    if (vyx::net::WaitFor(fd, POLLOUT, left, Either(waker, waker2)) != vyx::net::Ready::kReady) return false;
    // Poll reported room, so MSG_DONTWAIT never blocks here; a partial send loops for the rest.
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

long RecvSome(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker, const Waker* waker2) {
  return vyx::net::Recv(fd, buf, cap, timeoutMs, Either(waker, waker2));
}

long RecvSome(int fd, void* buf, size_t cap, const Deadline& deadline, const Waker* waker, const Waker* waker2) {
  const int left = deadline.LeftMs();
  // A spent deadline reads as -1, like a time-out.
  if (left == 0) return -1;
  return vyx::net::Recv(fd, buf, cap, left, Either(waker, waker2));
}

long RecvSomeTimed(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker, bool* timedOut) {
  vyx::net::Ready why = vyx::net::Ready::kReady;
  const long n = vyx::net::Recv(fd, buf, cap, timeoutMs, Interrupt::Of(waker), &why);
  *timedOut = n < 0 && why == vyx::net::Ready::kTimeout;
  return n;
}

long RecvDatagram(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker, bool* truncated, in_addr_t* from,
                  uint16_t* fromPort) {
  *truncated = false;
  if (vyx::net::WaitFor(fd, POLLIN, timeoutMs, Interrupt::Of(waker)) != vyx::net::Ready::kReady) return -1;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  // MSG_TRUNC: the result is the datagram's real length.
  const ssize_t n = ::recvfrom(fd, buf, cap, MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &len);
  if (n < 0) return -1;
  // The sender is taken only from a full IPv4 address; otherwise it is INADDR_NONE with port 0.
  const bool inet = len >= sizeof sa && sa.sin_family == AF_INET;
  *from = inet ? sa.sin_addr.s_addr : INADDR_NONE;
  *fromPort = inet ? ntohs(sa.sin_port) : 0;
  // A 2000-byte datagram read with cap 1500 yields 2000 here; 1500 is returned and truncated is
  // set.
  if (static_cast<size_t>(n) > cap) {
    *truncated = true;
    return static_cast<long>(cap);
  }
  return static_cast<long>(n);
}

bool SleepUnlessWoken(int ms, const Waker* waker) { return vyx::net::Sleep(ms, Interrupt::Of(waker)); }

bool PacedSleepUnlessWoken(int ms, const Waker* waker) {
  vyx::PaceClock* clock = vyx::InstalledPaceClock();
  if (!clock) return SleepUnlessWoken(ms, waker);
  // A wake that already happened returns at once, without asking the clock to wait.
  if (waker && waker->IsWoken()) return false;
  clock->Wait(int64_t{ms} * 1000, [waker] { return waker && waker->IsWoken(); });
  return !(waker && waker->IsWoken());
}

int OpenUdp(uint16_t* port, int rcvbufBytes) {
  // Port 0 lets the system choose; LocalPort reads the chosen port back.
  int fd = vyx::net::BindUdp("0.0.0.0", 0, nullptr);
  if (fd < 0) return -1;
  vyx::net::SetReceiveBuffer(fd, rcvbufBytes);
  *port = vyx::net::LocalPort(fd);
  return fd;
}

}  // namespace aiqor::net
