// The adapters end to end: clips made by ffmpeg decoded by the SDK stand-ins,
// pictures and drawing reaching the caller's callbacks and window, snapshots,
// file play to its end.
#include <gtest/gtest.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "plugins/vendoradapters/tests/adapters.h"
#include "platform/base/fileutil.h"
#include "platform/gdi/dc.h"
#include "platform/window/window.h"
#include "testing/video/videoclips.h"
#include "testing/fakeclock.h"

namespace {

using vyx::testing::WaitUntil;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFrames = 12;

vyx::testing::ClipSpec Clip(const std::string& container = "") {
  vyx::testing::ClipSpec spec;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.frames = kFrames;
  spec.container = container;
  return spec;
}

struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::vector<MDecode_Picture> pictures;
  std::vector<void*> handles;
  bool firstPictureIsI420 = false;
  int draws = 0;
  HWND drawWnd = nullptr;
  void* drawHandle = nullptr;

  static void OnPicture(void* h, MDecode_Picture* pic, void* user) {
    auto* s = static_cast<Seen*>(user);
    std::lock_guard<std::mutex> lk(s->m);
    if (s->pictures.empty()) {
      // A grey test pattern has its chroma planes right after the luma plane.
      s->firstPictureIsI420 = pic->size == pic->width * pic->height * 3 / 2;
    }
    s->pictures.push_back(*pic);
    s->handles.push_back(h);
    s->cv.notify_all();
  }
  static void OnDraw(void* h, HDC dc, HWND wnd, void* user) {
    auto* s = static_cast<Seen*>(user);
    dc->fillRect(RECT{0, 0, 8, 8}, RGB(255, 0, 0));
    std::lock_guard<std::mutex> lk(s->m);
    ++s->draws;
    s->drawWnd = wnd;
    s->drawHandle = h;
  }
  bool waitFor(size_t n, int ms = vyx::testing::kWaitBoundMs) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return pictures.size() >= n; });
  }
};

}  // namespace

class AdapterDecode : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    if (!vyx::testing::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed";
    a_ = &Adapter::get(GetParam());
    ASSERT_TRUE(a_->ok()) << GetParam().path << ": " << dlerror();
    a_->sdk->failing.clear();
    a_->sdk->reportedImageSize = 0;
  }
  Adapter* a_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(All, AdapterDecode, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(AdapterDecode, StreamPicturesReachTheCallbacksAndTheWindow) {
  const Build& b = GetParam();
  const std::vector<uint8_t> es = vyx::testing::ClipBytes(Clip());
  ASSERT_FALSE(es.empty());
  vyx::MemoryWindow wnd(80, 60);
  Seen seen;
  void* h = a_->CreateHandle();
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(1, a_->OpenStream(h, nullptr, 0));
  ASSERT_EQ(1, a_->SetVideoWnd(h, wnd.hwnd()));
  a_->SetDecodeCallback(h, Seen::OnPicture, &seen);
  a_->SetDrawCallback(h, Seen::OnDraw, &seen);
  ASSERT_EQ(1, a_->Play(h));
  for (size_t at = 0; at < es.size(); at += 4096) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(4096, es.size() - at));
    ASSERT_EQ(1, a_->InputData(h, es.data() + at, n, 32, 0, 0));
  }
  // The parser hands on a picture when the next one starts: all but the last.
  ASSERT_TRUE(seen.waitFor(kFrames - 1));
  {
    std::lock_guard<std::mutex> lk(seen.m);
    const MDecode_Picture& pic = seen.pictures.front();
    EXPECT_EQ(kWidth, pic.width);
    EXPECT_EQ(kHeight, pic.height);
    EXPECT_EQ(MDECODE_PICTURE_YUV420, pic.type);
    EXPECT_TRUE(seen.firstPictureIsI420);
    EXPECT_EQ(h, seen.handles.front());
  }
  int w = 0, hh = 0;
  EXPECT_EQ(1, a_->GetPictureSize(h, &w, &hh));
  EXPECT_EQ(kWidth, w);
  EXPECT_EQ(kHeight, hh);

  // Pictures are shown scaled to the window, with what the draw callback drew.
  // Each picture handed on is shown once; with the last one shown the SDK
  // thread has nothing more to show until more data comes.
  ASSERT_TRUE(WaitUntil([&] { return wnd.presentCount() >= kFrames - 1; }));
  ASSERT_EQ(kFrames - 1, wnd.presentCount());
  const vyx::Picture shown = wnd.lastPicture();
  EXPECT_EQ(80, shown.width);
  EXPECT_EQ(60, shown.height);
  // A refresh shows the last picture again.
  const int presents = wnd.presentCount();
  a_->Refresh(h);
  EXPECT_EQ(presents + 1, wnd.presentCount());
  EXPECT_EQ(shown.pixels, wnd.lastPicture().pixels);
  std::lock_guard<std::mutex> lk(seen.m);
  if (b.sdk == Sdk::Dvr) {
    EXPECT_EQ(0, seen.draws);  // the SDK has no draw hook
  } else {
    EXPECT_GE(seen.draws, kFrames - 1);
    EXPECT_EQ(wnd.hwnd(), seen.drawWnd);
    EXPECT_EQ(h, seen.drawHandle);
    EXPECT_EQ(0xFFFF0000u, shown.pixel(2, 2));
  }
  a_->Stop(h);
  a_->CloseStream(h);
  a_->DestroyHandle(h);
}

