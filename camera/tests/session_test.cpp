// The camera client against the fake camera on loopback: commands, login,
// notifications, live sessions with their subscribers, watchdog, delayed
// release, faults and load, and the clean end of AIQOR_UnInit. Every test has
// its own loopback address (see Addr).
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/aiqor.h"
#include "camera/aiqorcore.h"
#include "outside/fakecamera/fakecamera.h"
#include "platform/base/bytes.h"
#include "camera/protocol.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

using namespace vyx::fakecam;
using Clock = std::chrono::steady_clock;

namespace {

using vyx::testing::WaitUntil;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Loopback addresses of this process (testing/), so that test processes
// running at once do not meet on the same ports.
std::string Addr(int host) { return vyx::testing::LoopbackAddress(host); }

// Sets one of the client's limits for a test and puts it back afterwards.
// A test that shows a call does not wait for a limit makes the limit a
// minute long: then "well under the limit" leaves half a minute of room.
class ScopedLimit {
 public:
  ScopedLimit(std::atomic<int>& limit, int value) : m_limit(limit), m_saved(limit.exchange(value)) {}
  ~ScopedLimit() { m_limit = m_saved; }
  ScopedLimit(const ScopedLimit&) = delete;
  ScopedLimit& operator=(const ScopedLimit&) = delete;

 private:
  std::atomic<int>& m_limit;
  const int m_saved;
};
constexpr int kLongLimitMs = 60000;
constexpr int kWellUnderLongLimitMs = 30000;

// ---- event sink (Context = index) ----
struct Events {
  std::mutex m;
  std::vector<std::pair<int, int>> list;  // code, channel
  std::vector<ALARM_INFO> infos;
  std::vector<int> ids;
  std::atomic<bool> closed{false};
  std::atomic<int> afterClose{0};
  void clear() {
    std::lock_guard<std::mutex> lk(m);
    list.clear();
    infos.clear();
    ids.clear();
    closed = false;
    afterClose = 0;
  }
  int count(int code) {
    std::lock_guard<std::mutex> lk(m);
    int n = 0;
    for (auto& e : list) n += e.first == code;
    return n;
  }
  std::vector<std::pair<int, int>> alarms() {  // everything but online/offline
    std::lock_guard<std::mutex> lk(m);
    std::vector<std::pair<int, int>> out;
    for (auto& e : list)
      if (e.first < 27) out.push_back(e);
    return out;
  }
};
Events g_events[4];

void OnEvent(int code, int nID, int ch, const ALARM_INFO* info, int len, int ctx) {
  Events& e = g_events[ctx];
  if (e.closed) ++e.afterClose;
  std::lock_guard<std::mutex> lk(e.m);
  e.list.emplace_back(code, ch);
  e.ids.push_back(nID);
  if (code >= 27) {
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(ch, 0);
  } else {
    EXPECT_EQ(len, 112);
    if (info) e.infos.push_back(*info);
  }
}

// ---- frame sink (Context = index) ----
struct Frames {
  std::mutex m;
  std::vector<std::vector<uint8_t>> frames;
  std::atomic<int> count{0};
  std::atomic<int> badRecords{0};
  std::atomic<int> sleepUs{0};
  std::atomic<bool> closed{false};
  std::atomic<int> afterClose{0};
  std::atomic<int> lastNID{0};
  std::atomic<int> lastCh{-1};
  size_t keep = 100000;
  // When set, frames are checked against these in the callback and not kept.
  const std::vector<std::vector<uint8_t>>* verify = nullptr;
  std::atomic<int> badFrames{0};
  void clear() {
    std::lock_guard<std::mutex> lk(m);
    frames.clear();
    count = 0;
    badRecords = 0;
    sleepUs = 0;
    closed = false;
    afterClose = 0;
    keep = 100000;
    verify = nullptr;
    badFrames = 0;
  }
  std::vector<std::vector<uint8_t>> copy() {
    std::lock_guard<std::mutex> lk(m);
    return frames;
  }
};
Frames g_frames[8];

int FrameIndex(const std::vector<uint8_t>& f, const std::vector<std::vector<uint8_t>>& sent);

void OnFrame(int, int nID, int ch, const STREAM_FRAME* f, int len, unsigned sec, unsigned usec, int ctx) {
  Frames& s = g_frames[ctx];
  if (s.closed) ++s.afterClose;
  const uint8_t* rec = reinterpret_cast<const uint8_t*>(f);
  uint32_t n = vyx::ReadLE32(rec);
  if (len < 12 || n != static_cast<uint32_t>(len - 12) || vyx::ReadLE32(rec + 4) != sec ||
      vyx::ReadLE32(rec + 8) != usec || usec % 1000 != 0 || usec >= 1000000 ||
      std::abs(static_cast<long>(sec) - static_cast<long>(time(nullptr))) > 2) {
    ++s.badRecords;
  }
  s.lastNID = nID;
  s.lastCh = ch;
  if (s.verify) {
    const auto& sent = *s.verify;
    uint32_t i = n >= 8 ? vyx::ReadLE32(rec + 16) : 0xFFFFFFFFu;
    if (i >= sent.size() || sent[i].size() != n || std::memcmp(sent[i].data(), rec + 12, n) != 0) ++s.badFrames;
  } else {
    std::lock_guard<std::mutex> lk(s.m);
    if (s.frames.size() < s.keep) s.frames.emplace_back(rec + 12, rec + 12 + n);
  }
  ++s.count;
  if (int us = s.sleepUs.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Frames the camera sends in a loop: each starts with the VOP start code and
// carries its index, so a delivered frame names the frame it must equal.
std::vector<uint8_t> NumberedFrame(uint32_t i, size_t size) {
  std::vector<uint8_t> f(size < 8 ? 8 : size);
  f[0] = 0;
  f[1] = 0;
  f[2] = 1;
  f[3] = 0xB6;
  vyx::WriteLE32(f.data() + 4, i);
  for (size_t k = 8; k < f.size(); ++k) f[k] = static_cast<uint8_t>(i * 7 + k);
  return f;
}
std::vector<std::vector<uint8_t>> NumberedFrames(int count, size_t minSize, size_t spread) {
  std::vector<std::vector<uint8_t>> v;
  for (int i = 0; i < count; ++i) v.push_back(NumberedFrame(static_cast<uint32_t>(i), minSize + (i * 3571u) % spread));
  return v;
}
// Index of a delivered numbered frame, or -1 when it is not byte-exact.
int FrameIndex(const std::vector<uint8_t>& f, const std::vector<std::vector<uint8_t>>& sent) {
  if (f.size() < 8) return -1;
  uint32_t i = vyx::ReadLE32(f.data() + 4);
  if (i >= sent.size() || sent[i] != f) return -1;
  return static_cast<int>(i);
}

// Waits until the wall clock is early in a second.
// Early in a second of the clock the client stamps releases with. time() reads
// a coarse clock that can still show the previous second just after the
// boundary, so keep a margin and check time() itself.
void AtStartOfSecond() {
  for (;;) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_nsec >= 20000000 && ts.tv_nsec < 200000000 && time(nullptr) == ts.tv_sec) return;
    long wait = ts.tv_nsec < 20000000 ? 20000000 - ts.tv_nsec : 1000000000 - ts.tv_nsec + 20000000;
    std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
}

int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0);  // the directory's own descriptor
}

// Waits until this process is back to these many threads and descriptors:
// the camera's side of closed connections may take a moment to wind down.
void ExpectThreadsAndDescriptors(int threads, int descriptors) {
  EXPECT_TRUE(WaitUntil([&] { return vyx::testing::ThreadCount() == threads; }))
      << vyx::testing::ThreadCount() << " threads, " << threads << " expected";
  EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/fd") == descriptors; }))
      << CountEntries("/proc/self/fd") << " descriptors, " << descriptors << " expected";
}

long RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

struct CameraVariant;

class AiqorNet : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& e : g_events) e.clear();
    for (auto& f : g_frames) f.clear();
    AIQOR_Init();
  }
  void TearDown() override { AIQOR_UnInit(); }

  // The fake-camera table below, each row on its own address from host on.
  void PlayEachVariant(const std::vector<CameraVariant>& variants, int host);

  std::unique_ptr<FakeCamera> Camera(int host, std::function<void(CameraConfig&)> tune = {}) {
    CameraConfig c;
    c.address = Addr(host);
    c.keepaliveMs = 0;
    if (tune) tune(c);
    auto cam = std::make_unique<FakeCamera>(c);
    std::string err;
    // A port of an earlier run may still be held for a moment.
    bool started = false;
    for (int i = 0; i < 200 && !(started = cam->Start(&err)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!started) {
      ADD_FAILURE() << "fake camera on " << c.address << ": " << err;
      return nullptr;
    }
    return cam;
  }
};

std::vector<std::string> CommandTargets(const FakeCamera& cam) {
  std::vector<std::string> out;
  for (const auto& r : cam.HttpRequests())
    if (r.opname != "get_notifications") out.push_back(r.target);
  return out;
}

}  // namespace

