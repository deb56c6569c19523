// libdhplay.so: the numbered dhplay calls over the playback core.
#include "outside/vendorsdk/dhplay.h"

#include "outside/vendorsdk/shim.h"

namespace {

// One more than the highest port number, so validPort accepts exactly 0..500, and the hook tables
// below have one slot per port.
constexpr int kPorts = 501;

// A function-local static, so the shim is built on the first exported call and is ready whatever
// order globals are set up in; every export and trampoline goes through it.
vsdk::Shim& sdk() {
  static vsdk::Shim s(kPorts);
  return s;
}

// Per-port slots holding the caller's callback and, for draw, its user value; the trampolines read
// them with load() on every frame, so a slot can be changed while the engine is calling back.
vsdk::HookSlot<DHPLAY_DECCBFUN> g_decode[kPorts];
vsdk::HookSlot<DHPLAY_DRAWFUN> g_draw[kPorts];

bool validPort(int32_t port) { return port >= 0 && port < kPorts; }

// The engine's decode hook. It rebuilds the frame details in DHPLAY_FRAME_INFO field order (width,
// height, stamp, type, rate), with the type passed through frameType(). It then calls the caller's
// function, with both reserved arguments 0.
void decodeTrampoline(int port, const uint8_t* buf, int32_t size, const vsdk::FrameInfo* info, void*) {
  if (!validPort(port)) return;
  DHPLAY_DECCBFUN fn = g_decode[port].fn.load();
  if (!fn) return;
  DHPLAY_FRAME_INFO fi{info->width, info->height, info->stamp, sdk().frameType(info->type), info->frameRate};
  // The callback's signature takes a mutable char*, so the engine's const bytes are cast to fit.
  fn(port, reinterpret_cast<char*>(const_cast<uint8_t*>(buf)), size, &fi, 0, 0);
}

// The caller's int32 user value from registration is handed back unchanged on each draw.
void drawTrampoline(int port, HDC dc, void*) {
  if (!validPort(port)) return;
  DHPLAY_DRAWFUN fn = g_draw[port].fn.load();
  if (fn) fn(port, dc, static_cast<int32_t>(g_draw[port].user.load()));
}

// Shared by the BMP (jpeg false, quality 0) and JPEG exports. The size reported back goes through
// reported() rather than being the engine's byte count as is.
BOOL image(int32_t port, bool jpeg, int quality, unsigned char* buf, DWORD bufSize, DWORD* size) {
  uint32_t written = 0;
  if (!sdk().engine.snapshot(port, jpeg, quality, buf, bufSize, &written)) return FALSE;
  *size = sdk().reported(written);
  return TRUE;
}

// Casts pointer arguments (windows, file names, buffers) to const void*, so enter receives them as
// pointers rather than as their own types.
const void* P(const void* p) { return p; }

}  // namespace

