#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "playsdk/engine/engine.h"
#include "platform/base/bytes.h"
#include "platform/base/fileutil.h"
#include "platform/window/window.h"
#include "player/disk/filedownload.h"
#include "player/disk/recordfile.h"
#include "player/disk/timespan.h"
#include "playsdk/engine/rqmsource.h"
#include "playsdk/engine/tests/deadlineclock.h"
#include "playsdk/engine/tests/numberedpictures.h"
#include "testing/recorder/recorderdisk.h"
#include "testing/testsupport.h"
#include "testing/fakeclock.h"

namespace {

using vyx::testing::WaitUntil;

namespace rec = vyx::testing::recorder;
using vyx::testing::TempDir;

constexpr uint32_t kDisk = 1700028800;  // disk time of the first block

std::unique_ptr<vyxplay::MediaSource> OpenBlock(const std::string& path, int channel) {
  return vyxplay::RqmSource::Open(path, channel);
}

using numbered::NumberingWindow;

std::vector<int> Numbers(int first, int last) {
  std::vector<int> v;
  for (int n = first; n <= last; ++n) v.push_back(n);
  return v;
}

// Block files of numbered pictures, 8 a second with a key frame each second
// (or every `keyEvery` pictures).
rec::BlockLayout WriteNumberedBlock(const TempDir& dir, const std::string& path, rec::Codec codec, uint32_t startDisk,
                                    int first, uint32_t seconds, uint32_t keyEvery = 8) {
  const std::vector<std::vector<uint8_t>> units = numbered::Units(
      dir.path(), codec == rec::Codec::H265, first, static_cast<int>(seconds) * 8, 8, static_cast<int>(keyEvery));
  rec::BlockSpec spec;
  spec.codec = codec;
  spec.startDisk = startDisk;
  spec.seconds = seconds;
  spec.fps = 8;
  spec.width = numbered::kWidth;
  spec.height = numbered::kHeight;
  spec.pictures = &units;
  if (keyEvery != 8) spec.keyEvery = keyEvery;
  return rec::WriteBlockFile(path, spec);
}

// Channel 1's span of blocks a and b, from a's start to b's end.
void SpanOfTwoBlocks(CTimeSpanRec& span, const TBlockFileTable& a, const TBlockFileTable& b) {
  span.SetChannel(0);
  span.AddBlock(&a);
  span.AddBlock(&b);
  span.SetRange(a.start, b.end);
}

// The pictures a span source gives to be shown, in order, each later than
// the one before (and, with `noGaps`, none behind a gap).
std::vector<std::vector<uint8_t>> SpanPictures(vyxplay::SpanSource& src, bool noGaps) {
  std::vector<std::vector<uint8_t>> got;
  int64_t last = -1;
  vyxplay::MediaUnit u;
  while (src.next(&u)) {
    if (u.kind != vyxplay::UnitKind::Video || u.decodeOnly) continue;
    EXPECT_GT(u.timeMs, last) << "time runs backwards at picture " << got.size();
    EXPECT_FALSE(noGaps && u.afterGap) << "a gap at picture " << got.size();
    last = u.timeMs;
    got.emplace_back(u.data, u.data + u.size);
  }
  return got;
}

class RqmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    rec::BlockSpec spec;
    spec.startDisk = kDisk;
    spec.seconds = 3;
    spec.fps = 8;
    layout264_ = rec::WriteBlockFile(dir_->file("ch01.rqm"), spec);
    spec.codec = rec::Codec::H265;
    spec.startDisk = kDisk + 10;  // 7 s after the first block ends
    rec::WriteBlockFile(dir_->file("ch01b.rqm"), spec);
    vyxplay::SetBlockFileSourceFactory(&OpenBlock);
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
  static rec::BlockLayout layout264_;
  vyxplay::Engine& engine = vyxplay::Engine::instance();
};
TempDir* RqmTest::dir_ = nullptr;
rec::BlockLayout RqmTest::layout264_;

TEST_F(RqmTest, BlockFileOpensWithDiskTimesSizeAndFormat) {
  ASSERT_GT(layout264_.fileSize, 0u);
  long h = engine.openPath(dir_->file("ch01.rqm"), 3, nullptr, nullptr);
  ASSERT_GT(h, 0);
  auto p = engine.get(h);
  EXPECT_EQ(kDisk, p->startTime());
  EXPECT_EQ(kDisk + 3, p->endTime());  // start plus the recorded length
  EXPECT_EQ(128u, p->width());
  EXPECT_EQ(96u, p->height());
  EXPECT_EQ(3u, p->channel());
  engine.close(h);
  EXPECT_EQ(1, engine.videoFormatOf(dir_->file("ch01.rqm")));
  EXPECT_EQ(2, engine.videoFormatOf(dir_->file("ch01b.rqm")));  // from the codec mark
  EXPECT_EQ(0, engine.openPath(dir_->file("missing.rqm"), 0, nullptr, nullptr));
}

TEST_F(RqmTest, EveryPictureOfABlockReachesTheWindow) {
  vyx::MemoryWindow win(64, 48);
  long h = engine.openPath(dir_->file("ch01.rqm"), 0, nullptr, nullptr);
  auto p = engine.get(h);
  p->play(win.hwnd());
  for (int i = 0; i < 4; ++i) p->fast();
  ASSERT_TRUE(WaitUntil([&] { return p->ended(); }, 5000));
  EXPECT_EQ(24u, p->presentedCount());
  EXPECT_EQ(64, win.lastPicture().width);
  engine.close(h);
}

TEST_F(RqmTest, SeekLandsOnTheIndexEntryOfThatSecond) {
  vyx::MemoryWindow win(64, 48);
  long h = engine.openPath(dir_->file("ch01.rqm"), 0, nullptr, nullptr);
  auto p = engine.get(h);
  p->play(win.hwnd());
  p->pause(true);
  ASSERT_TRUE(WaitUntil([&] { return p->restCount() >= 1; }));  // parked: nothing more comes
  uint64_t base = p->presentedCount();
  // Paused, the picture of the time sought is shown at once.
  p->seek(kDisk + 2);
  const uint64_t rests = p->restCount();
  ASSERT_TRUE(WaitUntil([&] { return p->restCount() > rests; }));
  EXPECT_EQ(base + 1, p->presentedCount());
  EXPECT_EQ((kDisk + 2) * 1000LL, p->curTimeMs());
  engine.close(h);
}

TEST_F(RqmTest, SpanPlaysBlocksOnTableTimeWithTheGapShownBlack) {
  CTimeSpanRec span;
  TBlockFileTable a, b;
  a.path = dir_->file("ch01.rqm");
  a.start = kDisk - vyxplay::kTableShiftSeconds;
  a.end = a.start + 3;
  b.path = dir_->file("ch01b.rqm");
  b.start = a.start + 10;
  b.end = b.start + 3;
  SpanOfTwoBlocks(span, a, b);
  auto src = vyxplay::SpanSource::Open(span);
  ASSERT_TRUE(src);
  uint32_t s, e;
  span.GetSpan(s, e);
  EXPECT_EQ(s, src->startTime());
  EXPECT_EQ(e, src->endTime());
  // Units come on table time; the first unit of the second block follows a gap.
  vyxplay::MediaUnit u;
  int videos = 0, gaps = 0;
  int64_t first = -1;
  while (src->next(&u)) {
    if (u.kind != vyxplay::UnitKind::Video) continue;
    if (first < 0) first = u.timeMs;
    ++videos;
    if (u.afterGap) {
      ++gaps;
      EXPECT_EQ(static_cast<int64_t>(b.start) * 1000, u.timeMs);
    }
  }
  EXPECT_EQ(static_cast<int64_t>(a.start) * 1000, first);
  EXPECT_EQ(1, gaps);
  EXPECT_GE(videos, 24 + 8);  // the second block loses its last seconds to the span's end
}

// Two disks with the same channel: the block that starts first plays to its
// end, the other disk's block takes over from there, and no moment comes
// twice or out of order.
TEST_F(RqmTest, OverlappingBlocksOfTwoDisksPlayEachMomentOnce) {
  const uint32_t startA = kDisk + 200;
  TBlockFileTable a, b;
  a.path = dir_->file("diskA_ch01.rqm");
  b.path = dir_->file("diskB_ch01.rqm");
  ASSERT_GT(WriteNumberedBlock(*dir_, a.path, rec::Codec::H264, startA, 0, 6).fileSize, 0u);
  ASSERT_GT(WriteNumberedBlock(*dir_, b.path, rec::Codec::H264, startA + 3, 1000, 6).fileSize, 0u);
  const std::vector<std::vector<uint8_t>> unitsA = numbered::Units(dir_->path(), false, 0, 6 * 8, 8, 8);
  const std::vector<std::vector<uint8_t>> unitsB = numbered::Units(dir_->path(), false, 1000, 6 * 8, 8, 8);
  a.start = startA - vyxplay::kTableShiftSeconds;
  a.end = a.start + 6;
  b.start = a.start + 3;
  b.end = b.start + 6;
  CTimeSpanRec span;
  SpanOfTwoBlocks(span, a, b);
  auto src = vyxplay::SpanSource::Open(span);
  ASSERT_TRUE(src);
  // Disk A's 48 pictures, then disk B's from its fourth second (the span's
  // last block loses its last two seconds): B's pictures 24 to 39. Compared
  // by their bytes; each second's key picture carries its own number.
  std::vector<std::vector<uint8_t>> expected(unitsA.begin(), unitsA.end());
  expected.insert(expected.end(), unitsB.begin() + 24, unitsB.begin() + 40);
  const std::vector<std::vector<uint8_t>> got = SpanPictures(*src, false);
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(expected[i], got[i]) << "picture " << i;
}