TEST_P(AdapterDecode, SnapshotsAndTheirFailures) {
  const Build& b = GetParam();
  const std::vector<uint8_t> es = vyx::testing::ClipBytes(Clip());
  ASSERT_FALSE(es.empty());
  vyx::testing::TempDir dir;
  void* h = a_->CreateHandle();
  ASSERT_EQ(1, a_->OpenStream(h, nullptr, 0));
  const std::string before = dir.file("before.bmp");
  EXPECT_EQ(0, a_->Snap(h, before.c_str()));  // nothing decoded yet
  EXPECT_FALSE(vyx::FileExists(before));
  EXPECT_EQ(0, a_->Snap(h, nullptr));
  ASSERT_EQ(1, a_->Play(h));
  Seen seen;
  a_->SetDecodeCallback(h, Seen::OnPicture, &seen);
  for (size_t at = 0; at < es.size(); at += 4096)
    a_->InputData(h, es.data() + at, static_cast<uint32_t>(std::min<size_t>(4096, es.size() - at)), 32, 0, 0);
  ASSERT_TRUE(seen.waitFor(2));

  const std::string bmp = dir.file("snap.bmp");
  ASSERT_EQ(1, a_->Snap(h, bmp.c_str()));
  const std::vector<uint8_t> bytes = vyx::testing::ReadFileBytes(bmp);
  ASSERT_GT(bytes.size(), 54u);
  EXPECT_EQ('B', bytes[0]);
  EXPECT_EQ('M', bytes[1]);
  EXPECT_EQ(54u + kWidth * kHeight * 4, bytes.size());

  // Only a lower-case "bmp" extension selects BMP; the others ask for JPEG.
  const std::string upper = dir.file("snap.BMP");
  if (b.sdk == Sdk::Dvr) {
    EXPECT_EQ(0, a_->Snap(h, upper.c_str()));
  } else {
    ASSERT_EQ(1, a_->Snap(h, upper.c_str()));
    const std::vector<uint8_t> jpeg = vyx::testing::ReadFileBytes(upper);
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(0xFF, jpeg[0]);
    EXPECT_EQ(0xD8, jpeg[1]);
  }

  // A file that cannot be written is a failure.
  EXPECT_EQ(0, a_->Snap(h, dir.file("missing/folder/x.bmp").c_str()));
  // An SDK that reports more bytes than the buffer holds gets no file.
  a_->sdk->reportedImageSize = 64u << 20;
  const std::string lie = dir.file("lie.bmp");
  EXPECT_EQ(0, a_->Snap(h, lie.c_str()));
  EXPECT_FALSE(vyx::FileExists(lie));
  a_->sdk->reportedImageSize = 0;
  a_->Stop(h);
  a_->CloseStream(h);
  a_->DestroyHandle(h);
}

