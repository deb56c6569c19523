// The exported functions: a table of ports under one module lock.
#include "QORPlay/qorplay.h"

#include <map>
#include <memory>
#include <new>

#include "QORPlay/streamplayer.h"
#include "QORPlay/swmrg.h"
#include "platform/base/debuglog.h"

using qorplay::CStreamPlayer;

namespace {

// FreeIndex tries numbers from kFirstPort up to kPortLimit - 1, so at most 19 ports can be open at
// once, and the next open returns -3.
constexpr int kFirstPort = 1;
constexpr int kPortLimit = 20;  // ports 1..19

// The lock is a function-local static, so it is built on first use, which C++ makes thread-safe,
// before any export can take it.
SWMRG& ModuleLock() {
  static SWMRG lock;
  return lock;
}

std::map<int, std::unique_ptr<CStreamPlayer>>& Ports() {
  static std::map<int, std::unique_ptr<CStreamPlayer>> ports;
  return ports;
}

// Holds the module lock for one export.
class ModuleHold {
 public:
  // An export takes write mode when it adds, removes or clears ports, and read mode when it only
  // looks one up; the destructor releases the lock on every return path, including the early ones.
  ModuleHold(bool write, int line) {
    if (write) ModuleLock().EnterWrite(".\\QORPlay", line);
    else ModuleLock().EnterRead(".\\QORPlay", line);
  }
  ~ModuleHold() { ModuleLock().Leave(); }
  ModuleHold(const ModuleHold&) = delete;
  ModuleHold& operator=(const ModuleHold&) = delete;
};
#define QOR_READ ModuleHold hold_(false, __LINE__)
#define QOR_WRITE ModuleHold hold_(true, __LINE__)

// The pointer stays valid only while the module lock is held, because the close exports and UnInit
// erase ports under the write lock.
CStreamPlayer* Find(int index) {
  auto it = Ports().find(index);
  return it == Ports().end() ? nullptr : it->second.get();
}

// The lowest free number is chosen: with ports 1, 2 and 4 open this returns 3. It returns -1 when
// all 19 are taken.
int FreeIndex() {
  for (int i = kFirstPort; i < kPortLimit; ++i)
    if (!Ports().count(i)) return i;
  return -1;
}

}  // namespace

// Does no work, because the port table and the lock are both created on first use.
int QOR_PLAY_Init() { return 1; }

int QOR_PLAY_UnInit() {
  QOR_WRITE;
  // Each port is closed before the map is cleared; clearing then runs each port's destructor,
  // which calls Close again.
  for (auto& [index, port] : Ports()) port->Close();
  Ports().clear();
  return 1;
}

