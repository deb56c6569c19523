// Dec_QORS: the decoder over QORPlay (ports, speed steps, pictures shown,
// record files), the writer, and the record stream replaying a stream record
// file from a loopback QVSU server (pacing, pause, seek, stop, bad files).
#include "adapters/dec_qors/dec_qors.h"

#include <gtest/gtest.h>

#include "QORPlay/qorplay.h"
#include "adapters/framework/qvremote.h"
#include "adapters/framework/qvthread.h"
#include "outside/adapterhost/adapterhost.h"
#include "platform/base/bytes.h"
#include "platform/window/window.h"
#include "testing/mpeg4/mpeg4stream.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"
#include "adapters/tests/testserver.h"

using vyx::adapterhost::RecordingPipeline;
namespace vt = vyx::testing;

namespace {

// Built once on first use and shared by every decoder test: a 160 × 120 MPEG-4 stream of 20 frames
// with a key frame every 10 frames. The head and the frame records are made from it.
const vt::Mpeg4Stream& Stream() {
  static const vt::Mpeg4Stream s = [] {
    vt::Mpeg4StreamOptions o;
    o.width = 160;
    o.height = 120;
    o.frames = 20;
    o.gopSize = 10;
    return vt::MakeMpeg4Stream(o);
  }();
  return s;
}

// Each test gets its own in-memory window, which counts presents and invalidations, and its own
// temporary folder. head is the 84-byte stream head that both the decoder and the writer expect.
class DecoderTest : public ::testing::Test {
 protected:
  // Runs after the decoders of the test body are destroyed, so no port is still open when QORPlay
  // is uninitialised.
  void TearDown() override { QOR_PLAY_UnInit(); }
  CQVVideoDecoderDesc Desc() {
    CQVVideoDecoderDesc d;
    d.m_hWnd = window.hwnd();
    return d;
  }
  vyx::MemoryWindow window{160, 120, true};
  std::vector<uint8_t> head = vt::MakeStreamHead(Stream());
  vt::TempDir dir;
};

// Open accepts only a non-null head of exactly 84 bytes, and only for a decoder whose description
// names a window. Every refusal leaves Port at -1, and a success gives a positive port.
TEST_F(DecoderTest, OpenNeedsAWindowAndAn84ByteHead) {
  CQVQORSVideoDecoder d(Desc());
  std::vector<uint8_t> longer = head;
  longer.push_back(0);
  EXPECT_FALSE(d.Open(head.data(), 83, 0));
  EXPECT_FALSE(d.Open(longer.data(), 85, 0));
  EXPECT_FALSE(d.Open(nullptr, 84, 0));
  EXPECT_EQ(d.Port(), -1);
  CQVVideoDecoderDesc none;
  CQVQORSVideoDecoder noWindow(none);
  EXPECT_FALSE(noWindow.Open(head.data(), 84, 0));
  ASSERT_TRUE(d.Open(head.data(), 84, 0));
  EXPECT_GT(d.Port(), 0);
}

TEST_F(DecoderTest, FramesFedDirectlyAreShownAndCloseFreesThePort) {
  CQVQORSVideoDecoder d(Desc());
  ASSERT_TRUE(d.Open(head.data(), 84, 0));
  const int port = d.Port();
  for (size_t i = 0; i < Stream().frames.size(); ++i) {
    // Each of the 20 frames is wrapped in a record stamped 1000 s plus i × 40 ms, so the records
    // are 40 ms apart.
    auto rec = vt::MakeFrameRecord(Stream().frames[i], 1000, static_cast<uint32_t>(i * 40000));
    EXPECT_TRUE(d.Input(rec.data(), static_cast<int>(rec.size()), 0));
  }
  // A null buffer is passed on to nothing, yet Input still reports success.
  EXPECT_TRUE(d.Input(nullptr, 10, 0));  // nothing passed on, still true
  // At least 10 of the 20 frames must reach the window before the bound runs out.
  EXPECT_TRUE(window.waitForPresents(10, vt::kWaitBoundMs));
  int invalidated = window.invalidateCount();
  // Close frees the port and invalidates the window once more, which the count after it shows.
  EXPECT_TRUE(d.Close());
  EXPECT_EQ(d.Port(), -1);
  EXPECT_GT(window.invalidateCount(), invalidated);
  // QORPlay itself answers 0 for the port, which Close has already closed.
  EXPECT_EQ(QOR_PLAY_CloseStream(port), 0);  // already closed
  const int shown = window.presentCount();
  auto rec = vt::MakeFrameRecord(Stream().frames[0], 1000, 0);
  // Input after Close still answers true, but the window's present count does not move.
  EXPECT_TRUE(d.Input(rec.data(), static_cast<int>(rec.size()), 0));
  EXPECT_EQ(window.presentCount(), shown);
}

TEST_F(DecoderTest, SpeedStepsAndLabels) {
  CQVQORSVideoDecoder d(Desc());
  // Without a port the speed operations refuse and pause succeeds.
  EXPECT_FALSE(d.Faster());
  EXPECT_FALSE(d.Slower());
  EXPECT_FALSE(d.NormalSpeed());
  EXPECT_TRUE(d.Pause(TRUE));
  EXPECT_FALSE(d.Screenshot(dir.file("a.bmp").c_str()));
  EXPECT_EQ(d.GetPosition(), 0);
  EXPECT_TRUE(d.SetPosition(3));
  EXPECT_TRUE(d.CloseFile());
  // Step is 0 until a speed operation succeeds on an open port.
  EXPECT_EQ(d.Step(), 0);

  ASSERT_TRUE(d.Open(head.data(), 84, 0));
  // Each Faster call moves up one step, and the label reads "xN" for step N.
  for (int i = 1; i <= 9; ++i) EXPECT_TRUE(d.Faster()) << i;
  EXPECT_EQ(d.SpeedLabel(), "x9");
  // The tenth Faster call is refused, but the step still becomes 10 and the label follows it. A
  // further call leaves the step at 10.
  EXPECT_FALSE(d.Faster());  // QORPlay refuses step 10
  EXPECT_EQ(d.Step(), 10);
  EXPECT_EQ(d.SpeedLabel(), "x10");
  EXPECT_FALSE(d.Faster());
  EXPECT_EQ(d.Step(), 10);
  EXPECT_TRUE(d.NormalSpeed());
  EXPECT_EQ(d.SpeedLabel(), "");
  // Slower mirrors Faster: nine steps give "x1/9", and the refused tenth call leaves the step at
  // -10.
  for (int i = 1; i <= 9; ++i) EXPECT_TRUE(d.Slower());
  EXPECT_EQ(d.SpeedLabel(), "x1/9");
  EXPECT_FALSE(d.Slower());
  EXPECT_EQ(d.Step(), -10);
  EXPECT_TRUE(d.Pause(TRUE));
  EXPECT_TRUE(d.Pause(FALSE));
}

TEST_F(DecoderTest, WriterMakesARecordFileTheDecoderPlays) {
  // The folders sub/dir do not exist yet; the writer creates them at construction.
  const std::string path = dir.path() + "/sub/dir/cam.rec";
  {
    CQVQORSVideoWriter w(path.c_str());
    // Both Write and Close fail before Open has succeeded.
    EXPECT_FALSE(w.Write(head.data(), 4, 0));
    EXPECT_FALSE(w.Close());
    ASSERT_TRUE(w.Open(head.data(), 84));
    for (size_t i = 0; i < Stream().frames.size(); ++i) {
      // Five records per second. Record i is stamped 2000 + i/5 seconds and (i mod 5) × 200 ms.
      // For example, record 7 is 2001 s and 400000 µs, so consecutive records are 200 ms apart.
      auto rec = vt::MakeFrameRecord(Stream().frames[i], 2000 + static_cast<uint32_t>(i / 5),
                                     static_cast<uint32_t>(i % 5) * 200000);
      ASSERT_TRUE(w.Write(rec.data(), static_cast<int>(rec.size()), 1));
    }
    EXPECT_TRUE(w.Close());
  }
  // The written file must equal the head followed by the records, exactly as MakeRecordFile builds
  // them with the same start and spacing.
  EXPECT_EQ(vt::ReadFileBytes(path), vt::MakeRecordFile(Stream(), 2000, 200000));

  CQVQORSVideoDecoder d(Desc());
  // A missing file gives a length of 0 and opens no port.
  EXPECT_EQ(d.OpenFile(dir.file("missing.rec").c_str()), 0);
  EXPECT_EQ(d.Port(), -1);
  // 19 gaps × 200 ms = 3.8 s, reported in whole seconds as 3.
  EXPECT_EQ(d.OpenFile(path.c_str()), 3);  // 20 records 200 ms apart: 3.8 s
  EXPECT_GT(d.Port(), 0);
  EXPECT_TRUE(window.waitForPresents(1, vt::kWaitBoundMs));
  // Opening a stream closes the file port first.
  ASSERT_TRUE(d.Open(head.data(), 84, 0));
  EXPECT_TRUE(d.CloseFile());
  EXPECT_EQ(d.Port(), -1);

  // The path is the temporary folder itself, which Open cannot create as a file.
  CQVQORSVideoWriter bad(dir.path().c_str());  // a folder cannot be made a file
  EXPECT_FALSE(bad.Open(head.data(), 84));
}

// ---- record stream
struct RecordServerTest : public ::testing::Test {
  // Asks every live object still registered to end and waits for its thread, so no reader outlives
  // the server of its test.
  void TearDown() override { qv::EndAllAndJoin(); }

