// Stream head and records, the byte ring, and cutting records out of a byte stream.
#include <gtest/gtest.h>

#include <random>

#include "QORPlay/ringbuffer.h"
#include "QORPlay/streamassembler.h"
#include "QORPlay/streamrecord.h"
#include "QORPlay/tests/qorplay_fixture.h"
#include "platform/base/bytes.h"
#include "testing/testsupport.h"

using namespace qorplay;

TEST(StreamHead, ConfigurationLengthIsClampedToTheField) {
  struct Case {
    int32_t stored;
    int32_t expect;
  } cases[] = {{58, 58}, {60, 60}, {61, 60}, {100000, 60}, {-1, 0}, {0, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> head = vyx::testing::MakeStreamHead(640, 480, 25, {0, 0, 1, 0x20});
    vyx::WriteLE32(&head[72], static_cast<uint32_t>(c.stored));
    StreamHead h = ParseStreamHead(head.data());
    EXPECT_EQ(h.configLength, c.expect) << c.stored;
    EXPECT_EQ(h.width, 640);
    EXPECT_EQ(h.height, 480);
    EXPECT_EQ(h.config[3], 0x20);
  }
}

TEST(StreamRecord, TimeDifferencesAreSigned64Bit) {
  // Long gaps and time running back must not wrap.
  EXPECT_EQ(DeltaUs({1000, 0}, {1000 + 4300, 0}), 4300LL * 1000000);
  EXPECT_EQ(DeltaUs({1000, 500000}, {999, 0}), -1500000);
  EXPECT_EQ(DeltaUs({0, 0}, {0xFFFFFFFFu, 999999}), 4294967295LL * 1000000 + 999999);
}

TEST(RingBuffer, WrapsAndRefuses) {
  CRingBuffer ring;
  ASSERT_TRUE(ring.Create(10));
  const uint8_t in[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  uint8_t out[16] = {};
  EXPECT_EQ(ring.Write(in, 11), -2);  // can never fit
  EXPECT_EQ(ring.Write(in, 0), 0);
  EXPECT_EQ(ring.Write(in, 7), 7);
  EXPECT_EQ(ring.Write(in, 4), -1);  // no room now
  EXPECT_EQ(ring.Read(out, 3, true), 3);
  EXPECT_EQ(ring.Used(), 7);
  EXPECT_EQ(ring.Read(out, 5), 5);
  EXPECT_EQ(out[4], 5);
  EXPECT_EQ(ring.Write(in, 8), 8);  // wraps across the end
  EXPECT_EQ(ring.Read(out, 16), 10);
  const uint8_t expect[] = {6, 7, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(0, std::memcmp(out, expect, 10));
  EXPECT_EQ(ring.Read(out, 1), 0);
  EXPECT_EQ(ring.Write(in, 10), 10);  // exactly to the end and back to the start
  EXPECT_EQ(ring.Read(out, 10), 10);
  EXPECT_EQ(0, std::memcmp(out, in, 10));
}

namespace {

struct Cut {
  std::vector<uint8_t> frame;
  RecordTime time;
};

std::vector<Cut> Assemble(const std::vector<uint8_t>& bytes, const std::vector<size_t>& chunks, StreamAssembler* a) {
  std::vector<Cut> out;
  auto sink = [&](const uint8_t* f, uint32_t n, const RecordTime& t) { out.push_back({{f, f + n}, t}); };
  size_t pos = 0, k = 0;
  while (pos < bytes.size()) {
    const size_t n = std::min(chunks[k++ % chunks.size()], bytes.size() - pos);
    a->Push(bytes.data() + pos, n, sink);
    pos += n;
  }
  return out;
}

std::vector<uint8_t> Frame(size_t n, uint8_t fill) {
  std::vector<uint8_t> f(n, fill);
  f[0] = 0;
  f[1] = 0;
  f[2] = 1;
  f[3] = 0xB6;
  return f;
}

}  // namespace

TEST(StreamAssembler, ChunkingDoesNotChangeTheRecords) {
  const auto& s = qortest::SmallStream();
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < 12; ++i)
    vyx::testing::AppendFrameRecord(bytes, s.frames[i].data(), s.frames[i].size(), 50 + i, i);
  std::mt19937 rng(7);
  std::vector<size_t> randomSizes;
  for (int i = 0; i < 100; ++i) randomSizes.push_back(1 + rng() % 3000);
  for (const auto& chunks : {std::vector<size_t>{1}, std::vector<size_t>{7}, randomSizes}) {
    StreamAssembler a;
    std::vector<Cut> cuts = Assemble(bytes, chunks, &a);
    // The last record waits for a following one.
    ASSERT_EQ(cuts.size(), 11u) << chunks.size();
    for (size_t i = 0; i < cuts.size(); ++i) {
      EXPECT_EQ(cuts[i].frame, s.frames[i]) << i;
      EXPECT_EQ(cuts[i].time.seconds, 50 + i);
      EXPECT_EQ(cuts[i].time.microseconds, i);
    }
  }
}

TEST(StreamAssembler, DropsWhatDoesNotAddUp) {
  std::vector<uint8_t> bytes;
  auto add = [&](const std::vector<uint8_t>& f, uint32_t claimed) {
    const size_t at = bytes.size();
    vyx::testing::AppendFrameRecord(bytes, f.data(), f.size(), 1, 0);
    vyx::WriteLE32(&bytes[at], claimed);
  };
  add(Frame(100, 0x11), 100);
  add(Frame(200, 0x22), 201);        // length does not match: dropped
  add(Frame(300000, 0x33), 300000);  // far beyond the first buffer size, within a camera frame
  add(Frame(50, 0x44), 40);          // dropped
  add(Frame(600001, 0x55), 600001);  // larger than any camera frame: dropped
  add(Frame(60, 0x66), 60);
  add(Frame(10, 0x77), 10);  // only terminates the one before
  StreamAssembler a;
  std::vector<Cut> cuts = Assemble(bytes, {4096}, &a);
  ASSERT_EQ(cuts.size(), 3u);
  EXPECT_EQ(cuts[0].frame, Frame(100, 0x11));
  EXPECT_EQ(cuts[1].frame, Frame(300000, 0x33));
  EXPECT_EQ(cuts[2].frame, Frame(60, 0x66));
  EXPECT_LE(a.BufferSize(), 600017u);
}

TEST(StreamAssembler, HandsOutNoFrameWithoutItsStartCode) {
  std::vector<uint8_t> bytes;
  auto add = [&](const std::vector<uint8_t>& f, uint32_t claimed) {
    const size_t at = bytes.size();
    vyx::testing::AppendFrameRecord(bytes, f.data(), f.size(), 1, 0);
    vyx::WriteLE32(&bytes[at], claimed);
  };
  // Records claiming 0 to 3 bytes with a start code 8 to 11 bytes into the
  // frame: taken for the next record, its header would overlap the frame's
  // own start code.
  for (uint32_t claimed = 0; claimed < 4; ++claimed) {
    std::vector<uint8_t> f = Frame(4 + 8 + claimed + 4, 0x11);
    const std::vector<uint8_t> code = Frame(4, 0);
    std::copy(code.begin(), code.end(), f.end() - 4);
    add(f, claimed);
  }
  add(Frame(60, 0x44), 60);
  add(Frame(10, 0x55), 10);  // only terminates the one before
  StreamAssembler a;
  std::vector<Cut> cuts = Assemble(bytes, {1, 4096}, &a);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].frame, Frame(60, 0x44));
}

