// The fake camera's notification connections seen from the wire.
#include <gtest/gtest.h>

#include <string>

#include "outside/fakecamera/tests/camerawire.h"

using namespace vyx::fakecam;
using namespace fakecamtest;

// The keepalive interval is 1000 ms, so a keepalive should show up inside the 2000 ms read that
// follows the last push.
TEST(FakeCameraNotifications, HeaderAloneThenScriptPushesAndKeepalives) {
  CameraConfig cfg = Config(3);
  cfg.keepaliveMs = 1000;
  FakeCamera cam(cfg);
  const std::string scripted = "notification start:\nnotification: arm\nchannel: 1\nnotification end:\n";
  // The script holds one block, and `scripted` above is the exact text that block should put on
  // the wire.
  cam.SetNotificationScript({{NotificationBlock("arm", {{"channel", "1"}}), 300}});
  ASSERT_TRUE(cam.Start());
  const std::string addr = cfg.address;
  Conn conn(addr, 80);
  conn.Send(Request(addr, "/execute.cgi?opname=get_notifications"));
  std::string header = conn.ReadOnce(2000);
  EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(header.substr(header.size() - 4), "\r\n\r\n");  // nothing but the header
  // This waits until the camera counts the connection as a notification client, so that the push
  // below has a client to reach and returns 1.
  ASSERT_TRUE(cam.WaitForNotificationClients(1, 1000));

  // A push while the script still runs waits for it, in order.
  std::string block = NotificationBlock("tripwire_detection", {{"channel", "2"}, {"rule_name", "3 line"}});
  EXPECT_EQ(cam.PushNotification(block), 1);
  std::string both;
  // Reads return arbitrary chunks, so they are joined until both blocks' lengths have arrived. An
  // empty read ends the loop, so a stalled stream fails the comparison instead of hanging.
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
  // The 1500 ms wait is longer than the 1000 ms keepalive interval, so a timeout here shows that
  // the keepalives stopped. The closed flag is not asked for.
  conn.ReadOnce(1500, nullptr, &timedOut);
  EXPECT_TRUE(timedOut);

  cam.DropNotificationClients();
  bool closed = false;
  conn.ReadOnce(2000, &closed);
  EXPECT_TRUE(closed);
  // One connect and one recorded request show that every push, keepalive and the drop used the
  // same connection.
  EXPECT_EQ(cam.stats().notificationConnects, 1);
  EXPECT_EQ(cam.HttpRequests("get_notifications").size(), 1u);
}

TEST(FakeCameraNotifications, FloodAndGarbageComeBackToBack) {
  FakeCamera cam(Config(7));
  ASSERT_TRUE(cam.Start());
  const std::string addr = cam.config().address;
  struct Case {
    bool flood;
    std::string unit;  // what the stream repeats after the header
  };
  const Case cases[] = {{true, NotificationBlock("keepalive")}, {false, "this line is no notification block\n"}};
  for (const Case& c : cases) {
    Faults f;
    f.notifyFlood = c.flood;
    f.notifyGarbage = !c.flood;
    cam.SetFaults(f);
    Conn conn(addr, 80);
    conn.Send(Request(addr, "/execute.cgi?opname=get_notifications"));
    // A megabyte arrives without a pause or a push: the header, then units.
    std::string stream;
    // This reads 1 << 20 = 1048576 bytes. Each read must bring data within 2000 ms, and an empty
    // part or a "<timeout>" part fails the case at once.
    while (stream.size() < (1u << 20)) {
      std::string part = conn.ReadOnce(2000);
      ASSERT_FALSE(part.empty() || part == "<timeout>") << c.unit;
      stream += part;
    }
    // If no blank line is found, npos + 4 wraps around to 3, which the next assertion rejects.
    const size_t body = stream.find("\r\n\r\n") + 4;
    ASSERT_GT(body, 4u);
    // Whole units are checked from the body's start. A last unit cut off by the final read is left
    // unchecked.
    for (size_t at = body; at + c.unit.size() <= stream.size(); at += c.unit.size())
      ASSERT_EQ(stream.compare(at, c.unit.size(), c.unit), 0) << at;
  }
}
