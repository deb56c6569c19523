#pragma once
// The adapter plug-ins as a host loads them (dlopen, entries by name), with
// the control of the SDK library each one loaded from its own folder.
#include <dlfcn.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "outside/vendorsdk/control.h"
#include "plugins/include/mdecode.h"
#include "testing/testsupport.h"

// clang-format off
#define VADAPT_ENTRIES(X)                                                                                   \
  X(Init) X(Uninit) X(GetLibraryInfo) X(GetLastError) X(CreateHandle) X(SetPlayMode) X(SetDisplayMode)      \
  X(DestroyHandle) X(OpenStream) X(CloseStream) X(InputData) X(SetBuffer) X(ResetBuffer) X(SetVideoWnd)     \
  X(GetPictureSize) X(Snap) X(Refresh) X(Play) X(Pause) X(Stop) X(SetDecodeCallback) X(SetDrawCallback)    \
  X(OpenFile) X(CloseFile) X(GetPos) X(SetPos) X(GetDuration) X(SetScale) X(GetScale) X(SetFileEndMsg)      \
  X(OpenSound) X(CloseSound) X(SetVolume) X(GetVolume) X(OpenRecord) X(WriteRecordProp) X(WriteRecordData) \
  X(CloseRecord) X(SetDisplayRegion)
// clang-format on

// The six builds.
enum class Sdk { PlayCtrl, Dhplay, Dvr };
struct Build {
  const char* name;
  const char* path;  // below the build folder
  Sdk sdk;
  bool rotate;       // exports MDecode_SetRotateAngle
  bool secondBuild;  // the second release build (Decoder_110: also the debug build)
  unsigned streamBuffer;
};

inline const Build kBuilds[] = {
    {"Decoder_110", "plugins/Decoder_110/Decoder_110.so", Sdk::PlayCtrl, true, false, 5242880},
    {"Decoder_110_second", "plugin_builds/second/Decoder_110/Decoder_110.so", Sdk::PlayCtrl, false, true, 5242880},
    {"Decoder_110d", "plugin_builds/debug/Decoder_110d/Decoder_110d.so", Sdk::PlayCtrl, false, true, 2097152},
    {"Decoder_111", "plugins/Decoder_111/Decoder_111.so", Sdk::Dhplay, true, false, 921600},
    {"Decoder_111_second", "plugin_builds/second/Decoder_111/Decoder_111.so", Sdk::Dhplay, false, true, 2097152},
    {"Decoder_112", "plugins/Decoder_112/Decoder_112.so", Sdk::Dvr, false, false, 2097152},
};

inline void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

struct Adapter {
  void* lib = nullptr;
  vsdk::Control* sdk = nullptr;
  int missing = 0;
#define VADAPT_MEMBER(name) decltype(&MDecode_##name) name = nullptr;
  VADAPT_ENTRIES(VADAPT_MEMBER)
#undef VADAPT_MEMBER
  decltype(&MDecode_SetRotateAngle) SetRotateAngle = nullptr;

  explicit Adapter(const std::string& path) {
    lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
#define VADAPT_RESOLVE(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(lib, "MDecode_" #name)); \
  if (!name) ++missing;
    VADAPT_ENTRIES(VADAPT_RESOLVE)
#undef VADAPT_RESOLVE
    SetRotateAngle = reinterpret_cast<decltype(SetRotateAngle)>(dlsym(lib, "MDecode_SetRotateAngle"));
    // Found in the SDK library the plug-in depends on.
    if (auto fn = reinterpret_cast<VendorSdkControlFn>(dlsym(lib, "VendorSdkControl"))) sdk = fn();
    if (Init) Init();
  }
  bool ok() const { return lib && sdk && missing == 0; }

  // Each build is loaded and initialised once per process, as a host does.
  static Adapter& get(const Build& b) {
    static std::map<std::string, std::unique_ptr<Adapter>> loaded;
    auto& a = loaded[b.name];
    if (!a) a = std::make_unique<Adapter>(vyx::testing::BuildDir() + "/" + b.path);
    return *a;
  }
};

inline void* H(intptr_t v) { return reinterpret_cast<void*>(v); }
inline int32_t PortOf(void* h) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(h)); }
