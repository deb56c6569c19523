/*
 * Turns the platform wait result into the fake camera's three outcomes, so any result other than
 * ready or timeout, such as a readable wake descriptor, counts as woken.
 */
#include "outside/fakecamera/net.h"

namespace vyx::fakecam::net {

Wait WaitFor(int fd, short events, int wake1, int wake2, int timeoutMs) {
  switch (vyx::net::WaitFor(fd, events, timeoutMs, vyx::net::Interrupt::Fds(wake1, wake2))) {
    case vyx::net::Ready::kReady: return Wait::kReady;
    case vyx::net::Ready::kTimeout: return Wait::kTimeout;
    default: return Wait::kWoken;
  }
}

}  // namespace vyx::fakecam::net
