// The host loads Ven_QORS.so and Dec_QORS.so by path and drives them only
// through their factory functions and the framework classes: identifiers,
// refusals, the live-view road from the fake camera through a live stream,
// the host's pipeline and the decoder into a window, a recording written
// through the writer and replayed, and unloading with objects still running.
#include "outside/adapterhost/adapterhost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "QORPlay/qorplay.h"
#include "camera/aiqor.h"
#include "outside/fakecamera/fakecamera.h"
#include "platform/base/fileutil.h"
#include "platform/base/sync.h"
#include "platform/window/window.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

using namespace vyx::adapterhost;
using namespace std::chrono_literals;

namespace {

std::string Addr(int host) { return vyx::testing::LoopbackAddress(host); }

CQVVideoDeviceDesc Desc(const std::string& host) {
  CQVVideoDeviceDesc d;
  d.m_nVendorID = QV_ID_QORS;
  d.m_sHost = host;
  d.m_sUser = "admin";
  d.m_sPassword = "admin";
  return d;
}

class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    // The camera client and the stream player stay loaded for the whole
    // process (their module state is made once); only the plug-ins come and go.
    AIQOR_GetLastError(nullptr);
    QOR_PLAY_GetLastError(nullptr);
    std::string err;
    ASSERT_TRUE(ven.Load(PluginPath("Ven_QORS"), &err)) << err;
    ASSERT_TRUE(dec.Load(PluginPath("Dec_QORS"), &err)) << err;
    v = ven.Vendor();
    d = dec.Decoder();
  }
  Plugin ven, dec;
  VendorFuncsStruct v;
  DecoderFuncsStruct d;
};

TEST_F(Host, FactoriesAnswerOnlyTheirIdentifier) {
  ASSERT_TRUE(v.GetVendorIDs && v.CreateVideoDevice && v.CreateVideoLiveStream && v.CreateVideoPTZ);
  EXPECT_EQ(v.CreateVideoFinder, nullptr);
  EXPECT_EQ(v.CreateVideoRecordStream, nullptr);
  EXPECT_EQ(v.CreateVideoStorageDevice, nullptr);
  ASSERT_TRUE(d.GetDecoderIDs && d.CreateVideoDecoder && d.CreateVideoWriter && d.CreateVideoRecordStream);
  EXPECT_EQ(d.CreateVideoRecordDownloader, nullptr);

  int32_t ids[2] = {0, 0};
  int32_t* p = ids;
  EXPECT_TRUE(v.GetVendorIDs(&p));
  EXPECT_EQ(ids[0], 0x53524F51);
  ids[0] = 0;
  EXPECT_TRUE(d.GetDecoderIDs(&p));
  EXPECT_EQ(ids[0], 1397903185);
  EXPECT_FALSE(v.GetVendorIDs(nullptr));

  CQVVideoDeviceDesc other = Desc("127.0.0.1");
  other.m_nVendorID = QVFourCC('K', 'V', 'B', 'N');
  RecordingPipeline* pipe = RecordingPipeline::Create();
  EXPECT_EQ(v.CreateVideoDevice(&other), nullptr);
  EXPECT_EQ(v.CreateVideoLiveStream(&other, 0, pipe, 0, 0), nullptr);
  EXPECT_EQ(v.CreateVideoPTZ(&other, 0), nullptr);
  EXPECT_EQ(v.CreateVideoDevice(nullptr), nullptr);
  CQVVideoDecoderDesc dd;
  EXPECT_EQ(d.CreateVideoDecoder(7, &dd), nullptr);
  EXPECT_EQ(d.CreateVideoWriter(7, "/tmp/x"), nullptr);
  CQVVideoRecord rec;
  rec.m_nDecoderID = 7;
  EXPECT_EQ(d.CreateVideoRecordStream(&other, &rec, pipe), nullptr);
  EXPECT_EQ(pipe->RefCount(), 1);

  // A device the host never starts is the host's to delete.
  const CQVVideoDeviceDesc local = Desc("127.0.0.1");
  CQVVideoDevice* dev = v.CreateVideoDevice(&local);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->Desc().m_nPort, 80);
  EXPECT_FALSE(dev->IsOnline());
  delete dev;
  pipe->Release();
}

