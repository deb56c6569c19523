// Ven_QORS: the event and PTZ mappings, and devices, live streams and PTZ
// controls against the fake camera on this process's loopback addresses
// (one shared login per camera, port 0 as 80, a refused login retried,
// PTZ commands reaching the camera).
#include "adapters/ven_qors/ven_qors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "adapters/framework/qvthread.h"
#include "outside/adapterhost/adapterhost.h"
#include "outside/fakecamera/fakecamera.h"
#include "adapters/tests/testserver.h"
#include "testing/fakeclock.h"

using namespace std::chrono_literals;
using vyx::adapterhost::RecordingPipeline;

namespace {

using vyx::testing::WaitUntil;

// Records what the host callbacks saw. The online and offline counters are atomics so WaitUntil
// can poll them without taking the mutex.
struct Seen {
  std::mutex m;
  std::vector<std::string> calls;
  std::atomic<int> online{0}, offline{0};
  // Returns the calls collected so far and leaves the list empty. The clear is needed because a
  // moved-from vector has no guaranteed contents.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lk(m);
    auto c = std::move(calls);
    calls.clear();
    return c;
  }
  void Add(std::string s) {
    std::lock_guard<std::mutex> lk(m);
    calls.push_back(std::move(s));
  }
};

void OnState(void* u, CQVVideoDevice*, int) {
  static_cast<Seen*>(u)->Add("online");
  ++static_cast<Seen*>(u)->online;
}
void OnStatus(void* u, CQVVideoDevice*, int reason) {
  static_cast<Seen*>(u)->Add("offline " + std::to_string(reason));
  ++static_cast<Seen*>(u)->offline;
}
// Every event delivered to the device is expected to carry zero in its second integer.
void OnEventCb(void* u, CQVVideoDevice*, int code, int zero, int ch) {
  EXPECT_EQ(zero, 0);
  static_cast<Seen*>(u)->Add("event " + std::to_string(code) + " ch " + std::to_string(ch));
}
void OnAlarmRecord(void* u, CQVVideoDevice*, int ch, const void* info, int len) {
  EXPECT_NE(info, nullptr);
  static_cast<Seen*>(u)->Add("record ch " + std::to_string(ch) + " len " + std::to_string(len));
}

// Port 0 by default; the adapter classes replace it with their default port.
CQVVideoDeviceDesc Desc(const std::string& host, int port = 0) {
  CQVVideoDeviceDesc d;
  d.m_nVendorID = QV_ID_QORS;
  d.m_sHost = host;
  d.m_nPort = port;
  d.m_sUser = "admin";
  d.m_sPassword = "pw";
  return d;
}

// The events go to device 500 through the module's device table, with no camera or login involved.
TEST(VenQorsMapping, CameraEventsBecomeFrameworkEvents) {
  Seen seen;
  auto* dev = new CQVQORSVideoDevice(Desc("127.0.0.1"));
  dev->SetHostCallbacks(&seen, &OnState, &OnStatus, &OnEventCb, &OnAlarmRecord);
  venqors::RegisterDevice(500, dev);
  ALARM_INFO info{};
  struct Case {
    int code;
    int len;
    std::vector<std::string> want;
  };
  // Each code is sent on camera channel 3, which the adapter reports as channel 2. Codes other
  // than 27 and 28 pass only with an info length of 112. Code 1 gives both an event and an alarm
  // record, code 2 gives only the record, and 7, 0 and 25 give nothing.
  const Case cases[] = {
      {1, 112, {"event 6 ch 2", "record ch 2 len 112"}},
      {2, 112, {"record ch 2 len 112"}},
      {3, 112, {"event 10 ch 2"}},
      {3, 111, {}},  // a record of the wrong size carries nothing
      {4, 112, {"event 14 ch 2"}},
      {5, 112, {"event 11 ch 2"}},
      {11, 112, {"event 2 ch 2"}},
      {12, 112, {"event 2 ch 2"}},
      {13, 112, {"event 2 ch 2"}},
      {21, 112, {"event 9 ch 2"}},
      {22, 112, {"event 12 ch 2"}},
      {23, 112, {"event 13 ch 2"}},
      {24, 112, {"event 7 ch 2"}},
      {7, 112, {}},
      {0, 112, {}},
      {25, 112, {}},
      {28, 0, {"offline 0"}},
      {27, 0, {"online"}},
  };
  for (const Case& c : cases) {
    // Passes the info record only when the case has a length, so the 0-length state codes arrive
    // with null info.
    venqors::OnEvent(c.code, 500, 3, c.len ? &info : nullptr, c.len, 0);
    EXPECT_EQ(seen.Take(), c.want) << "code " << c.code << " len " << c.len;
  }
  // The offline code sets m_bOfflineReported and leaves the device offline; the online code clears
  // it again.
  venqors::OnEvent(28, 500, 0, nullptr, 0, 0);
  EXPECT_TRUE(dev->m_bOfflineReported.load());
  EXPECT_FALSE(dev->IsOnline());
  venqors::OnEvent(27, 500, 0, nullptr, 0, 0);
  EXPECT_FALSE(dev->m_bOfflineReported.load());
  EXPECT_TRUE(dev->IsOnline());
  seen.Take();
  // Events for an id with no registered device are dropped, and so are events after
  // UnregisterDevice.
  venqors::OnEvent(3, 501, 3, &info, 112, 0);  // no device under that id
  venqors::UnregisterDevice(500, dev);
  venqors::OnEvent(3, 500, 3, &info, 112, 0);
  EXPECT_TRUE(seen.Take().empty());
  delete dev;
}

