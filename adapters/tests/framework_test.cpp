// The framework base classes: the device worker's opens and reopens, stream
// and PTZ threads that end and delete their objects, the simple writer, and
// the socket client against small loopback servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "adapters/framework/qvremote.h"
#include "adapters/framework/qvsocket.h"
#include "adapters/framework/qvthread.h"
#include "adapters/framework/qvvideo.h"
#include "platform/base/fileutil.h"
#include "outside/adapterhost/adapterhost.h"
#include "testing/testsupport.h"
#include "adapters/tests/testserver.h"
#include "testing/fakeclock.h"

using namespace std::chrono_literals;
using vyx::adapterhost::RecordingPipeline;

namespace {

using vyx::testing::WaitUntil;

// Tallies the test objects bump from the framework's threads. The counters are atomics so the test
// thread can poll them through WaitUntil while those threads run. The test reads commands only
// under m, the same lock Command takes.
struct Counts {
  std::atomic<int> opens{0}, closes{0}, deleted{0}, online{0}, offline{0};
  std::vector<std::pair<int, int>> commands;  // guarded by the PTZ thread order
  std::mutex m;
};

// A device whose Open reports online or offline through StateChange, chosen by goOffline. Its
// destructor counts itself, so the tests can see the framework close and delete the device without
// the test calling delete.
class TestDevice : public CQVVideoDevice {
 public:
  TestDevice(Counts* c, bool goOffline) : CQVVideoDevice(CQVVideoDeviceDesc{}), c_(c), offline_(goOffline) {}
  ~TestDevice() override { ++c_->deleted; }
  void Open() override {
    ++c_->opens;
    // The 0 passed here is the value OnOnline checks. With goOffline true every open reports
    // offline, which keeps the reconnect loop of the offline test going.
    StateChange(!offline_, 0);
  }
  void Close() override { ++c_->closes; }

