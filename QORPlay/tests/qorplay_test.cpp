// The exported functions: ports, recording, direct and buffered input, bad files.
#include "QORPlay/qorplay.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "QORPlay/tests/qorplay_fixture.h"
#include "platform/base/bytes.h"
#include "platform/base/fileutil.h"
#include "platform/window/window.h"
#include "testing/testsupport.h"

namespace {

// The pointer aliases the vector's bytes, so the vector must outlive every call given it.
const STREAM_HEAD* AsHead(const std::vector<uint8_t>& h) { return reinterpret_cast<const STREAM_HEAD*>(h.data()); }

// Every test starts from an initialised player and ends with UnInit, which closes every port it
// left open; the window matches the stream's 160x120 size.
class QorPlay : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QOR_PLAY_Init(), 1); }
  void TearDown() override { QOR_PLAY_UnInit(); }
  vyx::MemoryWindow window{160, 120, true};
  std::vector<uint8_t> head = vyx::testing::MakeStreamHead(qortest::SmallStream());
  vyx::testing::TempDir dir;
};

}  // namespace

// Ports run 1 to 19 and a twentieth open returns -3; a closed number is the next one handed out,
// and closing it again returns 0.
TEST_F(QorPlay, PortsAreNumberedOneToNineteen) {
  for (int i = 1; i <= 19; ++i) ASSERT_EQ(QOR_PLAY_OpenStream(window.hwnd(), AsHead(head), TRUE), i);
  EXPECT_EQ(QOR_PLAY_OpenStream(window.hwnd(), AsHead(head), TRUE), -3);
  EXPECT_EQ(QOR_PLAY_CloseStream(5), 1);
  EXPECT_EQ(QOR_PLAY_OpenStream(window.hwnd(), AsHead(head), FALSE), 5);
  EXPECT_EQ(QOR_PLAY_CloseStream(5), 1);
  EXPECT_EQ(QOR_PLAY_CloseStream(5), 0);

  // Calls on a port that is not open change nothing.
  const BYTE b[16] = {};
  HDC hdc = nullptr;
  int err = 7;
  // On a closed port every call returns 0, the two position queries -1, and the OSD release does
  // nothing.
  EXPECT_EQ(QOR_PLAY_InputData(5, b, 16), 0);
  EXPECT_EQ(QOR_PLAY_CloseFile(5), 0);
  EXPECT_EQ(QOR_PLAY_Play(5), 0);
  EXPECT_EQ(QOR_PLAY_Pause(5), 0);
  EXPECT_EQ(QOR_PLAY_Stop(5), 0);
  EXPECT_EQ(QOR_PLAY_SetPlaySpeed(5, 1), 0);
  EXPECT_EQ(QOR_PLAY_SetPos(5, 0), 0);
  EXPECT_EQ(QOR_PLAY_GetPos(5), -1);
  EXPECT_EQ(QOR_PLAY_GetPosCount(5), -1);
  EXPECT_EQ(QOR_PLAY_RecordStream(5, dir.file("r").c_str()), 0);
  EXPECT_EQ(QOR_PLAY_StopRecordStream(5), 0);
  EXPECT_EQ(QOR_PLAY_Screenshots(5, dir.file("s").c_str()), 0);
  EXPECT_EQ(QOR_PLAY_GetOSDHdc(5, &hdc), 0);
  QOR_PLAY_ReleaseOSDHdc(5, &hdc, TRUE);
  // GetLastError hands back the pointer it was given and writes 0 into it.
  EXPECT_EQ(QOR_PLAY_GetLastError(&err), &err);
  EXPECT_EQ(err, 0);
  // Stream ports have no file: the file controls refuse.
  EXPECT_EQ(QOR_PLAY_Play(1), 0);
  EXPECT_EQ(QOR_PLAY_SetPos(1, 0), 0);
  EXPECT_EQ(QOR_PLAY_CloseFile(1), 0);  // refused, but the port is gone
  // 0, as the CloseFile above already closed this port.
  EXPECT_EQ(QOR_PLAY_CloseStream(1), 0);
  // No window: the open fails and takes no port.
  EXPECT_EQ(QOR_PLAY_OpenStream(nullptr, AsHead(head), TRUE), -2);
  // The open without a window left port 1 free.
  EXPECT_EQ(QOR_PLAY_OpenStream(window.hwnd(), AsHead(head), TRUE), 1);
  EXPECT_EQ(QOR_PLAY_UnInit(), 1);
  // After UnInit numbering starts again at 1.
  EXPECT_EQ(QOR_PLAY_OpenStream(window.hwnd(), AsHead(head), TRUE), 1);
}