int QOR_PLAY_OpenStream(HWND hWnd, const STREAM_HEAD* pHead, BOOL bDirect) {
  vyx::DebugPrintf("__1_QOR_PLAY_OpenStream__hWnd=%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(hWnd)));
  QOR_WRITE;
  // The number is not reserved until the insertion below, but the write lock is held the whole
  // time, so no other open can pick the same index.
  const int index = FreeIndex();
  if (index < 0) return -3;
  // A nothrow allocation turns memory failure into -1 instead of letting an exception escape
  // through a C export.
  std::unique_ptr<CStreamPlayer> port(new (std::nothrow) CStreamPlayer());
  if (!port) return -1;
  // On failure the unique_ptr destroys the half-opened port and the table stays unchanged.
  if (port->OpenStream(hWnd, reinterpret_cast<const uint8_t*>(pHead), bDirect != 0) < 0) return -2;
  Ports()[index] = std::move(port);
  vyx::DebugPrintf("__2_QOR_PLAY_OpenStream__hWnd=%x__nIndex=%d\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(hWnd)), index);
  return index;
}

int QOR_PLAY_OpenFile(HWND hWnd, const char* path) {
  QOR_WRITE;
  const int index = FreeIndex();
  if (index < 0) return -3;
  std::unique_ptr<CStreamPlayer> port(new (std::nothrow) CStreamPlayer());
  if (!port) return -1;
  if (port->OpenFile(hWnd, path) < 0) return -2;
  Ports()[index] = std::move(port);
  return index;
}

int QOR_PLAY_InputData(int nIndex, const BYTE* pData, int nLen) {
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  // In buffered mode InputData may sleep and retry while the ring is full, and it keeps the read
  // lock during that time.
  return p ? p->InputData(pData, nLen) : 0;
}

int QOR_PLAY_CloseStream(int nIndex) {
  vyx::DebugPrintf("__1_QOR_PLAY_CloseStream__nIndex=%d\n", nIndex);
  QOR_WRITE;
  auto it = Ports().find(nIndex);
  // An unknown port returns 0 and logs nothing more.
  if (it == Ports().end()) return 0;
  it->second->Close();
  Ports().erase(it);
  vyx::DebugPrintf("__2_QOR_PLAY_CloseStream__nIndex=%d\n", nIndex);
  return 1;
}

int QOR_PLAY_CloseFile(int nIndex) {
  QOR_WRITE;
  auto it = Ports().find(nIndex);
  if (it == Ports().end()) return 0;
  int result = 0;
  // Only a port that reports a file thread returns 1. Any other port is still erased and
  // destroyed, but returns 0.
  if (it->second->HasFileThread()) {
    it->second->StopFileThread();
    it->second->Close();
    result = 1;
  }
  Ports().erase(it);  // the port's destructor finishes any close
  return result;
}

int QOR_PLAY_Play(int nIndex) {
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  // These exports return 0 for ports that are not file ports.
  if (!p || !p->IsFilePort()) return 0;
  p->Play();
  return 1;
}

int QOR_PLAY_Pause(int nIndex) {
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  if (!p || !p->IsFilePort()) return 0;
  p->Pause();
  return 1;
}

int QOR_PLAY_Stop(int nIndex) {
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  if (!p || !p->IsFilePort()) return 0;
  p->Stop();
  return 1;
}

int QOR_PLAY_SetPlaySpeed(int nIndex, int lSpeed) {
  vyx::DebugPrintf("__1_QOR_PLAY_QOR_PLAY_SetPlaySpeed__nIndex = %d,lSpeed = %d\n", nIndex, lSpeed);
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  return p && p->SetPlaySpeed(lSpeed) ? 1 : 0;
}

int QOR_PLAY_SetPos(int nIndex, int nPos) {
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  return p && p->SetPos(nPos) ? 1 : 0;
}

int QOR_PLAY_GetPos(int nIndex) {
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  return p ? p->GetPos() : -1;
}

int QOR_PLAY_GetPosCount(int nIndex) {
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  return p ? p->Duration() : -1;
}

int QOR_PLAY_RecordStream(int nIndex, const char* path) {
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  return p ? p->RecordStream(path) : 0;
}

int QOR_PLAY_StopRecordStream(int nIndex) {
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  if (!p) return 0;
  p->StopRecordStream();
  return 1;
}

int QOR_PLAY_Screenshots(int nIndex, const char* path) {
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  return p && p->Screenshot(path) ? 1 : 0;
}

int QOR_PLAY_OpenOsdLayer(int nIndex, BOOL bOpen) {
  QOR_READ;
  // Only bOpen equal to 1 turns the layer on; any other value, including other nonzero ones, turns
  // it off. The export returns 1 even for an unknown port.
  if (CStreamPlayer* p = Find(nIndex)) p->SetOsd(bOpen == 1);
  return 1;
}

BYTE QOR_PLAY_GetOSDHdc(int nIndex, HDC* phdc) {
  vyx::DebugPrintf("__1_QOR_PLAY_GetOSDHdc__nID=%d\n", nIndex);
  QOR_READ;
  CStreamPlayer* p = Find(nIndex);
  if (!p) return 0;
  vyx::DebugPrintf("__2_QOR_PLAY_GetOSDHdc__nID=%d\n", nIndex);
  return p->GetOsdDc(phdc) ? 1 : 0;
}

void QOR_PLAY_ReleaseOSDHdc(int nIndex, HDC* phdc, BOOL bCommit) {
  vyx::DebugPrintf("__1_QOR_PLAY_ReleaseOSDHdc__nID=%d\n", nIndex);
  QOR_READ;
  vyx::DebugPrintf("__2_QOR_PLAY_ReleaseOSDHdc__nID=%d\n", nIndex);
  CStreamPlayer* p = Find(nIndex);
  if (!p) return;
  vyx::DebugPrintf("__3_QOR_PLAY_ReleaseOSDHdc__nID=%d\n", nIndex);
  p->ReleaseOsdDc(phdc, bCommit != 0);
}

int* QOR_PLAY_GetLastError(int* pError) {
  // Always reports 0 and echoes the pointer back, so a null pointer comes back null.
  if (pError) *pError = 0;
  return pError;
}