TEST(VenQorsMapping, PtzCommandsAndConnectionKey) {
  struct Case {
    int command;
    int type;
    float speed;
    int preset;
  };
  // Moves map to speed 0.6 and preset 0. Command 18 with argument 7 yields type 6, with 7 as both
  // speed and preset. An unmapped command (5) yields all zeros.
  const Case cases[] = {{1, 0, 0.6f, 0}, {2, 1, 0.6f, 0},  {3, 2, 0.6f, 0},  {4, 3, 0.6f, 0},
                        {9, 5, 0.6f, 0}, {10, 4, 0.6f, 0}, {18, 6, 7.0f, 7}, {5, 0, 0.0f, 0}};
  for (const Case& c : cases) {
    auto m = venqors::MapPtzCommand(c.command, 7);
    EXPECT_EQ(m.type, c.type) << c.command;
    EXPECT_FLOAT_EQ(m.speed, c.speed) << c.command;
    EXPECT_EQ(m.preset, c.preset) << c.command;
  }
  // The key joins vendor tag, host, port, user and password with dashes.
  EXPECT_EQ(venqors::ConnectionKey(Desc("10.1.2.3", 80)), "QORS-10.1.2.3-80-admin-pw");
}

// ---- against the fake camera
class VenQorsCamera : public ::testing::Test {
 protected:
  // A fake camera on loopback host 110, sending 176x144 frames in a loop of 10.
  void SetUp() override {
    vyx::fakecam::CameraConfig cfg;
    cfg.address = qvtest::Addr(110);
    cfg.width = 176;
    cfg.height = 144;
    cfg.loopFrames = 10;
    cam = std::make_unique<vyx::fakecam::FakeCamera>(cfg);
    std::string err;
    ASSERT_TRUE(cam->Start(&err)) << err;
  }
  void TearDown() override {
    qv::EndAllAndJoin();
    // Tests lower the reconnect delay, so it is set to 60000 here so that no short delay carries
    // into the next test.
    qv::GetTuning().reconnectDelayMs = 60000;
    cam->Stop();
  }
  std::string host() const { return cam->config().address; }
  std::unique_ptr<vyx::fakecam::FakeCamera> cam;
};