 private:
  Counts* c_;
  bool offline_;
};

// Host callbacks. The user value is whatever was given to SetHostCallbacks, here always a Counts.
void OnOnline(void* user, CQVVideoDevice*, int zero) {
  EXPECT_EQ(zero, 0);
  ++static_cast<Counts*>(user)->online;
}
void OnOffline(void* user, CQVVideoDevice*, int) { ++static_cast<Counts*>(user)->offline; }

class FrameworkTest : public ::testing::Test {
 protected:
  // Ends every thread a test left running, then puts the shared reconnect delay back to 60000 ms.
  // A test that lowers it would otherwise change the timing of the tests after it.
  void TearDown() override {
    qv::EndAllAndJoin();
    qv::GetTuning().reconnectDelayMs = 60000;
  }
};

TEST_F(FrameworkTest, DeviceSecondStartReopensAtOnceWithOneWorker) {
  Counts c;
  auto* d = new TestDevice(&c, false);
  d->SetHostCallbacks(&c, &OnOnline, &OnOffline, nullptr, nullptr);
  d->Start();
  // The first Start runs the first open on one worker thread.
  ASSERT_TRUE(WaitUntil([&] { return c.opens == 1; }, 2000));
  EXPECT_EQ(qv::RunningThreads(), 1u);
  d->Start();  // the reconnect delay is 60 s: only a reopen-now gets through
  ASSERT_TRUE(WaitUntil([&] { return c.opens == 2; }, 2000));
  EXPECT_EQ(qv::RunningThreads(), 1u);
  EXPECT_EQ(c.online, 2);
  d->Stop();
  // Stop makes the worker close the device once and delete it; the test never deletes d itself.
  ASSERT_TRUE(WaitUntil([&] { return c.deleted == 1; }, 2000));
  EXPECT_EQ(c.closes, 1);
  EXPECT_TRUE(qv::WaitThreadsIdle(vyx::testing::kWaitBoundMs));
}

TEST_F(FrameworkTest, OfflineDeviceReopensAfterTheDelayUntilStopped) {
  // Lowered so the offline device retries; the fake clock below decides when each wait really
  // ends.
  qv::GetTuning().reconnectDelayMs = 150;
  Counts c;
  auto* d = new TestDevice(&c, true);
  d->SetHostCallbacks(&c, &OnOnline, &OnOffline, nullptr, nullptr);
  vyx::testing::FakeClock clock;
  // Holding makes each delay block until released, so the test, not timing, fixes how many opens
  // happen.
  clock.Hold(true);
  d->Start();
  // Each failed open is followed by the delay; two delays pass, the third is held.
  ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
  // Trace: open 1 fails and its wait is held. Releasing two ends that wait and the wait after open
  // 2. Open 3 then fails and its wait is held, giving 3 opens, 3 waits and 1 blocked.
  clock.Release(2);
  ASSERT_TRUE(WaitUntil([&] { return c.opens == 3 && clock.WaitCount() == 3 && clock.Blocked() == 1; }));
  // Each of the three waits is the full delay, the 150 ms recorded as 150000, not a shortened
  // retry.
  EXPECT_EQ(clock.PacingWaits(), std::vector<int64_t>(3, 150000));
  EXPECT_EQ(c.offline, 3);
  EXPECT_EQ(c.online, 0);

  // Stopped during the wait: no further open, the device ends and deletes itself.
  d->Stop();
  ASSERT_TRUE(WaitUntil([&] { return c.deleted == 1; }));
  EXPECT_EQ(c.opens, 3);
  // The close still happens once although the device never came online.
  EXPECT_EQ(c.closes, 1);
}

TEST_F(FrameworkTest, CallbacksNeedBothUserValueAndCallback) {
  Counts c;
  std::atomic<int> events{0}, records{0};
  auto* d = new TestDevice(&c, false);
  // The callbacks are captureless lambdas so they convert to the plain function pointers
  // SetHostCallbacks takes. They reach the test's counters through these statics instead.
  static std::atomic<int>* ev;
  static std::atomic<int>* rec;
  ev = &events;
  rec = &records;
  d->SetHostCallbacks(
      nullptr, &OnOnline, &OnOffline, [](void*, CQVVideoDevice*, int, int, int) { ++*ev; },
      [](void*, CQVVideoDevice*, int, const void*, int) { ++*rec; });
  d->NotifyEvent(6, 0);
  d->NotifyAlarmRecord(0, nullptr, 0);
  d->StateChange(true, 0);
  // With a null user value nothing fires, even though all four callbacks are set.
  EXPECT_EQ(events + records + c.online, 0);
  d->SetHostCallbacks(
      &c, nullptr, nullptr, [](void*, CQVVideoDevice*, int, int, int) { ++*ev; }, nullptr);
  d->NotifyEvent(6, 0);
  d->NotifyAlarmRecord(0, nullptr, 0);
  // With the user value set, only the event callback counts; the null record callback is passed
  // over without a call.
  EXPECT_EQ(events, 1);
  EXPECT_EQ(records, 0);
  delete d;  // never started: the host deletes it
}

class TestStream : public CQVVideoStream {
 public:
  // Open marks the stream running. Control is true only when its four arguments sum to 10, so
  // CallStream(1, 2, 3, 4) returning true shows the call reached this stream.
  TestStream(Counts* c, CQVVideoPipeline* p) : CQVVideoStream(7, p), c_(c) {}
  ~TestStream() override { ++c_->deleted; }
  void Open() override {
    ++c_->opens;
    SetState(kRunning);
  }
  void Close() override { ++c_->closes; }
  bool Control(int a, int b, int c, int d) override { return a + b + c + d == 10; }