  // A file of `n` small records, `us` microseconds apart. With `govEvery`,
  // every such frame begins with a GOV header, its VOP 7 bytes on; `starts`
  // receives the offset of each record.
  static std::vector<uint8_t> File(size_t n, uint64_t us, size_t govEvery = 0, std::vector<int64_t>* starts = nullptr) {
    // The head is 84 bytes of 0x11; the tests compare the delivered head against this.
    std::vector<uint8_t> f(84, 0x11);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t lo = static_cast<uint8_t>(i), hi = static_cast<uint8_t>(i >> 8);
      // A VOP start code followed by the record index, low byte first, which FrameIndex reads
      // back. With the 12-byte record header each such record is 18 bytes.
      std::vector<uint8_t> frame = {0, 0, 1, 0xB6, lo, hi};
      // A GOV-led frame is 13 bytes, with its VOP start code at offset 7, so these records are 25
      // bytes.
      if (govEvery && i % govEvery == 0) frame = {0, 0, 1, 0xB3, lo, hi, 0x20, 0, 0, 1, 0xB6, lo, hi};
      if (starts) starts->push_back(static_cast<int64_t>(f.size()));
      // Timestamps start at 5000 s and advance by us microseconds per record.
      auto t = vt::RecordTimeAt(5000, us, i);
      vt::AppendFrameRecord(f, frame.data(), frame.size(), t.seconds, t.microseconds);
    }
    return f;
  }

