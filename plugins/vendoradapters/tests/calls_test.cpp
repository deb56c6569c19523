// The adapters' calls into their SDKs, read from the SDK libraries' call logs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/vendoradapters/adapter.h"
#include "plugins/vendoradapters/tests/adapters.h"
#include "platform/window/window.h"
#include "testing/fakeclock.h"

using Lines = std::vector<std::string>;

namespace {

// Port numbers appear in the SDK call logs as plain decimals, so each expected line is built by
// joining this text into the call's shape: port 7 gives "PLAYER_Stop(7)".
std::string P(int32_t port) { return std::to_string(port); }

// What one stream session makes the SDK do (see StreamSessionCalls).
Lines ExpectedStreamSession(const Build& b, int32_t port) {
  const std::string p = P(port);
  switch (b.sdk) {
    case Sdk::PlayCtrl: {
      // Two SetStreamOpenMode entries, 1 then 0, come before the open. The buffer size in the open
      // call comes from the build table, so Decoder_110d expects 2097152 where the other two
      // PlayCtrl builds expect 5242880.
      Lines l = {"PlayM4_SetStreamOpenMode(" + p + ", 1)", "PlayM4_SetStreamOpenMode(" + p + ", 0)",
                 "PlayM4_OpenStream(" + p + ", ptr, 4, " + std::to_string(b.streamBuffer) + ")",
                 "PlayM4_SetDisplayBuf(" + p + ", 6)"};
      // Only the PlayCtrl builds marked secondBuild log a source-buffer reset. It lands right
      // after SetDisplayBuf, where the session calls ResetBuffer.
      if (b.secondBuild) l.push_back("PlayM4_ResetSourceBuffer(" + p + ")");
      // The remaining lines follow the session's order one for one. Destroy then adds a second
      // Stop and the release of the port that CreateHandle requested from the SDK.
      Lines rest = {"PlayM4_InputData(" + p + ", ptr, 100)",
                    "PlayM4_Play(" + p + ", ptr)",
                    "PlayM4_Pause(" + p + ", 1)",
                    "PlayM4_RefreshPlay(" + p + ")",
                    "PlayM4_PlaySoundShare(" + p + ")",
                    "PlayM4_StopSoundShare(" + p + ")",
                    "PlayM4_SetVolume(" + p + ", 4660)",
                    "PlayM4_GetVolume(" + p + ")",
                    "PlayM4_SetFileEndMsg(" + p + ", ptr, 1025)",
                    "PlayM4_SetDisplayRegion(" + p + ", 3, ptr, ptr, 1)",
                    "PlayM4_GetLastError(" + p + ")",
                    "PlayM4_Stop(" + p + ")",
                    "PlayM4_CloseStream(" + p + ")",
                    "PlayM4_Stop(" + p + ")",  // destroy: the worker ends before the record is cleared
                    "PlayM4_FreePort(" + p + ")"};
      l.insert(l.end(), rest.begin(), rest.end());
      return l;
    }
    case Sdk::Dhplay: {
      // Decoder_111's first build opens with a NULL header of length 0 and its own 921600 buffer,
      // whatever header the session passes. The second build passes the 4-byte header through with
      // 2097152.
      const std::string open = b.secondBuild ? "dhplay_ord_17(" + p + ", ptr, 4, 2097152)"
                                             : "dhplay_ord_17(" + p + ", NULL, 0, 921600)";
      return {"dhplay_ord_34(" + p + ", 1)",
              "dhplay_ord_34(" + p + ", 0)",
              open,
              "dhplay_ord_53(" + p + ", 6)",
              "dhplay_ord_50(" + p + ")",
              "dhplay_ord_18(" + p + ", ptr, 100)",
              "dhplay_ord_5(" + p + ", ptr)",
              "dhplay_ord_7(" + p + ", 1)",
              "dhplay_ord_38(" + p + ")",
              "dhplay_ord_42(" + p + ")",
              "dhplay_ord_43(" + p + ")",
              "dhplay_ord_14(" + p + ", 4660)",
              "dhplay_ord_47(" + p + ")",
              "dhplay_ord_13(" + p + ", ptr, 1025)",
              "dhplay_ord_70(" + p + ", 3, ptr, ptr, 1)",
              "dhplay_ord_37(" + p + ")",
              "dhplay_ord_6(" + p + ")",
              "dhplay_ord_19(" + p + ")",
              "dhplay_ord_6(" + p + ")",
              "dhplay_ord_112(" + p + ")"};
    }
    // Decoder_112 logs fewer lines. SetPlayMode, SetDisplayMode and ResetBuffer return 1 without
    // an SDK call, and SetVideoWnd and GetVolume are answered from the adapter's record.
    // SetDisplayRegion returns 0 at once, and StopSound and GetLastError carry no port.
    // DestroyHandle adds nothing: CloseStream already marked the record closed, and the speed
    // never left 1.0.
    case Sdk::Dvr:
      // "same" marks the InputData call that receives the caller's buffer pointer twice, as
      // MDecode_InputData passes bytes for both arguments.
      return {"PLAYER_OpenStream(" + p + ", ptr, 4, 2097152)",
              "PLAYER_SetDisplayBufTime(" + p + ", 6)",
              "PLAYER_InputData(" + p + ", ptr, same, 100)",
              "PLAYER_Play(" + p + ", ptr)",
              "PLAYER_Pause(" + p + ", 1)",
              "PLAYER_RefreshPlay(" + p + ")",
              "PLAYER_PlaySound(" + p + ")",
              "PLAYER_StopSound()",
              "PLAYER_SetVolume(" + p + ", 4660)",
              "PLAYER_SetFileEndMsg(" + p + ", ptr, 1025)",
              "PLAYER_GetLastError()",
              "PLAYER_Stop(" + p + ")",
              "PLAYER_CloseStream(" + p + ")"};
  }
  // Reached only by a value outside the enum, since all three cases return above.
  return {};
}

// On the two port-allocating SDKs, creating a handle logs one port request. Decoder_112 hands out
// records from its own table and logs nothing.
std::string GetPortCall(Sdk sdk) { return sdk == Sdk::PlayCtrl ? "PlayM4_GetPort(ptr)" : "dhplay_ord_111(ptr)"; }

}  // namespace

