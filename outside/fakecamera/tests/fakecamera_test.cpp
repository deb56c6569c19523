// The fake camera seen from the wire: raw sockets speak to it the way the
// camera client does. Every test has its own loopback address.
#include "outside/fakecamera/fakecamera.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testing/testsupport.h"

using namespace vyx::fakecam;

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CameraConfig Config(int host) {
  CameraConfig c;
  c.address = vyx::testing::LoopbackAddress(host);
  c.verbose = false;
  return c;
}

// A TCP connection to the camera, closed at the end.
class Conn {
 public:
  Conn(const std::string& address, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // One read: the bytes, "" when the peer closed, nullopt-like "<timeout>" on time-out.
  std::string ReadOnce(int timeoutMs, bool* closed = nullptr, bool* timedOut = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) {
      if (timedOut) *timedOut = true;
      return {};
    }
    char buf[65536];
    ssize_t r = recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) {
      if (closed) *closed = true;
      return {};
    }
    return std::string(buf, static_cast<size_t>(r));
  }
  // Reads until the peer closes; false when it did not within timeoutMs.
  bool ReadToClose(std::string* all, int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
      bool closed = false, timedOut = false;
      int left = static_cast<int>(deadline - NowMs());
      if (left <= 0) return false;
      std::string part = ReadOnce(left, &closed, &timedOut);
      if (closed) return true;
      if (timedOut) return false;
      *all += part;
    }
  }
  // Reads one RTSP reply: head and Content-Length body.
  std::string ReadRtspReply(int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    std::string text;
    for (;;) {
      size_t end = text.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        size_t cl = text.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) length = std::stoul(text.substr(cl + 16));
        if (text.size() >= end + 4 + length) return text;
      }
      int left = static_cast<int>(deadline - NowMs());
      if (left <= 0) return text;
      bool closed = false;
      text += ReadOnce(left, &closed);
      if (closed) return text;
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string Request(const std::string& address, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nUser-Agent: User-Agent\r\nHost: " + address +
         "\r\nCache-Control: no-cache\r\nCookie: PELMORA_lang=chs\r\n\r\n";
}

// A UDP port the camera sends video to.
class RtpReceiver {
 public:
  RtpReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    int size = 8 * 1024 * 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~RtpReceiver() { close(fd_); }
  uint16_t port() const { return port_; }
  // One datagram; false on time-out.
  bool Receive(std::vector<uint8_t>* out, int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    out->resize(70000);
    ssize_t r = recv(fd_, out->data(), out->size(), 0);
    if (r < 0) return false;
    out->resize(static_cast<size_t>(r));
    return true;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

uint32_t Ssrc(const std::vector<uint8_t>& d) {
  return uint32_t(d[8]) << 24 | uint32_t(d[9]) << 16 | uint32_t(d[10]) << 8 | d[11];
}
uint16_t Seq(const std::vector<uint8_t>& d) { return static_cast<uint16_t>(d[2] << 8 | d[3]); }
bool Marker(const std::vector<uint8_t>& d) { return (d[1] & 0x80) != 0; }

// Runs DESCRIBE, SETUP (the camera client's texts) and PLAY on `rtsp`.
std::string StartVideo(Conn& rtsp, const FakeCamera& cam, uint16_t clientPort, std::string* describe = nullptr) {
  std::string url = cam.RtspUrl(1);
  rtsp.Send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Pelmora RTSP 1.0\r\n\r\n");
  std::string d = rtsp.ReadRtspReply(3000);
  if (describe) *describe = d;
  rtsp.Send("SETUP " + url + " RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/UDP;unicast;client_port=" +
            std::to_string(clientPort) + "-\r\nUser-Agent: Pelmora RTSP 1.0\r\n\r\n");
  std::string setup = rtsp.ReadRtspReply(3000);
  size_t s = setup.find("Session: ");
  if (s == std::string::npos) return {};
  std::string session = setup.substr(s + 9, setup.find("\r\n", s) - s - 9);
  rtsp.Send("PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session +
            "\r\nRange: npt=0-\r\nUser-Agent: Pelmora RTSP 1.0\r\n\r\n");
  rtsp.ReadRtspReply(3000);
  return session;
}

// Small known frames so that every packet can be checked.
std::vector<std::vector<uint8_t>> KnownFrames() {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> f(static_cast<size_t>(250 + i * 100));
    for (size_t k = 0; k < f.size(); ++k) f[k] = static_cast<uint8_t>(k * 7 + i);
    f[0] = 0, f[1] = 0, f[2] = 1, f[3] = 0xB6;
    frames.push_back(f);
  }
  return frames;
}

}  // namespace