TEST_F(AiqorNet, CommandsReachTheCameraByteExact) {
  auto cam = Camera(1);
  ASSERT_TRUE(cam);
  const std::string a = Addr(1);
  int id = AIQOR_Connect(a.c_str(), 8000, "ad min", "p&w=1\r\nX: y", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(cam->WaitForNotificationClients(1, vyx::testing::kWaitBoundMs));
  EXPECT_EQ(AIQOR_StartAlarmChan(id, 1, 1, 0), 1);
  EXPECT_EQ(AIQOR_StartAlarmChan(id, 1, 0, 0), 1);
  EXPECT_EQ(AIQOR_SetAlarmWave(id, 1, 500, 1), 1);
  AIQOR_PTZ_Set_manual_tracking(id, 2, 0);
  for (int type = 0; type <= 7; ++type) AIQOR_PTZ_move(id, 2, type, type == 1 ? 1.0f : 0.5f, 4);
  AIQOR_PTZ_Start_Track(id, 2, 0.5f, 0.6f);
  AIQOR_PTZ_Stop_Track(id, 2);
  const std::string mt = "/execute.cgi?opname=ptz_set_manual_tracking&channel_id=2&enable=1";
  const std::vector<std::string> want = {
      "/execute.cgi?opname=login&password=p%26w%3D1%0D%0AX%3A%20y&user_name=ad%20min",
      "/execute.cgi?opname=arm&channel_id=1",
      "/execute.cgi?opname=disarm&channel_id=1",
      "/execute.cgi?opname=setintrusionupdatemode&channel_id=1&enable=1&time_between_updates=500",
      "/execute.cgi?opname=ptz_set_manual_tracking&channel_id=2&enable=0",
      mt,
      "/execute.cgi?opname=ptz_move_tilt&channel_id=2&dir=0&speed=0.5",
      mt,
      "/execute.cgi?opname=ptz_move_tilt&channel_id=2&dir=1&speed=1",
      mt,
      "/execute.cgi?opname=ptz_move_pan&channel_id=2&dir=1&speed=0.5",
      mt,
      "/execute.cgi?opname=ptz_move_pan&channel_id=2&dir=0&speed=0.5",
      mt,
      "/execute.cgi?opname=ptz_move_zoom&channel_id=2&dir=1&speed=0.5",
      mt,
      "/execute.cgi?opname=ptz_move_zoom&channel_id=2&dir=0&speed=0.5",
      mt,
      "/execute.cgi?opname=ptz_goto_preset&channel_id=2&preset=4",
      mt,  // type 7: only the tracking command
      mt,
      "/execute.cgi?opname=ptz_start_track&channel_id=2&x=0.5&y=0.6",
      "/execute.cgi?opname=ptz_stop_track&channel_id=2",
  };
  EXPECT_EQ(CommandTargets(*cam), want);
  auto reqs = cam->HttpRequests("arm");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].raw, aiqor::HttpGet("/execute.cgi?opname=arm&channel_id=1", a));
  EXPECT_EQ(cam->HttpRequests("login")[0].Header("Host"), a);

  // Reset sends its request and returns although the camera holds the line.
  HttpReply hold;
  hold.silent = true;
  cam->SetHttpReply("reset", hold);
  {
    ScopedLimit replyLimit(aiqor::GetTuning().ioTimeoutMs, kLongLimitMs);
    int64_t t0 = NowMs();
    AIQOR_Reset(id);
    EXPECT_LT(NowMs() - t0, kWellUnderLongLimitMs);  // it did not wait for a reply
  }
  EXPECT_TRUE(cam->WaitForHttpRequests(want.size() + 2, vyx::testing::kWaitBoundMs));  // + notifications + reset
  EXPECT_EQ(cam->HttpRequests("reset").size(), 1u);

  // Without a display the setup page shows nothing and returns at once.
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  int64_t t0 = NowMs();
  AIQOR_Setup(id);
  EXPECT_LT(NowMs() - t0, kWellUnderLongLimitMs);  // a page waiting for a display would never return
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

TEST_F(AiqorNet, ResultsForUnknownDevices) {
  STREAM_HEAD h;
  EXPECT_EQ(AIQOR_SetAlarmWave(77, 1, 500, 1), 1);
  EXPECT_EQ(AIQOR_StartAlarmChan(77, 1, 1, 0), -1);
  EXPECT_EQ(AIQOR_GetHeadStream(77, 1, &h), -1);
  EXPECT_EQ(AIQOR_OpenStream(77, 1, OnFrame, 0), -1);
  EXPECT_EQ(AIQOR_CloseStream(77, 1, 1), 0);
  EXPECT_EQ(AIQOR_DisConnect(77), -1);
  int err = 5;
  EXPECT_EQ(AIQOR_GetLastError(&err), &err);
  EXPECT_EQ(err, 0);
  AIQOR_PTZ_move(77, 1, 0, 1.0f, 0);  // nothing happens
  AIQOR_Setup(77);
}

TEST_F(AiqorNet, LoginRulesAndHandles) {
  auto cam = Camera(2);
  ASSERT_TRUE(cam);
  const std::string a = Addr(2);
  HttpReply inHeader;
  inHeader.bytes = "HTTP/1.1 200 OK\r\nX-User-role: admin\r\nConnection: close\r\n\r\n";
  cam->QueueHttpReply("login", inHeader);
  cam->QueueHttpReply("login", HttpReply::Ok("user=x;role=viewer"));
  cam->QueueHttpReply("login", HttpReply::Ok("denied"));
  cam->QueueHttpReply("login", HttpReply::Status(401, "Unauthorized", "no"));
  EXPECT_EQ(AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0), 1);
  EXPECT_EQ(AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0), 2);
  ASSERT_TRUE(cam->WaitForNotificationConnects(2, vyx::testing::kWaitBoundMs));
  int connects = cam->stats().notificationConnects;
  EXPECT_EQ(AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0), -1);
  EXPECT_EQ(AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0), -1);

  // Lowest free handle, reused after a disconnect.
  EXPECT_EQ(AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0), 3);
  // Its notification connection is the only one since the failed logins: a
  // thread they had started would have connected before it.
  ASSERT_TRUE(cam->WaitForNotificationConnects(connects + 1, vyx::testing::kWaitBoundMs));
  EXPECT_EQ(cam->stats().notificationConnects, connects + 1) << "a failed login started notifications";
  EXPECT_EQ(AIQOR_DisConnect(2), 0);
  EXPECT_EQ(AIQOR_DisConnect(2), -1);
  EXPECT_EQ(AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0), 2);
  EXPECT_EQ(AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0), 4);

  // Nothing listens there: refused at once, not after the connect limit.
  ScopedLimit connectLimit(aiqor::GetTuning().ioTimeoutMs, kLongLimitMs);
  int64_t t0 = NowMs();
  EXPECT_EQ(AIQOR_Connect(Addr(250).c_str(), 80, "u", "p", OnEvent, 0), -1);
  EXPECT_LT(NowMs() - t0, kWellUnderLongLimitMs);
}

TEST_F(AiqorNet, NotificationsReachTheCallback) {
  // A block in the same write as the HTTP header is not lost.
  auto cam = Camera(3);
  ASSERT_TRUE(cam);
  cam->SetNotificationHeader("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" +
                             NotificationBlock("arm", {{"channel", "4"}}));
  int id = AIQOR_Connect(Addr(3).c_str(), 80, "u", "p", OnEvent, 1);
  ASSERT_EQ(id, 1);
  Events& ev = g_events[1];
  ASSERT_TRUE(WaitUntil([&] { return ev.alarms().size() == 1; }, 3000));
  EXPECT_EQ(ev.count(27), 1);
  EXPECT_EQ(ev.alarms()[0], std::make_pair(8, 4));

  // Split writes, an unknown block between known ones, missing keys.
  Faults f;
  f.splitBytes = 7;
  f.splitGapMs = 2;
  cam->SetFaults(f);
  cam->PushNotification(NotificationBlock("tripwire_detection", {{"channel", "2"}, {"rule_name", "3 gate"}}) +
                        NotificationBlock("meteor_strike", {{"channel", "9"}}) + NotificationBlock("keepalive"));
  ASSERT_TRUE(WaitUntil([&] { return ev.alarms().size() == 3; }, 5000));
  std::vector<std::pair<int, int>> want = {{8, 4}, {22, 2}, {0, -1}};
  EXPECT_EQ(ev.alarms(), want);
  {
    std::lock_guard<std::mutex> lk(ev.m);
    ASSERT_EQ(ev.infos.size(), 3u);
    const ALARM_INFO& t = ev.infos[1];
    EXPECT_STREQ(t.host, Addr(3).c_str());
    EXPECT_EQ(t.rule, 3);
    EXPECT_EQ(t.object_id, -1);
    EXPECT_DOUBLE_EQ(t.range, -1.0);
    for (int nid : ev.ids) EXPECT_EQ(nid, id);
  }
  EXPECT_EQ(ev.count(28), 0) << "a split block must not take the device offline";
  cam->SetFaults(Faults{});

  // Nothing reaches the callback once AIQOR_DisConnect has returned, even
  // with blocks arriving all the time.
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    while (!stop) {
      cam->PushNotification(NotificationBlock("keepalive"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return ev.alarms().size() > 20; }, 5000));
  EXPECT_EQ(AIQOR_DisConnect(id), 0);
  ev.closed = true;
  // Blocks keep coming until the camera sees the connection closed: the
  // notification thread is past its last read.
  EXPECT_TRUE(cam->WaitForNotificationClients(0, vyx::testing::kWaitBoundMs));
  stop = true;
  pusher.join();
  EXPECT_EQ(ev.afterClose.load(), 0);
  EXPECT_EQ(ev.count(28), 0);
}

