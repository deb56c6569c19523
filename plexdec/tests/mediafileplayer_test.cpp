// The media file player with the recording test plug-ins (tags 98 and 110)
// and a memory window.
#include "plexdec/tests/playerfixture.h"

#include <cerrno>

#include "plexdec/mediafile.h"
#include "testing/fakeclock.h"

TEST_F(MediaFilePlayerTest, StreamModeFeedsEveryUnitAtTheRecordedPace) {
  vyx::testing::FakeClock clock;     // arrival times are the clock's
  const int64_t t0 = 1700000000000;  // millisecond part 0: the first frame is not delayed
  nvm::FileSpec spec;
  spec.chunks.push_back(MakeChunk(32, nvm::Pattern(24, 5), t0));
  for (int i = 0; i < 12; ++i) {
    spec.chunks.push_back(MakeChunk(33 + (i % 4), nvm::Pattern(100 + i, static_cast<uint8_t>(i)), t0 + 40 * i));
    spec.chunks.push_back(MakeChunk(8, nvm::Pattern(160), t0 + 40 * i + 1));
  }
  spec.chunks.push_back(MakeChunk(80, nvm::BoxPayload(0, 1, 2, 3, 4), t0 + 500));
  std::string path = Write("s.nvm", spec);
  vyx::MemoryWindow wnd(704, 576, true);

  ASSERT_EQ(player_.OpenFile(path.c_str()), 1);
  EXPECT_TRUE(player_.IsOpen());
  EXPECT_EQ(player_.GetDecoderTag(), 98);
  auto opened = stream_.named("OpenStream");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].length, 24) << "the stream header opens the stream";
  EXPECT_EQ(opened[0].head[0], 5);
  ASSERT_EQ(stream_.named("SetPlayMode").size(), 1u);
  EXPECT_EQ(stream_.named("SetPlayMode")[0].type, 0);
  double duration = 0;
  ASSERT_EQ(player_.GetDuration(&duration), 1);
  EXPECT_EQ(duration, 440.0);

  player_.SetVideoWnd(wnd.hwnd());
  player_.SetFileEndMsg(wnd.hwnd(), kFileEnd);
  ASSERT_EQ(player_.Play(), 1);
  EXPECT_TRUE(player_.IsPlaying());
  ASSERT_TRUE(WaitUntil([&] { return Posted(wnd, kFileEnd); }, 5000));
  EXPECT_DOUBLE_EQ(player_.GetPos(), 1.0);

  auto inputs = stream_.named("InputData");
  ASSERT_EQ(inputs.size(), 24u) << "every video and audio unit, never the box";
  std::vector<int64_t> videoArrivals;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const nvm::Chunk& c = spec.chunks[i + 1];
    EXPECT_EQ(inputs[i].type, c.type);
    EXPECT_EQ(inputs[i].length, static_cast<int64_t>(c.payload.size()));
    EXPECT_EQ(static_cast<int64_t>(inputs[i].timestamp), c.timestamp);
    EXPECT_EQ(0, std::memcmp(inputs[i].head, c.payload.data(), 16));
    if (c.type >= 33) videoArrivals.push_back(inputs[i].arrivalUs);
  }
  // Each video unit is followed by the wait for its own distance from the one
  // before, so the first (millisecond part 0, paced against 0) is followed at once.
  ASSERT_EQ(videoArrivals.size(), 12u);
  EXPECT_EQ(videoArrivals[1], videoArrivals[0]);
  for (size_t i = 2; i < videoArrivals.size(); ++i) EXPECT_EQ(videoArrivals[i] - videoArrivals[i - 1], 40000) << i;
  auto posted = wnd.postedMessages();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted[0].wp, reinterpret_cast<WPARAM>(inputs[0].handle)) << "wParam is the plug-in handle";

  ASSERT_EQ(player_.Stop(), 1);
  EXPECT_EQ(player_.GetState(), 0);
  EXPECT_LT(player_.GetPos(), 0.5) << "stop rewinds";
  player_.CloseFile();
  EXPECT_FALSE(player_.IsOpen());
  EXPECT_EQ(stream_.named("CloseStream").size(), 1u);
  EXPECT_EQ(stream_.named("DestroyHandle").size(), 1u);
}