// Each test runs once per entry of kBuilds. The loaded library and its fake SDK persist across
// tests, so SetUp resets the injected failures and the reported image size. The call log is
// cleared by each test where its measurement begins.
class AdapterCalls : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    a_ = &Adapter::get(GetParam());
    // ok() also fails when any entry or VendorSdkControl was not found, in which case dlerror may
    // say nothing useful.
    ASSERT_TRUE(a_->ok()) << GetParam().path << ": " << dlerror();
    a_->sdk->failing.clear();
    a_->sdk->reportedImageSize = 0;
  }
  Adapter* a_ = nullptr;
};

// Instances are named by build, e.g. All/AdapterCalls.StreamSessionCalls/Decoder_112.
INSTANTIATE_TEST_SUITE_P(All, AdapterCalls, ::testing::ValuesIn(kBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(AdapterCalls, ExportsAndLibraryInfo) {
  const Build& b = GetParam();
  // A build exports MDecode_SetRotateAngle exactly when the table marks it rotate.
  EXPECT_EQ(b.rotate, a_->SetRotateAngle != nullptr);
  EXPECT_EQ(nullptr, dlsym(a_->lib, "MDecode_GetColor"));
  EXPECT_EQ(nullptr, dlsym(a_->lib, "MDecode_SetColor"));
  MDecode_Info info;
  // Filling with 'x' makes the string checks fail unless GetLibraryInfo writes terminated strings
  // into each field checked.
  std::memset(&info, 'x', sizeof info);
  ASSERT_EQ(1, a_->GetLibraryInfo(&info));
  EXPECT_STREQ("1.0", info.version);
  EXPECT_STREQ("ZW", info.maker);
  // Decoder_112 supplies "TVT" through vadapt::LibraryInfo.
  EXPECT_STREQ(b.sdk == Sdk::PlayCtrl ? "HK" : b.sdk == Sdk::Dhplay ? "Dahua" : "TVT", info.codec);
  EXPECT_EQ(0, a_->GetLibraryInfo(nullptr));
}

TEST_P(AdapterCalls, StreamSessionCalls) {
  const Build& b = GetParam();
  // The in-memory window supplies the HWND passed to SetVideoWnd and SetFileEndMsg. Window handles
  // appear in the logs only as "ptr".
  vyx::MemoryWindow wnd(64, 48, true);
  a_->sdk->clearCalls();
  void* h = a_->CreateHandle();
  ASSERT_NE(nullptr, h);
  const int32_t port = PortOf(h);
  Lines expected;
  // Only PlayCtrl and Dhplay request a port when a handle is created.
  if (b.sdk != Sdk::Dvr) expected.push_back(GetPortCall(b.sdk));
  EXPECT_EQ(expected, a_->sdk->calls());
  a_->sdk->clearCalls();

  // Only the header's pointer and its length 4 reach the logs, never its bytes.
  const unsigned char header[4] = {100, 0, 0, 0};
  std::vector<unsigned char> data(100, 0);
  RECT rc{0, 0, 16, 16};
  uint32_t volume = 0;
  EXPECT_EQ(1, a_->SetPlayMode(h, 1));
  EXPECT_EQ(1, a_->SetPlayMode(h, 5));
  EXPECT_EQ(1, a_->SetDisplayMode(h, 1));
  EXPECT_EQ(1, a_->OpenStream(h, header, 4));
  EXPECT_EQ(1, a_->SetVideoWnd(h, wnd.hwnd()));
  EXPECT_EQ(1, a_->SetBuffer(h, 6));
  EXPECT_EQ(1, a_->ResetBuffer(h));
  // The trailing InputData arguments (32, the timestamp, 0) appear in no log line. Only the
  // pointer and the length 100 do.
  EXPECT_EQ(1, a_->InputData(h, data.data(), 100, 32, 1234567, 0));
  EXPECT_EQ(1, a_->Play(h));
  EXPECT_EQ(1, a_->Pause(h, 1));
  a_->Refresh(h);  // nothing decoded: the SDK says no, which Refresh does not report
  EXPECT_EQ(1, a_->OpenSound(h));
  EXPECT_EQ(1, a_->CloseSound(h));
  // 0x1234 is the 4660 the expected SetVolume lines carry.
  EXPECT_EQ(1, a_->SetVolume(h, 0x1234));
  // Decoder_112 answers from the value its SetVolume stored. The other SDKs log a GetVolume call.
  EXPECT_EQ(1, a_->GetVolume(h, &volume));
  EXPECT_EQ(0x1234u, volume);
  EXPECT_EQ(1, a_->SetFileEndMsg(h, wnd.hwnd(), WM_USER + 1));
  // Decoder_112's SetDisplayRegion always returns 0 without a call, while the other SDKs accept
  // the region.
  EXPECT_EQ(b.sdk == Sdk::Dvr ? 0 : 1, a_->SetDisplayRegion(h, 3, &rc, wnd.hwnd(), 1));
  // The error code itself is not checked, only that the call was logged.
  a_->GetLastError(h);
  EXPECT_EQ(1, a_->Stop(h));
  a_->CloseStream(h);
  a_->DestroyHandle(h);
  EXPECT_EQ(ExpectedStreamSession(b, port), a_->sdk->calls());
}

TEST_P(AdapterCalls, FileSessionCallsAndSpeedSteps) {
  const Build& b = GetParam();
  void* h = a_->CreateHandle();
  ASSERT_NE(nullptr, h);
  const std::string p = P(PortOf(h));
  a_->sdk->clearCalls();
  // The path does not exist, so OpenFile fails. The file entries that follow still reach the SDK
  // with this port, as the expected lines show.
  EXPECT_EQ(0, a_->OpenFile(h, "/nonexistent/clip.mp4"));
  double d = -1, s = 0;
  // GetDuration returns 1 without an open file, and d receives the SDK's file time, checked below
  // as 0.
  EXPECT_EQ(1, a_->GetDuration(h, &d));
  EXPECT_EQ(0, a_->GetDuration(h, nullptr));
  a_->GetPos(h);
  a_->SetPos(h, 0.25);
  EXPECT_EQ(1, a_->SetScale(h, 3.0));  // 1 -> 2 -> 4
  // GetScale reports the speed reached by whole steps, not the 3.0 asked for.
  EXPECT_EQ(1, a_->GetScale(h, &s));
  EXPECT_EQ(4.0, s);
  EXPECT_EQ(1, a_->SetScale(h, 0.5));  // 4 -> 2 -> 1 -> 0.5
  EXPECT_EQ(1, a_->SetScale(h, 0.5));  // already there: no call
  // 17.0 and 0.06 both return 0 with no step logged, and the speed stays at 0.5.
  EXPECT_EQ(0, a_->SetScale(h, 17.0));
  EXPECT_EQ(0, a_->SetScale(h, 0.06));
  a_->GetScale(h, &s);
  EXPECT_EQ(0.5, s);
  a_->CloseFile(h);

  Lines expected;
  // These are the speed-up and slow-down call names per SDK. Decoder_112's slow step is
  // PLAYER_BackFast, matching the lambdas its SetScale passes to setScale.
  auto fast = [&] {
    return b.sdk == Sdk::PlayCtrl ? "PlayM4_Fast(" + p + ")"
           : b.sdk == Sdk::Dhplay ? "dhplay_ord_8(" + p + ")"
                                  : "PLAYER_Fast(" + p + ")";
  };
  auto slow = [&] {
    return b.sdk == Sdk::PlayCtrl ? "PlayM4_Slow(" + p + ")"
           : b.sdk == Sdk::Dhplay ? "dhplay_ord_9(" + p + ")"
                                  : "PLAYER_BackFast(" + p + ")";
  };
  switch (b.sdk) {
    case Sdk::PlayCtrl:
      expected = {"PlayM4_OpenFile(" + p + ", ptr)", "PlayM4_GetFileTime(" + p + ")", "PlayM4_GetPlayPos(" + p + ")",
                  "PlayM4_SetPlayPos(" + p + ", 0.25)"};
      break;
    case Sdk::Dhplay:
      expected = {"dhplay_ord_3(" + p + ", ptr)", "dhplay_ord_21(" + p + ")", "dhplay_ord_12(" + p + ")",
                  "dhplay_ord_11(" + p + ", 0.25)"};
      break;
    case Sdk::Dvr:
      expected = {"PLAYER_OpenFile(" + p + ", ptr)", "PLAYER_GetFileTime(" + p + ")", "PLAYER_GetPlayPos(" + p + ")",
                  "PLAYER_SetPlayPos(" + p + ", 0.25)"};
      break;
  }
  // Two fast steps take 1 to 4 and three slow steps take 4 to 0.5. The repeated 0.5 and the two
  // refused values add nothing.
  for (const std::string& l : {fast(), fast(), slow(), slow(), slow()}) expected.push_back(l);
  expected.push_back(b.sdk == Sdk::PlayCtrl ? "PlayM4_CloseFile(" + p + ")"
                     : b.sdk == Sdk::Dhplay ? "dhplay_ord_4(" + p + ")"
                                            : "PLAYER_CloseFile(" + p + ")");
  EXPECT_EQ(expected, a_->sdk->calls());
  // d was -1 before GetDuration, so 0.0 shows the SDK's file time was written.
  EXPECT_EQ(0.0, d);

  // A step the SDK refuses ends the change with 0; the speed kept is the one reached.
  a_->sdk->failing = b.sdk == Sdk::PlayCtrl ? "PlayM4_Fast;" : b.sdk == Sdk::Dhplay ? "dhplay_ord_8;" : "PLAYER_Fast;";
  // Going from 0.5 to 2.0 needs a fast step first. Its refusal returns 0, and GetScale below still
  // shows 0.5.
  EXPECT_EQ(0, a_->SetScale(h, 2.0));
  a_->sdk->failing.clear();
  a_->GetScale(h, &s);
  EXPECT_EQ(0.5, s);
  // Returning to 1.0 leaves DestroyHandle no speed to restore.
  EXPECT_EQ(1, a_->SetScale(h, 1.0));
  a_->DestroyHandle(h);
}

TEST_P(AdapterCalls, InvalidHandlesReachNoSdkCallWhereTheHandleIsChecked) {
  const Build& b = GetParam();
  // These are the first handle values past each adapter's table: 500, 501, and Decoder_112's
  // kRecords of 256.
  const int32_t limit = b.sdk == Sdk::PlayCtrl ? 500 : b.sdk == Sdk::Dhplay ? 501 : 256;
  double s = 0;
  // The last value's low 32 bits are 1, so a handle truncated before its check would pass as port
  // 1.
  for (void* h : {H(0), H(-1), H(limit), H((intptr_t{1} << 32) + 1)}) {
    a_->sdk->clearCalls();
    EXPECT_EQ(0, a_->Play(h));
    EXPECT_EQ(0, a_->SetVideoWnd(h, nullptr));
    EXPECT_EQ(0, a_->SetScale(h, 2.0));
    EXPECT_EQ(0, a_->GetScale(h, &s));
    a_->SetDecodeCallback(h, nullptr, nullptr);
    a_->SetDrawCallback(h, nullptr, nullptr);
    a_->DestroyHandle(h);
    // Decoder_112's SetPlayMode returns 1 without looking at the handle, so the check only applies
    // to the other SDKs.
    if (b.sdk != Sdk::Dvr) {
      EXPECT_EQ(0, a_->SetPlayMode(h, 1));
    }
    EXPECT_EQ(Lines{}, a_->sdk->calls()) << reinterpret_cast<intptr_t>(h);
  }
  // Passed-on entries give the SDK a port it refuses, never a truncated one.
  a_->Stop(H((intptr_t{1} << 32) + 1));
  const Lines calls = a_->sdk->calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_NE(std::string::npos, calls[0].find("(-1)")) << calls[0];
  // A valid handle without a record is still valid: GetScale answers 1.0 only for handles in range.
  void* h = a_->CreateHandle();
  EXPECT_EQ(1, a_->GetScale(h, &s));
  EXPECT_EQ(1.0, s);
  // A null out-pointer still returns 0 for a valid handle.
  EXPECT_EQ(0, a_->GetScale(h, nullptr));
  a_->DestroyHandle(h);
}

TEST_P(AdapterCalls, InitAndUninit) {
  const Build& b = GetParam();
  a_->sdk->clearCalls();
  // The adapter was already initialised when first loaded, so Init here starts from a torn-down
  // library.
  a_->Uninit();
  EXPECT_EQ(1, a_->Init());
  Lines got = a_->sdk->calls();
  switch (b.sdk) {
    case Sdk::PlayCtrl:
      ASSERT_EQ(4u, got.size());
      // The released port's number depends on earlier tests, so only the function name is
      // compared.
      EXPECT_EQ("PlayM4_FreePort", got[0].substr(0, got[0].find('(')));
      EXPECT_EQ((Lines{"PlayM4_RealeseDDraw()", "PlayM4_InitDDraw(NULL)", "PlayM4_GetPort(ptr)"}),
                Lines(got.begin() + 1, got.end()));
      break;
    case Sdk::Dhplay:
      ASSERT_EQ(4u, got.size());
      EXPECT_EQ("dhplay_ord_112", got[0].substr(0, got[0].find('(')));
      EXPECT_EQ((Lines{"dhplay_ord_2()", "dhplay_ord_1(NULL)", "dhplay_ord_111(ptr)"}),
                Lines(got.begin() + 1, got.end()));
      break;
    // Decoder_112 releases only its own record on Uninit, so the SDK sees just its uninit and
    // init.
    case Sdk::Dvr: EXPECT_EQ((Lines{"PLAYER_UnInitialize()", "PLAYER_Initialize()"}), got); break;
  }

  // When the display cannot start, only Decoder_110's first build still takes a port.
  a_->Uninit();
  // The log is cleared after Uninit, so the count below holds only what the failing Init logs.
  a_->sdk->clearCalls();
  a_->sdk->failing = b.sdk == Sdk::PlayCtrl ? "PlayM4_InitDDraw;"
                     : b.sdk == Sdk::Dhplay ? "dhplay_ord_1;"
                                            : "PLAYER_Initialize;";
  EXPECT_EQ(0, a_->Init());
  a_->sdk->failing.clear();
  // PlayCtrl's first build logs two calls here, and every other build logs one.
  const bool takesPort = b.sdk == Sdk::PlayCtrl && !b.secondBuild;
  EXPECT_EQ(takesPort ? 2u : 1u, a_->sdk->calls().size());
  a_->Uninit();
  // A clean Init leaves the shared adapter initialised for later tests.
  EXPECT_EQ(1, a_->Init());
}

TEST_P(AdapterCalls, ANegativeHeaderLengthNeverReachesTheSdk) {
  const Build& b = GetParam();
  void* h = a_->CreateHandle();
  const unsigned char header[4] = {1, 2, 3, 4};
  a_->sdk->clearCalls();
  // Decoder_111's first build gives the SDK no header at all.
  const bool headerless = b.sdk == Sdk::Dhplay && !b.secondBuild;
  // Builds that pass the header reject -1 before any SDK call. Decoder_112 checks len < 0 before
  // converting the length to DWORD.
  EXPECT_EQ(headerless ? 1 : 0, a_->OpenStream(h, header, -1));
  EXPECT_EQ(headerless ? 1u : 0u, a_->sdk->calls().size());
  // Closing and destroying also after a refused open returns the record for later tests.
  a_->CloseStream(h);
  a_->DestroyHandle(h);
}

TEST_P(AdapterCalls, CallbacksAreRegisteredAndCleared) {
  const Build& b = GetParam();
  void* h = a_->CreateHandle();
  const std::string p = P(PortOf(h));
  a_->sdk->clearCalls();
  // Captureless lambdas convert to the plain function-pointer types the setters take.
  auto decode = [](void*, MDecode_Picture*, void*) {};
  auto draw = [](void*, HDC, HWND, void*) {};
  int user = 0;
  a_->SetDecodeCallback(h, decode, &user);
  // Clearing the decode callback while still passing a user value registers NULL with the SDK.
  a_->SetDecodeCallback(h, nullptr, &user);
  // PlayCtrl and Dhplay log the draw registration with a trailing 0. Decoder_112 keeps the draw
  // callback in its record only.
  a_->SetDrawCallback(h, draw, &user);
  a_->SetDrawCallback(h, nullptr, nullptr);
  Lines expected;
  switch (b.sdk) {
    case Sdk::PlayCtrl:
      expected = {"PlayM4_SetDecCallBack(" + p + ", ptr)", "PlayM4_SetDecCallBack(" + p + ", NULL)",
                  "PlayM4_RegisterDrawFun(" + p + ", ptr, 0)", "PlayM4_RegisterDrawFun(" + p + ", NULL, 0)"};
      break;
    case Sdk::Dhplay:
      expected = {"dhplay_ord_26(" + p + ", ptr)", "dhplay_ord_26(" + p + ", NULL)", "dhplay_ord_79(" + p + ", ptr, 0)",
                  "dhplay_ord_79(" + p + ", NULL, 0)"};
      break;
    case Sdk::Dvr:
      // The caller's user value goes to the SDK too; no draw hook exists.
      expected = {"PLAYER_SetDecCallBack(" + p + ", ptr, ptr)", "PLAYER_SetDecCallBack(" + p + ", NULL, NULL)"};
      break;
  }
  EXPECT_EQ(expected, a_->sdk->calls());
  a_->DestroyHandle(h);
}

TEST_P(AdapterCalls, RecordFilesHoldExactlyTheBytesGiven) {
  vyx::testing::TempDir dir;
  const std::string path = dir.file("record.bin");
  void* rec = a_->OpenRecord(path.c_str());
  ASSERT_NE(nullptr, rec);
  const unsigned char head[3] = {1, 2, 3};
  const unsigned char body[4] = {9, 8, 7, 6};
  EXPECT_EQ(1, a_->WriteRecordProp(rec, head, 3, 0));
  // A null property buffer returns 1 yet adds no bytes, as the file contents below show. A null
  // data buffer returns 0.
  EXPECT_EQ(1, a_->WriteRecordProp(rec, nullptr, 10, 0));
  EXPECT_EQ(1, a_->WriteRecordData(rec, body, 4, 32));
  EXPECT_EQ(0, a_->WriteRecordData(rec, nullptr, 4, 32));
  a_->CloseRecord(rec);
  // The file holds the 3 property bytes followed by the 4 data bytes, with nothing added for the
  // 32 or 0 arguments.
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 9, 8, 7, 6}), vyx::testing::ReadFileBytes(path));
  // Opening fails for a path in a missing folder and for a null path. CloseRecord accepts null.
  EXPECT_EQ(nullptr, a_->OpenRecord(dir.file("no/such/folder/x.bin").c_str()));
  EXPECT_EQ(nullptr, a_->OpenRecord(nullptr));
  a_->CloseRecord(nullptr);
}