namespace {

// The pictures of a clip file, in file order, as the text they carry.
std::vector<std::string> ClipPictures(const std::string& path) {
  std::vector<std::string> names;
  vyxdisk::CRecordFile clip;
  EXPECT_TRUE(clip.Open(path)) << clip.Error();
  vyxdisk::FrameHeader header;
  std::vector<uint8_t> payload;
  for (uint64_t at = clip.Head().FirstFrameOffset(); at != 0 && clip.IsOpen(); at = clip.NextFrame(at)) {
    EXPECT_TRUE(clip.ReadFrame(at, &header, &payload));
    if (header.IsVideo()) names.emplace_back(payload.begin(), payload.end());
  }
  return names;
}

// The files of a clip of channel 1's span of `blocks`, from the first
// one's start to the last one's end, written into dir/clips; none, with
// *failure set, where the clip fails.
std::vector<std::string> ClipOfSpan(const TempDir& dir, const std::vector<TBlockFileTable>& blocks,
                                    std::string* failure) {
  const std::string clips = dir.path() + "/clips";
  ::mkdir(clips.c_str(), 0755);
  auto list = std::make_unique<CTimeSpanRecList>();
  CTimeSpanRec* span = list->FindOrAdd(0);
  for (const auto& b : blocks) span->AddBlock(&b);
  list->SetRange(blocks.front().start, blocks.back().end);
  uint32_t start = 0, end = 0;
  span->GetSpan(start, end);
  CSynRecordDownload task;
  task.SetClipFolder(clips);
  task.SetTask(start, end, std::move(list));
  if (!task.Run()) {
    *failure = task.FailureReason();
    return {};
  }
  return task.OutputFiles();
}

// The pictures a span source gives to be shown, as the text they carry,
// each later than the one before; with `firstOfB`, the first picture of
// disk B given, decoded only or shown.
std::vector<std::string> PlayedPictures(vyxplay::SpanSource& src, std::string* firstOfB = nullptr) {
  std::vector<std::string> names;
  int64_t last = -1;
  vyxplay::MediaUnit u;
  while (src.next(&u)) {
    if (u.kind != vyxplay::UnitKind::Video) continue;
    std::string name(reinterpret_cast<const char*>(u.data), u.size);
    if (firstOfB && firstOfB->empty() && name[0] == 'B') *firstOfB = name;
    if (u.decodeOnly) continue;
    EXPECT_GT(u.timeMs, last) << "time runs backwards at picture " << names.size();
    last = u.timeMs;
    names.push_back(std::move(name));
  }
  return names;
}

struct HandOverDisk {
  uint32_t start;    // seconds after the first disk's block
  uint32_t seconds;  // recorded
};
struct HandOverCase {
  const char* what;
  uint32_t keyEvery;              // pictures, 8 a second
  HandOverDisk first, second;     // in span order: 'A' and 'B'
  bool indexEverySecond = false;  // the index also names seconds that hold no key picture
};

void PlayAndClipTwoDisks(const HandOverCase& c) {
  using Disk = HandOverDisk;
  constexpr uint32_t kFps = 8;
  const uint32_t startA = kDisk + 400;
  TempDir dir;
  auto span = std::make_unique<CTimeSpanRec>();
  span->SetChannel(0);
  uint32_t spanStart = UINT32_MAX, spanEnd = 0;
  std::vector<TBlockFileTable> written;  // as the table lists them
  for (const auto& [letter, disk] : {std::pair{'A', c.first}, std::pair{'B', c.second}}) {
    std::vector<std::vector<uint8_t>> pictures;
    for (uint32_t n = 0; n < disk.seconds * kFps; ++n) {
      const std::string name = letter + std::to_string(n);
      pictures.emplace_back(name.begin(), name.end());
    }
    rec::BlockSpec spec;
    spec.startDisk = startA + disk.start;
    spec.seconds = disk.seconds;
    spec.fps = kFps;
    spec.keyEvery = c.keyEvery;
    spec.indexEverySecond = c.indexEverySecond;
    spec.pictures = &pictures;
    TBlockFileTable b;
    b.path = dir.file(std::string("disk") + letter + "_ch01.rqm");
    const rec::BlockLayout layout = rec::WriteBlockFile(b.path, spec);
    ASSERT_GT(layout.fileSize, 0u);
    b.start = spec.startDisk - vyxplay::kTableShiftSeconds;
    b.end = b.start + disk.seconds;
    b.duration = disk.seconds;
    b.size = static_cast<uint32_t>(layout.fileSize);
    span->AddBlock(&b);
    written.push_back(b);
    spanStart = std::min(spanStart, b.start);
    spanEnd = std::max(spanEnd, b.end);
  }
  span->SetRange(spanStart, spanEnd);
  uint32_t start = 0, end = 0;
  span->GetSpan(start, end);
  ASSERT_EQ(end, spanEnd - 2) << "the span runs to the end of the block that ends last";
  // The recorded time of a picture, in ms after the span's start.
  auto recordedMs = [&](const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const Disk& disk = name[0] == 'A' ? c.first : c.second;
    return int64_t{disk.start} * 1000 + std::stoll(name.substr(1)) * 1000 / kFps;
  };
  auto isKey = [&](const uint8_t* data, size_t size) {
    return std::stoll(std::string(reinterpret_cast<const char*>(data) + 1, size - 1)) % c.keyEvery == 0;
  };

  auto src = vyxplay::SpanSource::Open(*span);
  ASSERT_TRUE(src);
  std::vector<int64_t> played, shown;
  vyxplay::MediaUnit u;
  char disk = 0;
  while (src->next(&u)) {
    if (u.kind != vyxplay::UnitKind::Video) continue;
    // Each disk's stretch starts at a picture a decoder can start from.
    if (static_cast<char>(u.data[0]) != disk) {
      EXPECT_TRUE(isKey(u.data, u.size)) << "disk " << static_cast<char>(u.data[0]) << " starts at a picture "
                                         << recordedMs(u.data, u.size) << " ms that is no key picture";
    }
    disk = static_cast<char>(u.data[0]);
    played.push_back(recordedMs(u.data, u.size));
    shown.push_back(u.timeMs - int64_t{start} * 1000);
  }
  // Every picture from the span's start to its end, once, in order, each at
  // the time it was recorded.
  std::vector<int64_t> every;
  for (uint32_t i = 0; i < (end - start + 1) * kFps; ++i) every.push_back(int64_t{i} * 1000 / kFps);
  ASSERT_EQ(played, every);
  EXPECT_EQ(shown, every);
  // Sought to any moment, play goes on from the key picture before it in
  // the same order.
  for (const int64_t at : {int64_t{1500}, int64_t{23300}, int64_t{24500}, int64_t{38600}, int64_t{39700}}) {
    ASSERT_TRUE(src->seek(int64_t{start} * 1000 + at));
    std::vector<int64_t> after;
    while (src->next(&u))
      if (u.kind == vyxplay::UnitKind::Video) {
        if (after.empty()) {
          EXPECT_TRUE(isKey(u.data, u.size)) << "a seek to " << at << " starts at no key picture";
        }
        after.push_back(recordedMs(u.data, u.size));
      }
    ASSERT_FALSE(after.empty()) << at;
    EXPECT_LE(after.front(), at);
    EXPECT_GE(after.front(), at - int64_t{c.keyEvery} * 1000 / kFps) << "further back than the key picture before";
    EXPECT_EQ(after, std::vector<int64_t>(every.end() - static_cast<long>(after.size()), every.end())) << at;
  }

  // The clip of the whole span holds the same pictures, picture for picture.
  const std::string clips = dir.path() + "/clips";
  ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
  auto list = std::make_unique<CTimeSpanRecList>();
  CTimeSpanRec* copy = list->FindOrAdd(0);
  for (const TBlockFileTable& b : written) copy->AddBlock(&b);
  copy->SetRange(spanStart, spanEnd);
  CSynRecordDownload task;
  task.SetClipFolder(clips);
  task.SetTask(start, end, std::move(list));
  ASSERT_TRUE(task.Run()) << task.FailureReason();
  ASSERT_EQ(task.OutputFiles().size(), 1u);
  std::vector<int64_t> clipped;
  for (const std::string& name : ClipPictures(task.OutputFiles()[0]))
    clipped.push_back(recordedMs(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  EXPECT_EQ(clipped.size(), every.size());
  EXPECT_EQ(clipped, every);
  // Played back, the clip times its pictures as recorded.
  auto fromClip = vyxplay::RqmSource::Open(task.OutputFiles()[0], 0, vyxplay::kTableShiftSeconds);
  ASSERT_TRUE(fromClip);
  std::vector<int64_t> clipShown;
  while (fromClip->next(&u))
    if (u.kind == vyxplay::UnitKind::Video) clipShown.push_back(u.timeMs - int64_t{start} * 1000);
  EXPECT_EQ(clipShown, clipped);
}

}  // namespace

// Two disks of one channel whose key pictures do not fall where one block
// hands over to the other: play and clip both hand over at the later block's
// key picture at or before the earlier block's end, so every moment comes
// once, in time order, none missing, and clip and play agree. The pictures
// name their disk and number ("A17"), so each one's recorded time is known.
TEST_F(RqmTest, TwoDisksHandOverAtAKeyPictureInPlayAndClipAlike) {
  const HandOverCase cases[] = {
      {"key pictures every second", 8, {0, 48}, {3, 48}},
      {"every 2 s, none at the hand-over second", 16, {0, 48}, {3, 48}},
      {"every 7 s", 56, {0, 48}, {3, 48}},
      {"every 1.5 s: the hand-over key half a second off", 12, {0, 47}, {3, 48}},
      {"equal starts, the first ends first: the other takes over at its key every 2 s", 16, {0, 25}, {0, 48}},
      {"equal starts, the first ends first, keys every 7 s", 56, {0, 25}, {0, 48}},
      {"equal starts, the first ends first, keys every 1.5 s", 12, {0, 25}, {0, 48}},
      {"the later block ends first: it adds nothing", 16, {0, 48}, {3, 20}},
      // Recorders that index every second whatever their key pictures: an
      // entry names the hand-over second, but no picture to start from.
      {"index every second, key pictures every second", 8, {0, 48}, {3, 48}, true},
      {"index every second, key pictures every 2 s", 16, {0, 48}, {3, 48}, true},
      {"index every second, key pictures every 7 s", 56, {0, 48}, {3, 48}, true},
      {"index every second, key pictures every 10 s", 80, {0, 48}, {3, 48}, true},
      {"index every second, keys every 10 s, equal starts", 80, {0, 25}, {0, 48}, true},
  };
  for (const HandOverCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlayAndClipTwoDisks(c);
  }
}

// A clip holds every picture of the time asked: from the key picture at or
// before its start (the decoder needs it) to the last picture of its last
// second, the pictures play by time gives of the same span, picture for
// picture. Key pictures 1, 2 and 7 s apart; ranges that start on a key
// picture and between two; a span whose end is its block's end less two
// seconds. A clip of the one block outside play by time cuts the same.
TEST_F(RqmTest, AClipHoldsThePicturesPlayByTimeGivesOfItsRange) {
  constexpr uint32_t kFps = 8;
  const uint32_t disk0 = kDisk + 600;
  const struct {
    uint32_t keyEvery;  // pictures
    uint32_t seconds;   // the block's
    uint32_t from, to;  // the range asked, seconds after the block's start
    uint32_t firstKey;  // the key picture the clip starts at, seconds
    uint32_t last;      // the clip's last second
  } cases[] = {
      {8, 10, 0, 10, 0, 8},     // the whole span: it ends 2 s before its block
      {16, 10, 0, 10, 0, 8},    //
      {8, 30, 10, 20, 10, 20},  // a key picture at the start
      {16, 30, 3, 15, 2, 15},   // between key pictures 2 s apart
      {56, 30, 10, 20, 7, 20},  // between key pictures 7 s apart: from 7
      {56, 30, 14, 27, 14, 27}, {56, 40, 30, 40, 28, 38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "keys every " << c.keyEvery << " pictures, " << c.from << ".." << c.to);
    TempDir dir;
    std::vector<std::vector<uint8_t>> pictures;
    for (uint32_t n = 0; n < c.seconds * kFps; ++n) {
      const std::string name = "P" + std::to_string(n);
      pictures.emplace_back(name.begin(), name.end());
    }
    rec::BlockSpec spec;
    spec.startDisk = disk0;
    spec.seconds = c.seconds;
    spec.fps = kFps;
    spec.keyEvery = c.keyEvery;
    spec.pictures = &pictures;
    TBlockFileTable b;
    b.path = dir.file("ch01.rqm");
    const rec::BlockLayout layout = rec::WriteBlockFile(b.path, spec);
    ASSERT_GT(layout.fileSize, 0u);
    b.start = disk0 - vyxplay::kTableShiftSeconds;
    b.end = b.start + c.seconds;
    b.duration = c.seconds;
    b.size = static_cast<uint32_t>(layout.fileSize);
    const uint32_t from = b.start + c.from, to = b.start + c.to;
    std::vector<std::string> expected;
    for (uint32_t n = c.firstKey * kFps; n < (c.last + 1) * kFps; ++n) expected.push_back("P" + std::to_string(n));

    CTimeSpanRec span;
    span.SetChannel(0);
    span.AddBlock(&b);
    span.SetRange(from, to);
    auto src = vyxplay::SpanSource::Open(span);
    ASSERT_TRUE(src);
    EXPECT_EQ(PlayedPictures(*src), expected) << "play by time";

    const std::string clips = dir.path() + "/clips";
    ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
    auto list = std::make_unique<CTimeSpanRecList>();
    list->FindOrAdd(0)->AddBlock(&b);
    list->SetRange(from, to);
    CSynRecordDownload task;
    task.SetClipFolder(clips);
    task.SetTask(from, to, std::move(list));
    ASSERT_TRUE(task.Run()) << task.FailureReason();
    ASSERT_EQ(task.OutputFiles().size(), 1u);
    EXPECT_EQ(ClipPictures(task.OutputFiles()[0]), expected) << "clip of the span";
    vyxdisk::CRecordFile clip;
    ASSERT_TRUE(clip.Open(task.OutputFiles()[0]));
    EXPECT_EQ(clip.Info().StartTime(), disk0 + c.firstKey) << "the clip starts at its first picture";

    if (c.to + 2 > c.seconds) continue;  // the span's end is not the range's: no single clip to compare
    CSingleRecordDownload single;
    single.SetClipFolder(clips);
    single.SetTask(from, to, b.path);
    ASSERT_TRUE(single.Run()) << single.FailureReason();
    EXPECT_EQ(ClipPictures(single.OutputFiles()[0]), expected) << "clip of the block";
  }
}

namespace {

// A frame as play times it (RqmSource), known by its 48-byte header, which a
// clip copies unchanged and which the fixture makes differ from frame to
// frame (and from block to block by its seed).
struct PlayedFrame {
  std::string header;
  bool sound = false;
  int64_t ms = 0;  // table ms
};

std::vector<PlayedFrame> PlayedFrames(const std::string& path) {
  std::vector<PlayedFrame> frames;
  vyxdisk::CRecordFile file;
  EXPECT_TRUE(file.Open(path)) << file.Error();
  vyxdisk::FrameHeader h;
  for (uint64_t at = file.Head().FirstFrameOffset(); at != 0 && file.ReadFrameHeader(at, &h); at = file.NextFrame(at))
    if (h.IsVideo() || h.IsAudio())
      frames.push_back({std::string(reinterpret_cast<const char*>(h.bytes), vyxdisk::kFrameHeaderSize), h.IsAudio()});
  auto src = vyxplay::RqmSource::Open(path, 0, vyxplay::kTableShiftSeconds);
  EXPECT_TRUE(src);
  size_t n = 0;
  vyxplay::MediaUnit u;
  while (src && src->next(&u)) {
    if (u.kind == vyxplay::UnitKind::Other) continue;
    if (n < frames.size()) {
      EXPECT_EQ(frames[n].sound, u.kind == vyxplay::UnitKind::Audio) << path << " frame " << n;
      frames[n].ms = u.timeMs;
    }
    ++n;
  }
  EXPECT_EQ(n, frames.size()) << path;
  return frames;
}

// The clip keeps the sound of each of its seconds, from the block that gives
// that second's pictures, each sound frame once and timed in the clip in the
// same second as in its block (within it, the sound of a clip starts with
// its first second, where the block's may run on from the second before);
// sound of a second outside the clip's pictures (the one after its last,
// stored ahead of it) may come along, timed into its own second.
void ExpectSoundOfItsSeconds(const std::string& clip, const std::vector<std::string>& sources) {
  SCOPED_TRACE(clip);
  struct Origin {
    size_t source;
    int64_t ms;
  };
  std::map<std::string, Origin> origin;
  for (size_t i = 0; i < sources.size(); ++i)
    for (const PlayedFrame& f : PlayedFrames(sources[i]))
      ASSERT_TRUE(origin.emplace(f.header, Origin{i, f.ms}).second) << "frame headers alike in the fixture";
  std::map<int64_t, size_t> sourceOfSecond;           // the block of each second's first picture in the clip
  std::map<int64_t, std::vector<std::string>> heard;  // second -> the clip's sound frames timed in it
  std::set<std::string> seen;
  for (const PlayedFrame& f : PlayedFrames(clip)) {
    const auto it = origin.find(f.header);
    ASSERT_NE(it, origin.end()) << "a frame that is in no block, at " << f.ms << " ms";
    const int64_t second = f.ms / 1000;
    if (!f.sound) {
      sourceOfSecond.emplace(it->second.ms / 1000, it->second.source);
      continue;
    }
    EXPECT_TRUE(seen.insert(f.header).second) << "a sound frame twice, at " << f.ms << " ms";
    EXPECT_EQ(second, it->second.ms / 1000)
        << "a sound frame of block " << it->second.source << " at " << it->second.ms << " ms heard at " << f.ms;
    heard[second].push_back(f.header);
  }
  ASSERT_FALSE(sourceOfSecond.empty());
  for (const auto& [second, source] : sourceOfSecond) {
    std::vector<std::string> expected;
    for (const PlayedFrame& f : PlayedFrames(sources[source]))
      if (f.sound && f.ms / 1000 == second) expected.push_back(f.header);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(heard[second], expected) << "the sound of second " << second << " (block " << source << ")";
  }
}

// Offset of the first of the sound frames stored right in front of the
// frame at `offset` (`offset` where there are none).
uint64_t SoundInFront(const rec::BlockLayout& layout, uint64_t offset) {
  size_t f = 0;
  while (f < layout.frameOffsets.size() && layout.frameOffsets[f] != offset) ++f;
  EXPECT_LT(f, layout.frameOffsets.size());
  while (f > 0 && layout.frameTypes[f - 1] == rec::kAudioFrame) --f;
  return layout.frameOffsets[f];
}

std::vector<uint8_t> FileBytes(const std::string& path, uint64_t from, uint64_t to) {
  const std::vector<uint8_t> all = vyx::testing::ReadFileBytes(path);
  return std::vector<uint8_t>(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
}

}  // namespace

// A clip holds the sound of its seconds, each second's sound once and timed
// as in the block it comes from, wherever the recorder stores it: behind a
// second's pictures, between them, or ahead of them. Ahead, the sound of the
// clip's first second lies in front of the key picture it starts at, and a
// clip that begins with that sound keeps the layout by which play times it.
// Clips of a block from its start and from a key picture in its middle; of a
// span of two disks' blocks, A (0-8 s) and B (3-12 s), handed over from A to
// B at B's key picture of second 7; and of that span with A cut short inside
// second 5, so that B stands in from its key picture there; of a block whose
// key pictures, each with an entry, lie 10 s apart. Blocks of 8 pictures a
// second, a whole second of sound each (16-17 frames). A clip ends in front
// of the sound stored ahead of the picture it ends at (the next second's).
// Where the sound is stored behind or between the pictures, the clips are
// what they always were, byte for byte.
TEST_F(RqmTest, AClipKeepsTheSoundOfItsSecondsWhereverTheRecorderStoresIt) {
  using Place = rec::BlockSpec::SoundPlace;
  constexpr uint32_t kFps = 8;
  const uint32_t disk0 = kDisk + 1000;
  enum class Cut { Single, HandOver, StandIn };
  const struct {
    const char* what;
    Cut cut;
    uint32_t from, to;  // single clips: seconds after the block's start
    uint32_t keyEvery = 0;  // pictures from one key picture to the next (0: a second)
  } cuts[] = {
      {"a block from its start", Cut::Single, 0, 4},
      {"a block from a key picture in its middle", Cut::Single, 3, 6},
      {"a block with key pictures 10 s apart, from between them", Cut::Single, 12, 14, 10 * kFps},
      {"a span handed over from one disk to the other", Cut::HandOver, 0, 0},
      {"a span whose first block gives out, the other standing in", Cut::StandIn, 0, 0},
  };
  for (const Place place : {Place::After, Place::Between, Place::Ahead})
    for (const auto& c : cuts) {
      SCOPED_TRACE(testing::Message() << c.what << ", sound "
                                      << (place == Place::After     ? "behind"
                                          : place == Place::Between ? "between"
                                                                    : "ahead of")
                                      << " the pictures");
      TempDir dir;
      const bool span = c.cut != Cut::Single;
      std::vector<TBlockFileTable> table;
      std::vector<rec::BlockLayout> layouts;
      for (const auto& [from, seconds] : span ? std::vector<std::pair<uint32_t, uint32_t>>{{0, 8}, {3, 9}}
                                              : std::vector<std::pair<uint32_t, uint32_t>>{{0, c.keyEvery ? 24u : 10u}}) {
        std::vector<std::vector<uint8_t>> pictures;
        for (uint32_t n = 0; n < seconds * kFps; ++n) {
          const std::string name = "P" + std::to_string(table.size()) + "_" + std::to_string(n);
          pictures.emplace_back(name.begin(), name.end());
        }
        rec::BlockSpec spec;
        spec.startDisk = disk0 + from;
        spec.seconds = seconds;
        spec.fps = kFps;
        spec.pictures = &pictures;
        spec.fullAudio = true;
        spec.soundPlace = place;
        spec.seed = static_cast<uint32_t>(table.size()) + 1;
        spec.keyEvery = c.keyEvery;
        TBlockFileTable b;
        b.path = dir.file("disk" + std::to_string(table.size()) + "_ch01.rqm");
        layouts.push_back(rec::WriteBlockFile(b.path, spec));
        ASSERT_GT(layouts.back().fileSize, 0u);
        b.start = spec.startDisk - vyxplay::kTableShiftSeconds;
        b.end = b.start + seconds;
        b.duration = seconds;
        b.size = static_cast<uint32_t>(layouts.back().fileSize);
        table.push_back(b);
      }
      std::vector<std::string> sources;
      for (const auto& b : table) sources.push_back(b.path);
      // Where a copy starting at entry k of block i begins: ahead, at the
      // sound in front of its key picture.
      auto copyFrom = [&](size_t i, size_t k) {
        const uint32_t at = layouts[i].entryOffsets[k];
        return place == Place::Ahead ? SoundInFront(layouts[i], at) : uint64_t{at};
      };
      // Where a copy ending in front of picture n of block i ends.
      auto copyTo = [&](size_t i, uint32_t n) {
        size_t f = 0;
        for (uint32_t pictures = 0; f < layouts[i].frameOffsets.size(); ++f)
          if (layouts[i].frameTypes[f] != rec::kAudioFrame && pictures++ == n) break;
        const uint32_t at = layouts[i].frameOffsets[f];
        return place == Place::Ahead ? SoundInFront(layouts[i], at) : uint64_t{at};
      };

      std::string clip;
      std::vector<uint8_t> frames;  // what the clip's frames must be, byte for byte
      if (c.cut == Cut::Single) {
        const std::string clips = dir.path() + "/clips";
        ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
        CSingleRecordDownload single;
        single.SetClipFolder(clips);
        single.SetTask(table[0].start + c.from, table[0].start + c.to, table[0].path);
        ASSERT_TRUE(single.Run()) << single.FailureReason();
        clip = single.OutputFiles()[0];
        // From the key picture at or before the first second up to the
        // picture of the second after the last.
        const uint32_t keyStep = c.keyEvery ? c.keyEvery : kFps;
        frames = FileBytes(sources[0], copyFrom(0, c.from * kFps / keyStep), copyTo(0, (c.to + 1) * kFps));
      } else {
        if (c.cut == Cut::HandOver) {
          // A's index record ends a second before its file: the span hands
          // over to B at B's key picture of second 7, where A still records.
          table[0].end -= 1;
          table[0].duration -= 1;
        } else {
          // A is cut short inside its picture 43 (5.375 s): B stands in from
          // its key picture of second 5.
          uint64_t gone = 0;
          for (size_t f = 0, pictures = 0; f < layouts[0].frameOffsets.size() && !gone; ++f)
            if (layouts[0].frameTypes[f] != rec::kAudioFrame && pictures++ == 5 * kFps + 3)
              gone = layouts[0].frameOffsets[f] + 10;
          ASSERT_EQ(::truncate(sources[0].c_str(), static_cast<off_t>(gone)), 0);
        }
        std::string failure;
        const std::vector<std::string> files = ClipOfSpan(dir, table, &failure);
        ASSERT_EQ(files.size(), 1u) << failure;
        clip = files[0];
        // A up to the second B takes over at, the sound stored ahead of that
        // second's picture left to B; then B from its key picture there to
        // the span's last second (10).
        const size_t handOver = c.cut == Cut::HandOver ? 7 : 5;
        frames = FileBytes(sources[0], copyFrom(0, 0), copyFrom(0, handOver));
        const std::vector<uint8_t> fromB = FileBytes(sources[1], copyFrom(1, handOver - 3), copyFrom(1, 8));
        frames.insert(frames.end(), fromB.begin(), fromB.end());
      }
      vyxdisk::CRecordFile made;
      ASSERT_TRUE(made.Open(clip)) << made.Error();
      EXPECT_EQ(FileBytes(clip, made.Head().FirstFrameOffset(), made.Head().EndOfFrames()), frames)
          << "the frames copied";
      ExpectSoundOfItsSeconds(clip, sources);
    }
}

// A block that gives out part-way (its file cut short; its reads failing from
// the middle on; its disk dying in the middle of a read, after which nothing
// of it reads, as an unplugged disk does) leaves the rest of its stretch to
// another disk's block that recorded it, in play and in the clip alike, and
// every moment either recorded comes once. Play decodes the other block from
// its key picture at or before the last picture shown and shows from the
// next one; the clip cuts over to it at that key picture. Sought back
// afterwards, each moment comes from the disk that gave it. Disk A records
// 0-40 s in pictures of 20 kB, disk B from 3 s (or only from 30 s) to 51 s;
// key pictures every 2 s (B from 3 s: at odd seconds), 7 s or 10 s, and with
// keys 7 s apart an index that names every second; the span hands over from
// A to B at 40 s.
TEST_F(RqmTest, ABlockThatGivesOutGoesOnFromAnotherDiskInPlayAndClip) {
  constexpr uint32_t kFps = 8;
  const uint32_t disk0 = kDisk + 800;
  enum class GiveOut { CutShort, ReadsFail, DiskDies };
  const struct {
    uint32_t keyEvery;  // pictures
    bool indexEverySecond;
  } keyings[] = {{16, false}, {56, false}, {56, true}, {80, false}};
  for (const auto& keying : keyings)
  for (const GiveOut how : {GiveOut::CutShort, GiveOut::ReadsFail, GiveOut::DiskDies}) {
    for (const uint32_t bFrom : {3u, 30u}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(how) << " (cut short, reads fail, disk dies), B from "
                                      << bFrom << " s, keys every " << keying.keyEvery << " pictures"
                                      << (keying.indexEverySecond ? ", index every second" : ""));
      TempDir dir;
      std::vector<TBlockFileTable> table;
      rec::BlockLayout layoutA;
      for (const auto& [letter, from, seconds] : {std::tuple{'A', 0u, 40u}, std::tuple{'B', bFrom, 51u - bFrom}}) {
        std::vector<std::vector<uint8_t>> pictures;
        for (uint32_t n = 0; n < seconds * kFps; ++n) {
          const std::string name = letter + std::to_string(n) + " ";
          pictures.emplace_back(name.begin(), name.end());
          if (letter == 'A') pictures.back().resize(20000, 'a');  // A spans several copy chunks
        }
        rec::BlockSpec spec;
        spec.startDisk = disk0 + from;
        spec.seconds = seconds;
        spec.fps = kFps;
        spec.keyEvery = keying.keyEvery;
        spec.indexEverySecond = keying.indexEverySecond;
        spec.pictures = &pictures;
        TBlockFileTable b;
        b.path = dir.file(std::string("disk") + letter + "_ch01.rqm");
        const rec::BlockLayout layout = rec::WriteBlockFile(b.path, spec);
        ASSERT_GT(layout.fileSize, 0u);
        if (letter == 'A') layoutA = layout;
        b.start = spec.startDisk - vyxplay::kTableShiftSeconds;
        b.end = b.start + seconds;
        b.duration = seconds;
        b.size = static_cast<uint32_t>(layout.fileSize);
        table.push_back(b);
      }
      const uint32_t start = table[0].start;
      auto recordedMs = [&](const std::string& name) {
        return int64_t{name[0] == 'A' ? 0 : bFrom} * 1000 + std::stoll(name.substr(1)) * 1000 / kFps;
      };
      const int64_t keyMs = int64_t{keying.keyEvery} * 1000 / kFps;
      const int64_t entryMs = keying.indexEverySecond ? 1000 : keyMs;  // A's entries this far apart
      // B's key picture at or before `ms`.
      auto keyOfB = [&](int64_t ms) { return int64_t{bFrom} * 1000 + (ms - int64_t{bFrom} * 1000) / keyMs * keyMs; };
      // A gives out inside its picture 163 (20.375 s): the pictures before it are whole.
      constexpr uint32_t kGonePicture = 20 * kFps + 3;
      uint64_t gone = 0;
      for (size_t f = 0, pictures = 0; f < layoutA.frameOffsets.size() && !gone; ++f)
        if (layoutA.frameTypes[f] == rec::kKeyFrame || layoutA.frameTypes[f] == 1)
          if (pictures++ == kGonePicture) gone = layoutA.frameOffsets[f] + 10;
      ASSERT_NE(gone, 0u);
      std::atomic<bool> dead{false}, readsWork{false};
      if (how == GiveOut::CutShort) {
        ASSERT_EQ(::truncate(table[0].path.c_str(), static_cast<off_t>(gone)), 0);
      } else {
        vyxdisk::SetReadFault([&](const std::string& path, uint64_t offset, size_t n) {
          if (path != table[0].path || readsWork) return 0;
          if (how == GiveOut::ReadsFail) return offset + n > gone && offset < layoutA.indexOffset ? ECONNABORTED : 0;
          // A kernel copy asks first about the whole span it would move: it
          // is told that span fails, and goes on chunk by chunk. The disk
          // dies in the read of the picture, or of the copy chunk, that
          // reaches over `gone`.
          if (n > CFileDownload::kChunk) return dead || offset + n > gone ? ECONNABORTED : 0;
          if (n > vyxdisk::kFrameHeaderSize && offset + n > gone && offset < gone + vyxdisk::kFrameHeaderSize)
            dead = true;
          return dead ? ECONNABORTED : 0;
        });
      }
      // Every picture from `from` on: A's up to `untilA` (not included),
      // then B's, from its start when it begins later.
      auto every = [&](int64_t from, int64_t untilA) {
        std::vector<int64_t> v;
        for (int64_t t = from; t < untilA; t += 1000 / kFps) v.push_back(t);
        constexpr int64_t kStep = 1000 / kFps;
        for (int64_t t = (std::max({from, untilA, int64_t{bFrom} * 1000}) + kStep - 1) / kStep * kStep; t < 50000;
             t += kStep)
          v.push_back(t);
        return v;
      };
      // The last of A's pictures given: where a disk dies, how much of A
      // was read before depends on how far each read reaches.
      auto lastOfA = [&](const std::vector<std::string>& names) {
        int64_t last = -1;
        for (const auto& n : names)
          if (n[0] == 'A') last = recordedMs(n);
        return last;
      };
      const int64_t goneMs = int64_t{kGonePicture} * 1000 / kFps;

      CTimeSpanRec span;
      span.SetChannel(0);
      for (const auto& b : table) span.AddBlock(&b);
      span.SetRange(start, table[1].end);
      auto src = vyxplay::SpanSource::Open(span);
      ASSERT_TRUE(src);
      std::string firstOfB;
      const std::vector<std::string> playedNames = PlayedPictures(*src, &firstOfB);
      std::vector<int64_t> played;
      for (const auto& p : playedNames) played.push_back(recordedMs(p));
      const int64_t lastA = lastOfA(playedNames);
      if (how == GiveOut::DiskDies) {
        // Up to the picture whose read the disk died in (a read may fetch
        // several pictures at once, and timing the pictures behind an entry
        // counts them up to the next).
        EXPECT_LT(lastA, goneMs);
        EXPECT_GE(lastA, goneMs - entryMs - 2000);
      } else {
        EXPECT_EQ(lastA, goneMs - 1000 / kFps);
      }
      EXPECT_EQ(played, every(0, lastA + 1)) << "play";
      // B decodes from its key picture at or before A's last picture (from
      // its start, where it starts later).
      ASSERT_FALSE(firstOfB.empty());
      EXPECT_EQ(recordedMs(firstOfB), bFrom * 1000 <= lastA ? keyOfB(lastA) : int64_t{bFrom} * 1000);

      // Sought back into A's stretch, and into B's: each moment from the disk
      // that gave it in play, and on from there in the same order. Failing
      // reads work again meanwhile; a dead disk stays dead, its stretch then
      // comes from B where B recorded it.
      readsWork = how == GiveOut::ReadsFail;
      for (const int64_t at : {int64_t{5000}, int64_t{10000}, int64_t{15000}, int64_t{35000}}) {
        SCOPED_TRACE(testing::Message() << "sought to " << at << " ms");
        ASSERT_TRUE(src->seek(int64_t{start} * 1000 + at));
        // (From the key picture before the time on; shown from the time on.)
        std::vector<int64_t> after;
        char firstDisk = 0;
        for (const std::string& name : PlayedPictures(*src)) {
          if (recordedMs(name) < at) continue;
          if (!firstDisk) firstDisk = name[0];
          after.push_back(recordedMs(name));
        }
        const bool fromA = at <= lastA && how != GiveOut::DiskDies;
        EXPECT_EQ(firstDisk, fromA ? 'A' : 'B');
        EXPECT_EQ(after, every(at, fromA ? lastA + 1 : 0));
      }
      readsWork = false;
      dead = false;  // for the clip, the disk dies again where its copy reaches `gone`

      std::string failure;
      const std::vector<std::string> clipFiles = ClipOfSpan(dir, table, &failure);
      vyxdisk::SetReadFault(nullptr);
      ASSERT_EQ(clipFiles.size(), 1u) << failure;
      const std::vector<std::string> clippedNames = ClipPictures(clipFiles[0]);
      std::vector<int64_t> clipped;
      for (const auto& p : clippedNames) clipped.push_back(recordedMs(p));
      // A up to B's key picture at or before A's last good picture, then B,
      // whether A's disk still reads or not: the clip is cut back from its
      // own copy of A. Where a disk dies, how much of A was read first (in
      // whole 1 MiB chunks; timing the end of A's piece reads ahead) varies.
      const int64_t lastInClip = lastOfA(clippedNames);
      EXPECT_EQ(clipped, every(0, lastInClip + 1)) << "clip";
      const int64_t cutAt = lastInClip + 1000 / kFps;  // where B takes over
      if (how != GiveOut::DiskDies) {
        EXPECT_EQ(cutAt, bFrom == 3 ? keyOfB(goneMs - 1000 / kFps) : goneMs);
      } else if (cutAt > int64_t{bFrom} * 1000) {
        EXPECT_EQ(cutAt, keyOfB(cutAt)) << "B takes over at one of its key pictures";
      }
    }
  }
}

// A stand-in whose key pictures lie further apart than a seek looks (an
// index naming every second, key pictures 400 s apart): play and the clip
// still start it at its key picture before the moment A gave out, with no
// gap and nothing twice. A (0-400 s) is cut short inside its second 350;
// B records 3-410 s with a key picture only at its start.
TEST_F(RqmTest, AStandInFindsItsKeyPictureHoweverFarBackItsIndexNamesIt) {
  constexpr uint32_t kFps = 8;
  const uint32_t disk0 = kDisk + 3000;
  TempDir dir;
  std::vector<TBlockFileTable> table;
  uint64_t gone = 0;
  for (const auto& [letter, from, seconds] : {std::tuple{'A', 0u, 400u}, std::tuple{'B', 3u, 407u}}) {
    std::vector<std::vector<uint8_t>> pictures;
    for (uint32_t n = 0; n < seconds * kFps; ++n) {
      const std::string name = letter + std::to_string(n);
      pictures.emplace_back(name.begin(), name.end());
    }
    rec::BlockSpec spec;
    spec.startDisk = disk0 + from;
    spec.seconds = seconds;
    spec.fps = kFps;
    spec.audio = false;
    spec.keyEvery = 400 * kFps;
    spec.indexEverySecond = true;
    spec.pictures = &pictures;
    TBlockFileTable b;
    b.path = dir.file(std::string("disk") + letter + "_ch01.rqm");
    const rec::BlockLayout layout = rec::WriteBlockFile(b.path, spec);
    ASSERT_GT(layout.fileSize, 0u);
    if (letter == 'A') gone = layout.frameOffsets[350 * kFps + 3] + 10;
    b.start = spec.startDisk - vyxplay::kTableShiftSeconds;
    b.end = b.start + seconds;
    b.duration = seconds;
    b.size = static_cast<uint32_t>(layout.fileSize);
    table.push_back(b);
  }
  ASSERT_EQ(::truncate(table[0].path.c_str(), static_cast<off_t>(gone)), 0);
  auto recordedMs = [&](const std::string& name) {
    return int64_t{name[0] == 'A' ? 0 : 3} * 1000 + std::stoll(name.substr(1)) * 1000 / kFps;
  };
  // Every picture to the span's end, the end of B's second 408, once; and
  // the first of B's among them.
  std::vector<int64_t> all;
  for (int64_t t = 0; t < 409000; t += 1000 / kFps) all.push_back(t);
  const int64_t lastA = 350000 + 2 * 1000 / kFps;  // A's last whole picture
  auto fill = [&](const std::vector<std::string>& names, int64_t* cutAt) {
    std::vector<int64_t> v;
    *cutAt = -1;
    for (const auto& n : names) {
      if (n[0] == 'B' && *cutAt < 0) *cutAt = recordedMs(n);
      v.push_back(recordedMs(n));
    }
    return v;
  };

  CTimeSpanRec span;
  span.SetChannel(0);
  for (const auto& b : table) span.AddBlock(&b);
  span.SetRange(table[0].start, table[1].end);
  auto src = vyxplay::SpanSource::Open(span);
  ASSERT_TRUE(src);
  std::string firstOfB;
  const std::vector<std::string> shown = PlayedPictures(*src, &firstOfB);
  EXPECT_EQ(firstOfB, "B0") << "B decodes from its key picture";
  int64_t cutAt = -1;
  EXPECT_EQ(fill(shown, &cutAt), all) << "play";
  EXPECT_EQ(cutAt, lastA + 1000 / kFps);

  std::string failure;
  const std::vector<std::string> clipFiles = ClipOfSpan(dir, table, &failure);
  ASSERT_EQ(clipFiles.size(), 1u) << failure;
  // A up to B's key picture at 3 s, then B.
  EXPECT_EQ(fill(ClipPictures(clipFiles[0]), &cutAt), all) << "clip";
  EXPECT_EQ(cutAt, 3000);
}

// Channel 1 on two disks, each disk taken out in turn while the span plays
// its first block: each stretch of it plays from the other disk where that
// one recorded it, with no gap, no moment twice and none out of order; where
// the other disk's block was already playing (it handed over inside its own
// recording), it plays on rather than going back to its key picture.
TEST_F(RqmTest, ADiskTakenOutDuringPlayLeavesItsStretchesToTheOtherDisk) {
  const uint32_t disk0 = kDisk + 400;
  struct Block {
    const char* name;
    uint32_t from, seconds;
    int first;  // number of its first picture
  };
  struct Part {
    const char* name;
    uint32_t from, to;  // seconds after disk0
  };
  struct GoneCase {
    char gone;
    std::vector<Part> expected;
  };
  const struct {
    const char* what;
    uint32_t keyEvery;  // pictures, 8 a second
    std::vector<Block> blocks;
    std::vector<GoneCase> cases;
  } layouts[] = {
      // The span plays A0, B0 from 6, A1 from 8, B1 from 12 to 14 + 1 s.
      {"key pictures every second",
       8,
       {{"A0", 0, 6, 0}, {"A1", 6, 6, 1000}, {"B0", 2, 6, 2000}, {"B1", 8, 8, 3000}},
       {// B1 plays A1's [8, 12) too.
        {'A', {{"A0", 0, 6}, {"B0", 6, 8}, {"B1", 8, 15}}},
        // A1 plays B0's [6, 8) too; after 12 nothing is left.
        {'B', {{"A0", 0, 6}, {"A1", 6, 12}}}}},
      // Key pictures every 2 s from each block's start: the span plays A0,
      // B0 from its key picture at 5, A1 from 6, B1 from 11 to 13 + 1 s.
      {"key pictures every 2 s, off the hand-overs",
       16,
       {{"A0", 0, 6, 0}, {"A1", 6, 6, 1000}, {"B0", 1, 6, 2000}, {"B1", 7, 8, 3000}},
       {// B0 plays on to its end for A1, then B1 from its start.
        {'A', {{"A0", 0, 5}, {"B0", 5, 7}, {"B1", 7, 14}}},
        // A0 plays on to its end for B0, A1 to its end for B1.
        {'B', {{"A0", 0, 6}, {"A1", 6, 12}}}}},
      // A third disk: A0, B0 from its key picture at 5, C0 from its key
      // picture at 8. Of A0 and C0, both reaching B0's stretch at 5, A0
      // plays on without going back to a key picture.
      {"three disks, the one playing and another reach the stretch at once",
       16,
       {{"A0", 0, 6, 0}, {"B0", 1, 7, 1000}, {"C0", 2, 10, 2000}},
       {{'B', {{"A0", 0, 6}, {"C0", 6, 11}}}}},
      // A0, B0 from 6 and C0 from 9, each at a key picture; with B gone, C0
      // stands in from 6, where it has no key picture: it decodes from its
      // key picture at 5 again, and shows from 6 on.
      {"a stand-in with no key picture where it begins",
       16,
       {{"A0", 0, 6, 0}, {"B0", 2, 7, 1000}, {"C0", 3, 9, 2000}},
       {{'B', {{"A0", 0, 6}, {"C0", 6, 11}}}}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    std::map<std::string, std::vector<std::vector<uint8_t>>> units;
    std::map<std::string, TBlockFileTable> table;
    for (const Block& b : layout.blocks) {
      TBlockFileTable& t = table[b.name];
      t.path = dir_->file(std::string("gone_") + b.name + ".rqm");
      ASSERT_GT(WriteNumberedBlock(*dir_, t.path, rec::Codec::H264, disk0 + b.from, b.first, b.seconds, layout.keyEvery)
                    .fileSize,
                0u);
      units[b.name] = numbered::Units(dir_->path(), false, b.first, static_cast<int>(b.seconds) * 8, 8,
                                      static_cast<int>(layout.keyEvery));
      t.channel = 0;
      t.start = disk0 + b.from - vyxplay::kTableShiftSeconds;
      t.end = t.start + b.seconds;
    }
    // The pictures a stretch [from, to) of a block shows, 8 a second.
    auto part = [&](const Part& p) {
      const Block& b = *std::find_if(layout.blocks.begin(), layout.blocks.end(),
                                     [&](const Block& x) { return std::string(x.name) == p.name; });
      const auto& u = units[p.name];
      return std::vector<std::vector<uint8_t>>(u.begin() + (p.from - b.from) * 8, u.begin() + (p.to - b.from) * 8);
    };
    for (const GoneCase& c : layout.cases) {
      SCOPED_TRACE(std::string("disk ") + c.gone + " taken out");
      CTimeSpanRec span;
      span.SetChannel(0);
      uint32_t end = 0;
      for (const Block& b : layout.blocks) {
        span.AddBlock(&table[b.name]);
        end = std::max(end, table[b.name].end);
      }
      span.SetRange(table["A0"].start, end);
      auto src = vyxplay::SpanSource::Open(span);
      ASSERT_TRUE(src);
      // The disk goes while the first block plays (it stays open).
      const std::string hidden = dir_->file("hidden");
      std::filesystem::create_directories(hidden);
      for (const Block& b : layout.blocks)
        if (b.name[0] == c.gone) std::filesystem::rename(table[b.name].path, hidden + "/" + b.name);
      std::vector<std::vector<uint8_t>> expected;
      for (const Part& p : c.expected) {
        const auto pictures = part(p);
        expected.insert(expected.end(), pictures.begin(), pictures.end());
      }
      const std::vector<std::vector<uint8_t>> got = SpanPictures(*src, true);
      for (const Block& b : layout.blocks)
        if (b.name[0] == c.gone) std::filesystem::rename(hidden + "/" + b.name, table[b.name].path);
      EXPECT_EQ(expected.size(), got.size());
      for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
        EXPECT_EQ(expected[i], got[i]) << "picture " << i;
    }
  }
}

TEST_F(RqmTest, ASeekIntoAGapOfASpanShowsBlackUntilTheNextBlocksTime) {
  CTimeSpanRec span;
  TBlockFileTable a, b;
  a.path = dir_->file("ch01.rqm");
  a.start = kDisk - vyxplay::kTableShiftSeconds;
  a.end = a.start + 3;
  rec::BlockSpec spec;
  spec.startDisk = kDisk + 10;
  spec.seconds = 3;
  spec.fps = 8;
  b.path = dir_->file("ch01c.rqm");
  ASSERT_GT(rec::WriteBlockFile(b.path, spec).fileSize, 0u);
  b.start = a.start + 10;
  b.end = b.start + 3;
  SpanOfTwoBlocks(span, a, b);
  vyx::testing::FakeClock clock;
  clock.Hold(true);
  vyx::MemoryWindow win(64, 48);
  long h = engine.open(vyxplay::SpanSource::Open(span), nullptr, nullptr);
  ASSERT_GT(h, 0);
  auto p = engine.get(h);
  ASSERT_TRUE(p->play(win.hwnd()));
  ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 1 && p->presentedCount() == 1; }));
  // Five seconds before the second block: black, and no picture until the
  // clock reaches the block's start.
  p->seek(a.start + 5);
  ASSERT_TRUE(WaitUntil([&] {
    const vyx::Picture pic = win.lastPicture();
    return clock.Blocked() == 1 && !pic.pixels.empty() && pic.pixels[0] == 0 && pic.pixels[1] == 0 &&
           pic.pixels[2] == 0 && pic.pixels[pic.pixels.size() / 2] == 0;
  }));
  EXPECT_EQ(1u, p->presentedCount());
  EXPECT_EQ(a.start + 5, p->curTime());
  const int64_t before = clock.NowUs();
  while (p->presentedCount() == 1) ASSERT_TRUE(clock.Step(1));
  EXPECT_GE(clock.NowUs() - before, 4900000);
  EXPECT_EQ(static_cast<int64_t>(b.start) * 1000, p->curTimeMs());
  clock.Hold(false);
  engine.close(h);
}