TEST_F(MediaFilePlayerTest, PacingUsesTheMillisecondPartsAndTheSpeed) {
  vyx::testing::FakeClock clock;
  struct Case {
    const char* what;
    std::vector<int64_t> stamps;
    bool seekFirst;  // SetPos(0) takes the first chunk's time as the last one
    double speed;
    // Expected arrival gaps: a unit is handed on, then the feeder waits for
    // its distance from the unit before.
    std::vector<int> gapsMs;
  } cases[] = {
      {"40 ms at speed 1", {5000, 5040, 5080, 5120}, true, 1.0, {0, 40, 40}},
      {"40 ms at speed 2", {5000, 5040, 5080, 5120}, true, 2.0, {0, 20, 20}},
      {"1990 to 2010 is 20 ms", {1950, 1990, 2010, 2050}, true, 1.0, {0, 40, 20}},
      {"the first chunk is paced against 0", {1000000000450, 1000000000490}, false, 1.0, {450}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stream_.reset();
    nvm::FileSpec spec;
    for (int64_t ts : c.stamps) spec.chunks.push_back(MakeChunk(33, nvm::Pattern(64), ts));
    std::string path = Write("p.nvm", spec);
    ASSERT_EQ(player_.OpenFile(path.c_str()), 1);
    if (c.seekFirst) {
      ASSERT_EQ(player_.SetPos(0.0), 1);
    }
    if (c.speed != 1.0) {
      ASSERT_EQ(player_.SetScale(c.speed), 1);
    }
    ASSERT_EQ(player_.Play(), 1);
    ASSERT_TRUE(WaitUntil([&] { return stream_.named("InputData").size() == c.stamps.size(); }, 5000));
    auto inputs = stream_.named("InputData");
    for (size_t i = 0; i < c.gapsMs.size(); ++i) {
      EXPECT_EQ(inputs[i + 1].arrivalUs - inputs[i].arrivalUs, c.gapsMs[i] * 1000) << "gap " << i;
    }
    player_.CloseFile();
  }
}

TEST_F(MediaFilePlayerTest, TimeSpentBetweenFramesDoesNotAddUp) {
  // 200 frames 5 ms apart with audio between them: the last frame is due
  // 995 ms after the first. Waits measured afresh per frame would fall
  // behind by every oversleep; here each wait lasts 3 ms longer than asked.
  vyx::testing::FakeClock clock;
  clock.SetSkewUs(3000);
  const int64_t t0 = 1700000000000;
  nvm::FileSpec spec;
  for (int i = 0; i < 200; ++i) {
    spec.chunks.push_back(MakeChunk(33, nvm::Pattern(2000), t0 + 5 * i));
    spec.chunks.push_back(MakeChunk(8, nvm::Pattern(160), t0 + 5 * i + 2));
    spec.chunks.push_back(MakeChunk(1, nvm::Pattern(160), t0 + 5 * i + 3));
  }
  ASSERT_EQ(player_.OpenFile(Write("drift.nvm", spec).c_str()), 1);
  ASSERT_EQ(player_.Play(), 1);
  ASSERT_TRUE(WaitUntil([&] { return stream_.named("InputData").size() == 600; }, 5000));
  std::vector<int64_t> video;
  for (const auto& e : stream_.named("InputData"))
    if (e.type == 33) video.push_back(e.arrivalUs);
  // Frame i arrives when frame i - 1 is due (see above): 1 .. 199 span 990 ms.
  const int64_t span = video.back() - video[1];
  EXPECT_GE(span, 990000);
  EXPECT_LE(span, 990000 + 3000);
}

TEST_F(MediaFilePlayerTest, PauseResumeStopAndSpeedLimits) {
  const int64_t t0 = 1700000000000;
  nvm::FileSpec spec;
  for (int i = 0; i < 40; ++i) spec.chunks.push_back(MakeChunk(33, nvm::Pattern(32), t0 + 20 * i));
  std::string path = Write("pause.nvm", spec);
  ASSERT_EQ(player_.OpenFile(path.c_str()), 1);
  EXPECT_EQ(player_.SetScale(0.1), 0);
  EXPECT_EQ(player_.SetScale(9), 0);
  EXPECT_EQ(player_.GetScale(), 1.0);
  ASSERT_EQ(player_.SetScale(0.125), 1);
  ASSERT_EQ(player_.SetScale(4), 1);
  EXPECT_EQ(player_.GetScale(), 4.0);
  // The feeder's waits are held, so the pause comes in the middle of the
  // file however slow the machine; the pause itself wakes the held wait.
  vyx::testing::FakeClock clock;
  clock.Hold(true);
  // Paused before anything plays: Play still starts it.
  ASSERT_EQ(player_.Pause(1), 1);
  ASSERT_EQ(player_.Play(), 1);
  ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
  while (stream_.named("InputData").size() < 3) ASSERT_TRUE(clock.Step());
  ASSERT_EQ(player_.Pause(1), 1);
  EXPECT_EQ(player_.GetState(), 2);
  ASSERT_TRUE(WaitUntil([&] { return player_.GetPauseRests() == 1; })) << "the feeder rests while paused";
  const size_t paused = stream_.named("InputData").size();
  EXPECT_LT(paused, 40u);
  clock.Hold(false);
  ASSERT_EQ(player_.Play(), 1) << "play resumes a pause";
  EXPECT_EQ(player_.GetState(), 1);
  ASSERT_TRUE(WaitUntil([&] { return stream_.named("InputData").size() == 40; }));
  EXPECT_EQ(player_.GetPauseRests(), 1u);
  const auto fed = stream_.named("InputData");
  for (size_t i = 0; i < fed.size(); ++i)
    EXPECT_EQ(static_cast<int64_t>(fed[i].timestamp), t0 + 20 * static_cast<int64_t>(i))
        << "each unit fed once, in order";
  ASSERT_EQ(player_.Stop(), 1);
  EXPECT_EQ(player_.GetScale(), 1.0);
  stream_.reset();
  ASSERT_EQ(player_.Play(), 1);
  ASSERT_TRUE(WaitUntil([&] { return !stream_.named("InputData").empty(); }, 2000));
  EXPECT_EQ(static_cast<int64_t>(stream_.named("InputData")[0].timestamp), t0) << "played again from the start";
  player_.CloseFile();
  EXPECT_EQ(player_.GetState(), 0);
}

TEST_F(MediaFilePlayerTest, DetectionBoxLandsScaledForAHundredFrames) {
  nvm::FileSpec spec;
  spec.chunks = {MakeChunk(80, nvm::BoxPayload(0, 10, 110, 20, 220), 1000), MakeChunk(33, nvm::Pattern(8), 1000)};
  std::string path = Write("box.nvm", spec);
  vyx::MemoryWindow wnd(704, 576, true);
  ASSERT_EQ(player_.OpenFile(path.c_str()), 1);
  player_.SetVideoWnd(wnd.hwnd());
  player_.SetFileEndMsg(wnd.hwnd(), kFileEnd);
  int userCalls = 0;
  player_.SetDrawCallback([](void*, HDC, HWND, void* user) { ++*static_cast<int*>(user); }, &userCalls);
  ASSERT_EQ(player_.Play(), 1);
  ASSERT_TRUE(WaitUntil([&] { return Posted(wnd, kFileEnd); }, 3000));

  const COLORREF red = RGB(255, 0, 0);
  for (int frame = 1; frame <= 101; ++frame) {
    vyx::Dc dc(704, 576, RGB(0, 0, 0));
    stream_.draw(&dc);
    dc.flush();
    bool expectBox = frame <= 100;
    // The picture rectangle 10,20 - 110,220 of 352 x 288 in a 704 x 576 window.
    EXPECT_EQ(dc.getPixel(20, 40) == red, expectBox) << frame;
    EXPECT_EQ(dc.getPixel(219, 439) == red, expectBox) << frame;
    EXPECT_EQ(dc.getPixel(120, 40) == red, expectBox) << frame;
    EXPECT_NE(dc.getPixel(21, 41), red) << "a frame, not a fill";
    EXPECT_NE(dc.getPixel(220, 440), red);
  }
  EXPECT_EQ(userCalls, 101) << "the user's draw callback follows the overlay";
}

TEST_F(MediaFilePlayerTest, SnapWithoutTextsIsThePlugInsSnap) {
  nvm::FileSpec spec;
  spec.chunks = {MakeChunk(33, nvm::Pattern(8), 1000)};
  ASSERT_EQ(player_.OpenFile(Write("n.nvm", spec).c_str()), 1);
  EXPECT_EQ(player_.Snap("/x/y.bmp"), 1);
  auto snaps = stream_.named("Snap");
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_STREQ(snaps[0].text, "/x/y.bmp");
  RECT r{0, 0, 10, 10};
  player_.SetDisplayRegion(5, &r, nullptr, 1);
  ASSERT_EQ(stream_.named("SetDisplayRegion").size(), 1u);
  EXPECT_EQ(stream_.named("SetDisplayRegion")[0].type, 0) << "region 0 in place of the caller's";
}

TEST_F(MediaFilePlayerTest, OtherTagsPlayATemporaryFileOfRawPayloads) {
  TempDir tmp;
  TempFolderAt tmpdir(tmp.path());

  nvm::FileSpec spec;
  spec.tag = 110;
  std::vector<uint8_t> big = nvm::Pattern(6 * 1024 * 1024 + 3, 1);  // above the first 5 MiB
  spec.chunks = {MakeChunk(32, nvm::Pattern(10, 50), 1),
                 MakeChunk(33, nvm::Pattern(300, 7), 2),
                 MakeChunk(80, nvm::BoxPayload(0, 1, 2, 3, 4), 3),
                 MakeChunk(8, nvm::Pattern(20, 9), 4),
                 MakeChunk(34, big, 5),
                 MakeChunk(25, nvm::Pattern(4, 3), 6)};
  std::string path = Write("v.nvm", spec);
  std::vector<uint8_t> expected;
  for (const auto& c : spec.chunks)
    if (c.type < 80) expected.insert(expected.end(), c.payload.begin(), c.payload.end());

  MediaFilePlayer second;
  second.setDecoderLoader(loader_);
  ASSERT_EQ(player_.OpenFile(path.c_str()), 1);
  ASSERT_EQ(second.OpenFile(path.c_str()), 1);
  auto opens = vendor_.named("OpenFile");
  ASSERT_EQ(opens.size(), 2u);
  std::string first = opens[0].text, other = opens[1].text;
  EXPECT_NE(first, other) << "two opens never share a temporary file";
  EXPECT_EQ(vyx::FolderOf(first), tmp.path() + "/record");
  EXPECT_TRUE(vyx::EndsWithNoCase(first, ".nvm"));
  EXPECT_EQ(vendor_.openedFile(), expected) << "every payload below type 80, the large one whole";
  EXPECT_EQ(vendor_.named("SetPlayMode")[0].type, 1);
  EXPECT_TRUE(player_.IsOpen());
  EXPECT_EQ(player_.GetPos(), 0.25) << "file mode asks the plug-in";

  player_.CloseFile();
  EXPECT_FALSE(vyx::FileExists(first));
  EXPECT_TRUE(vyx::FileExists(other)) << "closing one player leaves the other's file";
  EXPECT_EQ(vendor_.named("CloseFile").size(), 1u);
  second.CloseFile();
  EXPECT_FALSE(vyx::FileExists(other));

  // A name-encoded recording is played under its own name and never deleted.
  std::string encoded = dir_.file("cam-ddd110_1000-4600.mp4");
  ASSERT_TRUE(vyx::testing::WriteFileText(encoded, "vendor bytes"));
  vendor_.reset();
  ASSERT_EQ(player_.OpenFile(encoded.c_str()), 1);
  EXPECT_STREQ(vendor_.named("OpenFile")[0].text, encoded.c_str());
  double duration = 0;
  player_.GetDuration(&duration);
  EXPECT_EQ(duration, 3600000.0);
  player_.CloseFile();
  EXPECT_TRUE(vyx::FileExists(encoded));

  // When the temporary file cannot be made, the open fails.
  std::string notAFolder = tmp.file("plain");
  ASSERT_TRUE(vyx::testing::WriteFileText(notAFolder, "x"));
  setenv("TMPDIR", notAFolder.c_str(), 1);
  EXPECT_EQ(player_.OpenFile(path.c_str()), 0);
  EXPECT_FALSE(player_.IsOpen());
}

// A recording whose reads fail part-way (a disk gone) while its copy for the
// plug-in of another tag is made fails the open: its first part is not
// played as the whole, and no copy is left. Once it reads again, it opens.
TEST_F(MediaFilePlayerTest, AReadErrorWhileCopyingForThePlugInFailsTheOpen) {
  TempDir tmp;
  TempFolderAt tmpdir(tmp.path());
  nvm::FileSpec spec;
  spec.tag = 110;
  spec.chunks = {MakeChunk(33, nvm::Pattern(300, 1), 1), MakeChunk(34, nvm::Pattern(300, 2), 41),
                 MakeChunk(33, nvm::Pattern(300, 3), 81)};
  const std::string path = Write("v.nvm", spec);
  std::vector<uint8_t> expected;
  for (const auto& c : spec.chunks) expected.insert(expected.end(), c.payload.begin(), c.payload.end());

  SetMediaReadFault([&](const std::string& p, uint64_t offset, size_t n) {
    return p == path && offset + n > 740 + 320 + 100 ? EIO : 0;  // inside the second payload
  });
  const int opened = player_.OpenFile(path.c_str());
  SetMediaReadFault(nullptr);
  EXPECT_EQ(opened, 0);
  EXPECT_FALSE(player_.IsOpen());
  EXPECT_TRUE(vendor_.named("OpenFile").empty());
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path() + "/record"));

  ASSERT_EQ(player_.OpenFile(path.c_str()), 1);
  EXPECT_EQ(vendor_.openedFile(), expected);
}

