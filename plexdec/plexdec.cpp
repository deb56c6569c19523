/*
 * Implements the plug-in record and the loader. Each Plexdec method forwards to the entry point
 * that load resolved, through GuardedInvoke, so a missing entry point or a failing call gives a
 * neutral result (0, null or 0.0) and one log line instead of ending the host. The loader walks
 * the Decoder_<tag> sub-folders of a folder, loads one library per folder and keeps the first
 * record that loads for each tag in a map ordered by tag. unload and uninit refuse inside a
 * player's callback, and wait for the players released from callbacks before they end the
 * plug-ins. Records are copied by value, so every copy holds the same module handle and entry
 * pointers.
 */
#include "plexdec/plexdec.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/base/dynlib.h"
#include "platform/base/fileutil.h"
#include "platform/base/guardedcall.h"
#include "common/comn/tthread.h"
#include "plexdec/cmediafileplayer.h"

namespace {

// A missing entry point logs a null pointer, and a failed call logs the entry point's address.
void LogFault(const char* name, const void* fn) { comn::debugLog("Plexdec exception. %s ptr: %p", name, fn); }

// Calls a plug-in entry point under a guard. A missing entry point, an
// exception or a fault gives the neutral result and one log line.
template <class R, class Fn, class... A>
R GuardedInvoke(const char* name, Fn fn, R neutral, A... args) {
  // A null entry point is never called; its caller gets the neutral value.
  if (!fn) {
    LogFault(name, nullptr);
    return neutral;
  }
  // R is deduced from `neutral`, and `result` is only assigned when the call inside the guard
  // completes.
  R result = neutral;
  vyx::GuardResult g = vyx::Guarded([&] { result = fn(args...); });
  if (!g.ok()) {
    LogFault(name, reinterpret_cast<const void*>(fn));
    return neutral;
  }
  return result;
}

// The same as GuardedInvoke for entry points that return nothing.
template <class Fn, class... A>
void GuardedInvokeVoid(const char* name, Fn fn, A... args) {
  if (!fn) {
    LogFault(name, nullptr);
    return;
  }
  vyx::GuardResult g = vyx::Guarded([&] { fn(args...); });
  if (!g.ok()) LogFault(name, reinterpret_cast<const void*>(fn));
}

// `out` is written even when the symbol is missing, so an absent name leaves a null entry pointer;
// the return value only reports whether the name was found.
template <class Fn>
bool Resolve(void* module, const char* name, Fn& out) {
  void* p = vyx::LibrarySymbol(module, name);
  out = reinterpret_cast<Fn>(p);
  return p != nullptr;
}

}  // namespace

// Until load succeeds, every entry pointer is null, so every call takes the missing-entry path and
// gives its neutral value.
Plexdec::Plexdec()
    : m_module(nullptr), m_Init(nullptr), m_Uninit(nullptr), m_GetLibraryInfo(nullptr), m_GetLastError(nullptr),
      m_CreateHandle(nullptr), m_SetPlayMode(nullptr), m_SetDisplayMode(nullptr), m_DestroyHandle(nullptr),
      m_OpenStream(nullptr), m_CloseStream(nullptr), m_InputData(nullptr), m_SetBuffer(nullptr), m_ResetBuffer(nullptr),
      m_SetVideoWnd(nullptr), m_GetPictureSize(nullptr), m_Snap(nullptr), m_Refresh(nullptr), m_Play(nullptr),
      m_Pause(nullptr), m_Stop(nullptr), m_SetDecodeCallback(nullptr), m_SetDrawCallback(nullptr), m_OpenFile(nullptr),
      m_CloseFile(nullptr), m_GetPos(nullptr), m_SetPos(nullptr), m_GetDuration(nullptr), m_SetScale(nullptr),
      m_GetScale(nullptr), m_SetFileEndMsg(nullptr), m_OpenSound(nullptr), m_CloseSound(nullptr), m_SetVolume(nullptr),
      m_GetVolume(nullptr), m_OpenRecord(nullptr), m_WriteRecordProp(nullptr), m_WriteRecordData(nullptr),
      m_CloseRecord(nullptr), m_GetColor(nullptr), m_SetColor(nullptr), m_SetDisplayRegion(nullptr),
      m_SetRotateAngle(nullptr) {}

// The module is kept even when no name resolves. LoadRecord then closes it and discards this
// record.
bool Plexdec::load(HINSTANCE module) {
  m_module = module;
  return loadFunction();
}