TEST_P(AdapterDecode, FilePlaysToItsEndAndPostsTheEndMessage) {
  const std::string path = vyx::testing::MakeClip(Clip("mp4"));
  ASSERT_FALSE(path.empty());
  vyx::MemoryWindow wnd(64, 48, true);
  Seen seen;
  void* h = a_->CreateHandle();
  ASSERT_EQ(1, a_->OpenFile(h, path.c_str()));
  double duration = 0;
  ASSERT_EQ(1, a_->GetDuration(h, &duration));
  EXPECT_EQ(0.0, duration);  // 12 pictures at 25 per second round to 0 seconds
  EXPECT_EQ(1, a_->SetVideoWnd(h, wnd.hwnd()));
  a_->SetDecodeCallback(h, Seen::OnPicture, &seen);
  ASSERT_EQ(1, a_->SetFileEndMsg(h, wnd.hwnd(), WM_USER + 7));
  ASSERT_EQ(1, a_->SetScale(h, 8.0));
  ASSERT_EQ(1, a_->Play(h));
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& m : wnd.postedMessages())
      if (m.msg == WM_USER + 7) return true;
    return false;
  }));
  EXPECT_EQ(static_cast<size_t>(kFrames), seen.pictures.size());
  EXPECT_EQ(1.0, a_->GetPos(h));
  EXPECT_EQ(8.0, a_->sdk->speed(PortOf(h)));
  // Back to the start: every picture comes again.
  ASSERT_EQ(1, a_->SetPos(h, 0.0));
  ASSERT_TRUE(seen.waitFor(2 * kFrames));
  a_->Stop(h);
  a_->CloseFile(h);
  a_->DestroyHandle(h);
}

TEST_P(AdapterDecode, TheSdkLibraryComesFromThePluginsOwnFolder) {
  const Build& b = GetParam();
  link_map* map = nullptr;
  ASSERT_EQ(0, dlinfo(a_->lib, RTLD_DI_LINKMAP, &map));
  const std::string sdkName = b.sdk == Sdk::PlayCtrl ? "libPlayCtrl.so"
                              : b.sdk == Sdk::Dhplay ? "libdhplay.so"
                                                     : "libDVRPlayerSDK.so";
  while (map->l_prev) map = map->l_prev;
  std::string found;
  for (link_map* m = map; m; m = m->l_next)
    if (std::string(m->l_name).find(sdkName) != std::string::npos) found = m->l_name;
  // Builds that share an SDK share its library once it is loaded (one name,
  // one module): the first build loaded found it beside itself.
  ASSERT_FALSE(found.empty());
  EXPECT_NE(std::string::npos, found.find("/Decoder_11")) << found;
  EXPECT_EQ(std::string::npos, found.find("outside")) << found;
}

// A full stream buffer refuses data; the adapter reports the refusal and the
// SDK's error number. The buffer size is the one each build gives the SDK.
TEST_P(AdapterDecode, AFullStreamBufferRefusesData) {
  const Build& b = GetParam();
  void* h = a_->CreateHandle();
  ASSERT_EQ(1, a_->OpenStream(h, nullptr, 0));
  std::vector<unsigned char> block(64 * 1024, 0);
  size_t accepted = 0;
  while (a_->InputData(h, block.data(), static_cast<uint32_t>(block.size()), 32, 0, 0) == 1) {
    accepted += block.size();
    ASSERT_LE(accepted, b.streamBuffer);
  }
  EXPECT_GT(accepted + block.size(), b.streamBuffer);
  EXPECT_EQ(3, a_->GetLastError(h));  // the stand-ins' "buffer full"
  // A buffer reset empties the SDK's buffer in the builds that pass it on.
  const bool resets = b.secondBuild || b.sdk == Sdk::Dhplay;
  EXPECT_EQ(1, a_->ResetBuffer(h));
  EXPECT_EQ(resets ? 0u : accepted, a_->sdk->bufferedBytes(PortOf(h)));
  a_->CloseStream(h);
  a_->DestroyHandle(h);
}

// The SDKs' frame types become the interface's picture types.
TEST_P(AdapterDecode, FrameTypesAreTranslated) {
  const Build& b = GetParam();
  const std::vector<uint8_t> es = vyx::testing::ClipBytes(Clip());
  ASSERT_FALSE(es.empty());
  struct Case {
    int32_t sdkType;  // 0: as decoded (planar YUV 4:2:0, type 3)
    int32_t expected;
  };
  const std::vector<Case> cases = b.sdk == Sdk::Dvr
                                      ? std::vector<Case>{{0, MDECODE_PICTURE_YUV420}, {7, MDECODE_PICTURE_OTHER}}
                                      : std::vector<Case>{{0, MDECODE_PICTURE_YUV420},
                                                          {7, MDECODE_PICTURE_BGRA},
                                                          {5, MDECODE_PICTURE_OTHER}};
  for (const Case& c : cases) {
    a_->sdk->reportedFrameType = c.sdkType;
    Seen seen;
    void* h = a_->CreateHandle();
    ASSERT_EQ(1, a_->OpenStream(h, nullptr, 0));
    a_->SetDecodeCallback(h, Seen::OnPicture, &seen);
    ASSERT_EQ(1, a_->Play(h));
    ASSERT_EQ(1, a_->InputData(h, es.data(), static_cast<uint32_t>(es.size()), 32, 0, 0));
    EXPECT_TRUE(seen.waitFor(1));
    a_->Stop(h);
    a_->CloseStream(h);
    a_->DestroyHandle(h);
    std::lock_guard<std::mutex> lk(seen.m);
    ASSERT_FALSE(seen.pictures.empty());
    EXPECT_EQ(c.expected, seen.pictures.front().type) << "SDK type " << c.sdkType;
  }
  a_->sdk->reportedFrameType = 0;
}