extern "C" {

// Tests look this up to reach the shim's call log and knobs.
VYX_EXPORT vsdk::Control* VendorSdkControl() { return &sdk(); }

// __func__ here is the expanded name, e.g. dhplay_ord_1, so that is the name the call log records.
BOOL DHPLAY_ORD(1)(HWND hWnd) { return sdk().enter(__func__, P(hWnd)); }

BOOL DHPLAY_ORD(2)(void) { return sdk().enter(__func__); }

// The && stops at enter: when enter returns false, the engine is not touched and FALSE is
// returned.
BOOL DHPLAY_ORD(3)(int32_t nPort, const char* sFileName) {
  return sdk().enter(__func__, nPort, P(sFileName)) && sdk().engine.openFile(nPort, sFileName);
}

BOOL DHPLAY_ORD(4)(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.closeFile(nPort); }

BOOL DHPLAY_ORD(5)(int32_t nPort, HWND hWnd) {
  return sdk().enter(__func__, nPort, P(hWnd)) && sdk().engine.play(nPort, hWnd);
}

BOOL DHPLAY_ORD(6)(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.stop(nPort); }

BOOL DHPLAY_ORD(7)(int32_t nPort, DWORD nPause) {
  return sdk().enter(__func__, nPort, nPause) && sdk().engine.pause(nPort, nPause != 0);
}

BOOL DHPLAY_ORD(8)(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.fast(nPort); }

BOOL DHPLAY_ORD(9)(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.slow(nPort); }

// The float position is widened to double before it goes to enter.
BOOL DHPLAY_ORD(11)(int32_t nPort, float fRelativePos) {
  return sdk().enter(__func__, nPort, static_cast<double>(fRelativePos)) &&
         sdk().engine.setPlayPos(nPort, fRelativePos);
}

// Getters ignore enter's result and always ask the engine, since their return type has no failure
// value.
float DHPLAY_ORD(12)(int32_t nPort) {
  sdk().enter(__func__, nPort);
  return sdk().engine.playPos(nPort);
}

BOOL DHPLAY_ORD(13)(int32_t nPort, HWND hWnd, UINT nMsg) {
  return sdk().enter(__func__, nPort, P(hWnd), nMsg) && sdk().engine.setFileEndMsg(nPort, hWnd, nMsg);
}

// The 16-bit volume is widened to unsigned before it goes to enter.
BOOL DHPLAY_ORD(14)(int32_t nPort, uint16_t nVolume) {
  return sdk().enter(__func__, nPort, static_cast<unsigned>(nVolume)) && sdk().engine.setVolume(nPort, nVolume);
}

BOOL DHPLAY_ORD(17)(int32_t nPort, unsigned char* pFileHeadBuf, DWORD nSize, DWORD nBufPoolSize) {
  return sdk().enter(__func__, nPort, P(pFileHeadBuf), nSize, nBufPoolSize) &&
         sdk().engine.openStream(nPort, pFileHeadBuf, nSize, nBufPoolSize);
}

BOOL DHPLAY_ORD(18)(int32_t nPort, unsigned char* pBuf, DWORD nSize) {
  return sdk().enter(__func__, nPort, P(pBuf), nSize) && sdk().engine.inputData(nPort, pBuf, nSize);
}

BOOL DHPLAY_ORD(19)(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.closeStream(nPort); }

DWORD DHPLAY_ORD(21)(int32_t nPort) {
  sdk().enter(__func__, nPort);
  return sdk().engine.fileTimeSeconds(nPort);
}

// The slot index relies on portTaken having accepted nPort. The slot is filled before the hook is
// installed, so the trampoline finds the function from the first frame. A null DecCBFun clears the
// slot and removes the hook.
BOOL DHPLAY_ORD(26)(int32_t nPort, DHPLAY_DECCBFUN DecCBFun) {
  if (!sdk().enter(__func__, nPort, reinterpret_cast<const void*>(DecCBFun))) return FALSE;
  if (!sdk().engine.portTaken(nPort)) return FALSE;
  g_decode[nPort].fn = DecCBFun;
  return sdk().engine.setDecodeHook(nPort, DecCBFun ? decodeTrampoline : nullptr, nullptr);
}

BOOL DHPLAY_ORD(34)(int32_t nPort, DWORD nMode) {
  return sdk().enter(__func__, nPort, nMode) && sdk().engine.setStreamOpenMode(nPort, static_cast<int>(nMode));
}

// Per port here, unlike the global error of PLAYER_GetLastError.
DWORD DHPLAY_ORD(37)(int32_t nPort) {
  sdk().enter(__func__, nPort);
  return static_cast<DWORD>(sdk().engine.lastError(nPort));
}

BOOL DHPLAY_ORD(38)(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.refresh(nPort); }

BOOL DHPLAY_ORD(40)(int32_t nPort, int32_t* pWidth, int32_t* pHeight) {
  return sdk().enter(__func__, nPort, P(pWidth), P(pHeight)) && sdk().engine.pictureSize(nPort, pWidth, pHeight);
}

BOOL DHPLAY_ORD(42)(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.setSound(nPort, true); }

BOOL DHPLAY_ORD(43)(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.setSound(nPort, false); }

DWORD DHPLAY_ORD(47)(int32_t nPort) {
  sdk().enter(__func__, nPort);
  return sdk().engine.volume(nPort);
}

BOOL DHPLAY_ORD(50)(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.resetSourceBuffer(nPort); }

BOOL DHPLAY_ORD(53)(int32_t nPort, DWORD nNum) {
  return sdk().enter(__func__, nPort, nNum) && sdk().engine.setDisplayBuffers(nPort, static_cast<int>(nNum));
}

// Region number and destination window are only logged. The engine gets just the source rectangle
// and the enable flag as a bool.
BOOL DHPLAY_ORD(70)(int32_t nPort, DWORD nRegionNum, RECT* pSrcRect, HWND hDestWnd, BOOL bEnable) {
  return sdk().enter(__func__, nPort, nRegionNum, P(pSrcRect), P(hDestWnd), bEnable) &&
         sdk().engine.setDisplayRegion(nPort, pSrcRect, bEnable != FALSE);
}

// The user value is stored before the function, so a draw that picks up the new function should
// already see its value.
BOOL DHPLAY_ORD(79)(int32_t nPort, DHPLAY_DRAWFUN DrawFun, int32_t nUser) {
  if (!sdk().enter(__func__, nPort, reinterpret_cast<const void*>(DrawFun), nUser)) return FALSE;
  if (!sdk().engine.portTaken(nPort)) return FALSE;
  g_draw[nPort].user = nUser;
  g_draw[nPort].fn = DrawFun;
  return sdk().engine.setDrawHook(nPort, DrawFun ? drawTrampoline : nullptr, nullptr);
}

BOOL DHPLAY_ORD(110)(int32_t nPort, int32_t nRotate) {
  return sdk().enter(__func__, nPort, nRotate) && sdk().engine.setRotation(nPort, nRotate);
}

// port starts at -1 and is copied out only when getPort succeeds. A null output pointer gives
// FALSE without asking the engine for a port.
BOOL DHPLAY_ORD(111)(int32_t* nPort) {
  if (!sdk().enter(__func__, P(nPort))) return FALSE;
  int port = -1;
  if (!nPort || !sdk().engine.getPort(&port)) return FALSE;
  *nPort = port;
  return TRUE;
}

// The slots are cleared before the port is freed, so no callback of the old owner runs afterwards.
// validPort guards the direct indexing, because any number may reach this call.
BOOL DHPLAY_ORD(112)(int32_t nPort) {
  if (!sdk().enter(__func__, nPort)) return FALSE;
  if (validPort(nPort)) {
    g_decode[nPort].fn = nullptr;
    g_draw[nPort].fn = nullptr;
  }
  return sdk().engine.freePort(nPort);
}

// Same path as 115 with jpeg false. The quality argument is unused for BMP.
BOOL DHPLAY_ORD(114)(int32_t nPort, unsigned char* pBmpBuf, DWORD dwBufSize, DWORD* pBmpSize) {
  if (!sdk().enter(__func__, nPort, P(pBmpBuf), dwBufSize, P(pBmpSize))) return FALSE;
  return image(nPort, false, 0, pBmpBuf, dwBufSize, pBmpSize);
}

BOOL DHPLAY_ORD(115)(int32_t nPort, unsigned char* pJpegBuf, DWORD dwBufSize, DWORD* pJpegSize, int nQuality) {
  if (!sdk().enter(__func__, nPort, P(pJpegBuf), dwBufSize, P(pJpegSize), nQuality)) return FALSE;
  return image(nPort, true, nQuality, pJpegBuf, dwBufSize, pJpegSize);
}

}  // extern "C"
