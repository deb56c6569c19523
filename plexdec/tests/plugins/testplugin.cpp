// A decoder plug-in for tests: it decodes nothing, records every call, and
// misbehaves on request (see TestFault).
#include "plexdec/tests/plugins/testplugin.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/include/mdecode.h"
#include "platform/base/clock.h"
#include "platform/base/debuglog.h"
#include "platform/base/export.h"

#ifndef TEST_TAG
// Without a TEST_TAG from the build, the plug-in reports tag 0 in its info and its last error.
#define TEST_TAG 0
#endif

namespace {

// Guards the event log, the handle counter and the opened-file bytes. The size, callback and
// window globals are written without it.
std::mutex g_mutex;
std::vector<TestPluginEvent> g_events;
// Handles are a counter cast to a pointer (1, 2, 3 and so on), and the plug-in never dereferences
// them.
int g_nextHandle = 1;
int g_width = 352, g_height = 288;
// The module keeps only one draw callback and one decode callback, whatever handle set them, and
// the last setter wins.
MDecode_DrawCallback g_draw = nullptr;
void* g_drawUser = nullptr;
MDecode_DecodeCallback g_decode = nullptr;
void* g_decodeUser = nullptr;
// The last window passed to SetVideoWnd; Test_Draw hands it to the draw callback.
HWND g_wnd = nullptr;
std::vector<unsigned char> g_opened;

// Builds the event outside the lock and takes the lock only for the push. Zeroing first keeps
// unused name, head and text bytes at zero. At most the first 16 data bytes are kept in head; for
// example, 6 bytes of data fill only head[0] to head[5].
void Record(const char* name, void* h, int type = 0, int64_t length = 0, uint64_t ts = 0, const void* data = nullptr,
            const char* text = nullptr) {
  TestPluginEvent e;
  std::memset(&e, 0, sizeof(e));
  std::snprintf(e.name, sizeof(e.name), "%s", name);
  e.handle = h;
  e.type = type;
  e.length = length;
  e.timestamp = ts;
  e.arrivalUs = vyx::MonotonicUs();
  if (data && length > 0) std::memcpy(e.head, data, length < 16 ? static_cast<size_t>(length) : 16);
  if (text) std::snprintf(e.text, sizeof(e.text), "%s", text);
  std::lock_guard<std::mutex> lk(g_mutex);
  g_events.push_back(e);
}

// Volatile, so the compiler keeps the division and the null write that the fault modes need at run
// time.
volatile int g_zero = 0;
int* volatile g_null = nullptr;

// Produces the fault for each mode: a null write, an integer division by zero, a C++ exception, a
// trap instruction, a raised SIGBUS, or a nested call of the decode callback that returns 7 if it
// comes back. Any other mode above 100 returns -1.
int Misbehave(int mode, void* h) {
  switch (mode) {
    case kFaultNullWrite: *g_null = 1; return 1;
    case kFaultDivZero: return 100 / g_zero;
    case kFaultThrow: throw std::runtime_error("plug-in failure");
    case kFaultIllegal: __builtin_trap();
    case kFaultBus: raise(SIGBUS); return 1;
    case kFaultNested:
      if (g_decode) g_decode(h, nullptr, g_decodeUser);
      return 7;
    default: return -1;
  }
}

}  // namespace

