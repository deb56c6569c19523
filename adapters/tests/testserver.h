#pragma once
// A small TCP server for the framework's protocols: one listening socket on
// a loopback address, a thread that accepts connections one after another
// and hands each to the test's handler. Bounded: it serves at most
// `maxConnections` and every wait ends when the server stops.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

// A connected peer as the handler sees it; reads and writes are bounded by
// the server's stop flag and a per-call time-out.
class Peer {
 public:
  Peer(int fd, const std::atomic<bool>* stop) : fd_(fd), stop_(stop) {}
  bool Read(void* p, size_t n, int timeoutMs = 5000);
  bool Write(const void* p, size_t n);
  bool ReadI32(int32_t* v);
  bool ReadI64(int64_t* v);
  bool ReadString(std::string* s);
  bool WriteI32(int32_t v);
  bool WriteI64(int64_t v);
  // Waits until the peer closes (true) or the time-out passes.
  bool WaitClosed(int timeoutMs);
  int fd() const { return fd_; }

 private:
  int fd_;
  const std::atomic<bool>* stop_;
};

class TestServer {
 public:
  using Handler = std::function<void(Peer&)>;
  TestServer(const std::string& address, Handler handler, int maxConnections = 8);
  ~TestServer();
  bool Start();  // binds to a free port
  void Stop();
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Connections whose handler returned and whose socket this side closed.
  int closed() const { return closed_.load(); }

 private:
  void Loop();
  std::string address_;
  Handler handler_;
  int maxConnections_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// Loopback address of this process for tests (vyx::testing::LoopbackAddress).
std::string Addr(int host);

// A QVSU file server over one byte buffer. Counts its requests; a few
// switches make it misbehave.
class QvsuFileServer {
 public:
  QvsuFileServer(const std::string& address, std::vector<uint8_t> file, int maxConnections = 4);
  ~QvsuFileServer();
  bool Start() { return server_.Start(); }
  void Stop() { server_.Stop(); }
  int port() const { return server_.port(); }
  std::string openedPath() const;
  int reads() const { return reads_.load(); }
  int finds() const { return finds_.load(); }
  // Answers every read with this many bytes more than asked (when > 0).
  std::atomic<int> overAnswer{0};
  // The answer to find requests: -2 looks for the pattern, else this value.
  std::atomic<int64_t> findAnswer{-2};
  // Reported size (-1: the buffer's).
  std::atomic<int64_t> reportedSize{-1};

 private:
  void Serve(Peer& p);
  std::vector<uint8_t> file_;
  mutable std::mutex m_;
  std::string opened_;
  std::atomic<int> reads_{0};
  std::atomic<int> finds_{0};
  TestServer server_;
};

}  // namespace qvtest
