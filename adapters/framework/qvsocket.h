#pragma once
// The framework's small blocking TCP client. Every failure throws
// CQVSocketException with a short message ("Connect Failed.", "Terminated",
// "Timeout", "Receiving Failed", "Sending Failed"); its users catch it around
// their whole exchange.
//
// Waits are made of short polls so that a terminate flag set by another
// thread ends any connect, send or receive within a few milliseconds.
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/net/socket.h"
#include "adapters/framework/qvvideo.h"

class CQVSocketException : public std::runtime_error {
 public:
  explicit CQVSocketException(const char* what) : std::runtime_error(what) {}
};

class CQVSimpleSocket {
 public:
  explicit CQVSimpleSocket(std::atomic<bool>* terminate) : m_pTerminate(terminate) {}
  virtual ~CQVSimpleSocket();
  CQVSimpleSocket(const CQVSimpleSocket&) = delete;
  CQVSimpleSocket& operator=(const CQVSimpleSocket&) = delete;

  // Exactly n bytes (nothing for n <= 0 or no buffer).
  void Send(const void* data, int n);
  void Receive(void* data, int n);

  void WriteInt32(int32_t v);
  void WriteInt64(int64_t v);
  void WriteString(const std::string& s);
  void WriteDeviceDesc(const CQVVideoDeviceDesc& desc);
  int32_t ReadInt32();
  int64_t ReadInt64();
  // A length-prefixed string; lengths outside 0..maxLen are a protocol error.
  std::string ReadString(int32_t maxLen = 1 << 20);

  // Receive time-out in ms (0: none); with retry a time-out waits again.
  void SetReceiveTimeout(int ms, bool retry);
  void SetNoDelay(bool on);
  // True when the connection is open and nothing is waiting to be read
  // (the peek runs into the receive time-out).
  bool IsAlive();
  // Shuts down sending; graceful: reads and drops until the peer closes
  // (bounded); closes the socket.
  void Close(bool graceful);
  bool Connected() const { return m_bConnected && m_fd >= 0; }

 protected:
  void CheckTerminate() const;
  vyx::net::Interrupt Stop() const;
  std::atomic<bool>* m_pTerminate;
  bool m_bConnected = true;
  int m_fd = -1;
  bool m_bRetryOnTimeout = false;
  int m_nReceiveTimeoutMs = 0;
};

class CQVSimpleSocketClient : public CQVSimpleSocket {
 public:
  // A dotted IPv4 host. Without a terminate flag the client uses its own.
  CQVSimpleSocketClient(const std::string& host, int port, std::atomic<bool>* terminate = nullptr);
  ~CQVSimpleSocketClient() override;
  // Non-blocking connect polled in 5 ms steps, 5 s in all.
  void Connect();
  // Sets the terminate flag the client watches.
  void Terminate() { m_pTerminate->store(true); }

 private:
  std::atomic<bool> m_bOwnTerminate{false};
  sockaddr_in m_to{};
  bool m_bAddrOk = false;
};