TEST_F(VenQorsCamera, DeviceAndTwoStreamsShareOneLoginUntilTheLastCloses) {
  Seen seen;
  // desc and desc80 produce the same key because the adapters turn port 0 into the default port,
  // so all three objects share one login.
  CQVVideoDeviceDesc desc = Desc(host(), 0);  // port 0 is the camera's port 80
  CQVVideoDeviceDesc desc80 = Desc(host(), 80);
  auto* dev = new CQVQORSVideoDevice(desc);
  dev->SetHostCallbacks(&seen, &OnState, &OnStatus, &OnEventCb, &OnAlarmRecord);
  dev->Start();
  ASSERT_TRUE(WaitUntil([&] { return seen.online >= 1; }, 5000));
  EXPECT_TRUE(dev->IsConnected());

  RecordingPipeline* p1 = RecordingPipeline::Create();
  RecordingPipeline* p2 = RecordingPipeline::Create();
  auto* s1 = new CQVQORSVideoLiveStream(desc, 0, p1, 0, 0);
  auto* s2 = new CQVQORSVideoLiveStream(desc80, 0, p2, 0, 0);
  p1->SetStateSource(s1);
  p2->SetStateSource(s2);
  s1->Start();
  s2->Start();
  ASSERT_TRUE(p1->WaitState(CQVVideoStream::kRunning, 8000));
  ASSERT_TRUE(p2->WaitState(CQVVideoStream::kRunning, 8000));
  ASSERT_TRUE(p1->WaitUnits(3, 5000));
  ASSERT_TRUE(p2->WaitUnits(3, 5000));
  // One login request serves the device and both streams, so the use count is 3.
  EXPECT_EQ(cam->HttpRequests("login").size(), 1u);
  EXPECT_EQ(venqors::UseCount(desc80), 3);

  auto heads = p1->Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].decoderId, QV_ID_QORS);
  // The head is 84 bytes, and its first two bytes, little-endian, hold the width 176.
  ASSERT_EQ(heads[0].bytes.size(), 84u);
  EXPECT_EQ(heads[0].bytes[0] | heads[0].bytes[1] << 8, 176);
  auto unit = p1->Units().front();
  ASSERT_GT(unit.bytes.size(), 16u);
  EXPECT_EQ(unit.flag, FALSE);
  // Each unit begins with a 32-bit little-endian length that counts everything after a 12-byte
  // prefix.
  const uint32_t len = unit.bytes[0] | unit.bytes[1] << 8 | unit.bytes[2] << 16 | unit.bytes[3] << 24;
  EXPECT_EQ(len + 12, unit.bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(unit.bytes.begin() + 12, unit.bytes.begin() + 16),
            (std::vector<uint8_t>{0, 0, 1, 0xB6}));

  // Each Stop drops the shared use count by one, and the login stays in use while any holder is
  // left.
  dev->Stop();
  ASSERT_TRUE(WaitUntil([&] { return venqors::UseCount(desc80) == 2; }, 5000));
  s1->Stop();
  ASSERT_TRUE(p1->WaitEnds(1, 5000));
  ASSERT_TRUE(WaitUntil([&] { return venqors::UseCount(desc80) == 1; }, 5000));
  // The camera still has one notification client, because stream 2 holds the login and keeps
  // receiving units.
  EXPECT_EQ(cam->NotificationClients(), 1);  // still logged in for the last stream
  const size_t later = p2->UnitCount();
  ASSERT_TRUE(p2->WaitUnits(later + 2, 5000));
  s2->Stop();
  ASSERT_TRUE(p2->WaitEnds(1, 5000));
  EXPECT_TRUE(qv::WaitThreadsIdle(5000));
  EXPECT_EQ(venqors::UseCount(desc80), 0);
  EXPECT_TRUE(WaitUntil([&] { return cam->NotificationClients() == 0; }, 5000));
  EXPECT_EQ(p1->RefCount(), 1);
  EXPECT_EQ(p1->States().back(), CQVVideoStream::kStopped);
  p1->Release();
  p2->Release();
}

TEST_F(VenQorsCamera, RefusedLoginIsReportedOfflineAndRetried) {
  // A 200 ms reconnect delay lets at least two refused logins, each reported offline, happen
  // within the 5 s wait.
  qv::GetTuning().reconnectDelayMs = 200;
  cam->SetHttpReply("login", vyx::fakecam::HttpReply::Status(401, "Unauthorized"));
  Seen seen;
  auto* dev = new CQVQORSVideoDevice(Desc(host()));
  dev->SetHostCallbacks(&seen, &OnState, &OnStatus, nullptr, nullptr);
  dev->Start();
  ASSERT_TRUE(WaitUntil([&] { return seen.offline >= 2; }, 5000));
  EXPECT_GE(cam->HttpRequests("login").size(), 2u);
  EXPECT_FALSE(dev->IsConnected());
  // Every call seen is an offline report with reason 0; no online report appears.
  for (const auto& c : seen.Take()) EXPECT_EQ(c, "offline 0");

  // A live stream on that camera fails without holding a login.
  RecordingPipeline* p = RecordingPipeline::Create();
  auto* s = new CQVQORSVideoLiveStream(Desc(host()), 0, p, 0, 0);
  p->SetStateSource(s);
  s->Start();
  // The stream's own login is refused, so it fails before any session opens. It therefore sends no
  // head and no End, and no use count is left.
  ASSERT_TRUE(p->WaitState(CQVVideoStream::kFailed, 5000));
  s->Stop();
  dev->Stop();
  EXPECT_TRUE(qv::WaitThreadsIdle(5000));
  EXPECT_EQ(p->Ends(), 0);
  EXPECT_TRUE(p->Heads().empty());
  EXPECT_EQ(venqors::UseCount(Desc(host(), 80)), 0);
  p->Release();
}

