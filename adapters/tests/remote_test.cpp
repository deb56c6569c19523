// The framework's further remote objects against small loopback servers:
// the record finder (search and query), the record downloader, the storage
// device (QVRE), the display device (QVSC) and the proxy live stream (QVPR).
#include "adapters/framework/qvremoteobjects.h"

#include <gtest/gtest.h>

#include <ctime>

#include "adapters/framework/qvthread.h"
#include "platform/base/fileutil.h"
#include "outside/adapterhost/adapterhost.h"
#include "testing/testsupport.h"
#include "adapters/tests/testserver.h"
#include "testing/fakeclock.h"

using qvtest::Addr;
using qvtest::Peer;
using vyx::adapterhost::RecordingPipeline;

namespace {

using vyx::testing::WaitUntil;

// The description every remote object here connects with. Only host and port vary per call, and
// tests change the vendor where they need another one.
CQVVideoDeviceDesc Desc(const std::string& host, int port) {
  CQVVideoDeviceDesc d;
  d.m_nVendorID = QV_ID_QORS;
  d.m_sHost = host;
  d.m_nPort = port;
  d.m_sUser = "u";
  d.m_sPassword = "p";
  d.m_nParam1 = 3;
  return d;
}

class Remote : public ::testing::Test {
 protected:
  // Ends every running thread, then restores the 60000 ms reconnect delay a test may have changed.
  void TearDown() override {
    qv::EndAllAndJoin();
    qv::GetTuning().reconnectDelayMs = 60000;
  }
};

// Reads what a description is sent as; false on any mismatch of shape.
bool ReadDesc(Peer& p, CQVVideoDeviceDesc* d) {
  // Reads the fields in the client's order: vendor, m_nParam1, host, port, user, password,
  // m_sParam1. The && chain stops at the first failed read.
  return p.ReadI32(&d->m_nVendorID) && p.ReadI32(&d->m_nParam1) && p.ReadString(&d->m_sHost) &&
         p.ReadI32(&d->m_nPort) && p.ReadString(&d->m_sUser) && p.ReadString(&d->m_sPassword) &&
         p.ReadString(&d->m_sParam1);
}

TEST_F(Remote, FinderSearchesAndQueries) {
  std::atomic<int> searches{0};
  qvtest::TestServer srv(
      Addr(50),
      [&](Peer& p) {
        // Serves requests on one connection until it ends or an unknown command arrives. Each
        // request starts with a magic value and a command, then a string.
        for (;;) {
          int32_t magic, cmd;
          if (!p.ReadI32(&magic) || !p.ReadI32(&cmd)) return;
          EXPECT_EQ(magic, 0x55535651);
          std::string text;
          p.ReadString(&text);
          // Command 3 is a search; five ints follow, the first being the year given to Search.
          if (cmd == 3) {
            int32_t v[5];
            for (auto& x : v) p.ReadI32(&x);
            EXPECT_EQ(text, "cam");
            EXPECT_EQ(v[0], 2024);
            // Only the second search gets a count no client should accept, with no records after
            // it.
            if (searches++ == 1) {
              p.WriteI32(100000000);  // a count no server could mean
              continue;
            }
            p.WriteI32(2);
            for (int i = 0; i < 2; ++i) {
              p.WriteI64(1000 * (i + 1));
              p.WriteI32(QV_ID_QORS);
              // After size and vendor come six ints; the fourth is 11 for the first record and 12
              // for the second.
              for (int x : {10, 20, 30, 11 + i, 0, 0}) p.WriteI32(x);
              std::string name = "/rec/" + std::to_string(i) + ".rec";
              p.WriteI32(static_cast<int32_t>(name.size()));
              p.Write(name.data(), name.size());
            }
          } else if (cmd == 5) {
            int32_t v[3];
            for (auto& x : v) p.ReadI32(&x);
            p.WriteI32(v[0] + v[1] + v[2]);
          } else {
            return;
          }
        }
      },
      3);
  ASSERT_TRUE(srv.Start());
  CQVRemoteVideoFinder f(Desc(Addr(50), srv.port()));
  // With Desc's m_nParam1 of 3, Channels lists 0, 1 and 2.
  EXPECT_EQ(f.Channels(), (std::vector<int>{0, 1, 2}));
  auto list = f.Search("cam", 2024, 3, 9, 0, 0);
  ASSERT_EQ(list.size(), 2u);
  // Size is 1000 * (i + 1), so record 1 has 2000.
  EXPECT_EQ(list[1].m_nSize, 2000);
  EXPECT_EQ(list[1].m_nDecoderID, QV_ID_QORS);
  EXPECT_EQ(list[1].m_sName, "/rec/1.rec");
  // The expected start is the search's year, month and day with the record's first three ints, 10,
  // 20 and 30, as hour, minute and second, read as local time by mktime. tm counts years from 1900
  // and months from 0, hence 124 and 2.
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 2;
  t.tm_mday = 9;
  t.tm_hour = 10;
  t.tm_min = 20;
  t.tm_sec = 30;
  t.tm_isdst = -1;
  EXPECT_EQ(list[0].m_tStart, static_cast<int64_t>(std::mktime(&t)));
  // The fourth ints, 11 and 12, differ by one, and the two ends differ by 3600 s.
  EXPECT_EQ(list[1].m_tEnd - list[0].m_tEnd, 3600);
  // 1 + 2 + 3 = 6, summed by the server.
  EXPECT_EQ(f.Query("x", 1, 2, 3), 6);
  EXPECT_TRUE(f.Search("cam", 2024, 3, 9, 0, 0).empty());  // refused count, connection dropped
  EXPECT_EQ(f.Query("x", 1, 2, 4), 7);                     // a new connection serves again
  srv.Stop();
  // Nothing listens at this address, so Search gives an empty list and Query gives 0 rather than
  // throwing.
  CQVRemoteVideoFinder none(Desc(Addr(51), 1));
  EXPECT_TRUE(none.Search("cam", 2024, 1, 1, 0, 0).empty());
  EXPECT_EQ(none.Query("x", 1, 1, 1), 0);
}

// Collects the percents the downloader reports from its own thread; the mutex lets the test read
// them meanwhile.
struct Progress {
  std::mutex m;
  std::vector<int> values;
  void Add(int v) {
    std::lock_guard<std::mutex> lk(m);
    values.push_back(v);
  }
  std::vector<int> Get() {
    std::lock_guard<std::mutex> lk(m);
    return values;
  }
  static void Cb(void* u, int percent) { static_cast<Progress*>(u)->Add(percent); }
};

TEST_F(Remote, DownloaderCopiesTheUsableBytesWithProgress) {
  // The usable part after the skipped head is 2 MiB + 1000 = 2098152 bytes. The fill pattern
  // varies so that a shifted or repeated block would not match.
  std::vector<uint8_t> file(CQVRemoteRecordDownloader::kSkipKVBN + 2 * 1048576 + 1000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + i / 1000);
  qvtest::QvsuFileServer srv(Addr(52), file);
  ASSERT_TRUE(srv.Start());
  vyx::testing::TempDir dir;
  CQVVideoDeviceDesc d = Desc(Addr(52), srv.port());
  // With this vendor the first kSkipKVBN bytes are not copied.
  d.m_nVendorID = QV_ID_KVBN;
  CQVVideoRecord rec;
  rec.m_sName = "/rec/big.rec";
  Progress pr;
  const std::string out = dir.path() + "/dl/big.rec";
  CQVRemoteRecordDownloader dl(d, rec, out, &pr, &Progress::Cb);
  ASSERT_TRUE(dl.Start());
  ASSERT_TRUE(WaitUntil([&] { return !pr.Get().empty() && pr.Get().back() == 127; }, 10000));
  auto v = pr.Get();
  // The percents fit truncating division: 1048576 of 2098152 gives 49, 2097152 gives 99, and all
  // of it gives 100. 127 is the final value the wait above looks for.
  EXPECT_EQ(v, (std::vector<int>{49, 99, 100, 127}));
  EXPECT_EQ(vyx::testing::ReadFileBytes(out),
            std::vector<uint8_t>(file.begin() + CQVRemoteRecordDownloader::kSkipKVBN, file.end()));
}

TEST_F(Remote, DownloaderFailuresReportMinusOneAndStopSilences) {
  vyx::testing::TempDir dir;
  CQVVideoRecord rec;
  rec.m_sName = "/rec/a.rec";
  // The server claims more than it has: the copy ends with -1 instead of asking forever.
  std::vector<uint8_t> file(5000, 1);
  qvtest::QvsuFileServer srv(Addr(53), file);
  srv.reportedSize = 9000;
  ASSERT_TRUE(srv.Start());
  Progress pr;
  {
    CQVRemoteRecordDownloader dl(Desc(Addr(53), srv.port()), rec, dir.path() + "/a.rec", &pr, &Progress::Cb);
    ASSERT_TRUE(dl.Start());
    ASSERT_TRUE(WaitUntil([&] { return !pr.Get().empty() && pr.Get().back() == -1; }, 5000));
  }
  // No server: -1.
  Progress pr2;
  {
    CQVRemoteRecordDownloader dl(Desc(Addr(54), 1), rec, dir.path() + "/b.rec", &pr2, &Progress::Cb);
    ASSERT_TRUE(dl.Start());
    // Exactly one report, -1, when nothing listens.
    ASSERT_TRUE(WaitUntil([&] { return pr2.Get() == std::vector<int>{-1}; }, 5000));
  }
  // A size at or below the head a KVBN recorder's files skip, the lowest one
  // included: nothing to copy, -1 and no file.
  for (int64_t size : {int64_t{0}, CQVRemoteRecordDownloader::kSkipKVBN, INT64_MIN}) {
    qvtest::QvsuFileServer small(Addr(56), file);
    small.reportedSize = size;
    ASSERT_TRUE(small.Start());
    Progress pr4;
    CQVVideoDeviceDesc kvbn = Desc(Addr(56), small.port());
    kvbn.m_nVendorID = QV_ID_KVBN;
    CQVRemoteRecordDownloader dl(kvbn, rec, dir.path() + "/d.rec", &pr4, &Progress::Cb);
    ASSERT_TRUE(dl.Start());
    ASSERT_TRUE(WaitUntil([&] { return pr4.Get() == std::vector<int>{-1}; }, 5000)) << size;
    EXPECT_FALSE(vyx::FileExists(dir.path() + "/d.rec"));
  }
  // Stopped before the server answers: no callback at all.
  std::atomic<bool> asked{false};
  qvtest::TestServer silent(
      Addr(55),
      [&](Peer& p) {
        int32_t magic;
        asked = p.ReadI32(&magic);
        p.WaitClosed(60000);
      },
      1);
  ASSERT_TRUE(silent.Start());
  Progress pr3;
  {
    // Leaving this scope destroys the downloader while it awaits the answer. The checks after it
    // show its thread ends and no percent is reported.
    CQVRemoteRecordDownloader dl(Desc(Addr(55), silent.port()), rec, dir.path() + "/c.rec", &pr3, &Progress::Cb);
    ASSERT_TRUE(dl.Start());
    ASSERT_TRUE(WaitUntil([&] { return asked.load(); }));  // the open is sent, its answer awaited
  }
  EXPECT_TRUE(qv::WaitThreadsIdle(vyx::testing::kWaitBoundMs));
  EXPECT_TRUE(pr3.Get().empty());
}

TEST_F(Remote, StorageDeviceSendsTasksWhileOnline) {
  std::vector<int32_t> ints;
  CQVVideoDeviceDesc got;
  std::atomic<bool> haveTask{false}, closed{false};
  qvtest::TestServer srv(
      Addr(56),
      [&](Peer& p) {
        int32_t magic;
        ASSERT_TRUE(p.ReadI32(&magic));
        EXPECT_EQ(magic, 0x45525651);
        int32_t a, b;
        if (!p.ReadI32(&a) || !p.ReadI32(&b) || !ReadDesc(p, &got)) return;
        ints = {a, b};
        for (int i = 0; i < 5; ++i) {
          int32_t x;
          if (!p.ReadI32(&x)) return;
          ints.push_back(x);
        }
        haveTask = true;
        closed = p.WaitClosed(60000);
      },
      1);
  ASSERT_TRUE(srv.Start());
  auto* dev = new CQVRemoteStorageDevice(Desc(Addr(56), srv.port()));
  EXPECT_FALSE(dev->AddRecordTask(Desc("x", 1), 1, 2, 3));  // not online yet
  dev->Start();
  ASSERT_TRUE(WaitUntil([&] { return dev->IsOnline(); }, 3000));
  CQVVideoDeviceDesc task = Desc("10.0.0.9", 80);
  task.m_sParam1 = "s";
  // Accepted once online. The arguments 4 and 5 arrive as sent; 6 arrives as 360.
  ASSERT_TRUE(dev->AddRecordTask(task, 4, 5, 6));
  ASSERT_TRUE(WaitUntil([&] { return haveTask.load(); }, 3000));
  // a and b come before the description. After it come 0, 4, 5, 360 and the magic value again.
  EXPECT_EQ(ints, (std::vector<int32_t>{0x0F0F0F0F, 16, 0, 4, 5, 360, 0x45525651}));
  EXPECT_EQ(got.m_sHost, "10.0.0.9");
  EXPECT_EQ(got.m_nPort, 80);
  EXPECT_EQ(got.m_sParam1, "s");
  // Stopping ends the connection, which the server's WaitClosed reports.
  dev->Stop();
  EXPECT_TRUE(qv::WaitThreadsIdle(vyx::testing::kWaitBoundMs));
  EXPECT_TRUE(WaitUntil([&] { return closed.load(); }, 3000));  // the server saw the connection end
}

TEST_F(Remote, StorageDeviceGoesOfflineWhenTheServerGoes) {
  // Long enough that the device cannot reconnect during the test.
  qv::GetTuning().reconnectDelayMs = 100000;
  std::atomic<int> statuses{0};
  // Reached through a static because the offline callback is a captureless lambda.
  static std::atomic<int>* st;
  st = &statuses;
  qvtest::TestServer srv(
      Addr(57),
      [&](Peer& p) {
        int32_t magic;
        p.ReadI32(&magic);  // then close at once
      },
      1);
  ASSERT_TRUE(srv.Start());
  auto* dev = new CQVRemoteStorageDevice(Desc(Addr(57), srv.port()));
  dev->SetHostCallbacks(
      &statuses, nullptr,
      [](void*, CQVVideoDevice*, int reason) {
        EXPECT_EQ(reason, 1);
        ++*st;
      },
      nullptr, nullptr);
  dev->Start();
  ASSERT_TRUE(WaitUntil([&] { return dev->IsOnline(); }, 3000));
  ASSERT_TRUE(WaitUntil([&] { return srv.closed() == 1; }));
  ASSERT_TRUE(dev->AddRecordTask(Desc("x", 1), 1, 2, 3));  // the alive check finds the server gone
  ASSERT_TRUE(WaitUntil([&] { return statuses == 1; }, 3000));
  EXPECT_FALSE(dev->IsOnline());
  dev->Stop();
  EXPECT_TRUE(qv::WaitThreadsIdle(vyx::testing::kWaitBoundMs));
}

TEST_F(Remote, DisplayDeviceSwitchesOnAndOff) {
  std::vector<int32_t> ints;
  std::atomic<bool> done{false};
  qvtest::TestServer srv(
      Addr(58),
      [&](Peer& p) {
        int32_t x;
        // Takes at most seven ints, then stops.
        for (int i = 0; i < 7 && p.ReadI32(&x); ++i) ints.push_back(x);
        done = true;
      },
      1);
  ASSERT_TRUE(srv.Start());
  auto* dev = new CQVRemoteDisplayDevice(Desc(Addr(58), srv.port()));
  dev->Start();
  ASSERT_TRUE(WaitUntil([&] { return dev->IsOnline(); }, 3000));
  EXPECT_TRUE(dev->DisplayOn());
  EXPECT_TRUE(dev->DisplayOff());
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 3000));
  // The first three ints carry 1 for on and the next three 0 for off, each group starting with the
  // magic value, which comes once more at the end.
  EXPECT_EQ(ints, (std::vector<int32_t>{0x43535651, 16, 1, 0x43535651, 16, 0, 0x43535651}));
  dev->Stop();
  EXPECT_TRUE(qv::WaitThreadsIdle(vyx::testing::kWaitBoundMs));
}