  // Opens /rec/cam1.rec on host:port with the given size. The stream takes its own pipeline
  // reference, and the pipeline records the stream's states.
  CQVQORSVideoRecordStream* Make(int port, int64_t size, RecordingPipeline* pipe, const std::string& host) {
    CQVVideoDeviceDesc d;
    d.m_sHost = host;
    d.m_nPort = port;
    CQVVideoRecord r;
    r.m_sName = "/rec/cam1.rec";
    r.m_nSize = size;
    r.m_nDecoderID = QV_ID_QORS;
    auto* s = new CQVQORSVideoRecordStream(d, r, pipe);
    pipe->SetStateSource(s);
    return s;
  }

  // Bytes 16 and 17 are the frame's index bytes after the 12-byte header; this holds only for
  // VOP-only records.
  static int FrameIndex(const RecordingPipeline::Unit& u) { return u.bytes[16] | (u.bytes[17] << 8); }
};

TEST_F(RecordServerTest, DeliversHeadAndEveryRecordThenEnds) {
  // 30 records 1 ms apart: 84 + 30 × 18 = 624 bytes.
  auto file = File(30, 1000);
  qvtest::QvsuFileServer srv(qvtest::Addr(20), file);
  ASSERT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = Make(srv.port(), static_cast<int64_t>(file.size()), pipe, qvtest::Addr(20));
  // For files up to 1 MiB the unit is one byte, so Count equals the file size.
  EXPECT_EQ(s->Unit(), 1);
  EXPECT_EQ(s->Count(), static_cast<int>(file.size()));
  s->Start();
  ASSERT_TRUE(pipe->WaitUnits(30, vt::kWaitBoundMs));
  EXPECT_EQ(srv.openedPath(), "/rec/cam1.rec");
  auto heads = pipe->Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].decoderId, QV_ID_QORS);
  EXPECT_EQ(heads[0].bytes, std::vector<uint8_t>(84, 0x11));
  auto units = pipe->Units();
  size_t off = 84;
  for (size_t i = 0; i < units.size(); ++i) {
    // Each unit is one whole 18-byte record, header included, handed on with flag TRUE.
    ASSERT_EQ(units[i].bytes, std::vector<uint8_t>(file.begin() + off, file.begin() + off + 18)) << i;
    EXPECT_EQ(units[i].flag, TRUE);
    off += 18;
  }
  std::string text;
  ASSERT_TRUE(pipe->WaitFor([&] { return s->Position(&text) == static_cast<int>(file.size()); }, vt::kWaitBoundMs));
  // All 624 bytes are played, and the 29 ms of media round down to 00:00.
  EXPECT_EQ(text, "624 bytes = 00:00");
  s->Stop();
  ASSERT_TRUE(pipe->WaitEnds(1, vt::kWaitBoundMs));
  ASSERT_TRUE(qv::WaitThreadsIdle(vt::kWaitBoundMs));
  EXPECT_EQ(pipe->States(), (std::vector<int>{1, 0}));  // the reader reports no running state
  // The stream dropped its reference when its thread ended, leaving only the test's reference.
  EXPECT_EQ(pipe->RefCount(), 1);
  pipe->Release();
}

