// A host that loads only the camera plug-in: the camera client comes and goes
// with it. Unloading with sessions still live or still waiting for their
// release, or ending the host with a session live, must end every thread of
// the client and send each camera its TEARDOWN before the client's code is
// unmapped.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "outside/adapterhost/adapterhost.h"
#include "outside/fakecamera/fakecamera.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

using namespace vyx::adapterhost;

namespace {

vyx::fakecam::CameraConfig CameraAt(int host) {
  vyx::fakecam::CameraConfig cfg;
  cfg.address = vyx::testing::LoopbackAddress(host);
  cfg.loopFrames = 5;
  cfg.width = 176;
  cfg.height = 144;
  return cfg;
}

// The plug-in's device and live stream on the camera at `address`, into
// `pipe`; the stream once it has delivered a few units, else null.
CQVVideoLiveStream* StartLiveStream(const VendorFuncsStruct& v, const std::string& address, RecordingPipeline* pipe) {
  CQVVideoDeviceDesc desc;
  desc.m_nVendorID = QV_ID_QORS;
  desc.m_sHost = address;
  desc.m_sUser = "admin";
  desc.m_sPassword = "admin";
  pipe->SetKeep(0);
  v.CreateVideoDevice(&desc)->Start();
  CQVVideoLiveStream* s = v.CreateVideoLiveStream(&desc, 0, pipe, 0, 0);
  pipe->SetStateSource(s);
  s->Start();
  return pipe->WaitUnits(3, 20000) ? s : nullptr;
}

TEST(HostWithoutTheCameraClient, UnloadEndsLiveAndReleasedSessionsWithTheirTeardown) {
  struct Case {
    const char* what;
    bool stopBeforeUnload;  // the session then waits in the client's release queue
  } cases[] = {{"stream still live", false}, {"stream stopped just before", true}};
  int host = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vyx::fakecam::CameraConfig cfg = CameraAt(host++);
    vyx::fakecam::FakeCamera cam(cfg);
    ASSERT_TRUE(cam.Start());
    const int threadsBefore = vyx::testing::ThreadCount();

    Plugin ven;
    std::string err;
    ASSERT_TRUE(ven.Load(PluginPath("Ven_QORS"), &err)) << err;
    RecordingPipeline* pipe = RecordingPipeline::Create();
    CQVVideoLiveStream* s = StartLiveStream(ven.Vendor(), cfg.address, pipe);
    ASSERT_NE(s, nullptr);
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

// What a host that just ends keeps loaded and live (reachable, not leaked).
Plugin* g_endingHostPlugin = nullptr;
RecordingPipeline* g_endingHostPipe = nullptr;

TEST(HostWithoutTheCameraClient, AHostEndingWithALiveStreamSendsTeardown) {
  const vyx::fakecam::CameraConfig cfg = CameraAt(30);
  // The host is forked before the camera's threads exist, so that none of
  // them can hold a lock at the fork that the child then waits on forever;
  // the child starts once the camera takes connections.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The host: the plug-in loaded, a stream live, then the end of the
    // program without unloading anything.
    close(ready[1]);
    char started = 0;
    if (read(ready[0], &started, 1) != 1 || started != 1) _exit(4);
    g_endingHostPlugin = new Plugin;
    if (!g_endingHostPlugin->Load(PluginPath("Ven_QORS"))) _exit(2);
    g_endingHostPipe = RecordingPipeline::Create();
    if (!StartLiveStream(g_endingHostPlugin->Vendor(), cfg.address, g_endingHostPipe)) _exit(3);
    std::exit(0);
  }
  close(ready[0]);
  vyx::fakecam::FakeCamera cam(cfg);
  const char started = cam.Start() ? 1 : 0;
  EXPECT_EQ(write(ready[1], &started, 1), 1);
  close(ready[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(started, 1);
  ASSERT_TRUE(WIFEXITED(status)) << "the host crashed at its end";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(cam.WaitForRtspRequests("TEARDOWN", 1, 20000));
}

}  // namespace