// The recorded file must equal the stream head followed by every record, byte for byte, in input
// order.
TEST_F(QorPlay, RecordingDirectInputGivesTheSameFile) {
  const auto& s = qortest::SmallStream();
  const int port = QOR_PLAY_OpenStream(window.hwnd(), AsHead(head), TRUE);
  ASSERT_EQ(port, 1);
  const std::string path = dir.file("rec.qor");
  ASSERT_EQ(QOR_PLAY_RecordStream(port, path.c_str()), 1);
  // Refused while recording, and no second file is created.
  EXPECT_EQ(QOR_PLAY_RecordStream(port, dir.file("other.qor").c_str()), 0);  // keeps the first file
  std::vector<uint8_t> expect = head;
  for (size_t i = 0; i < 30; ++i) {
    // Times run from 2000.0 s to 2002.9 s in 0.1 s steps, so the file lasts 2 whole seconds.
    const std::vector<uint8_t> rec = qortest::RecordOf(s, i, 2000 + static_cast<uint32_t>(i / 10), (i % 10) * 100000);
    EXPECT_EQ(QOR_PLAY_InputData(port, rec.data(), static_cast<int>(rec.size())), 1) << i;
    expect.insert(expect.end(), rec.begin(), rec.end());
  }
  EXPECT_EQ(window.presentCount(), 30);
  EXPECT_EQ(QOR_PLAY_StopRecordStream(port), 1);
  // A second stop on a port no longer recording still returns 1.
  EXPECT_EQ(QOR_PLAY_StopRecordStream(port), 1);
  EXPECT_EQ(vyx::testing::ReadFileBytes(path), expect);
  EXPECT_FALSE(vyx::FileExists(dir.file("other.qor")));

  const int file = QOR_PLAY_OpenFile(window.hwnd(), path.c_str());
  ASSERT_EQ(file, 2);
  EXPECT_EQ(QOR_PLAY_GetPosCount(file), 2);
  EXPECT_EQ(QOR_PLAY_GetPos(file), 0);
  EXPECT_EQ(window.presentCount(), 31);  // the first record is shown at open

  struct {
    int pos;
    int result;
  } positions[] = {{0, 1}, {2, 1}, {1, 1}, {3, 0}, {-1, 0}};
  for (const auto& c : positions) EXPECT_EQ(QOR_PLAY_SetPos(file, c.pos), c.result) << c.pos;
  struct {
    int speed;
    int result;
  } speeds[] = {{0, 1}, {9, 1}, {-9, 1}, {-5, 1}, {10, 0}, {-10, 0}};
  for (const auto& c : speeds) EXPECT_EQ(QOR_PLAY_SetPlaySpeed(file, c.speed), c.result) << c.speed;
  EXPECT_EQ(QOR_PLAY_CloseFile(file), 1);
}

TEST_F(QorPlay, DirectRecordLongerThanTheBytesHandedIn) {
  const auto& s = qortest::SmallStream();
  const int port = QOR_PLAY_OpenStream(window.hwnd(), AsHead(head), TRUE);
  std::vector<uint8_t> rec = qortest::RecordOf(s, 0, 1, 0);
  // The length field now claims 100000 bytes more than the record holds.
  vyx::WriteLE32(rec.data(), static_cast<uint32_t>(rec.size() + 100000));  // claims far more than there is
  // Heap copy of exactly the record's size, so there are no readable bytes past its end.
  auto exact = std::make_unique<uint8_t[]>(rec.size());                    // nothing readable past the end
  std::copy(rec.begin(), rec.end(), exact.get());
  EXPECT_EQ(QOR_PLAY_InputData(port, exact.get(), static_cast<int>(rec.size())), 1);
  EXPECT_EQ(window.presentCount(), 1);
  // 11 bytes are one short of the 12-byte record header.
  EXPECT_EQ(QOR_PLAY_InputData(port, exact.get(), 11), 0);  // not even a record header
}

