// The plug-ins as a host sees them: loaded from build/plugins, called by name.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <random>

#include "plugins/ffdecoder/tests/collector.h"
#include "plugins/ffdecoder/tests/units.h"
#include "plugins/ffdecoder/tests/mdecode_plugin.h"
#include "platform/window/window.h"
#include "testing/exports.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"
#include "testing/video/videoclips.h"

using vyx::testing::ClipSpec;

namespace {

#define LOAD_PLUGIN(var, tag) \
  MDecodePlugin& var = MDecodePlugin::get(tag); \
  ASSERT_TRUE(var.ok()) << MDecodePlugin::pathFor(tag) << ": " << dlerror()

// Feeds bytes in random pieces of 1..4096 bytes as video units.
void feedInPieces(MDecodePlugin& d, void* h, const std::vector<uint8_t>& bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> len(1, 4096);
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min(len(rng), bytes.size() - at);
    ASSERT_EQ(1, d.InputData(h, bytes.data() + at, static_cast<uint32_t>(n), 32, 0, 0));
    at += n;
  }
}

}  // namespace

class PluginTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
};

INSTANTIATE_TEST_SUITE_P(Both, PluginTest, ::testing::Values(98, 99),
                         [](const auto& info) { return "Decoder_" + std::to_string(info.param); });

TEST_P(PluginTest, HandleTableGivesOutTheLowestFreeSlotUpTo299) {
  LOAD_PLUGIN(d, GetParam());
  std::vector<void*> handles;
  for (int i = 1; i <= 299; ++i) {
    void* h = d.CreateHandle();
    ASSERT_EQ(reinterpret_cast<void*>(static_cast<intptr_t>(i)), h);
    handles.push_back(h);
  }
  EXPECT_EQ(nullptr, d.CreateHandle());
  EXPECT_EQ(16, d.GetLastError(nullptr));
  d.DestroyHandle(handles[6]);
  d.DestroyHandle(handles[6]);                    // already free: nothing happens
  d.DestroyHandle(reinterpret_cast<void*>(300));  // out of range: ignored
  EXPECT_EQ(handles[6], d.CreateHandle());
  for (void* h : handles) d.DestroyHandle(h);
  EXPECT_EQ(reinterpret_cast<void*>(1), d.CreateHandle());
  d.DestroyHandle(reinterpret_cast<void*>(1));
}

TEST_P(PluginTest, EntriesThatNeedAPlayerFailWithError3) {
  LOAD_PLUGIN(d, GetParam());
  void* h = d.CreateHandle();
  double dv = 0;
  int w = 0, hh = 0;
  RECT rc{0, 0, 10, 10};
  struct Entry {
    const char* name;
    std::function<int()> call;  // result, or -1 for entries without one
  };
  const Entry entries[] = {
      {"SetPlayMode", [&] { return d.SetPlayMode(h, 1); }},
      {"SetDisplayMode", [&] { return d.SetDisplayMode(h, 1); }},
      {"InputData", [&] { return d.InputData(h, reinterpret_cast<const uint8_t*>("abcd"), 4, 32, 0, 0); }},
      {"ResetBuffer", [&] { return d.ResetBuffer(h); }},
      {"SetVideoWnd", [&] { return d.SetVideoWnd(h, nullptr); }},
      {"GetPictureSize", [&] { return d.GetPictureSize(h, &w, &hh); }},
      {"Snap", [&] { return d.Snap(h, "/tmp/never.bmp"); }},
      {"Play", [&] { return d.Play(h); }},
      {"Pause", [&] { return d.Pause(h, 1); }},
      {"Stop", [&] { return d.Stop(h); }},
      {"GetPos", [&] { return d.GetPos(h) == 0.0 ? 0 : 1; }},
      {"SetPos", [&] { return d.SetPos(h, 0.5); }},
      {"GetDuration", [&] { return d.GetDuration(h, &dv); }},
      {"SetScale", [&] { return d.SetScale(h, 2.0); }},
      {"GetScale", [&] { return d.GetScale(h, &dv); }},
      {"OpenSound", [&] { return d.OpenSound(h); }},
      {"CloseSound", [&] { return d.CloseSound(h); }},
      {"SetDisplayRegion", [&] { return d.SetDisplayRegion(h, 0, &rc, nullptr, 1); }},
      {"SetRotateAngle", [&] { return d.SetRotateAngle(h, 90); }},
      {"Refresh", [&] { return d.Refresh(h), -1; }},
      {"CloseStream", [&] { return d.CloseStream(h), -1; }},
      {"CloseFile", [&] { return d.CloseFile(h), -1; }},
      {"SetDecodeCallback", [&] { return d.SetDecodeCallback(h, nullptr, nullptr), -1; }},
      {"SetDrawCallback", [&] { return d.SetDrawCallback(h, nullptr, nullptr), -1; }},
  };
  for (void* handle : {h, static_cast<void*>(nullptr), reinterpret_cast<void*>(300)}) {
    h = handle;
    for (const Entry& e : entries) {
      d.SetVolume(h, 1);  // error 8 first, so that 3 is seen being set
      ASSERT_EQ(8, d.GetLastError(nullptr));
      const int r = e.call();
      if (r != -1) {
        EXPECT_EQ(0, r) << e.name;
      }
      EXPECT_EQ(3, d.GetLastError(nullptr)) << e.name << " handle " << handle;
    }
  }
  d.DestroyHandle(reinterpret_cast<void*>(1));
}

