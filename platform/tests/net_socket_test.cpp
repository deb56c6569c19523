/*
 * Runs the socket layer over loopback. It covers TCP transfer, half and full close, refused and
 * malformed addresses, waits ended by a Waker, a second wake descriptor or a flag, timeouts,
 * sleeps and UDP truncation. Pair builds a connected client and server from a listener on a
 * system-chosen port and closes all three at the end of each test.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/net/socket.h"
#include "testing/fakeclock.h"

namespace {

namespace net = vyx::net;

// Bounds of waits that succeed: they only end a hung test.
constexpr int kBound = vyx::testing::kWaitBoundMs;

// A listening socket on loopback and one connection accepted from it.
struct Pair {
  int listenFd = -1;
  int client = -1;
  int server = -1;
  Pair() {
    std::string error;
    // Port 0 lets the system pick the port, and LocalPort reads it back for the client.
    listenFd = net::ListenTcp("127.0.0.1", 0, 4, &error);
    EXPECT_GE(listenFd, 0) << error;
    client = net::ConnectTcp("127.0.0.1", net::LocalPort(listenFd), kBound);
    EXPECT_GE(client, 0);
    // Waiting for POLLIN on the listener makes sure a connection is queued, since Accept does not
    // wait.
    EXPECT_EQ(net::Ready::kReady, net::WaitFor(listenFd, POLLIN, kBound));
    server = net::Accept(listenFd);
    EXPECT_GE(server, 0);
  }
  ~Pair() {
    net::Close(client);
    net::Close(server);
    net::Close(listenFd);
  }
};

TEST(NetTcp, ConnectSendReceiveAndPeerClose) {
  Pair p;
  EXPECT_EQ("127.0.0.1", net::PeerAddress(p.server));
  const std::string hello = "hello, camera";
  ASSERT_TRUE(net::SendAll(p.client, hello.data(), hello.size(), kBound));
  std::string got;
  char buf[64];
  while (got.size() < hello.size()) {
    long n = net::Recv(p.server, buf, sizeof buf, kBound);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(hello, got);
  // Closing one end is the end of the stream for the other.
  net::Close(p.client);
  EXPECT_EQ(-1, p.client);
  // After the client closes, the server's receive reads 0, which is end of stream.
  EXPECT_EQ(0, net::Recv(p.server, buf, sizeof buf, kBound));
}

TEST(NetTcp, WriteShutdownIsEndOfStreamButKeepsReading) {
  Pair p;
  // Only the client's sending side is closed, so the server reads end of stream yet can still send
  // back.
  net::ShutdownWrite(p.client);
  char buf[8];
  EXPECT_EQ(0, net::Recv(p.server, buf, sizeof buf, kBound));
  ASSERT_TRUE(net::SendAll(p.server, "ok", 2, kBound));
  EXPECT_EQ(2, net::Recv(p.client, buf, sizeof buf, kBound));
}

TEST(NetTcp, SendingToAClosedPeerFailsWithoutSignal) {
  Pair p;
  net::Close(p.server);
  // The first sends may still be accepted by the system; a reset follows.
  std::string block(64 * 1024, 'x');
  bool failed = false;
  // Repeated 64 KiB sends with a 1 s bound run into the reset from the closed server. MSG_NOSIGNAL
  // turns that into a false return rather than a signal that would kill the test.
  for (int i = 0; i < 100 && !failed; ++i) failed = !net::SendAll(p.client, block.data(), block.size(), 1000);
  EXPECT_TRUE(failed);
}

TEST(NetTcp, RefusedAndMalformedConnectsFail) {
  std::string error;
  int l = net::ListenTcp("127.0.0.1", 0, 1, &error);
  ASSERT_GE(l, 0) << error;
  // Closing the listener frees the port, so the connect is refused and fails quickly instead of
  // using the 5 s bound.
  uint16_t port = net::LocalPort(l);
  net::Close(l);
  EXPECT_EQ(-1, net::ConnectTcp("127.0.0.1", port, 5000));
  EXPECT_EQ(-1, net::ConnectTcp("not-an-address", port, 5000));

  // 300 is out of range for an octet and "localhost" is a name rather than dotted text, so
  // ParseAddress rejects both.
  EXPECT_EQ(-1, net::ListenTcp("300.1.1.1", 0, 1, &error));
  EXPECT_NE(std::string::npos, error.find("300.1.1.1"));
  EXPECT_EQ(-1, net::BindUdp("localhost", 0, &error));
}

TEST(NetTcp, PortInUseIsAnErrorWithText) {
  std::string error;
  int a = net::ListenTcp("127.0.0.1", 0, 1, &error);
  ASSERT_GE(a, 0);
  // SO_REUSEADDR does not allow a second bind while the first socket is still listening on the
  // port.
  EXPECT_EQ(-1, net::ListenTcp("127.0.0.1", net::LocalPort(a), 1, &error));
  EXPECT_NE(std::string::npos, error.find("bind/listen 127.0.0.1:"));
  net::Close(a);
}

// A reader waiting without limit ends when told to stop, by either way.
TEST(NetWait, BlockedReaderEndsOnWakerOrFlag) {
  Pair p;
  char buf[8];
  {
    net::Waker w;
    std::thread t([&] { w.Wake(); });
    net::Ready why = net::Ready::kReady;
    // The other thread may wake the Waker before or after Recv starts waiting. Either way the
    // eventfd stays readable, so the wait ends with kWoken.
    EXPECT_EQ(-1, net::Recv(p.server, buf, sizeof buf, -1, net::Interrupt::Of(&w), &why));
    EXPECT_EQ(net::Ready::kWoken, why);
    t.join();
    EXPECT_TRUE(w.IsWoken());
    w.Reset();
    EXPECT_FALSE(w.IsWoken());
  }
  {
    std::atomic<bool> stop{false};
    std::thread t([&] { stop = true; });
    net::Ready why = net::Ready::kReady;
    // With a 5 ms slice, the unbounded wait re-reads the flag every 5 ms.
    EXPECT_EQ(-1, net::Recv(p.server, buf, sizeof buf, -1, net::Interrupt::Flag(&stop, 5), &why));
    EXPECT_EQ(net::Ready::kWoken, why);
    t.join();
  }
  // Either of two wake descriptors ends the wait.
  net::Waker a, b;
  // Only b, in the second wake slot, is woken, and that alone ends an unbounded wait.
  b.Wake();
  EXPECT_EQ(net::Ready::kWoken, net::WaitFor(p.server, POLLIN, -1, net::Interrupt::Fds(a.fd(), b.fd())));
}

TEST(NetWait, TimeOutsAndSleeps) {
  Pair p;
  char buf[8];
  net::Ready why = net::Ready::kReady;
  // A zero timeout with nothing queued reports kTimeout rather than blocking.
  EXPECT_EQ(-1, net::Recv(p.server, buf, sizeof buf, 0, {}, &why));
  EXPECT_EQ(net::Ready::kTimeout, why);
  EXPECT_EQ(-1, net::RecvNow(p.server, buf, sizeof buf));
  // A flag that is already up ends a wait at once.
  std::atomic<bool> stop{true};
  // The flag is checked before the first poll, so a raised flag ends the wait at once.
  EXPECT_EQ(net::Ready::kWoken, net::WaitFor(p.server, POLLIN, kBound, net::Interrupt::Flag(&stop, 5)));

  net::Waker w;
  EXPECT_TRUE(net::Sleep(1, net::Interrupt::Of(&w)));
  w.Wake();
  // The waker is still woken from the line above, so the 10 s sleep returns false at once.
  EXPECT_FALSE(net::Sleep(10000, net::Interrupt::Of(&w)));
  EXPECT_TRUE(net::Interrupt::Of(&w).Raised());
  EXPECT_FALSE(net::Interrupt::None().Raised());
  // A sleep of nothing is always complete.
  EXPECT_TRUE(net::Sleep(0, net::Interrupt::Of(&w)));
}

TEST(NetUdp, DatagramsArriveWholeOrTruncated) {
  std::string error;
  int rx = net::BindUdp("127.0.0.1", 0, &error);
  ASSERT_GE(rx, 0) << error;
  net::SetReceiveBuffer(rx, 256 * 1024);
  int tx = net::BindUdp("127.0.0.1", 0, &error);
  ASSERT_GE(tx, 0) << error;
  sockaddr_in to;
  ASSERT_TRUE(net::ParseAddress("127.0.0.1", net::LocalPort(rx), &to));
  // Two 5-byte parts leave as one 10-byte datagram.
  ASSERT_EQ(10, net::SendDatagram(tx, to, "01234", 5, "56789", 5));
  ASSERT_EQ(3, net::SendDatagram(tx, to, "abc", 3));
  char buf[4];
  bool truncated = false;
  // The 10-byte datagram is cut to the 4-byte buffer and its rest is discarded; the next receive
  // gets the second datagram whole.
  EXPECT_EQ(4, net::RecvDatagram(rx, buf, sizeof buf, kBound, {}, &truncated));
  EXPECT_TRUE(truncated);
  EXPECT_EQ("0123", std::string(buf, 4));
  EXPECT_EQ(3, net::RecvDatagram(rx, buf, sizeof buf, kBound, {}, &truncated));
  EXPECT_FALSE(truncated);
  EXPECT_EQ("abc", std::string(buf, 3));
  net::Close(rx);
  net::Close(tx);
}

}  // namespace
