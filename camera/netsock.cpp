#include "camera/netsock.h"

namespace aiqor::net {

using vyx::net::Interrupt;

int ConnectTcp(const std::string& ip, uint16_t port, int timeoutMs, const Waker* waker) {
  return vyx::net::ConnectTcp(ip, port, timeoutMs, Interrupt::Of(waker));
}

bool SendAll(int fd, std::string_view data, int timeoutMs, const Waker* waker) {
  return vyx::net::SendAll(fd, data.data(), data.size(), timeoutMs, Interrupt::Of(waker));
}

long RecvSome(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker) {
  return vyx::net::Recv(fd, buf, cap, timeoutMs, Interrupt::Of(waker));
}

long RecvDatagram(int fd, void* buf, size_t cap, int timeoutMs, const Waker* waker, bool* truncated) {
  return vyx::net::RecvDatagram(fd, buf, cap, timeoutMs, Interrupt::Of(waker), truncated);
}

bool SleepUnlessWoken(int ms, const Waker* waker) { return vyx::net::Sleep(ms, Interrupt::Of(waker)); }

int OpenUdp(uint16_t* port, int rcvbufBytes) {
  int fd = vyx::net::BindUdp("0.0.0.0", 0, nullptr);
  if (fd < 0) return -1;
  vyx::net::SetReceiveBuffer(fd, rcvbufBytes);
  *port = vyx::net::LocalPort(fd);
  return fd;
}

}  // namespace aiqor::net