 private:
  Counts* c_;
};

TEST_F(FrameworkTest, StreamRunsOnceAndReleasesItsPipeline) {
  Counts c;
  RecordingPipeline* p = RecordingPipeline::Create();
  auto* s = new TestStream(&c, p);
  p->SetStateSource(s);
  // One reference is the test's from Create. The other belongs to the stream and is dropped when
  // the stream is deleted, as the check after Stop shows.
  EXPECT_EQ(p->RefCount(), 2);
  EXPECT_TRUE(p->CallStream(1, 2, 3, 4));  // the pipeline reaches its stream
  s->Start();
  s->Start();  // a second start must not run a second thread
  ASSERT_TRUE(p->WaitState(CQVVideoStream::kRunning, 2000));
  s->Stop();
  ASSERT_TRUE(WaitUntil([&] { return c.deleted == 1; }, 2000));
  EXPECT_EQ(c.opens, 1);
  EXPECT_EQ(c.closes, 1);
  // The three states the single run passed to the pipeline, in order.
  EXPECT_EQ(p->States(), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(p->RefCount(), 1);
  // Once the stream is deleted the pipeline no longer reaches it, so the same call that was true
  // above is now false.
  EXPECT_FALSE(p->HasStream());
  EXPECT_FALSE(p->CallStream(1, 2, 3, 4));
  p->Release();
}

class TestPtz : public CQVVideoPTZ {
 public:
  // The PTZ object starts its own thread in the constructor, so creating it is enough and no Start
  // call follows.
  explicit TestPtz(Counts* c) : CQVVideoPTZ(CQVVideoDeviceDesc{}, 0), c_(c) { StartThread(); }
  ~TestPtz() override { ++c_->deleted; }
  void Open() override { ++c_->opens; }
  void Close() override { ++c_->closes; }
  // Runs on the PTZ thread and appends under the mutex the test also reads with.
  void Command(int cmd, BYTE arg) override {
    std::lock_guard<std::mutex> lk(c_->m);
    c_->commands.emplace_back(cmd, arg);
  }

 private:
  Counts* c_;
};

TEST_F(FrameworkTest, PtzRunsPostedCommandsWithTheLowByteAndEndsOnStop) {
  Counts c;
  auto* p = new TestPtz(&c);
  // Only the low byte of the argument arrives: 0x1234 becomes 0x34 and -1 becomes 0xFF, as checked
  // below.
  p->PostCommand(18, 0x1234);
  p->PostCommand(1, -1);
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> lk(c.m);
        return c.commands.size() == 2;
      },
      2000));
  {
    std::lock_guard<std::mutex> lk(c.m);
    EXPECT_EQ(c.commands[0], std::make_pair(18, 0x34));
    EXPECT_EQ(c.commands[1], std::make_pair(1, 0xFF));
  }
  p->Stop();
  ASSERT_TRUE(WaitUntil([&] { return c.deleted == 1; }, 2000));
  // One open when the thread starts and one close on Stop, then deletion.
  EXPECT_EQ(c.opens, 1);
  EXPECT_EQ(c.closes, 1);
}

TEST_F(FrameworkTest, EndAllAndJoinEndsEveryStartedObject) {
  Counts c;
  auto* d = new TestDevice(&c, false);
  d->Start();
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = new TestStream(&c, pipe);
  s->Start();
  // The pointer is not kept: the object starts its thread here and is deleted by the framework,
  // like the others.
  new TestPtz(&c);
  ASSERT_TRUE(WaitUntil([&] { return c.opens == 3; }, 2000));
  // Returns only after joining, so the counts are final at once and no wait is needed.
  qv::EndAllAndJoin();
  EXPECT_EQ(c.deleted, 3);
  // Each of the three objects is closed and deleted exactly once, and the stream's pipeline
  // reference is released too.
  EXPECT_EQ(c.closes, 3);
  EXPECT_EQ(qv::RunningThreads(), 0u);
  EXPECT_EQ(pipe->RefCount(), 1);
  pipe->Release();
}