// ---------------------------------------------------------------------------
// Per SDK.

TEST(Decoder110, AHandleTheTableCannotHoldIsGivenBack) {
  Adapter& a = Adapter::get(kBuilds[0]);
  ASSERT_TRUE(a.ok());
  // The fake SDK offers 600 ports while the table holds only handles below 500, so the table runs
  // out first.
  a.sdk->setPortCount(600);
  std::vector<void*> handles;
  while (void* h = a.CreateHandle()) handles.push_back(h);
  // Every handle is 1..499; the port after them (500) was returned to the SDK.
  ASSERT_FALSE(handles.empty());
  for (void* h : handles) ASSERT_LT(PortOf(h), 500);
  const Lines calls = a.sdk->calls();
  // The last logged call gives back port 500, the one the SDK handed out that the table could not
  // hold.
  EXPECT_EQ("PlayM4_FreePort(500)", calls.back());
  a.sdk->clearCalls();
  // The next attempt receives 500 again and returns it at once, as the two logged lines show.
  EXPECT_EQ(nullptr, a.CreateHandle());  // 500 is free again and given out first
  EXPECT_EQ((Lines{"PlayM4_GetPort(ptr)", "PlayM4_FreePort(500)"}), a.sdk->calls());
  for (void* h : handles) a.DestroyHandle(h);
  // With every handle freed and 500 ports, creation works again, leaving the shared adapter
  // usable.
  a.sdk->setPortCount(500);
  EXPECT_NE(nullptr, a.CreateHandle());
}