bool Plexdec::loadFunction() {
  // Without a module nothing is resolved, and the pointers keep their previous values.
  if (!m_module) return false;
  // `any |=` makes every lookup run whatever the earlier ones found. A library that exports a
  // single one of these names counts as loaded, and its other entry points stay null.
  bool any = false;
  any |= Resolve(m_module, "MDecode_Init", m_Init);
  any |= Resolve(m_module, "MDecode_Uninit", m_Uninit);
  any |= Resolve(m_module, "MDecode_GetLibraryInfo", m_GetLibraryInfo);
  any |= Resolve(m_module, "MDecode_GetLastError", m_GetLastError);
  any |= Resolve(m_module, "MDecode_CreateHandle", m_CreateHandle);
  any |= Resolve(m_module, "MDecode_SetPlayMode", m_SetPlayMode);
  any |= Resolve(m_module, "MDecode_SetDisplayMode", m_SetDisplayMode);
  any |= Resolve(m_module, "MDecode_DestroyHandle", m_DestroyHandle);
  any |= Resolve(m_module, "MDecode_OpenStream", m_OpenStream);
  any |= Resolve(m_module, "MDecode_CloseStream", m_CloseStream);
  any |= Resolve(m_module, "MDecode_InputData", m_InputData);
  any |= Resolve(m_module, "MDecode_SetBuffer", m_SetBuffer);
  any |= Resolve(m_module, "MDecode_ResetBuffer", m_ResetBuffer);
  any |= Resolve(m_module, "MDecode_SetVideoWnd", m_SetVideoWnd);
  any |= Resolve(m_module, "MDecode_GetPictureSize", m_GetPictureSize);
  any |= Resolve(m_module, "MDecode_Snap", m_Snap);
  any |= Resolve(m_module, "MDecode_Refresh", m_Refresh);
  any |= Resolve(m_module, "MDecode_Play", m_Play);
  any |= Resolve(m_module, "MDecode_Pause", m_Pause);
  any |= Resolve(m_module, "MDecode_Stop", m_Stop);
  any |= Resolve(m_module, "MDecode_SetDecodeCallback", m_SetDecodeCallback);
  any |= Resolve(m_module, "MDecode_SetDrawCallback", m_SetDrawCallback);
  any |= Resolve(m_module, "MDecode_OpenFile", m_OpenFile);
  any |= Resolve(m_module, "MDecode_CloseFile", m_CloseFile);
  any |= Resolve(m_module, "MDecode_GetPos", m_GetPos);
  any |= Resolve(m_module, "MDecode_SetPos", m_SetPos);
  any |= Resolve(m_module, "MDecode_GetDuration", m_GetDuration);
  any |= Resolve(m_module, "MDecode_SetScale", m_SetScale);
  any |= Resolve(m_module, "MDecode_GetScale", m_GetScale);
  any |= Resolve(m_module, "MDecode_SetFileEndMsg", m_SetFileEndMsg);
  any |= Resolve(m_module, "MDecode_OpenSound", m_OpenSound);
  any |= Resolve(m_module, "MDecode_CloseSound", m_CloseSound);
  any |= Resolve(m_module, "MDecode_SetVolume", m_SetVolume);
  any |= Resolve(m_module, "MDecode_GetVolume", m_GetVolume);
  any |= Resolve(m_module, "MDecode_OpenRecord", m_OpenRecord);
  any |= Resolve(m_module, "MDecode_WriteRecordProp", m_WriteRecordProp);
  any |= Resolve(m_module, "MDecode_WriteRecordData", m_WriteRecordData);
  any |= Resolve(m_module, "MDecode_CloseRecord", m_CloseRecord);
  // No plug-in exports the colour pair; they stay missing.
  m_GetColor = nullptr;
  m_SetColor = nullptr;
  any |= Resolve(m_module, "MDecode_SetDisplayRegion", m_SetDisplayRegion);
  any |= Resolve(m_module, "MDecode_SetRotateAngle", m_SetRotateAngle);
  return any;
}

// Clears this copy's handle, so a second unload on the same copy does nothing. The entry pointers
// are left as they are.
void Plexdec::unload() {
  if (m_module) {
    vyx::CloseLibrary(m_module);
    m_module = nullptr;
  }
}

// Codes 0 through 17 share one text, and any other code, for example 18 or -1, gives "unknown".
const char* Plexdec::getErrorText(long code) { return (code >= 0 && code <= 17) ? "" : "unknown"; }