TEST_F(FrameworkTest, SimpleWriterMakesFoldersAndRefusesWithoutAFile) {
  vyx::testing::TempDir dir;
  std::string path = dir.path() + "/a/b/rec.bin";
  // The constructor already creates the missing folders a and b, before any Open.
  CQVSimpleVideoWriter w(path.c_str());
  EXPECT_TRUE(vyx::IsDirectory(dir.path() + "/a/b"));
  const uint8_t head[3] = {1, 2, 3}, data[2] = {4, 5};
  // Before Open there is no file, so both Write and Close refuse.
  EXPECT_FALSE(w.Write(data, 2, 0));
  EXPECT_FALSE(w.Close());
  ASSERT_TRUE(w.Open(head, 3));
  EXPECT_TRUE(w.Write(data, 2, 0));
  EXPECT_TRUE(w.Close());
  // The head given to Open comes first, then the written data.
  EXPECT_EQ(vyx::testing::ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // The earlier five bytes are gone after this; only the new head remains.
  ASSERT_TRUE(w.Open(data, 2));  // made anew
  EXPECT_TRUE(w.Close());
  EXPECT_EQ(vyx::testing::ReadFileBytes(path), (std::vector<uint8_t>{4, 5}));
  CQVSimpleVideoWriter bad((dir.path() + "/a").c_str());  // a folder: cannot be created as a file
  EXPECT_FALSE(bad.Open(head, 3));
}

TEST(DecoderBase, TimeTextAndDefaults) {
  class D : public CQVVideoDecoder {
   public:
    using CQVVideoDecoder::CQVVideoDecoder;
    bool Open(const uint8_t*, int, int) override { return true; }
    bool Input(const uint8_t*, int, int) override { return true; }
    bool Close() override { return true; }
  };
  CQVVideoDecoderDesc desc;
  desc.m_nParam0 = 9;
  D d(desc);
  // Minutes are not wrapped into hours: 3725 s is 62 min 5 s, giving "62:05".
  EXPECT_EQ(d.TimeText(0), "00:00");
  EXPECT_EQ(d.TimeText(3725), "62:05");
  // Param0 gives 0 even though the description passed in holds 9, while the description itself is
  // kept unchanged.
  EXPECT_EQ(d.Param0(), 0);
  EXPECT_EQ(d.Desc().m_nParam0, 9);
  EXPECT_EQ(d.SpeedLabel(), "");
}

TEST(Record, CopiesAreDeep) {
  CQVVideoRecord a;
  a.m_extra = {1, 2, 3};
  // The copy gets its own m_extra, so changing b leaves a as it was.
  CQVVideoRecord b = a;
  b.m_extra[0] = 9;
  EXPECT_EQ(a.m_extra[0], 1);
}

// ---- socket client
TEST(SocketClient, WireEncodingOfIntegersStringsAndDescriptions) {
  std::vector<uint8_t> got;
  std::atomic<bool> done{false};
  qvtest::TestServer srv(
      qvtest::Addr(1),
      [&](qvtest::Peer& p) {
        uint8_t b[256];
        size_t n = 0;
        while (n < sizeof b && p.Read(b + n, 1, 500)) ++n;
        got.assign(b, b + n);
        done = true;
      },
      1);
  ASSERT_TRUE(srv.Start());
  {
    CQVSimpleSocketClient c(qvtest::Addr(1), srv.port());
    c.Connect();
    c.WriteInt32(0x01020304);
    c.WriteInt64(-2);
    c.WriteString("ab");
    CQVVideoDeviceDesc d;
    d.m_nVendorID = QV_ID_QORS;
    d.m_nParam1 = 5;
    d.m_sHost = "h";
    d.m_nPort = 6008;
    d.m_sUser = "u";
    d.m_sPassword = "";
    d.m_sParam1 = "x";
    c.WriteDeviceDesc(d);
    c.Close(false);
  }
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 3000));
  srv.Stop();
  // Integers go little-endian: 0x01020304 as 04 03 02 01, and -2 as FE followed by seven FF.
  // Strings are a 4-byte length then the bytes with no terminator, so the empty password is just
  // four zeros. Port 6008 is 0x1778, sent as 78 17 00 00. The description goes as vendor,
  // m_nParam1, host, port, user, password, m_sParam1.
  const std::vector<uint8_t> want = {4,    3,    2,    1,                             // int32
                                     0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // int64 -2
                                     2,    0,    0,    0,    'a',  'b',               // string
                                     'Q',  'O',  'R',  'S',  5,    0,    0,    0,  // vendor ID, int after the password
                                     1,    0,    0,    0,    'h',  0x78, 0x17, 0,    0,  // host, port 6008
                                     1,    0,    0,    0,    'u',  0,    0,    0,    0,
                                     1,    0,    0,    0,    'x'};  // user, password, string
  EXPECT_EQ(got, want);
}