TEST_F(AiqorNet, ReadThatBeginsNoBlockFromTheFifthOnReconnects) {
  auto cam = Camera(11);
  ASSERT_TRUE(cam);
  // The header carries a block, so its read is seen as an event: pushes made
  // after it can neither be lost nor arrive together with the header.
  cam->SetNotificationHeader("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + NotificationBlock("keepalive"));
  ASSERT_EQ(AIQOR_Connect(Addr(11).c_str(), 80, "u", "p", OnEvent, 1), 1);
  Events& ev = g_events[1];
  ASSERT_TRUE(WaitUntil([&] { return ev.count(27) == 1 && ev.count(0) == 1; }, 3000));
  // Reads 2 to 4 (the header was the first), each a write of its own.
  for (int i = 0; i < 3; ++i) {
    ASSERT_GE(cam->PushNotification(NotificationBlock("keepalive")), 1);
    ASSERT_TRUE(WaitUntil([&] { return ev.count(0) == i + 2; }, 2000));
  }
  ASSERT_GE(cam->PushNotification("HTTP/1.1 500 Internal Error\r\n\r\n"), 1);
  ASSERT_TRUE(WaitUntil([&] { return ev.count(28) == 1 && ev.count(27) == 2; }, 3000));
  ASSERT_TRUE(cam->WaitForNotificationConnects(2, vyx::testing::kWaitBoundMs));
  ASSERT_TRUE(WaitUntil([&] { return ev.count(0) == 5; }, 3000));  // the new connection's header
  ASSERT_GE(cam->PushNotification(NotificationBlock("disarm", {{"channel", "1"}})), 1);
  EXPECT_TRUE(WaitUntil([&] { return ev.count(9) == 1; }, 2000)) << "no events after the reconnect";
}

TEST_F(AiqorNet, SilentCameraGoesOfflineAfterTwentySecondsAndComesBack) {
  auto cam = Camera(4);
  ASSERT_TRUE(cam);
  Faults f;
  f.notifySilent = true;
  cam->SetFaults(f);
  ASSERT_EQ(AIQOR_Connect(Addr(4).c_str(), 80, "u", "p", OnEvent, 2), 1);
  Events& ev = g_events[2];
  ASSERT_TRUE(WaitUntil([&] { return ev.count(27) == 1; }, 3000));
  int64_t t0 = NowMs();
  // The wait gives the same room as the bound below, not less.
  ASSERT_TRUE(WaitUntil([&] { return ev.count(28) == 1; }, 30000));
  int64_t took = NowMs() - t0;
  EXPECT_GE(took, 19000);
  EXPECT_LE(took, 30000);  // room for a loaded machine; a client that never notices fails
  EXPECT_TRUE(WaitUntil([&] { return ev.count(27) == 2; }, 3000)) << "no reconnect after going offline";
}

TEST_F(AiqorNet, SessionDeliversWholeFramesToEverySubscriber) {
  auto cam = Camera(5);
  ASSERT_TRUE(cam);
  const auto sent = NumberedFrames(400, 200, 9000);
  cam->SetFrames(sent);
  cam->SetFrameRate(100);
  const std::string a = Addr(5);
  int id = AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }, 3000));

  STREAM_HEAD h;
  EXPECT_EQ(AIQOR_GetHeadStream(id, 1, &h), 0);  // no session yet
  int s1 = AIQOR_OpenStream(id, 1, OnFrame, 1);
  int s2 = AIQOR_OpenStream(id, 1, OnFrame, 2);
  EXPECT_EQ(s1, 1);
  EXPECT_EQ(s2, 2);
  ASSERT_EQ(AIQOR_GetHeadStream(id, 1, &h), 1);
  EXPECT_EQ(h.width, cam->config().width);
  EXPECT_EQ(h.height, cam->config().height);
  EXPECT_EQ(h.framerate, 100);
  std::vector<uint8_t> cfg = cam->ConfigBytes();
  size_t n = cfg.size() < 60 ? cfg.size() : 60;
  EXPECT_EQ(h.configLength, 58);
  EXPECT_EQ(std::vector<uint8_t>(h.config, h.config + n), std::vector<uint8_t>(cfg.begin(), cfg.begin() + n));

  // A few empty datagrams (anyone can send them) do not end the reception.
  ASSERT_TRUE(WaitUntil([] { return g_frames[2].count > 20; }, 5000));
  for (int i = 0; i < 5; ++i) cam->SendRawDatagram({});
  int before = g_frames[2].count;
  ASSERT_TRUE(WaitUntil([&] { return g_frames[2].count > before + 20; }, 5000));

  // Both subscribers saw the same frames, byte-exact, in order, none missing.
  int c2 = AIQOR_CloseStream(id, 1, s2);
  EXPECT_EQ(c2, 1);
  g_frames[2].closed = true;
  auto f1 = g_frames[1].copy();
  auto f2 = g_frames[2].copy();
  ASSERT_GT(f2.size(), 40u);
  int first = FrameIndex(f2[0], sent);
  ASSERT_GE(first, 0);
  size_t off = 0;
  while (off < f1.size() && FrameIndex(f1[off], sent) != first) ++off;
  ASSERT_LT(off, f1.size());
  for (size_t i = 0; i < f2.size(); ++i) {
    ASSERT_LT(off + i, f1.size());
    EXPECT_EQ(f1[off + i], f2[i]) << i;
    EXPECT_EQ(FrameIndex(f2[i], sent), static_cast<int>((first + i) % sent.size())) << i;
  }
  EXPECT_EQ(g_frames[1].badRecords.load(), 0);
  EXPECT_EQ(g_frames[1].lastNID.load(), id);
  EXPECT_EQ(g_frames[1].lastCh.load(), 1);

  // A second device on the same address shares the session (and its nID).
  int id2 = AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id2, 2);
  int s3 = AIQOR_OpenStream(id2, 1, OnFrame, 3);
  EXPECT_EQ(s3, 2);  // lowest free subscriber number of that session
  ASSERT_TRUE(WaitUntil([] { return g_frames[3].count > 3; }, 3000));
  EXPECT_EQ(g_frames[3].lastNID.load(), id);
  EXPECT_EQ(AIQOR_CloseStream(id2, 1, 999), 1);  // unknown subscriber of a known session
  EXPECT_EQ(AIQOR_CloseStream(id2, 1, s3), 1);
  g_frames[3].closed = true;

  // Closing the last subscriber and reopening within the release delay keeps
  // the session: no second DESCRIBE. The delay runs to the worker's first look
  // in a later second of the clock, so the close is made early in a second.
  AtStartOfSecond();
  EXPECT_EQ(AIQOR_CloseStream(id, 1, s1), 1);
  g_frames[1].closed = true;
  int s4 = AIQOR_OpenStream(id, 1, OnFrame, 4);
  EXPECT_GE(s4, 1);
  ASSERT_TRUE(WaitUntil([] { return g_frames[4].count > 3; }, 3000));
  EXPECT_EQ(cam->RtspRequests("DESCRIBE").size(), 1u);
  EXPECT_EQ(cam->RtspRequests("TEARDOWN").size(), 0u);

  // TEARDOWN about one to one and a half seconds after a close early in a second.
  AtStartOfSecond();
  int64_t t0 = NowMs();
  EXPECT_EQ(AIQOR_CloseStream(id, 1, 0), 1);
  g_frames[4].closed = true;
  ASSERT_TRUE(cam->WaitForRtspRequests("TEARDOWN", 1, vyx::testing::kWaitBoundMs));
  int64_t took = NowMs() - t0;
  EXPECT_GE(took, 600);
  EXPECT_LE(took, 6000);  // room for a loaded machine; a session never released fails
  EXPECT_EQ(AIQOR_GetHeadStream(id, 1, &h), 0);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(g_frames[k].afterClose.load(), 0) << "frame after close, sink " << k;
}

TEST_F(AiqorNet, WatchdogRestartsTheStreamAfterACameraRestart) {
  auto cam = Camera(6);
  ASSERT_TRUE(cam);
  cam->SetFrames(NumberedFrames(50, 500, 3000));
  cam->SetFrameRate(50);
  int id = AIQOR_Connect(Addr(6).c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }, 3000));
  ASSERT_GE(AIQOR_OpenStream(id, 1, OnFrame, 1), 1);
  ASSERT_TRUE(WaitUntil([] { return g_frames[1].count > 10; }, 3000));
  // The restarted camera forgets the session; its video, if any, comes from
  // another source. The watchdog notices within 6 to 8 seconds.
  ASSERT_TRUE(cam->Restart(100));
  cam->ClearRtspRequests();
  int64_t t0 = NowMs();
  ASSERT_TRUE(cam->WaitForRtspRequests("DESCRIBE", 1, vyx::testing::kWaitBoundMs));
  int64_t took = NowMs() - t0;
  EXPECT_GE(took, 4000);
  EXPECT_LE(took, 15000);  // room for a loaded machine
  int before = g_frames[1].count;
  EXPECT_TRUE(WaitUntil([&] { return g_frames[1].count > before + 10; }, 4000)) << "frames did not resume";
  STREAM_HEAD h;
  EXPECT_EQ(AIQOR_GetHeadStream(id, 1, &h), 1);  // started all the while
}

TEST_F(AiqorNet, LoadAndFaultsOnLoopback) {
  auto cam = Camera(7);
  ASSERT_TRUE(cam);
  // 20 kB frames at 100 frames/s: 16 Mbit/s. Static: the sinks check against
  // them until AIQOR_UnInit in TearDown.
  static const auto sent = NumberedFrames(300, 18000, 4000);
  cam->SetFrames(sent);
  cam->SetFrameRate(100);
  int id = AIQOR_Connect(Addr(7).c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }, 3000));
  g_frames[1].verify = &sent;
  g_frames[2].verify = &sent;
  g_frames[2].sleepUs = 3000;  // a slow subscriber
  ASSERT_GE(AIQOR_OpenStream(id, 1, OnFrame, 1), 1);
  ASSERT_GE(AIQOR_OpenStream(id, 1, OnFrame, 2), 1);
  ASSERT_TRUE(WaitUntil([] { return g_frames[1].count > 50; }, 3000));
  long rss0 = RssKb();

  Faults f;
  f.dropEvery = 97;
  f.reorderEvery = 89;
  f.duplicateEvery = 83;
  f.foreignSsrcEvery = 3;
  f.foreignSsrcCount = 4;
  f.emptyDatagramEvery = 7;
  f.shortDatagramEvery = 11;
  f.oversizePacketEvery = 13;
  f.oversizeFrameEvery = 17;
  cam->SetFaults(f);
  const int c0 = g_frames[1].count;
  // 250 frames go out with the faults (two and a half seconds of video), and
  // whole frames still pass between them.
  ASSERT_TRUE(cam->WaitForFramesSent(cam->stats().framesSent + 250, vyx::testing::kWaitBoundMs));
  EXPECT_TRUE(WaitUntil([&] { return g_frames[1].count > c0 + 50; }))
      << "whole frames still pass between the faults: " << g_frames[1].count - c0;
  cam->SetFaults(Faults{});
  int c1 = g_frames[1].count;
  ASSERT_TRUE(WaitUntil([&] { return g_frames[1].count > c1 + 100; }, 5000)) << "frames did not resume";

  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(g_frames[k].badFrames.load(), 0) << "sink " << k << ": damaged or foreign frames delivered";
    EXPECT_EQ(g_frames[k].badRecords.load(), 0);
  }
  EXPECT_LT(RssKb() - rss0, 32 * 1024) << "memory grew";
}

