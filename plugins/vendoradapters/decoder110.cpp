// Decoder_110: the MDecode interface over PlayCtrl.
//
// Build switches: D110_ROTATE (the release build with MDecode_SetRotateAngle),
// D110_RESET_SOURCE (the second release and the debug build: buffer reset
// reaches the SDK, fixed snapshot buffer, the init port only after the
// display started), D110_STREAM_BUFFER (bytes of the SDK's stream buffer).
#include <clocale>

#include "plugins/vendoradapters/adapter.h"
#include "outside/vendorsdk/playctrlsdk.h"

#ifndef D110_STREAM_BUFFER
#error D110_STREAM_BUFFER must be set
#endif

namespace {


// Ports 1..499 have records; port 0 and ports of 500 or more have none.
constexpr int32_t kRecords = 500;  // handles 1..499
vadapt::RecordTable<kRecords> g_records;
// Port taken by MDecode_Init and held until MDecode_Uninit; -1 while none is held.
int32_t g_initPort = -1;

// Frames without info are dropped; SDK frame type 3 maps to YUV420, 7 to BGRA, others to OTHER.
void decodeCallback(int32_t port, char* buf, int32_t size, PLAYM4_FRAME_INFO* info, int32_t, int32_t) {
  if (info) g_records.deliverPicture(port, buf, size, info->nWidth, info->nHeight, vadapt::PictureTypeOf(info->nType));
}

// The host's callback gets the window last stored by MDecode_SetVideoWnd, not one from the SDK.
void drawCallback(int32_t port, HDC dc, int32_t) { g_records.deliverDraw(port, dc); }

void fileRefDone(int32_t, void*) {}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

int MDecode_Init(void) {
  std::setlocale(LC_CTYPE, "");
  const BOOL r = PlayM4_InitDDraw(nullptr);
#ifdef D110_RESET_SOURCE
  // This build takes the init port only once the display started; either way the return value is
  // the display's result.
  if (r) PlayM4_GetPort(&g_initPort);
#else
  PlayM4_GetPort(&g_initPort);
#endif
  return r;
}

void MDecode_Uninit(void) {
  // Resetting to -1 makes a second Uninit skip the free; the port goes back before the display is
  // released.
  if (g_initPort >= 0) {
    PlayM4_FreePort(g_initPort);
    g_initPort = -1;
  }
  PlayM4_RealeseDDraw();
}

int MDecode_GetLibraryInfo(MDecode_Info* info) { return vadapt::LibraryInfo(info, "HK"); }

int32_t MDecode_GetLastError(void* h) { return static_cast<int32_t>(PlayM4_GetLastError(vadapt::PortOf(h))); }

void* MDecode_CreateHandle(void) {
  int32_t port = -1;
  if (!PlayM4_GetPort(&port)) return nullptr;
  // For example port 500 is not valid for a 500-record table, so it is freed and the host gets
  // null.
  if (!g_records.valid(port)) {
    // A port the table cannot hold goes back at once.
    PlayM4_FreePort(port);
    return nullptr;
  }
  // Clearing drops callbacks an earlier handle of this port left, waiting out their deliveries;
  // the port is stored after, as clear sets -1.
  g_records[port].clear();
  g_records[port].port = port;
  return vadapt::HandleOf(port);
}

int MDecode_SetPlayMode(void* h, int mode) {
  const int32_t port = vadapt::PortOf(h);
  if (!g_records.valid(port)) return 0;
  // Only mode 1 selects the SDK's mode 1; every other value becomes 0, and the entry answers 1
  // whatever the SDK does.
  PlayM4_SetStreamOpenMode(port, mode == 1 ? 1u : 0u);
  return 1;
}

int MDecode_SetDisplayMode(void*, int) { return 1; }

void MDecode_DestroyHandle(void* h) {
  const int32_t port = vadapt::PortOf(h);
  if (!g_records.valid(port)) return;
  // The SDK's worker ends first: no callback of this port is running or
  // still to come when the record is cleared.
  PlayM4_Stop(port);
  g_records[port].clear();
  PlayM4_FreePort(port);
}

int MDecode_OpenStream(void* h, const unsigned char* header, int len) {
  if (len < 0) return 0;  // would reach the SDK as a length of about 4 GiB
  return PlayM4_OpenStream(vadapt::PortOf(h), const_cast<unsigned char*>(header), static_cast<DWORD>(len),
                           D110_STREAM_BUFFER);
}

void MDecode_CloseStream(void* h) { PlayM4_CloseStream(vadapt::PortOf(h)); }

// Type, timestamp and frame rate are dropped; the bytes reach the SDK as given.
int MDecode_InputData(void* h, const unsigned char* data, uint32_t len, int, uint64_t, int) {
  return PlayM4_InputData(vadapt::PortOf(h), const_cast<unsigned char*>(data), len);
}

int MDecode_SetBuffer(void* h, int count) { return PlayM4_SetDisplayBuf(vadapt::PortOf(h), static_cast<DWORD>(count)); }

int MDecode_ResetBuffer(void* h) {
#ifdef D110_RESET_SOURCE
  return PlayM4_ResetSourceBuffer(vadapt::PortOf(h));
#else
  (void)h;
  return 1;
#endif
}

int MDecode_SetVideoWnd(void* h, HWND wnd) { return g_records.setVideoWnd(h, wnd); }

int MDecode_GetPictureSize(void* h, int* width, int* height) {
  return PlayM4_GetPictureSize(vadapt::PortOf(h), width, height);
}

int MDecode_Snap(void* h, const char* path) {
  if (!path) return 0;
  const int32_t port = vadapt::PortOf(h);
  // Only a path ending in exactly .bmp gets a BMP; any other, .BMP included, gets a JPEG.
  const bool bmp = vadapt::IsBmpPath(path);
#ifdef D110_RESET_SOURCE
  const size_t size = vadapt::kFixedSnapBuffer;
#else
  int32_t width = 0, height = 0;
  if (!PlayM4_GetPictureSize(port, &width, &height)) return 0;
  // Five bytes per pixel plus 1024: a 1920 x 1080 picture gives 10,369,024 bytes; a side above
  // 16384 gives 0, which SnapToFile refuses.
  const size_t size = vadapt::SnapBufferFor(width, height, 5);
#endif
  return vadapt::SnapToFile(path, size, [&](unsigned char* buf, DWORD bufSize, DWORD* written) {
    return bmp ? PlayM4_GetBMP(port, buf, bufSize, written) : PlayM4_GetJPEG(port, buf, bufSize, written);
  });
}

void MDecode_Refresh(void* h) { PlayM4_RefreshPlay(vadapt::PortOf(h)); }

int MDecode_Play(void* h) {
  const int32_t port = vadapt::PortOf(h);
  if (!g_records.valid(port)) return 0;
  // MDecode_SetVideoWnd only records the window, so it takes effect here: the window must be set
  // before Play.
  return PlayM4_Play(port, g_records[port].wnd.load());
}

int MDecode_Pause(void* h, int pause) { return PlayM4_Pause(vadapt::PortOf(h), static_cast<DWORD>(pause)); }

int MDecode_Stop(void* h) { return PlayM4_Stop(vadapt::PortOf(h)); }

void MDecode_SetDecodeCallback(void* h, MDecode_DecodeCallback cb, void* user) {
  // The record changes first and waits out old deliveries; a null callback also unregisters the
  // SDK's, and an invalid handle reaches no SDK call.
  if (!g_records.setDecode(h, cb, user)) return;
  const int32_t port = vadapt::PortOf(h);
  PlayM4_SetDecCallBack(port, cb ? decodeCallback : nullptr);
}

void MDecode_SetDrawCallback(void* h, MDecode_DrawCallback cb, void* user) {
  if (!g_records.setDraw(h, cb, user)) return;
  const int32_t port = vadapt::PortOf(h);
  PlayM4_RegisterDrawFun(port, cb ? drawCallback : nullptr, 0);
}

int MDecode_OpenFile(void* h, const char* path) {
  const int32_t port = vadapt::PortOf(h);
  const BOOL r = PlayM4_OpenFile(port, path);
  // Once the file opens, the entry's result is that of registering the no-op file callback.
  if (r == 1) return PlayM4_SetFileRefCallBack(port, fileRefDone, nullptr);
  return r;
}

void MDecode_CloseFile(void* h) { PlayM4_CloseFile(vadapt::PortOf(h)); }

double MDecode_GetPos(void* h) { return PlayM4_GetPlayPos(vadapt::PortOf(h)); }

int MDecode_SetPos(void* h, double pos) { return PlayM4_SetPlayPos(vadapt::PortOf(h), static_cast<float>(pos)); }

int MDecode_GetDuration(void* h, double* duration) {
  if (!duration) return 0;
  *duration = static_cast<double>(PlayM4_GetFileTime(vadapt::PortOf(h)));
  return 1;
}

// Steps the SDK by doubling or halving: from speed 1 a request of 3 calls Fast twice and ends at
// 4; requests outside 0.0625..16 answer 0.
int MDecode_SetScale(void* h, double speed) {
  return g_records.setScale(
      h, speed, [](int32_t port) { return PlayM4_Fast(port); }, [](int32_t port) { return PlayM4_Slow(port); });
}

int MDecode_GetScale(void* h, double* speed) { return g_records.getScale(h, speed); }

int MDecode_SetFileEndMsg(void* h, HWND wnd, unsigned int msg) {
  return PlayM4_SetFileEndMsg(vadapt::PortOf(h), wnd, msg);
}

int MDecode_OpenSound(void* h) { return PlayM4_PlaySoundShare(vadapt::PortOf(h)); }

int MDecode_CloseSound(void* h) { return PlayM4_StopSoundShare(vadapt::PortOf(h)); }

int MDecode_SetVolume(void* h, uint32_t volume) {
  // Only the low 16 bits reach the SDK: 70000 becomes 4464.
  return PlayM4_SetVolume(vadapt::PortOf(h), static_cast<uint16_t>(volume));
}

int MDecode_GetVolume(void* h, uint32_t* volume) {
  if (!volume) return 0;
  *volume = PlayM4_GetVolume(vadapt::PortOf(h)) & 0xFFFFu;
  return 1;
}

VADAPT_RECORD_ENTRIES

int MDecode_SetDisplayRegion(void* h, uint32_t region, RECT* rect, HWND wnd, int enable) {
  return PlayM4_SetDisplayRegion(vadapt::PortOf(h), region, rect, wnd, enable);
}

#ifdef D110_ROTATE
int MDecode_SetRotateAngle(void* h, int angle) {
  // The angle passes through unchanged, with a fixed 0 as the second argument.
  return PlayM4_SetRotateAngle(vadapt::PortOf(h), 0, static_cast<DWORD>(angle));
}
#endif

}  // extern "C"
#pragma GCC visibility pop
