/*
 * Implements the blocking client on top of the platform net helpers, turning every failure into a
 * CQVSocketException. Each wait is given an interrupt built from the terminate flag: 50 ms slices
 * for transfers and 5 ms for connect. Integers go on the wire little-endian, and strings go as an
 * int32 length followed by their bytes. A client gets its address and a TCP descriptor when it is
 * made, Connect sets the connected state, and Close or the destructor releases the descriptor.
 */
#include "adapters/framework/qvsocket.h"

#include <poll.h>

#include <chrono>

#include "platform/base/bytes.h"

namespace {
constexpr int kSliceMs = 5;
constexpr int kWaitSliceMs = 50;
constexpr int kConnectMs = 5000;
constexpr int kDrainLimitMs = 5000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

CQVSimpleSocket::~CQVSimpleSocket() { vyx::net::Close(m_fd); }

void CQVSimpleSocket::CheckTerminate() const {
  // The check runs before and after each transfer, so an operation stopped by the flag reports
  // "Terminated" rather than a generic failure.
  if (m_pTerminate && m_pTerminate->load()) throw CQVSocketException("Terminated");
}

vyx::net::Interrupt CQVSimpleSocket::Stop() const { return vyx::net::Interrupt::Flag(m_pTerminate, kWaitSliceMs); }

void CQVSimpleSocket::Send(const void* data, int n) {
  // With no bytes, no buffer or no connection the call returns at once, without even checking the
  // flag.
  if (n <= 0 || !data || !Connected()) return;
  CheckTerminate();
  if (!vyx::net::SendAll(m_fd, data, static_cast<size_t>(n), -1, Stop())) {
    CheckTerminate();
    throw CQVSocketException("Sending Failed");
  }
  CheckTerminate();
}

void CQVSimpleSocket::Receive(void* data, int n) {
  if (n <= 0 || !data || !Connected()) return;
  uint8_t* p = static_cast<uint8_t*>(data);
  size_t left = static_cast<size_t>(n);
  while (left > 0) {
    CheckTerminate();
    // Each wait for data is bounded by the receive time-out, if any.
    vyx::net::Ready why = vyx::net::Ready::kReady;
    // Recv may deliver fewer bytes than asked for; the loop keeps going until all n have arrived.
    long got = vyx::net::Recv(m_fd, p, left, m_nReceiveTimeoutMs > 0 ? m_nReceiveTimeoutMs : -1, Stop(), &why);
    if (got < 0) {
      if (why == vyx::net::Ready::kTimeout) {
        // With retry on, a time-out simply waits again, and only the terminate check at the top
        // can end that.
        if (!m_bRetryOnTimeout) throw CQVSocketException("Timeout");
        continue;
      }
      CheckTerminate();
      throw CQVSocketException("Receiving Failed");
    }
    if (got == 0) throw CQVSocketException("Receiving Failed");  // the peer closed
    p += got;
    left -= static_cast<size_t>(got);
  }
  CheckTerminate();
}

void CQVSimpleSocket::WriteInt32(int32_t v) {
  uint8_t b[4];
  // Example: 1 goes out as 01 00 00 00.
  vyx::WriteLE32(b, static_cast<uint32_t>(v));
  Send(b, 4);
}

void CQVSimpleSocket::WriteInt64(int64_t v) {
  uint8_t b[8];
  vyx::WriteLE64(b, static_cast<uint64_t>(v));
  Send(b, 8);
}

void CQVSimpleSocket::WriteString(const std::string& s) {
  // ReadString on the other side rejects any length above its limit (1 MiB by default) before it
  // allocates.
  WriteInt32(static_cast<int32_t>(s.size()));
  Send(s.data(), static_cast<int>(s.size()));
}

void CQVSimpleSocket::WriteDeviceDesc(const CQVVideoDeviceDesc& d) {
  // The fields go out in this order: vendor, count, host, port, user, password and the string
  // parameter.
  WriteInt32(d.m_nVendorID);
  WriteInt32(d.m_nParam1);
  WriteString(d.m_sHost);
  WriteInt32(d.m_nPort);
  WriteString(d.m_sUser);
  WriteString(d.m_sPassword);
  WriteString(d.m_sParam1);
}

int32_t CQVSimpleSocket::ReadInt32() {
  uint8_t b[4] = {0, 0, 0, 0};
  Receive(b, 4);
  return static_cast<int32_t>(vyx::ReadLE32(b));
}

int64_t CQVSimpleSocket::ReadInt64() {
  uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  Receive(b, 8);
  return static_cast<int64_t>(vyx::ReadLE64(b));
}

std::string CQVSimpleSocket::ReadString(int32_t maxLen) {
  int32_t n = ReadInt32();
  if (n < 0 || n > maxLen) throw CQVSocketException("Receiving Failed");
  std::string s(static_cast<size_t>(n), '\0');
  Receive(s.data(), n);
  return s;
}

void CQVSimpleSocket::SetReceiveTimeout(int ms, bool retry) {
  // A negative value becomes 0, which means no time-out.
  m_nReceiveTimeoutMs = ms > 0 ? ms : 0;
  m_bRetryOnTimeout = retry;
}

void CQVSimpleSocket::SetNoDelay(bool on) { vyx::net::SetNoDelay(m_fd, on); }

bool CQVSimpleSocket::IsAlive() {
  if (!Connected()) return false;
  // time-out: open and quiet; data, end of stream or an error: not
  return vyx::net::WaitFor(m_fd, POLLIN, m_nReceiveTimeoutMs) == vyx::net::Ready::kTimeout;
}

void CQVSimpleSocket::Close(bool graceful) {
  if (m_fd < 0) return;
  // Shutting down writing first tells the peer that nothing more will be sent.
  vyx::net::ShutdownWrite(m_fd);
  if (graceful) {
    // Reads and drops until the peer closes, an error, the bound or a stop.
    int64_t end = NowMs() + kDrainLimitMs;
    char buf[512];
    // Draining is capped at 5 s in all, and each Recv waits only for the time that is left.
    for (int64_t now = NowMs(); now < end; now = NowMs()) {
      if (vyx::net::Recv(m_fd, buf, sizeof buf, static_cast<int>(end - now), Stop()) <= 0) break;
    }
  }
  vyx::net::Close(m_fd);
  m_bConnected = false;
}

// ---------------------------------------------------------------------------
CQVSimpleSocketClient::CQVSimpleSocketClient(const std::string& host, int port, std::atomic<bool>* terminate)
    : CQVSimpleSocket(terminate) {
  // Without a caller's flag, Terminate() sets the client's own flag.
  if (!m_pTerminate) m_pTerminate = &m_bOwnTerminate;
  // Only ports 1 to 65535 are accepted. A bad port or host leaves m_bAddrOk false, and Connect
  // then throws "Connect Failed.".
  m_bAddrOk = port > 0 && port < 65536 && vyx::net::ParseAddress(host, static_cast<uint16_t>(port), &m_to);
  m_fd = vyx::net::OpenTcp();
}

CQVSimpleSocketClient::~CQVSimpleSocketClient() { vyx::net::Close(m_fd); }

void CQVSimpleSocketClient::Connect() {
  auto fail = [this](const char* what) {
    m_bConnected = false;
    throw CQVSocketException(what);
  };
  if (m_fd < 0 || !m_bAddrOk) fail("Connect Failed.");
  // kWoken (the flag was set) becomes "Terminated"; a time-out or an error becomes "Connect
  // Failed.".
  switch (vyx::net::Connect(m_fd, m_to, kConnectMs, vyx::net::Interrupt::Flag(m_pTerminate, kSliceMs))) {
    case vyx::net::Ready::kReady: break;
    case vyx::net::Ready::kWoken: fail("Terminated"); break;
    default: fail("Connect Failed.");
  }
  m_bConnected = true;
}