// A block whose recorder paused for a second or more, played by time (a
// span of it) and as a file, through the play loop on a clock that moves to
// each wait's deadline: by time the screen shows what it shows as a file,
// never black. Played through the pause, the last picture before it stays on
// screen until the first behind it is due; sought into the pause, the play
// goes on at the first picture behind it.
TEST_F(RqmTest, PlayByTimeHoldsTheLastPictureThroughAPauseAsPlayOfTheFile) {
  constexpr int kRate = 10;
  // (A span leaves out its last block's last two seconds.)
  constexpr uint32_t kSeconds = 18, kPauseAfter = 9;
  TempDir dir;
  // Picture i shows i + 1 (0 stands for black here).
  const auto units = numbered::Units(dir.path(), false, 1, static_cast<int>(kSeconds) * kRate, kRate, kRate);
  ASSERT_EQ(units.size(), size_t{kSeconds} * kRate);
  const int lastBefore = static_cast<int>(kPauseAfter + 1) * kRate - 1, firstBehind = lastBefore + 1;
  using Screen = std::vector<std::pair<int64_t, int>>;  // clock ms, picture shown (-1: black)
  // Plays the block from second `soughtS` (table time) until a second after
  // the first picture behind the pause is due.
  auto play = [&](const TBlockFileTable& block, bool span, uint32_t soughtS, int64_t behindMs) {
    vyx::testing::DeadlineClock clock;
    std::mutex m;
    Screen screen;
    struct Window : NumberingWindow {
      std::function<void()> onBlack;
      void present(const vyx::PictureView& picture) override {
        if (onBlack) onBlack();
        NumberingWindow::present(picture);
      }
    } win;
    int64_t soughtUs = -1;
    auto shown = [&](int n) {
      std::lock_guard<std::mutex> lk(m);
      if (soughtUs >= 0) screen.emplace_back((clock.NowUs() - soughtUs) / 1000, n - 1);
    };
    win.onPresent = shown;
    win.onBlack = [&] { shown(0); };
    CTimeSpanRec spanRec;
    spanRec.SetChannel(0);
    spanRec.AddBlock(&block);
    spanRec.SetRange(block.start, block.end);
    std::unique_ptr<vyxplay::MediaSource> source;
    if (span) source = vyxplay::SpanSource::Open(spanRec);
    else source = vyxplay::RqmSource::Open(block.path, 0, vyxplay::kTableShiftSeconds);
    EXPECT_TRUE(source);
    if (!source) return screen;
    const long h = engine.open(std::move(source), nullptr, nullptr);
    auto p = engine.get(h);
    p->play(win.hwnd());
    auto waiting = [&] { return p->playing() && !p->paused() && !p->ended() ? 1 : 0; };
    EXPECT_TRUE(WaitUntil([&] { return clock.Blocked() == waiting(); }));
    {
      std::lock_guard<std::mutex> lk(m);
      soughtUs = clock.NowUs();
    }
    p->seek(soughtS);
    const int64_t untilUs = soughtUs + (behindMs + 1000 - int64_t{soughtS} * 1000) * 1000;
    while (clock.NowUs() < untilUs && !p->ended()) {
      if (!WaitUntil([&] { return clock.Blocked() == waiting(); })) break;
      const uint64_t ended = clock.WaitsEnded();
      if (!clock.Next()) continue;
      if (!WaitUntil([&] { return clock.WaitsEnded() > ended && clock.Blocked() == waiting(); })) break;
    }
    engine.close(h);
    std::lock_guard<std::mutex> lk(m);
    return screen;
  };
  // Timed from the first picture shown (whether the clock moved between the
  // seek and it depends on where the play thread was waiting).
  auto text = [](const Screen& screen, size_t count = SIZE_MAX) {
    std::string s;
    for (size_t i = 0; i < std::min(count, screen.size()); ++i)
      s += " " + std::to_string(screen[i].second) + "@" + std::to_string(screen[i].first - screen.front().first);
    return s;
  };
  const struct {
    uint32_t pauseSeconds;
    bool seekIntoPause;  // else played from a second and a half before it
  } rows[] = {{2, false}, {2, true}, {1, false}, {1, true}, {3, false}, {3, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.pauseSeconds) + " s pause" +
                 (row.seekIntoPause ? ", sought into the pause" : ", played through"));
    rec::BlockSpec spec;
    spec.startDisk = kDisk;
    spec.seconds = kSeconds;
    spec.fps = kRate;
    spec.width = numbered::kWidth;
    spec.height = numbered::kHeight;
    spec.pictures = &units;
    spec.audio = false;
    spec.pauseAfter = kPauseAfter;
    spec.pauseSeconds = row.pauseSeconds;
    TBlockFileTable block;
    block.path = dir.file("paused" + std::to_string(row.pauseSeconds) + ".rqm");
    ASSERT_GT(rec::WriteBlockFile(block.path, spec).fileSize, 0u);
    block.start = kDisk - vyxplay::kTableShiftSeconds;
    block.end = block.start + kSeconds + row.pauseSeconds - 1;
    const int64_t lastBeforeMs = int64_t{block.start} * 1000 + int64_t{lastBefore} * 1000 / kRate;
    const int64_t behindMs = int64_t{block.start + kPauseAfter + 1 + row.pauseSeconds} * 1000;
    const uint32_t soughtS = block.start + kPauseAfter + (row.seekIntoPause ? 1 : -1);

    const Screen byTime = play(block, true, soughtS, behindMs);
    const Screen asFile = play(block, false, soughtS, behindMs);
    SCOPED_TRACE("by time (picture@ms after the first):" + text(byTime));
    ASSERT_FALSE(byTime.empty());
    // (Each run ends at the same clock time after the seek: one may show a
    // picture more.)
    const size_t both = std::min(asFile.size(), byTime.size());
    EXPECT_EQ(text(asFile, both), text(byTime, both)) << "by time as a file";
    for (const auto& [ms, n] : byTime) EXPECT_NE(-1, n) << "black at " << ms << " ms";
    auto at = [&](int picture) {
      auto it = std::find_if(byTime.begin(), byTime.end(), [&](const auto& s) { return s.second == picture; });
      return it == byTime.end() ? int64_t{-1} : it->first;
    };
    ASSERT_GE(at(firstBehind), 0) << "the first picture behind the pause never shown";
    if (!row.seekIntoPause) {
      ASSERT_GE(at(lastBefore), 0) << "the last picture before the pause never shown";
      EXPECT_EQ(behindMs - lastBeforeMs, at(firstBehind) - at(lastBefore)) << "the last before the pause held";
    } else {
      EXPECT_EQ(firstBehind, byTime.front().second) << "sought into the pause: the first picture behind it";
    }
  }
}