TEST_P(PluginTest, ArgumentChecksAndRecordFiles) {
  LOAD_PLUGIN(d, GetParam());
  // Opening on a handle never created.
  EXPECT_EQ(0, d.OpenStream(reinterpret_cast<void*>(5), nullptr, 0));
  EXPECT_EQ(3, d.GetLastError(nullptr));
  int w;
  EXPECT_EQ(0, d.GetPictureSize(reinterpret_cast<void*>(5), nullptr, &w));
  EXPECT_EQ(2, d.GetLastError(nullptr));
  EXPECT_EQ(0, d.GetDuration(reinterpret_cast<void*>(5), nullptr));
  EXPECT_EQ(2, d.GetLastError(nullptr));  // left as it was
  EXPECT_EQ(0, d.Snap(reinterpret_cast<void*>(5), nullptr));
  EXPECT_EQ(2, d.GetLastError(nullptr));
  uint32_t vol;
  EXPECT_EQ(0, d.GetVolume(reinterpret_cast<void*>(5), &vol));
  EXPECT_EQ(8, d.GetLastError(nullptr));
  EXPECT_EQ(0, d.SetFileEndMsg(reinterpret_cast<void*>(5), nullptr, 0));
  EXPECT_EQ(1, d.SetBuffer(reinterpret_cast<void*>(5), 10));

  MDecode_Info info;
  EXPECT_EQ(0, d.GetLibraryInfo(nullptr));
  ASSERT_EQ(1, d.GetLibraryInfo(&info));
  EXPECT_STREQ("1.0", info.version);
  EXPECT_STREQ("ZW", info.maker);
  EXPECT_STREQ("H264", info.codec);

  vyx::testing::TempDir dir;
  void* rec = d.OpenRecord(dir.file("r.bin").c_str());
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(1, d.WriteRecordProp(rec, nullptr, 10, 0));
  EXPECT_EQ(1, d.WriteRecordProp(rec, reinterpret_cast<const uint8_t*>("HEAD"), 4, 0));
  EXPECT_EQ(1, d.WriteRecordData(rec, reinterpret_cast<const uint8_t*>("body"), 4, 32));
  EXPECT_EQ(0, d.WriteRecordData(rec, nullptr, 4, 32));
  d.CloseRecord(rec);
  EXPECT_EQ("HEADbody", vyx::testing::ReadFileText(dir.file("r.bin")));
  EXPECT_EQ(nullptr, d.OpenRecord(dir.file("no/such/folder/r.bin").c_str()));

  // With smoothing off, a type nothing decodes is refused (H.264 plug-in);
  // the HEVC plug-in answers 1 whenever there is a player.
  void* h = d.CreateHandle();
  ASSERT_EQ(1, d.OpenStream(h, nullptr, 0));
  EXPECT_EQ(GetParam() == 98 ? 0 : 1, d.InputData(h, reinterpret_cast<const uint8_t*>("data"), 4, 25, 0, 0));
  EXPECT_EQ(GetParam() == 98 ? 0 : 1, d.InputData(h, nullptr, 4, 32, 0, 0));
  // A missing rectangle: refused with error 2 (the HEVC plug-in has no region to set).
  d.SetVolume(h, 0);
  EXPECT_EQ(GetParam() == 99 ? 1 : 0, d.SetDisplayRegion(h, 0, nullptr, nullptr, 0));
  EXPECT_EQ(GetParam() == 99 ? 8 : 2, d.GetLastError(nullptr));
  EXPECT_EQ(1, d.GetPictureSize(h, &w, &w));
  EXPECT_EQ(0, w);
  EXPECT_EQ(0.0, d.GetPos(h));
  EXPECT_EQ(1, d.SetPos(h, 0.5));
  d.DestroyHandle(h);
}

