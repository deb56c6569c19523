// The .nvm writer and reader against files built and parsed from the byte
// layout by testing/nvm (which shares no code with the writer).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "plexdec/cmediafile.h"
#include "plexdec/mediafile.h"
#include "platform/base/fileutil.h"
#include "testing/nvm/nvmgen.h"
#include "testing/testsupport.h"

namespace nvm = vyx::testing::nvm;
using vyx::testing::TempDir;

namespace {

// Only type, payload and timestamp are set here; the other Chunk fields keep their defaults, and
// the tests override lengthField where they need a bad length.
nvm::Chunk MakeChunk(int type, std::vector<uint8_t> payload, int64_t ts) {
  nvm::Chunk c;
  c.type = type;
  c.payload = std::move(payload);
  c.timestamp = ts;
  return c;
}

std::vector<uint8_t> Filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// Reads of `path` that end past byte `from` fail with `err` while it lives,
// as they would once the disk holding the file went away.
class FailingReads {
 public:
  // Installs a hook through SetMediaReadFault that fails reads of exactly this path whose last
  // byte lies past `from`: with from 100, a read of bytes 0..99 passes, while a read of the
  // 740-byte header fails with `err`.
  FailingReads(std::string path, uint64_t from, int err) {
    SetMediaReadFault([path = std::move(path), from, err](const std::string& p, uint64_t offset, size_t n) {
      return p == path && offset + n > from ? err : 0;
    });
  }
  ~FailingReads() { SetMediaReadFault(nullptr); }
  // Not copyable: a copy's destructor would clear the hook while the original still relied on it.
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;
};

}  // namespace

TEST(MediaFileWriter, WritesTheLayoutFieldByField) {
  TempDir dir;
  std::string path = dir.file("rec.nvm");
  MediaFileWriter w;
  ASSERT_TRUE(w.open(path.c_str()));
  MediaFileHeader h;
  // The last argument sets a flag bit: true gives a flags word of 3 in the file and false gives 1.
  MediaFileWriter::initFileHeader(h, 98, true);
  std::memcpy(h.code, "CAM-7", 5);
  std::strcpy(h.osdText, "前门 gate");
  h.osdEnabled = 1;
  h.createTime = 0;  // filled in by writeHeader
  ASSERT_TRUE(w.writeHeader(h));
  EXPECT_GT(h.createTime, 0);
  std::vector<uint8_t> streamHeader = nvm::Pattern(40, 1);
  std::vector<uint8_t> frame = nvm::Pattern(1000, 2);
  std::vector<uint8_t> audio = nvm::Pattern(160, 3);
  std::vector<uint8_t> box = nvm::BoxPayload(0, 10, 110, 20, 220);
  auto c = [](const std::vector<uint8_t>& v) { return reinterpret_cast<const char*>(v.data()); };
  // writeData takes payload, length, chunk type and timestamp; the timestamps here are out of
  // order to show that they are stored as given.
  ASSERT_TRUE(w.writeData(c(streamHeader), 40, 32, 500));
  ASSERT_TRUE(w.writeData(c(audio), 160, 8, 900));
  ASSERT_TRUE(w.writeData(c(frame), 1000, 33, 1000));
  ASSERT_TRUE(w.writeData(c(box), 24, 80, 1010));
  ASSERT_TRUE(w.writeData(c(frame), 1000, 34, 1040));
  ASSERT_TRUE(w.writeData(c(audio), 160, 1, 5000));
  // A null payload of length 0 is still written as a chunk, and its type 25 makes it the last
  // video time in the tail.
  ASSERT_TRUE(w.writeData(nullptr, 0, 25, 1080));
  EXPECT_FALSE(w.writeData(c(frame), -5, 33, 2000)) << "a negative length writes nothing";
  w.close();
  EXPECT_FALSE(w.isOpen());
  // A closed writer refuses data even when the timestamp is left to its default.
  EXPECT_FALSE(w.writeData(c(frame), 10, 33));

  nvm::Parsed p = nvm::Parse(vyx::testing::ReadFileBytes(path));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.magic, "UMF");
  EXPECT_EQ(p.version, 1);
  EXPECT_EQ(p.flags, 3);
  EXPECT_EQ(p.created, h.createTime);
  EXPECT_EQ(p.tag, 98);
  EXPECT_EQ(p.code, "CAM-7");
  EXPECT_EQ(p.osdText, "前门 gate");
  EXPECT_EQ(p.osdEnabled, 1);
  ASSERT_EQ(p.chunks.size(), 7u);
  const int types[] = {32, 8, 33, 80, 34, 1, 25};
  const int64_t stamps[] = {500, 900, 1000, 1010, 1040, 5000, 1080};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(p.chunks[i].type, types[i]);
    EXPECT_EQ(p.chunks[i].timestamp, stamps[i]);
    EXPECT_EQ(p.chunks[i].reserved, 0);
  }
  EXPECT_EQ(p.chunks[2].payload, frame);
  EXPECT_EQ(p.chunks[3].payload, box);
  ASSERT_TRUE(p.hasTail);
  // Only types 25 and 33..36 count: not the stream header, audio or boxes.
  EXPECT_EQ(p.tailFirst, 1000);
  // The type-1 chunk at 5000 is later than every other chunk, yet tailLast stays 1080, the time of
  // the type-25 chunk.
  EXPECT_EQ(p.tailLast, 1080);
  EXPECT_EQ(p.tailTimestamp, 1080);
}