// A file the plug-in refuses fails the open with the plug-in's error and
// leaves nothing open: no plug-in handle, no temporary copy, nothing to play.
// The same kind of file, there and readable, opens.
TEST_F(MediaFilePlayerTest, AFileThePlugInCannotOpenFailsTheOpenAndLeavesNothingOpen) {
  TempDir tmp;
  TempFolderAt tmpdir(tmp.path());
  const std::string present = dir_.file("cam-ddd110_1000-4600.mp4");
  ASSERT_TRUE(vyx::testing::WriteFileText(present, "vendor bytes"));
  nvm::FileSpec onlyBoxes;  // its copy for the plug-in holds no byte
  onlyBoxes.tag = 110;
  onlyBoxes.chunks = {MakeChunk(80, nvm::BoxPayload(0, 1, 2, 3, 4), 1000)};
  struct Case {
    const char* what;
    std::string path;
    int tag;
    int opens;
  } cases[] = {
      {"a recording of tag 110 that is not there", "/nonexistent/cam-ddd110_1000-4600.mp4", 110, 0},
      {"a recording of tag 98 that is not there", "/nonexistent/cam-ddd98_1000-4600.mp4", 98, 0},
      {"a recording of tag 99 that is not there", "/nonexistent/cam-ddd99_1000-4600.mp4", 99, 0},
      {"a .nvm of tag 110 with nothing for the plug-in", Write("boxes.nvm", onlyBoxes), 110, 0},
      {"a recording of tag 110 that is there", present, 110, 1},
  };
  for (const Case& c : cases) {
    Plexdec record;
    ASSERT_TRUE(loader_->find(c.tag, record));
    PluginLog log{record.getLibraryHandle()};
    log.reset();
    EXPECT_EQ(player_.OpenFile(c.path.c_str()), c.opens) << c.what;
    EXPECT_EQ(player_.IsOpen(), c.opens == 1) << c.what;
    const auto opened = log.named("OpenFile");
    ASSERT_EQ(opened.size(), 1u) << c.what;
    if (c.opens) {
      EXPECT_EQ(log.named("DestroyHandle").size(), 0u) << c.what;
      player_.CloseFile();
      EXPECT_TRUE(vyx::FileExists(present)) << "never deleted";
      continue;
    }
    EXPECT_EQ(player_.GetLastError(), c.tag) << c.what << ": the test plug-ins' error is their tag";
    const auto destroyed = log.named("DestroyHandle");
    ASSERT_EQ(destroyed.size(), 1u) << c.what;
    EXPECT_EQ(destroyed[0].handle, opened[0].handle) << c.what;
    EXPECT_EQ(player_.Play(), 0) << c.what;
    EXPECT_EQ(player_.GetState(), 0) << c.what;
    EXPECT_TRUE(log.named("Play").empty()) << c.what;
    EXPECT_FALSE(vyx::FileExists(opened[0].text)) << c.what << ": " << opened[0].text;
    if (vyx::FileExists(tmp.path() + "/record")) {
      EXPECT_TRUE(std::filesystem::is_empty(tmp.path() + "/record")) << c.what;
    }
  }
}