TEST(FakeCameraHttp, RecordsRequestsAnswersFromScriptAndCloses) {
  FakeCamera cam(Config(1));
  std::string error;
  ASSERT_TRUE(cam.Start(&error)) << error;
  const std::string addr = cam.config().address;
  cam.SetHttpReply("arm", HttpReply::Ok("armed\r\n"));
  cam.QueueHttpReply("arm", HttpReply::Status(500, "Busy"));

  struct Case {
    std::string path;
    std::string expectInReply;
  } cases[] = {
      {"/execute.cgi?opname=login&password=p%26w&user_name=admin", "role"},
      {"/execute.cgi?opname=arm&channel_id=1", "500 Busy"},  // the queued answer first
      {"/execute.cgi?opname=arm&channel_id=2", "armed"},     // then the standing one
      {"/execute.cgi?opname=ptz_move_pan&channel_id=1&dir=0&speed=0.5", "200 OK"},
  };
  for (const auto& c : cases) {
    Conn conn(addr, 80);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.Send(Request(addr, c.path)));
    std::string reply;
    EXPECT_TRUE(conn.ReadToClose(&reply, 3000)) << c.path;  // closed after replying
    EXPECT_NE(reply.find(c.expectInReply), std::string::npos) << c.path << "\n" << reply;
  }
  auto all = cam.HttpRequests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].raw, Request(addr, cases[0].path));
  EXPECT_EQ(all[0].opname, "login");
  EXPECT_EQ(all[0].Param("password"), "p%26w");
  EXPECT_EQ(PercentDecode(all[0].Param("password")), "p&w");
  EXPECT_EQ(all[0].Header("cookie"), "PELMORA_lang=chs");
  ASSERT_EQ(all[3].query.size(), 3u);
  EXPECT_EQ(all[3].query[2], (std::pair<std::string, std::string>{"speed", "0.5"}));
  EXPECT_EQ(cam.HttpRequests("arm").size(), 2u);
  EXPECT_EQ(cam.OpenCommandConnections(), 0);
}

TEST(FakeCameraHttp, SlowSplitHeldAndSilentReplies) {
  FakeCamera cam(Config(2));
  ASSERT_TRUE(cam.Start());
  const std::string addr = cam.config().address;

  // Split: the first read holds only the first piece.
  HttpReply split = HttpReply::Ok("role: admin\r\n");
  split.splitAt = {10};
  split.splitGapMs = 300;
  cam.QueueHttpReply("login", split);
  {
    Conn conn(addr, 80);
    conn.Send(Request(addr, "/execute.cgi?opname=login"));
    EXPECT_EQ(conn.ReadOnce(2000), split.bytes.substr(0, 10));
    std::string rest;
    EXPECT_TRUE(conn.ReadToClose(&rest, 2000));
    EXPECT_EQ(rest, split.bytes.substr(10));
  }
  // Delayed, then held open after the reply.
  HttpReply held = HttpReply::Ok("x");
  held.delayMs = 300;
  held.holdMs = 700;
  cam.QueueHttpReply("reset", held);
  {
    Conn conn(addr, 80);
    int64_t t0 = NowMs();
    conn.Send(Request(addr, "/execute.cgi?opname=reset"));
    EXPECT_EQ(conn.ReadOnce(2000), held.bytes);
    EXPECT_GE(NowMs() - t0, 250);
    std::string rest;
    EXPECT_TRUE(conn.ReadToClose(&rest, 3000));
    EXPECT_GE(NowMs() - t0, 900);
  }
  // Silent: nothing at all, the connection stays open until the client leaves.
  Faults f;
  f.httpSilent = true;
  cam.SetFaults(f);
  {
    Conn conn(addr, 80);
    conn.Send(Request(addr, "/execute.cgi?opname=arm"));
    bool closed = false, timedOut = false;
    conn.ReadOnce(600, &closed, &timedOut);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(cam.OpenCommandConnections(), 1);
  }
  // Stop does not wait for silent connections.
  Conn lingering(addr, 80);
  lingering.Send(Request(addr, "/execute.cgi?opname=arm"));
  ASSERT_TRUE(cam.WaitForHttpRequests(4, 2000));
  int64_t t0 = NowMs();
  cam.Stop();
  EXPECT_LT(NowMs() - t0, 1000);
  std::string rest;
  EXPECT_TRUE(lingering.ReadToClose(&rest, 1000));
  EXPECT_TRUE(Conn(addr, 80).ok() == false);  // refused once stopped
}

