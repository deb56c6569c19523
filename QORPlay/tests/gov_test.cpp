// What a camera that sends a GOV header before each I-VOP delivers reaches
// the picture on each of the stream player's three input paths: records fed
// directly, records in a buffered byte stream, and a stream record file
// (played and sought in).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QORPlay/qorplay.h"
#include "outside/fakecamera/fakecamera.h"
#include "platform/window/window.h"
#include "testing/fakeclock.h"
#include "testing/mpeg4/mpeg4stream.h"
#include "testing/testsupport.h"

namespace vt = vyx::testing;

namespace {

constexpr int kFrames = 20;

// The frames the fake camera sends with GOV headers switched on.
const vt::Mpeg4Stream& CameraStream() {
  static const vt::Mpeg4Stream s = [] {
    vyx::fakecam::CameraConfig cfg;
    cfg.address = vt::LoopbackAddress(1);
    cfg.width = 160;
    cfg.height = 120;
    cfg.loopFrames = kFrames;
    cfg.keyInterval = 5;
    cfg.govHeaders = true;
    vyx::fakecam::FakeCamera cam(cfg);
    std::string err;
    EXPECT_TRUE(cam.Start(&err)) << err;
    vt::Mpeg4Stream out;
    out.width = cfg.width;
    out.height = cfg.height;
    out.fps = cfg.frameRate;
    out.config = cam.ConfigBytes();
    out.frames = cam.Frames();
    cam.Stop();
    return out;
  }();
  return s;
}

class GovFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CameraStream().frames.size(), static_cast<size_t>(kFrames));
    head = vt::MakeStreamHead(CameraStream());
  }
  void TearDown() override { QOR_PLAY_UnInit(); }
  std::vector<uint8_t> Record(size_t i) const {
    const auto t = vt::RecordTimeAt(1000000, 40000, i);
    return vt::MakeFrameRecord(CameraStream().frames[i], t.seconds, t.microseconds);
  }
  const STREAM_HEAD* Head() const { return reinterpret_cast<const STREAM_HEAD*>(head.data()); }

  vt::FakeClock clock;  // the players' waits pass at once
  vyx::MemoryWindow window{160, 120, true};
  std::vector<uint8_t> head;
  vt::TempDir dir;
};

}  // namespace

TEST_F(GovFrames, KeyFramesBeginWithTheGovHeader) {
  for (size_t i = 0; i < CameraStream().frames.size(); ++i) {
    const auto& f = CameraStream().frames[i];
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f[3], i % 5 == 0 ? 0xB3 : 0xB6) << i;
  }
}

TEST_F(GovFrames, DirectRecordsAreAllShown) {
  const int port = QOR_PLAY_OpenStream(window.hwnd(), Head(), TRUE);
  ASSERT_GT(port, 0);
  for (size_t i = 0; i < kFrames; ++i) {
    const auto rec = Record(i);
    ASSERT_EQ(QOR_PLAY_InputData(port, rec.data(), static_cast<int>(rec.size())), 1) << i;
  }
  ASSERT_TRUE(window.waitForPresents(kFrames, 20000));
  EXPECT_EQ(window.presentCount(), kFrames);
}

TEST_F(GovFrames, BufferedRecordsAreAllShown) {
  const int port = QOR_PLAY_OpenStream(window.hwnd(), Head(), FALSE);
  ASSERT_GT(port, 0);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < kFrames; ++i) {
    const auto rec = Record(i);
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  // In pieces that cut records and start codes anywhere.
  for (size_t at = 0; at < bytes.size(); at += 333) {
    const int n = static_cast<int>(std::min<size_t>(333, bytes.size() - at));
    ASSERT_EQ(QOR_PLAY_InputData(port, bytes.data() + at, n), 1);
  }
  // A record is cut out when the next one begins: all but the last.
  ASSERT_TRUE(window.waitForPresents(kFrames - 1, 20000));
  EXPECT_EQ(window.presentCount(), kFrames - 1);
}

TEST_F(GovFrames, RecordFilePlaysAndSeeksToRecordStarts) {
  std::vector<vt::RecordTime> times;
  for (size_t i = 0; i < kFrames * 5; ++i) times.push_back(vt::RecordTimeAt(1000000, 40000, i));
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i < times.size(); ++i) frames.push_back(CameraStream().frames[i % kFrames]);
  const std::string path = dir.file("gov.qor");
  ASSERT_TRUE(vt::WriteFileBytes(path, vt::MakeRecordFile(head, frames, times)));
  const int port = QOR_PLAY_OpenFile(window.hwnd(), path.c_str());
  ASSERT_GT(port, 0);
  EXPECT_EQ(window.presentCount(), 1);       // the first record, a key frame led by its GOV header
  EXPECT_EQ(QOR_PLAY_GetPosCount(port), 3);  // four seconds: the last record's time was found
  ASSERT_EQ(QOR_PLAY_Play(port), 1);
  // Every record, then the first one again at the end.
  ASSERT_TRUE(vt::WaitUntil([&] { return window.presentCount() >= 1 + 99 + 1; }));
  EXPECT_EQ(window.presentCount(), 1 + 99 + 1);
  // A seek lands on a record start: what follows decodes from the next key
  // frame. The clock is held so the player stops at each record's wait; run
  // freely it would reach the end and rewind before the test looks.
  const int before = window.presentCount();
  clock.Hold(true);
  ASSERT_EQ(QOR_PLAY_SetPos(port, 2), 1);
  ASSERT_TRUE(vt::WaitUntil([&] { return clock.Blocked() == 1; }));
  // The record found is the one nearest the middle of the file: 2 s in, give
  // or take a record.
  EXPECT_GE(QOR_PLAY_GetPos(port), 1);
  EXPECT_LE(QOR_PLAY_GetPos(port), 2);
  for (int step = 0; step < 5 && window.presentCount() == before; ++step) ASSERT_TRUE(clock.Step());
  EXPECT_GT(window.presentCount(), before);
  EXPECT_EQ(QOR_PLAY_GetPos(port), 2);
  clock.Hold(false);
}