TEST_F(MediaFilePlayerTest, OpenFailures) {
  nvm::FileSpec noChunks;
  nvm::FileSpec unknownTag;
  unknownTag.tag = 55;
  unknownTag.chunks = {MakeChunk(33, nvm::Pattern(8), 1)};
  std::vector<uint8_t> tooShort(739, 0);
  ASSERT_TRUE(vyx::testing::WriteFileBytes(dir_.file("short.nvm"), tooShort));
  noChunks.withTail = false;
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing file", dir_.file("missing.nvm")},
      {"shorter than a header", dir_.file("short.nvm")},
      {"no plug-in for the tag", Write("unknown.nvm", unknownTag)},
      {"no chunk to stream", Write("empty.nvm", noChunks)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(player_.OpenFile(c.path.c_str()), 0) << c.what;
    EXPECT_FALSE(player_.IsOpen()) << c.what;
  }
  MediaFilePlayer noLoader;
  nvm::FileSpec ok;
  ok.chunks = {MakeChunk(33, nvm::Pattern(8), 1)};
  EXPECT_EQ(noLoader.OpenFile(Write("ok.nvm", ok).c_str()), 0);
  EXPECT_EQ(noLoader.Play(), 0);
}

// A stream header's length is checked against the bytes the file holds before
// the player grows its buffer for it: a short file claiming a huge chunk takes
// no more than the first buffer, a real large header still opens.
TEST_F(MediaFilePlayerTest, ChunkLengthsAreCheckedBeforeTheBufferGrows) {
  constexpr size_t kMiB = 1024 * 1024;
  struct Case {
    const char* what;
    size_t payload;
    std::optional<int32_t> lengthField;
    int opens;
    size_t mostBytes;
  } cases[] = {
      {"784 bytes claiming a 2 GiB stream header", 24, INT32_MAX, 0, 2 * kMiB},
      {"a real 3 MiB stream header", 3 * kMiB, std::nullopt, 1, 3 * kMiB + 64 * 1024},
  };
  for (const Case& c : cases) {
    nvm::FileSpec spec;
    spec.withTail = false;
    spec.chunks.push_back(MakeChunk(32, nvm::Pattern(c.payload), 0));
    spec.chunks.back().lengthField = c.lengthField;
    std::string path = Write("claim.nvm", spec);
    if (c.lengthField) {
      EXPECT_EQ(std::filesystem::file_size(path), 784u);
    }
    MediaFilePlayer player;
    player.setDecoderLoader(loader_);
    EXPECT_EQ(player.OpenFile(path.c_str()), c.opens) << c.what;
    EXPECT_GE(player.GetBufferBytes(), c.opens ? c.payload : 0) << c.what;
    EXPECT_LE(player.GetBufferBytes(), c.mostBytes) << c.what;
    player.CloseFile();
  }
}

