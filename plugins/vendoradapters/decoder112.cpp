// Decoder_112: the MDecode interface over DVRPlayerSDK. The SDK's ports need
// no allocation, so the adapter hands out its own records: record 0 is taken
// by MDecode_Init, handles are 1..255.
#include <clocale>
#include <mutex>

#include "plugins/vendoradapters/adapter.h"
#include "outside/vendorsdk/dvrplayersdk.h"

namespace {

constexpr int32_t kRecords = 256;
constexpr uint32_t kMinUnit = 24;  // shorter units cannot hold the SDK's frame head

vadapt::RecordTable<kRecords> g_records;
std::mutex g_lock;  // record allocation and release
bool g_initSlot = false;

void decodeCallback(int32_t port, unsigned char* buf, int32_t size, PLAYER_FRAME_INFO* info, void*) {
  if (!info) return;
  const int type = info->nFrameFormat == 1 ? MDECODE_PICTURE_YUV420 : MDECODE_PICTURE_OTHER;
  g_records.deliverPicture(port, buf, size, info->nWidth, info->nHeight, type);
}

void setOpen(void* h, vadapt::DecoderContext::Open open) {
  const int32_t port = vadapt::PortOf(h);
  if (!g_records.valid(port)) return;
  std::lock_guard<std::mutex> lk(g_lock);
  g_records[port].open = open;
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

int MDecode_Init(void) {
  std::setlocale(LC_CTYPE, "");
  {
    std::lock_guard<std::mutex> lk(g_lock);
    for (auto& rec : g_records) rec.clear();
    g_initSlot = false;
  }
  const BOOL r = PLAYER_Initialize();
  if (r) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_records[0].port = 0;
    g_initSlot = true;
  }
  return r;
}

void MDecode_Uninit(void) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_initSlot) {
      g_records[0].clear();
      g_initSlot = false;
    }
  }
  PLAYER_UnInitialize();
}

int MDecode_GetLibraryInfo(MDecode_Info* info) { return vadapt::LibraryInfo(info, "TVT"); }

int32_t MDecode_GetLastError(void*) { return static_cast<int32_t>(PLAYER_GetLastError()); }

void* MDecode_CreateHandle(void) {
  std::lock_guard<std::mutex> lk(g_lock);
  // Record 0 is never handed out, also when MDecode_Init did not take it.
  for (int32_t i = 1; i < kRecords; ++i) {
    if (g_records[i].port.load() == -1) {
      // The SDK port keeps its speed from handle to handle (see DestroyHandle).
      const double speed = g_records[i].speed;
      g_records[i].clear();
      g_records[i].speed = speed;
      g_records[i].port = i;
      return vadapt::HandleOf(i);
    }
  }
  return nullptr;
}

int MDecode_SetPlayMode(void*, int) { return 1; }

int MDecode_SetDisplayMode(void*, int) { return 1; }

void MDecode_DestroyHandle(void* h) {
  const int32_t port = vadapt::PortOf(h);
  if (!g_records.valid(port)) return;
  vadapt::DecoderContext::Open open;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_records[port].port.load() == -1) return;
    open = g_records[port].open;
  }
  // Waits for a delivery in flight without the lock: the callback may call
  // an entry that takes it.
  g_records[port].dropCallbacks();
  // The SDK port outlives the handle: what is still open on it is closed and
  // its speed is brought back to normal, so that the next handle given this
  // record finds the port as its record says. When the SDK refuses a step,
  // the record keeps the speed the port really has, and the next handle
  // steps from there.
  if (open != vadapt::DecoderContext::kClosed) {
    PLAYER_Stop(port);
    if (open == vadapt::DecoderContext::kStream) PLAYER_CloseStream(port);
    else PLAYER_CloseFile(port);
  }
  vadapt::StepSpeed(
      g_records[port], 1.0, [port] { return PLAYER_Fast(port); }, [port] { return PLAYER_BackFast(port); });
  std::lock_guard<std::mutex> lk(g_lock);
  const double reached = g_records[port].speed;
  g_records[port].clear();
  g_records[port].speed = reached;
}

int MDecode_OpenStream(void* h, const unsigned char* header, int len) {
  if (len < 0) return 0;  // would reach the SDK as a length of about 4 GiB
  const BOOL r = PLAYER_OpenStream(vadapt::PortOf(h), const_cast<unsigned char*>(header), static_cast<DWORD>(len),
                                   2097152);
  if (r) setOpen(h, vadapt::DecoderContext::kStream);
  return r;
}

void MDecode_CloseStream(void* h) {
  if (PLAYER_CloseStream(vadapt::PortOf(h))) setOpen(h, vadapt::DecoderContext::kClosed);
}

int MDecode_InputData(void* h, const unsigned char* data, uint32_t len, int, uint64_t, int) {
  if (!data || len < kMinUnit) return 0;
  auto* bytes = const_cast<unsigned char*>(data);
  return PLAYER_InputData(vadapt::PortOf(h), bytes, bytes, len);
}