TEST(Decoder111, RotationIsMappedToTheSdksNumbers) {
  Adapter& a = Adapter::get(kBuilds[3]);
  ASSERT_TRUE(a.ok());
  ASSERT_NE(nullptr, a.SetRotateAngle);
  void* h = a.CreateHandle();
  const std::string p = P(PortOf(h));
  const struct {
    int angle;
    int sdk;
  } cases[] = {{0, 1}, {1, 3}, {2, 2}, {3, 0}, {5, 0}, {-1, 0}};
  for (const auto& c : cases) {
    a.sdk->clearCalls();
    EXPECT_EQ(1, a.SetRotateAngle(h, c.angle));
    EXPECT_EQ(Lines{"dhplay_ord_110(" + p + ", " + std::to_string(c.sdk) + ")"}, a.sdk->calls());
    // rotation() reads what the fake SDK stored for this port, showing the call reached it.
    EXPECT_EQ(c.sdk, a.sdk->rotation(PortOf(h)));
  }
  a.DestroyHandle(h);
}

TEST(Decoder110, RotationGoesToRegionZero) {
  Adapter& a = Adapter::get(kBuilds[0]);
  ASSERT_TRUE(a.ok());
  void* h = a.CreateHandle();
  a.sdk->clearCalls();
  // The angle is forwarded unchanged with region 0. For 9 the adapter returns the SDK's refusal.
  EXPECT_EQ(1, a.SetRotateAngle(h, 2));
  EXPECT_EQ(0, a.SetRotateAngle(h, 9));  // the SDK's answer
  EXPECT_EQ(
      (Lines{"PlayM4_SetRotateAngle(" + P(PortOf(h)) + ", 0, 2)", "PlayM4_SetRotateAngle(" + P(PortOf(h)) + ", 0, 9)"}),
      a.sdk->calls());
  a.DestroyHandle(h);
}