TEST_F(RecordServerTest, HeadOnlyFileAndUnreachableServerDeliverNothing) {
  auto file = File(0, 0);  // exactly 84 bytes
  qvtest::QvsuFileServer srv(qvtest::Addr(21), file);
  ASSERT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  // The size is 84, so the file holds the head alone.
  auto* s = Make(srv.port(), 84, pipe, qvtest::Addr(21));
  s->Start();
  ASSERT_TRUE(vt::WaitUntil([&] { return s->ReaderEnded(); }));
  EXPECT_EQ(srv.openedPath(), "/rec/cam1.rec");
  EXPECT_TRUE(pipe->Heads().empty());
  // No read is made, not even of the head, and nothing reaches the pipeline.
  EXPECT_EQ(srv.reads(), 0);
  s->Stop();
  ASSERT_TRUE(pipe->WaitEnds(1, vt::kWaitBoundMs));

  RecordingPipeline* pipe2 = RecordingPipeline::Create();
  // Port 1 on an address where nothing listens: the reader ends without delivering a head or a
  // unit.
  auto* s2 = Make(1, 1000, pipe2, qvtest::Addr(22));  // nothing listens
  s2->Start();
  ASSERT_TRUE(vt::WaitUntil([&] { return s2->ReaderEnded(); }));
  s2->Stop();
  ASSERT_TRUE(pipe2->WaitEnds(1, vt::kWaitBoundMs));
  EXPECT_TRUE(pipe2->Heads().empty());
  EXPECT_EQ(pipe2->UnitCount(), 0u);
  ASSERT_TRUE(qv::WaitThreadsIdle(vt::kWaitBoundMs));
  pipe->Release();
  pipe2->Release();
}

TEST_F(RecordServerTest, PauseHoldsTheReaderAndResumesAtTheNextRecord) {
  // While held, each pacing wait blocks until released, so the test can act while the reader sits
  // in one.
  vt::FakeClock clock;
  clock.Hold(true);
  auto file = File(40, 20000);
  qvtest::QvsuFileServer srv(qvtest::Addr(23), file);
  ASSERT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = Make(srv.port(), static_cast<int64_t>(file.size()), pipe, qvtest::Addr(23));
  s->Start();
  // Paused while it waits out the gap after record 1: the record being
  // handed on finishes, then the reader stops before the next one.
  ASSERT_TRUE(vt::WaitUntil([&] { return clock.Blocked() == 1; }));
  s->Pause(TRUE);
  clock.Hold(false);
  ASSERT_TRUE(vt::WaitUntil([&] { return s->Parked(); }));
  // Records 0 and 1 have been delivered, and only the single wait after record 1 has happened.
  EXPECT_EQ(pipe->UnitCount(), 2u);
  EXPECT_EQ(clock.WaitCount(), 1u);
  EXPECT_EQ(srv.reads(), 1 + 2 * 2);  // head, 2 x (length, body): nothing read ahead
  s->Pause(FALSE);
  ASSERT_TRUE(pipe->WaitUnits(40, vt::kWaitBoundMs));
  auto units = pipe->Units();
  // After the resume every record arrives exactly once and in order; the pause loses nothing and
  // repeats nothing.
  for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(FrameIndex(units[i]), static_cast<int>(i));

  s->Stop();
  ASSERT_TRUE(pipe->WaitEnds(1, vt::kWaitBoundMs));
  pipe->Release();
}