TEST_F(AiqorNet, UnInitEndsEveryThreadAndSocketAndInitServesAgain) {
  // UnInit must wake every wait rather than sit one out.
  ScopedLimit ioLimit(aiqor::GetTuning().ioTimeoutMs, kLongLimitMs);
  ScopedLimit retryPause(aiqor::GetTuning().notifyRetryMs, kLongLimitMs);
  ScopedLimit restartPause(aiqor::GetTuning().restartRetryMs, kLongLimitMs);
  auto cam = Camera(8);
  ASSERT_TRUE(cam);
  cam->SetFrameRate(50);
  const std::string a = Addr(8);
  int tasks0 = vyx::testing::ThreadCount();
  int fds0 = CountEntries("/proc/self/fd");
  int id1 = AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0);
  int id2 = AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id1, 1);
  ASSERT_EQ(id2, 2);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 2; }, 3000));
  ASSERT_GE(AIQOR_OpenStream(id1, 1, OnFrame, 1), 1);
  ASSERT_GE(AIQOR_OpenStream(id2, 2, OnFrame, 2), 1);
  ASSERT_GE(AIQOR_OpenStream(id2, 3, OnFrame, 3), 1);
  ASSERT_EQ(AIQOR_CloseStream(id2, 3, 0), 1);  // waiting for release
  ASSERT_TRUE(WaitUntil([] { return g_frames[1].count > 5 && g_frames[2].count > 5; }, 3000));
  EXPECT_GT(vyx::testing::ThreadCount(), tasks0);

  int64_t t0 = NowMs();
  AIQOR_UnInit();
  EXPECT_LT(NowMs() - t0, kWellUnderLongLimitMs);
  g_frames[1].closed = g_frames[2].closed = true;
  // The release worker started at load is gone too.
  ExpectThreadsAndDescriptors(tasks0 - 1, fds0);
  // No thread of the client is left to call a sink.
  EXPECT_EQ(g_frames[1].afterClose + g_frames[2].afterClose, 0);

  // A new Init serves again, with a release worker that frees closed sessions.
  AIQOR_Init();
  cam->ClearRtspRequests();
  int id = AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 3; }, 3000));
  int s = AIQOR_OpenStream(id, 1, OnFrame, 4);
  ASSERT_GE(s, 1);
  ASSERT_EQ(AIQOR_CloseStream(id, 1, s), 1);
  EXPECT_TRUE(cam->WaitForRtspRequests("TEARDOWN", 1, vyx::testing::kWaitBoundMs)) << "closed session never released";
}

TEST_F(AiqorNet, EighteenthOpenInProgressIsTurnedAway) {
  auto cam = Camera(12);
  ASSERT_TRUE(cam);
  Faults silent;
  silent.rtspSilent = true;
  cam->SetFaults(silent);
  int id = AIQOR_Connect(cam->config().address.c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }, 3000));
  // 17 opens of new sessions wait behind the first one's unanswered DESCRIBE.
  std::vector<std::thread> opens;
  std::atomic<int> results[17];
  for (int i = 0; i < 17; ++i) {
    results[i] = 0;
    opens.emplace_back([&, i] { results[i] = AIQOR_OpenStream(id, 1 + i, OnFrame, 1); });
  }
  ASSERT_TRUE(WaitUntil([] { return aiqor::OpensInProgress() == 17; })) << aiqor::OpensInProgress();
  {
    // The refused open sleeps 0 to 4 whole seconds first: the wait it asks for.
    vyx::testing::FakeClock clock;
    EXPECT_EQ(AIQOR_OpenStream(id, 99, OnFrame, 1), -5);
    const std::vector<int64_t> waits = clock.WaitsOf(std::this_thread::get_id());
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_LE(waits[0], 4000000);
    EXPECT_EQ(waits[0] % 1000000, 0) << "sleeps whole seconds";
  }
  cam->SetFaults(Faults{});
  for (auto& t : opens) t.join();
  int opened = 0;
  for (auto& r : results) opened += r.load() >= 1;
  EXPECT_GE(opened, 15);  // the one that met the silence (or two) fail with -4
}

TEST(AiqorOffline, NewSessionOfAnOfflineDeviceIsRefused) {
  // A camera that answers the login and then refuses every connection: the
  // device never comes online.
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(80);
  inet_pton(AF_INET, Addr(10).c_str(), &sa.sin_addr);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0) << strerror(errno);
  ASSERT_EQ(listen(ls, 1), 0);
  std::thread server([ls] {
    int c = accept(ls, nullptr, nullptr);
    close(ls);
    char buf[2048];
    recv(c, buf, sizeof(buf), 0);
    const char reply[] = "HTTP/1.1 200 OK\r\n\r\nrole: admin\r\n";
    send(c, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
    close(c);
  });
  ScopedLimit retryPause(aiqor::GetTuning().notifyRetryMs, kLongLimitMs);
  AIQOR_Init();
  int id = AIQOR_Connect(Addr(10).c_str(), 80, "u", "p", OnEvent, 3);
  server.join();
  ASSERT_EQ(id, 1);
  // Refused, the notification thread goes into its retry pause.
  ASSERT_TRUE(WaitUntil([&] { return aiqor::FailedNotificationConnects(id) >= 1; }));
  EXPECT_EQ(AIQOR_OpenStream(id, 1, OnFrame, 5), -2);
  EXPECT_EQ(g_events[3].count(27), 0);
  int64_t t0 = NowMs();
  AIQOR_UnInit();  // ends the notification thread in its retry pause
  EXPECT_LT(NowMs() - t0, kWellUnderLongLimitMs);
}

TEST_F(AiqorNet, OpenCloseAndConnectRaces) {
  auto cam = Camera(9);
  ASSERT_TRUE(cam);
  cam->SetFrames(NumberedFrames(20, 100, 500));
  cam->SetFrameRate(200);
  const std::string a = Addr(9);
  int id = AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }, 3000));
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::atomic<int> connects{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      int ch = 1 + t % 2;
      while (!stop) {
        int s = AIQOR_OpenStream(id, ch, OnFrame, 5 + t % 3);
        if (s > 0) {
          ++opened;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          AIQOR_CloseStream(id, ch, s);
        }
        STREAM_HEAD h;
        AIQOR_GetHeadStream(id, ch, &h);
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      int d = AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0);
      if (d > 0) AIQOR_DisConnect(d);
      ++connects;
    }
  });
  // The races run for a number of rounds, however fast the machine is.
  EXPECT_TRUE(WaitUntil([&] { return opened > 100 && connects > 30; }))
      << opened << " opens, " << connects << " connects";
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_GT(opened.load(), 10);
  EXPECT_LE(cam->RtspRequests("DESCRIBE").size(), 4u) << "sessions were not kept between close and reopen";
}

// ---- cameras that dawdle, flood, babble or are spoofed ----

namespace {

// Runs a call on a thread of its own; true when it returned within the wait
// bound of WaitUntil. The thread is joined either way.
bool Returns(const std::function<void()>& call) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    call();
    done = true;
  });
  const bool returned = WaitUntil([&] { return done.load(); });
  t.join();
  return returned;
}

// A camera that drips its replies a byte a second, on the test's clock: the
// drip takes no real time, so a client that renews its limit with every byte
// gets the whole reply.
Faults Dripping() {
  Faults f;
  f.dripGapMs = 1000;
  return f;
}

}  // namespace

TEST_F(AiqorNet, DrippingRtspReplyFailsTheOpenAtTheLimit) {
  vyx::testing::FakeClock clock;  // before the camera, whose drips wait on it
  auto cam = Camera(13);
  ASSERT_TRUE(cam);
  int id = AIQOR_Connect(Addr(13).c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }));
  // The client is online once its request is out, which may be before the
  // camera took the connection: its header, dripped too, would move the
  // test's clock past every limit of the open meanwhile.
  ASSERT_TRUE(cam->WaitForNotificationClients(1, vyx::testing::kWaitBoundMs));
  cam->SetFaults(Dripping());
  EXPECT_EQ(AIQOR_OpenStream(id, 1, OnFrame, 1), -4);
  EXPECT_EQ(cam->RtspRequests("DESCRIBE").size(), 1u);
  EXPECT_EQ(cam->RtspRequests("SETUP").size(), 0u) << "the dripped reply was taken whole";
  STREAM_HEAD h;
  EXPECT_EQ(AIQOR_GetHeadStream(id, 1, &h), 0);
  EXPECT_EQ(AIQOR_DisConnect(id), 0);
}

TEST_F(AiqorNet, DrippingLoginReplyFailsAtTheLimit) {
  vyx::testing::FakeClock clock;
  auto cam = Camera(14);
  ASSERT_TRUE(cam);
  cam->SetFaults(Dripping());
  // "role" comes long after the first five bytes.
  EXPECT_EQ(AIQOR_Connect(Addr(14).c_str(), 80, "u", "p", OnEvent, 0), -1);
  EXPECT_EQ(cam->HttpRequests("login").size(), 1u);
  EXPECT_EQ(cam->stats().notificationConnects, 0);
}

TEST_F(AiqorNet, DisConnectAndUnInitWakeAnExchangeThatHoldsTheModuleLock) {
  // With a minute-long limit, only a wake ends these calls within the bound
  // of WaitUntil.
  ScopedLimit ioLimit(aiqor::GetTuning().ioTimeoutMs, kLongLimitMs);
  auto cam = Camera(15);
  ASSERT_TRUE(cam);
  HttpReply silent;
  silent.silent = true;
  cam->SetHttpReply("arm", silent);
  int id = AIQOR_Connect(Addr(15).c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }));

  std::atomic<int> armed{0};
  std::thread command([&] { armed = AIQOR_StartAlarmChan(id, 1, 1, 0); });
  ASSERT_TRUE(cam->WaitForHttpRequests(3, vyx::testing::kWaitBoundMs));  // login, notifications, arm
  int disconnected = 99;
  EXPECT_TRUE(Returns([&] { disconnected = AIQOR_DisConnect(id); }));
  EXPECT_EQ(disconnected, 0);
  command.join();
  EXPECT_EQ(armed.load(), 1);  // issued, whatever the camera made of it

  Faults f;
  f.rtspSilent = true;
  cam->SetFaults(f);
  id = AIQOR_Connect(Addr(15).c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 2; }));
  std::atomic<int> opened{0};
  std::atomic<bool> openReturned{false};
  std::thread open([&] {
    opened = AIQOR_OpenStream(id, 1, OnFrame, 1);
    openReturned = true;
  });
  ASSERT_TRUE(cam->WaitForRtspRequests("DESCRIBE", 1, vyx::testing::kWaitBoundMs));
  EXPECT_TRUE(Returns([] { AIQOR_UnInit(); }));
  EXPECT_TRUE(WaitUntil([&] { return openReturned.load(); }));
  open.join();
  EXPECT_EQ(opened.load(), -4);
  // The module serves again after the next Init.
  AIQOR_Init();
  cam->SetFaults(Faults{});
  EXPECT_EQ(AIQOR_Connect(Addr(15).c_str(), 80, "u", "p", OnEvent, 0), 1);
}