TEST(Decoder98, PiecesOfH264GiveFfmpegsPicturesAndCount) {
  if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP();
  LOAD_PLUGIN(d, 98);
  struct Case {
    std::vector<ClipSpec> segments;  // concatenated: a resolution change when sizes differ
  };
  ClipSpec p352{"h264", 352, 288, 25, false};
  ClipSpec b352{"h264", 352, 288, 25, true};
  ClipSpec b1080{"h264", 1920, 1080, 6, true};
  b1080.pattern = "testsrc2";
  ClipSpec b640{"h264", 640, 360, 10, true};
  const Case cases[] = {{{p352}}, {{b352}}, {{b1080}}, {{b352, b640}}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    std::vector<uint8_t> stream;
    std::vector<std::string> want;
    int wantCount = 0;
    for (const ClipSpec& s : c.segments) {
      const std::string path = vyx::testing::MakeClip(s);
      ASSERT_FALSE(path.empty());
      auto bytes = vyx::testing::ReadFileBytes(path);
      stream.insert(stream.end(), bytes.begin(), bytes.end());
      auto md5s = vyx::testing::FrameMd5s(path);
      want.insert(want.end(), md5s.begin(), md5s.end());
      wantCount += vyx::testing::ProbeFrameCount(path);
    }
    void* h = d.CreateHandle();
    ASSERT_EQ(1, d.OpenStream(h, nullptr, 0));
    Collector col;
    d.SetDecodeCallback(h, &Collector::Callback, &col);
    feedInPieces(d, h, stream, seed++);
    d.Stop(h);  // end of stream: the decoder gives what it still holds
    EXPECT_EQ(static_cast<size_t>(wantCount), col.count());
    EXPECT_EQ(want, col.md5s);
    for (const MDecode_Picture& p : col.records) {
      EXPECT_EQ(3, p.type);
      EXPECT_EQ(p.width * p.height * 3 / 2, p.size);
    }
    if (!col.handles.empty()) {
      EXPECT_EQ(h, col.handles[0]);
    }
    d.DestroyHandle(h);
  }
}

TEST(Decoder99, HevcUnitsGiveFfmpegsPicturesAndCount) {
  if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP();
  LOAD_PLUGIN(d, 99);
  for (bool bframes : {false, true}) {
    ClipSpec spec{"hevc", 352, 288, 20, bframes};
    const std::string path = vyx::testing::MakeClip(spec);
    ASSERT_FALSE(path.empty());
    const auto units = AccessUnits(path);
    ASSERT_FALSE(units.empty());
    const auto want = vyx::testing::RawFrames(path, "-sws_flags bilinear -pix_fmt bgra");
    const size_t frameBytes = 352 * 288 * 4;
    vyx::MemoryWindow wnd(352, 288, true);
    void* h = d.CreateHandle();
    ASSERT_EQ(1, d.OpenStream(h, nullptr, 0));
    Collector col;
    col.keepPictures = true;
    d.SetDecodeCallback(h, &Collector::Callback, &col);
    d.SetVideoWnd(h, wnd.hwnd());
    for (const auto& u : units) EXPECT_EQ(1, d.InputData(h, u.data(), static_cast<uint32_t>(u.size()), 32, 0, 0));
    d.Stop(h);
    ASSERT_EQ(static_cast<size_t>(vyx::testing::ProbeFrameCount(path)), col.count());
    ASSERT_EQ(want.size(), col.count() * frameBytes);
    for (size_t f = 0; f < col.count(); ++f) {
      EXPECT_EQ(2, col.records[f].type);
      EXPECT_EQ(352 * 4, col.records[f].size);
      long diff = 0;
      int worst = 0;
      for (size_t i = 0; i < frameBytes; ++i) {
        const int dlt = std::abs(int(col.pictures[f][i]) - int(want[f * frameBytes + i]));
        diff += dlt;
        worst = std::max(worst, dlt);
      }
      EXPECT_LT(double(diff) / frameBytes, 1.0) << "frame " << f;
      EXPECT_LE(worst, 8) << "frame " << f;
    }
    EXPECT_GT(wnd.presentCount(), 0);
    d.DestroyHandle(h);
  }
}