TEST(MediaFileWriter, OnlyAudioLeavesTailTimesZeroAndClosedWriterRefuses) {
  TempDir dir;
  MediaFileWriter w;
  // Every call that needs a file fails before open: setCapcity, writeHeader and writeTail.
  EXPECT_FALSE(w.setCapcity(10)) << "no file open";
  MediaFileHeader h;
  MediaFileWriter::initFileHeader(h, 98, false);
  EXPECT_FALSE(w.writeHeader(h));
  EXPECT_FALSE(w.writeTail());
  ASSERT_TRUE(w.open(dir.file("a.nvm").c_str()));
  ASSERT_TRUE(w.writeHeader(h));
  std::vector<char> pcm(320, 5);
  ASSERT_TRUE(w.writeData(pcm.data(), 320, 8));
  ASSERT_TRUE(w.writeData(pcm.data(), 320, 3));
  w.close();
  nvm::Parsed p = nvm::Parse(vyx::testing::ReadFileBytes(dir.file("a.nvm")));
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.flags, 1);
  // Chunks of types 8 and 3 do not count toward the tail, so it has no first or last time and both
  // stay 0.
  EXPECT_EQ(p.tailFirst, 0);
  EXPECT_EQ(p.tailLast, 0);
  EXPECT_GT(p.chunks[0].timestamp, 1600000000000) << "implicit timestamps come from the wall clock";
}

