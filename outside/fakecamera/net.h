#pragma once
// The fake camera's names for the socket layer of platform/net. Every wait
// also watches up to two "wake" descriptors (eventfds) so that Stop() can end
// any wait at once.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/socket.h"

namespace vyx::fakecam::net {

// An eventfd that stays readable once signalled (until Reset).
class WakeFd : public vyx::net::Waker {
 public:
  void Signal() { Wake(); }
  bool IsSignalled() const { return IsWoken(); }
};

using vyx::net::LocalPort;
using vyx::net::ParseAddress;
using vyx::net::PeerAddress;
inline int ListenTcp(const std::string& address, uint16_t port, std::string* error) {
  return vyx::net::ListenTcp(address, port, 64, error);
}
using vyx::net::Accept;  // with TCP_NODELAY
using vyx::net::BindUdp;
using vyx::net::RecvNow;
using vyx::net::SendDatagram;
using vyx::net::SetSendBuffer;
using vyx::net::ShutdownWrite;
inline void CloseFd(int& fd) { vyx::net::Close(fd); }

enum class Wait { kReady, kTimeout, kWoken };
// Waits until fd has `events` (POLLIN/POLLOUT) or a wake descriptor is readable.
// timeoutMs < 0 waits without limit. wake2 may be -1.
Wait WaitFor(int fd, short events, int wake1, int wake2, int timeoutMs);
// Sleeps, returns false when woken early.
inline bool Sleep(int wake1, int wake2, int timeoutMs) {
  return vyx::net::Sleep(timeoutMs, vyx::net::Interrupt::Fds(wake1, wake2));
}
// Sends everything (MSG_NOSIGNAL), waiting for room; false on error or wake.
inline bool SendAll(int fd, const char* data, size_t size, int wake1, int wake2) {
  return vyx::net::SendAll(fd, data, size, -1, vyx::net::Interrupt::Fds(wake1, wake2));
}

}  // namespace vyx::fakecam::net