namespace {

// A file player opened on a clip, with a collector on its decode callback.
struct FilePlay {
  MDecodePlugin& d;
  void* h = nullptr;
  Collector col;
  FilePlay(MDecodePlugin& plugin, const std::string& path) : d(plugin) {
    h = d.CreateHandle();
    ok = d.OpenFile(h, path.c_str()) == 1;
    if (ok) d.SetDecodeCallback(h, &Collector::Callback, &col);
  }
  ~FilePlay() {
    if (h) d.DestroyHandle(h);
  }
  bool ok = false;
};

}  // namespace

TEST_P(PluginTest, FilePlayerReadsOnlyTheVideoOfAnMp4) {
  LOAD_PLUGIN(d, GetParam());
  ClipSpec spec{GetParam() == 98 ? "h264" : "hevc", 352, 288, 25, true};
  spec.container = "mp4";
  spec.withAudio = true;
  const std::string path = vyx::testing::MakeClip(spec);
  ASSERT_FALSE(path.empty());
  const size_t want = static_cast<size_t>(vyx::testing::ProbeFrameCount(path));
  vyx::testing::FakeClock clock;  // before the player, which ends first
  FilePlay fp(d, path);
  ASSERT_TRUE(fp.ok);
  double len = 0;
  ASSERT_EQ(1, d.GetDuration(fp.h, &len));
  EXPECT_NEAR(1.0, len, 0.1);  // seconds
  ASSERT_EQ(1, d.SetScale(fp.h, 8.0));
  ASSERT_EQ(1, d.Play(fp.h));
  ASSERT_TRUE(fp.col.waitFor(want));
  // The reader goes on past the end, a paced wait each round: a few more
  // rounds bring no further picture.
  const size_t waits = clock.WaitCount();
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return clock.WaitCount() >= waits + 3; }));
  EXPECT_EQ(want, fp.col.count());
  if (GetParam() == 98) {
    EXPECT_EQ(vyx::testing::FrameMd5s(path), fp.col.md5s);
  }
  EXPECT_NEAR(1.0, d.GetPos(fp.h), 0.05);
}

TEST(Decoder98, FilePlayerPacesPacketsBySpeed) {
  if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP();
  LOAD_PLUGIN(d, 98);
  const std::string path = vyx::testing::MakeClip(ClipSpec{"h264", 176, 144, 60, false});
  vyx::testing::FakeClock clock;  // before the player, which ends first
  clock.Hold(true);
  FilePlay fp(d, path);
  ASSERT_TRUE(fp.ok);
  struct Case {
    double speed;
    int64_t waitUs;
  };
  // 0 and below are refused and leave the speed as it was.
  EXPECT_EQ(0, d.SetScale(fp.h, 0.0));
  EXPECT_EQ(0, d.SetScale(fp.h, -1.0));
  double sp = 0;
  d.GetScale(fp.h, &sp);
  EXPECT_EQ(1.0, sp);
  ASSERT_EQ(1, d.Play(fp.h));
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return clock.Blocked() == 1; }));
  for (const Case& k : {Case{2.0, 20000}, Case{1.0, 40000}, Case{0.5, 80000}}) {
    SCOPED_TRACE(k.speed);
    d.SetScale(fp.h, k.speed);
    // The wait asked before the change ends; each packet after it waits 40 ms / speed.
    ASSERT_TRUE(clock.Step());
    clock.Clear();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(clock.Step());
    EXPECT_EQ(clock.PacingWaits(), std::vector<int64_t>(5, k.waitUs));
  }
}

