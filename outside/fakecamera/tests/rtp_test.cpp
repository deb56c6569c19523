// The fake camera's video datagrams and their fault switches seen from the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "outside/fakecamera/tests/camerawire.h"

using namespace vyx::fakecam;
using namespace fakecamtest;

// Each fault seen on the wire: the datagrams of a few frames with a 100-byte
// payload limit (frames of 250, 350, 450 bytes: 3, 4 and 5 packets).
TEST(FakeCameraRtp, FaultSwitchesShapeTheDatagrams) {
  struct Case {
    const char* name;
    Faults faults;
  };
  // `make` runs a setter lambda on a default Faults, so each case changes only its own switches.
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
  // Each case gets a fresh camera on its own host number, 10 through 17 for the eight cases.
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
    // The loop stops after six frame ends of the own stream, or when 2000 ms pass with no
    // datagram.
    while (markers < 6 && rx.Receive(&d, 2000)) {
      grams.push_back(d);
      // The first datagram longer than the 12-byte header fixes which SSRC counts as the stream's
      // own.
      if (d.size() > 12 && !haveOwn) own = Ssrc(d), haveOwn = true;
      // A marker on a datagram of 60000 bytes or more does not count as a frame end.
      if (d.size() > 12 && Ssrc(d) == own && Marker(d) && d.size() < 60000) ++markers;
    }
    ASSERT_EQ(markers, 6);
    int empty = 0, shortOnes = 0, foreign = 0, big = 0;
    std::vector<uint16_t> seqs;
    // Datagrams are sorted into four kinds: empty ones, header-only ones of 12 bytes (which must
    // carry the marker), ones with a foreign SSRC, and the rest. Of the rest, those over 60000
    // bytes count as big, and all of them give a sequence number.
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
    // The sort key is the signed 16-bit distance from the first sequence number, so wraparound
    // keeps its order. For example, with seqs[0] = 65534, seq 1 gets (int16)(1 - 65534) = 3 and
    // lands after 65535, whose key is 1.
    std::sort(sorted.begin(), sorted.end(), [&](uint16_t a, uint16_t b) {
      return static_cast<int16_t>(a - seqs[0]) < static_cast<int16_t>(b - seqs[0]);
    });
    int gaps = 0, dups = 0;
    for (size_t i = 1; i < sorted.size(); ++i) {
      // The step is taken in uint16, so 65535 to 0 is a step of 1. A step of 0 means a duplicate,
      // and a step above 1 means a gap.
      uint16_t step = static_cast<uint16_t>(sorted[i] - sorted[i - 1]);
      if (step == 0) ++dups;
      if (step > 1) ++gaps;
    }
    const Faults& f = c.faults;
    // Comparing the two booleans checks both ways: the switched-on fault must show its sign, and
    // every other case must show none of it.
    EXPECT_EQ(gaps > 0, f.dropEvery > 0);
    EXPECT_EQ(dups > 0, f.duplicateEvery > 0);
    // Reordering shows up as an arrival order that differs from the sorted order.
    EXPECT_EQ(sorted != seqs, f.reorderEvery > 0);
    EXPECT_EQ(foreign > 0, f.foreignSsrcEvery > 0);
    if (f.foreignSsrcEvery > 0) {
      // Foreign datagrams come in runs of foreignSsrcCount = 3, so their total is a multiple of
      // three.
      EXPECT_EQ(foreign % 3, 0);
    }
    EXPECT_EQ(empty > 0, f.emptyDatagramEvery > 0);
    EXPECT_EQ(shortOnes > 0, f.shortDatagramEvery > 0);
    EXPECT_EQ(big > 0, f.oversizePacketEvery > 0);
    if (f.oversizeFrameEvery > 0) {
      // One 20000-byte frame split into 100-byte payloads alone takes 200 packets.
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
    // This drains the datagrams still in flight from before the silence took hold.
    while (rx.Receive(&d, 100)) {
    }
    // Nothing arrives for 400 ms, yet the session still counts as playing.
    EXPECT_FALSE(rx.Receive(&d, 400));
    EXPECT_EQ(cam.PlayingSessions(), 1);
    cam.SetFaults(Faults{});
    EXPECT_TRUE(rx.Receive(&d, 2000));

    int64_t t0 = NowMs();
    ASSERT_TRUE(cam.Restart(200));
    // The restart is expected to return in under 1500 ms.
    EXPECT_LT(NowMs() - t0, 1500);
    bool closed = false;
    rtsp.ReadOnce(1000, &closed);
    EXPECT_TRUE(closed);  // the restart dropped the control connection
  }
  // Leftover datagrams of the old stream are drained, so the first one read after the new setup
  // belongs to the new stream.
  while (rx.Receive(&d, 100)) {
  }
  Conn rtsp(cfg.address, 554);
  ASSERT_FALSE(StartVideo(rtsp, cam, rx.port()).empty());
  ASSERT_TRUE(rx.Receive(&d, 2000));
  // The stream after the restart uses a different SSRC.
  EXPECT_NE(Ssrc(d), before);
  EXPECT_EQ(cam.stats().restarts, 1);
  EXPECT_EQ(cam.SendRawDatagram({}), 1);
  bool gotEmpty = false;
  // The raw empty datagram is mixed in with the video, so up to 50 reads are searched for a
  // zero-length one.
  for (int i = 0; i < 50 && !gotEmpty; ++i)
    if (rx.Receive(&d, 500) && d.empty()) gotEmpty = true;
  EXPECT_TRUE(gotEmpty);
}