int MDecode_SetBuffer(void* h, int count) {
  return PLAYER_SetDisplayBufTime(vadapt::PortOf(h), static_cast<DWORD>(count));
}

int MDecode_ResetBuffer(void*) { return 1; }

int MDecode_SetVideoWnd(void* h, HWND wnd) { return g_records.setVideoWnd(h, wnd); }

int MDecode_GetPictureSize(void* h, int* width, int* height) {
  return PLAYER_GetPictureSize(vadapt::PortOf(h), width, height);
}

int MDecode_Snap(void* h, const char* path) {
  if (!path || !vadapt::IsBmpPath(path)) return 0;
  const int32_t port = vadapt::PortOf(h);
  return vadapt::SnapToFile(path, vadapt::kFixedSnapBuffer, [&](unsigned char* buf, DWORD bufSize, DWORD* written) {
    return PLAYER_GetBMP(port, buf, bufSize, written);
  });
}

void MDecode_Refresh(void* h) { PLAYER_RefreshPlay(vadapt::PortOf(h)); }

int MDecode_Play(void* h) {
  const int32_t port = vadapt::PortOf(h);
  if (!g_records.valid(port)) return 0;
  return PLAYER_Play(port, g_records[port].wnd.load());
}

int MDecode_Pause(void* h, int pause) { return PLAYER_Pause(vadapt::PortOf(h), static_cast<DWORD>(pause)); }

int MDecode_Stop(void* h) { return PLAYER_Stop(vadapt::PortOf(h)); }

void MDecode_SetDecodeCallback(void* h, MDecode_DecodeCallback cb, void* user) {
  if (!g_records.setDecode(h, cb, user)) return;
  const int32_t port = vadapt::PortOf(h);
  if (cb) PLAYER_SetDecCallBack(port, decodeCallback, user);
  else PLAYER_SetDecCallBack(port, nullptr, nullptr);
}

// The SDK takes no draw hook: the callback is kept and never called.
void MDecode_SetDrawCallback(void* h, MDecode_DrawCallback cb, void* user) { g_records.setDraw(h, cb, user); }

int MDecode_OpenFile(void* h, const char* path) {
  const BOOL r = PLAYER_OpenFile(vadapt::PortOf(h), path);
  if (r) setOpen(h, vadapt::DecoderContext::kFile);
  return r;
}

void MDecode_CloseFile(void* h) {
  if (PLAYER_CloseFile(vadapt::PortOf(h))) setOpen(h, vadapt::DecoderContext::kClosed);
}

double MDecode_GetPos(void* h) { return PLAYER_GetPlayPos(vadapt::PortOf(h)); }

int MDecode_SetPos(void* h, double pos) { return PLAYER_SetPlayPos(vadapt::PortOf(h), static_cast<float>(pos)); }

int MDecode_GetDuration(void* h, double* duration) {
  if (!duration) return 0;
  *duration = static_cast<double>(PLAYER_GetFileTime(vadapt::PortOf(h)));
  return 1;
}

int MDecode_SetScale(void* h, double speed) {
  return g_records.setScale(
      h, speed, [](int32_t port) { return PLAYER_Fast(port); }, [](int32_t port) { return PLAYER_BackFast(port); });
}

int MDecode_GetScale(void* h, double* speed) { return g_records.getScale(h, speed); }

int MDecode_SetFileEndMsg(void* h, HWND wnd, unsigned int msg) {
  return PLAYER_SetFileEndMsg(vadapt::PortOf(h), wnd, msg);
}

int MDecode_OpenSound(void* h) { return PLAYER_PlaySound(vadapt::PortOf(h)); }

int MDecode_CloseSound(void*) { return PLAYER_StopSound(); }

int MDecode_SetVolume(void* h, uint32_t volume) {
  const BOOL r = PLAYER_SetVolume(vadapt::PortOf(h), volume);
  const int32_t port = vadapt::PortOf(h);
  if (r && g_records.valid(port)) {
    std::lock_guard<std::mutex> lk(g_lock);
    g_records[port].volume = volume;
    g_records[port].volumeSet = true;
  }
  return r;
}

// The SDK cannot be asked for the volume: the one last set through this
// handle is reported; before any, there is nothing to report.
int MDecode_GetVolume(void* h, uint32_t* volume) {
  const int32_t port = vadapt::PortOf(h);
  if (!volume || !g_records.valid(port)) return 0;
  std::lock_guard<std::mutex> lk(g_lock);
  if (!g_records[port].volumeSet) return 0;
  *volume = g_records[port].volume;
  return 1;
}

VADAPT_RECORD_ENTRIES

int MDecode_SetDisplayRegion(void*, uint32_t, RECT*, HWND, int) { return 0; }

}  // extern "C"
#pragma GCC visibility pop