TEST_F(AiqorNet, DisConnectEndsTheDevicesStreams) {
  // Two devices of one address share its sessions. Disconnecting one ends
  // the sessions only it subscribed to (the camera hears their TEARDOWN) and
  // takes its subscribers off the shared one, which plays on for the other;
  // a host may free its callbacks' context once DisConnect has returned.
  auto cam = Camera(30);
  ASSERT_TRUE(cam);
  cam->SetFrames(NumberedFrames(50, 300, 2000));
  cam->SetFrameRate(50);
  const std::string a = Addr(30);
  const int tasks0 = vyx::testing::ThreadCount();
  const int fds0 = CountEntries("/proc/self/fd");
  const int id1 = AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 0);
  const int id2 = AIQOR_Connect(a.c_str(), 80, "u", "p", OnEvent, 1);
  ASSERT_EQ(id1, 1);
  ASSERT_EQ(id2, 2);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1 && g_events[1].count(27) == 1; }));
  ASSERT_GE(AIQOR_OpenStream(id1, 1, OnFrame, 1), 1);
  ASSERT_GE(AIQOR_OpenStream(id1, 2, OnFrame, 2), 1);
  ASSERT_GE(AIQOR_OpenStream(id2, 1, OnFrame, 3), 1);
  ASSERT_TRUE(WaitUntil([] { return g_frames[1].count > 5 && g_frames[2].count > 5 && g_frames[3].count > 5; }));

  ASSERT_EQ(AIQOR_DisConnect(id1), 0);
  g_frames[1].closed = g_frames[2].closed = true;
  // Channel 2 was torn down before DisConnect returned; channel 1 plays on
  // for the second device, whose frames go to every subscriber left.
  const auto teardowns = cam->RtspRequests("TEARDOWN");
  ASSERT_EQ(teardowns.size(), 1u);
  EXPECT_NE(teardowns[0].url.find("/2/"), std::string::npos) << teardowns[0].url;
  const int before = g_frames[3].count;
  ASSERT_TRUE(WaitUntil([&] { return g_frames[3].count > before + 25; })) << "the shared session stopped";
  EXPECT_EQ(AIQOR_CloseStream(id1, 1, 0), 0);  // nothing of the device is left to close
  STREAM_HEAD h;
  EXPECT_EQ(AIQOR_GetHeadStream(id2, 2, &h), 0);

  ASSERT_EQ(AIQOR_DisConnect(id2), 0);
  g_frames[3].closed = true;
  EXPECT_EQ(cam->RtspRequests("TEARDOWN").size(), 2u);
  // No watchdog starts them again: every thread and socket of the sessions is gone.
  ExpectThreadsAndDescriptors(tasks0, fds0);
  EXPECT_TRUE(WaitUntil([&] { return cam->stats().playingSessions == 0; }));
  EXPECT_EQ(cam->RtspRequests("DESCRIBE").size(), 2u);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(g_frames[k].afterClose.load(), 0) << "frame after DisConnect, sink " << k;
}

TEST_F(AiqorNet, DisConnectDuringAnOpenFailsTheOpen) {
  // The open waits for the rate the timestamps are to tell, outside the
  // module lock; a minute-long wait ends only by the DisConnect.
  ScopedLimit rateWait(aiqor::GetTuning().timestampRateWaitMs, kLongLimitMs);
  auto cam = Camera(31);
  ASSERT_TRUE(cam);
  Faults f;
  f.describeWithoutRateAndSize = true;
  f.videoSilent = true;
  cam->SetFaults(f);
  const int id = AIQOR_Connect(Addr(31).c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }));
  std::atomic<int> opened{0};
  std::atomic<bool> openReturned{false};
  std::thread open([&] {
    opened = AIQOR_OpenStream(id, 1, OnFrame, 1);
    openReturned = true;
  });
  ASSERT_TRUE(cam->WaitForRtspRequests("PLAY", 1, vyx::testing::kWaitBoundMs));
  // Its session is in the table (the head answers) while the open waits.
  STREAM_HEAD h;
  ASSERT_TRUE(WaitUntil([&] { return AIQOR_GetHeadStream(id, 1, &h) == 1; }));
  ASSERT_FALSE(openReturned.load()) << opened.load();
  int64_t t0 = NowMs();
  EXPECT_EQ(AIQOR_DisConnect(id), 0);
  g_frames[1].closed = true;
  EXPECT_LT(NowMs() - t0, kWellUnderLongLimitMs);
  EXPECT_EQ(cam->RtspRequests("TEARDOWN").size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return openReturned.load(); }));
  open.join();
  EXPECT_EQ(opened.load(), -1);
  EXPECT_EQ(aiqor::OpensInProgress(), 0);
}

namespace {
std::atomic<int> g_disconnectedFromFrame{99};
// Disconnects its own device on the first frame it gets.
void DisConnectOnFrame(int, int nID, int, const STREAM_FRAME*, int, unsigned, unsigned, int) {
  int expected = 99;
  if (g_disconnectedFromFrame.compare_exchange_strong(expected, 98)) g_disconnectedFromFrame = AIQOR_DisConnect(nID);
}
}  // namespace

TEST_F(AiqorNet, DisConnectFromAFrameCallbackEndsTheSessionAfterIt) {
  // The receive thread cannot be joined from inside its own callback: the
  // session is torn down once the callback has returned.
  auto cam = Camera(32);
  ASSERT_TRUE(cam);
  cam->SetFrameRate(50);
  const int tasks0 = vyx::testing::ThreadCount();
  const int fds0 = CountEntries("/proc/self/fd");
  const int id = AIQOR_Connect(Addr(32).c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }));
  g_disconnectedFromFrame = 99;
  ASSERT_GE(AIQOR_OpenStream(id, 1, DisConnectOnFrame, 0), 1);
  ASSERT_TRUE(WaitUntil([] { return g_disconnectedFromFrame.load() != 99 && g_disconnectedFromFrame.load() != 98; }));
  EXPECT_EQ(g_disconnectedFromFrame.load(), 0);
  EXPECT_TRUE(cam->WaitForRtspRequests("TEARDOWN", 1, vyx::testing::kWaitBoundMs));
  ExpectThreadsAndDescriptors(tasks0, fds0);
  EXPECT_EQ(AIQOR_DisConnect(id), -1);
}

TEST_F(AiqorNet, DescribeReplyThatCanNeverBeReadWholeFailsAtOnce) {
  ScopedLimit ioLimit(aiqor::GetTuning().ioTimeoutMs, kLongLimitMs);
  auto cam = Camera(16);
  ASSERT_TRUE(cam);
  int id = AIQOR_Connect(Addr(16).c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }));
  // Each holds a whole description, yet what follows would stand between the
  // client and the answer to its SETUP.
  std::string endless = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n";
  for (char c : cam->Sdp()) endless += c == '\n' ? std::string("\nX-Sdp: ") : std::string(1, c);
  while (endless.size() < 70000) endless += "X-Padding: 0123456789abcdef\r\n";
  struct Case {
    const char* what;
    std::string reply;
  };
  const Case cases[] = {
      {"a body of four gigabytes", "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 4294967296\r\n\r\n" + cam->Sdp()},
      {"a header without an end", endless},
  };
  for (const Case& c : cases) {
    cam->SetRtspReply("DESCRIBE", c.reply);
    int opened = 0;
    EXPECT_TRUE(Returns([&] { opened = AIQOR_OpenStream(id, 1, OnFrame, 1); })) << c.what;
    EXPECT_EQ(opened, -4) << c.what;
    EXPECT_EQ(cam->RtspRequests("SETUP").size(), 0u) << c.what;
  }
}

namespace {
// Runs AIQOR_UnInit once, on the thread that called the hook.
std::atomic<int> g_unInitsByHook{0};
void UnInitOnce() {
  if (g_unInitsByHook.fetch_add(1) == 0) AIQOR_UnInit();
}
}  // namespace

TEST_F(AiqorNet, UnInitWakesALoginInProgressWhateverTheInterleaving) {
  // The login holds no module lock, so UnInit does not wait for it: however
  // the two interleave, its wake-up must still be there when the login
  // looks. With a minute-long limit, only the wake-up ends it within the
  // bound of WaitUntil.
  ScopedLimit ioLimit(aiqor::GetTuning().ioTimeoutMs, kLongLimitMs);
  auto cam = Camera(22);
  ASSERT_TRUE(cam);
  HttpReply silent;
  silent.silent = true;
  cam->SetHttpReply("login", silent);
  struct Case {
    const char* what;
    bool byHook;  // UnInit runs, start to end, after the login began and before it dials
  };
  const Case cases[] = {{"UnInit whole before the login looks", true}, {"UnInit while the login waits", false}};
  for (const Case& c : cases) {
    AIQOR_Init();
    g_unInitsByHook = 0;
    if (c.byHook) aiqor::SetCommandStartHook(&UnInitOnce);
    std::atomic<int> id{0};
    std::thread login([&] { id = AIQOR_Connect(Addr(22).c_str(), 80, "u", "p", OnEvent, 0); });
    if (!c.byHook) {
      ASSERT_TRUE(cam->WaitForHttpRequests(cam->HttpRequests("login").size() + 1, vyx::testing::kWaitBoundMs));
      AIQOR_UnInit();
    }
    EXPECT_TRUE(WaitUntil([&] { return id.load() != 0; })) << c.what << ": the login was not woken";
    login.join();
    aiqor::SetCommandStartHook(nullptr);
    EXPECT_EQ(id.load(), -1) << c.what;
    EXPECT_EQ(g_unInitsByHook.load(), c.byHook ? 1 : 0) << c.what;
  }
  // A login after UnInit is not woken by it.
  cam->SetHttpReply("login", HttpReply::Ok("role=admin"));
  AIQOR_Init();
  EXPECT_EQ(AIQOR_Connect(Addr(22).c_str(), 80, "u", "p", OnEvent, 0), 1);
}