// Record headers whose own bytes hold a start code: a frame shorter than
// 64 KiB puts 00 00 in the top of its length, and the seconds (or, below
// 65536 seconds, the microseconds) carry on with 01 B6 or 01 B3. Every frame
// is kept, and the file searches find the true record starts and times.
TEST(StreamRecord, StartCodesInsideRecordHeadersCutNoFrame) {
  struct Case {
    const char* what;
    uint32_t seconds;
    uint32_t usec;
    uint32_t usecStep;
  } cases[] = {
      {"VOP code from the length into the seconds", 0x6000B601u, 0, 40000},
      {"GOV code from the length into the seconds", 0x6000B301u, 0, 40000},
      {"VOP code across the length's top byte and the seconds", 0x5FB60100u, 0, 40000},
      {"VOP code as the seconds", 0xB6010000u, 0, 40000},
      {"VOP code from the seconds into the microseconds", 1000, 0xB601, 0x10000},
  };
  const auto& s = qortest::SmallStream();
  constexpr size_t kFrames = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = vyx::testing::MakeStreamHead(s);
    for (size_t i = 0; i < kFrames; ++i)
      vyx::testing::AppendFrameRecord(bytes, s.frames[i].data(), s.frames[i].size(), c.seconds,
                                      c.usec + static_cast<uint32_t>(i) * c.usecStep);

    StreamAssembler a;
    const std::vector<uint8_t> records(bytes.begin() + static_cast<std::ptrdiff_t>(kHeadSize), bytes.end());
    std::vector<Cut> cuts = Assemble(records, {1, 4096}, &a);
    ASSERT_EQ(cuts.size(), kFrames - 1) << "the last record waits for a following one";
    EXPECT_EQ(a.Dropped(), 0u);
    for (size_t i = 0; i < cuts.size(); ++i) {
      EXPECT_EQ(cuts[i].frame, s.frames[i]) << i;
      EXPECT_EQ(cuts[i].time.microseconds, c.usec + i * c.usecStep) << i;
    }

    vyx::testing::TempDir dir;
    const std::string path = dir.file("codes.qor");
    ASSERT_TRUE(vyx::testing::WriteFileBytes(path, bytes));
    RecordFile f;
    ASSERT_TRUE(f.Open(path.c_str()));
    RecordTime last;
    ASSERT_TRUE(f.FindLastRecordTime(&last));
    EXPECT_EQ(last.seconds, c.seconds);
    EXPECT_EQ(last.microseconds, c.usec + (kFrames - 1) * c.usecStep);
    const std::vector<int64_t> starts = qortest::RecordStarts(bytes);
    for (size_t k = 1; k < starts.size(); ++k) {
      // Just past the start code the header holds, and in the frame before it.
      for (int64_t offset : {starts[k] + 6, starts[k] - 3}) {
        int64_t start = -1;
        RecordTime t;
        ASSERT_TRUE(f.FindRecordNear(offset, &start, &t)) << offset;
        auto it = std::upper_bound(starts.begin(), starts.end(), offset - 12);
        EXPECT_EQ(start, *(it - 1)) << offset;
      }
    }
  }
}

