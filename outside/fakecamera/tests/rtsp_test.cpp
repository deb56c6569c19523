// The fake camera's RTSP control connections seen from the wire.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "outside/fakecamera/tests/camerawire.h"
#include "testing/fakeclock.h"

using namespace vyx::fakecam;
using namespace fakecamtest;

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
  // The OPTIONS reply lists DESCRIBE among the methods.
  EXPECT_NE(options.find("DESCRIBE"), std::string::npos);

  std::string describe;
  std::string session = StartVideo(rtsp, cam, rx.port(), &describe);
  ASSERT_FALSE(session.empty());
  // What the client parses: config= up to the line end, framerate, dimensions.
  std::vector<uint8_t> config = cam.ConfigBytes();
  std::string hex;
  for (uint8_t b : config) {
    char two[3];
    // Each byte becomes two uppercase hex digits, so 0xB0 becomes "B0", matching the config= text
    // in the DESCRIBE reply.
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  EXPECT_NE(describe.find("config=" + hex + "\r\n"), std::string::npos) << describe;
  EXPECT_NE(describe.find("framerate:25\r\n"), std::string::npos);
  EXPECT_NE(describe.find("x-dimensions:352,288\r\n"), std::string::npos);
  // This waits until the camera counts the session as playing before datagrams are checked.
  ASSERT_TRUE(cam.WaitForPlaying(1, vyx::testing::kWaitBoundMs));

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
    // No payload may exceed the 100-byte maximum set above.
    EXPECT_LE(d.size() - 12, 100u);
    if (first) ssrc = Ssrc(d);
    EXPECT_EQ(Ssrc(d), ssrc);
    if (!first) {
      // Sequence numbers rise by exactly one per datagram. The cast makes 65535 followed by 0
      // pass.
      EXPECT_EQ(Seq(d), static_cast<uint16_t>(lastSeq + 1));
    }
    lastSeq = Seq(d);
    first = false;
    frame.insert(frame.end(), d.begin() + 12, d.end());
    if (Marker(d)) {
      // The known frames repeat in a loop, so frame `got` must equal frames[got % size].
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
  // Five requests are recorded: OPTIONS first, SETUP third and TEARDOWN last.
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
  // The reply set here replaces the whole DESCRIBE answer, and it comes back byte for byte.
  cam.SetRtspReply("DESCRIBE", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nframerate:25\r\n");
  {
    Conn rtsp(cam.config().address, 554);
    rtsp.Send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(rtsp.ReadRtspReply(2000), "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nframerate:25\r\n");
  }
  // An empty reply brings back the generated answer, which now carries the config bytes set on the
  // next line.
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
    // With RTSP silent the DESCRIBE gets no answer, so a 500 ms read times out.
    rtsp.ReadOnce(500, nullptr, &timedOut);
    EXPECT_TRUE(timedOut);
  }
  cam.SetFaults(Faults{});
  RtpReceiver rx;
  {
    Conn rtsp(cam.config().address, 554);
    ASSERT_FALSE(StartVideo(rtsp, cam, rx.port()).empty());
    // Leaving this block destroys the Conn and so closes the control connection without a
    // TEARDOWN.
    ASSERT_TRUE(cam.WaitForPlaying(1, vyx::testing::kWaitBoundMs));
  }
  // The control connection closed without TEARDOWN: the video stops too.
  EXPECT_TRUE(vyx::testing::WaitUntil([&] { return cam.PlayingSessions() == 0; })) << cam.PlayingSessions();
}

// The camera client sends nothing between PLAY and TEARDOWN: the session must
// outlive any idle limit on requests (10 s for HTTP heads).
TEST(FakeCameraRtsp, IdleControlConnectionKeepsPlaying) {
  FakeCamera cam(Config(41));
  cam.SetFrames(KnownFrames());
  // At 10 frames per second a datagram should arrive well within each 5000 ms wait.
  cam.SetFrameRate(10);
  ASSERT_TRUE(cam.Start());
  RtpReceiver rx;
  Conn rtsp(cam.config().address, 554);
  ASSERT_FALSE(StartVideo(rtsp, cam, rx.port()).empty());
  std::vector<uint8_t> d;
  int64_t t0 = NowMs();
  while (NowMs() - t0 < 11000) ASSERT_TRUE(rx.Receive(&d, 5000)) << "video stopped after " << NowMs() - t0 << " ms";
  EXPECT_EQ(cam.PlayingSessions(), 1);
}
