// Calls into faulty plug-ins through the Plexdec record: the host sees the
// neutral result and one log line, and keeps working.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "platform/base/debuglog.h"
#include "plexdec/plexdec.h"
#include "plexdec/tests/plugins/testplugin.h"

namespace {

// Builds the path of a built test plug-in from its tag; for example, tag 98 gives
// <dir>/Decoder_98/Decoder_98.so.
std::string PluginPath(int tag) {
  return std::string(PLEXDEC_TEST_PLUGIN_DIR) + "/Decoder_" + std::to_string(tag) + "/Decoder_" + std::to_string(tag) +
         ".so";
}

// The exact log line the guard writes for a caught fault: the entry point's name and its address,
// which is null when the module lacks that entry point.
std::string Line(const char* name, const void* ptr) {
  char buf[128];
  std::snprintf(buf, sizeof(buf), "Plexdec exception. %s ptr: %p", name, ptr);
  return buf;
}

class PlexdecGuard : public ::testing::Test {
 protected:
  // Opens plug-in 98 directly, without the loader, and creates one handle for the tests to fault
  // on.
  void SetUp() override {
    module_ = dlopen(PluginPath(98).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    ASSERT_TRUE(plexdec_.load(module_));
    handle_ = plexdec_.CreateHandle();
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override { plexdec_.unload(); }

  void* module_ = nullptr;
  Plexdec plexdec_;
  void* handle_ = nullptr;
};

struct NestedState {
  Plexdec* plexdec;
  int innerResult = -1;
};

// Runs inside the plug-in's SetPlayMode(kFaultNested) and makes a second call that faults. Its
// zero result is kept so the test can check that the outer call still returns 7.
void NestedCallback(void* h, MDecode_Picture*, void* user) {
  auto* s = static_cast<NestedState*>(user);
  s->innerResult = s->plexdec->SetPlayMode(h, kFaultNullWrite);
}

}  // namespace

// Each fault kind must give zero and exactly one log line, and the next ordinary call (mode 1)
// must still return 1.
TEST_F(PlexdecGuard, EveryKindOfFaultGivesZeroAndItsLine) {
  const void* entry = dlsym(module_, "MDecode_SetPlayMode");
  const TestFault faults[] = {kFaultNullWrite, kFaultDivZero, kFaultThrow, kFaultIllegal, kFaultBus};
  for (TestFault f : faults) {
    vyx::DebugLogCapture log;
    EXPECT_EQ(plexdec_.SetPlayMode(handle_, f), 0) << f;
    EXPECT_EQ(log.count(Line("MDecode_SetPlayMode", entry)), 1u) << f;
    // The host and the plug-in go on working.
    EXPECT_EQ(plexdec_.SetPlayMode(handle_, 1), 1) << f;
  }
  vyx::DebugLogCapture log;
  // A bogus handle makes the plug-in's GetPos fault, so the guard returns 0.0. The real handle
  // then gets the plug-in's 0.25.
  EXPECT_EQ(plexdec_.GetPos(reinterpret_cast<void*>(0xdead)), 0.0);
  EXPECT_TRUE(log.contains(Line("MDecode_GetPos", dlsym(module_, "MDecode_GetPos"))));
  EXPECT_EQ(plexdec_.GetPos(handle_), 0.25);
}

TEST_F(PlexdecGuard, AFaultInACallbackInsideAPlugInCallIsCaughtByTheInnerGuard) {
  NestedState state{&plexdec_};
  plexdec_.SetDecodeCallback(handle_, NestedCallback, &state);
  vyx::DebugLogCapture log;
  EXPECT_EQ(plexdec_.SetPlayMode(handle_, kFaultNested), 7);
  EXPECT_EQ(state.innerResult, 0);
  EXPECT_EQ(log.count(Line("MDecode_SetPlayMode", dlsym(module_, "MDecode_SetPlayMode"))), 1u);
}

// Plug-in 120 exports only MDecode_Init, so Init works and each other entry point logs its name
// with a null address and returns its neutral value.
TEST(PlexdecRecord, MissingEntryPointsTakeTheNeutralPath) {
  void* module = dlopen(PluginPath(120).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  Plexdec p;
  ASSERT_TRUE(p.load(module));
  EXPECT_TRUE(p.isValid());
  EXPECT_EQ(p.Init(), 1);
  vyx::DebugLogCapture log;
  MDecode_Info info{};
  EXPECT_EQ(p.GetLibraryInfo(&info), 0);
  EXPECT_EQ(p.CreateHandle(), nullptr);
  EXPECT_EQ(p.InputData(nullptr, nullptr, 0, 33, 0, 0), 0);
  EXPECT_EQ(p.GetPos(nullptr), 0.0);
  EXPECT_EQ(p.GetLastError(nullptr), 0);
  EXPECT_EQ(p.OpenRecord("x"), nullptr);
  int a = 0;
  EXPECT_EQ(p.GetColor(nullptr, &a, &a, &a), 0);
  p.Uninit();
  p.CloseFile(nullptr);
  for (const char* name :
       {"MDecode_GetLibraryInfo", "MDecode_CreateHandle", "MDecode_InputData", "MDecode_GetPos", "MDecode_GetLastError",
        "MDecode_OpenRecord", "MDecode_GetColor", "MDecode_Uninit", "MDecode_CloseFile"})
    EXPECT_EQ(log.count(Line(name, nullptr)), 1u) << name;
  p.unload();
  EXPECT_FALSE(p.isValid());

  // A record with nothing loaded logs under the name Init and returns zero, and loading a null
  // module fails.
  Plexdec empty;
  log.clear();
  EXPECT_EQ(empty.Init(), 0);
  EXPECT_TRUE(log.contains(Line("Init", nullptr)));
  EXPECT_FALSE(empty.load(nullptr));

  // Plug-in 130 exports none of the names, so load refuses it and the test closes the module
  // itself.
  void* none = dlopen(PluginPath(130).c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(none, nullptr);
  Plexdec q;
  EXPECT_FALSE(q.load(none)) << "a module with none of the names";
  dlclose(none);
}

using PlexdecGuardDeathTest = PlexdecGuard;

// A caught plug-in fault must not make the host swallow its own fault: the host's null write
// afterwards still kills the child with SIGSEGV. The threadsafe style re-runs the test binary for
// the child.
TEST_F(PlexdecGuardDeathTest, TheHostStillCrashesOnItsOwnFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        plexdec_.SetPlayMode(handle_, kFaultNullWrite);
        int* volatile p = nullptr;
        *p = 3;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}
