#pragma once
// The one socket layer: IPv4 TCP clients and servers, UDP, and waits that end
// early when the caller is told to stop. Every wait is a poll bounded in time;
// sends never raise SIGPIPE; a non-blocking connect is checked with SO_ERROR;
// closing shuts a socket down first so that a reader blocked on it wakes.
//
// A stop reaches a wait in two ways, given together in an Interrupt: up to two
// wake descriptors (a Waker's eventfd, readable once woken) and an atomic flag
// that the wait looks at every `sliceMs`.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/export.h"

namespace vyx::net {

// An eventfd that stops every wait given it, until reset.
class VYX_EXPORT Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void Wake();
  void Reset();
  bool IsWoken() const;
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// What ends a wait besides its own events and time-out.
struct VYX_EXPORT Interrupt {
  int wake1 = -1;
  int wake2 = -1;
  const std::atomic<bool>* flag = nullptr;
  int sliceMs = 50;  // how often the flag is looked at

  static Interrupt None() { return {}; }
  static Interrupt Of(const Waker* w) { return Interrupt{w ? w->fd() : -1}; }
  static Interrupt Fds(int wake1, int wake2) { return Interrupt{wake1, wake2}; }
  static Interrupt Flag(const std::atomic<bool>* flag, int sliceMs) { return Interrupt{-1, -1, flag, sliceMs}; }
  bool Raised() const;
};

enum class Ready { kReady, kTimeout, kWoken, kError };

// Waits until fd has `events` (POLLIN, POLLOUT), the interrupt is raised or
// timeoutMs passes; timeoutMs < 0 waits without limit. An error or hang-up on
// fd counts as ready: the next read or write tells what happened.
VYX_EXPORT Ready WaitFor(int fd, short events, int timeoutMs, const Interrupt& stop = {});
// Sleeps up to ms; false when interrupted first.
VYX_EXPORT bool Sleep(int ms, const Interrupt& stop = {});

// Dotted IPv4 text and a port into an address; false when the text is not one.
VYX_EXPORT bool ParseAddress(const std::string& address, uint16_t port, sockaddr_in* out);
VYX_EXPORT uint16_t LocalPort(int fd);
VYX_EXPORT std::string PeerAddress(int fd);

// A TCP socket not yet connected, or -1.
VYX_EXPORT int OpenTcp();
// Connects fd within timeoutMs (non-blocking connect, then SO_ERROR); the
// socket is left blocking. kReady when connected; a refused connection fails
// at once with kError.
VYX_EXPORT Ready Connect(int fd, const sockaddr_in& to, int timeoutMs, const Interrupt& stop = {});
// OpenTcp and Connect to ip:port; the socket or -1.
VYX_EXPORT int ConnectTcp(const std::string& ip, uint16_t port, int timeoutMs, const Interrupt& stop = {});
// A listening socket on address:port (port 0: the system chooses; see
// LocalPort), with SO_REUSEADDR; -1 with *error set on failure.
VYX_EXPORT int ListenTcp(const std::string& address, uint16_t port, int backlog, std::string* error);
// Accepts one waiting connection with TCP_NODELAY set; -1 when none.
VYX_EXPORT int Accept(int listenFd);
VYX_EXPORT void SetNoDelay(int fd, bool on);

// A UDP socket bound to address:port; -1 with *error set on failure.
VYX_EXPORT int BindUdp(const std::string& address, uint16_t port, std::string* error);
// Asks for a receive buffer of `bytes`; when the system limit is lower, tries
// the privileged variant, which ignores it.
VYX_EXPORT void SetReceiveBuffer(int fd, int bytes);
VYX_EXPORT void SetSendBuffer(int fd, int bytes);

// Sends all of data, waiting at most timeoutMs for room each time (< 0: no
// limit); false on error, time-out or interrupt (nothing is sent once the
// interrupt is raised).
VYX_EXPORT bool SendAll(int fd, const void* data, size_t size, int timeoutMs, const Interrupt& stop = {});
// Sends one datagram made of head and body (either may be empty) without
// waiting: the bytes sent, or -1.
VYX_EXPORT long SendDatagram(int fd, const sockaddr_in& to, const void* head, size_t headLen,
                             const void* body = nullptr, size_t bodyLen = 0);
// Receives up to cap bytes once ready: the count, 0 when the peer closed, -1
// on time-out, error or interrupt (*why tells which when given).
VYX_EXPORT long Recv(int fd, void* buf, size_t cap, int timeoutMs, const Interrupt& stop = {}, Ready* why = nullptr);
// Receives what is there without waiting: the count, 0 when the peer closed,
// -1 when nothing is waiting or on error.
VYX_EXPORT long RecvNow(int fd, void* buf, size_t cap);
// Receives one datagram of up to cap bytes: its size, -1 on time-out, error
// or interrupt. *truncated tells that the datagram was longer than cap.
VYX_EXPORT long RecvDatagram(int fd, void* buf, size_t cap, int timeoutMs, const Interrupt& stop, bool* truncated);

// Stops sending; the peer reads the end of the stream.
VYX_EXPORT void ShutdownWrite(int fd);
// Shuts the socket down, closes it and sets fd to -1.
VYX_EXPORT void Close(int& fd);

}  // namespace vyx::net
