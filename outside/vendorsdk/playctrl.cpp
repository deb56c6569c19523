// libPlayCtrl.so: the PlayM4_* calls over the playback core.
#include "outside/vendorsdk/playctrlsdk.h"

#include "outside/vendorsdk/shim.h"

namespace {

// Sizes both the engine's port table and the hook tables below, so any index that passes validPort
// is in range for both.
constexpr int kPorts = 500;

// Built on first use and shared by every export; VendorSdkControl returns this same object.
vsdk::Shim& sdk() {
  static vsdk::Shim s(kPorts);
  return s;
}

// Per-port PlayM4 callbacks are kept here because the engine's hooks have a different signature.
// The engine calls the trampolines, and they look up the PlayM4 function by port.
vsdk::HookSlot<PLAYM4_DECCBFUN> g_decode[kPorts];
vsdk::HookSlot<PLAYM4_DRAWFUN> g_draw[kPorts];

bool validPort(int32_t port) { return port >= 0 && port < kPorts; }

// Rebuilds the frame information as a PLAYM4_FRAME_INFO on the stack, so the pointer the callback
// gets is valid only during the call. The buffer loses its const to fit the char* parameter.
void decodeTrampoline(int port, const uint8_t* buf, int32_t size, const vsdk::FrameInfo* info, void*) {
  if (!validPort(port)) return;
  PLAYM4_DECCBFUN fn = g_decode[port].fn.load();
  if (!fn) return;
  PLAYM4_FRAME_INFO fi{info->width, info->height, info->stamp, sdk().frameType(info->type), info->frameRate};
  fn(port, reinterpret_cast<char*>(const_cast<uint8_t*>(buf)), size, &fi, 0, 0);
}

// The user value kept in the slot is narrowed back to the int32_t given at registration.
void drawTrampoline(int port, HDC dc, void*) {
  if (!validPort(port)) return;
  PLAYM4_DRAWFUN fn = g_draw[port].fn.load();
  if (fn) fn(port, dc, static_cast<int32_t>(g_draw[port].user.load()));
}

// Shared by GetBMP and GetJPEG. The engine writes the encoded picture into buf with JPEG quality
// 85, and the size passed back is what the shim's reported makes of the bytes written.
BOOL image(int32_t port, bool jpeg, unsigned char* buf, DWORD bufSize, DWORD* size) {
  uint32_t written = 0;
  if (!sdk().engine.snapshot(port, jpeg, 85, buf, bufSize, &written)) return FALSE;
  *size = sdk().reported(written);
  return TRUE;
}

}  // namespace