TEST_F(RecordServerTest, StopWhilePausedEndsTheStream) {
  vt::FakeClock clock;
  clock.Hold(true);
  auto file = File(100, 20000);
  qvtest::QvsuFileServer srv(qvtest::Addr(24), file);
  ASSERT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = Make(srv.port(), static_cast<int64_t>(file.size()), pipe, qvtest::Addr(24));
  s->Start();
  ASSERT_TRUE(vt::WaitUntil([&] { return clock.Blocked() == 1; }));
  s->Pause(TRUE);
  clock.Hold(false);
  ASSERT_TRUE(vt::WaitUntil([&] { return s->Parked(); }));
  s->Stop();  // the reader must not wait for a resume
  ASSERT_TRUE(pipe->WaitEnds(1, vt::kWaitBoundMs));
  EXPECT_TRUE(qv::WaitThreadsIdle(vt::kWaitBoundMs));
  // The two records from before the pause; nothing is delivered after it.
  EXPECT_EQ(pipe->UnitCount(), 2u);
  pipe->Release();
}

// The waits the reader asks for while it delivers `n` records `us` apart at
// a speed step, in microseconds.
std::vector<int64_t> PlayWaits(RecordServerTest& t, int addr, size_t n, uint64_t us, int step) {
  vt::FakeClock clock;
  auto file = RecordServerTest::File(n, us);
  qvtest::QvsuFileServer srv(qvtest::Addr(addr), file);
  EXPECT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = t.Make(srv.port(), static_cast<int64_t>(file.size()), pipe, qvtest::Addr(addr));
  // A positive step calls Faster that many times, and a negative step calls Slower.
  for (int i = 0; i < step; ++i) s->Faster();
  for (int i = 0; i > step; --i) s->Slower();
  s->Start();
  // The position moves past a record once its wait is over.
  EXPECT_TRUE(vt::WaitUntil([&] { return s->Position(nullptr) == static_cast<int>(file.size()); }));
  s->Stop();
  EXPECT_TRUE(pipe->WaitEnds(1, vt::kWaitBoundMs));
  pipe->Release();
  // The waits that the fake clock recorded as pacing waits, in microseconds.
  return clock.PacingWaits();
}

TEST_F(RecordServerTest, SpeedStepsScaleTheWaitsAndLongGapsAreSkipped) {
  // The reader waits after handing on a record for the gap before it.
  const struct {
    uint64_t gapUs;
    int step;
    std::vector<int64_t> waits;
  } cases[] = {
      {10000, -4, std::vector<int64_t>(5, 160000)},  // 10 ms gaps become 160 ms
      {160000, 4, std::vector<int64_t>(5, 10000)},   // 160 ms gaps become 10 ms
      {100000, 0, std::vector<int64_t>(5, 100000)},  // 100 ms gaps kept
      {2000000, 0, {}},                              // 2 s gaps are not waited for
  };
  // Each case gets its own server address. Six records give five gaps; at step -4 each 10 ms gap
  // is scaled by 16.
  int addr = 25;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gapUs);
    EXPECT_EQ(PlayWaits(*this, addr++, 6, c.gapUs, c.step), c.waits);
  }
}

TEST_F(RecordServerTest, PositionTextAgreesWithTheNumbersWhileTheReaderRuns) {
  vt::FakeClock clock;  // the reader runs through 5000 records, 1 s apart, at once
  auto file = File(5000, 1000000);
  qvtest::QvsuFileServer srv(qvtest::Addr(42), file);
  ASSERT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = Make(srv.port(), static_cast<int64_t>(file.size()), pipe, qvtest::Addr(42));
  ASSERT_EQ(s->Unit(), 1);
  s->Start();
  // After record k (18 bytes each after the 84-byte head) the reader stands
  // at 84 + 18 (k + 1) with k seconds of media behind it.
  auto expected = [](int bytes) {
    // k = (bytes − 84) / 18 − 1. For example, 138 bytes gives k = 2, so the text is "00:02". 0 is
    // used before the reader moves.
    const int seconds = bytes == 0 ? 0 : (bytes - 84) / 18 - 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, " = %.2d:%.2d", seconds / 60, seconds % 60);
    return qv::FormatByteSize(bytes) + buf;
  };
  std::string text, want;
  int mismatches = 0, moving = 0, last = -1;
  // Polls a million times while the reader runs. The text must always match the number returned
  // with it, never an earlier or a later position.
  for (int i = 0; i < 1000000; ++i) {
    const int units = s->Position(&text);
    if (units != last) {
      ++moving;
      want = expected(units);
    }
    if (text != want && ++mismatches < 5) ADD_FAILURE() << units << ": " << text;
    last = units;
  }
  EXPECT_EQ(mismatches, 0);
  // The position must change more than once during polling, which shows the check ran while the
  // reader was moving.
  EXPECT_GT(moving, 1);
  s->Stop();
  ASSERT_TRUE(pipe->WaitEnds(1, vt::kWaitBoundMs));
  pipe->Release();
}