// rollOverPath inserts (1) before the first dot of the file name, or counts an existing (n) up by
// one; dots and parentheses in folders are ignored, and a name with no dot after its first
// character gives an empty path.
TEST(MediaFileWriter, RollOverNamesLookOnlyAtTheFileName) {
  struct Case {
    const char* path;
    const char* next;
  } cases[] = {
      {"rec.nvm", "rec(1).nvm"},
      {"/d/rec(1).nvm", "/d/rec(2).nvm"},
      {"/d/rec(7).nvm", "/d/rec(8).nvm"},
      {"/d/a.b.nvm", "/d/a(1).b.nvm"},
      {"/data/v1.2/rec.nvm", "/data/v1.2/rec(1).nvm"},
      {"/data/cam(3)/rec.nvm", "/data/cam(3)/rec(1).nvm"},
      {"/data/v1.2/noext", ""},
      {"/data/.hidden", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CMediaFileWriter::rollOverPath(c.path), c.next) << c.path;
}

TEST(MediaFileWriter, RollsOverAtCapacityInAFolderWithADot) {
  TempDir top;
  std::string folder = top.file("v1.2");
  ASSERT_TRUE(vyx::MakeDirectories(folder));
  std::string path = folder + "/rec.nvm";
  MediaFileWriter w;
  ASSERT_TRUE(w.open(path.c_str()));
  // Capacities below 10 are refused; at 10 the writer rolls over on the first write after the file
  // has reached that size.
  EXPECT_FALSE(w.setCapcity(9));
  ASSERT_TRUE(w.setCapcity(10));
  MediaFileHeader h;
  MediaFileWriter::initFileHeader(h, 98, false);
  ASSERT_TRUE(w.writeHeader(h));
  std::vector<char> streamHeader(32, 7);
  ASSERT_TRUE(w.writeData(streamHeader.data(), 32, 32));
  std::vector<char> mib(1 << 20, 1);
  // 10 MiB minus the stream header, then one more chunk reaches the floor;
  // the chunk after that opens rec(1).nvm.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.writeData(mib.data(), static_cast<int>(mib.size()), 33));
  EXPECT_FALSE(vyx::FileExists(folder + "/rec(1).nvm"));
  // This 100-byte chunk is the one that lands in rec(1).nvm, after the stream header that is
  // copied there first.
  ASSERT_TRUE(w.writeData(mib.data(), 100, 34));
  EXPECT_TRUE(vyx::FileExists(folder + "/rec(1).nvm"));
  w.close();

  nvm::Parsed first = nvm::Parse(vyx::testing::ReadFileBytes(path));
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(first.hasTail);
  // The first file keeps the stream header and all ten 1 MiB chunks, and it was given a tail when
  // the writer rolled over.
  EXPECT_EQ(first.chunks.size(), 11u);
  nvm::Parsed second = nvm::Parse(vyx::testing::ReadFileBytes(folder + "/rec(1).nvm"));
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.created, h.createTime) << "the rolled file repeats the header";
  ASSERT_EQ(second.chunks.size(), 2u);
  EXPECT_EQ(second.chunks[0].type, 32) << "and starts with the stream header";
  EXPECT_EQ(second.chunks[0].payload, std::vector<uint8_t>(32, 7));
  EXPECT_EQ(second.chunks[1].type, 34);
  EXPECT_TRUE(second.hasTail);
  // The stream header does not count toward the tail, so the rolled file's first time is that of
  // its type-34 chunk.
  EXPECT_EQ(second.tailFirst, second.chunks[1].timestamp);
}