TEST_F(AiqorNet, ALoginThatEndsWhileUnInitRunsLeavesNoDevice) {
  // The camera has accepted the login; UnInit runs, start to end, before
  // AIQOR_Connect enters the device. The device must not land in the table
  // UnInit leaves behind, with its notification thread running.
  auto cam = Camera(24);
  ASSERT_TRUE(cam);
  g_unInitsByHook = 0;
  aiqor::SetLoginDoneHook(&UnInitOnce);
  const int id = AIQOR_Connect(Addr(24).c_str(), 80, "u", "p", OnEvent, 0);
  aiqor::SetLoginDoneHook(nullptr);
  EXPECT_EQ(g_unInitsByHook.load(), 1);
  EXPECT_EQ(id, -1);
  AIQOR_Init();
  EXPECT_EQ(AIQOR_DisConnect(1), -1) << "the device outlived UnInit";
  // A login after UnInit is entered as ever.
  EXPECT_EQ(AIQOR_Connect(Addr(24).c_str(), 80, "u", "p", OnEvent, 0), 1);
}

TEST_F(AiqorNet, ARefusedRequestOrAnotherTransportThanUdpFailsTheOpen) {
  // A camera that refuses DESCRIBE, SETUP or PLAY, puts the video in the
  // RTSP connection, or offers nothing but that: no datagram would ever
  // come, so the open fails at once (rather than waiting for frames and
  // starting the session again and again), and a session set up is torn down.
  struct Case {
    const char* method;
    const char* answer;
    bool tornDown;
  };
  const Case cases[] = {
      {"SETUP",
       "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 12345678\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
       true},
      {"SETUP", "RTSP/1.0 461 Unsupported Transport\r\nCSeq: 2\r\n\r\n", false},
      {"SETUP", "RTSP/1.0 500 Internal Server Error\r\nCSeq: 2\r\nSession: 12345678\r\n\r\n", false},
      {"PLAY", "RTSP/1.0 503 Service Unavailable\r\nCSeq: 3\r\n\r\n", true},
      {"PLAY", "RTSP/1.0 454 Session Not Found\r\nCSeq: 3\r\n\r\n", true},
      {"DESCRIBE", "RTSP/1.0 401 Unauthorized\r\nCSeq: 1\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n", false},
  };
  auto cam = Camera(25);
  ASSERT_TRUE(cam);
  int id = AIQOR_Connect(Addr(25).c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    cam->SetRtspReply(c.method, c.answer);
    cam->ClearRtspRequests();
    EXPECT_EQ(AIQOR_OpenStream(id, 1, OnFrame, 1), -4);
    EXPECT_EQ(cam->RtspRequests("DESCRIBE").size(), 1u);
    EXPECT_EQ(cam->RtspRequests("TEARDOWN").size(), c.tornDown ? 1u : 0u);
    if (std::string(c.method) != "PLAY") {
      EXPECT_EQ(cam->RtspRequests("PLAY").size(), 0u);
    }
    cam->SetRtspReply(c.method, "");
  }
  EXPECT_EQ(cam->PlayingSessions(), 0);
  EXPECT_EQ(AIQOR_DisConnect(id), 0);
}

TEST_F(AiqorNet, ClosedSessionsAreReleasedSideBySide) {
  // Cameras that never answer TEARDOWN: each session waits for its answer
  // within its own limit, beside the others. With a minute-long limit, a
  // worker that released them one after another would send the second
  // TEARDOWN only a minute after the first.
  ScopedLimit ioLimit(aiqor::GetTuning().ioTimeoutMs, kLongLimitMs);
  const int threads0 = vyx::testing::ThreadCount();
  auto cam = Camera(23);
  ASSERT_TRUE(cam);
  cam->SetFrameRate(50);
  int id = AIQOR_Connect(Addr(23).c_str(), 80, "u", "p", OnEvent, 0);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(WaitUntil([] { return g_events[0].count(27) == 1; }));
  for (int ch = 1; ch <= 4; ++ch) ASSERT_GE(AIQOR_OpenStream(id, ch, OnFrame, ch), 1) << ch;
  ASSERT_TRUE(WaitUntil([] { return g_frames[4].count > 3; }));
  Faults f;
  f.rtspSilent = true;
  cam->SetFaults(f);
  for (int ch = 1; ch <= 4; ++ch) EXPECT_EQ(AIQOR_CloseStream(id, ch, 0), 1) << ch;
  EXPECT_TRUE(cam->WaitForRtspRequests("TEARDOWN", 4, vyx::testing::kWaitBoundMs))
      << cam->RtspRequests("TEARDOWN").size() << " of 4 TEARDOWNs sent";
  // The camera goes away (with all its threads): every wait for an answer
  // ends, and with it every thread of the four sessions. The device's
  // notification thread stays.
  cam->Stop();
  EXPECT_TRUE(WaitUntil([&] { return vyx::testing::ThreadCount() == threads0 + 1; }))
      << vyx::testing::ThreadCount() << " threads, " << threads0 + 1 << " expected";
}

TEST_F(AiqorNet, NotificationFloodIsReadOncePerPause) {
  vyx::testing::FakeClock clock;
  clock.Hold(true);  // every pause of the notification thread waits for the test
  auto cam = Camera(17);
  ASSERT_TRUE(cam);
  Faults f;
  f.notifyFlood = true;
  cam->SetFaults(f);
  int id = AIQOR_Connect(Addr(17).c_str(), 80, "u", "p", OnEvent, 1);
  ASSERT_EQ(id, 1);
  Events& ev = g_events[1];
  // One read, then the pause: a thread that reads on without one never asks.
  ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
  // What one read can hold: a read's bytes and the part of a block kept
  // from the read before.
  const size_t block = NotificationBlock("keepalive").size();
  const int perRead = static_cast<int>((102400 + block) / block);
  int total = 0;
  for (int read = 0; read < 6; ++read) {
    const int before = ev.count(0);
    ASSERT_TRUE(clock.Step(1)) << "read " << read;
    const int took = ev.count(0) - before;
    EXPECT_LE(took, perRead) << "read " << read;
    total += took;
  }
  EXPECT_GT(total, 0);
  for (int64_t us : clock.PacingWaits()) EXPECT_EQ(us, 500000);
  EXPECT_EQ(ev.count(27), 1);
  EXPECT_EQ(ev.count(28), 0);
  EXPECT_EQ(AIQOR_DisConnect(id), 0);  // wakes the held pause
}

TEST_F(AiqorNet, GarbageNotificationStreamReconnectsAfterGrowingPauses) {
  vyx::testing::FakeClock clock;  // the pauses are asked for and pass at once
  auto cam = Camera(18);
  ASSERT_TRUE(cam);
  Faults f;
  f.notifyGarbage = true;
  cam->SetFaults(f);
  int id = AIQOR_Connect(Addr(18).c_str(), 80, "u", "p", OnEvent, 2);
  ASSERT_EQ(id, 1);
  Events& ev = g_events[2];
  // Eight connections: seven broke, each after its fifth read.
  ASSERT_TRUE(cam->WaitForNotificationConnects(8, vyx::testing::kWaitBoundMs));
  // Offline and online once, not once per connection.
  EXPECT_EQ(ev.count(27), 1);
  EXPECT_EQ(ev.count(28), 1);
  // Between the half-second pauses after each read, the pause before each
  // reconnect: 0.5 s, then doubling up to 10 s.
  std::vector<int64_t> longer;
  for (int64_t us : clock.PacingWaits())
    if (us > 500000) longer.push_back(us);
  const std::vector<int64_t> want = {1000000, 2000000, 4000000, 8000000, 10000000, 10000000};
  ASSERT_GE(longer.size(), want.size());
  EXPECT_EQ(std::vector<int64_t>(longer.begin(), longer.begin() + 6), want);

  // The camera mends: online once more with the first block it sends.
  cam->SetFaults(Faults{});
  EXPECT_TRUE(WaitUntil([&] { return ev.count(27) == 2; },
                        [&] {
                          cam->PushNotification(NotificationBlock("keepalive"));
                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }));
  EXPECT_EQ(ev.count(28), 1);
  EXPECT_EQ(AIQOR_DisConnect(id), 0);
}