// Recordings cut at 10, 50 and 99 % of their bytes (the head still claims
// every frame, the index is gone) and one whose index is out of order play
// from their first picture to their last whole one, and end there; a file
// that is no recording is still refused.
TEST_F(RqmTest, DamagedRecordingsPlayEveryWholePicture) {
  rec::BlockSpec spec;
  spec.startDisk = kDisk;
  spec.seconds = 12;
  spec.fps = 8;
  struct Case {
    const char* what;
    rec::Damage damage;
    double keep;
  } cases[] = {{"cut at 10 %", rec::Damage::CutShort, 0.10},
               {"cut at 50 %", rec::Damage::CutShort, 0.50},
               {"cut at 99 %", rec::Damage::CutShort, 0.99},
               {"index out of order", rec::Damage::BadIndex, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_->file("damaged.rqm");
    const rec::BlockLayout l = rec::WriteBlockFile(path, spec);
    ASSERT_TRUE(rec::DamageBlockFile(path, l, c.damage, c.keep));
    const size_t whole = rec::WholeFrames(l, static_cast<uint64_t>(static_cast<double>(l.fileSize) * c.keep));
    size_t pictures = 0;
    for (size_t i = 0; i < whole; ++i) pictures += l.frameTypes[i] != rec::kAudioFrame;
    ASSERT_GT(pictures, 0u);

    vyx::MemoryWindow win(64, 48);
    long h = engine.openPath(path, 0, nullptr, nullptr);
    ASSERT_GT(h, 0);
    auto p = engine.get(h);
    EXPECT_EQ(kDisk, p->startTime());
    // The time of the last picture really there, not the head's length.
    EXPECT_EQ(kDisk + (pictures - 1) / 8, p->endTime());
    p->play(win.hwnd());
    for (int i = 0; i < 4; ++i) p->fast();
    ASSERT_TRUE(WaitUntil([&] { return p->ended(); }, 10000));
    EXPECT_EQ(pictures, p->presentedCount());
    EXPECT_EQ(p->endTime(), p->curTime());
    engine.close(h);
  }
  std::vector<uint8_t> noise(4096);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
  vyx::testing::WriteFileBytes(dir_->file("noise.rqm"), noise);
  EXPECT_EQ(0, engine.openPath(dir_->file("noise.rqm"), 0, nullptr, nullptr));
}

// A picture in the middle whose frame header is damaged (its length runs past
// the frames): play goes on behind it, with a stored index at the next frame
// the index names (the next second's key frame), with a walked one (the index
// damaged too, or gone with the file cut short) at the next frame found;
// every picture from the next key frame on to the last whole one is shown.
TEST_F(RqmTest, PlayGoesOnPastADamagedFrameHeader) {
  // Frame 11 of the file is picture 10 (8 pictures and an audio frame come
  // first); frame 31 is picture 28.
  struct Case {
    const char* what;
    rec::Damage damage;
    int firstAfter;  // the first picture behind the damage that is shown
    int last;        // the last whole picture
    uint32_t end;    // the head's length, or the time of the last picture walked
  } cases[] = {{"stored index", rec::Damage::None, 16, 31, kDisk + 4},
               {"walked index", rec::Damage::BadIndex, 11, 31, kDisk + 3},
               {"cut short in picture 28", rec::Damage::CutShort, 11, 27, kDisk + 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_->file("damagedframe.rqm");
    const rec::BlockLayout l = WriteNumberedBlock(*dir_, path, rec::Codec::H264, kDisk, 0, 4);
    ASSERT_GT(l.fileSize, 0u);
    ASSERT_EQ(rec::kAudioFrame, l.frameTypes[8]);
    ASSERT_EQ(rec::kVideoFrame, l.frameTypes[31]);
    std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(path);
    vyx::WriteLE32(bytes.data() + l.frameOffsets[11] + 16, 0x7FFFFFF0u);
    ASSERT_TRUE(vyx::testing::WriteFileBytes(path, bytes));
    const double cut = (l.frameOffsets[31] + l.frameOffsets[32]) / 2.0 / static_cast<double>(l.fileSize);
    ASSERT_TRUE(rec::DamageBlockFile(path, l, c.damage, cut));

    vyx::testing::FakeClock clock;  // every wait passes at once
    NumberingWindow win;
    long h = engine.openPath(path, 0, nullptr, nullptr);
    ASSERT_GT(h, 0);
    auto p = engine.get(h);
    EXPECT_EQ(c.end, p->endTime());
    p->play(win.hwnd());
    ASSERT_TRUE(WaitUntil([&] { return p->ended(); }, 10000));
    engine.close(h);
    const std::vector<int> shown = win.shown();
    // The pictures between the damage and the next key frame decode without
    // their reference: they are shown, but what they show is not checked.
    ASSERT_EQ(shown.size(), static_cast<size_t>(10 + c.last + 1 - c.firstAfter));
    EXPECT_EQ(Numbers(0, 9), std::vector<int>(shown.begin(), shown.begin() + 10));
    EXPECT_EQ(Numbers(16, c.last), std::vector<int>(shown.end() - (c.last - 15), shown.end()));
  }
}

// A span whose blocks were recorded in different codecs (the recorder's
// setting changed between them) decodes every block with its own codec, also
// when a seek goes back to the first block.
TEST_F(RqmTest, SpanDecodesEachBlockInItsOwnCodec) {
  struct Case {
    const char* what;
    rec::Codec first, second;
  } cases[] = {{"H.264, then H.265", rec::Codec::H264, rec::Codec::H265},
               {"H.265, then H.264", rec::Codec::H265, rec::Codec::H264}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBlockFileTable a, b;
    a.path = dir_->file("codec_a.rqm");
    b.path = dir_->file("codec_b.rqm");
    ASSERT_GT(WriteNumberedBlock(*dir_, a.path, c.first, kDisk + 100, 0, 3).fileSize, 0u);
    ASSERT_GT(WriteNumberedBlock(*dir_, b.path, c.second, kDisk + 103, 24, 3).fileSize, 0u);
    a.start = kDisk + 100 - vyxplay::kTableShiftSeconds;
    a.end = a.start + 3;
    b.start = a.end;
    b.end = b.start + 3;
    CTimeSpanRec span;
    SpanOfTwoBlocks(span, a, b);

    vyx::testing::FakeClock clock;
    NumberingWindow win;
    long h = engine.open(vyxplay::SpanSource::Open(span), nullptr, nullptr);
    ASSERT_GT(h, 0);
    auto p = engine.get(h);
    p->play(win.hwnd());
    ASSERT_TRUE(WaitUntil([&] { return p->ended(); }, 10000));
    // A span ends two seconds before its last block does.
    EXPECT_EQ(Numbers(0, 39), win.shown());
    // Back into the first block: its codec again.
    p->pause(true);
    p->seek(a.start + 1);
    EXPECT_TRUE(WaitUntil([&] { return win.shown().back() == 8; }));
    engine.close(h);
  }
}

}  // namespace

namespace {

// Two spans played in step: A of a 16 s block (the span ends at 14 s), and
// C of a 10 s block whose span the search range cuts at 7 s. A seek past C's end shows C's last picture, as
// the end of its recording, wherever the block's key pictures lie.
TEST_F(RqmTest, ASynchronisedSeekPastTheEndOfASpanShowsItsLastPicture) {
  TBlockFileTable a, c;
  a.path = dir_->file("sync_a.rqm");
  c.path = dir_->file("sync_c.rqm");
  ASSERT_GT(WriteNumberedBlock(*dir_, a.path, rec::Codec::H264, kDisk + 200, 0, 16).fileSize, 0u);
  ASSERT_GT(WriteNumberedBlock(*dir_, c.path, rec::Codec::H264, kDisk + 200, 0, 10).fileSize, 0u);
  a.start = c.start = kDisk + 200 - vyxplay::kTableShiftSeconds;
  a.end = a.start + 16;
  c.end = c.start + 10;
  CTimeSpanRec spanA, spanC;
  spanA.AddBlock(&a);
  spanA.SetRange(a.start, a.end);
  spanC.AddBlock(&c);
  spanC.SetRange(c.start, c.start + 7);

  vyx::testing::FakeClock clock;
  clock.Hold(true);
  NumberingWindow wa(true), wc(true);
  engine.synchronise(true);
  const long ha = engine.open(vyxplay::SpanSource::Open(spanA), nullptr, nullptr);
  const long hc = engine.open(vyxplay::SpanSource::Open(spanC), nullptr, nullptr);
  auto pc = engine.get(hc);
  ASSERT_TRUE(engine.play(ha, wa.hwnd()));
  ASSERT_TRUE(engine.play(hc, wc.hwnd()));
  ASSERT_TRUE(WaitUntil([&] { return wa.frame() == 0 && wc.frame() == 0 && clock.Blocked() == 2; }));
  EXPECT_EQ(c.start + 7, pc->endTime());
  // Picture 63 is C's last (7 s and 7/8).
  for (uint32_t t : {8u, 11u, 9u}) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(engine.seek(ha, a.start + t));
    ASSERT_TRUE(WaitUntil([&] {
      return wa.frame() == static_cast<int>(t) * 8 && wc.frame() == 63 && pc->ended() && clock.Blocked() == 1;
    })) << wa.frame()
        << " " << wc.frame();
    EXPECT_EQ(c.start + 7, pc->curTime());
  }
  // Back into C's span: it plays again from there.
  ASSERT_TRUE(engine.seek(hc, a.start + 3));
  ASSERT_TRUE(WaitUntil([&] { return wa.frame() == 24 && wc.frame() == 24 && clock.Blocked() == 2; }));
  EXPECT_FALSE(pc->ended());
  engine.synchronise(false);
  clock.Hold(false);
  engine.close(ha);
  engine.close(hc);
}

// Key pictures 625 ms apart (every fifth of 8 a second) fall at a different
// point of each second: a seek to the time a picture had in play from the
// start goes on with that very picture at that very time, wherever in the
// block it lies.
TEST_F(RqmTest, ASeekToAPlayedTimeGivesThePictureThatPlayedThen) {
  TempDir dir;
  WriteNumberedBlock(dir, dir.file("ch01_k5.rqm"), rec::Codec::H264, kDisk, 0, 12, 5);
  std::unique_ptr<vyxplay::RqmSource> src = vyxplay::RqmSource::Open(dir.file("ch01_k5.rqm"), 0);
  ASSERT_TRUE(src);
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> played;
  vyxplay::MediaUnit u;
  while (src->next(&u))
    if (u.kind == vyxplay::UnitKind::Video)
      played.emplace_back(u.timeMs, std::vector<uint8_t>(u.data, u.data + u.size));
  ASSERT_EQ(played.size(), 96u);
  for (size_t i = 0; i < played.size(); ++i) {
    const int64_t timeMs = played[i].first;
    ASSERT_TRUE(src->seek(timeMs));
    while (src->next(&u) && (u.kind != vyxplay::UnitKind::Video || u.timeMs < timeMs)) {
    }
    EXPECT_EQ(u.timeMs, timeMs);
    EXPECT_TRUE(std::vector<uint8_t>(u.data, u.data + u.size) == played[i].second)
        << "another picture than picture " << i << " given for " << timeMs;
  }
}

}  // namespace

