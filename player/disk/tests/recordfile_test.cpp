// Reading recording files: the fields, the frame walk, time lookup and
// frame selection, real pictures in the payloads, and hostile files.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <unistd.h>

#include <functional>

#include "platform/base/bytes.h"
#include "player/disk/recordfile.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"

namespace rec = vyx::testing::recorder;
using vyx::testing::TempDir;
using vyxdisk::CRecordFile;
using vyxdisk::FrameHeader;
using vyxdisk::IndexEntry;

namespace {

constexpr uint32_t kStart = 1700000000;

// Decodes the video payloads of the first second; returns the pictures made.
int DecodePictures(const CRecordFile& f, AVCodecID id, int* width) {
  const AVCodec* dec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  avcodec_open2(ctx, dec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = 0;
  std::vector<uint8_t> payload;
  FrameHeader h;
  for (uint64_t at = f.Index()[0].offset; at && at < f.Index()[1].offset; at = f.NextFrame(at)) {
    if (!f.ReadFrame(at, &h, &payload) || !h.IsVideo()) continue;
    av_new_packet(pkt, static_cast<int>(payload.size()));
    std::copy(payload.begin(), payload.end(), pkt->data);
    avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ++pictures;
      *width = frame->width;
    }
  }
  avcodec_send_packet(ctx, nullptr);
  while (avcodec_receive_frame(ctx, frame) == 0) ++pictures;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return pictures;
}

}  // namespace

TEST(RecordFile, ReadsFieldsIndexAndFrames) {
  TempDir dir;
  for (rec::Codec codec : {rec::Codec::H264, rec::Codec::H265}) {
    SCOPED_TRACE(codec == rec::Codec::H264 ? "H.264" : "H.265");
    rec::BlockSpec spec;
    spec.codec = codec;
    spec.startDisk = kStart;
    spec.seconds = 5;
    const std::string path = dir.file(codec == rec::Codec::H264 ? "a.rqm" : "b.rqm");
    rec::BlockLayout layout = rec::WriteBlockFile(path, spec);
    ASSERT_GT(layout.fileSize, 0u);

    CRecordFile f;
    ASSERT_TRUE(f.Open(path)) << f.Error();
    EXPECT_EQ(f.IsH265(), codec == rec::Codec::H265);
    EXPECT_EQ(f.Head().InfoOffset(), 64u);
    EXPECT_EQ(f.Head().FirstFrameOffset(), 512u);
    EXPECT_EQ(f.Head().EndOfFrames(), layout.endOfFrames);
    EXPECT_EQ(f.Info().StartTime(), kStart);
    EXPECT_EQ(f.Info().FrameRate(), 4u);
    EXPECT_EQ(f.Info().Width(), 128u);
    EXPECT_EQ(f.Info().Height(), 96u);
    ASSERT_EQ(f.Index().size(), 5u);
    for (size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(f.Index()[k].offset, layout.entryOffsets[k]);
      EXPECT_EQ(f.Index()[k].time, kStart + k);
    }
    // The frame walk meets every frame, audio frames of 484 bytes included.
    std::vector<uint32_t> walked;
    FrameHeader h;
    for (uint64_t at = f.Head().FirstFrameOffset(); at; at = f.NextFrame(at)) {
      walked.push_back(static_cast<uint32_t>(at));
      ASSERT_TRUE(f.ReadFrameHeader(at, &h));
      if (h.IsAudio()) {
        EXPECT_EQ(h.PayloadLength(), 484u);
      }
    }
    EXPECT_EQ(walked, layout.frameOffsets);
    int width = 0;
    EXPECT_EQ(DecodePictures(f, codec == rec::Codec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC, &width), 4);
    EXPECT_EQ(width, 128);
  }
}