namespace {

// Cameras that each differ from the plain fake camera in one way real
// cameras (and what stands between them and the client) are known to differ.
struct CameraVariant {
  const char* what;
  // The camera's address, and one more of this variant for a second
  // address of the camera or a stranger.
  std::function<void(CameraConfig&, Faults&, const std::string& other)> set;
  bool strangerFramesFirst = false;  // a stranger's frames may come before the camera's
  bool refusesSome = false;          // datagrams that are not the video reach the port
  int restarts = 0;                  // encoder restarts in the run, each costing a fifth of a second
  int minFrames = 60;
  int setups = 1;           // sessions the run needs (more: frames are lost between them)
  int framesPerSecond = 0;  // in the ten-second measurement; 0: 25
  int measureSeconds = 10;  // how long the measurement runs it
};

Faults& AnnounceNothing(Faults& f) {
  f.announceSsrc = "-";
  f.announceServerPort = -1;
  return f;
}

const std::vector<CameraVariant>& CameraVariants() {
  static const std::vector<CameraVariant> v = {
      {"SETUP announces another SSRC in hex",
       [](CameraConfig&, Faults& f, const std::string&) { f.announceSsrc = "DEADBEEF"; }},
      {"SETUP announces another SSRC in decimal",
       [](CameraConfig&, Faults& f, const std::string&) { f.announceSsrc = "3735928559"; }},
      {"SETUP announces another SSRC with 0x",
       [](CameraConfig&, Faults& f, const std::string&) { f.announceSsrc = "0xDEADBEEF"; }},
      {"RTP from another port than server_port (a port forward)",
       [](CameraConfig&, Faults& f, const std::string&) { f.announceServerPort = 7070; }},
      {"source= names the dialled address, RTP leaves from another",
       [](CameraConfig& c, Faults& f, const std::string& other) {
         f.announceSource = c.address;
         c.videoAddress = other;
       }},
      {"nothing announced, a second SSRC interleaved from the camera's socket",
       [](CameraConfig&, Faults& f, const std::string&) { AnnounceNothing(f).foreignSsrcEvery = 1; }, false, true},
      {"nothing announced, a stranger sends in sequence first and between",
       [](CameraConfig&, Faults& f, const std::string& other) {
         AnnounceNothing(f).foreignSender = other;
         f.foreignSenderInSequence = true;
         f.foreignSenderCount = 50;
         f.foreignSenderEvery = 1;
       },
       true, true},
      {"the encoder restarts (new SSRC, sequence and timestamps)",
       [](CameraConfig&, Faults& f, const std::string&) { f.encoderRestartEvery = 100; }, false, false, 1, 150},
      {"header extension, contributing sources and padding",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.rtpCsrcCount = 2;
         f.rtpExtensionWords = 3;
         f.rtpPaddingBytes = 7;
       }},
      // Two seconds: a keep-alive every second leaves a second of slack on a
      // loaded machine; the frames span three and a half time-outs.
      {"a server that enforces a session time-out of two seconds",
       [](CameraConfig&, Faults& f, const std::string&) { f.sessionTimeoutSec = 2; }, false, false, 0, 700},
      {"the same, refusing GET_PARAMETER",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.sessionTimeoutSec = 2;
         f.refuseGetParameter = true;
       },
       false, false, 0, 700},
      {"video from another address than the one dialled",
       [](CameraConfig& c, Faults&, const std::string& other) { c.videoAddress = other; }},
      {"a stranger floods the port first (from the video's port number too)",
       [](CameraConfig&, Faults& f, const std::string& other) {
         f.foreignSender = other;
         f.foreignSenderCount = 400;
       },
       false, true},
      {"Session:12345678 and every other header without the blank after the colon",
       [](CameraConfig&, Faults& f, const std::string&) { f.headerNoBlank = true; }},
      {"header names in lower case (session: 12345678)",
       [](CameraConfig&, Faults& f, const std::string&) { f.headerNamesLowerCase = true; }},
      {"RTP from two source ports of the camera by turns, datagram by datagram",
       [](CameraConfig&, Faults& f, const std::string&) { f.alternateSourcePorts = 1; }},
      {"the same frame by frame, nothing announced",
       [](CameraConfig&, Faults& f, const std::string&) { AnnounceNothing(f).alternateSourcePorts = 2; }},
      {"a time-out of two seconds, GET_PARAMETER never answered nor listed in Public",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.sessionTimeoutSec = 2;
         f.getParameterUnanswered = true;
         f.publicLacksGetParameter = true;
       },
       false, false, 0, 400},
      // Four seconds: the keep-alive every two seconds that goes unanswered
      // for one leaves a second of slack too.
      {"a time-out of four seconds, GET_PARAMETER listed in Public but never answered",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.sessionTimeoutSec = 4;
         f.getParameterUnanswered = true;
       },
       false, false, 0, 700},
      {"a keep-alive answered 454: the camera forgets its sessions a second and a half after PLAY",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.sessionTimeoutSec = 2;
         f.forgetSessionAfterMs = 1500;
       },
       false, false, 0, 300, 2},
      {"port and SSRC announced, a stranger sends in sequence from a port of its own before the camera",
       [](CameraConfig&, Faults& f, const std::string& other) {
         f.foreignSender = other;
         f.foreignSenderInSequence = true;
         f.foreignSenderCount = 50;
         f.foreignSenderPort = -1;
       },
       false, true},
      {"a port forward (the announced port never used), another host sends now and then from that port number",
       [](CameraConfig&, Faults& f, const std::string& other) {
         f.announceSsrc = "-";
         f.announceServerPort = 7070;
         f.foreignSender = other;
         f.foreignSenderInSequence = true;
         f.foreignSenderCount = 0;
         f.foreignSenderEvery = 10;
         f.foreignSenderPort = 7070;
       },
       false, true},
      {"Transport parameters in upper case with blanks around '=', a stranger first from a port of its own",
       [](CameraConfig&, Faults& f, const std::string& other) {
         f.transportUpperCaseNames = true;
         f.transportBlanksAroundEquals = true;
         f.foreignSender = other;
         f.foreignSenderInSequence = true;
         f.foreignSenderCount = 50;
         f.foreignSenderPort = -1;
       },
       false, true},
      // Cameras echo CSeq wrongly; the keep-alives of a two-second time-out
      // are answered so too.
      {"every answer says CSeq: 1, a time-out of two seconds",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.cseqEcho = Faults::CSeqEcho::kAlwaysOne;
         f.sessionTimeoutSec = 2;
       },
       false, false, 0, 400},
      {"every answer's CSeq one lower than the request's",
       [](CameraConfig&, Faults& f, const std::string&) { f.cseqEcho = Faults::CSeqEcho::kOneLower; }},
      {"answers without CSeq, a time-out of two seconds",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.cseqEcho = Faults::CSeqEcho::kNone;
         f.sessionTimeoutSec = 2;
       },
       false, false, 0, 400},
      // A keep-alive every two seconds: a second and a third one answered 454.
      {"OPTIONS naming the session answered 454 while it streams, a time-out of four seconds",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.optionsSessionNotFound = true;
         f.sessionTimeoutSec = 4;
       },
       false, false, 0, 650, 1, 0, 60},
      {"GET_PARAMETER naming the session answered 454 while it streams, a time-out of four seconds",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.getParameterSessionNotFound = true;
         f.sessionTimeoutSec = 4;
       },
       false, false, 0, 850, 1, 0, 60},
      {"no frame rate nor size described, a=control:trackID=0, SETUP on the aggregate URL answered 459, "
       "client_port=N- answered 461",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.describeWithoutRateAndSize = true;
         f.streamControl = "trackID=0";
         f.setupOnStreamControlOnly = true;
         f.setupNeedsPortPair = true;
       }},
      {"junk and another source from the camera's own address, first and between",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.junkEvery = 1;
         f.foreignSsrcEvery = 2;
         f.foreignSsrcCount = 2;
       },
       false, true},
  };
  return v;
}

// How the camera describes its video and stamps and paces its pictures.
const std::vector<CameraVariant>& RateVariants() {
  const auto bPictures = [](int count, int joinAt) {
    return [count, joinAt](CameraConfig&, Faults& f, const std::string&) {
      f.describeWithoutRateAndSize = true;
      f.bPictures = count;
      f.bPicturesJoinAt = joinAt;
    };
  };
  const auto jitter = [](int ms) {
    return [ms](CameraConfig&, Faults& f, const std::string&) {
      f.describeWithoutRateAndSize = true;
      f.timestampJitterMs = ms;
    };
  };
  const auto slow = [](CameraConfig&, Faults& f, const std::string&) { f.describeWithoutRateAndSize = true; };
  static const std::vector<CameraVariant> v = {
      {"sound described before the video", [](CameraConfig&, Faults& f, const std::string&) {
         f.describeSoundFirst = true;
         f.describeWithoutRateAndSize = true;
       }},
      {"sound described before the video, the video's rate and size described",
       [](CameraConfig&, Faults& f, const std::string&) { f.describeSoundFirst = true; }},
      {"one B-picture between references, joined at the key picture", bPictures(1, 0)},
      {"one B-picture, joined at a reference picture", bPictures(1, 1)},
      {"one B-picture, joined at a B-picture", bPictures(1, 2)},
      {"two B-pictures, joined at the key picture", bPictures(2, 0)},
      {"two B-pictures, joined at a reference picture", bPictures(2, 1)},
      {"two B-pictures, joined at the first B-picture", bPictures(2, 2)},
      {"two B-pictures, joined at the second B-picture", bPictures(2, 3)},
      // 25 a second: the jitter is less than a picture's time.
      {"timestamps off by up to 5 ms, 25 a second", jitter(5), false, false, 0, 60, 1, 25},
      {"timestamps off by up to 10 ms, 25 a second", jitter(10), false, false, 0, 60, 1, 25},
      {"1 picture a second, no rate described", slow, false, false, 0, 4, 1, 1},
      {"2 pictures a second, no rate described", slow, false, false, 0, 6, 1, 2},
      // A keep-alive every two seconds answered 454, ten seconds.
      {"1 picture a second, 25 described, OPTIONS answered 454 while it streams, a time-out of four seconds",
       [](CameraConfig&, Faults& f, const std::string&) {
         f.describeFrameRate = 25;
         f.optionsSessionNotFound = true;
         f.sessionTimeoutSec = 4;
       },
       false, false, 0, 10, 1, 1, 60},
  };
  return v;
}

}  // namespace

