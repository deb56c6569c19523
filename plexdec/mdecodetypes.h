#pragma once
// Records and callback types of the decoder plug-in interface, as the host
// sees them.
#include <cstdint>

#include "platform/base/wintypes.h"

struct MDecode_Info {
  char version[128];
  char maker[128];
  char codec[128];
};

struct MDecode_Picture {
  unsigned char* data;
  int32_t size;
  int32_t width;
  int32_t height;
  int32_t type;
};

typedef void (*MDecode_DecodeCallback)(void* handle, MDecode_Picture* picture, void* user);
typedef void (*MDecode_DrawCallback)(void* handle, HDC dc, HWND wnd, void* user);