int Plexdec::Init() { return GuardedInvoke("Init", m_Init, 0); }
void Plexdec::Uninit() { GuardedInvokeVoid("MDecode_Uninit", m_Uninit); }
int Plexdec::GetLibraryInfo(MDecode_Info* info) {
  return GuardedInvoke("MDecode_GetLibraryInfo", m_GetLibraryInfo, 0, info);
}
// The neutral value int32_t{0} makes R int32_t, so the plug-in's error is held as 32 bits and then
// widened to long.
long Plexdec::GetLastError(void* h) { return GuardedInvoke("MDecode_GetLastError", m_GetLastError, int32_t{0}, h); }
void* Plexdec::CreateHandle() {
  // The cast makes R void*. A bare nullptr would deduce std::nullptr_t, which cannot hold the
  // returned handle.
  return GuardedInvoke("MDecode_CreateHandle", m_CreateHandle, static_cast<void*>(nullptr));
}
int Plexdec::SetPlayMode(void* h, int mode) { return GuardedInvoke("MDecode_SetPlayMode", m_SetPlayMode, 0, h, mode); }
int Plexdec::SetDisplayMode(void* h, int mode) {
  return GuardedInvoke("MDecode_SetDisplayMode", m_SetDisplayMode, 0, h, mode);
}
void Plexdec::DestroyHandle(void* h) { GuardedInvokeVoid("MDecode_DestroyHandle", m_DestroyHandle, h); }
int Plexdec::OpenStream(void* h, const unsigned char* header, int len) {
  return GuardedInvoke("MDecode_OpenStream", m_OpenStream, 0, h, header, len);
}
void Plexdec::CloseStream(void* h) { GuardedInvokeVoid("MDecode_CloseStream", m_CloseStream, h); }
int Plexdec::InputData(void* h, const unsigned char* data, uint32_t len, int type, uint64_t timestamp, int frameRate) {
  return GuardedInvoke("MDecode_InputData", m_InputData, 0, h, data, len, type, timestamp, frameRate);
}
int Plexdec::SetBuffer(void* h, int count) { return GuardedInvoke("MDecode_SetBuffer", m_SetBuffer, 0, h, count); }
int Plexdec::ResetBuffer(void* h) { return GuardedInvoke("MDecode_ResetBuffer", m_ResetBuffer, 0, h); }
int Plexdec::SetVideoWnd(void* h, HWND wnd) { return GuardedInvoke("MDecode_SetVideoWnd", m_SetVideoWnd, 0, h, wnd); }
int Plexdec::GetPictureSize(void* h, int* width, int* height) {
  return GuardedInvoke("MDecode_GetPictureSize", m_GetPictureSize, 0, h, width, height);
}
int Plexdec::Snap(void* h, const char* path) { return GuardedInvoke("MDecode_Snap", m_Snap, 0, h, path); }
void Plexdec::Refresh(void* h) { GuardedInvokeVoid("MDecode_Refresh", m_Refresh, h); }
int Plexdec::Play(void* h) { return GuardedInvoke("MDecode_Play", m_Play, 0, h); }
int Plexdec::Pause(void* h, int pause) { return GuardedInvoke("MDecode_Pause", m_Pause, 0, h, pause); }
int Plexdec::Stop(void* h) { return GuardedInvoke("MDecode_Stop", m_Stop, 0, h); }
void Plexdec::SetDecodeCallback(void* h, MDecode_DecodeCallback cb, void* user) {
  GuardedInvokeVoid("MDecode_SetDecodeCallback", m_SetDecodeCallback, h, cb, user);
}
void Plexdec::SetDrawCallback(void* h, MDecode_DrawCallback cb, void* user) {
  GuardedInvokeVoid("MDecode_SetDrawCallback", m_SetDrawCallback, h, cb, user);
}
int Plexdec::OpenFile(void* h, const char* path) { return GuardedInvoke("MDecode_OpenFile", m_OpenFile, 0, h, path); }
void Plexdec::CloseFile(void* h) { GuardedInvokeVoid("MDecode_CloseFile", m_CloseFile, h); }
double Plexdec::GetPos(void* h) { return GuardedInvoke("MDecode_GetPos", m_GetPos, 0.0, h); }
int Plexdec::SetPos(void* h, double pos) { return GuardedInvoke("MDecode_SetPos", m_SetPos, 0, h, pos); }
int Plexdec::GetDuration(void* h, double* duration) {
  return GuardedInvoke("MDecode_GetDuration", m_GetDuration, 0, h, duration);
}
int Plexdec::SetScale(void* h, double speed) { return GuardedInvoke("MDecode_SetScale", m_SetScale, 0, h, speed); }
int Plexdec::GetScale(void* h, double* speed) { return GuardedInvoke("MDecode_GetScale", m_GetScale, 0, h, speed); }
int Plexdec::SetFileEndMsg(void* h, HWND wnd, unsigned int msg) {
  return GuardedInvoke("MDecode_SetFileEndMsg", m_SetFileEndMsg, 0, h, wnd, msg);
}
int Plexdec::OpenSound(void* h) { return GuardedInvoke("MDecode_OpenSound", m_OpenSound, 0, h); }
int Plexdec::CloseSound(void* h) { return GuardedInvoke("MDecode_CloseSound", m_CloseSound, 0, h); }
int Plexdec::SetVolume(void* h, uint32_t volume) {
  return GuardedInvoke("MDecode_SetVolume", m_SetVolume, 0, h, volume);
}
int Plexdec::GetVolume(void* h, uint32_t* volume) {
  return GuardedInvoke("MDecode_GetVolume", m_GetVolume, 0, h, volume);
}
void* Plexdec::OpenRecord(const char* path) {
  return GuardedInvoke("MDecode_OpenRecord", m_OpenRecord, static_cast<void*>(nullptr), path);
}
int Plexdec::WriteRecordProp(void* record, const unsigned char* data, uint32_t len, int type) {
  return GuardedInvoke("MDecode_WriteRecordProp", m_WriteRecordProp, 0, record, data, len, type);
}
int Plexdec::WriteRecordData(void* record, const unsigned char* data, uint32_t len, int type) {
  return GuardedInvoke("MDecode_WriteRecordData", m_WriteRecordData, 0, record, data, len, type);
}
void Plexdec::CloseRecord(void* record) { GuardedInvokeVoid("MDecode_CloseRecord", m_CloseRecord, record); }
// m_GetColor and m_SetColor are never resolved, so these two always log and return 0.
int Plexdec::GetColor(void* h, int* a, int* b, int* c) {
  return GuardedInvoke("MDecode_GetColor", m_GetColor, 0, h, a, b, c);
}
int Plexdec::SetColor(void* h, int a, int b, int c) {
  return GuardedInvoke("MDecode_SetColor", m_SetColor, 0, h, a, b, c);
}
int Plexdec::SetDisplayRegion(void* h, uint32_t region, RECT* rect, HWND wnd, int enable) {
  return GuardedInvoke("MDecode_SetDisplayRegion", m_SetDisplayRegion, 0, h, region, rect, wnd, enable);
}
int Plexdec::SetRotateAngle(void* h, int angle) {
  return GuardedInvoke("MDecode_SetRotateAngle", m_SetRotateAngle, 0, h, angle);
}

