// libDVRPlayerSDK.so: the PLAYER_* calls over the playback core. Ports need
// no allocation: PLAYER_Initialize takes all of them for the caller.
#include "outside/vendorsdk/dvrplayersdk.h"

#include "outside/vendorsdk/shim.h"

namespace {

// Port numbers 0..255, and one decode slot each.
constexpr int kPorts = 256;

vsdk::Shim& sdk() {
  static vsdk::Shim s(kPorts);
  return s;
}

// Only decode hooks exist in this SDK; fn and the caller's user pointer (kept as an integer) share
// a slot.
vsdk::HookSlot<PLAYER_DECCBFUN> g_decode[kPorts];

bool validPort(int32_t port) { return port >= 0 && port < kPorts; }

// Same role as dhplay's trampoline, except that the type field is collapsed: 1 when frameType
// gives kFrameI420, 0 for anything else (e.g. BGRA). The user pointer is passed back as the
// callback's last argument.
void decodeTrampoline(int port, const uint8_t* buf, int32_t size, const vsdk::FrameInfo* info, void*) {
  if (!validPort(port)) return;
  PLAYER_DECCBFUN fn = g_decode[port].fn.load();
  if (!fn) return;
  PLAYER_FRAME_INFO fi{info->width, info->height, info->stamp, sdk().frameType(info->type) == vsdk::kFrameI420 ? 1 : 0,
                       info->frameRate};
  fn(port, const_cast<uint8_t*>(buf), size, &fi, reinterpret_cast<void*>(g_decode[port].user.load()));
}

const void* P(const void* p) { return p; }

}  // namespace