// One unit on the wire: a type byte, an int, the byte count, then the bytes. A non-negative n
// replaces the real count, so a unit can claim more than it carries.
void SendUnit(Peer& p, uint8_t type, int32_t a, const std::vector<uint8_t>& bytes, int32_t n = -1) {
  p.Write(&type, 1);
  p.WriteI32(a);
  p.WriteI32(n >= 0 ? n : static_cast<int32_t>(bytes.size()));
  p.Write(bytes.data(), bytes.size());
}

TEST_F(Remote, ProxyStreamRelaysHeadDataAndEnd) {
  CQVVideoDeviceDesc got;
  std::vector<int32_t> ints;
  qvtest::TestServer srv(
      Addr(59),
      [&](Peer& p) {
        int32_t magic, zero, param, ch;
        // Anything but the magic ends the session; the answer 1 lets the client go on.
        if (!p.ReadI32(&magic) || magic != 0x52505651) return;
        p.WriteI32(1);
        // ints keeps the value before the description and the two after it.
        if (!p.ReadI32(&zero) || !ReadDesc(p, &got) || !p.ReadI32(&param) || !p.ReadI32(&ch)) return;
        ints = {zero, param, ch};
        // Type 1 reaches the pipeline as a head with its int as decoder id. Type 2 is data with
        // its int as the flag, and type 3 ends the stream.
        SendUnit(p, 1, QV_ID_QORS, std::vector<uint8_t>(84, 5));
        SendUnit(p, 2, 1, {1, 2, 3});
        SendUnit(p, 2, 0, {4});
        SendUnit(p, 9, 0, {7, 7});  // a type nobody knows is passed over
        SendUnit(p, 3, 0, {});
        p.WaitClosed(60000);
      },
      1);
  ASSERT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = new CQVProxyVideoLiveStream(Desc(Addr(59), srv.port()), 2, pipe, 0, 77);
  pipe->SetStateSource(s);
  s->Start();
  ASSERT_TRUE(pipe->WaitEnds(1, 3000));
  // The constructor's 77 and 2 come back second and last, after the leading 0.
  EXPECT_EQ(ints, (std::vector<int32_t>{0, 77, 2}));
  EXPECT_EQ(got.m_sUser, "u");
  ASSERT_EQ(pipe->Heads().size(), 1u);
  EXPECT_EQ(pipe->Heads()[0].decoderId, QV_ID_QORS);
  auto units = pipe->Units();
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
  // A unit's int 1 gives TRUE and 0 gives FALSE.
  EXPECT_EQ(units[0].flag, TRUE);
  EXPECT_EQ(units[1].flag, FALSE);
  s->Stop();
  EXPECT_TRUE(qv::WaitThreadsIdle(vyx::testing::kWaitBoundMs));
  EXPECT_EQ(pipe->States(), (std::vector<int>{1, 2, 0}));  // stopping is no failure
  pipe->Release();
}