TEST(MediaFileReader, ReadsAGeneratedFileBackChunkByChunk) {
  TempDir dir;
  nvm::FileSpec spec;
  spec.tag = 110;
  spec.code = "XY-1";
  spec.chunks = {MakeChunk(32, nvm::Pattern(12), 100), MakeChunk(33, nvm::Pattern(5000, 9), 1000),
                 MakeChunk(80, nvm::BoxPayload(0, 1, 2, 3, 4), 1001), MakeChunk(8, {}, 1002),
                 MakeChunk(34, nvm::Pattern(300, 4), 1040)};
  std::string path = dir.file("g.nvm");
  ASSERT_TRUE(nvm::WriteFile(path, spec));

  MediaFileReader r;
  // open returns 0 on success and a result code otherwise, as the OpenResultCodes test shows.
  ASSERT_EQ(r.open(path.c_str()), 0);
  EXPECT_TRUE(r.isOpen());
  EXPECT_EQ(r.getDecoderTag(), 110);
  EXPECT_STREQ(r.getFileHeader().code, "XY-1");
  EXPECT_EQ(r.getFileSize(), static_cast<int64_t>(nvm::Build(spec).size()));
  // Duration is the tail's last time minus its first: 1040 - 1000 = 40, the times of the first and
  // last video chunks.
  EXPECT_EQ(r.getDuration(), 40);
  // Right after open, the reader sits at the end of the 740-byte file header, so the position is
  // 740 divided by the file size.
  EXPECT_DOUBLE_EQ(r.getPos(), 740.0 / r.getFileSize());
  std::vector<unsigned char> buf(8000);
  MediaChunkHeader hdr{};
  // lookaside peeks at the next chunk header without consuming it: the loop below still reads type
  // 32 first.
  ASSERT_TRUE(r.lookaside(hdr));
  EXPECT_EQ(hdr.type, 32);
  for (const nvm::Chunk& c : spec.chunks) {
    ASSERT_EQ(r.read(buf.data(), static_cast<int>(buf.size()), hdr), 0);
    EXPECT_EQ(hdr.type, c.type);
    EXPECT_EQ(hdr.timestamp, c.timestamp);
    ASSERT_EQ(hdr.length, static_cast<int>(c.payload.size()));
    EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), buf.begin()));
  }
  // The tail is the only thing left: a plausible chunk of type 81.
  ASSERT_EQ(r.read(buf.data(), static_cast<int>(buf.size()), hdr), 0);
  EXPECT_EQ(hdr.type, 81);
  // Past the tail, read returns 38 and lookaside fails.
  EXPECT_EQ(r.read(buf.data(), static_cast<int>(buf.size()), hdr), 38);
  EXPECT_FALSE(r.lookaside(hdr));
  EXPECT_DOUBLE_EQ(r.getPos(), 1.0);

  // setPos takes a fraction of the file size; 0.0 goes back to the first chunk and 1.0 to the end.
  ASSERT_TRUE(r.setPos(0.0));
  ASSERT_EQ(r.read(buf.data(), static_cast<int>(buf.size()), hdr), 0);
  EXPECT_EQ(hdr.type, 32);
  ASSERT_TRUE(r.setPos(1.0));
  EXPECT_EQ(r.read(buf.data(), static_cast<int>(buf.size()), hdr), 38);
  // Half way lies inside the 5000-byte payload: the next plausible chunk
  // header after it is the box chunk.
  ASSERT_TRUE(r.setPos(0.5));
  ASSERT_EQ(r.read(buf.data(), static_cast<int>(buf.size()), hdr), 0);
  EXPECT_EQ(hdr.type, 80);
  // A fraction inside the header starts at the first chunk, although the
  // header's flags word (1, then zeros) looks like a chunk header.
  ASSERT_TRUE(r.setPos(2.0 / static_cast<double>(r.getFileSize())));
  ASSERT_EQ(r.read(buf.data(), static_cast<int>(buf.size()), hdr), 0);
  EXPECT_EQ(hdr.type, 32);
  r.close();
  EXPECT_FALSE(r.isOpen());
  EXPECT_EQ(r.getDecoderTag(), 110) << "the header stays readable after close";
  // Reads after close return 38, the same as at the end of the file.
  EXPECT_EQ(r.read(buf.data(), static_cast<int>(buf.size()), hdr), 38);
}

// Duration saturates rather than wrapping: 0 - INT64_MIN gives INT64_MAX and INT64_MIN - 1 gives
// INT64_MIN, while a last time before the first stays a plain negative, 400 - 1000 = -600.
TEST(MediaFileReader, DurationOfTailTimesFarApartSaturates) {
  TempDir dir;
  struct Case {
    int64_t first, last, duration;
  } cases[] = {
      {INT64_MIN, 0, INT64_MAX},
      {1, INT64_MIN, INT64_MIN},
      {-5, INT64_MAX - 5, INT64_MAX},
      {1000, 400, -600},
  };
  for (const Case& c : cases) {
    nvm::FileSpec spec;
    spec.chunks.push_back({33, nvm::Pattern(8), 1000, {}, 0});
    spec.tailFirst = c.first;
    spec.tailLast = c.last;
    ASSERT_TRUE(nvm::WriteFile(dir.file("t.nvm"), spec));
    MediaFileReader r;
    ASSERT_EQ(r.open(dir.file("t.nvm").c_str()), 0);
    EXPECT_EQ(r.getDuration(), c.duration) << c.first << " " << c.last;
  }
}