TEST(Decoder98, FileStopThenPlayStartsAgainFromTheBeginningAtNormalSpeed) {
  if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP();
  LOAD_PLUGIN(d, 98);
  const std::string path = vyx::testing::MakeClip(ClipSpec{"h264", 176, 144, 60, false});
  const auto md5s = vyx::testing::FrameMd5s(path);
  vyx::testing::FakeClock clock;  // before the player, which ends first
  FilePlay fp(d, path);
  ASSERT_TRUE(fp.ok);
  d.SetScale(fp.h, 4.0);
  d.Play(fp.h);
  ASSERT_TRUE(fp.col.waitFor(10));
  EXPECT_GT(d.GetPos(fp.h), 0.0);
  d.Stop(fp.h);
  EXPECT_EQ(0.0, d.GetPos(fp.h));
  double sp = 0;
  d.GetScale(fp.h, &sp);
  EXPECT_EQ(1.0, sp);
  fp.col.clear();
  // From here on the reader reads one packet per released wait.
  clock.Hold(true);
  d.Play(fp.h);
  d.Play(fp.h);  // a second play starts no second reader
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return clock.Blocked() == 1; }));
  while (fp.col.count() < 3) ASSERT_TRUE(clock.Step());
  EXPECT_EQ(md5s[0], fp.col.md5s[0]);
  EXPECT_EQ(md5s[1], fp.col.md5s[1]);
  // Pause holds the reader; resuming goes on where it was. The pause ends
  // the held wait, and the reader reads nothing until resumed: one wait
  // more after the resume, one packet read.
  const size_t waits = clock.PacingWaits().size();
  d.Pause(fp.h, 1);
  const size_t held = fp.col.count();
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return clock.Blocked() == 0; }));
  d.Pause(fp.h, 0);
  ASSERT_TRUE(vyx::testing::WaitUntil([&] { return clock.Blocked() == 1; }));
  EXPECT_EQ(waits + 1, clock.PacingWaits().size());
  while (fp.col.count() < held + 2) ASSERT_TRUE(clock.Step());
  EXPECT_EQ(md5s[held], fp.col.md5s[held]);
  clock.Hold(false);
  // Seeking half-way goes on from about the middle.
  ASSERT_EQ(1, d.SetPos(fp.h, 0.5));
  EXPECT_NEAR(0.5, d.GetPos(fp.h), 0.1);
}

TEST_P(PluginTest, DestroyingOrClosingAPlayingFilePlayerStopsItsReader) {
  LOAD_PLUGIN(d, GetParam());
  const std::string path = vyx::testing::MakeClip(ClipSpec{GetParam() == 98 ? "h264" : "hevc", 176, 144, 60, false});
  const size_t frames = static_cast<size_t>(vyx::testing::ProbeFrameCount(path));
  for (bool destroy : {true, false}) {
    // Held, the reader is in the middle of the clip, in its wait, when it ends.
    vyx::testing::FakeClock clock;  // before the players, which end first
    clock.Hold(true);
    FilePlay fp(d, path);
    ASSERT_TRUE(fp.ok);
    d.SetScale(fp.h, 8.0);
    d.Play(fp.h);
    ASSERT_TRUE(vyx::testing::WaitUntil([&] { return clock.Blocked() == 1; }));
    while (fp.col.count() < 3) ASSERT_TRUE(clock.Step());
    if (destroy) {
      d.DestroyHandle(fp.h);
      fp.h = nullptr;
    } else {
      d.CloseFile(fp.h);
    }
    const size_t after = fp.col.count();
    EXPECT_LT(after, frames);
    clock.Hold(false);
    // Another player reading the whole clip meanwhile proves time went on
    // while the closed one stayed silent.
    FilePlay other(d, path);
    ASSERT_TRUE(other.ok);
    d.Play(other.h);
    ASSERT_TRUE(other.col.waitFor(frames));
    EXPECT_EQ(after, fp.col.count());
  }
}

TEST_P(PluginTest, OpenFileFailuresGiveError12) {
  LOAD_PLUGIN(d, GetParam());
  vyx::testing::TempDir dir;
  void* h = d.CreateHandle();
  EXPECT_EQ(0, d.OpenFile(h, dir.file("missing.mp4").c_str()));
  EXPECT_EQ(12, d.GetLastError(nullptr));
  vyx::testing::WriteFileText(dir.file("junk.mp4"), "not a media file at all");
  EXPECT_EQ(0, d.OpenFile(h, dir.file("junk.mp4").c_str()));
  EXPECT_EQ(12, d.GetLastError(nullptr));
  // The slot stays usable.
  EXPECT_EQ(1, d.OpenStream(h, nullptr, 0));
  // Opening again on a slot that holds a player replaces it.
  EXPECT_EQ(1, d.OpenStream(h, nullptr, 0));
  d.DestroyHandle(h);
}