TEST_F(QorPlay, BufferedInputDecodesWhatDirectInputDoes) {
  const auto& s = qortest::SmallStream();
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < 20; ++i) {
    // Every record has the same time, so buffered pacing never waits.
    const std::vector<uint8_t> rec = qortest::RecordOf(s, i, 3000, 0);  // one time: no pacing waits
    bytes.insert(bytes.end(), rec.begin(), rec.end());
  }
  vyx::MemoryWindow direct(160, 120, true);
  const int d = QOR_PLAY_OpenStream(direct.hwnd(), AsHead(head), TRUE);
  size_t pos = 0;
  // Only 19 go to the direct port, as the buffered ports below show a record only once the next
  // one begins, giving 19 presents from 20 records.
  for (size_t i = 0; i < 19; ++i) {  // the buffered port shows a frame when the next one arrives
    const uint32_t len = vyx::ReadLE32(&bytes[pos]) + 12;
    ASSERT_EQ(QOR_PLAY_InputData(d, &bytes[pos], static_cast<int>(len)), 1);
    pos += len;
  }
  const vyx::Picture expect = direct.lastPicture();

  std::mt19937 rng(3);
  // Pieces of 1 byte, of 7 bytes, and (mode 0) of 1 to 5000 bytes from a seeded generator so runs
  // repeat; each must end on the same picture.
  for (int mode : {1, 7, 0}) {
    vyx::MemoryWindow w(160, 120, true);
    const int b = QOR_PLAY_OpenStream(w.hwnd(), AsHead(head), FALSE);
    ASSERT_GT(b, 0);
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min(bytes.size() - at, mode ? static_cast<size_t>(mode) : 1 + rng() % 5000);
      ASSERT_EQ(QOR_PLAY_InputData(b, &bytes[at], static_cast<int>(n)), 1);
      at += n;
    }
    ASSERT_TRUE(w.waitForPresents(19, 10000)) << mode;
    EXPECT_EQ(w.presentCount(), 19);
    EXPECT_EQ(w.lastPicture().pixels, expect.pixels) << mode;
    EXPECT_EQ(QOR_PLAY_CloseStream(b), 1);
  }
  // More than the ring can ever hold is refused at once.
  const int b = QOR_PLAY_OpenStream(window.hwnd(), AsHead(head), FALSE);
  // One byte more than the 1,000,000-byte ring.
  std::vector<uint8_t> big(1000001, 0);
  EXPECT_EQ(QOR_PLAY_InputData(b, big.data(), static_cast<int>(big.size())), 0);
}

// Each bad file must make OpenFile return -2 and take no port, so the good file still opens on
// port 1.
TEST_F(QorPlay, BadFilesDoNotOpen) {
  const auto& s = qortest::SmallStream();
  const std::vector<uint8_t> good = qortest::RecordFile(s, 0, 5, 40000);
  std::vector<uint8_t> noStartCode = good;
  noStartCode.resize(84);
  // Head kept, then filler with no start code up to 300,000 bytes.
  noStartCode.resize(300000, 0x11);  // no start code anywhere near the end
  std::vector<uint8_t> farStart = good;
  // 200,000 bytes of filler puts the last start code beyond the 199,999-byte search from the end.
  farStart.resize(good.size() + 200000, 0x11);  // last start code too far back
  // Head, record header and 54 frame bytes, while the header is made to claim 1000.
  std::vector<uint8_t> firstRecordCut(good.begin(), good.begin() + 84 + 12 + 54);
  vyx::WriteLE32(&firstRecordCut[84], 1000);  // the first record is cut short
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"short_head", std::vector<uint8_t>(good.begin(), good.begin() + 50)},
      {"ninety_nine", std::vector<uint8_t>(good.begin(), good.begin() + 99)},
      {"no_start_code", noStartCode},
      {"start_too_far_back", farStart},
      {"first_record_cut", firstRecordCut},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(vyx::testing::WriteFileBytes(path, c.bytes));
    EXPECT_EQ(QOR_PLAY_OpenFile(window.hwnd(), path.c_str()), -2) << c.name;
  }
  EXPECT_EQ(QOR_PLAY_OpenFile(window.hwnd(), dir.file("missing").c_str()), -2);
  EXPECT_EQ(QOR_PLAY_OpenFile(window.hwnd(), nullptr), -2);
  const std::string ok = dir.file("ok");
  ASSERT_TRUE(vyx::testing::WriteFileBytes(ok, good));
  EXPECT_EQ(QOR_PLAY_OpenFile(window.hwnd(), ok.c_str()), 1);
  // Opening shows the first record.
  EXPECT_EQ(window.presentCount(), 1);
}

// A request is accepted while none is pending; it is written when the next frame is decoded, after
// which a new one is accepted.
TEST_F(QorPlay, ScreenshotThroughThePort) {
  const auto& s = qortest::SmallStream();
  const int port = QOR_PLAY_OpenStream(window.hwnd(), AsHead(head), TRUE);
  EXPECT_EQ(QOR_PLAY_Screenshots(port, nullptr), 0);
  EXPECT_EQ(QOR_PLAY_Screenshots(port, dir.file("a.bmp").c_str()), 1);
  EXPECT_EQ(QOR_PLAY_Screenshots(port, dir.file("b.bmp").c_str()), 0);
  const std::vector<uint8_t> rec = qortest::RecordOf(s, 0, 1, 0);
  ASSERT_EQ(QOR_PLAY_InputData(port, rec.data(), static_cast<int>(rec.size())), 1);
  // 54 header bytes plus 120 rows of 160 three-byte pixels: 57654 bytes.
  EXPECT_EQ(vyx::testing::ReadFileBytes(dir.file("a.bmp")).size(), 54u + 160u * 3u * 120u);
  EXPECT_EQ(QOR_PLAY_Screenshots(port, dir.file("b.bmp").c_str()), 1);
}