// Open codes: 0 on success; 11 for a file that is short, empty, has another magic or is version 2;
// 1168 for a missing file; 5 when the header read fails.
TEST(MediaFileReader, OpenResultCodes) {
  TempDir dir;
  nvm::FileSpec good;
  good.withTail = false;
  std::vector<uint8_t> header = nvm::Build(good);  // exactly 740 bytes
  ASSERT_EQ(header.size(), 740u);
  std::vector<uint8_t> shortFile(header.begin(), header.end() - 1);
  nvm::FileSpec badMagic = good;
  badMagic.magic = "UMX";
  nvm::FileSpec version2 = good;
  version2.version = 2;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int expected;
  } cases[] = {
      {"exact.nvm", header, 0},
      {"short.nvm", shortFile, 11},
      {"magic.nvm", nvm::Build(badMagic), 11},
      {"v2.nvm", nvm::Build(version2), 11},
      {"empty.nvm", {}, 11},
  };
  for (const Case& c : cases) {
    std::string path = dir.file(c.name);
    ASSERT_TRUE(vyx::testing::WriteFileBytes(path, c.bytes));
    MediaFileReader r;
    EXPECT_EQ(r.open(path.c_str()), c.expected) << c.name;
    EXPECT_EQ(r.isOpen(), c.expected == 0) << c.name;
    EXPECT_EQ(r.getReadError(), 0) << c.name << ": no read failed";
  }
  MediaFileReader r;
  // The missing file's errno, ENOENT, is kept as the read error.
  EXPECT_EQ(r.open(dir.file("missing.nvm").c_str()), 1168);
  EXPECT_EQ(r.getReadError(), ENOENT);
  unsigned char b[4];
  MediaChunkHeader hdr{};
  // A reader that never opened a file answers every read with 38.
  EXPECT_EQ(r.read(b, 4, hdr), 38);
  {
    // A header that cannot be read says why.
    FailingReads gone(dir.file("exact.nvm"), 100, EIO);
    // With reads failing past byte 100, the 740-byte header cannot be read, so open returns 5 and
    // the read error is EIO.
    EXPECT_EQ(r.open(dir.file("exact.nvm").c_str()), 5);
    EXPECT_EQ(r.getReadError(), EIO);
  }
}