TEST(RecordFile, FindsLastTimeAndRecordStarts) {
  const auto& s = qortest::SmallStream();
  std::vector<uint8_t> bytes = qortest::RecordFile(s, 0, 30, 200000, 5000);  // 6 seconds of records
  vyx::testing::TempDir dir;
  const std::string path = dir.file("a.qor");
  ASSERT_TRUE(vyx::testing::WriteFileBytes(path, bytes));
  RecordFile f;
  ASSERT_TRUE(f.Open(path.c_str()));
  RecordTime last;
  ASSERT_TRUE(f.FindLastRecordTime(&last));
  EXPECT_EQ(last.seconds, 5005u);
  EXPECT_EQ(last.microseconds, 800000u);

  const std::vector<int64_t> starts = qortest::RecordStarts(bytes);
  for (int64_t offset : {int64_t{0}, int64_t{84}, int64_t{97}, int64_t{5000}, static_cast<int64_t>(bytes.size() / 2),
                         static_cast<int64_t>(bytes.size())}) {
    int64_t start = -1;
    RecordTime t;
    ASSERT_TRUE(f.FindRecordNear(offset, &start, &t)) << offset;
    // A record start at or before the offset when there is one, else the first after it.
    auto it = std::upper_bound(starts.begin(), starts.end(), offset - 12);
    const int64_t expect = it == starts.begin() ? starts.front() : *(it - 1);
    EXPECT_EQ(start, expect) << offset;
    const size_t k = static_cast<size_t>(std::find(starts.begin(), starts.end(), start) - starts.begin());
    EXPECT_EQ(t.seconds, vyx::testing::RecordTimeAt(5000, 200000, k).seconds);
  }
}

// A camera that sends a GOV header before each I-VOP: the record starts are
// where the GOV header stands, never at the VOP start code after it.
TEST(RecordFile, GovHeadersStartTheirRecords) {
  vyx::testing::Mpeg4StreamOptions o;
  o.width = 160;
  o.height = 120;
  o.frames = 21;
  o.gopSize = 5;
  o.govHeaders = true;
  const vyx::testing::Mpeg4Stream s = vyx::testing::MakeMpeg4Stream(o);
  ASSERT_EQ(s.frames[20][3], 0xB3);
  const std::vector<uint8_t> bytes = qortest::RecordFile(s, 0, 21, 200000, 5000);
  vyx::testing::TempDir dir;
  const std::string path = dir.file("gov.qor");
  ASSERT_TRUE(vyx::testing::WriteFileBytes(path, bytes));
  RecordFile f;
  ASSERT_TRUE(f.Open(path.c_str()));
  RecordTime last;
  ASSERT_TRUE(f.FindLastRecordTime(&last));  // the last record is led by a GOV header
  EXPECT_EQ(last.seconds, 5004u);
  EXPECT_EQ(last.microseconds, 0u);

  const std::vector<int64_t> starts = qortest::RecordStarts(bytes);
  ASSERT_EQ(starts.size(), 21u);
  for (int64_t offset = 0; offset <= static_cast<int64_t>(bytes.size()); offset += 13) {
    int64_t start = -1;
    RecordTime t;
    ASSERT_TRUE(f.FindRecordNear(offset, &start, &t)) << offset;
    auto it = std::upper_bound(starts.begin(), starts.end(), offset - 12);
    const int64_t expect = it == starts.begin() ? starts.front() : *(it - 1);
    ASSERT_EQ(start, expect) << offset;
  }

  // Cut out of a byte stream (the records without the head), a GOV-led frame is one frame.
  StreamAssembler a;
  const std::vector<uint8_t> records(bytes.begin() + vyx::testing::kStreamHeadSize, bytes.end());
  std::vector<Cut> cuts = Assemble(records, {97}, &a);
  ASSERT_EQ(cuts.size(), 20u);  // the last waits for a next record
  for (size_t i = 0; i < cuts.size(); ++i) EXPECT_EQ(cuts[i].frame, s.frames[i]) << i;
  EXPECT_EQ(a.Dropped(), 0u);
}