TEST_F(Host, LiveViewFromCameraToWindowAndARecordingReplayed) {
  vyx::fakecam::CameraConfig cfg;
  cfg.address = Addr(1);
  cfg.width = 176;
  cfg.height = 144;
  cfg.loopFrames = 10;
  vyx::fakecam::FakeCamera cam(cfg);
  std::string err;
  ASSERT_TRUE(cam.Start(&err)) << err;

  vyx::MemoryWindow window(176, 144, true);
  CQVVideoDecoderDesc dd;
  dd.m_hWnd = window.hwnd();
  CQVVideoDecoder* decoder = d.CreateVideoDecoder(QV_ID_QORS, &dd);
  ASSERT_NE(decoder, nullptr);
  vyx::testing::TempDir dir;
  const std::string recPath = dir.path() + "/rec/cam.rec";
  CQVVideoWriter* writer = d.CreateVideoWriter(QV_ID_QORS, recPath.c_str());
  ASSERT_NE(writer, nullptr);

  // The host's pipeline: the head opens the decoder and the writer, every
  // record goes to both.
  class LivePipeline : public CQVVideoPipeline {
   public:
    LivePipeline(CQVVideoDecoder* dec, CQVVideoWriter* w) : dec_(dec), w_(w) {}
    void Head(int32_t id, const uint8_t* p, int n) override {
      EXPECT_EQ(id, QV_ID_QORS);
      heads += dec_->Open(p, n, 0) && w_->Open(p, n);
    }
    bool Data(const uint8_t* p, int n, BOOL) override {
      dec_->Input(p, n, 0);
      if (units < 25) w_->Write(p, n, 1);
      ++units;
      return true;
    }
    void End() override { ++ends; }
    std::atomic<int> heads{0}, units{0}, ends{0};

   private:
    CQVVideoDecoder* dec_;
    CQVVideoWriter* w_;
  };
  auto* pipe = new LivePipeline(decoder, writer);
  const CQVVideoDeviceDesc camDesc = Desc(cfg.address);
  CQVVideoLiveStream* stream = v.CreateVideoLiveStream(&camDesc, 0, pipe, 0, 0);
  ASSERT_NE(stream, nullptr);
  stream->Start();
  ASSERT_TRUE(window.waitForPresents(10, 10000));
  EXPECT_EQ(window.lastPicture().width, 176);
  EXPECT_EQ(stream->GetState(), CQVVideoStream::kRunning);
  EXPECT_TRUE(vyx::testing::WaitUntil([&] { return pipe->units >= 25; }));
  stream->Stop();  // the stream ends and deletes itself
  EXPECT_TRUE(vyx::testing::WaitUntil([&] { return pipe->ends >= 1; }));
  EXPECT_EQ(pipe->ends, 1);
  EXPECT_EQ(pipe->heads, 1);
  EXPECT_TRUE(vyx::testing::WaitUntil([&] { return pipe->RefCount() <= 1; }));
  EXPECT_EQ(pipe->RefCount(), 1);
  pipe->Release();
  EXPECT_TRUE(decoder->Close());
  EXPECT_TRUE(writer->Close());
  delete writer;

  // What was written is a stream record file the decoder plays.
  ASSERT_GT(vyx::FileSize(recPath), 84 + 25 * 12);
  const int shown = window.presentCount();
  EXPECT_GE(decoder->OpenFile(recPath.c_str()), 0);
  EXPECT_TRUE(window.waitForPresents(shown + 1, 5000));
  EXPECT_TRUE(decoder->Screenshot((dir.path() + "/shot.bmp").c_str()));
  EXPECT_TRUE(decoder->CloseFile());
  delete decoder;
}

