#pragma once
// The camera client's names for the socket layer of platform/net: every wait
// is a poll bounded in time that up to two Wakers can cut short; sends never
// raise SIGPIPE; closing shuts a socket down first so that a reader blocked on
// it wakes.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/socket.h"

namespace aiqor::net {

// An eventfd that stops every wait given it, until reset.
class Waker : public vyx::net::Waker {
 public:
  void wake() { Wake(); }
  void reset() { Reset(); }
};

// The overall limit of one exchange with a camera, on the replaceable clock
// of platform/base/clock.h: however the camera spreads its reply, the
// exchange ends when the limit is spent.
class Deadline {
 public:
  explicit Deadline(int ms);
  // Milliseconds left, rounded up; 0 once the limit is spent.
  int LeftMs() const;
  bool Passed() const { return LeftMs() == 0; }

 private:
  int m_ms;
  int64_t m_endUs;
};

// Connects to ip:port (dotted IPv4) within timeoutMs; returns the socket or
// -1. A refused connection fails at once.
int ConnectTcp(const std::string& ip, uint16_t port, int timeoutMs, const Waker* waker = nullptr,
               const Waker* waker2 = nullptr);
// Sends all of data, waiting at most timeoutMs for room each time.
bool SendAll(int fd, std::string_view data, int timeoutMs, const Waker* waker = nullptr, const Waker* waker2 = nullptr);
// Sends all of data before the deadline.
bool SendAll(int fd, std::string_view data, const Deadline& deadline, const Waker* waker = nullptr,
             const Waker* waker2 = nullptr);
// Receives up to cap bytes: the count, 0 when the peer closed, -1 on time-out,
// error or wake.
long RecvSome(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker = nullptr,
              const Waker* waker2 = nullptr);
// The same, waiting at most until the deadline.
long RecvSome(int fd, void* buf, size_t cap, const Deadline& deadline, const Waker* waker = nullptr,
              const Waker* waker2 = nullptr);
// The same, telling a time-out apart: *timedOut is set when nothing came in
// timeoutMs.
long RecvSomeTimed(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker, bool* timedOut);
// Receives one datagram of up to cap bytes: its size, -1 on time-out, error
// or wake. *truncated tells that the datagram was longer than cap, *from
// (network order) and *fromPort (host order) the sender's IPv4 address and port.
long RecvDatagram(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker, bool* truncated, in_addr_t* from,
                  uint16_t* fromPort);
// Shuts the socket down, closes it and sets fd to -1.
inline void CloseSocket(int& fd) { vyx::net::Close(fd); }
// Sleeps up to ms; false when woken first.
bool SleepUnlessWoken(int ms, const Waker* waker);
// The same, on the replaceable clock: a test's clock sees the pause asked for.
bool PacedSleepUnlessWoken(int ms, const Waker* waker);

// A UDP socket bound to any address and a port the system chooses, with a
// receive buffer for bursts. Returns the socket and its port, or -1.
int OpenUdp(uint16_t* port, int rcvbufBytes);

}  // namespace aiqor::net
