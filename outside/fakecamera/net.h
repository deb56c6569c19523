#pragma once
// Small POSIX socket helpers for the fake camera. Every wait also watches a
// "wake" descriptor (an eventfd) so that Stop() can end any wait at once.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vyx::fakecam::net {

// An eventfd that stays readable once signalled (until Reset).
class WakeFd {
 public:
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Signal();
  void Reset();
  bool IsSignalled() const;

 private:
  int fd_ = -1;
};

bool ParseAddress(const std::string& address, uint16_t port, sockaddr_in* out);
int ListenTcp(const std::string& address, uint16_t port, std::string* error);
int BindUdp(const std::string& address, uint16_t port, std::string* error);
uint16_t LocalPort(int fd);
std::string PeerAddress(int fd);
void CloseFd(int& fd);

enum class Wait { kReady, kTimeout, kWoken };
// Waits until fd has `events` (POLLIN/POLLOUT) or a wake descriptor is readable.
// timeoutMs < 0 waits without limit. wake2 may be -1.
Wait WaitFor(int fd, short events, int wake1, int wake2, int timeoutMs);
// Sleeps, returns false when woken early.
bool Sleep(int wake1, int wake2, int timeoutMs);
// Sends everything (MSG_NOSIGNAL), waiting for room; false on error or wake.
bool SendAll(int fd, const char* data, size_t size, int wake1, int wake2);

}  // namespace vyx::fakecam::net