TEST_P(AdapterDecode, APausedFileHandsOnNoPictures) {
  const std::string path = vyx::testing::MakeClip(Clip("mp4"));
  ASSERT_FALSE(path.empty());
  Seen seen;
  void* h = a_->CreateHandle();
  ASSERT_EQ(1, a_->OpenFile(h, path.c_str()));
  a_->SetDecodeCallback(h, Seen::OnPicture, &seen);
  ASSERT_EQ(1, a_->Play(h));
  ASSERT_TRUE(seen.waitFor(2));
  ASSERT_EQ(1, a_->Pause(h, 1));
  // A picture being paced may still come; once the SDK's reader rests for
  // the pause, none does until play resumes.
  ASSERT_TRUE(WaitUntil([&] { return a_->sdk->pauseRests(PortOf(h)) >= 1; }));
  size_t paused = 0;
  {
    std::lock_guard<std::mutex> lk(seen.m);
    paused = seen.pictures.size();
  }
  EXPECT_LT(paused, static_cast<size_t>(kFrames));
  ASSERT_EQ(1, a_->Pause(h, 0));
  EXPECT_TRUE(seen.waitFor(kFrames));
  {
    std::lock_guard<std::mutex> lk(seen.m);
    EXPECT_EQ(static_cast<size_t>(kFrames), seen.pictures.size()) << "each picture handed on once";
  }
  a_->Stop(h);
  a_->CloseFile(h);
  a_->DestroyHandle(h);
}

// A decode callback that stops or closes its own channel is refused by the
// SDK (it would wait for itself, or free the decoder it runs in); the caller's
// own thread then stops and closes it.
TEST_P(AdapterDecode, ACallbackCannotStopItsOwnChannel) {
  const std::vector<uint8_t> es = vyx::testing::ClipBytes(Clip());
  ASSERT_FALSE(es.empty());
  struct Reentry {
    Adapter* a;
    void* h;
    std::atomic<int> stop{-1};
    std::atomic<int> calls{0};
    static void OnPicture(void* h, MDecode_Picture*, void* user) {
      auto* r = static_cast<Reentry*>(user);
      if (r->calls++ == 0) {
        r->stop = r->a->Stop(h);
        r->a->CloseStream(h);
      }
    }
  };
  void* h = a_->CreateHandle();
  Reentry r{a_, h};
  ASSERT_EQ(1, a_->OpenStream(h, nullptr, 0));
  a_->SetDecodeCallback(h, Reentry::OnPicture, &r);
  ASSERT_EQ(1, a_->Play(h));
  ASSERT_EQ(1, a_->InputData(h, es.data(), static_cast<uint32_t>(es.size()), 32, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return r.calls.load() >= kFrames - 1; }));
  EXPECT_EQ(0, r.stop.load());
  EXPECT_EQ(1, a_->Stop(h));
  a_->CloseStream(h);
  EXPECT_EQ(1, a_->OpenStream(h, nullptr, 0));  // closed by the caller's thread
  a_->CloseStream(h);
  a_->DestroyHandle(h);
}

namespace {
// Whether a thread of this process sleeps (is blocked) now.
bool ThreadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}
}  // namespace