namespace {

// Read calls made on recorder files while it lives.
class ReadCounter {
 public:
  ReadCounter() {
    vyxdisk::SetReadFault([this](const std::string&, uint64_t, size_t) {
      reads_.fetch_add(1);
      return 0;
    });
  }
  ~ReadCounter() { vyxdisk::SetReadFault(nullptr); }
  uint64_t Take() { return reads_.exchange(0); }

 private:
  std::atomic<uint64_t> reads_{0};
};

// Pictures named by their number ("17"), 25 a second with one sound frame
// each second.
rec::BlockLayout WriteLongBlock(const std::string& path, uint32_t startDisk, uint32_t seconds, uint32_t keyEvery,
                                bool indexEverySecond) {
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t n = 0; n < seconds * 25; ++n) {
    const std::string name = std::to_string(n);
    pictures.emplace_back(name.begin(), name.end());
  }
  rec::BlockSpec spec;
  spec.startDisk = startDisk;
  spec.seconds = seconds;
  spec.fps = 25;
  spec.keyEvery = keyEvery;
  spec.indexEverySecond = indexEverySecond;
  spec.pictures = &pictures;
  return rec::WriteBlockFile(path, spec);
}

// Reads up to the first picture at or after `atMs`; its name.
std::string PictureAt(vyxplay::MediaSource& src, int64_t atMs) {
  vyxplay::MediaUnit u;
  while (src.next(&u))
    if (u.kind == vyxplay::UnitKind::Video && u.timeMs >= atMs)
      return std::string(reinterpret_cast<const char*>(u.data), u.size);
  return "";
}

}  // namespace