extern "C" {

VYX_EXPORT vsdk::Control* VendorSdkControl() { return &sdk(); }

// Does nothing beyond enter, and returns its result.
BOOL PlayM4_InitDDraw(HWND hWnd) { return sdk().enter(__func__, static_cast<const void*>(hWnd)); }

BOOL PlayM4_RealeseDDraw(void) { return sdk().enter(__func__); }

// A false from enter ends the call before the engine is asked, as in every export that tests it; a
// null nPort fails here without touching the engine.
BOOL PlayM4_GetPort(int32_t* nPort) {
  if (!sdk().enter(__func__, static_cast<const void*>(nPort))) return FALSE;
  int port = -1;
  if (!nPort || !sdk().engine.getPort(&port)) return FALSE;
  *nPort = port;
  return TRUE;
}

// The hook slots are emptied before the engine frees the port, so a trampoline that runs in
// between finds no function and returns.
BOOL PlayM4_FreePort(int32_t nPort) {
  if (!sdk().enter(__func__, nPort)) return FALSE;
  if (validPort(nPort)) {
    g_decode[nPort].fn = nullptr;
    g_draw[nPort].fn = nullptr;
  }
  return sdk().engine.freePort(nPort);
}

// Returns the engine's per-port error whatever enter says; a port outside the engine's table
// yields kBadPort.
DWORD PlayM4_GetLastError(int32_t nPort) {
  sdk().enter(__func__, nPort);
  return static_cast<DWORD>(sdk().engine.lastError(nPort));
}

BOOL PlayM4_SetStreamOpenMode(int32_t nPort, DWORD nMode) {
  return sdk().enter(__func__, nPort, nMode) && sdk().engine.setStreamOpenMode(nPort, static_cast<int>(nMode));
}

BOOL PlayM4_OpenStream(int32_t nPort, unsigned char* pFileHeadBuf, DWORD nSize, DWORD nBufPoolSize) {
  return sdk().enter(__func__, nPort, static_cast<const void*>(pFileHeadBuf), nSize, nBufPoolSize) &&
         sdk().engine.openStream(nPort, pFileHeadBuf, nSize, nBufPoolSize);
}

BOOL PlayM4_CloseStream(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.closeStream(nPort); }

BOOL PlayM4_InputData(int32_t nPort, unsigned char* pBuf, DWORD nSize) {
  return sdk().enter(__func__, nPort, static_cast<const void*>(pBuf), nSize) &&
         sdk().engine.inputData(nPort, pBuf, nSize);
}

BOOL PlayM4_SetDisplayBuf(int32_t nPort, DWORD nNum) {
  return sdk().enter(__func__, nPort, nNum) && sdk().engine.setDisplayBuffers(nPort, static_cast<int>(nNum));
}

BOOL PlayM4_ResetSourceBuffer(int32_t nPort) {
  return sdk().enter(__func__, nPort) && sdk().engine.resetSourceBuffer(nPort);
}

BOOL PlayM4_GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight) {
  return sdk().enter(__func__, nPort, static_cast<const void*>(pWidth), static_cast<const void*>(pHeight)) &&
         sdk().engine.pictureSize(nPort, pWidth, pHeight);
}

BOOL PlayM4_GetBMP(int32_t nPort, unsigned char* pBitmap, DWORD nBufSize, DWORD* pBmpSize) {
  if (!sdk().enter(__func__, nPort, static_cast<const void*>(pBitmap), nBufSize, static_cast<const void*>(pBmpSize)))
    return FALSE;
  return image(nPort, false, pBitmap, nBufSize, pBmpSize);
}

BOOL PlayM4_GetJPEG(int32_t nPort, unsigned char* pJpeg, DWORD nBufSize, DWORD* pJpegSize) {
  if (!sdk().enter(__func__, nPort, static_cast<const void*>(pJpeg), nBufSize, static_cast<const void*>(pJpegSize)))
    return FALSE;
  return image(nPort, true, pJpeg, nBufSize, pJpegSize);
}

BOOL PlayM4_RefreshPlay(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.refresh(nPort); }

BOOL PlayM4_Play(int32_t nPort, HWND hWnd) {
  return sdk().enter(__func__, nPort, static_cast<const void*>(hWnd)) && sdk().engine.play(nPort, hWnd);
}

// Any nonzero nPause pauses, and 0 resumes.
BOOL PlayM4_Pause(int32_t nPort, DWORD nPause) {
  return sdk().enter(__func__, nPort, nPause) && sdk().engine.pause(nPort, nPause != 0);
}

BOOL PlayM4_Stop(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.stop(nPort); }

// portTaken also guards the table index. A null DecCBFun removes the engine hook, so the
// trampoline is no longer called.
BOOL PlayM4_SetDecCallBack(int32_t nPort, PLAYM4_DECCBFUN DecCBFun) {
  if (!sdk().enter(__func__, nPort, reinterpret_cast<const void*>(DecCBFun))) return FALSE;
  if (!sdk().engine.portTaken(nPort)) return FALSE;
  g_decode[nPort].fn = DecCBFun;
  return sdk().engine.setDecodeHook(nPort, DecCBFun ? decodeTrampoline : nullptr, nullptr);
}

// The user value is stored before the function, and a null DrawFun removes the engine's draw hook.
BOOL PlayM4_RegisterDrawFun(int32_t nPort, PLAYM4_DRAWFUN DrawFun, int32_t nUser) {
  if (!sdk().enter(__func__, nPort, reinterpret_cast<const void*>(DrawFun), nUser)) return FALSE;
  if (!sdk().engine.portTaken(nPort)) return FALSE;
  g_draw[nPort].user = nUser;
  g_draw[nPort].fn = DrawFun;
  return sdk().engine.setDrawHook(nPort, DrawFun ? drawTrampoline : nullptr, nullptr);
}