TEST(HostProgram, ALiveStreamThatFailsEndsTheView) {
  // The camera logs in, but its live stream cannot open: the RTSP port
  // refuses the connection, or SETUP is answered 461. The stream ends in its
  // error state without an end of its pipeline; the host still ends.
  struct Case {
    const char* what;
    bool rtspServed;
  };
  const Case cases[] = {{"RTSP connection refused", false}, {"SETUP answered 461", true}};
  int host = 90;
  for (const Case& c : cases) {
    vyx::fakecam::CameraConfig cfg;
    cfg.address = Addr(host++);
    if (!c.rtspServed) cfg.rtspPort = 0;  // a port of the system's choosing: 554 refuses
    cfg.loopFrames = 1;
    vyx::fakecam::FakeCamera cam(cfg);
    std::string err;
    ASSERT_TRUE(cam.Start(&err)) << err;
    cam.SetRtspReply("SETUP", "RTSP/1.0 461 Unsupported Transport\r\nCSeq: 2\r\n\r\n");
    std::string out;
    // Bounded, so that a host that waits for ever fails here.
    const std::string program = vyx::testing::BuildDir() + "/bin/adapterhost";
    EXPECT_EQ(vyx::testing::RunCommand("timeout 60 " + program + " " + cfg.address + " 30 0 admin admin", &out), 0)
        << c.what << ": " << out;
    EXPECT_NE(out.find("the live stream failed"), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(out.find("heads 0, frames 0"), std::string::npos) << c.what << ": " << out;
  }
}

TEST_F(Host, UnloadingEndsObjectsStillRunning) {
  vyx::fakecam::CameraConfig cfg;
  cfg.address = Addr(2);
  cfg.loopFrames = 5;
  cfg.width = 176;
  cfg.height = 144;
  vyx::fakecam::FakeCamera cam(cfg);
  ASSERT_TRUE(cam.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  pipe->SetKeep(0);
  const CQVVideoDeviceDesc camDesc = Desc(cfg.address);
  CQVVideoDevice* dev = v.CreateVideoDevice(&camDesc);
  dev->Start();
  CQVVideoLiveStream* s = v.CreateVideoLiveStream(&camDesc, 0, pipe, 0, 0);
  pipe->SetStateSource(s);
  s->Start();
  v.CreateVideoPTZ(&camDesc, 0)->PostCommand(1, 0);
  ASSERT_TRUE(pipe->WaitUnits(3, 10000));
  ven.Unload();  // ends the device, the stream and the PTZ control, and the camera client
  EXPECT_EQ(pipe->Ends(), 1);
  EXPECT_EQ(pipe->RefCount(), 1);
  EXPECT_TRUE(cam.WaitForNotificationClients(0, 5000));
  pipe->Release();
}

std::atomic<int> g_hostFrames{0};
void AIQOR_CALLBACK HostFrame(int, int, int, const STREAM_FRAME*, int, unsigned, unsigned, int) { ++g_hostFrames; }
void AIQOR_CALLBACK HostEvent(int, int, int, const ALARM_INFO*, int, int) {}

TEST_F(Host, UnloadingTwiceLeavesTheHostsOwnCameraClientWorking) {
  vyx::fakecam::CameraConfig cfg;
  cfg.address = Addr(3);
  cfg.loopFrames = 5;
  cfg.width = 176;
  cfg.height = 144;
  vyx::fakecam::FakeCamera cam(cfg);
  ASSERT_TRUE(cam.Start());
  // The host's own login and live session on the camera, beside the plug-in's.
  AIQOR_Init();
  const int id = AIQOR_Connect(cfg.address.c_str(), cfg.httpPort, "admin", "admin", &HostEvent, 0);
  ASSERT_GT(id, 0);
  int streamId = -2;
  ASSERT_TRUE(vyx::testing::WaitUntil([&] {
    streamId = AIQOR_OpenStream(id, 1, &HostFrame, 7);
    return streamId != -2;
  }));
  ASSERT_GT(streamId, 0);
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return g_hostFrames.load() > 0; }));

  const CQVVideoDeviceDesc camDesc = Desc(cfg.address);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      std::string err;
      ASSERT_TRUE(ven.Load(PluginPath("Ven_QORS"), &err)) << err;
      v = ven.Vendor();
    }
    RecordingPipeline* pipe = RecordingPipeline::Create();
    pipe->SetKeep(0);
    CQVVideoDevice* dev = v.CreateVideoDevice(&camDesc);
    dev->Start();
    CQVVideoLiveStream* s = v.CreateVideoLiveStream(&camDesc, 0, pipe, 0, 0);
    pipe->SetStateSource(s);
    s->Start();
    ASSERT_TRUE(pipe->WaitUnits(3, 20000));
    ven.Unload();  // ends the plug-in's device and stream, and gives back its login
    EXPECT_EQ(pipe->Ends(), 1);
    pipe->Release();
    // The host's session goes on delivering.
    const int seen = g_hostFrames.load();
    EXPECT_TRUE(vyx::testing::WaitUntil([&] { return g_hostFrames.load() > seen + 3; }));
    STREAM_HEAD head{};
    EXPECT_GT(AIQOR_GetHeadStream(id, 1, &head), 0);
  }
  AIQOR_CloseStream(id, 1, streamId);
  AIQOR_DisConnect(id);
  EXPECT_TRUE(cam.WaitForNotificationClients(0, 20000));
}

// A decoder whose first data call waits inside until the test lets it go.
class HeldDecoder : public CQVVideoDecoder {
 public:
  HeldDecoder() : CQVVideoDecoder(CQVVideoDecoderDesc{}) {}
  bool Open(const uint8_t*, int, int) override { return true; }
  bool Input(const uint8_t*, int, int) override {
    if (inputs.fetch_add(1) == 0) {
      inside = true;
      release.wait();
      replacedWhileInside = replaced.load();
    }
    return true;
  }
  bool Close() override { return true; }
  std::atomic<int> inputs{0};
  std::atomic<bool> inside{false}, replaced{false}, replacedWhileInside{false};
  vyx::Event release{true, false};
};

TEST(HostPipeline, SetDecoderWaitsForACallInsideTheDecoder) {
  RecordingPipeline* pipe = RecordingPipeline::Create();
  HeldDecoder decoder;
  pipe->SetDecoder(&decoder);
  const uint8_t unit[4] = {0, 0, 1, 0xB6};
  std::thread stream([&] { pipe->Data(unit, 4, TRUE); });
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return decoder.inside.load(); }));
  std::thread host([&] {
    pipe->SetDecoder(nullptr);
    decoder.replaced = true;
  });
  // Once the decoder is swapped out, further units no longer reach it.
  ASSERT_TRUE(vyx::testing::WaitUntil([&] {
    const int before = decoder.inputs.load();
    pipe->Data(unit, 4, TRUE);
    return decoder.inputs.load() == before;
  }));
  decoder.release.set();
  stream.join();
  host.join();
  EXPECT_FALSE(decoder.replacedWhileInside.load()) << "SetDecoder returned while a call was inside the decoder";
  pipe->Release();
}

}  // namespace
