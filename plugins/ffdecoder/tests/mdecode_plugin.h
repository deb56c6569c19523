#pragma once
// Loads a built decoder plug-in the way a host does: dlopen and the entry
// points by name.
#include <dlfcn.h>

#include <string>

#include "mdecode.h"
#include "testing/testsupport.h"

struct MDecodePlugin {
  void* lib = nullptr;
#define MDECODE_ENTRY(name) decltype(&MDecode_##name) name = nullptr;
  MDECODE_ENTRY(Init)
  MDECODE_ENTRY(Uninit)
  MDECODE_ENTRY(GetLibraryInfo)
  MDECODE_ENTRY(GetLastError)
  MDECODE_ENTRY(CreateHandle)
  MDECODE_ENTRY(SetPlayMode)
  MDECODE_ENTRY(SetDisplayMode)
  MDECODE_ENTRY(DestroyHandle)
  MDECODE_ENTRY(OpenStream)
  MDECODE_ENTRY(CloseStream)
  MDECODE_ENTRY(InputData)
  MDECODE_ENTRY(SetBuffer)
  MDECODE_ENTRY(ResetBuffer)
  MDECODE_ENTRY(SetVideoWnd)
  MDECODE_ENTRY(GetPictureSize)
  MDECODE_ENTRY(Snap)
  MDECODE_ENTRY(Refresh)
  MDECODE_ENTRY(Play)
  MDECODE_ENTRY(Pause)
  MDECODE_ENTRY(Stop)
  MDECODE_ENTRY(SetDecodeCallback)
  MDECODE_ENTRY(SetDrawCallback)
  MDECODE_ENTRY(OpenFile)
  MDECODE_ENTRY(CloseFile)
  MDECODE_ENTRY(GetPos)
  MDECODE_ENTRY(SetPos)
  MDECODE_ENTRY(GetDuration)
  MDECODE_ENTRY(SetScale)
  MDECODE_ENTRY(GetScale)
  MDECODE_ENTRY(SetFileEndMsg)
  MDECODE_ENTRY(OpenSound)
  MDECODE_ENTRY(CloseSound)
  MDECODE_ENTRY(SetVolume)
  MDECODE_ENTRY(GetVolume)
  MDECODE_ENTRY(OpenRecord)
  MDECODE_ENTRY(WriteRecordProp)
  MDECODE_ENTRY(WriteRecordData)
  MDECODE_ENTRY(CloseRecord)
  MDECODE_ENTRY(SetDisplayRegion)
  MDECODE_ENTRY(SetRotateAngle)
#undef MDECODE_ENTRY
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
#define MDECODE_ENTRY(name)                                                       \
  name = reinterpret_cast<decltype(name)>(dlsym(lib, "MDecode_" #name)); \
  if (!name) ++missing;
    MDECODE_ENTRY(Init)
    MDECODE_ENTRY(Uninit)
    MDECODE_ENTRY(GetLibraryInfo)
    MDECODE_ENTRY(GetLastError)
    MDECODE_ENTRY(CreateHandle)
    MDECODE_ENTRY(SetPlayMode)
    MDECODE_ENTRY(SetDisplayMode)
    MDECODE_ENTRY(DestroyHandle)
    MDECODE_ENTRY(OpenStream)
    MDECODE_ENTRY(CloseStream)
    MDECODE_ENTRY(InputData)
    MDECODE_ENTRY(SetBuffer)
    MDECODE_ENTRY(ResetBuffer)
    MDECODE_ENTRY(SetVideoWnd)
    MDECODE_ENTRY(GetPictureSize)
    MDECODE_ENTRY(Snap)
    MDECODE_ENTRY(Refresh)
    MDECODE_ENTRY(Play)
    MDECODE_ENTRY(Pause)
    MDECODE_ENTRY(Stop)
    MDECODE_ENTRY(SetDecodeCallback)
    MDECODE_ENTRY(SetDrawCallback)
    MDECODE_ENTRY(OpenFile)
    MDECODE_ENTRY(CloseFile)
    MDECODE_ENTRY(GetPos)
    MDECODE_ENTRY(SetPos)
    MDECODE_ENTRY(GetDuration)
    MDECODE_ENTRY(SetScale)
    MDECODE_ENTRY(GetScale)
    MDECODE_ENTRY(SetFileEndMsg)
    MDECODE_ENTRY(OpenSound)
    MDECODE_ENTRY(CloseSound)
    MDECODE_ENTRY(SetVolume)
    MDECODE_ENTRY(GetVolume)
    MDECODE_ENTRY(OpenRecord)
    MDECODE_ENTRY(WriteRecordProp)
    MDECODE_ENTRY(WriteRecordData)
    MDECODE_ENTRY(CloseRecord)
    MDECODE_ENTRY(SetDisplayRegion)
    MDECODE_ENTRY(SetRotateAngle)
#undef MDECODE_ENTRY
    if (Init) Init();
  }
  bool ok() const { return lib && missing == 0; }
};
