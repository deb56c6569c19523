// Decoder_111: the MDecode interface over dhplay, bound by number.
//
// Build switches: D111_ROTATE (the build with MDecode_SetRotateAngle),
// D111_PASS_HEADER (the second build: the caller's stream header reaches the
// SDK with a 2 MiB buffer, fixed snapshot buffer).
#include <clocale>

#include "plugins/vendoradapters/adapter.h"
#include "outside/vendorsdk/dhplay.h"

namespace {


// Ports 1..500 have records; port 0 and ports above 500 have none.
constexpr int32_t kRecords = 501;  // handles 1..500
vadapt::RecordTable<kRecords> g_records;
// Port taken at init by the same ordinal MDecode_CreateHandle uses, and held until MDecode_Uninit;
// -1 while none is held.
int32_t g_initPort = -1;

// Frames without info are dropped; SDK frame type 3 maps to YUV420, 7 to BGRA, others to OTHER.
void decodeCallback(int32_t port, char* buf, int32_t size, DHPLAY_FRAME_INFO* info, int32_t, int32_t) {
  if (info) g_records.deliverPicture(port, buf, size, info->nWidth, info->nHeight, vadapt::PictureTypeOf(info->nType));
}

void drawCallback(int32_t port, HDC dc, int32_t) { g_records.deliverDraw(port, dc); }

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

int MDecode_Init(void) {
  std::setlocale(LC_CTYPE, "");
  const BOOL r = DHPLAY_ORD(1)(nullptr);
  // The init port is taken only when ordinal 1 succeeded; its own result never changes the return
  // value.
  if (r) DHPLAY_ORD(111)(&g_initPort);
  return r;
}

void MDecode_Uninit(void) {
  // The init port goes back before ordinal 2 runs, and -1 keeps a second Uninit from freeing it
  // again.
  if (g_initPort >= 0) {
    DHPLAY_ORD(112)(g_initPort);
    g_initPort = -1;
  }
  DHPLAY_ORD(2)();
}

int MDecode_GetLibraryInfo(MDecode_Info* info) { return vadapt::LibraryInfo(info, "Dahua"); }

int32_t MDecode_GetLastError(void* h) { return static_cast<int32_t>(DHPLAY_ORD(37)(vadapt::PortOf(h))); }

void* MDecode_CreateHandle(void) {
  int32_t port = -1;
  if (!DHPLAY_ORD(111)(&port)) return nullptr;
  // Port 501 or more has no record, so it is freed and the host gets null.
  if (!g_records.valid(port)) {
    // A port the table cannot hold goes back at once.
    DHPLAY_ORD(112)(port);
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
  // Only mode 1 passes as 1, any other as 0; the entry answers 1 whatever the SDK does.
  DHPLAY_ORD(34)(port, mode == 1 ? 1u : 0u);
  return 1;
}

int MDecode_SetDisplayMode(void*, int) { return 1; }

void MDecode_DestroyHandle(void* h) {
  const int32_t port = vadapt::PortOf(h);
  if (!g_records.valid(port)) return;
  // The SDK's worker ends first (stop): no callback of this port is running
  // or still to come when the record is cleared.
  DHPLAY_ORD(6)(port);
  g_records[port].clear();
  DHPLAY_ORD(112)(port);
}

int MDecode_OpenStream(void* h, const unsigned char* header, int len) {
#ifdef D111_PASS_HEADER
  if (len < 0) return 0;  // would reach the SDK as a length of about 4 GiB
  return DHPLAY_ORD(17)(vadapt::PortOf(h), const_cast<unsigned char*>(header), static_cast<DWORD>(len), 2097152);
#else
  // This build keeps the caller's header from the SDK.
  (void)header;
  (void)len;
  // The stream buffer here is 921600 bytes against 2 MiB in the header build.
  return DHPLAY_ORD(17)(vadapt::PortOf(h), nullptr, 0, 921600);
#endif
}

void MDecode_CloseStream(void* h) { DHPLAY_ORD(19)(vadapt::PortOf(h)); }

// Type, timestamp and frame rate are dropped; the bytes reach the SDK as given.
int MDecode_InputData(void* h, const unsigned char* data, uint32_t len, int, uint64_t, int) {
  return DHPLAY_ORD(18)(vadapt::PortOf(h), const_cast<unsigned char*>(data), len);
}

int MDecode_SetBuffer(void* h, int count) { return DHPLAY_ORD(53)(vadapt::PortOf(h), static_cast<DWORD>(count)); }

int MDecode_ResetBuffer(void* h) { return DHPLAY_ORD(50)(vadapt::PortOf(h)); }

int MDecode_SetVideoWnd(void* h, HWND wnd) { return g_records.setVideoWnd(h, wnd); }

int MDecode_GetPictureSize(void* h, int* width, int* height) {
  return DHPLAY_ORD(40)(vadapt::PortOf(h), width, height);
}

int MDecode_Snap(void* h, const char* path) {
  if (!path) return 0;
  const int32_t port = vadapt::PortOf(h);
  // Only a path ending in exactly .bmp gets a BMP; any other, .BMP included, gets a JPEG.
  const bool bmp = vadapt::IsBmpPath(path);
#ifdef D111_PASS_HEADER
  const size_t size = vadapt::kFixedSnapBuffer;
#else
  int32_t width = 0, height = 0;
  if (!DHPLAY_ORD(40)(port, &width, &height)) return 0;
  // Four bytes per pixel plus 1024: a 1920 x 1080 picture gives 8,295,424 bytes; a side above
  // 16384 gives 0, which SnapToFile refuses.
  const size_t size = vadapt::SnapBufferFor(width, height, 4);
#endif
  return vadapt::SnapToFile(path, size, [&](unsigned char* buf, DWORD bufSize, DWORD* written) {
    return bmp ? DHPLAY_ORD(114)(port, buf, bufSize, written) : DHPLAY_ORD(115)(port, buf, bufSize, written, 80);
  });
}

void MDecode_Refresh(void* h) { DHPLAY_ORD(38)(vadapt::PortOf(h)); }

int MDecode_Play(void* h) {
  const int32_t port = vadapt::PortOf(h);
  if (!g_records.valid(port)) return 0;
  // MDecode_SetVideoWnd only records the window, so it must be set before Play to be used.
  return DHPLAY_ORD(5)(port, g_records[port].wnd.load());
}

int MDecode_Pause(void* h, int pause) { return DHPLAY_ORD(7)(vadapt::PortOf(h), static_cast<DWORD>(pause)); }

int MDecode_Stop(void* h) { return DHPLAY_ORD(6)(vadapt::PortOf(h)); }

void MDecode_SetDecodeCallback(void* h, MDecode_DecodeCallback cb, void* user) {
  // The record changes first and waits out old deliveries; a null callback also unregisters the
  // SDK's, and an invalid handle reaches no SDK call.
  if (!g_records.setDecode(h, cb, user)) return;
  const int32_t port = vadapt::PortOf(h);
  DHPLAY_ORD(26)(port, cb ? decodeCallback : nullptr);
}

void MDecode_SetDrawCallback(void* h, MDecode_DrawCallback cb, void* user) {
  if (!g_records.setDraw(h, cb, user)) return;
  const int32_t port = vadapt::PortOf(h);
  DHPLAY_ORD(79)(port, cb ? drawCallback : nullptr, 0);
}

int MDecode_OpenFile(void* h, const char* path) {
  const int32_t port = vadapt::PortOf(h);
  // The SDK's result is returned directly; no file callback is registered here.
  return DHPLAY_ORD(3)(port, path);
}

void MDecode_CloseFile(void* h) { DHPLAY_ORD(4)(vadapt::PortOf(h)); }

double MDecode_GetPos(void* h) { return DHPLAY_ORD(12)(vadapt::PortOf(h)); }

int MDecode_SetPos(void* h, double pos) { return DHPLAY_ORD(11)(vadapt::PortOf(h), static_cast<float>(pos)); }

int MDecode_GetDuration(void* h, double* duration) {
  if (!duration) return 0;
  *duration = static_cast<double>(DHPLAY_ORD(21)(vadapt::PortOf(h)));
  return 1;
}

// Steps by doubling or halving: from speed 1 a request of 0.3 calls ordinal 9 twice and ends at
// 0.25; requests outside 0.0625..16 answer 0.
int MDecode_SetScale(void* h, double speed) {
  return g_records.setScale(
      h, speed, [](int32_t port) { return DHPLAY_ORD(8)(port); }, [](int32_t port) { return DHPLAY_ORD(9)(port); });
}

int MDecode_GetScale(void* h, double* speed) { return g_records.getScale(h, speed); }

int MDecode_SetFileEndMsg(void* h, HWND wnd, unsigned int msg) { return DHPLAY_ORD(13)(vadapt::PortOf(h), wnd, msg); }

int MDecode_OpenSound(void* h) { return DHPLAY_ORD(42)(vadapt::PortOf(h)); }

int MDecode_CloseSound(void* h) { return DHPLAY_ORD(43)(vadapt::PortOf(h)); }

int MDecode_SetVolume(void* h, uint32_t volume) {
  // Only the low 16 bits reach the SDK: 70000 becomes 4464.
  return DHPLAY_ORD(14)(vadapt::PortOf(h), static_cast<uint16_t>(volume));
}

int MDecode_GetVolume(void* h, uint32_t* volume) {
  if (!volume) return 0;
  *volume = DHPLAY_ORD(47)(vadapt::PortOf(h)) & 0xFFFFu;
  return 1;
}

VADAPT_RECORD_ENTRIES

int MDecode_SetDisplayRegion(void* h, uint32_t region, RECT* rect, HWND wnd, int enable) {
  return DHPLAY_ORD(70)(vadapt::PortOf(h), region, rect, wnd, enable);
}

#ifdef D111_ROTATE
int MDecode_SetRotateAngle(void* h, int angle) {
  // Host angle 0 maps to 1, 1 to 3, 2 to 2, and any other value to 0.
  const int32_t r = angle == 0 ? 1 : angle == 1 ? 3 : angle == 2 ? 2 : 0;
  return DHPLAY_ORD(110)(vadapt::PortOf(h), r);
}
#endif

}  // extern "C"
#pragma GCC visibility pop