// A read that fails part-way (a disk gone) ends the chunks as the end of the
// file does, but tells why; a file that merely ends, whole or cut short in a
// chunk, ends after its last whole chunk with no error. After a failed read
// the reader is still where it was: once the disk reads again, the chunk
// that failed comes.
TEST(MediaFileReader, AReadThatFailsIsToldFromTheEndOfTheFile) {
  TempDir dir;
  nvm::FileSpec spec;
  spec.withTail = false;
  // Six chunks of 300 bytes, the i-th at 740 + 300 i.
  for (int i = 0; i < 6; ++i) spec.chunks.push_back(MakeChunk(34, Filled(280, 0xFF), 1000 + 40 * i));
  const std::string whole = dir.file("whole.nvm");
  ASSERT_TRUE(nvm::WriteFile(whole, spec));
  const std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(whole);
  ASSERT_EQ(bytes.size(), 740u + 6 * 300);
  // Each chunk is 20 header bytes plus 280 payload bytes, so the fourth chunk starts at 740 + 900
  // = 1640.
  const uint64_t fourth = 740 + 3 * 300;
  const uint64_t never = UINT64_MAX;
  const struct {
    const char* what;
    size_t size;      // of the file
    uint64_t failAt;  // reads ending past this byte fail
    int err;
    int chunks;  // read before the end
  } cases[] = {
      {"the whole file", bytes.size(), never, 0, 6},
      {"cut short in the fourth chunk's payload", fourth + 120, never, 0, 3},
      {"cut short in the fourth chunk's header", fourth + 10, never, 0, 3},
      {"reads failing from the fourth chunk's payload on", bytes.size(), fourth + 120, EIO, 3},
      {"reads failing from the fourth chunk's header on", bytes.size(), fourth + 10, ENOTCONN, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("rec.nvm");
    ASSERT_TRUE(vyx::testing::WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.size)));
    MediaFileReader r;
    ASSERT_EQ(r.open(path.c_str()), 0);
    FailingReads gone(path, c.failAt, c.err);
    std::vector<unsigned char> buf(1000);
    MediaChunkHeader hdr{};
    for (int i = 0; i < c.chunks; ++i) {
      ASSERT_EQ(r.read(buf.data(), static_cast<int>(buf.size()), hdr), 0);
      EXPECT_EQ(hdr.timestamp, 1000 + 40 * i);
      EXPECT_EQ(r.getReadError(), 0);
    }
    const double at = r.getPos();
    // The read error tells a cut file (0) from a failing disk, and the position check shows that
    // the failed read consumed nothing.
    EXPECT_EQ(r.read(buf.data(), static_cast<int>(buf.size()), hdr), 38);
    EXPECT_EQ(r.getReadError(), c.err);
    EXPECT_EQ(r.getPos(), at);
    if (c.err == 0) continue;
    // Peeking at the header reads only the header.
    const bool headerReads = c.failAt >= fourth + kMediaChunkHeaderSize;
    EXPECT_EQ(r.lookaside(hdr), headerReads);
    EXPECT_EQ(r.getReadError(), headerReads ? 0 : c.err);
    SetMediaReadFault(nullptr);  // the disk is back
    ASSERT_EQ(r.read(buf.data(), static_cast<int>(buf.size()), hdr), 0);
    // The chunk that failed now comes back, with timestamp 1000 + 40 * 3 = 1120.
    EXPECT_EQ(hdr.timestamp, 1000 + 40 * c.chunks);
    EXPECT_EQ(r.getReadError(), 0);
  }
}

TEST(MediaFileReader, ReadResultCodesNeverOverrunTheBuffer) {
  TempDir dir;
  nvm::FileSpec spec;
  spec.withTail = false;
  nvm::Chunk negative = MakeChunk(33, nvm::Pattern(64), 2000);
  negative.lengthField = -16;
  spec.chunks = {MakeChunk(33, nvm::Pattern(100, 1), 1000), MakeChunk(33, nvm::Pattern(10, 2), 1040), negative};
  std::string path = dir.file("r.nvm");
  ASSERT_TRUE(nvm::WriteFile(path, spec));

  MediaFileReader r;
  ASSERT_EQ(r.open(path.c_str()), 0);
  std::vector<unsigned char> buf(200, 0xEE);
  MediaChunkHeader hdr{};
  // A 99-byte buffer for the 100-byte payload gives 8 and reports the needed length in hdr; it
  // neither writes the buffer nor moves past the chunk.
  EXPECT_EQ(r.read(buf.data(), 99, hdr), 8) << "buffer one byte short";
  EXPECT_EQ(hdr.length, 100);
  EXPECT_EQ(buf[0], 0xEE);
  ASSERT_EQ(r.read(buf.data(), 100, hdr), 0) << "the same chunk again";
  EXPECT_EQ(hdr.timestamp, 1000);
  ASSERT_EQ(r.read(buf.data(), 200, hdr), 0);
  EXPECT_EQ(hdr.timestamp, 1040);
  std::fill(buf.begin(), buf.end(), 0xEE);
  // The third chunk's length field holds -16, and the 8-byte buffer stays untouched.
  EXPECT_EQ(r.read(buf.data(), 8, hdr), 38) << "a negative length is the end of the file";
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(r.read(buf.data(), 8, hdr), 38) << "and stays so";

  // A length running past the end of the file (a recording cut short).
  nvm::FileSpec cut;
  cut.withTail = false;
  nvm::Chunk longer = MakeChunk(34, nvm::Pattern(50), 3000);
  longer.lengthField = 5000;
  cut.chunks = {longer};
  ASSERT_TRUE(nvm::WriteFile(dir.file("cut.nvm"), cut));
  MediaFileReader r2;
  ASSERT_EQ(r2.open(dir.file("cut.nvm").c_str()), 0);
  std::vector<unsigned char> big(10000, 0xEE);
  // The header claims 5000 bytes but only 50 follow, so even a 10000-byte buffer gets 38.
  EXPECT_EQ(r2.read(big.data(), 10000, hdr), 38);
  EXPECT_EQ(r2.read(big.data(), 10, hdr), 38) << "past the end wins over a small buffer";
}