BOOL PlayM4_OpenFile(int32_t nPort, const char* sFileName) {
  return sdk().enter(__func__, nPort, static_cast<const void*>(sFileName)) && sdk().engine.openFile(nPort, sFileName);
}

// Only a taken port is needed, so the callback runs even when no file is open.
BOOL PlayM4_SetFileRefCallBack(int32_t nPort, PLAYM4_FILEREFFUN pFileRefDone, void* pUser) {
  if (!sdk().enter(__func__, nPort, reinterpret_cast<const void*>(pFileRefDone), static_cast<const void*>(pUser)))
    return FALSE;
  if (!sdk().engine.portTaken(nPort)) return FALSE;
  // The file was indexed when it was opened: the callback is told at once.
  if (pFileRefDone) pFileRefDone(nPort, pUser);
  return TRUE;
}

BOOL PlayM4_CloseFile(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.closeFile(nPort); }

// Reports 0 on a bad port or on a port without an open file; the result of enter is not checked.
float PlayM4_GetPlayPos(int32_t nPort) {
  sdk().enter(__func__, nPort);
  return sdk().engine.playPos(nPort);
}

BOOL PlayM4_SetPlayPos(int32_t nPort, float fRelativePos) {
  return sdk().enter(__func__, nPort, static_cast<double>(fRelativePos)) &&
         sdk().engine.setPlayPos(nPort, fRelativePos);
}

// Whole seconds, rounded; 0 when the port has no open file.
DWORD PlayM4_GetFileTime(int32_t nPort) {
  sdk().enter(__func__, nPort);
  return sdk().engine.fileTimeSeconds(nPort);
}

BOOL PlayM4_Fast(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.fast(nPort); }

BOOL PlayM4_Slow(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.slow(nPort); }

BOOL PlayM4_SetFileEndMsg(int32_t nPort, HWND hWnd, UINT nMsg) {
  return sdk().enter(__func__, nPort, static_cast<const void*>(hWnd), nMsg) &&
         sdk().engine.setFileEndMsg(nPort, hWnd, nMsg);
}

// The engine only records the sound flag for the port.
BOOL PlayM4_PlaySoundShare(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.setSound(nPort, true); }

BOOL PlayM4_StopSoundShare(int32_t nPort) {
  return sdk().enter(__func__, nPort) && sdk().engine.setSound(nPort, false);
}

// Widened for the engine, whose limit of 0xFFFF covers every uint16_t value.
BOOL PlayM4_SetVolume(int32_t nPort, uint16_t nVolume) {
  return sdk().enter(__func__, nPort, static_cast<unsigned>(nVolume)) && sdk().engine.setVolume(nPort, nVolume);
}

DWORD PlayM4_GetVolume(int32_t nPort) {
  sdk().enter(__func__, nPort);
  return sdk().engine.volume(nPort);
}

// bEnable is reduced to a bool, and a null rect or FALSE turns the region off. nRegionNum and
// hDestWnd are only passed to enter.
BOOL PlayM4_SetDisplayRegion(int32_t nPort, DWORD nRegionNum, RECT* pSrcRect, HWND hDestWnd, BOOL bEnable) {
  return sdk().enter(__func__, nPort, nRegionNum, static_cast<const void*>(pSrcRect),
                     static_cast<const void*>(hDestWnd), bEnable) &&
         sdk().engine.setDisplayRegion(nPort, pSrcRect, bEnable != FALSE);
}

// dwType becomes the rotation, which the engine accepts only in 0..3.
BOOL PlayM4_SetRotateAngle(int32_t nPort, DWORD nRegionNum, DWORD dwType) {
  return sdk().enter(__func__, nPort, nRegionNum, dwType) && sdk().engine.setRotation(nPort, static_cast<int>(dwType));
}

}  // extern "C"