TEST_F(VenQorsCamera, PtzCommandsReachTheCamera) {
  auto* ptz = new CQVQORSVideoPTZ(Desc(host()), 1);
  ptz->PostCommand(18, 5);
  ptz->PostCommand(1, 0);
  ptz->PostCommand(10, 0);
  // Waits for the zoom request, posted last, and then expects the preset and tilt requests to be
  // there already.
  ASSERT_TRUE(WaitUntil([&] { return cam->HttpRequests("ptz_move_zoom").size() == 1; }, 5000));
  auto preset = cam->HttpRequests("ptz_goto_preset");
  ASSERT_EQ(preset.size(), 1u);
  EXPECT_EQ(preset[0].Param("preset"), "5");
  // PTZ channel 1 is sent to the camera as channel_id 2.
  EXPECT_EQ(preset[0].Param("channel_id"), "2");
  auto tilt = cam->HttpRequests("ptz_move_tilt");
  ASSERT_EQ(tilt.size(), 1u);
  EXPECT_EQ(tilt[0].Param("dir"), "0");
  EXPECT_EQ(cam->HttpRequests("ptz_move_zoom")[0].Param("dir"), "1");
  EXPECT_EQ(venqors::UseCount(Desc(host(), 80)), 1);
  ptz->Stop();
  EXPECT_TRUE(qv::WaitThreadsIdle(5000));
  EXPECT_EQ(venqors::UseCount(Desc(host(), 80)), 0);
}

TEST_F(VenQorsCamera, ReopenAfterOfflineAndOnlineKeepsOneLogin) {
  qv::GetTuning().reconnectDelayMs = 100;
  Seen seen;
  const CQVVideoDeviceDesc desc = Desc(host(), 80);
  auto* dev = new CQVQORSVideoDevice(desc);
  dev->SetHostCallbacks(&seen, &OnState, &OnStatus, nullptr, nullptr);
  dev->Start();
  // Waits until the device is logged in, so its NID can be used to inject events directly.
  ASSERT_TRUE(WaitUntil([&] { return dev->NID() > 0; }, 5000));
  // The camera client reports the camera gone and back before the reopen.
  venqors::OnEvent(NOTIFY_DEVICE_OFFLINE, dev->NID(), 0, nullptr, 0, 0);
  // Open returns early while the offline report is pending. After the online event clears it, the
  // reopen finds the login still held and reuses it instead of logging in again.
  venqors::OnEvent(NOTIFY_DEVICE_ONLINE, dev->NID(), 0, nullptr, 0, 0);
  // The worker reports the camera gone, then opens it again.
  ASSERT_TRUE(WaitUntil([&] { return seen.offline >= 1 && seen.online >= 2; }));
  // A single login with a single use shows the reopen did not log in a second time.
  EXPECT_EQ(venqors::UseCount(desc), 1);
  EXPECT_EQ(cam->HttpRequests("login").size(), 1u);
  EXPECT_TRUE(dev->IsOnline());
  dev->Stop();
  EXPECT_TRUE(qv::WaitThreadsIdle(5000));
  EXPECT_EQ(venqors::UseCount(desc), 0);
  EXPECT_TRUE(WaitUntil([&] { return cam->NotificationClients() == 0; }, 5000));
}

TEST_F(VenQorsCamera, SimultaneousFirstConnectsLeaveNoLoginBehind) {
  const CQVVideoDeviceDesc desc = Desc(host(), 80);
  std::vector<CQVQORSVideoPTZ*> ptz;
  // The four PTZ objects connect at the same moment on their own threads and race for the same
  // key.
  for (int i = 0; i < 4; ++i) ptz.push_back(new CQVQORSVideoPTZ(desc, i));
  // The losing logins are given back at once, so only the shared login is left, counted four
  // times.
  ASSERT_TRUE(WaitUntil([&] { return venqors::UseCount(desc) == 4; }, 5000));
  for (auto* p : ptz) p->Stop();
  EXPECT_TRUE(qv::WaitThreadsIdle(5000));
  EXPECT_EQ(venqors::UseCount(desc), 0);
  // Every login made, also one that lost the race, has been given back.
  EXPECT_TRUE(WaitUntil([&] { return cam->NotificationClients() == 0; }, 5000));
}

}  // namespace