TEST(MediaFileReader, MadeUpTailSpansTheFirstAndTheLastCompleteChunk) {
  TempDir dir;
  // Payloads of 0xFF never look like a chunk header to the scan.
  auto spaced = [](int n, size_t payload, int64_t gap) {
    std::vector<nvm::Chunk> c;
    for (int i = 0; i < n; ++i) c.push_back(MakeChunk(34, Filled(payload, 0xFF), 1000 + gap * i));
    return c;
  };
  const struct {
    const char* what;
    std::vector<nvm::Chunk> chunks;
    size_t cut;  // bytes taken off the end of the file
    int64_t first, last;
  } cases[] = {
      {"six 300-byte chunks 40 ms apart", spaced(6, 280, 40), 0, 1000, 1200},
      {"one chunk", spaced(1, 280, 40), 0, 1000, 1000},
      {"the last chunk cut short", spaced(6, 280, 40), 100, 1000, 1160},
      {"only the last chunk's header cut short", spaced(6, 280, 40), 290, 1000, 1160},
      {"over 1 MiB: the last MiB is searched",
       {MakeChunk(33, Filled(800000, 0xFF), 1000), MakeChunk(33, Filled(800000, 0xFF), 5000),
        MakeChunk(33, Filled(100, 0xFF), 9000)},
       0,
       1000,
       9000},
      {"time running back is no negative duration",
       {MakeChunk(33, Filled(100, 0xFF), 5000), MakeChunk(33, Filled(100, 0xFF), 3000)},
       0,
       5000,
       5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nvm::FileSpec spec;
    spec.withTail = false;
    spec.chunks = c.chunks;
    const std::string path = dir.file("open.nvm");
    ASSERT_TRUE(nvm::WriteFile(path, spec));
    std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(path);
    // Cutting 100 bytes leaves the sixth chunk short of its payload, and cutting 290 leaves only
    // 10 bytes of its header, so both cases end at the fifth chunk, at 1160.
    bytes.resize(bytes.size() - c.cut);
    ASSERT_TRUE(vyx::testing::WriteFileBytes(path, bytes));
    MediaFileHeader h{};
    MediaFileTail t{};
    // extractMediaInfo builds a tail for a file written without one from its complete chunks, and
    // returns the file header along with it.
    ASSERT_TRUE(MediaFileReader::extractMediaInfo(path.c_str(), h, t));
    EXPECT_EQ(h.decoderTag, 98);
    // The made-up tail is a chunk of type 81 with a 16-byte payload, and its own timestamp is the
    // last time.
    EXPECT_EQ(t.header.type, 81);
    EXPECT_EQ(t.header.length, 16);
    EXPECT_EQ(t.firstTimestamp, c.first);
    EXPECT_EQ(t.lastTimestamp, c.last);
    EXPECT_EQ(t.header.timestamp, c.last);
    MediaFileReader r;
    ASSERT_EQ(r.open(path.c_str()), 0);
    // open uses the same made-up tail, so the duration is its last time minus its first; chunks at
    // 5000 then 3000 give 0, not -2000.
    EXPECT_EQ(r.getDuration(), c.last - c.first);
    // Nothing is written back.
    EXPECT_EQ(vyx::testing::ReadFileBytes(path), bytes);
  }
  MediaFileHeader h{};
  MediaFileTail t{};
  // A missing file yields no header or tail.
  EXPECT_FALSE(MediaFileReader::extractMediaInfo(dir.file("none.nvm").c_str(), h, t));
}

TEST(MediaFileReader, NameEncodedRecordingsOfOtherMakers) {
  struct Case {
    const char* name;
    int result;  // negative: name-encoded; 1168: opened as a record file (missing)
    int64_t first, last;
  } cases[] = {
      {"cam-ddd110_1000-4600.mp4", -110, 1000000, 4600000},
      {"cam-ddd111T1000-4600.dav", -111, 1000000, 4600000},
      {"cam-ddd110_1000-4600.TS", -110, 1000000, 4600000},
      {"cam-ddd112_20240101T1000-4600.TS", -112, 1000000, 4600000},
      {"cam-ddd999_1-2.x", -999, 1000, 2000},
      {"cam-ddd0_1000-4600.mp4", 1168, 0, 0},
      {"cam-ddd1000_1000-4600.mp4", 1168, 0, 0},
      {"cam-ddd110_1000-4600", 1168, 0, 0},
      {"cam-ddd110_1000.mp4", 1168, 0, 0},
      {"cam_1000-4600.mp4", 1168, 0, 0},
      // Times whose milliseconds, or the span between them, do not fit in 64 bits.
      {"cam-ddd110_-4611686018427387-4611686018427387.x", -110, -4611686018427387000, 4611686018427387000},
      {"cam-ddd110_-4611686018427388-4600.mp4", 1168, 0, 0},
      {"cam-ddd110_1000-99999999999999999999.mp4", 1168, 0, 0},
  };
  TempDir dir;
  std::string folder = dir.file("T_1-2x");  // separators in the folder do not count
  // A name like cam-ddd110_1000-4600.mp4 opens as -110 without any file being read, and its times
  // are seconds turned into milliseconds, so 1000 becomes 1000000; in
  // cam-ddd112_20240101T1000-4600 the times are taken after the T. Tags 0 and 1000, a missing
  // extension or a missing end time all fall back to opening a record file, which does not exist
  // in this folder, so they give 1168.
  for (const Case& c : cases) {
    std::string path = folder + "/" + c.name;
    MediaFileReader r;
    EXPECT_EQ(r.open(path.c_str()), c.result) << c.name;
    // Even a name-encoded success leaves the reader without an open file.
    EXPECT_FALSE(r.isOpen());
    if (c.result < 0) {
      EXPECT_EQ(r.getDecoderTag(), -c.result) << c.name;
      EXPECT_EQ(r.getFileTail().firstTimestamp, c.first) << c.name;
      EXPECT_EQ(r.getFileTail().lastTimestamp, c.last) << c.name;
      // The span here is 4600000 - 1000000 = 3600000; for the widest case that still fits, it is
      // 9223372036854774000, just below INT64_MAX.
      EXPECT_EQ(r.getDuration(), c.last - c.first) << c.name;
    }
  }
  MediaFileHeader h{};
  MediaFileTail t{};
  // extractMediaInfo reads the same name encoding, here for a file that does not exist.
  EXPECT_TRUE(MediaFileReader::extractMediaInfo((folder + "/cam-ddd110_1000-4600.mp4").c_str(), h, t));
  EXPECT_EQ(h.decoderTag, 110);
  EXPECT_EQ(t.lastTimestamp, 4600000);
}
