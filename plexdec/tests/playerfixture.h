/*
 * Gives each player test a player wired to one suite-wide loader, plus helpers that read what the
 * recording test plug-ins logged. The loader is created and initialised once per suite and torn
 * down after the last test. Each SetUp looks up the two plug-ins by tag, keeps their library
 * handles in two PluginLog records, clears their logs and sets the picture size back to 352 by
 * 288. PluginLog reaches a plug-in's Test_ exports through dlsym on that handle, so it works only
 * after SetUp has filled in the module.
 */
#pragma once
// Shared fixture of the media file player tests: the recording test plug-ins
// (tags 98 and 110) loaded once, a temporary folder and one player.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "plexdec/mediafileplayer.h"
#include "platform/base/bytes.h"
#include "platform/base/fileutil.h"
#include "platform/gdi/dc.h"
#include "platform/window/window.h"
#include "plexdec/plexdec.h"
#include "testing/nvm/nvmgen.h"
#include "testing/testsupport.h"
#include "plexdec/tests/plugins/testplugin.h"
#include "testing/fakeclock.h"

using vyx::testing::WaitUntil;

namespace nvm = vyx::testing::nvm;
using vyx::testing::TempDir;

namespace playertest {

constexpr UINT kFileEnd = WM_USER + 77;

// The calls one test plug-in recorded.
struct PluginLog {
  void* module = nullptr;
  // Copies the log out one event at a time. The count is read first, so events recorded by another
  // thread after that read are left out of this snapshot.
  std::vector<TestPluginEvent> events() const {
    auto count = reinterpret_cast<PFN_TestEventCount>(dlsym(module, "Test_EventCount"));
    auto get = reinterpret_cast<PFN_TestEvent>(dlsym(module, "Test_Event"));
    std::vector<TestPluginEvent> out(static_cast<size_t>(count()));
    for (size_t i = 0; i < out.size(); ++i) get(static_cast<int>(i), &out[i]);
    return out;
  }
  // Filters a fresh snapshot by exact name and keeps the order in which the plug-in recorded the
  // calls.
  std::vector<TestPluginEvent> named(const char* name) const {
    std::vector<TestPluginEvent> out;
    for (const auto& e : events())
      if (std::strcmp(e.name, name) == 0) out.push_back(e);
    return out;
  }
  void reset() const { reinterpret_cast<PFN_TestReset>(dlsym(module, "Test_Reset"))(); }
  void draw(vyx::Dc* dc) const { reinterpret_cast<PFN_TestDraw>(dlsym(module, "Test_Draw"))(dc); }
  void setPictureSize(int w, int h) const {
    reinterpret_cast<PFN_TestSetPictureSize>(dlsym(module, "Test_SetPictureSize"))(w, h);
  }
  // Makes two calls. The first, with a null buffer, only returns the size; the second copies that
  // many bytes. If the plug-in's copy grew in between, the second call still copies at most the
  // first size.
  std::vector<uint8_t> openedFile() const {
    auto f = reinterpret_cast<PFN_TestOpenedFile>(dlsym(module, "Test_OpenedFile"));
    std::vector<uint8_t> out(static_cast<size_t>(f(nullptr, 0)));
    f(out.data(), static_cast<int>(out.size()));
    return out;
  }
};

// Sets only type, payload and timestamp; every other field stays as Chunk's default construction
// leaves it.
inline nvm::Chunk MakeChunk(int type, std::vector<uint8_t> payload, int64_t ts) {
  nvm::Chunk c;
  c.type = type;
  c.payload = std::move(payload);
  c.timestamp = ts;
  return c;
}

// Points the system's temporary folder at `path` while it lives.
class TempFolderAt {
 public:
  // Remembers whether TMPDIR was set, and its value, so the destructor can restore it or remove it
  // again. An empty value still counts as set.
  explicit TempFolderAt(const std::string& path) {
    const char* saved = std::getenv("TMPDIR");
    if (saved) saved_ = saved;
    hadOne_ = saved != nullptr;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TempFolderAt() {
    if (hadOne_) setenv("TMPDIR", saved_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  // Not copyable, because two copies would both restore the variable when destroyed.
  TempFolderAt(const TempFolderAt&) = delete;
  TempFolderAt& operator=(const TempFolderAt&) = delete;

 private:
  std::string saved_;
  bool hadOne_ = false;
};

inline bool Posted(vyx::MemoryWindow& w, UINT msg) {
  for (const auto& m : w.postedMessages())
    if (m.msg == msg) return true;
  return false;
}

class MediaFilePlayerTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so every test shares the loaded plug-ins and their module-wide
  // logs. SetUp therefore clears those logs for each test.
  static void SetUpTestSuite() {
    loader_ = new PlexdecLoader;
    ASSERT_TRUE(loader_->load(PLEXDEC_TEST_PLUGIN_DIR));
    loader_->init();
  }
  static void TearDownTestSuite() {
    loader_->uninit();
    loader_->unload();
    delete loader_;
    loader_ = nullptr;
  }
  void SetUp() override {
    Plexdec p;
    ASSERT_TRUE(loader_->find(98, p));
    stream_.module = p.getLibraryHandle();
    ASSERT_TRUE(loader_->find(110, p));
    vendor_.module = p.getLibraryHandle();
    stream_.reset();
    vendor_.reset();
    // The picture size is global to the plug-in module, so without this line a test that changed
    // it would carry the change into the next test.
    stream_.setPictureSize(352, 288);
    player_.setDecoderLoader(loader_);
  }
  // Closes any file the test left open, so the shared player member ends each test closed.
  void TearDown() override { player_.CloseFile(); }

  std::string Write(const std::string& name, const nvm::FileSpec& spec) {
    std::string path = dir_.file(name);
    EXPECT_TRUE(nvm::WriteFile(path, spec));
    return path;
  }

  // Inline static, so the header defines it once even though several test files include it.
  static inline PlexdecLoader* loader_ = nullptr;
  TempDir dir_;
  PluginLog stream_, vendor_;
  MediaFilePlayer player_;
};

}  // namespace playertest

using namespace playertest;