// With nothing open, whether never opened or after an open that failed, the
// calls that would play, pause, seek or change the speed are refused and
// leave the player as it was: stopped, not paused, at speed 1.
TEST_F(MediaFilePlayerTest, WithNothingOpenPlayCallsAreRefusedAndChangeNothing) {
  const std::string missingRecording = "/nonexistent/cam-ddd110_1000-4600.mp4";  // the plug-in refuses it
  struct Setup {
    const char* what;
    std::string path;  // empty: never opened
  } setups[] = {
      {"never opened", ""},
      {"after a file that is not there", dir_.file("missing.nvm")},
      {"after a file the plug-in refused", missingRecording},
  };
  struct Call {
    const char* what;
    int (*call)(MediaFilePlayer&);
    int result;
  } calls[] = {
      {"Pause(1)", [](MediaFilePlayer& p) { return p.Pause(1); }, 0},
      {"Pause(0)", [](MediaFilePlayer& p) { return p.Pause(0); }, 0},
      {"Play", [](MediaFilePlayer& p) { return p.Play(); }, 0},
      {"SetPos", [](MediaFilePlayer& p) { return p.SetPos(0.5); }, 0},
      {"SetScale", [](MediaFilePlayer& p) { return p.SetScale(2.0); }, 0},
      {"Stop", [](MediaFilePlayer& p) { return p.Stop(); }, 1},  // nothing to stop: already stopped
  };
  for (const Setup& s : setups) {
    MediaFilePlayer player;
    player.setDecoderLoader(loader_);
    if (!s.path.empty()) {
      ASSERT_EQ(player.OpenFile(s.path.c_str()), 0) << s.what;
    }
    stream_.reset();
    vendor_.reset();
    for (const Call& c : calls) {
      EXPECT_EQ(c.call(player), c.result) << s.what << ": " << c.what;
      EXPECT_EQ(player.GetState(), 0) << s.what << ": " << c.what;
      EXPECT_FALSE(player.IsPlaying()) << s.what << ": " << c.what;
      EXPECT_EQ(player.GetScale(), 1.0) << s.what << ": " << c.what;
      EXPECT_FALSE(player.IsOpen()) << s.what << ": " << c.what;
    }
    EXPECT_TRUE(stream_.events().empty()) << s.what << ": no plug-in is asked";
    EXPECT_TRUE(vendor_.events().empty()) << s.what << ": no plug-in is asked";
  }
}

