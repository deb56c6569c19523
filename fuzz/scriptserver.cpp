#include "fuzz/scriptserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "fuzz/fuzzsupport.h"

namespace vyxfuzz {

ScriptServer::ScriptServer() {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(m_listen, SOMAXCONN) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    Fail(__FILE__, __LINE__, "no loopback listening socket");
  m_port = ntohs(a.sin_port);
}

ScriptServer::~ScriptServer() {
  if (m_listen >= 0) ::close(m_listen);
}

void ScriptServer::DropPending() {
  for (;;) {
    pollfd lp{m_listen, POLLIN, 0};
    if (::poll(&lp, 1, 0) <= 0) return;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
  }
}

bool ScriptServer::ServeOne(std::string_view script, int acceptMs) {
  // Waits and accepts again when interrupted: the leak checks of a fuzz run
  // stop every thread now and then, which interrupts the calls.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(acceptMs);
  int fd = -1;
  while (fd < 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      std::fprintf(stderr, "script server: no client connected\n");
      return false;
    }
    pollfd lp{m_listen, POLLIN, 0};
    if (::poll(&lp, 1, static_cast<int>(left)) <= 0) continue;
    fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  }
  // The end of the script is told with a reset once every byte lies with
  // the client (still readable there before the reset): a connection the
  // server ended with a FIN would leave a TIME_WAIT, and thousands a second
  // use up the machine's ports.
  size_t sent = 0;
  std::vector<char> sink(65536);
  int idleMs = 0;
  while (idleMs < 30000) {
    const bool allSent = sent == script.size();
    int unacked = 0;
    if (allSent && ::ioctl(fd, SIOCOUTQ, &unacked) == 0 && unacked == 0) break;
    pollfd p{fd, static_cast<short>(POLLIN | (allSent ? 0 : POLLOUT)), 0};
    const int r = ::poll(&p, 1, 2);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) {
      idleMs += 2;
      continue;
    }
    idleMs = 0;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, sink.data(), sink.size(), 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;  // the client closed
    }
    if (!allSent && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, script.data() + sent, script.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
  }
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
  return true;
}

}  // namespace vyxfuzz