TEST(Decoder112, HandlesRunFrom1To255) {
  Adapter& a = Adapter::get(kBuilds[5]);
  ASSERT_TRUE(a.ok());
  std::vector<void*> handles;
  // CreateHandle takes the lowest free record from 1 upward, so 255 creations yield exactly
  // 1..255, while record 0 is held by Init.
  for (int i = 1; i <= 255; ++i) {
    void* h = a.CreateHandle();
    ASSERT_EQ(H(i), h);
    handles.push_back(h);
  }
  EXPECT_EQ(nullptr, a.CreateHandle());
  // Freeing 7 makes it the only free record, so the next creation returns H(7) and the one after
  // fails.
  a.DestroyHandle(H(7));
  a.DestroyHandle(H(0));  // not a handle: the init record stays taken
  EXPECT_EQ(H(7), a.CreateHandle());
  EXPECT_EQ(nullptr, a.CreateHandle());
  // The list holds H(7) once, so this destroys the reissued handle and empties the table.
  for (void* h : handles) a.DestroyHandle(h);
}

TEST(Decoder112, ShortUnitsAndOtherEntriesWithoutSdkCalls) {
  Adapter& a = Adapter::get(kBuilds[5]);
  ASSERT_TRUE(a.ok());
  void* h = a.CreateHandle();
  // A null header of length 0 is accepted.
  ASSERT_EQ(1, a.OpenStream(h, nullptr, 0));
  std::vector<unsigned char> unit(24, 0);
  a.sdk->clearCalls();
  // 23 bytes is one below kMinUnit (24), so the call is rejected before the SDK, as is null data.
  EXPECT_EQ(0, a.InputData(h, unit.data(), 23, 32, 0, 0));
  EXPECT_EQ(0, a.InputData(h, nullptr, 100, 32, 0, 0));
  // Both Snap calls return 0 before PLAYER_GetBMP is reached, as the empty log below shows.
  EXPECT_EQ(0, a.Snap(h, "/tmp/x.jpg"));
  EXPECT_EQ(0, a.Snap(h, "/tmp/x.BMP"));
  uint32_t v = 77;
  EXPECT_EQ(0, a.GetVolume(h, &v));  // nothing set through this handle yet
  // v keeps 77 because GetVolume returns before writing.
  EXPECT_EQ(77u, v);
  EXPECT_EQ(Lines{}, a.sdk->calls());
  // Exactly 24 bytes passes, and the logged call receives the same pointer twice.
  EXPECT_EQ(1, a.InputData(h, unit.data(), 24, 32, 0, 0));
  EXPECT_EQ(Lines{"PLAYER_InputData(" + P(PortOf(h)) + ", ptr, same, 24)"}, a.sdk->calls());
  a.DestroyHandle(h);
}