TEST(SocketClient, ConnectFailuresAndTermination) {
  // Nothing listens on this port: refused at once.
  {
    CQVSimpleSocketClient c(qvtest::Addr(2), 1);
    try {
      c.Connect();
      FAIL();
    } catch (const CQVSocketException& e) {
      EXPECT_STREQ(e.what(), "Connect Failed.");
    }
    EXPECT_FALSE(c.Connected());
    c.WriteInt32(1);  // nothing is sent on an unconnected client
  }
  {
    CQVSimpleSocketClient c("not an address", 6008);
    // An unparseable host fails in Connect with the same exception type as a refused one.
    EXPECT_THROW(c.Connect(), CQVSocketException);
  }
  // A set terminate flag ends a receive that waits for a silent server.
  qvtest::TestServer srv(
      qvtest::Addr(2), [](qvtest::Peer& p) { p.WaitClosed(60000); }, 1);
  ASSERT_TRUE(srv.Start());
  std::atomic<bool> term{false};
  // The client watches term while it receives.
  CQVSimpleSocketClient c(qvtest::Addr(2), srv.port(), &term);
  c.Connect();
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);  // most likely while the receive waits; set before, it ends it too
    term = true;
  });
  auto t0 = std::chrono::steady_clock::now();
  try {
    // The server never sends anything, so only the flag can end this read.
    c.ReadInt32();
    FAIL();
  } catch (const CQVSocketException& e) {
    EXPECT_STREQ(e.what(), "Terminated");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);  // long before the server's 60 s
  t.join();
}

TEST(SocketClient, ConnectGivesUpAfterFiveSecondsWithoutAnAnswer) {
  // A listener whose queue is full answers no further handshake.
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, qvtest::Addr(6).c_str(), &sa.sin_addr);
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // A backlog of 0 keeps the queue as short as the system allows; the three non-blocking connects
  // below fill it.
  ASSERT_EQ(::listen(l, 0), 0);
  socklen_t len = sizeof sa;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fillers.push_back(f);
  }
  // Once the first handshake is done the queue is full.
  pollfd first{fillers[0], POLLOUT, 0};
  // Waits for the first filler's handshake, so the queue is full before the client tries.
  ASSERT_EQ(::poll(&first, 1, vyx::testing::kWaitBoundMs), 1);
  CQVSimpleSocketClient c(qvtest::Addr(6), ntohs(sa.sin_port));
  auto t0 = std::chrono::steady_clock::now();
  try {
    c.Connect();
    FAIL() << "connected to a full queue";
  } catch (const CQVSocketException& e) {
    EXPECT_STREQ(e.what(), "Connect Failed.");
  }
  auto took = std::chrono::steady_clock::now() - t0;
  // 4500 ms leaves slack below the five-second give-up while proving Connect waited rather than
  // failing at once.
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 30s);
  for (int f : fillers) ::close(f);
  ::close(l);
}

