/*
 * Tests several base helpers: code page 936 conversion, exact-then-case-insensitive file lookup,
 * path splitting, auto- and manual-reset events, debug-log capture and the clocks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/base/clock.h"
#include "platform/base/debuglog.h"
#include "platform/base/fileutil.h"
#include "platform/base/sync.h"
#include "platform/base/text.h"
#include "testing/fakeclock.h"
#include "testing/testsupport.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

void SomeFunctionInThisProgram() {}

TEST(Text, Cp936ConvertsToUtf8) {
  // "准备就绪" in code page 936.
  const std::string gbk = "\xD7\xBC\xB1\xB8\xBE\xCD\xD0\xF7";
  EXPECT_EQ("准备就绪", vyx::Cp936ToUtf8(gbk));
  EXPECT_EQ("ch01_abc", vyx::Cp936ToUtf8("ch01_abc"));
  EXPECT_EQ(gbk, vyx::Utf8ToCp936("准备就绪"));
  // A lone lead byte is replaced, not dropped silently with what follows.
  EXPECT_EQ("a\xEF\xBF\xBD", vyx::Cp936ToUtf8("a\xD7"));
}

TEST(Files, LookupIsExactFirstThenCaseInsensitive) {
  vyx::testing::TempDir dir;
  vyx::testing::WriteFileText(dir.file("index00.rqm"), "x");
  auto found = vyx::FindFileNoCase(dir.path(), "INDEX00.RQM");
  ASSERT_TRUE(found);
  EXPECT_EQ(dir.file("index00.rqm"), *found);
  EXPECT_FALSE(vyx::FindFileNoCase(dir.path(), "INDEX01.RQM"));
  vyx::testing::WriteFileText(dir.file("INDEX00.RQM"), "y");
  EXPECT_EQ(dir.file("INDEX00.RQM"), *vyx::FindFileNoCase(dir.path(), "INDEX00.RQM"));
}

TEST(Files, PathPieces) {
  // The extension comes from the last path component only, so the dot in folder b.c is ignored.
  EXPECT_EQ(".RQM", vyx::ExtensionOf("/a/b.c/x.RQM"));
  EXPECT_EQ("", vyx::ExtensionOf("/a/b.c/x"));
  EXPECT_EQ("x.RQM", vyx::FileNameOf("/a/x.RQM"));
  EXPECT_EQ("/a", vyx::FolderOf("/a/x.RQM"));
  EXPECT_TRUE(vyx::EndsWithNoCase("a.rqm", ".RQM"));
  EXPECT_EQ("/a/b", vyx::JoinPath("/a/", "b"));
  EXPECT_FALSE(vyx::ExecutableFolder().empty());
  // A function inside this test binary must resolve to the executable's own path.
  EXPECT_EQ(vyx::ExecutablePath(), vyx::ModulePathOf(reinterpret_cast<const void*>(&SomeFunctionInThisProgram)));
}

TEST(Events, AutoResetWakesExactlyOneWaiterAndClears) {
  vyx::Event ev(false, false);
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      if (ev.wait(vyx::testing::kWaitBoundMs)) ++woke;
    });
  // Each set lets one waiter through (or the next to come) and is used up by it.
  for (int n = 1; n <= 3; ++n) {
    // Each set releases one waiter, so woke climbs to 1, 2 and then 3, and the event reads unset
    // after each release.
    ev.set();
    EXPECT_TRUE(vyx::testing::WaitUntil([&] { return woke.load() >= n; }));
    EXPECT_EQ(n, woke.load());
    EXPECT_FALSE(ev.isSet());
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(3, woke.load());
}

TEST(Events, ManualResetStaysSetAndTimedWaitsTimeOut) {
  vyx::Event manual(true, false);
  EXPECT_FALSE(manual.wait(0));
  uint64_t t0 = GetTickCount64();
  EXPECT_EQ(vyx::kWaitTimeout, manual.waitResult(60));
  // The bound of 55 rather than 60 allows for timer granularity.
  EXPECT_GE(GetTickCount64() - t0, 55u);
  manual.set();
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(manual.wait(0));
  manual.reset();
  EXPECT_FALSE(manual.wait(0));
}

TEST(DebugLog, CaptureSeesLinesFromAnyThread) {
  vyx::DebugLogCapture cap;
  std::thread([] { vyx::DebugPrintf("value=%d", 42); }).join();
  OutputDebugStringA("plain line");
  EXPECT_TRUE(cap.contains("value=42"));
  EXPECT_TRUE(cap.contains("plain line"));
  std::string big(2000, 'x');
  vyx::DebugPrintf("%s", big.c_str());
  // A 2000-character message comes back as 1023 characters, so a captured line is capped at that
  // length.
  EXPECT_EQ(1023u, cap.lines().back().size());
}

TEST(Clock, WallAndTickAdvance) {
  int64_t w = vyx::WallTimeMs();
  EXPECT_GT(w, 1700000000000LL);
  uint32_t t = GetTickCount();
  Sleep(20);
  // 19 rather than 20 allows for tick rounding between the two reads.
  EXPECT_GE(GetTickCount() - t, 19u);
}

}  // namespace