TEST(FakeCameraRtp, VideoAddressJunkAndAStrangerFirst) {
  CameraConfig cfg = Config(31);
  // The video is sent from a loopback address other than the one the control connection dials.
  cfg.videoAddress = vyx::testing::LoopbackAddress(32);
  FakeCamera cam(cfg);
  cam.SetFrames(KnownFrames());
  cam.SetMaxPayload(100);
  Faults f;
  f.junkEvery = 2;
  f.foreignSender = vyx::testing::LoopbackAddress(33);
  f.foreignSenderCount = 6;
  cam.SetFaults(f);
  ASSERT_TRUE(cam.Start());
  RtpReceiver rx;
  Conn rtsp(cfg.address, 554);
  ASSERT_FALSE(StartVideo(rtsp, cam, rx.port()).empty());
  std::map<std::string, std::vector<std::vector<uint8_t>>> bySender;
  std::vector<uint8_t> d;
  std::string from;
  while (bySender[cfg.videoAddress].size() < 40 && rx.Receive(&d, 2000, &from)) bySender[from].push_back(d);
  // The stranger came first, with all of its datagrams; the video only from
  // its own address; nothing from the address dialled.
  EXPECT_EQ(bySender[f.foreignSender].size(), 6u);
  EXPECT_EQ(bySender.count(cfg.address), 0u);
  const auto& video = bySender[cfg.videoAddress];
  ASSERT_EQ(video.size(), 40u);
  std::map<uint32_t, int> sources;
  for (const auto& g : video)
    if (g.size() > 12 && g[0] == 0x80 && (g[1] & 0x7F) == 96) ++sources[Ssrc(g)];
  int own = 0;
  for (const auto& [ssrc, n] : sources) own = std::max(own, n);
  // Junk before every second packet: a third of what came.
  EXPECT_GE(static_cast<int>(video.size()) - own, 12);
  // With junk before every second packet, 40 datagrams hold about 27 packets and 13 junk ones. The
  // bounds 12 and 24 leave slack for where the collection stops.
  EXPECT_GE(own, 24);
}

TEST(FakeCameraRtp, HeaderExtrasAnnouncementsEncoderRestartsAndSessionTimeOut) {
  CameraConfig cfg = Config(34);
  FakeCamera cam(cfg);
  const auto frames = KnownFrames();
  cam.SetFrames(frames);
  cam.SetMaxPayload(100);
  cam.SetFrameRate(50);
  Faults f;
  f.rtpCsrcCount = 2;
  f.rtpExtensionWords = 3;
  f.rtpPaddingBytes = 7;
  f.announceSsrc = "0xDEADBEEF";
  // A server port of -1 leaves server_port out of the SETUP reply, as checked below.
  f.announceServerPort = -1;
  f.announceSource = "10.0.0.1";
  f.encoderRestartEvery = 4;
  f.sessionTimeoutSec = 1;
  cam.SetFaults(f);
  ASSERT_TRUE(cam.Start());
  RtpReceiver rx;
  Conn rtsp(cfg.address, 554);
  std::string setup;
  const std::string session = StartVideo(rtsp, cam, rx.port(), nullptr, &setup);
  ASSERT_FALSE(session.empty());
  EXPECT_NE(setup.find(";source=10.0.0.1;ssrc=0xDEADBEEF\r\n"), std::string::npos) << setup;
  EXPECT_EQ(setup.find("server_port"), std::string::npos) << setup;
  // The session timeout of 1 second is announced in the Session header of the reply.
  EXPECT_NE(session.find(";timeout=1"), std::string::npos) << session;

  // Sources, extension and padding around payloads that join into the frames
  // sent; a new source every fourth frame.
  const size_t head = 12 + 2 * 4 + 4 + 3 * 4;
  std::vector<uint8_t> d, frame;
  std::vector<uint32_t> sources;
  int whole = 0;
  while (whole < 10 && rx.Receive(&d, 2000)) {
    ASSERT_GT(d.size(), head + 7);
    // The first byte combines version 2 (0x80), the padding bit (0x20), the extension bit (0x10)
    // and a CSRC count of 2, giving 0xB2.
    EXPECT_EQ(d[0], 0x80 | 0x20 | 0x10 | 2);
    // Byte 20 is the first byte of the extension header, which follows the 12 fixed bytes and the
    // 8 CSRC bytes. Byte 23 is the low byte of its length, 3 words.
    EXPECT_EQ(d[12 + 8], 0xBE);
    EXPECT_EQ(d[12 + 8 + 3], 3);
    // The last padding byte holds the padding length, 7.
    EXPECT_EQ(d.back(), 7);
    if (sources.empty() || sources.back() != Ssrc(d)) sources.push_back(Ssrc(d));
    // Only the payload between the header and the 7 padding bytes is joined into the frame.
    frame.insert(frame.end(), d.begin() + head, d.end() - 7);
    if (Marker(d)) {
      // A reassembled frame only has to equal one of the known frames, not the one at a given
      // position in the loop.
      EXPECT_NE(std::find(frames.begin(), frames.end(), frame), frames.end()) << "frame " << whole;
      frame.clear();
      ++whole;
    }
  }
  EXPECT_EQ(whole, 10);
  // With a new source every fourth frame, ten frames must span at least two SSRCs.
  EXPECT_GE(sources.size(), 2u);

  // No request names the session: it stops and is gone.
  for (const int64_t end = NowMs() + 20000; cam.PlayingSessions() > 0 && NowMs() < end;) rx.Receive(&d, 100);
  EXPECT_EQ(cam.PlayingSessions(), 0);
  rtsp.Send("GET_PARAMETER " + cam.RtspUrl(1) +
            " RTSP/1.0\r\nCSeq: 5\r\nSession: " + session.substr(0, session.find(';')) + "\r\n\r\n");
  EXPECT_EQ(rtsp.ReadRtspReply(3000).rfind("RTSP/1.0 454", 0), 0u);
}