TEST(RecordFile, FindFrameByTime) {
  auto entries = [](std::vector<uint32_t> times) {
    std::vector<IndexEntry> out;
    for (uint32_t t : times) out.push_back(IndexEntry{{}, 0, t});
    return out;
  };
  struct Case {
    std::vector<uint32_t> times;
    uint32_t at;
    int expected;
  };
  const Case cases[] = {
      {{}, 5, -1},           {{10, 11, 12}, 0, 0},  {{10, 11, 12}, 10, 0}, {{10, 11, 12}, 11, 1},
      {{10, 12, 14}, 13, 2}, {{10, 11, 12}, 99, 2}, {{10, 10, 11}, 10, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(vyxdisk::FindFrameByTime(c.at, entries(c.times)), c.expected) << c.at;
}

TEST(RecordFile, SelectsFramesOfARange) {
  TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = kStart;
  spec.seconds = 6;
  rec::BlockLayout layout = rec::WriteBlockFile(dir.file("a.rqm"), spec);
  CRecordFile f;
  ASSERT_TRUE(f.Open(dir.file("a.rqm")));
  struct Case {
    const char* what;
    uint32_t from, to;
    int first, last;
    uint64_t begin, end;
  };
  const Case cases[] = {
      {"inside", kStart + 1, kStart + 3, 1, 3, layout.entryOffsets[1], layout.entryOffsets[3]},
      {"before the first entry", kStart - 50, kStart + 2, 0, 2, layout.entryOffsets[0], layout.entryOffsets[2]},
      // Past the last entry the block's tail is kept: up to the end of frames.
      {"past the last entry", kStart + 4, kStart + 100, 4, 5, layout.entryOffsets[4], layout.endOfFrames},
      {"one second", kStart + 2, kStart + 2, 2, 2, layout.entryOffsets[2], layout.entryOffsets[2]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vyxdisk::FrameSelection sel;
    ASSERT_TRUE(f.SelectFrames(c.from, c.to, &sel));
    EXPECT_EQ(sel.first, c.first);
    EXPECT_EQ(sel.last, c.last);
    EXPECT_EQ(sel.begin, c.begin);
    EXPECT_EQ(sel.end, c.end);
  }
  vyxdisk::FrameSelection sel;
  EXPECT_FALSE(f.SelectFrames(kStart + 4, kStart + 1, &sel)) << "a range that selects entries backwards";
}

// An entry whose offset stays in order but lies inside its frame: a copy
// that would begin or end there times the file by its frames instead, and
// still selects whole frames; one inside the range changes nothing.
TEST(RecordFile, SelectsWholeFramesPastAnEntryInsideAFrame) {
  TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = kStart;
  spec.seconds = 6;
  const rec::BlockLayout layout = rec::WriteBlockFile(dir.file("good.rqm"), spec);
  const std::vector<uint8_t> good = vyx::testing::ReadFileBytes(dir.file("good.rqm"));
  const struct {
    const char* what;
    size_t entry;
    bool walked;
  } cases[] = {{"first selected entry", 1, true}, {"entry inside the range", 2, false}, {"end entry", 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    vyx::WriteLE32(bytes.data() + layout.indexOffset + 12 + 20 * c.entry + 12, layout.entryOffsets[c.entry] + 8);
    vyx::testing::WriteFileBytes(dir.file("bad.rqm"), bytes);
    CRecordFile f;
    ASSERT_TRUE(f.Open(dir.file("bad.rqm"))) << f.Error();
    ASSERT_FALSE(f.IndexWalked()) << "the order check cannot see it";
    vyxdisk::FrameSelection sel;
    ASSERT_TRUE(f.SelectWholeFrames(kStart + 1, kStart + 3, &sel));
    EXPECT_EQ(f.IndexWalked(), c.walked);
    EXPECT_EQ(sel.begin, layout.entryOffsets[1]);
    EXPECT_EQ(sel.end, layout.entryOffsets[3]);
  }
}

TEST(RecordFile, RejectsHostileFiles) {
  TempDir dir;
  rec::BlockSpec spec;
  spec.startDisk = kStart;
  spec.seconds = 3;
  rec::BlockLayout layout = rec::WriteBlockFile(dir.file("good.rqm"), spec);
  const std::vector<uint8_t> good = vyx::testing::ReadFileBytes(dir.file("good.rqm"));
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  auto put = [](size_t at, uint32_t v) { return [=](std::vector<uint8_t>& b) { vyx::WriteLE32(b.data() + at, v); }; };
  const uint32_t idx = layout.indexOffset;
  const struct {
    const char* what;
    Edit edit;
  } cases[] = {
      {"head short", [](std::vector<uint8_t>& b) { b.resize(20); }},
      {"info offset past the end", put(14, 0xFFFFFF00u)},
      {"end of frames before the first frame", put(22, 100)},
      {"first frame past the end of the file", put(18, 0x7FFFFF00)},
      {"cut before the first picture", [=](std::vector<uint8_t>& b) { b.resize(layout.frameOffsets[0] + 40); }},
      {"index out of order, no picture to time",
       [=](std::vector<uint8_t>& b) {
         vyx::WriteLE32(b.data() + idx + 12 + 20 + 12, layout.entryOffsets[0] - 1);
         for (uint32_t at : layout.frameOffsets) vyx::WriteLE32(b.data() + at + 20, 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.edit(bytes);
    vyx::testing::WriteFileBytes(dir.file("bad.rqm"), bytes);
    CRecordFile f;
    EXPECT_FALSE(f.Open(dir.file("bad.rqm")));
    EXPECT_FALSE(f.Error().empty());
    EXPECT_TRUE(f.Index().empty());
  }

  // An index missing, cut off or damaged, or frames claimed past the end of
  // the file: the frames are still read, up to the last whole one, with an
  // index built by walking them (an entry at each key frame, a second apart).
  const struct {
    const char* what;
    Edit edit;
    uint64_t endOfFrames;
  } walked[] = {
      {"end of frames past the end of the file", put(22, 0x7FFFFFFF), layout.endOfFrames},
      {"index offset past the end", put(26, 0xFFFFFFF0u), layout.endOfFrames},
      {"index end far beyond the file", put(idx + 4, 0x10000000), layout.endOfFrames},
      {"index cut short", [=](std::vector<uint8_t>& b) { b.resize(idx + 12 + 30); }, layout.endOfFrames},
      {"index first above its end", put(idx + 8, 5), layout.endOfFrames},
      {"index entries out of order", put(idx + 12 + 20 + 12, layout.entryOffsets[0] - 1), layout.endOfFrames},
      {"index entry past the end of frames", put(idx + 12 + 20 * 2 + 12, layout.endOfFrames + 48), layout.endOfFrames},
      {"frames cut in the middle of one", [=](std::vector<uint8_t>& b) { b.resize(layout.frameOffsets[5] + 60); },
       layout.frameOffsets[5]},
  };
  for (const auto& c : walked) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.edit(bytes);
    vyx::testing::WriteFileBytes(dir.file("walk.rqm"), bytes);
    CRecordFile f;
    ASSERT_TRUE(f.Open(dir.file("walk.rqm"))) << f.Error();
    EXPECT_TRUE(f.IndexWalked());
    EXPECT_EQ(f.EndOfFrames(), c.endOfFrames);
    uint64_t last = 0;
    for (uint64_t at = f.Head().FirstFrameOffset(); at; at = f.NextFrame(at)) last = at;
    EXPECT_LT(last, c.endOfFrames);
    std::vector<uint32_t> keys;
    for (size_t k = 0; k < layout.entryOffsets.size() && layout.entryOffsets[k] < c.endOfFrames; ++k)
      keys.push_back(layout.entryOffsets[k]);
    ASSERT_EQ(f.Index().size(), keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      EXPECT_EQ(f.Index()[k].offset, keys[k]);
      EXPECT_EQ(f.Index()[k].time, kStart + k);
    }
  }

  // A payload length that runs past the frames is refused at the frame.
  std::vector<uint8_t> bytes = good;
  vyx::WriteLE32(bytes.data() + layout.frameOffsets[1] + 16, 0xFFFFFFF0u);
  vyx::testing::WriteFileBytes(dir.file("bad.rqm"), bytes);
  CRecordFile f;
  ASSERT_TRUE(f.Open(dir.file("bad.rqm")));
  FrameHeader h;
  std::vector<uint8_t> payload;
  EXPECT_TRUE(f.ReadFrame(layout.frameOffsets[0], &h, &payload));
  EXPECT_FALSE(f.ReadFrame(layout.frameOffsets[1], &h, &payload));
  EXPECT_EQ(f.NextFrame(layout.frameOffsets[1]), 0u);

  // An index whose first equals its end is empty: every lookup fails.
  bytes = good;
  vyx::WriteLE32(bytes.data() + idx + 8, vyx::ReadLE32(bytes.data() + idx + 4));
  vyx::testing::WriteFileBytes(dir.file("empty.rqm"), bytes);
  CRecordFile e;
  ASSERT_TRUE(e.Open(dir.file("empty.rqm")));
  vyxdisk::FrameSelection sel;
  EXPECT_EQ(e.FindFrameByTime(kStart), -1);
  EXPECT_FALSE(e.SelectFrames(kStart, kStart + 1, &sel));
}

// A block whose sound leads its pictures but whose first second has none is
// stored as one whose sound follows them, cut before its last second's sound
// (which starts the next block): the next block, from the same recorder,
// tells which, by its end where that tells, else by its start.
TEST(RecordFile, NextBlockTellsTheSoundLayoutOfABlockWhoseEndsCannot) {
  using Place = rec::BlockSpec::SoundPlace;
  TempDir dir;
  rec::BlockSpec a;
  a.startDisk = kStart;
  a.seconds = 4;
  a.soundPlace = Place::Ahead;
  a.soundIn = [](uint32_t s) { return s != 0; };
  const std::string pathA = dir.file("a.rqm");
  ASSERT_GT(rec::WriteBlockFile(pathA, a).fileSize, 0u);
  const struct {
    const char* what;
    Place place;
    uint32_t leadingSound;  // frames of sound in front of its first picture
    bool cutShort;          // inside its last second: its end cannot tell
    bool leads;             // what the first block is read as
  } rows[] = {
      {"next ends with sound", Place::After, 1, false, false},
      {"next ends with pictures, their sound in front", Place::Ahead, 0, false, true},
      {"next cut short, starting with sound", Place::After, 1, true, false},
      {"next cut short, starting with a picture", Place::After, 0, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    rec::BlockSpec b;
    b.startDisk = kStart + a.seconds;
    b.seconds = 3;
    b.soundPlace = row.place;
    b.leadingSound = row.leadingSound;
    const std::string pathB = dir.file("b.rqm");
    const rec::BlockLayout layout = rec::WriteBlockFile(pathB, b);
    ASSERT_GT(layout.fileSize, 0u);
    if (row.cutShort) {
      ASSERT_EQ(::truncate(pathB.c_str(), layout.frameOffsets[layout.frameOffsets.size() - 2]), 0);
    }
    CRecordFile f;
    ASSERT_TRUE(f.Open(pathA)) << f.Error();
    f.SetNextBlock(pathB);
    EXPECT_EQ(f.SoundLeadsPictures(), row.leads);
  }
  // On its own, or where the next block cannot be read: its end's reading.
  for (const std::string& next : {std::string(), dir.file("gone.rqm")}) {
    CRecordFile f;
    ASSERT_TRUE(f.Open(pathA)) << f.Error();
    if (!next.empty()) f.SetNextBlock(next);
    EXPECT_TRUE(f.SoundLeadsPictures()) << next;
  }
}