// The host destroys a handle while the SDK's thread is inside its decode
// callback, and the callback then calls entries of the plug-in (its own
// handle's, and a new channel's): the destroy waits for that call without
// holding anything those entries need.
TEST_P(AdapterDecode, DestroyingWhileTheCallbackCallsEntriesDoesNotHang) {
  const std::vector<uint8_t> es = vyx::testing::ClipBytes(Clip());
  ASSERT_FALSE(es.empty());
  struct Held {
    Adapter* a = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, go = false;
    std::atomic<int> answered{0};
    static void OnPicture(void* h, MDecode_Picture*, void* user) {
      auto* s = static_cast<Held*>(user);
      {
        std::unique_lock<std::mutex> lk(s->m);
        if (s->inside) return;  // the first picture only
        s->inside = true;
        s->cv.notify_all();
        s->cv.wait(lk, [&] { return s->go; });
      }
      uint32_t volume = 0;
      s->a->GetVolume(h, &volume);
      double speed = 0;
      s->a->GetScale(h, &speed);
      int w = 0, hh = 0;
      s->a->GetPictureSize(h, &w, &hh);
      if (void* other = s->a->CreateHandle()) s->a->DestroyHandle(other);
      ++s->answered;
    }
  } held;
  held.a = a_;
  void* h = a_->CreateHandle();
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(1, a_->OpenStream(h, nullptr, 0));
  a_->SetDecodeCallback(h, Held::OnPicture, &held);
  ASSERT_EQ(1, a_->Play(h));
  ASSERT_EQ(1, a_->InputData(h, es.data(), static_cast<uint32_t>(es.size()), 32, 0, 0));
  {
    std::unique_lock<std::mutex> lk(held.m);
    ASSERT_TRUE(
        held.cv.wait_for(lk, std::chrono::milliseconds(vyx::testing::kWaitBoundMs), [&] { return held.inside; }));
  }
  std::atomic<pid_t> destroyer{0};
  std::thread destroy([&] {
    destroyer = static_cast<pid_t>(::syscall(SYS_gettid));
    a_->DestroyHandle(h);
  });
  // The callback goes on once the destroy waits for it.
  EXPECT_TRUE(WaitUntil([&] { return destroyer.load() != 0 && ThreadSleeps(destroyer.load()); }));
  {
    std::lock_guard<std::mutex> lk(held.m);
    held.go = true;
  }
  held.cv.notify_all();
  destroy.join();
  EXPECT_EQ(1, held.answered.load());
}

namespace {
// Checks every picture against the handle of the current round.
struct RoundChecker {
  std::atomic<void*> handle{nullptr};
  std::atomic<bool> destroyed{false};
  std::atomic<int> pictures{0}, wrongHandle{0}, wrongUser{0}, late{0};
  static void OnPicture(void* h, MDecode_Picture*, void* user) {
    auto* self = static_cast<RoundChecker*>(user);
    if (!self) {
      ++g_nullUsers;
      return;
    }
    ++self->pictures;
    if (h != self->handle.load()) ++self->wrongHandle;
    if (self->destroyed.load()) ++self->late;
  }
  static std::atomic<int> g_nullUsers;
};
std::atomic<int> RoundChecker::g_nullUsers{0};
}  // namespace

TEST_P(AdapterDecode, DestroyedWhileTheSdkDeliversTheCallbackSeesOnlyItsOwnHandle) {
  const std::vector<uint8_t> es = vyx::testing::ClipBytes(Clip());
  ASSERT_FALSE(es.empty());
  vyx::MemoryWindow wnd(80, 60);
  RoundChecker check;
  RoundChecker::g_nullUsers = 0;
  for (int round = 0; round < 1000; ++round) {
    void* h = a_->CreateHandle();
    ASSERT_NE(nullptr, h);
    check.handle = h;
    check.destroyed = false;
    const int picturesBefore = check.pictures.load();
    ASSERT_EQ(1, a_->OpenStream(h, nullptr, 0));
    ASSERT_EQ(1, a_->SetVideoWnd(h, wnd.hwnd()));
    a_->SetDecodeCallback(h, RoundChecker::OnPicture, &check);
    ASSERT_EQ(1, a_->Play(h));
    // More of the clip each round, so the end comes at every stage of decoding.
    const bool waitForOne = round % 8 == 0;
    const size_t upTo = waitForOne ? es.size() : std::min(es.size(), 2048 + static_cast<size_t>(round % 40) * 1024);
    for (size_t at = 0; at < upTo; at += 2048) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(2048, upTo - at));
      a_->InputData(h, es.data() + at, n, 32, 0, 0);
    }
    // Every eighth round has the whole clip and ends only once a picture of it has arrived.
    if (waitForOne) {
      ASSERT_TRUE(WaitUntil([&] { return check.pictures.load() > picturesBefore; })) << round;
    }
    a_->DestroyHandle(h);
    check.destroyed = true;
  }
  EXPECT_GT(check.pictures.load(), 0);
  EXPECT_EQ(0, check.wrongHandle.load());
  EXPECT_EQ(0, RoundChecker::g_nullUsers.load());
  EXPECT_EQ(0, check.late.load());
}