TEST(Decoder112, DestroyingAHandleLeavesItsPortClosedAtNormalSpeed) {
  Adapter& a = Adapter::get(kBuilds[5]);
  ASSERT_TRUE(a.ok());
  void* h = a.CreateHandle();
  const std::string p = P(PortOf(h));
  ASSERT_EQ(1, a.OpenStream(h, nullptr, 0));
  // 4.0 is two fast steps above normal, so destroy needs two BackFast steps.
  ASSERT_EQ(1, a.SetScale(h, 4.0));
  a.sdk->clearCalls();
  a.DestroyHandle(h);
  EXPECT_EQ((Lines{"PLAYER_Stop(" + p + ")", "PLAYER_CloseStream(" + p + ")", "PLAYER_BackFast(" + p + ")",
                   "PLAYER_BackFast(" + p + ")"}),
            a.sdk->calls());
  // speed() reads the fake SDK's own state for the port, not the adapter's record.
  EXPECT_EQ(1.0, a.sdk->speed(PortOf(h)));
  // The next handle on the same record opens its stream.
  void* again = a.CreateHandle();
  ASSERT_EQ(h, again);
  EXPECT_EQ(1, a.OpenStream(again, nullptr, 0));
  a.CloseStream(again);
  a.sdk->clearCalls();
  a.DestroyHandle(again);
  // The second handle closed its stream and never changed speed, so destroying it logs nothing.
  EXPECT_EQ(Lines{}, a.sdk->calls());
}