TEST_F(RecordServerTest, PositionTextShowsTheElapsedMediaTime) {
  vt::FakeClock clock;
  auto file = File(5, 1000000);  // 4 s of media, played 16 times faster
  qvtest::QvsuFileServer srv(qvtest::Addr(41), file);
  ASSERT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = Make(srv.port(), static_cast<int64_t>(file.size()), pipe, qvtest::Addr(41));
  for (int i = 0; i < 4; ++i) s->Faster();
  s->Start();
  ASSERT_TRUE(pipe->WaitUnits(5, vt::kWaitBoundMs));
  std::string text;
  ASSERT_TRUE(pipe->WaitFor([&] { return s->Position(&text) == static_cast<int>(file.size()); }, vt::kWaitBoundMs));
  // 84 + 5 × 18 = 174 bytes, with 4 s of media from 5000 s to 5004 s.
  EXPECT_EQ(text, "174 bytes = 00:04");
  s->Stop();
  ASSERT_TRUE(pipe->WaitEnds(1, vt::kWaitBoundMs));
  pipe->Release();
}

TEST(RecordStreamSpeed, StepsAndLabels) {
  RecordingPipeline* pipe = RecordingPipeline::Create();
  CQVVideoRecord r;
  r.m_nDecoderID = QV_ID_QORS;
  auto* s = new CQVQORSVideoRecordStream(CQVVideoDeviceDesc{}, r, pipe);
  // Each step doubles the speed, up to step 4 (x16). A fifth Faster call still returns true and
  // stays at x16.
  const std::pair<int, const char*> faster[] = {{1, "x2"}, {2, "x4"}, {3, "x8"}, {4, "x16"}, {4, "x16"}};
  for (const auto& [step, label] : faster) {
    EXPECT_TRUE(s->Faster());
    EXPECT_EQ(s->Step(), step);
    EXPECT_EQ(s->SpeedLabel(), label);
  }
  EXPECT_TRUE(s->NormalSpeed());
  EXPECT_EQ(s->SpeedLabel(), "");
  // Six Slower calls from normal speed stop at step -4, which is x1/16.
  for (int i = 0; i < 6; ++i) s->Slower();
  EXPECT_EQ(s->Step(), -4);
  EXPECT_EQ(s->SpeedLabel(), "x1/16");
  // A stream that was never started is deleted by its owner. Its destructor gives back the
  // stream's pipeline reference.
  delete s;  // never started
  EXPECT_EQ(pipe->RefCount(), 1);
  pipe->Release();
}

TEST(RecordStreamUnits, UnitsFollowTheSize) {
  const std::pair<int64_t, int> cases[] = {
      {0, 1}, {1048576, 1}, {1048577, 1024}, {1073741824, 1024}, {1073741825, 1048576}, {int64_t{5} << 32, 1048576}};
  for (const auto& [size, unit] : cases) EXPECT_EQ(CQVQORSVideoRecordStream::UnitFor(size), unit) << size;
  RecordingPipeline* pipe = RecordingPipeline::Create();
  CQVVideoRecord r;
  r.m_nSize = 3 * 1048576 + 5;
  auto* s = new CQVQORSVideoRecordStream(CQVVideoDeviceDesc{}, r, pipe);
  // 3 MiB + 5 bytes at a unit of 1024 gives a Count of 3072; the 5 extra bytes are dropped.
  EXPECT_EQ(s->Count(), 3 * 1024);
  // Two units of 1024 bytes read as 2.00 KB.
  EXPECT_EQ(s->UnitText(2), "2.00 KB");
  delete s;
  pipe->Release();
}