TEST(FakeCameraNotifications, HeaderAloneThenScriptPushesAndKeepalives) {
  CameraConfig cfg = Config(3);
  cfg.keepaliveMs = 1000;
  FakeCamera cam(cfg);
  const std::string scripted = "notification start:\nnotification: arm\nchannel: 1\nnotification end:\n";
  cam.SetNotificationScript({{NotificationBlock("arm", {{"channel", "1"}}), 300}});
  ASSERT_TRUE(cam.Start());
  const std::string addr = cfg.address;
  Conn conn(addr, 80);
  conn.Send(Request(addr, "/execute.cgi?opname=get_notifications"));
  std::string header = conn.ReadOnce(2000);
  EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(header.substr(header.size() - 4), "\r\n\r\n");  // nothing but the header
  ASSERT_TRUE(cam.WaitForNotificationClients(1, 1000));

  // A push while the script still runs waits for it, in order.
  std::string block = NotificationBlock("tripwire_detection", {{"channel", "2"}, {"rule_name", "3 line"}});
  EXPECT_EQ(cam.PushNotification(block), 1);
  std::string both;
  while (both.size() < scripted.size() + block.size()) {
    std::string part = conn.ReadOnce(2000);
    if (part.empty()) break;
    both += part;
  }
  EXPECT_EQ(both, scripted + block);
  EXPECT_EQ(cam.PushNotification(block), 1);
  EXPECT_EQ(conn.ReadOnce(2000), block);
  EXPECT_EQ(conn.ReadOnce(2000), NotificationBlock("keepalive"));

  // Silence: no keepalives any more, the connection stays.
  Faults f;
  f.notifySilent = true;
  cam.SetFaults(f);
  bool timedOut = false;
  conn.ReadOnce(1500, nullptr, &timedOut);
  EXPECT_TRUE(timedOut);

  cam.DropNotificationClients();
  bool closed = false;
  conn.ReadOnce(2000, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(cam.stats().notificationConnects, 1);
  EXPECT_EQ(cam.HttpRequests("get_notifications").size(), 1u);
}

TEST(FakeCameraRtsp, ClientExchangeAndFramesAsSent) {
  FakeCamera cam(Config(4));
  cam.SetFrames(KnownFrames());
  cam.SetMaxPayload(100);
  ASSERT_TRUE(cam.Start());
  RtpReceiver rx;
  Conn rtsp(cam.config().address, 554);
  ASSERT_TRUE(rtsp.ok());
  rtsp.Send("OPTIONS " + cam.RtspUrl(1) + " RTSP/1.0\r\nCSeq: 7\r\n\r\n");
  std::string options = rtsp.ReadRtspReply(2000);
  EXPECT_EQ(options.rfind("RTSP/1.0 200 OK\r\nCSeq: 7\r\n", 0), 0u);
  EXPECT_NE(options.find("DESCRIBE"), std::string::npos);

  std::string describe;
  std::string session = StartVideo(rtsp, cam, rx.port(), &describe);
  ASSERT_FALSE(session.empty());
  // What the client parses: config= up to the line end, framerate, dimensions.
  std::vector<uint8_t> config = cam.ConfigBytes();
  std::string hex;
  for (uint8_t b : config) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  EXPECT_NE(describe.find("config=" + hex + "\r\n"), std::string::npos) << describe;
  EXPECT_NE(describe.find("framerate:25\r\n"), std::string::npos);
  EXPECT_NE(describe.find("x-dimensions:352,288\r\n"), std::string::npos);
  ASSERT_TRUE(cam.WaitForPlaying(1, 2000));

  // Six frames reassembled by marker bit equal the loop, in order.
  auto frames = KnownFrames();
  std::vector<uint8_t> d, frame;
  uint32_t ssrc = 0;
  int got = 0;
  std::set<size_t> seen;
  uint16_t lastSeq = 0;
  bool first = true;
  while (got < 6 && rx.Receive(&d, 2000)) {
    ASSERT_GT(d.size(), 12u);
    EXPECT_EQ(d[0], 0x80);
    EXPECT_EQ(d[1] & 0x7F, 96);
    EXPECT_LE(d.size() - 12, 100u);
    if (first) ssrc = Ssrc(d);
    EXPECT_EQ(Ssrc(d), ssrc);
    if (!first) {
      EXPECT_EQ(Seq(d), static_cast<uint16_t>(lastSeq + 1));
    }
    lastSeq = Seq(d);
    first = false;
    frame.insert(frame.end(), d.begin() + 12, d.end());
    if (Marker(d)) {
      EXPECT_EQ(frame, frames[static_cast<size_t>(got) % frames.size()]);
      frame.clear();
      ++got;
    }
  }
  EXPECT_EQ(got, 6);

  rtsp.Send("TEARDOWN " + cam.RtspUrl(1) + " RTSP/1.0\r\nCSeq: 4\r\nSession: " + session +
            "\r\nUser-Agent: Pelmora RTSP 1.0\r\n\r\n");
  EXPECT_EQ(rtsp.ReadRtspReply(2000).rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u);
  EXPECT_EQ(cam.PlayingSessions(), 0);
  auto methods = cam.RtspRequests();
  ASSERT_EQ(methods.size(), 5u);
  EXPECT_EQ(methods[2].method, "SETUP");
  EXPECT_EQ(methods[2].Header("Transport"), "RTP/AVP/UDP;unicast;client_port=" + std::to_string(rx.port()) + "-");
  EXPECT_EQ(methods[4].method, "TEARDOWN");
}

TEST(FakeCameraRtsp, AnswerOverridesSilenceAndSessionEndsWithConnection) {
  FakeCamera cam(Config(5));
  cam.SetFrames(KnownFrames());
  ASSERT_TRUE(cam.Start());
  const std::string url = cam.RtspUrl(3);
  cam.SetRtspReply("DESCRIBE", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nframerate:25\r\n");
  {
    Conn rtsp(cam.config().address, 554);
    rtsp.Send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(rtsp.ReadRtspReply(2000), "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nframerate:25\r\n");
  }
  cam.SetRtspReply("DESCRIBE", "");
  cam.SetConfigBytes({0x00, 0x00, 0x01, 0xB0, 0x08});
  {
    Conn rtsp(cam.config().address, 554);
    rtsp.Send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_NE(rtsp.ReadRtspReply(2000).find("profile-level-id=8;config=000001B008\r\n"), std::string::npos);
  }
  Faults f;
  f.rtspSilent = true;
  cam.SetFaults(f);
  {
    Conn rtsp(cam.config().address, 554);
    rtsp.Send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    bool timedOut = false;
    rtsp.ReadOnce(500, nullptr, &timedOut);
    EXPECT_TRUE(timedOut);
  }
  cam.SetFaults(Faults{});
  RtpReceiver rx;
  {
    Conn rtsp(cam.config().address, 554);
    ASSERT_FALSE(StartVideo(rtsp, cam, rx.port()).empty());
    ASSERT_TRUE(cam.WaitForPlaying(1, 2000));
  }
  // The control connection closed without TEARDOWN: the video stops too.
  int64_t t0 = NowMs();
  while (cam.PlayingSessions() > 0 && NowMs() - t0 < 2000) usleep(10000);
  EXPECT_EQ(cam.PlayingSessions(), 0);
}

// Each fault seen on the wire: the datagrams of a few frames with a 100-byte
// payload limit (frames of 250, 350, 450 bytes: 3, 4 and 5 packets).
TEST(FakeCameraRtp, FaultSwitchesShapeTheDatagrams) {
  struct Case {
    const char* name;
    Faults faults;
  };
  auto make = [](auto set) {
    Faults f;
    set(f);
    return f;
  };
  std::vector<Case> cases = {
      {"drop", make([](Faults& f) { f.dropEvery = 4; })},
      {"duplicate", make([](Faults& f) { f.duplicateEvery = 5; })},
      {"reorder", make([](Faults& f) { f.reorderEvery = 6; })},
      {"foreign", make([](Faults& f) { f.foreignSsrcEvery = 2, f.foreignSsrcCount = 3; })},
      {"empty", make([](Faults& f) { f.emptyDatagramEvery = 3; })},
      {"short", make([](Faults& f) { f.shortDatagramEvery = 3; })},
      {"oversize packet", make([](Faults& f) { f.oversizePacketEvery = 2; })},
      {"oversize frame", make([](Faults& f) { f.oversizeFrameEvery = 2, f.oversizeFrameBytes = 20000; })},
  };
  int host = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera cam(Config(host++));
    cam.SetFrames(KnownFrames());
    cam.SetMaxPayload(100);
    cam.SetFrameRate(50);
    cam.SetFaults(c.faults);
    ASSERT_TRUE(cam.Start());
    RtpReceiver rx;
    Conn rtsp(cam.config().address, 554);
    ASSERT_FALSE(StartVideo(rtsp, cam, rx.port()).empty());

    // Collect the datagrams of the first 6 frames of the stream's own SSRC.
    std::vector<std::vector<uint8_t>> grams;
    std::vector<uint8_t> d;
    int markers = 0;
    uint32_t own = 0;
    bool haveOwn = false;
    while (markers < 6 && rx.Receive(&d, 2000)) {
      grams.push_back(d);
      if (d.size() > 12 && !haveOwn) own = Ssrc(d), haveOwn = true;
      if (d.size() > 12 && Ssrc(d) == own && Marker(d) && d.size() < 60000) ++markers;
    }
    ASSERT_EQ(markers, 6);
    int empty = 0, shortOnes = 0, foreign = 0, big = 0;
    std::vector<uint16_t> seqs;
    for (const auto& g : grams) {
      if (g.empty()) {
        ++empty;
        continue;
      }
      if (g.size() == 12) {
        ++shortOnes;
        EXPECT_TRUE(Marker(g));
        continue;
      }
      if (Ssrc(g) != own) {
        ++foreign;
        continue;
      }
      if (g.size() > 60000) ++big;
      seqs.push_back(Seq(g));
    }
    std::vector<uint16_t> sorted = seqs;
    std::sort(sorted.begin(), sorted.end(), [&](uint16_t a, uint16_t b) {
      return static_cast<int16_t>(a - seqs[0]) < static_cast<int16_t>(b - seqs[0]);
    });
    int gaps = 0, dups = 0;
    for (size_t i = 1; i < sorted.size(); ++i) {
      uint16_t step = static_cast<uint16_t>(sorted[i] - sorted[i - 1]);
      if (step == 0) ++dups;
      if (step > 1) ++gaps;
    }
    const Faults& f = c.faults;
    EXPECT_EQ(gaps > 0, f.dropEvery > 0);
    EXPECT_EQ(dups > 0, f.duplicateEvery > 0);
    EXPECT_EQ(sorted != seqs, f.reorderEvery > 0);
    EXPECT_EQ(foreign > 0, f.foreignSsrcEvery > 0);
    if (f.foreignSsrcEvery > 0) {
      EXPECT_EQ(foreign % 3, 0);
    }
    EXPECT_EQ(empty > 0, f.emptyDatagramEvery > 0);
    EXPECT_EQ(shortOnes > 0, f.shortDatagramEvery > 0);
    EXPECT_EQ(big > 0, f.oversizePacketEvery > 0);
    if (f.oversizeFrameEvery > 0) {
      EXPECT_GT(seqs.size(), 200u);  // 20000-byte frames in 100-byte packets
    }
  }
}

TEST(FakeCameraRtp, VideoSilenceAndRestart) {
  CameraConfig cfg = Config(30);
  FakeCamera cam(cfg);
  cam.SetFrames(KnownFrames());
  ASSERT_TRUE(cam.Start());
  RtpReceiver rx;
  std::vector<uint8_t> d;
  uint32_t before = 0;
  {
    Conn rtsp(cfg.address, 554);
    ASSERT_FALSE(StartVideo(rtsp, cam, rx.port()).empty());
    ASSERT_TRUE(rx.Receive(&d, 2000));
    before = Ssrc(d);
    Faults f;
    f.videoSilent = true;
    cam.SetFaults(f);
    while (rx.Receive(&d, 100)) {
    }
    EXPECT_FALSE(rx.Receive(&d, 400));
    EXPECT_EQ(cam.PlayingSessions(), 1);
    cam.SetFaults(Faults{});
    EXPECT_TRUE(rx.Receive(&d, 2000));

    int64_t t0 = NowMs();
    ASSERT_TRUE(cam.Restart(200));
    EXPECT_LT(NowMs() - t0, 1500);
    bool closed = false;
    rtsp.ReadOnce(1000, &closed);
    EXPECT_TRUE(closed);  // the restart dropped the control connection
  }
  while (rx.Receive(&d, 100)) {
  }
  Conn rtsp(cfg.address, 554);
  ASSERT_FALSE(StartVideo(rtsp, cam, rx.port()).empty());
  ASSERT_TRUE(rx.Receive(&d, 2000));
  EXPECT_NE(Ssrc(d), before);
  EXPECT_EQ(cam.stats().restarts, 1);
  EXPECT_EQ(cam.SendRawDatagram({}), 1);
  bool gotEmpty = false;
  for (int i = 0; i < 50 && !gotEmpty; ++i)
    if (rx.Receive(&d, 500) && d.empty()) gotEmpty = true;
  EXPECT_TRUE(gotEmpty);
}

// A client no one here wrote: ffprobe sees an MPEG-4 stream of the configured
// size, and ffmpeg decodes the pictures. Ports other than 80/554 on purpose.
TEST(FakeCameraPeer, FfprobeAndFfmpegReadTheStream) {
  if (!vyx::testing::HaveProgram("ffprobe") || !vyx::testing::HaveProgram("ffmpeg"))
    GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  CameraConfig cfg = Config(40);
  cfg.httpPort = 8080;
  cfg.rtspPort = 8554;
  cfg.width = 320;
  cfg.height = 240;
  cfg.loopFrames = 30;
  FakeCamera cam(cfg);
  std::string error;
  ASSERT_TRUE(cam.Start(&error)) << error;
  auto frames = cam.Frames();
  ASSERT_EQ(frames.size(), 30u);
  for (const auto& f : frames) {
    ASSERT_GE(f.size(), 4u);
    EXPECT_TRUE(f[0] == 0 && f[1] == 0 && f[2] == 1 && f[3] == 0xB6);
  }
  auto config = cam.ConfigBytes();
  ASSERT_GE(config.size(), 4u);
  EXPECT_EQ(config[3], 0xB0);

  const std::string url = cam.RtspUrl(1);
  EXPECT_EQ(url, "rtsp://" + vyx::testing::LoopbackAddress(40) + ":8554/pelmora/1/");
  std::string out;
  int rc = vyx::testing::RunCommand("timeout 20 ffprobe -v error -rtsp_transport udp -show_entries "
                                    "stream=codec_type,codec_name,width,height -of csv=p=0 " +
                                        url + " 2>&1",
                                    &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "mpeg4,video,320,240\n");

  out.clear();
  rc = vyx::testing::RunCommand("timeout 20 ffmpeg -nostdin -v error -rtsp_transport udp -i " + url +
                                    " -frames:v 20 -f framemd5 - 2>&1 | grep -c '^0,'",
                                &out);
  EXPECT_EQ(out, "20\n");
  // Both clients said TEARDOWN; nothing is left playing.
  EXPECT_EQ(cam.RtspRequests("TEARDOWN").size(), 2u);
  int64_t t0 = NowMs();
  while (cam.PlayingSessions() > 0 && NowMs() - t0 < 2000) usleep(10000);
  EXPECT_EQ(cam.PlayingSessions(), 0);
}

// The program a person runs: serves on the address given, ends on SIGTERM.
TEST(FakeCameraProgram, ServesUntilTerminated) {
  std::string program = vyx::testing::BuildDir() + "/bin/fakecamera";
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
  vyx::testing::TempDir dir;
  std::string log = dir.file("out.txt");
  std::string pidFile = dir.file("pid");
  const std::string addr = vyx::testing::LoopbackAddress(50);
  ASSERT_EQ(vyx::testing::RunCommand(program + " --address " + addr + " --http-port 8081 --rtsp-port 8555 --quiet >" +
                                     log + " 2>&1 & echo $! >" + pidFile),
            0);
  pid_t pid = std::atoi(vyx::testing::ReadFileText(pidFile).c_str());
  ASSERT_GT(pid, 0);
  std::string reply;
  for (int i = 0; i < 100 && reply.empty(); ++i) {
    Conn conn(addr, 8081);
    if (conn.ok() && conn.Send(Request(addr, "/execute.cgi?opname=login&password=a&user_name=b")))
      conn.ReadToClose(&reply, 2000);
    else
      usleep(50000);
  }
  EXPECT_NE(reply.find("role"), std::string::npos);
  Conn rtsp(addr, 8555);
  EXPECT_TRUE(rtsp.ok());
  kill(pid, SIGTERM);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Gone, or a zombie waiting for a reaper that is not ours.
    std::string stat = vyx::testing::ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    gone = kill(pid, 0) != 0 || (paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0);
    if (!gone) usleep(50000);
  }
  EXPECT_TRUE(gone);
  EXPECT_NE(vyx::testing::ReadFileText(log).find("rtsp://" + addr + ":8555/pelmora/1/"), std::string::npos);
}

// The camera client sends nothing between PLAY and TEARDOWN: the session must
// outlive any idle limit on requests (10 s for HTTP heads).
TEST(FakeCameraRtsp, IdleControlConnectionKeepsPlaying) {
  FakeCamera cam(Config(41));
  cam.SetFrames(KnownFrames());
  cam.SetFrameRate(10);
  ASSERT_TRUE(cam.Start());
  RtpReceiver rx;
  Conn rtsp(cam.config().address, 554);
  ASSERT_FALSE(StartVideo(rtsp, cam, rx.port()).empty());
  std::vector<uint8_t> d;
  int64_t t0 = NowMs();
  while (NowMs() - t0 < 11000) ASSERT_TRUE(rx.Receive(&d, 1000)) << "video stopped after " << NowMs() - t0 << " ms";
  EXPECT_EQ(cam.PlayingSessions(), 1);
}