// A player destroyed from inside its own draw callback: the destructor
// returns at once, the callback finishes on a live player, and the feeder and
// the plug-in's handle are stopped, closed and released once it returned.
TEST_F(MediaFilePlayerTest, APlayerDestroyedFromItsOwnCallbackIsReleasedOnceTheCallbackReturned) {
  const int64_t t0 = 1700000000000;
  nvm::FileSpec spec;
  for (int i = 0; i < 40; ++i) spec.chunks.push_back(MakeChunk(33, nvm::Pattern(32), t0 + 20 * i));
  const std::string path = Write("destroyed.nvm", spec);
  vyx::testing::FakeClock clock;
  clock.Hold(true);  // the feeder runs and waits between units until it is stopped

  struct User {
    MediaFilePlayer* player = nullptr;
    int draws = 0;
  } user;
  user.player = new MediaFilePlayer;
  user.player->setDecoderLoader(loader_);
  ASSERT_EQ(user.player->OpenFile(path.c_str()), 1);
  user.player->SetDrawCallback(
      [](void*, HDC, HWND, void* u) {
        auto* self = static_cast<User*>(u);
        ++self->draws;
        delete self->player;
        self->player = nullptr;
      },
      &user);
  ASSERT_EQ(user.player->Play(), 1);
  ASSERT_TRUE(WaitUntil([&] { return clock.Blocked() == 1; }));
  void* handle = stream_.named("Play").at(0).handle;

  vyx::Dc dc(64, 64, RGB(0, 0, 0));
  stream_.draw(&dc);
  EXPECT_EQ(user.draws, 1);
  EXPECT_EQ(user.player, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return !stream_.named("DestroyHandle").empty(); }, 5000))
      << "the plug-in's handle is released";

  std::vector<std::string> ending;
  bool fedAfterTheEnd = false;
  for (const auto& e : stream_.events()) {
    if (e.handle != handle) continue;
    const std::string name = e.name;
    if (name == "CloseStream" || name == "DestroyHandle") ending.push_back(name);
    else if (name == "InputData" && !ending.empty()) fedAfterTheEnd = true;
  }
  EXPECT_EQ(ending, (std::vector<std::string>{"CloseStream", "DestroyHandle"}));
  EXPECT_FALSE(fedAfterTheEnd) << "the feeder ended before the stream was closed";
  // The plug-in would otherwise keep calling into the released player.
  Plexdec record;
  ASSERT_TRUE(loader_->find(98, record));
  record.SetDrawCallback(handle, nullptr, nullptr);
}
