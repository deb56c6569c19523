// The fake camera seen by programs other than ours: ffprobe and ffmpeg read its
// stream, and the fakecamera program serves until terminated. The other tests
// are by protocol: http_test, notifications_test, rtsp_test and rtp_test.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "outside/fakecamera/tests/camerawire.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

using namespace vyx::fakecam;
using namespace fakecamtest;

// A client no one here wrote: ffprobe sees an MPEG-4 stream of the configured
// size, and ffmpeg decodes the pictures. Ports other than 80/554 on purpose.
TEST(FakeCameraPeer, FfprobeAndFfmpegReadTheStream) {
  if (!vyx::testing::HaveProgram("ffprobe") || !vyx::testing::HaveProgram("ffmpeg"))
    GTEST_SKIP() << "ffprobe/ffmpeg not installed";
  CameraConfig cfg = Config(40);
  cfg.httpPort = 8080;
  cfg.rtspPort = 8554;
  cfg.width = 320;
  cfg.height = 240;
  cfg.loopFrames = 30;
  FakeCamera cam(cfg);
  std::string error;
  ASSERT_TRUE(cam.Start(&error)) << error;
  auto frames = cam.Frames();
  ASSERT_EQ(frames.size(), 30u);
  for (const auto& f : frames) {
    ASSERT_GE(f.size(), 4u);
    EXPECT_TRUE(f[0] == 0 && f[1] == 0 && f[2] == 1 && f[3] == 0xB6);
  }
  auto config = cam.ConfigBytes();
  ASSERT_GE(config.size(), 4u);
  EXPECT_EQ(config[3], 0xB0);

  const std::string url = cam.RtspUrl(1);
  EXPECT_EQ(url, "rtsp://" + vyx::testing::LoopbackAddress(40) + ":8554/pelmora/1/");
  std::string out;
  int rc = vyx::testing::RunCommand(
      "timeout 20 ffprobe -v error -rtsp_transport udp -show_entries "
      "stream=codec_type,codec_name,width,height -of csv=p=0 " +
          url + " 2>&1",
      &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "mpeg4,video,320,240\n");

  out.clear();
  rc = vyx::testing::RunCommand("timeout 20 ffmpeg -nostdin -v error -rtsp_transport udp -i " + url +
                                    " -frames:v 20 -f framemd5 - 2>&1 | grep -c '^0,'",
                                &out);
  EXPECT_EQ(out, "20\n");
  // Both clients said TEARDOWN (a client may end before the camera has read
  // it); nothing is left playing.
  EXPECT_TRUE(cam.WaitForRtspRequests("TEARDOWN", 2, vyx::testing::kWaitBoundMs))
      << cam.RtspRequests("TEARDOWN").size() << " TEARDOWN";
  EXPECT_TRUE(vyx::testing::WaitUntil([&] { return cam.PlayingSessions() == 0; })) << cam.PlayingSessions();
}

// The program a person runs: serves on the address given, ends on SIGTERM.
TEST(FakeCameraProgram, ServesUntilTerminated) {
  std::string program = vyx::testing::BuildDir() + "/bin/fakecamera";
  ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
  vyx::testing::TempDir dir;
  std::string log = dir.file("out.txt");
  std::string pidFile = dir.file("pid");
  const std::string addr = vyx::testing::LoopbackAddress(50);
  ASSERT_EQ(vyx::testing::RunCommand(program + " --address " + addr + " --http-port 8081 --rtsp-port 8555 --quiet >" +
                                     log + " 2>&1 & echo $! >" + pidFile),
            0);
  pid_t pid = std::atoi(vyx::testing::ReadFileText(pidFile).c_str());
  ASSERT_GT(pid, 0);
  // Polls until the program listens.
  std::string reply;
  vyx::testing::WaitUntil([&] {
    Conn conn(addr, 8081);
    if (conn.ok() && conn.Send(Request(addr, "/execute.cgi?opname=login&password=a&user_name=b")))
      conn.ReadToClose(&reply, 5000);
    return !reply.empty();
  });
  EXPECT_NE(reply.find("role"), std::string::npos);
  Conn rtsp(addr, 8555);
  EXPECT_TRUE(rtsp.ok());
  kill(pid, SIGTERM);
  EXPECT_TRUE(vyx::testing::WaitUntil([&] {
    // Gone, or a zombie waiting for a reaper that is not ours.
    std::string stat = vyx::testing::ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return kill(pid, 0) != 0 || (paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0);
  }));
  EXPECT_NE(vyx::testing::ReadFileText(log).find("rtsp://" + addr + ":8555/pelmora/1/"), std::string::npos);
}
