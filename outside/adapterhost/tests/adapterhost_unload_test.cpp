// A host that loads only the camera plug-in: the camera client comes and goes
// with it. Unloading with sessions still live or still waiting for their
// release must end every thread of the client and send each camera its
// TEARDOWN before the client's code is unmapped.
#include <gtest/gtest.h>

#include "outside/adapterhost/adapterhost.h"
#include "outside/fakecamera/fakecamera.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

using namespace vyx::adapterhost;

namespace {

TEST(HostWithoutTheCameraClient, UnloadEndsLiveAndReleasedSessionsWithTheirTeardown) {
  struct Case {
    const char* what;
    bool stopBeforeUnload;  // the session then waits in the client's release queue
  } cases[] = {{"stream still live", false}, {"stream stopped just before", true}};
  int host = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vyx::fakecam::CameraConfig cfg;
    cfg.address = vyx::testing::LoopbackAddress(host++);
    cfg.loopFrames = 5;
    cfg.width = 176;
    cfg.height = 144;
    vyx::fakecam::FakeCamera cam(cfg);
    ASSERT_TRUE(cam.Start());
    const int threadsBefore = vyx::testing::ThreadCount();

    Plugin ven;
    std::string err;
    ASSERT_TRUE(ven.Load(PluginPath("Ven_QORS"), &err)) << err;
    VendorFuncsStruct v = ven.Vendor();
    CQVVideoDeviceDesc desc;
    desc.m_nVendorID = QV_ID_QORS;
    desc.m_sHost = cfg.address;
    desc.m_sUser = "admin";
    desc.m_sPassword = "admin";
    RecordingPipeline* pipe = RecordingPipeline::Create();
    pipe->SetKeep(0);
    CQVVideoDevice* dev = v.CreateVideoDevice(&desc);
    dev->Start();
    CQVVideoLiveStream* s = v.CreateVideoLiveStream(&desc, 0, pipe, 0, 0);
    pipe->SetStateSource(s);
    s->Start();
    ASSERT_TRUE(pipe->WaitUnits(3, 20000));
    if (c.stopBeforeUnload) {
      s->Stop();  // ends and deletes itself
      ASSERT_TRUE(pipe->WaitEnds(1, 20000));
    }
    ven.Unload();
    EXPECT_EQ(pipe->Ends(), 1);
    pipe->Release();
    EXPECT_TRUE(cam.WaitForRtspRequests("TEARDOWN", 1, 20000));
    EXPECT_TRUE(cam.WaitForNotificationClients(0, 20000));
    EXPECT_TRUE(vyx::testing::WaitUntil([&] { return vyx::testing::ThreadCount() <= threadsBefore; }))
        << "a thread of the plug-in or the camera client outlived the unload";
  }
}

}  // namespace
