#pragma once
// The camera client's names for the socket layer of platform/net: every wait
// is a poll bounded in time that a Waker can cut short; sends never raise
// SIGPIPE; closing shuts a socket down first so that a reader blocked on it
// wakes.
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

// Connects to ip:port (dotted IPv4) within timeoutMs; returns the socket or
// -1. A refused connection fails at once.
int ConnectTcp(const std::string& ip, uint16_t port, int timeoutMs, const Waker* waker = nullptr);
// Sends all of data, waiting at most timeoutMs for room each time.
bool SendAll(int fd, std::string_view data, int timeoutMs, const Waker* waker = nullptr);
// Receives up to cap bytes: the count, 0 when the peer closed, -1 on time-out,
// error or wake.
long RecvSome(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker = nullptr);
// Receives one datagram of up to cap bytes: its size, -1 on time-out, error
// or wake. *truncated tells that the datagram was longer than cap.
long RecvDatagram(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker, bool* truncated);
// Shuts the socket down, closes it and sets fd to -1.
inline void CloseSocket(int& fd) { vyx::net::Close(fd); }
// Sleeps up to ms; false when woken first.
bool SleepUnlessWoken(int ms, const Waker* waker);

// A UDP socket bound to any address and a port the system chooses, with a
// receive buffer for bursts. Returns the socket and its port, or -1.
int OpenUdp(uint16_t* port, int rcvbufBytes);

}  // namespace aiqor::net