TEST_F(Remote, ProxyStreamFailsOnAnOversizeUnit) {
  qvtest::TestServer srv(
      Addr(60),
      [&](Peer& p) {
        int32_t magic;
        p.ReadI32(&magic);
        p.WriteI32(1);
        uint8_t drain[256];
        // Takes what the client sends after the magic, waiting at most 1 s, without checking it.
        p.Read(drain, 4 + 4 + 4 + 1 + 4 + 4 + 1 + 4 + 1 + 4 + 4 + 4, 1000);
        // A data unit claiming 0x7FFFFFFF bytes and carrying none.
        SendUnit(p, 2, 0, {}, 0x7FFFFFFF);
        p.WaitClosed(60000);
      },
      1);
  ASSERT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = new CQVProxyVideoLiveStream(Desc(Addr(60), srv.port()), 0, pipe, 0, 0);
  pipe->SetStateSource(s);
  s->Start();
  ASSERT_TRUE(pipe->WaitState(CQVVideoStream::kFailed, 3000));
  // The stream fails on the size alone and passes nothing on.
  EXPECT_EQ(pipe->UnitCount(), 0u);
  s->Stop();
  EXPECT_TRUE(qv::WaitThreadsIdle(vyx::testing::kWaitBoundMs));
  pipe->Release();
}

}  // namespace