extern "C" VYX_EXPORT int MDecode_Init() {
  vyx::DebugPrintf("test plug-in init %d", TEST_TAG);
  return 1;
}
extern "C" VYX_EXPORT void MDecode_Uninit() { vyx::DebugPrintf("test plug-in uninit %d", TEST_TAG); }
// Names the codec after the tag, for example T98. A null info pointer gives 0.
extern "C" VYX_EXPORT int MDecode_GetLibraryInfo(MDecode_Info* info) {
  if (!info) return 0;
  std::snprintf(info->version, sizeof(info->version), "1.0");
  std::snprintf(info->maker, sizeof(info->maker), "ZW");
  std::snprintf(info->codec, sizeof(info->codec), "T%d", TEST_TAG);
  return 1;
}
extern "C" VYX_EXPORT int32_t MDecode_GetLastError(void*) { return TEST_TAG; }
// Handles start at 1 and keep growing for the module's whole life, because Test_Reset does not
// rewind the counter.
extern "C" VYX_EXPORT void* MDecode_CreateHandle() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return reinterpret_cast<void*>(static_cast<intptr_t>(g_nextHandle++));
}
// Modes above 100 are fault requests and are not recorded. Other modes are logged with the mode as
// the event type.
extern "C" VYX_EXPORT int MDecode_SetPlayMode(void* h, int mode) {
  if (mode > 100) return Misbehave(mode, h);
  Record("SetPlayMode", h, mode);
  return 1;
}
extern "C" VYX_EXPORT int MDecode_SetDisplayMode(void*, int) { return 1; }
extern "C" VYX_EXPORT void MDecode_DestroyHandle(void* h) { Record("DestroyHandle", h); }
// Logs the header length as both type and length, together with the header's first bytes.
extern "C" VYX_EXPORT int MDecode_OpenStream(void* h, const unsigned char* header, int len) {
  Record("OpenStream", h, len, len, 0, header);
  return 1;
}
extern "C" VYX_EXPORT void MDecode_CloseStream(void* h) { Record("CloseStream", h); }
// Logs every call, but only non-null data of non-zero length is accepted with 1.
extern "C" VYX_EXPORT int MDecode_InputData(void* h, const unsigned char* data, uint32_t len, int type, uint64_t ts,
                                            int) {
  Record("InputData", h, type, static_cast<int64_t>(len), ts, data);
  return data && len ? 1 : 0;
}
extern "C" VYX_EXPORT int MDecode_SetBuffer(void*, int) { return 1; }
extern "C" VYX_EXPORT int MDecode_ResetBuffer(void*) { return 1; }
extern "C" VYX_EXPORT int MDecode_SetVideoWnd(void* h, HWND wnd) {
  g_wnd = wnd;
  Record("SetVideoWnd", h);
  return 1;
}
// Reports the module-wide size for every handle. A null output pointer gives 0.
extern "C" VYX_EXPORT int MDecode_GetPictureSize(void*, int* w, int* h) {
  if (!w || !h) return 0;
  *w = g_width;
  *h = g_height;
  return 1;
}
extern "C" VYX_EXPORT int MDecode_Snap(void* h, const char* path) {
  Record("Snap", h, 0, 0, 0, nullptr, path);
  return 1;
}
extern "C" VYX_EXPORT void MDecode_Refresh(void*) {}
extern "C" VYX_EXPORT int MDecode_Play(void* h) {
  Record("Play", h);
  return 1;
}
extern "C" VYX_EXPORT int MDecode_Pause(void* h, int p) {
  Record("Pause", h, p);
  return 1;
}
extern "C" VYX_EXPORT int MDecode_Stop(void* h) {
  Record("Stop", h);
  return 1;
}
extern "C" VYX_EXPORT void MDecode_SetDecodeCallback(void*, MDecode_DecodeCallback cb, void* user) {
  g_decode = cb;
  g_decodeUser = user;
}
extern "C" VYX_EXPORT void MDecode_SetDrawCallback(void*, MDecode_DrawCallback cb, void* user) {
  g_draw = cb;
  g_drawUser = user;
}
// As a vendor's SDK: a file that is not there, or holds nothing, does not open.
extern "C" VYX_EXPORT int MDecode_OpenFile(void* h, const char* path) {
  // Reads the whole file in 64 KiB blocks and replaces the previous copy under the lock. A file
  // that cannot be opened leaves the copy empty.
  Record("OpenFile", h, 0, 0, 0, nullptr, path);
  std::vector<unsigned char> bytes;
  FILE* f = std::fopen(path, "rb");
  if (f) {
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  std::lock_guard<std::mutex> lk(g_mutex);
  g_opened.swap(bytes);
  return f && !g_opened.empty() ? 1 : 0;
}
extern "C" VYX_EXPORT void MDecode_CloseFile(void* h) { Record("CloseFile", h); }
// Returns 0.25 for every handle except the tests' bogus handle, on which it writes through a null
// pointer so the host's guard has a fault to catch.
extern "C" VYX_EXPORT double MDecode_GetPos(void* h) {
  if (h == reinterpret_cast<void*>(0xdead)) *g_null = 2;
  return 0.25;
}
extern "C" VYX_EXPORT int MDecode_SetPos(void* h, double) {
  Record("SetPos", h);
  return 1;
}
extern "C" VYX_EXPORT int MDecode_GetDuration(void*, double* d) {
  if (d) *d = 0;
  return d ? 1 : 0;
}
// Records the scale in thousandths as the event type; for example, 8.0 becomes 8000.
extern "C" VYX_EXPORT int MDecode_SetScale(void* h, double s) {
  Record("SetScale", h, static_cast<int>(s * 1000));
  return 1;
}
extern "C" VYX_EXPORT int MDecode_GetScale(void*, double* s) {
  if (s) *s = 1.0;
  return 1;
}
// Returns 0 for every request, so a host using this plug-in sees end messages refused.
extern "C" VYX_EXPORT int MDecode_SetFileEndMsg(void*, HWND, unsigned int) { return 0; }
extern "C" VYX_EXPORT int MDecode_OpenSound(void*) { return 1; }
extern "C" VYX_EXPORT int MDecode_CloseSound(void*) { return 1; }
extern "C" VYX_EXPORT int MDecode_SetVolume(void*, uint32_t) { return 0; }
extern "C" VYX_EXPORT int MDecode_GetVolume(void*, uint32_t*) { return 0; }
// The record handle is the FILE pointer itself, and each write returns 1 only when every byte was
// written.
extern "C" VYX_EXPORT void* MDecode_OpenRecord(const char* path) { return std::fopen(path, "wb"); }
// Empty or null properties count as written without touching the file.
extern "C" VYX_EXPORT int MDecode_WriteRecordProp(void* r, const unsigned char* d, uint32_t len, int) {
  if (!d || !len) return 1;
  return std::fwrite(d, 1, len, static_cast<FILE*>(r)) == len;
}
extern "C" VYX_EXPORT int MDecode_WriteRecordData(void* r, const unsigned char* d, uint32_t len, int) {
  return std::fwrite(d, 1, len, static_cast<FILE*>(r)) == len;
}
extern "C" VYX_EXPORT void MDecode_CloseRecord(void* r) { std::fclose(static_cast<FILE*>(r)); }
extern "C" VYX_EXPORT int MDecode_SetDisplayRegion(void* h, uint32_t region, RECT*, HWND, int) {
  Record("SetDisplayRegion", h, static_cast<int>(region));
  return 1;
}
extern "C" VYX_EXPORT int MDecode_SetRotateAngle(void*, int) { return 0; }

extern "C" VYX_EXPORT int Test_EventCount() {
  std::lock_guard<std::mutex> lk(g_mutex);
  return static_cast<int>(g_events.size());
}
// Copies event i out under the lock. An index out of range gives 0 and leaves out untouched.
extern "C" VYX_EXPORT int Test_Event(int i, TestPluginEvent* out) {
  std::lock_guard<std::mutex> lk(g_mutex);
  if (i < 0 || i >= static_cast<int>(g_events.size())) return 0;
  *out = g_events[i];
  return 1;
}
// Clears only the log and the opened-file bytes; the handle counter, picture size and callbacks
// stay as they were.
extern "C" VYX_EXPORT void Test_Reset() {
  std::lock_guard<std::mutex> lk(g_mutex);
  g_events.clear();
  g_opened.clear();
}
extern "C" VYX_EXPORT void Test_SetPictureSize(int w, int h) {
  g_width = w;
  g_height = h;
}
// Calls the draw callback as the plug-in's render would, with handle 1, the given device context
// and the last video window. It does nothing if no callback is set.
extern "C" VYX_EXPORT void Test_Draw(void* dc) {
  if (g_draw) g_draw(reinterpret_cast<void*>(1), static_cast<HDC>(dc), g_wnd, g_drawUser);
}
// Returns the full size even when the buffer is smaller, so a call with a null buffer only asks
// for the size.
extern "C" VYX_EXPORT int Test_OpenedFile(unsigned char* buf, int size) {
  std::lock_guard<std::mutex> lk(g_mutex);
  int n = static_cast<int>(g_opened.size());
  if (buf) std::memcpy(buf, g_opened.data(), static_cast<size_t>(n < size ? n : size));
  return n;
}