TEST_F(RecordServerTest, SeekContinuesFromTheFoundRecordAndAMissLeavesTheReader) {
  // Each seek is asked while the reader waits out the gap after a record;
  // letting that one wait end shows where it goes on.
  vt::FakeClock clock;
  clock.Hold(true);
  auto file = File(60, 20000);
  qvtest::QvsuFileServer srv(qvtest::Addr(29), file);
  ASSERT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = Make(srv.port(), static_cast<int64_t>(file.size()), pipe, qvtest::Addr(29));
  s->Start();
  ASSERT_TRUE(vt::WaitUntil([&] { return clock.Blocked() == 1; }));
  auto frames = [&] {
    std::vector<int> v;
    for (const auto& u : pipe->Units()) v.push_back(FrameIndex(u));
    return v;
  };
  // The byte of record 40's frame start (84 + 40 * 18 + 12), searched from a
  // few bytes before. The first record after a seek is not waited for.
  s->Seek(84 + 40 * 18 + 5);
  // One step releases one wait. The found record 40 and the one after it arrive before the reader
  // blocks again.
  ASSERT_TRUE(clock.Step());
  EXPECT_EQ(srv.finds(), 1);
  EXPECT_EQ(frames(), (std::vector<int>{0, 1, 40, 41}));

  // A pattern the server does not find: the reader goes on where it was.
  srv.findAnswer = -1;
  s->Seek(1);
  ASSERT_TRUE(clock.Step());
  EXPECT_EQ(srv.finds(), 2);
  EXPECT_EQ(frames(), (std::vector<int>{0, 1, 40, 41, 42, 43}));

  // An answer inside the head is no place to continue from.
  srv.findAnswer = 20;
  s->Seek(0);
  ASSERT_TRUE(clock.Step());
  EXPECT_EQ(srv.finds(), 3);
  EXPECT_EQ(frames(), (std::vector<int>{0, 1, 40, 41, 42, 43, 44, 45}));
  clock.Hold(false);
  s->Stop();
  ASSERT_TRUE(pipe->WaitEnds(1, vt::kWaitBoundMs));
  pipe->Release();
}

// The first record the reader hands on after a seek to byte `target`, asked
// while it waits after its second record.
std::vector<uint8_t> FirstAfterSeek(RecordServerTest& t, int addr, const std::vector<uint8_t>& file, int64_t target) {
  vt::FakeClock clock;
  clock.Hold(true);
  qvtest::QvsuFileServer srv(qvtest::Addr(addr), file);
  EXPECT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = t.Make(srv.port(), static_cast<int64_t>(file.size()), pipe, qvtest::Addr(addr));
  s->Start();
  EXPECT_TRUE(vt::WaitUntil([&] { return clock.Blocked() == 1; }));
  // The reader has handed on records 0 and 1 and is waiting after record 1.
  EXPECT_EQ(pipe->UnitCount(), 2u);
  s->Seek(static_cast<int>(target));
  clock.Hold(false);
  EXPECT_TRUE(vt::WaitUntil([&] { return pipe->UnitCount() >= 3; }));
  auto units = pipe->Units();
  s->Stop();
  EXPECT_TRUE(pipe->WaitEnds(1, vt::kWaitBoundMs));
  pipe->Release();
  // Empty when a third unit never arrived.
  return units.size() >= 3 ? units[2].bytes : std::vector<uint8_t>{};
}

TEST_F(RecordServerTest, SeekLandsOnARecordStartWhenFramesBeginWithAGovHeader) {
  std::vector<int64_t> starts;
  // With a GOV header every 3 records, records 0, 3, 6 and so on are 25 bytes and the rest are 18.
  // starts receives each record's offset.
  const auto file = File(30, 20000, 3, &starts);  // records 0, 3, 6 ... begin with a GOV header
  auto record = [&](int i) {
    const auto end = i + 1 < static_cast<int>(starts.size()) ? file.begin() + starts[i + 1] : file.end();
    return std::vector<uint8_t>(file.begin() + starts[i], end);
  };
  const struct {
    int64_t target;
    int record;
    const char* what;
  } cases[] = {
      {starts[12] + 5, 12, "in the header of a GOV-led record"},
      {starts[12] + 14, 12, "between the GOV header and its VOP"},
      {starts[12] + 20, 13, "past the VOP of a GOV-led record"},
      {starts[14] + 2, 14, "before a VOP-only record after a GOV-led one"},
      {starts[16] + 12, 16, "at the frame start of a VOP-only record"},
      {starts[27] + 13, 27, "inside the GOV start code"},
  };
  // A target before a record's VOP start code lands on that record. In a GOV-led record that code
  // sits at +19, so +20 finds the next record.
  int addr = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto first = FirstAfterSeek(*this, addr++, file, c.target);
    EXPECT_EQ(first, record(c.record));
  }
}