// ---------------------------------------------------------------------------
// Loader

class PlexdecLoaderImpl {
 public:
  // The map is ordered, so the indexes of getTag follow ascending tag order. For example, tags 3,
  // 12 and 40 get indexes 0, 1 and 2.
  std::map<int, Plexdec> plugins;
};

namespace {

// Compares the first 8 characters case-insensitively with "decoder_". For example, "DECODER_5"
// passes. A shorter name such as "Decode" hits its terminator at index 6 and fails without reading
// past it.
bool HasDecoderPrefix(const char* name) {
  static const char kPrefix[] = "decoder_";
  for (int i = 0; i < 8; ++i) {
    char c = name[i];
    if (c == '\0') return false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// Walks the Decoder_<tag> sub-folders of `folder` in listing order and hands
// each (tag, sub-folder path, entry name) to `visit`, which returns false to
// end the walk. False when the folder cannot be listed.
template <class Visit>
bool WalkDecoderFolders(const char* folder, Visit visit) {
  // A null folder gives the same false result as a folder that cannot be listed.
  if (!folder) return false;
  DIR* dir = opendir(folder);
  if (!dir) return false;
  while (dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    // Entries without the prefix are skipped, and "." and ".." are among them.
    if (!HasDecoderPrefix(name)) continue;
    std::string sub = vyx::JoinPath(folder, name);
    // A plain file with the prefix is skipped, because only directories hold plug-ins.
    if (!vyx::IsDirectory(sub)) continue;
    // atoi reads the leading digits after the prefix. "Decoder_12" gives 12, "Decoder_7a" gives 7
    // and "Decoder_x" gives 0, so several folders can give the same tag.
    int tag = std::atoi(name + 8);
    // Ending the walk early still closes the directory and returns true.
    if (!visit(tag, sub, std::string(name))) break;
  }
  closedir(dir);
  return true;
}

// Loads <sub>/<name>.so; the plug-in finds its own dependencies beside it.
bool LoadRecord(const std::string& sub, const std::string& name, Plexdec& out) {
  // The library carries the folder's own name, spelled as in the listing. For example,
  // Decoder_12/Decoder_12.so.
  std::string lib = vyx::JoinPath(sub, name + ".so");
  void* module = vyx::OpenLibrary(lib);
  if (!module) return false;
  // The record is loaded into a local so that `out` stays untouched when the load fails.
  Plexdec record;
  if (!record.load(module)) {
    // No entry point resolved. The module is closed here because no record keeps it.
    vyx::CloseLibrary(module);
    return false;
  }
  out = record;
  return true;
}

}  // namespace

PlexdecLoader::PlexdecLoader() : m_impl(new PlexdecLoaderImpl) {}
PlexdecLoader::~PlexdecLoader() { delete m_impl; }

bool PlexdecLoader::load(const char* folder) {
  // The visitor always returns true, so every matching folder is visited.
  return WalkDecoderFolders(folder, [&](int tag, const std::string& sub, const std::string& name) {
    // The first folder of a tag, in listing order, wins. Tags loaded by an earlier load call are
    // never reopened.
    if (m_impl->plugins.count(tag)) return true;
    Plexdec record;
    // A failed load leaves the tag absent, so a later folder with the same tag can still fill it.
    if (LoadRecord(sub, name, record)) m_impl->plugins[tag] = record;
    return true;
  });
}

namespace {
// The plug-ins cannot be ended from inside a player's callback: the plug-in
// is inside the call that made it, and the players released from their
// callbacks are waited for, which wait for that callback to return.
bool RefusedInsideCallback(const char* what) {
  // Outside every callback the call goes ahead.
  if (!CMediaFilePlayer::InsideAnyCallback()) return false;
  comn::debugLog("PlexdecLoader::%s refused: called from inside a media file player's callback\n", what);
  return true;
}
}  // namespace

bool PlexdecLoader::unload() {
  // This is checked before the wait, because the wait would never end: the deferred players wait
  // for this very callback to return.
  if (RefusedInsideCallback("unload")) return false;
  // The deferred releases still call into the plug-ins (stop, close, destroy the handle), so they
  // must finish before any module is closed.
  CMediaFilePlayer::WaitForDeferredReleases();
  // Every module is closed, and the map is then cleared so that find, exists and size see no
  // plug-ins.
  for (auto& [tag, record] : m_impl->plugins) record.unload();
  m_impl->plugins.clear();
  return true;
}

// Init results are ignored. A plug-in without Init logs one line and gives 0.
void PlexdecLoader::init() {
  for (auto& [tag, record] : m_impl->plugins) record.Init();
}

bool PlexdecLoader::uninit() {
  if (RefusedInsideCallback("uninit")) return false;
  CMediaFilePlayer::WaitForDeferredReleases();
  // The records stay loaded. Only the plug-ins' Uninit runs, so a later init can start them again.
  for (auto& [tag, record] : m_impl->plugins) record.Uninit();
  return true;
}

// `out` is a copy sharing the loader's module, so a later unload closes the library behind it.
bool PlexdecLoader::find(int tag, Plexdec& out) const {
  auto it = m_impl->plugins.find(tag);
  if (it == m_impl->plugins.end()) return false;
  out = it->second;
  return true;
}

bool PlexdecLoader::exists(int tag) const { return m_impl->plugins.count(tag) != 0; }

unsigned PlexdecLoader::size() const { return static_cast<unsigned>(m_impl->plugins.size()); }

int PlexdecLoader::getTag(unsigned index) const {
  // An index past the end gives 0, which is also the tag of a folder whose name has no number.
  if (index >= m_impl->plugins.size()) return 0;
  auto it = m_impl->plugins.begin();
  // The map is walked from its start, so the cost grows with `index`.
  std::advance(it, index);
  return it->first;
}

// Uses no loader's map. The module it opens belongs to the caller, and another tag already loaded
// elsewhere is opened again here.
bool PlexdecLoader::findDecoder(const char* folder, int tag, Plexdec& out) {
  bool found = false;
  bool listed = WalkDecoderFolders(folder, [&](int t, const std::string& sub, const std::string& name) {
    // Folders of other tags are passed over without loading anything.
    if (t != tag) return true;
    // The walk stops at the first folder of this tag that loads. A folder that fails to load lets
    // the walk go on to the next one.
    if (LoadRecord(sub, name, out)) {
      found = true;
      return false;
    }
    return true;
  });
  // False both when the folder cannot be listed and when no folder of the tag loads. In both cases
  // `out` is left as it was.
  return listed && found;
}