extern "C" {

VYX_EXPORT vsdk::Control* VendorSdkControl() { return &sdk(); }

// Claims ports until getPort fails. With all 256 free, that takes 256 successes, leaving every
// port owned by the caller so no per-port allocation is needed. The port numbers are discarded,
// and TRUE comes back even if none were free.
BOOL PLAYER_Initialize(void) {
  if (!sdk().enter(__func__)) return FALSE;
  int port = 0;
  while (sdk().engine.getPort(&port)) {
  }
  return TRUE;
}

// For every port, the callback is cleared before the port is freed. freePort's results are
// ignored, so ports that were never taken are harmless.
BOOL PLAYER_UnInitialize(void) {
  if (!sdk().enter(__func__)) return FALSE;
  for (int port = 0; port < kPorts; ++port) {
    g_decode[port].fn = nullptr;
    sdk().engine.freePort(port);
  }
  return TRUE;
}

// No port argument, so the engine's global last error is asked for.
DWORD PLAYER_GetLastError(void) {
  sdk().enter(__func__);
  return static_cast<DWORD>(sdk().engine.lastError());
}

BOOL PLAYER_OpenStream(int32_t nPort, unsigned char* pHead, DWORD nSize, DWORD nBufPoolSize) {
  return sdk().enter(__func__, nPort, P(pHead), nSize, nBufPoolSize) &&
         sdk().engine.openStream(nPort, pHead, nSize, nBufPoolSize);
}

BOOL PLAYER_CloseStream(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.closeStream(nPort); }

// Only pBuf and nSize reach the engine; pFrame is only logged, as a pointer.
BOOL PLAYER_InputData(int32_t nPort, unsigned char* pFrame, unsigned char* pBuf, DWORD nSize) {
  // The log tells whether the unit's head and bytes were given as one buffer.
  if (!sdk().enter(__func__, nPort, P(pFrame), pFrame == pBuf ? "same" : "other", nSize)) return FALSE;
  return sdk().engine.inputData(nPort, pBuf, nSize);
}

BOOL PLAYER_SetDisplayBufTime(int32_t nPort, DWORD nTime) {
  return sdk().enter(__func__, nPort, nTime) && sdk().engine.setDisplayBuffers(nPort, static_cast<int>(nTime));
}

BOOL PLAYER_GetPictureSize(int32_t nPort, int32_t* pWidth, int32_t* pHeight) {
  return sdk().enter(__func__, nPort, P(pWidth), P(pHeight)) && sdk().engine.pictureSize(nPort, pWidth, pHeight);
}

// BMP only: the same snapshot path as dhplay's image(), with jpeg false and quality 0.
BOOL PLAYER_GetBMP(int32_t nPort, unsigned char* pBitmap, DWORD nBufSize, DWORD* pBmpSize) {
  if (!sdk().enter(__func__, nPort, P(pBitmap), nBufSize, P(pBmpSize))) return FALSE;
  uint32_t written = 0;
  if (!sdk().engine.snapshot(nPort, false, 0, pBitmap, nBufSize, &written)) return FALSE;
  *pBmpSize = sdk().reported(written);
  return TRUE;
}

BOOL PLAYER_RefreshPlay(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.refresh(nPort); }

BOOL PLAYER_Play(int32_t nPort, HWND hWnd) {
  return sdk().enter(__func__, nPort, P(hWnd)) && sdk().engine.play(nPort, hWnd);
}

BOOL PLAYER_Pause(int32_t nPort, DWORD nPause) {
  return sdk().enter(__func__, nPort, nPause) && sdk().engine.pause(nPort, nPause != 0);
}

BOOL PLAYER_Stop(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.stop(nPort); }

// The user pointer is stored before the function, for the same reason as dhplay's draw hook. The
// port must already be taken, normally by PLAYER_Initialize.
BOOL PLAYER_SetDecCallBack(int32_t nPort, PLAYER_DECCBFUN DecCBFun, void* pUser) {
  if (!sdk().enter(__func__, nPort, reinterpret_cast<const void*>(DecCBFun), pUser)) return FALSE;
  if (!sdk().engine.portTaken(nPort)) return FALSE;
  g_decode[nPort].user = reinterpret_cast<intptr_t>(pUser);
  g_decode[nPort].fn = DecCBFun;
  return sdk().engine.setDecodeHook(nPort, DecCBFun ? decodeTrampoline : nullptr, nullptr);
}

BOOL PLAYER_OpenFile(int32_t nPort, const char* sFileName) {
  return sdk().enter(__func__, nPort, P(sFileName)) && sdk().engine.openFile(nPort, sFileName);
}

BOOL PLAYER_CloseFile(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.closeFile(nPort); }

float PLAYER_GetPlayPos(int32_t nPort) {
  sdk().enter(__func__, nPort);
  return sdk().engine.playPos(nPort);
}

BOOL PLAYER_SetPlayPos(int32_t nPort, float fRelativePos) {
  return sdk().enter(__func__, nPort, static_cast<double>(fRelativePos)) &&
         sdk().engine.setPlayPos(nPort, fRelativePos);
}

DWORD PLAYER_GetFileTime(int32_t nPort) {
  sdk().enter(__func__, nPort);
  return sdk().engine.fileTimeSeconds(nPort);
}

BOOL PLAYER_Fast(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.fast(nPort); }

// Backward fast play is carried out as the engine's slow().
BOOL PLAYER_BackFast(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.slow(nPort); }

BOOL PLAYER_SetFileEndMsg(int32_t nPort, HWND hWnd, UINT nMsg) {
  return sdk().enter(__func__, nPort, P(hWnd), nMsg) && sdk().engine.setFileEndMsg(nPort, hWnd, nMsg);
}

BOOL PLAYER_PlaySound(int32_t nPort) { return sdk().enter(__func__, nPort) && sdk().engine.setSound(nPort, true); }

// Takes no port, so it turns sound off on all 256 ports. Per-port results are ignored, and TRUE is
// returned once enter passes.
BOOL PLAYER_StopSound(void) {
  if (!sdk().enter(__func__)) return FALSE;
  for (int port = 0; port < kPorts; ++port) sdk().engine.setSound(port, false);
  return TRUE;
}

BOOL PLAYER_SetVolume(int32_t nPort, DWORD nVolume) {
  return sdk().enter(__func__, nPort, nVolume) && sdk().engine.setVolume(nPort, nVolume);
}

}  // extern "C"