// Every frame of the camera comes whole and in order, none missing after the
// first but those an encoder restart cuts, and from the open on the head
// tells the pictures' real size, rate and configuration, however the camera
// described them.
void AiqorNet::PlayEachVariant(const std::vector<CameraVariant>& variants, int host) {
  static const auto sent = NumberedFrames(100, 300, 2500);
  // Only the client's own doing brings a stream back: no watchdog restart.
  ScopedLimit watchdog(aiqor::GetTuning().watchdogSec, 600);
  for (const CameraVariant& c : variants) {
    SCOPED_TRACE(c.what);
    g_frames[1].clear();
    Faults faults;
    const std::string other = Addr(host + 50);
    auto cam = Camera(host++, [&](CameraConfig& cfg) { c.set(cfg, faults, other); });
    ASSERT_TRUE(cam);
    const int rate = c.framesPerSecond > 0 ? c.framesPerSecond : 100;
    cam->SetFrames(sent);
    cam->SetFrameRate(rate);
    cam->SetFaults(faults);
    int id = AIQOR_Connect(cam->config().address.c_str(), 80, "u", "p", OnEvent, 0);
    ASSERT_GE(id, 1);
    ASSERT_TRUE(WaitUntil([&] { return g_events[0].count(27) >= 1; }));
    g_events[0].clear();
    ASSERT_GE(AIQOR_OpenStream(id, 1, OnFrame, 1), 1);
    STREAM_HEAD head{};
    EXPECT_EQ(AIQOR_GetHeadStream(id, 1, &head), 1);
    EXPECT_EQ(head.width, cam->config().width);
    EXPECT_EQ(head.height, cam->config().height);
    // A camera that states a rate is taken at its word.
    EXPECT_EQ(head.framerate, faults.describeFrameRate > 0 ? faults.describeFrameRate : rate);
    const std::vector<uint8_t> config = cam->ConfigBytes();
    std::vector<uint8_t> want(sizeof head.config, 0);
    std::copy_n(config.begin(), std::min(config.size(), want.size()), want.begin());
    EXPECT_EQ(std::vector<uint8_t>(head.config, head.config + sizeof head.config), want) << "the video's configuration";
    ASSERT_TRUE(WaitUntil([&] { return g_frames[1].count >= c.minFrames; }, 3 * vyx::testing::kWaitBoundMs))
        << g_frames[1].count;
    const int64_t refused = aiqor::RefusedDatagrams(id, 1);
    EXPECT_EQ(AIQOR_CloseStream(id, 1, 0), 1);
    const auto got = g_frames[1].copy();
    // Sessions, not SETUP requests: a refused SETUP may be followed by another.
    const size_t setups = static_cast<size_t>(cam->stats().sessionsSetUp);
    if (c.setups == 1) {
      EXPECT_EQ(setups, 1u) << "the session was started again";
    } else {
      EXPECT_GE(setups, static_cast<size_t>(c.setups));
      // Every session given up was torn down, the last one at the close.
      EXPECT_TRUE(cam->WaitForRtspRequests("TEARDOWN", setups, vyx::testing::kWaitBoundMs))
          << cam->RtspRequests("TEARDOWN").size() << " TEARDOWN for " << setups << " SETUP";
    }
    // Requests name the session by its id alone.
    for (const auto& r : cam->RtspRequests()) {
      EXPECT_EQ(r.Header("Session").find(';'), std::string::npos) << r.raw;
    }
    size_t at = 0;
    if (c.strangerFramesFirst) {
      while (at < got.size() && FrameIndex(got[at], sent) < 0) ++at;
    }
    ASSERT_LT(at, got.size());
    int last = FrameIndex(got[at], sent);
    ASSERT_GE(last, 0) << "not a frame of the camera";
    int missing = 0;
    int wraps = 0;  // times the camera's loop of frames began again
    for (size_t i = at + 1; i < got.size(); ++i) {
      const int index = FrameIndex(got[i], sent);
      ASSERT_GE(index, 0) << "frame " << i << " is not the camera's";
      missing += (index - last - 1 + static_cast<int>(sent.size())) % static_cast<int>(sent.size());
      wraps += index < last;
      last = index;
    }
    // An encoder that restarts does so as its loop begins again: how many
    // restarts the frames span depends on how soon the close came after
    // minFrames, which a loaded machine delays.
    const int restarts = c.restarts > 0 ? std::max(c.restarts, wraps) : 0;
    if (c.setups == 1) {
      EXPECT_LE(missing, rate * 3 / 10 * restarts) << "frames missing";
    }
    EXPECT_EQ(g_frames[1].badRecords.load(), 0);
    if (c.refusesSome) {
      EXPECT_GT(refused, 0);
    }
    if (faults.sessionTimeoutSec > 0 && c.setups == 1) {
      // Keep-alives went out; the TEARDOWN after them goes on counting.
      EXPECT_TRUE(cam->WaitForRtspRequests("TEARDOWN", 1, vyx::testing::kWaitBoundMs));
      int lastCSeq = 0;
      for (const auto& r : cam->RtspRequests()) {
        const int cseq = std::atoi(r.Header("CSeq").c_str());
        EXPECT_GT(cseq, lastCSeq) << r.raw;
        lastCSeq = cseq;
      }
      EXPECT_GT(lastCSeq, 5);
    }
    EXPECT_EQ(AIQOR_DisConnect(id), 0);
  }
}

TEST_F(AiqorNet, TheCamerasVideoPlaysAndNothingElseReachesTheFrames) {
  // Whatever the camera announces of its video and wherever it sends it
  // from, and whatever else arrives on the video port before or between its
  // datagrams.
  PlayEachVariant(CameraVariants(), 100);
}

TEST_F(AiqorNet, TheVideosOwnDescriptionAndItsPicturesTellTheHead) {
  // Whatever else the description lists, however the camera stamps its
  // pictures and however slowly it sends them.
  PlayEachVariant(RateVariants(), 200);
}

// Each variant for ten seconds at 25 frames a second (unless it says), all side by side:
// frames delivered and how many of them are byte-identical to one sent, the
// sessions set up and torn down, and the head. A measurement, not run with
// the tests.
TEST_F(AiqorNet, DISABLED_TenSecondsOfEachCameraVariant) {
  static const auto sent = NumberedFrames(100, 300, 5000);
  struct Row {
    std::string what;
    int open = 0;
    int frames = 0, identical = 0, setups = 0, sessions = 0, teardowns = 0;
    int rate = 25, seconds = 10;
    STREAM_HEAD head{};  // as the host reads it, right after the open
    bool configIsTheVideos = false;
  };
  std::vector<CameraVariant> variants = CameraVariants();
  variants.insert(variants.end(), RateVariants().begin(), RateVariants().end());
  // One restart in the ten seconds.
  for (CameraVariant& c : variants) {
    if (c.restarts > 0) {
      auto set = c.set;
      c.set = [set](CameraConfig& cfg, Faults& f, const std::string& other) {
        set(cfg, f, other);
        f.encoderRestartEvery = 125;
      };
    }
  }
  // Rows measured only here: answers that fail the open, a camera at five
  // frames a second, a time-out of six seconds.
  std::vector<std::pair<std::string, std::string>> answers(variants.size());
  auto refused = [&](const char* what, const char* method, const char* answer) {
    variants.push_back({what, [](CameraConfig&, Faults&, const std::string&) {}});
    answers.emplace_back(method, answer);
  };
  refused("SETUP (UDP) answered with RTP/AVP/TCP;interleaved=0-1", "SETUP",
          "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 12345678\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
  refused("PLAY answered 503", "PLAY", "RTSP/1.0 503 Service Unavailable\r\nCSeq: 3\r\n\r\n");
  refused("PLAY answered 454", "PLAY", "RTSP/1.0 454 Session Not Found\r\nCSeq: 3\r\n\r\n");
  variants.push_back({"nothing announced, 5 frames/s, bursts of 5 datagrams of another SSRC between frames",
                      [](CameraConfig&, Faults& f, const std::string&) { AnnounceNothing(f).foreignBurstCount = 5; }});
  variants.back().framesPerSecond = 5;
  variants.push_back({"a time-out of six seconds, GET_PARAMETER never answered nor listed in Public",
                      [](CameraConfig&, Faults& f, const std::string&) {
                        f.sessionTimeoutSec = 6;
                        f.getParameterUnanswered = true;
                        f.publicLacksGetParameter = true;
                      }});
  // A keep-alive every thirty seconds answered 454: a minute.
  variants.push_back({"OPTIONS naming the session answered 454 while it streams, a time-out of a minute",
                      [](CameraConfig&, Faults& f, const std::string&) {
                        f.optionsSessionNotFound = true;
                        f.sessionTimeoutSec = 60;
                      }});
  variants.back().measureSeconds = 60;
  variants.push_back({"GET_PARAMETER naming the session answered 454 while it streams, a time-out of a minute",
                      [](CameraConfig&, Faults& f, const std::string&) {
                        f.getParameterSessionNotFound = true;
                        f.sessionTimeoutSec = 60;
                      }});
  variants.back().measureSeconds = 60;
  answers.resize(variants.size());
  // The minute-long rows together, last.
  std::vector<size_t> order(variants.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return variants[a].measureSeconds < variants[b].measureSeconds; });
  std::vector<Row> rows(variants.size());
  const size_t kSideBySide = 7;  // frame sinks 1..7
  for (size_t batch = 0; batch < variants.size(); batch += kSideBySide) {
    std::vector<std::thread> threads;
    for (size_t k = batch; k < std::min(variants.size(), batch + kSideBySide); ++k) {
      threads.emplace_back([&, k] {
        const size_t i = order[k];
        const int sink = static_cast<int>(k - batch) + 1;
        const CameraVariant& c = variants[i];
        Row& row = rows[i];
        row.what = c.what;
        Faults faults;
        const std::string other = Addr(static_cast<int>(150 + i));
        auto cam = Camera(static_cast<int>(100 + i), [&](CameraConfig& cfg) {
          if (c.set) c.set(cfg, faults, other);
        });
        if (!cam) return;
        if (!answers[i].first.empty()) cam->SetRtspReply(answers[i].first, answers[i].second);
        row.rate = c.framesPerSecond > 0 ? c.framesPerSecond : 25;
        cam->SetFrames(sent);
        cam->SetFrameRate(row.rate);
        cam->SetFaults(faults);
        const int id = AIQOR_Connect(cam->config().address.c_str(), 80, "u", "p", OnEvent, 0);
        if (id < 1) return;
        g_frames[sink].clear();
        g_frames[sink].verify = &sent;
        // A login made just now is reported online a moment later.
        do {
          row.open = AIQOR_OpenStream(id, 1, OnFrame, sink);
        } while (row.open == -2 && (std::this_thread::sleep_for(std::chrono::milliseconds(50)), true));
        row.seconds = c.measureSeconds;
        AIQOR_GetHeadStream(id, 1, &row.head);
        const std::vector<uint8_t> config = cam->ConfigBytes();
        row.configIsTheVideos = std::equal(config.begin(), config.begin() + std::min<long>(config.size(), 58),
                                           row.head.config);
        std::this_thread::sleep_for(std::chrono::seconds(row.seconds));
        AIQOR_CloseStream(id, 1, 0);
        row.frames = g_frames[sink].count.load();
        row.identical = row.frames - g_frames[sink].badFrames.load();
        row.setups = static_cast<int>(cam->RtspRequests("SETUP").size());
        row.sessions = cam->stats().sessionsSetUp;
        // The TEARDOWN of the close comes with the session's release.
        if (row.open > 0) cam->WaitForRtspRequests("TEARDOWN", static_cast<size_t>(row.sessions), 5000);
        row.teardowns = static_cast<int>(cam->RtspRequests("TEARDOWN").size());
        AIQOR_DisConnect(id);
      });
    }
    for (auto& t : threads) t.join();
  }
  for (const Row& r : rows) {
    std::printf(
        "| %s | open %d | %d of %d frames in %d s, %d byte-identical | %d SETUP (%d sessions) | %d TEARDOWN | head %dx%d "
        "at %d, %s configuration |\n",
        r.what.c_str(), r.open, r.frames, r.seconds * r.rate, r.seconds, r.identical, r.setups, r.sessions,
        r.teardowns, r.head.width, r.head.height, r.head.framerate, r.configIsTheVideos ? "the video's" : "another");
  }
}
