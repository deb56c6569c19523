// Replies of a record-file server (QVSU) to the framework's requests: the
// record finder's day search and query, the open, read and find requests a
// replay makes, and the record downloader that copies a file to disk. The
// server's replies are the input, played by a loopback server.
//
// Input: one byte that picks the client, then the server's bytes.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adapters/framework/qvremote.h"
#include "adapters/framework/qvremoteobjects.h"
#include "adapters/framework/qvthread.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/scriptserver.h"

namespace {

CQVVideoDeviceDesc Desc(int port, int32_t vendor = QV_ID_QORS) {
  CQVVideoDeviceDesc d;
  d.m_nVendorID = vendor;
  d.m_sHost = "127.0.0.1";
  d.m_nPort = port;
  d.m_nParam1 = 4;
  return d;
}

void Finder(int port, uint8_t pick) {
  CQVRemoteVideoFinder finder(Desc(port));
  if (pick & 1) {
    (void)finder.Query("ch", 1, 2, 3);
    return;
  }
  for (const CQVVideoRecord& r : finder.Search("ch", 2024, 1 + pick % 12, 1 + pick % 28, 0, 1)) {
    FUZZ_CHECK(r.m_sName.size() <= (1u << 20));
  }
}

void Replay(int port, uint8_t pick) {
  try {
    CQVSimpleSocketClient c("127.0.0.1", port);
    c.Connect();
    const int64_t size = qv::QvsuOpen(c, "rec/0001.dat");
    const int32_t want = 1 + pick % 64;
    std::vector<uint8_t> buf(static_cast<size_t>(want));  // exactly what was asked for
    for (int i = 0; i < 4; ++i) {
      const int32_t got = qv::QvsuRead(c, size / 2, want, buf.data());
      FUZZ_CHECK(got >= 0 && got <= want);
    }
    static const uint8_t kVop[4] = {0x00, 0x00, 0x01, 0xB6};
    (void)qv::QvsuFind(c, 0, kVop, 4);
  } catch (const CQVSocketException&) {
  }
}

struct Progress {
  std::mutex m;
  std::condition_variable cv;
  int last = -2;
  bool done = false;
  static void Report(void* user, int percent) {
    auto* p = static_cast<Progress*>(user);
    std::lock_guard<std::mutex> lk(p->m);
    FUZZ_CHECK(!p->done);  // nothing after the end
    FUZZ_CHECK(percent == -1 || percent == 127 || (percent >= 0 && percent <= 100 && percent > p->last));
    p->last = percent;
    p->done = percent == -1 || percent == 127;
    p->cv.notify_all();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const std::string_view script(reinterpret_cast<const char*>(data + 1), size - 1);
  // One listening port for the whole run (see ScriptServer); nothing of an earlier input is served.
  static vyxfuzz::ScriptServer server;
  server.DropPending();
  const int port = server.port();
  switch (pick % 3) {
    case 0: {
      std::thread client([port, pick] { Finder(port, pick >> 2); });
      server.ServeOne(script);
      client.join();
      break;
    }
    case 1: {
      std::thread client([port, pick] { Replay(port, pick >> 2); });
      server.ServeOne(script);
      client.join();
      break;
    }
    default: {
      vyxfuzz::ClearScratch();
      const std::string path = vyxfuzz::ScratchDir() + "/download.dat";
      CQVVideoRecord record;
      record.m_sName = "rec/0001.dat";
      Progress progress;
      CQVRemoteRecordDownloader d(Desc(port, pick & 4 ? QV_ID_KVBN : QV_ID_QORS), record, path, &progress,
                                  &Progress::Report);
      FUZZ_CHECK(d.Start());
      server.ServeOne(script);
      std::unique_lock<std::mutex> lk(progress.m);
      FUZZ_CHECK(progress.cv.wait_for(lk, std::chrono::seconds(30), [&] { return progress.done; }));
      lk.unlock();
      // The download thread ends soon after its last report; what it still
      // holds then is no leak.
      FUZZ_CHECK(qv::WaitThreadsIdle(30000));
      break;
    }
  }
  return 0;
}