TEST(Decoder98, SmoothingHeaderMovesDecodingToThePacingThread) {
  if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP();
  LOAD_PLUGIN(d, 98);
  const std::string path = vyx::testing::MakeClip(ClipSpec{"h264", 176, 144, 10, false});
  const auto units = AccessUnits(path);
  uint8_t header[4];
  for (int32_t value : {100, 101}) {
    header[0] = static_cast<uint8_t>(value);
    header[1] = header[2] = header[3] = 0;
    void* h = d.CreateHandle();
    ASSERT_EQ(1, d.OpenStream(h, header, 4));
    Collector col;
    std::thread::id decodedOn;
    d.SetDecodeCallback(h, &Collector::Callback, &col);
    d.Play(h);
    uint64_t ts = 1700000000000ull;
    for (const auto& u : units) {
      EXPECT_EQ(1, d.InputData(h, u.data(), static_cast<uint32_t>(u.size()), 32, ts, 0));
      ts += 40;
    }
    // Type 25 is queued too (and dropped after pacing) when smoothing is on.
    EXPECT_EQ(value == 100 ? 1 : 0, d.InputData(h, header, 4, 25, ts, 0));
    if (value == 100) {
      // Decoded on the pacing thread: all but the unit the parser holds back
      // come out before the stop. (A stop drains the decoder; it must come
      // after the pacing thread has handed the units on.)
      EXPECT_TRUE(col.waitFor(9));
      d.Stop(h);
      EXPECT_GE(col.count(), 9u);
    } else {
      d.Stop(h);
      EXPECT_EQ(10u, col.count());  // decoded on this thread, the header not fed
    }
    d.DestroyHandle(h);
  }
}

TEST_P(PluginTest, OffersTheOpusDecoderFunctions) {
  LOAD_PLUGIN(d, GetParam());
  const std::string own = "Decoder_" + std::to_string(GetParam()) + ".so";
  EXPECT_EQ(std::vector<std::string>{}, vyx::testing::ExportProblems(d.lib, vyx::testing::OpusDecoderNames(), own));
  using Create = void* (*)(int32_t, int, int*);
  using Ctl = int (*)(void*, int, ...);
  using Decode = int (*)(void*, const unsigned char*, int32_t, int16_t*, int, int);
  using Destroy = void (*)(void*);
  using Version = const char* (*)();
  auto create = reinterpret_cast<Create>(dlsym(d.lib, "opus_decoder_create"));
  auto ctl = reinterpret_cast<Ctl>(dlsym(d.lib, "opus_decoder_ctl"));
  auto decode = reinterpret_cast<Decode>(dlsym(d.lib, "opus_decode"));
  auto destroy = reinterpret_cast<Destroy>(dlsym(d.lib, "opus_decoder_destroy"));
  auto version = reinterpret_cast<Version>(dlsym(d.lib, "opus_get_version_string"));
  ASSERT_TRUE(create && ctl && decode && destroy && version);
  EXPECT_NE(nullptr, std::strstr(version(), "libopus"));
  int err = -1;
  void* dec = create(8000, 1, &err);
  ASSERT_NE(nullptr, dec);
  EXPECT_EQ(0, err);
  int32_t rate = 0;
  EXPECT_EQ(0, ctl(dec, 4029 /* OPUS_GET_SAMPLE_RATE */, &rate));
  EXPECT_EQ(8000, rate);
  int16_t pcm[160];
  EXPECT_EQ(160, decode(dec, nullptr, 0, pcm, 160, 0));  // a lost packet is concealed
  destroy(dec);
}

namespace {
struct Reentrant {
  MDecodePlugin* d;
  std::atomic<int> calls{0};
  static void Callback(void* h, MDecode_Picture*, void* user) {
    auto* r = static_cast<Reentrant*>(user);
    ++r->calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int w, hh;
    r->d->GetPictureSize(h, &w, &hh);  // an entry point from inside the callback
  }
};
}  // namespace

TEST(Decoder98, DestroyingAHandleWhileItsCallbackCallsAnEntryDoesNotHang) {
  if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP();
  LOAD_PLUGIN(d, 98);
  const std::string path = vyx::testing::MakeClip(ClipSpec{"h264", 176, 144, 60, false});
  Reentrant r;
  r.d = &d;
  for (int round = 0; round < 5; ++round) {
    void* h = d.CreateHandle();
    ASSERT_EQ(1, d.OpenFile(h, path.c_str()));
    d.SetDecodeCallback(h, &Reentrant::Callback, &r);
    d.SetScale(h, 8.0);
    d.Play(h);
    ASSERT_TRUE(vyx::testing::WaitUntil([&] { return r.calls >= 2 * (round + 1); }));
    d.DestroyHandle(h);
  }
}
