#pragma once
// What the test plug-ins record of the calls they receive; the tests read it
// through the plug-in's Test_* exports.
#include <cstdint>

struct TestPluginEvent {
  char name[32];  // entry point, without the MDecode_ prefix
  void* handle;
  int type;  // InputData: chunk type; SetPlayMode: mode; OpenStream: length
  int64_t length;
  uint64_t timestamp;
  int64_t arrivalUs;  // monotonic clock when the call arrived
  uint8_t head[16];   // first payload bytes
  char text[256];     // OpenFile / Snap path
};

// Modes of MDecode_SetPlayMode that make the plug-in misbehave.
enum TestFault {
  kFaultNullWrite = 101,
  kFaultDivZero = 102,
  kFaultThrow = 103,
  kFaultIllegal = 104,
  kFaultBus = 105,
  kFaultNested = 106,  // calls the decode callback, which may itself fault
};

typedef int (*PFN_TestEventCount)();
typedef int (*PFN_TestEvent)(int index, TestPluginEvent* out);
typedef void (*PFN_TestReset)();
typedef void (*PFN_TestSetPictureSize)(int w, int h);
// Draws one frame: calls the registered draw callback with `dc` and the video window.
typedef void (*PFN_TestDraw)(void* dc);
// Bytes of the file the plug-in was asked to open, read at the moment of the open.
typedef int (*PFN_TestOpenedFile)(unsigned char* buf, int size);
