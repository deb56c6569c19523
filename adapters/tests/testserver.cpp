/*
 * Runs a TCP server on its own thread that accepts connections one after another, hands each to a
 * handler through a Peer, and closes the socket once the handler returns. Peer reads and writes
 * little-endian integers and length-prefixed strings. Every wait in Peer and in the accept loop
 * also ends when the server's shared stop flag is set. QvsuFileServer installs its request loop as
 * that handler and serves reads, finds and the reported size from one byte buffer. Its counters
 * are atomics, and the opened path is kept under a mutex so tests can read both while the server
 * thread runs.
 */
#include "adapters/tests/testserver.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/base/bytes.h"
#include "platform/net/socket.h"
#include "testing/testsupport.h"

namespace qvtest {

namespace {
// Uses the steady clock, so deadlines built from it do not shift when the wall clock is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

std::string Addr(int host) { return vyx::testing::LoopbackAddress(host); }

namespace {
// The server's waits look at its stop flag this often.
constexpr int kSliceMs = 20;
}  // namespace

// Loops until all n bytes arrive, giving each Recv only the time left to one shared deadline.
// Example: with 5000 ms, if the first call returns 3 of 8 bytes after 1200 ms, the next call may
// wait about 3800 ms for the other 5. A zero result (peer closed) or a negative one fails the
// whole read, and the bytes already copied stay in the buffer.
bool Peer::Read(void* p, size_t n, int timeoutMs) {
  uint8_t* b = static_cast<uint8_t*>(p);
  int64_t end = NowMs() + timeoutMs;
  while (n > 0) {
    int64_t left = end - NowMs();
    if (left < 0) return false;
    long got = vyx::net::Recv(fd_, b, n, static_cast<int>(left), vyx::net::Interrupt::Flag(stop_, kSliceMs));
    if (got <= 0) return false;
    b += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Passes no time-out (-1), so only the stop flag ends a send that blocks.
bool Peer::Write(const void* p, size_t n) {
  return vyx::net::SendAll(fd_, p, n, -1, vyx::net::Interrupt::Flag(stop_, kSliceMs));
}

bool Peer::ReadI32(int32_t* v) {
  uint8_t b[4];
  if (!Read(b, 4)) return false;
  *v = static_cast<int32_t>(vyx::ReadLE32(b));
  return true;
}

bool Peer::ReadI64(int64_t* v) {
  uint8_t b[8];
  if (!Read(b, 8)) return false;
  *v = static_cast<int64_t>(vyx::ReadLE64(b));
  return true;
}

// The length prefix must lie in 0..1<<20 (1,048,576). A negative or larger value fails before
// anything is allocated, and zero gives an empty string.
bool Peer::ReadString(std::string* s) {
  int32_t n;
  if (!ReadI32(&n) || n < 0 || n > (1 << 20)) return false;
  s->assign(static_cast<size_t>(n), '\0');
  return Read(s->data(), static_cast<size_t>(n));
}

bool Peer::WriteI32(int32_t v) {
  uint8_t b[4];
  vyx::WriteLE32(b, static_cast<uint32_t>(v));
  return Write(b, 4);
}

bool Peer::WriteI64(int64_t v) {
  uint8_t b[8];
  vyx::WriteLE64(b, static_cast<uint64_t>(v));
  return Write(b, 8);
}

// Drains and discards any incoming data. End of stream or a socket error counts as closed (true).
// A time-out or the stop flag gives false.
bool Peer::WaitClosed(int timeoutMs) {
  int64_t end = NowMs() + timeoutMs;
  char c[256];
  for (int64_t now = NowMs(); now < end; now = NowMs()) {
    vyx::net::Ready why = vyx::net::Ready::kReady;
    long got = vyx::net::Recv(fd_, c, sizeof c, static_cast<int>(end - now), vyx::net::Interrupt::Flag(stop_, kSliceMs),
                              &why);
    if (got == 0 || (got < 0 && why == vyx::net::Ready::kError)) return true;
    if (got < 0) return false;
  }
  return false;
}

TestServer::TestServer(const std::string& address, Handler handler, int maxConnections)
    : address_(address), handler_(std::move(handler)), maxConnections_(maxConnections) {}

TestServer::~TestServer() { Stop(); }

bool TestServer::Start() {
  listenFd_ = vyx::net::ListenTcp(address_, 0, 8, nullptr);
  if (listenFd_ < 0) return false;
  port_ = vyx::net::LocalPort(listenFd_);
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void TestServer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  vyx::net::Close(listenFd_);
}

// Accepts at most maxConnections_ connections in all, and runs their handlers one at a time on
// this thread, so a second client waits until the first handler returns.
void TestServer::Loop() {
  while (!stop_.load() && connections_.load() < maxConnections_) {
    // Waits with no time-out, but the stop flag is checked every kSliceMs. Any result other than
    // kReady just re-checks the loop condition.
    if (vyx::net::WaitFor(listenFd_, POLLIN, -1, vyx::net::Interrupt::Flag(&stop_, kSliceMs)) !=
        vyx::net::Ready::kReady)
      continue;
    int fd = vyx::net::Accept(listenFd_);
    if (fd < 0) continue;
    ++connections_;
    Peer peer(fd, &stop_);
    handler_(peer);
    vyx::net::Close(fd);
    ++closed_;
  }
}

QvsuFileServer::QvsuFileServer(const std::string& address, std::vector<uint8_t> file, int maxConnections)
    : file_(std::move(file)), server_(
                                  address, [this](Peer& p) { Serve(p); }, maxConnections) {}

// Stopping in the body joins the server thread before file_, m_ and opened_, which the handler
// uses, are destroyed.
QvsuFileServer::~QvsuFileServer() { server_.Stop(); }

std::string QvsuFileServer::openedPath() const {
  std::lock_guard<std::mutex> lk(m_);
  return opened_;
}

// Each request starts with the magic value and then a command. A wrong magic, an unknown command,
// a short read or a failed write ends the connection.
void QvsuFileServer::Serve(Peer& p) {
  constexpr int32_t kMagic = 0x55535651;
  for (;;) {
    int32_t magic, cmd;
    if (!p.ReadI32(&magic) || magic != kMagic || !p.ReadI32(&cmd)) return;
    if (cmd == 0xFF00) {
      std::string path;
      if (!p.ReadString(&path)) return;
      {
        std::lock_guard<std::mutex> lk(m_);
        opened_ = path;
      }
      // A reportedSize other than -1 is answered instead of the buffer's real size.
      int64_t size = reportedSize.load() != -1 ? reportedSize.load() : static_cast<int64_t>(file_.size());
      if (!p.WriteI64(size)) return;
    } else if (cmd == 0xFF01) {
      int64_t off;
      int32_t len;
      if (!p.ReadI64(&off) || !p.ReadI32(&len)) return;
      ++reads_;
      // Example: with a 10-byte buffer, off 8 and len 5 give avail 2 and n 2, so bytes 8 and 9 are
      // sent. An off outside the buffer, or a len of zero or less, sends an empty answer.
      int64_t avail = off >= 0 && off < static_cast<int64_t>(file_.size()) ? static_cast<int64_t>(file_.size()) - off
                                                                           : 0;
      int32_t n = static_cast<int32_t>(std::min<int64_t>(len, avail));
      std::vector<uint8_t> out(file_.begin() + (n > 0 ? off : 0), file_.begin() + (n > 0 ? off + n : 0));
      // Adds overAnswer bytes of 0xEE after the real data, so the answer is longer than the length
      // that was asked for.
      if (overAnswer.load() > 0) out.resize(out.size() + static_cast<size_t>(overAnswer.load()), 0xEE);
      if (!p.WriteI32(static_cast<int32_t>(out.size())) || !p.Write(out.data(), out.size())) return;
    } else if (cmd == 0xFF02) {
      int64_t start;
      int32_t zero, plen;
      // The pattern length must be 0..64. The second integer is read but not checked.
      if (!p.ReadI64(&start) || !p.ReadI32(&zero) || !p.ReadI32(&plen) || plen < 0 || plen > 64) return;
      std::vector<uint8_t> pat(static_cast<size_t>(plen));
      if (!p.Read(pat.data(), pat.size())) return;
      ++finds_;
      int64_t pos = findAnswer.load();
      // With -2 the buffer is searched from start, giving -1 when start is out of range or there
      // is no match. An empty pattern matches at start itself.
      if (pos == -2) {
        pos = -1;
        if (start >= 0 && start < static_cast<int64_t>(file_.size())) {
          auto it = std::search(file_.begin() + start, file_.end(), pat.begin(), pat.end());
          if (it != file_.end()) pos = it - file_.begin();
        }
      }
      if (!p.WriteI64(pos)) return;
    } else {
      return;
    }
  }
}

}  // namespace qvtest