// Seconds ending in 01 B6 or 01 B3 put a start code inside every record
// header (after a short frame's 00 00 length top): a seek searches past it to
// the record's own frame.
TEST_F(RecordServerTest, SeekPassesStartCodesInsideRecordHeaders) {
  std::vector<int64_t> starts;
  auto file = File(30, 20000, 3, &starts);
  const struct {
    uint32_t seconds;
    int64_t target;
    int record;
    const char* what;
  } cases[] = {
      {0x6000B601u, starts[14] + 1, 14, "a VOP code in the header of a VOP-only record"},
      {0x6000B301u, starts[14] + 1, 14, "a GOV code in the header of a VOP-only record"},
      {0x6000B301u, starts[12] + 1, 12, "a GOV code in the header of a GOV-led record"},
  };
  int addr = 70;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Writes the seconds little-endian at offset 4 of every header. After the length's top bytes
    // 00 00, each header then contains 00 00 01 B6 or 00 00 01 B3. Every case rewrites all the
    // headers.
    for (int64_t at : starts) vyx::WriteLE32(&file[static_cast<size_t>(at) + 4], c.seconds);
    const auto end = c.record + 1 < static_cast<int>(starts.size()) ? file.begin() + starts[c.record + 1] : file.end();
    EXPECT_EQ(FirstAfterSeek(*this, addr++, file, c.target),
              std::vector<uint8_t>(file.begin() + starts[c.record], end));
  }
}

TEST_F(RecordServerTest, DamagedRecordLengthsEndTheReaderWithoutReadingThem) {
  struct Case {
    uint32_t length;
    const char* what;
  };
  // 0xFFFFFFF0 is negative as an int32, 0x7FFFFFF0 lies far beyond the file, and 100 exceeds the
  // 40 bytes that follow.
  const Case cases[] = {{0xFFFFFFF0u, "negative"}, {0x7FFFFFF0u, "past the end"}, {100, "past the end by a little"}};
  int addr = 30;
  for (const Case& c : cases) {
    auto file = File(3, 1000);
    std::vector<uint8_t> bad(4);
    vyx::WriteLE32(bad.data(), c.length);
    file.insert(file.end(), bad.begin(), bad.end());
    // The 40 zero bytes that follow the bad length.
    file.resize(file.size() + 40, 0);
    qvtest::QvsuFileServer srv(qvtest::Addr(addr), file);
    ASSERT_TRUE(srv.Start());
    RecordingPipeline* pipe = RecordingPipeline::Create();
    auto* s = Make(srv.port(), static_cast<int64_t>(file.size()), pipe, qvtest::Addr(addr++));
    s->Start();
    ASSERT_TRUE(vt::WaitUntil([&] { return s->ReaderEnded(); })) << c.what;
    // The three good records before the bad length still arrive.
    EXPECT_EQ(pipe->UnitCount(), 3u) << c.what;
    EXPECT_EQ(srv.reads(), 1 + 3 * 2 + 1) << c.what;  // head, 3 x (length, body), the bad length
    s->Stop();
    ASSERT_TRUE(pipe->WaitEnds(1, vt::kWaitBoundMs));
    pipe->Release();
  }
}

TEST_F(RecordServerTest, ServerAnsweringMoreThanAskedEndsTheReader) {
  auto file = File(5, 1000);
  qvtest::QvsuFileServer srv(qvtest::Addr(40), file);
  // The server sends 4096 bytes more than each read asks for.
  srv.overAnswer = 4096;
  ASSERT_TRUE(srv.Start());
  RecordingPipeline* pipe = RecordingPipeline::Create();
  auto* s = Make(srv.port(), static_cast<int64_t>(file.size()), pipe, qvtest::Addr(40));
  s->Start();
  ASSERT_TRUE(vt::WaitUntil([&] { return s->ReaderEnded(); }));
  // Only the head read is made. The reader ends on that answer and passes no head on.
  EXPECT_EQ(srv.reads(), 1);
  EXPECT_TRUE(pipe->Heads().empty());
  s->Stop();
  ASSERT_TRUE(pipe->WaitEnds(1, vt::kWaitBoundMs));
  pipe->Release();
}

}  // namespace