TEST(Decoder112, APortTheSdkLeavesFastKeepsItsSpeedInTheRecord) {
  Adapter& a = Adapter::get(kBuilds[5]);
  ASSERT_TRUE(a.ok());
  void* h = a.CreateHandle();
  const int32_t port = PortOf(h);
  ASSERT_EQ(1, a.SetScale(h, 4.0));
  // With every BackFast refused, DestroyHandle cannot lower the speed. The record then keeps the
  // 4.0 the port still has.
  a.sdk->failing = "PLAYER_BackFast;";
  a.DestroyHandle(h);
  a.sdk->failing = "";
  EXPECT_EQ(4.0, a.sdk->speed(port));
  // The next handle on that port is told the speed the port really has, and
  // brings it back to normal from there.
  void* again = a.CreateHandle();
  ASSERT_EQ(h, again);
  double speed = 0;
  ASSERT_EQ(1, a.GetScale(again, &speed));
  // CreateHandle carries the record's speed across its clear, so the new handle reads 4.0.
  EXPECT_EQ(4.0, speed);
  // Two BackFast steps now succeed, bringing the port to 1.0.
  ASSERT_EQ(1, a.SetScale(again, 1.0));
  EXPECT_EQ(1.0, a.sdk->speed(port));
  a.DestroyHandle(again);
  void* third = a.CreateHandle();
  ASSERT_EQ(1, a.GetScale(third, &speed));
  // The third handle on that record starts at 1.0.
  EXPECT_EQ(1.0, speed);
  a.DestroyHandle(third);
}

// A record cleared and bound again while an SDK thread delivers through it:
// each delivery sees one whole binding, never a callback with another
// binding's handle or a missing user value.
namespace {
// This counts deliveries with a null user value. It is global because OnPicture is static and
// receives no Check in that case.
std::atomic<int> g_nullUserCalls{0};
}  // namespace

TEST(DecoderContext, DeliveryAndRebindingNeverMix) {
  struct Check {
    std::atomic<int> calls{0}, mixed{0};
    static void OnPicture(void* h, MDecode_Picture*, void* user) {
      auto* c = static_cast<Check*>(user);
      if (!c) {
        ++g_nullUserCalls;
        return;
      }
      ++c->calls;
      // Any handle other than port 7's would pair one binding's callback with another binding's
      // handle.
      if (h != vadapt::HandleOf(7)) ++c->mixed;
    }
  };
  Check check;
  vadapt::DecoderContext rec;
  std::atomic<bool> stop{false};
  // This thread stands in for an SDK thread, delivering without pause while the loop below
  // rebinds.
  std::thread sdk([&] {
    unsigned char pixel = 0;
    while (!stop.load()) vadapt::DeliverPicture(rec, &pixel, 1, 1, 1, MDECODE_PICTURE_OTHER);
  });
  // Rebound at least 200000 times, and until the SDK thread, however late it
  // starts on a busy machine, has delivered a thousand times meanwhile.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The 20-second bound ends the loop if deliveries never reach 1000.
  for (int i = 0; (i < 200000 || check.calls.load() < 1000) && std::chrono::steady_clock::now() < bound; ++i) {
    // A delivery landing between clear and setDecode must find either no callback or the whole
    // binding of callback, user and port.
    rec.clear();
    rec.port = 7;
    rec.setDecode(&Check::OnPicture, &check);
  }
  stop = true;
  sdk.join();
  EXPECT_GT(check.calls.load(), 0);
  EXPECT_EQ(0, check.mixed.load());
  EXPECT_EQ(0, g_nullUserCalls.load());
}