// A seek costs an index look-up and the frames of the seconds around the
// time sought, back to its key picture, however long the block and wherever
// the time lies: a block of 40 minutes costs what one of a minute would.
TEST_F(RqmTest, ASeekReadsOnlyTheFramesNearTheTimeSought) {
  struct Case {
    const char* what;
    uint32_t keyEvery;  // pictures, 25 a second
    bool indexEverySecond;
  };
  const Case cases[] = {
      {"key pictures every second", 25, false},
      {"key pictures every 10 s, indexed", 250, false},
      {"key pictures every 10 s, index every second", 250, true},
  };
  constexpr uint32_t kSeconds = 2400;
  constexpr uint64_t kMostReads = 2000;  // the frames of some 20 s
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const uint32_t startA = kDisk + 5000;
    TBlockFileTable a, b;
    a.path = dir.file("diskA_ch01.rqm");
    b.path = dir.file("diskB_ch01.rqm");
    ASSERT_GT(WriteLongBlock(a.path, startA, kSeconds, c.keyEvery, c.indexEverySecond).fileSize, 0u);
    // The second disk's block starts 5 s later, off its key pictures: the
    // span hands over near the first block's end.
    ASSERT_GT(WriteLongBlock(b.path, startA + 5, kSeconds, c.keyEvery, c.indexEverySecond).fileSize, 0u);
    a.start = startA - vyxplay::kTableShiftSeconds;
    a.end = a.start + kSeconds;
    b.start = a.start + 5;
    b.end = b.start + kSeconds;
    ReadCounter reads;

    // One block opened, sought to its middle and near its end.
    for (const uint32_t at : {kSeconds / 2 + 7, kSeconds - 3}) {
      auto block = vyxplay::RqmSource::Open(a.path, 0);
      ASSERT_TRUE(block);
      ASSERT_TRUE(block->seek((int64_t{startA} + at) * 1000 + 480));
      EXPECT_EQ(PictureAt(*block, (int64_t{startA} + at) * 1000 + 480), std::to_string(at * 25 + 12));
      EXPECT_LE(reads.Take(), kMostReads) << "open and seek to +" << at << " s";
    }

    // A span of both disks opened (it hands over near the first block's
    // end) and sought to its end, then ten times near it.
    CTimeSpanRec span;
    SpanOfTwoBlocks(span, a, b);
    uint32_t spanStart = 0, spanEnd = 0;
    span.GetSpan(spanStart, spanEnd);
    auto src = vyxplay::SpanSource::Open(span);
    ASSERT_TRUE(src);
    ASSERT_TRUE(src->seek(int64_t{spanEnd} * 1000));
    EXPECT_FALSE(PictureAt(*src, int64_t{spanEnd} * 1000).empty());
    EXPECT_LE(reads.Take(), kMostReads) << "span opened and sought to its end";
    for (int i = 1; i <= 10; ++i) {
      const int64_t atMs = int64_t{spanEnd - 2 * static_cast<uint32_t>(i)} * 1000 + 700;
      ASSERT_TRUE(src->seek(atMs));
      EXPECT_FALSE(PictureAt(*src, atMs).empty());
      EXPECT_LE(reads.Take(), kMostReads) << "seek " << i << " near the span's end";
    }
  }
}