TEST(SocketClient, ReceiveTimeOutWithAndWithoutRetry) {
  qvtest::TestServer srv(
      qvtest::Addr(3),
      [calls = 0](qvtest::Peer& p) mutable {
        // The first client is never answered; the second after a few of its
        // 100 ms time-outs.
        if (++calls == 2) {
          std::this_thread::sleep_for(400ms);
          p.WriteI32(77);
        }
        p.WaitClosed(60000);
      },
      2);
  ASSERT_TRUE(srv.Start());
  {
    CQVSimpleSocketClient c(qvtest::Addr(3), srv.port());
    c.Connect();
    // A 100 ms receive timeout without retry: the first expiry ends the read.
    c.SetReceiveTimeout(100, false);
    EXPECT_TRUE(c.IsAlive());  // open and quiet
    try {
      c.ReadInt32();
      FAIL();
    } catch (const CQVSocketException& e) {
      EXPECT_STREQ(e.what(), "Timeout");
    }
  }
  {
    CQVSimpleSocketClient c(qvtest::Addr(3), srv.port());
    c.Connect();
    // With retry, each 100 ms expiry is followed by another wait. The 400 ms server delay passes
    // after about four of them and the read returns 77.
    c.SetReceiveTimeout(100, true);
    EXPECT_EQ(c.ReadInt32(), 77);  // waited again until the answer came
    EXPECT_TRUE(c.IsAlive());
    c.Close(true);  // drains until the server closes
  }
}

TEST(SocketClient, PeerCloseAndAliveCheck) {
  qvtest::TestServer srv(
      qvtest::Addr(4), [](qvtest::Peer& p) { p.WriteI32(1); }, 1);
  ASSERT_TRUE(srv.Start());
  CQVSimpleSocketClient c(qvtest::Addr(4), srv.port());
  c.Connect();
  c.SetReceiveTimeout(200, false);
  // IsAlive is not only a connection test: unread data from the server also makes it false.
  EXPECT_FALSE(c.IsAlive());  // data waiting
  EXPECT_EQ(c.ReadInt32(), 1);
  try {
    // The server wrote one int and its handler returned, so this next read fails with "Receiving
    // Failed" rather than "Timeout".
    c.ReadInt32();
    FAIL();
  } catch (const CQVSocketException& e) {
    EXPECT_STREQ(e.what(), "Receiving Failed");
  }
}

TEST(Qvsu, ReadRefusesAnAnswerLongerThanAsked) {
  std::vector<uint8_t> file(200, 7);
  qvtest::QvsuFileServer srv(qvtest::Addr(5), file, 1);
  // The server is set to answer a read with more than was asked for.
  srv.overAnswer = 1000;
  ASSERT_TRUE(srv.Start());
  CQVSimpleSocketClient c(qvtest::Addr(5), srv.port());
  c.Connect();
  // QvsuOpen returns the file's size, 200 bytes, and sends the path the server records.
  EXPECT_EQ(qv::QvsuOpen(c, "/rec/a.qor"), 200);
  EXPECT_EQ(srv.openedPath(), "/rec/a.qor");
  std::vector<uint8_t> buf(16, 0);
  EXPECT_THROW(qv::QvsuRead(c, 0, 16, buf.data()), CQVSocketException);
  EXPECT_EQ(buf, std::vector<uint8_t>(16, 0));  // nothing was written past or into the buffer
}

TEST(Qvsu, ByteSizeText) {
  const std::pair<int64_t, const char*> cases[] = {{0, "0 bytes"},
                                                   {1023, "1023 bytes"},
                                                   {1024, "1.00 KB"},
                                                   {1332, "1.30 KB"},
                                                   {10 * 1024, "10.0 KB"},
                                                   {1048575, "0.99 MB"},
                                                   {1048576 * 3 / 2, "1.50 MB"},
                                                   {int64_t{5} << 30, "5.00 GB"}};
  // Below 1024 the count stays in bytes, and 1332 / 1024 = 1.3008 gives "1.30 KB". At 10 KB only
  // one decimal is kept. 1048575 bytes, just under 1 MB, shows as 0.99 MB, so digits are cut
  // rather than rounded.
  for (const auto& [n, text] : cases) EXPECT_EQ(qv::FormatByteSize(n), text) << n;
}

}  // namespace