// The host clears its callback while the SDK's thread is inside it, then
// frees what the user value points to: the clear returns only after that
// delivery, so the callback never sees its user value freed.
TEST(DecoderContext, ClearingWaitsForTheDeliveryInFlight) {
  using vyx::testing::WaitUntil;
  struct Host {
    std::mutex m;
    std::condition_variable cv;
    // inside and go form a handshake under m: the callback announces it entered, then blocks until
    // the test sets go.
    bool inside = false, go = false;
    std::atomic<bool> freed{false};
    bool sawFreed = false;
    static void OnPicture(void*, MDecode_Picture*, void* user) {
      auto* h = static_cast<Host*>(user);
      std::unique_lock<std::mutex> lk(h->m);
      h->inside = true;
      h->cv.notify_all();
      h->cv.wait(lk, [&] { return h->go; });
      // This records whether the host had marked its data freed while the callback still ran.
      h->sawFreed = h->freed.load();
    }
  };
  struct Case {
    const char* what;
    // Each case changes the record in a different way that must not return while the delivery is
    // inside the callback.
    void (*change)(vadapt::DecoderContext&);
  } cases[] = {
      {"decode callback set to null", [](vadapt::DecoderContext& r) { r.setDecode(nullptr, nullptr); }},
      {"callbacks dropped", [](vadapt::DecoderContext& r) { r.dropCallbacks(); }},
      {"record cleared at close", [](vadapt::DecoderContext& r) { r.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    vadapt::DecoderContext rec;
    rec.port = 3;
    rec.setDecode(&Host::OnPicture, &host);
    std::thread sdk([&] {
      unsigned char pixel = 0;
      vadapt::DeliverPicture(rec, &pixel, 1, 1, 1, MDECODE_PICTURE_OTHER);
    });
    {
      std::unique_lock<std::mutex> lk(host.m);
      // The change starts only once the delivery is inside the callback.
      ASSERT_TRUE(host.cv.wait_for(lk, std::chrono::seconds(20), [&] { return host.inside; }));
    }
    std::atomic<bool> changed{false};
    std::thread hostThread([&] {
      c.change(rec);
      changed = true;
      host.freed = true;  // what the host does once the clear has returned
    });
    // The change either returned at once (the fault) or waits for the delivery.
    EXPECT_TRUE(WaitUntil([&] { return changed.load() || rec.waitingChanges() == 1; }));
    {
      std::lock_guard<std::mutex> lk(host.m);
      // Setting go lets the delivery finish, after which the waiting change can return.
      host.go = true;
    }
    host.cv.notify_all();
    sdk.join();
    hostThread.join();
    // Had the change returned early, freed would have been set while the callback waited, and
    // sawFreed would be true.
    EXPECT_FALSE(host.sawFreed);
    // A cleared record delivers nothing more.
    unsigned char pixel = 0;
    // go stays true, so a delivery reaching the callback would set inside without blocking.
    host.sawFreed = false;
    host.go = true;
    host.inside = false;
    vadapt::DeliverPicture(rec, &pixel, 1, 1, 1, MDECODE_PICTURE_OTHER);
    // After each of the three changes the record has no callback to call.
    EXPECT_FALSE(host.inside);
  }
}

// A callback that clears its own record from inside a delivery, as a host
// closing on its last picture does: the clear cannot wait for the delivery it
// is part of, and it needs the record's lock the delivery does not hold.
TEST(DecoderContext, ACallbackMayClearItsOwnRecord) {
  struct Self {
    vadapt::DecoderContext rec;
    int calls = 0;
    static void OnPicture(void*, MDecode_Picture*, void* user) {
      auto* s = static_cast<Self*>(user);
      ++s->calls;
      // Clearing from within the delivery must not wait for the delivery it runs in, or this
      // thread would never return.
      s->rec.clear();
    }
  } self;
  self.rec.port = 2;
  self.rec.setDecode(&Self::OnPicture, &self);
  unsigned char pixel = 0;
  vadapt::DeliverPicture(self.rec, &pixel, 1, 1, 1, MDECODE_PICTURE_OTHER);
  // The first delivery ran OnPicture, which cleared the record, so this one finds no callback and
  // calls stays 1.
  vadapt::DeliverPicture(self.rec, &pixel, 1, 1, 1, MDECODE_PICTURE_OTHER);
  EXPECT_EQ(self.calls, 1);
}