// A recorder whose info record gives another picture rate than it records
// at (sub-streams and night modes record 6-12 a second under an info record
// of 25; a key picture and an entry each second), or that paused for a few
// seconds (its index times jump): each picture is timed within the second
// it was recorded in, the pictures of a second evenly apart; the pictures of
// the second before a pause keep that spacing and the last of them holds
// until the next entry. Time never turns back; play, a seek to any
// picture's time and a clip of the block give the same times.
TEST_F(RqmTest, PicturesKeepTheirRecordedSecondsUnderAWrongRateAndAroundAPause) {
  struct Case {
    const char* what;
    int fps, infoFps;
    uint32_t pauseSeconds = 0;  // behind second 9
    uint32_t keyEvery = 0;      // pictures; 0: the first of each second
    uint32_t firstKey = 0;      // with keyEvery: the pictures in front have no entry
  };
  const Case cases[] = {
      {"recorded at 30, info 25", 30, 25},
      {"recorded at 25, info 30", 25, 30},
      {"recorded at 8, info 6", 8, 6},
      {"recorded at 8, info 12", 8, 12},
      {"recorded at 6, info 25", 6, 25},
      {"recorded at 10, info 25", 10, 25},
      {"recorded at 12, info 25", 12, 25},
      {"a pause of 1 s", 25, 25, 1},
      {"a pause of 2 s", 25, 25, 2},
      {"a pause of 5 s", 25, 25, 5},
      {"a pause of 1 s, recorded at 10, info 25", 10, 25, 1},
      // Key pictures off whole seconds: no entry tells the rate is wrong, so
      // each picture lies within a second of its time; those the rate would
      // time before the one in front of them wait for it.
      {"keys every 0.5 s, recorded at 12, info 10", 12, 10, 0, 6},
      // Split from the block before 10 pictures ahead of a key picture: at
      // the stated rate they run past it, and the pictures behind it wait.
      {"the first key picture 10 pictures in, recorded at 30, info 25", 30, 25, 0, 30, 10},
      {"keys every 0.4 s, recorded at 30, info 25", 30, 25, 0, 12},
      // Fewer seconds behind a pause than tell a rate stated too low.
      {"a pause of 1 s, recorded at 30, info 25", 30, 25, 1},
      {"a pause of 2 s, recorded at 30, info 25", 30, 25, 2},
      // Key pictures seconds apart, one entry each: the few entries around
      // one cannot tell a rate stated too low, yet the block's last
      // pictures stay inside it.
      {"keys every 1.2 s, recorded at 30, info 25", 30, 25, 0, 36},
      {"keys every 1.5 s, recorded at 30, info 25", 30, 25, 0, 45},
      {"keys every 2 s, recorded at 30, info 25", 30, 25, 0, 60},
      {"keys every 2 s, recorded at 25, info 22", 25, 22, 0, 50},
  };
  constexpr uint32_t kPauseAfter = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    constexpr uint32_t kSeconds = 20;
    std::vector<std::vector<uint8_t>> pictures;
    for (int n = 0; n < static_cast<int>(kSeconds) * c.fps; ++n) {
      const std::string name = std::to_string(n);
      pictures.emplace_back(name.begin(), name.end());
    }
    rec::BlockSpec spec;
    spec.startDisk = kDisk;
    spec.seconds = kSeconds;
    spec.fps = c.fps;
    spec.infoFps = c.infoFps;
    spec.pauseAfter = kPauseAfter;
    spec.pauseSeconds = c.pauseSeconds;
    spec.keyEvery = c.keyEvery;
    spec.firstKey = c.firstKey;
    spec.pictures = &pictures;
    ASSERT_GT(rec::WriteBlockFile(dir.file("ch01.rqm"), spec).fileSize, 0u);
    auto timesOf = [&](vyxplay::MediaSource& src) {
      std::vector<std::pair<int64_t, std::string>> played;
      vyxplay::MediaUnit u;
      while (src.next(&u))
        if (u.kind == vyxplay::UnitKind::Video)
          played.emplace_back(u.timeMs, std::string(reinterpret_cast<const char*>(u.data), u.size));
      return played;
    };
    auto src = vyxplay::RqmSource::Open(dir.file("ch01.rqm"), 0);
    ASSERT_TRUE(src);
    const auto played = timesOf(*src);
    ASSERT_EQ(played.size(), pictures.size());
    const int64_t blockEndMs = int64_t{kDisk + kSeconds + c.pauseSeconds} * 1000;
    for (size_t i = 0; i < played.size(); ++i) {
      EXPECT_LT(played[i].first, blockEndMs) << "picture " << i;
      const uint32_t s = static_cast<uint32_t>(i) / static_cast<uint32_t>(c.fps);
      const int64_t recorded = int64_t{kDisk + s + (s > kPauseAfter ? c.pauseSeconds : 0)} * 1000 +
                               static_cast<int64_t>(i % static_cast<size_t>(c.fps)) * 1000 / c.fps;
      if (c.keyEvery == 0) {
        EXPECT_NEAR(played[i].first, recorded, 1) << "picture " << i;
      } else {
        EXPECT_NEAR(played[i].first, recorded, 999) << "picture " << i;
      }
      if (i > 0) {
        EXPECT_GE(played[i].first, played[i - 1].first) << "picture " << i;
      }
    }
    // Behind the last entry the pictures keep the recording's pace.
    const size_t lastEntry = c.keyEvery == 0 ? played.size() - static_cast<size_t>(c.fps)
                                             : c.firstKey + (played.size() - 1 - c.firstKey) / c.keyEvery * c.keyEvery;
    for (size_t i = lastEntry + 1; i < played.size(); ++i) {
      EXPECT_NEAR(played[i].first - played[i - 1].first, 1000.0 / c.fps, 100.0 / c.fps) << "picture " << i;
    }
    // Sought to a picture's time (behind the first second, where a seek can
    // start): the first picture play gave at that time.
    for (size_t i = static_cast<size_t>(c.fps); i < played.size(); i += 7) {
      size_t first = i;
      while (first > 0 && played[first - 1].first == played[i].first) --first;
      ASSERT_TRUE(src->seek(played[i].first));
      EXPECT_EQ(PictureAt(*src, played[i].first), played[first].second) << "seek to " << played[i].first;
    }
    // A clip of the whole block, played back, times its pictures alike.
    const std::string clips = dir.path() + "/clips";
    ASSERT_EQ(::mkdir(clips.c_str(), 0755), 0);
    CSingleRecordDownload clip;
    clip.SetClipFolder(clips);
    const uint32_t tableStart = kDisk - vyxplay::kTableShiftSeconds;
    clip.SetTask(tableStart, tableStart + kSeconds + c.pauseSeconds - 1, dir.file("ch01.rqm"));
    ASSERT_TRUE(clip.Run()) << clip.FailureReason();
    auto fromClip = vyxplay::RqmSource::Open(clip.OutputFiles()[0], 0);
    ASSERT_TRUE(fromClip);
    // (It starts at the first key picture: compared from the second second.)
    auto fromSecondOne = [](std::vector<std::pair<int64_t, std::string>> v) {
      std::erase_if(v, [](const auto& p) { return p.first < (int64_t{kDisk} + 1) * 1000; });
      return v;
    };
    EXPECT_EQ(fromSecondOne(timesOf(*fromClip)), fromSecondOne(played)) << "the clip played back";
  }
}
