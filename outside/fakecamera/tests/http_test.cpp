// The fake camera's HTTP commands seen from the wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/fakecamera/tests/camerawire.h"
#include "testing/fakeclock.h"

using namespace vyx::fakecam;
using namespace fakecamtest;

// Each request is recorded, queued replies are used before the standing one, and every connection
// is closed after its reply.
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
  // Each case uses a new connection, because the camera closes each one after replying.
  for (const auto& c : cases) {
    Conn conn(addr, 80);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.Send(Request(addr, c.path)));
    std::string reply;
    EXPECT_TRUE(conn.ReadToClose(&reply, 3000)) << c.path;  // closed after replying
    EXPECT_NE(reply.find(c.expectInReply), std::string::npos) << c.path << "\n" << reply;
  }
  // The four requests are recorded in the order they arrived.
  auto all = cam.HttpRequests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].raw, Request(addr, cases[0].path));
  EXPECT_EQ(all[0].opname, "login");
  // Param keeps the percent-encoding, and PercentDecode turns "%26" back into "&".
  EXPECT_EQ(all[0].Param("password"), "p%26w");
  EXPECT_EQ(PercentDecode(all[0].Param("password")), "p&w");
  // The header is found by its lower-case name even though the request spells it "Cookie".
  EXPECT_EQ(all[0].Header("cookie"), "PELMORA_lang=chs");
  ASSERT_EQ(all[3].query.size(), 3u);
  EXPECT_EQ(all[3].query[2], (std::pair<std::string, std::string>{"speed", "0.5"}));
  // Both arm requests are counted by opname, whichever reply each one got.
  EXPECT_EQ(cam.HttpRequests("arm").size(), 2u);
  // No command connection stays open once all replies have closed theirs.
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
    // The 300 ms gap after the split point means the first read returns exactly the first 10
    // bytes.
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
    // The limit of 250 checks the 300 ms delay while leaving room for timer slack.
    EXPECT_GE(NowMs() - t0, 250);
    std::string rest;
    EXPECT_TRUE(conn.ReadToClose(&rest, 3000));
    // The delay plus the hold is 300 + 700 ms, and 900 leaves room for slack.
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
    // The silent connection still counts as an open command connection.
    EXPECT_EQ(cam.OpenCommandConnections(), 1);
  }
  // Stop does not wait for silent connections.
  Conn lingering(addr, 80);
  lingering.Send(Request(addr, "/execute.cgi?opname=arm"));
  // Four requests have now been recorded: login, reset and two arms.
  ASSERT_TRUE(cam.WaitForHttpRequests(4, 2000));
  int64_t t0 = NowMs();
  cam.Stop();
  EXPECT_LT(NowMs() - t0, 4000);  // a wait for the silent client would never end
  std::string rest;
  // Stop closes the lingering connection rather than waiting for its client.
  EXPECT_TRUE(lingering.ReadToClose(&rest, 1000));
  EXPECT_TRUE(Conn(addr, 80).ok() == false);  // refused once stopped
}

TEST(FakeCameraHttp, DripReplyWaitsOnThePacingClockBetweenBytes) {
  vyx::testing::FakeClock clock;  // the drip takes no real time
  FakeCamera cam(Config(6));
  ASSERT_TRUE(cam.Start());
  const std::string addr = cam.config().address;
  const HttpReply reply = HttpReply::Ok("role: admin\r\n");
  cam.SetHttpReply("login", reply);
  Faults f;
  f.dripGapMs = 1000;
  cam.SetFaults(f);
  Conn conn(addr, 80);
  ASSERT_TRUE(conn.Send(Request(addr, "/execute.cgi?opname=login")));
  std::string got;
  EXPECT_TRUE(conn.ReadToClose(&got, 5000));
  EXPECT_EQ(got, reply.bytes);
  // One second between every two bytes.
  const std::vector<int64_t> waits = clock.PacingWaits();
  // A reply of n bytes has n − 1 gaps. The 1000 ms gap is recorded as 1000000, which shows the
  // pacing waits are kept in microseconds.
  EXPECT_EQ(waits, std::vector<int64_t>(reply.bytes.size() - 1, 1000000));
}
