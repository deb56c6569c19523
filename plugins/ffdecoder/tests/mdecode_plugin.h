#pragma once
// Loads a built decoder plug-in the way a host does: dlopen and the entry
// points by name.
#include <dlfcn.h>

#include <string>

#include "plugins/include/mdecode.h"
#include "testing/testsupport.h"

// Every entry point a host resolves, in one list.
#define MDECODE_ENTRY_POINTS(X) \
  X(Init) \
  X(Uninit) \
  X(GetLibraryInfo) \
  X(GetLastError) \
  X(CreateHandle) \
  X(SetPlayMode) \
  X(SetDisplayMode) \
  X(DestroyHandle) \
  X(OpenStream) \
  X(CloseStream) \
  X(InputData) \
  X(SetBuffer) \
  X(ResetBuffer) \
  X(SetVideoWnd) \
  X(GetPictureSize) \
  X(Snap) \
  X(Refresh) \
  X(Play) \
  X(Pause) \
  X(Stop) \
  X(SetDecodeCallback) \
  X(SetDrawCallback) \
  X(OpenFile) \
  X(CloseFile) \
  X(GetPos) \
  X(SetPos) \
  X(GetDuration) \
  X(SetScale) \
  X(GetScale) \
  X(SetFileEndMsg) \
  X(OpenSound) \
  X(CloseSound) \
  X(SetVolume) \
  X(GetVolume) \
  X(OpenRecord) \
  X(WriteRecordProp) \
  X(WriteRecordData) \
  X(CloseRecord) \
  X(SetDisplayRegion) \
  X(SetRotateAngle)

struct MDecodePlugin {
  void* lib = nullptr;
#define MDECODE_DECLARE(name) decltype(&MDecode_##name) name = nullptr;
  MDECODE_ENTRY_POINTS(MDECODE_DECLARE)
#undef MDECODE_DECLARE
  int missing = 0;

  static std::string pathFor(int tag) {
    const std::string t = std::to_string(tag);
    return vyx::testing::BuildDir() + "/plugins/Decoder_" + t + "/Decoder_" + t + ".so";
  }

  // The plug-ins stay loaded for the whole test process (as in a host).
  static MDecodePlugin& get(int tag) {
    static MDecodePlugin p98(98), p99(99);
    return tag == 99 ? p99 : p98;
  }

  explicit MDecodePlugin(int tag) {
    lib = dlopen(pathFor(tag).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
#define MDECODE_RESOLVE(name) \
  name = reinterpret_cast<decltype(name)>(dlsym(lib, "MDecode_" #name)); \
  if (!name) ++missing;
    MDECODE_ENTRY_POINTS(MDECODE_RESOLVE)
#undef MDECODE_RESOLVE
    if (Init) Init();
  }
  bool ok() const { return lib && missing == 0; }
};
