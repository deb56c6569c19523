/*
 * Exposes the playback engine as C functions keyed by play handles, built on one engine that is
 * set up lazily: on first use it installs the block-file source factory and routes FFmpeg logging,
 * then returns the engine singleton. Opening builds two sources over the same recording. One is
 * probed to choose the decoder and to refuse recordings whose first pictures fail to decode, and
 * the other goes to the engine, which returns the handle. Queries and per-player setters go
 * through small helpers that turn handles at or below 0, and stale ones, into a fixed failure
 * value. Transport calls such as play, seek and speed steps pass the handle straight to the
 * engine.
 */
#include "playsdk/vyxplaysdk.h"

#include <cstring>
#include <string>

#include "playsdk/engine/engine.h"
#include "platform/base/debuglog.h"
#include "player/disk/timespan.h"
#include "playsdk/engine/rqmsource.h"
#include "playsdk/engine/videoprobe.h"

namespace {

using vyxplay::Engine;

// Recorder block and clip files play through the recording reader.
std::unique_ptr<vyxplay::MediaSource> OpenBlockFileSource(const std::string& path, int channel) {
  return vyxplay::RqmSource::Open(path, channel);
}

Engine& TheEngine() {
  // The function-local static runs the setup lambda exactly once, with initialisation made
  // thread-safe by the language. The factory and log routing are therefore in place before any
  // caller gets the engine, and they are never installed twice.
  static Engine& engine = []() -> Engine& {
    vyxplay::SetBlockFileSourceFactory(&OpenBlockFileSource);
    vyxplay::RouteFfmpegLogToDebugOutput();
    return Engine::instance();
  }();
  return engine;
}

std::shared_ptr<vyxplay::Player> PlayerOf(VYXP_HANDLE handle) {
  // Handles at or below 0, such as the 0 a failed open leaves, never reach the engine. A null
  // result for a positive handle is what Ask and Do treat as stale.
  if (handle <= 0) return nullptr;
  return TheEngine().get(handle);
}

// The answer of a handle's player, or `none` for handle 0 and stale handles.
template <typename T, typename F>
T Ask(VYXP_HANDLE handle, T none, F&& question) {
  auto p = PlayerOf(handle);
  // The shared_ptr held in p keeps the player alive while the question runs, even if the handle is
  // closed meanwhile.
  return p ? static_cast<T>(question(*p)) : none;
}

// Runs an operation on a handle's player: 1, or 0 without a player.
template <typename F>
int Do(VYXP_HANDLE handle, F&& operation) {
  auto p = PlayerOf(handle);
  if (!p) return 0;
  operation(*p);
  return 1;
}

// Opens a recording into a player. `probe` is a second source over the same
// recording: its first pictures choose the decoder (the codec the stream
// holds, whatever the video-format setting says) and a recording none of
// whose first pictures decodes is refused, so the caller reports it.
int OpenChecked(std::unique_ptr<vyxplay::MediaSource> source, std::unique_ptr<vyxplay::MediaSource> probe,
                const char* what, VYXP_HANDLE& handle, PlayNotifyCallback callback, void* user) {
  // Cleared first, so the early refusals below leave the caller's handle at 0.
  handle = 0;
  if (!source || !probe) {
    vyx::DebugPrintf("VYXP: cannot open %s\n", what);
    return 0;
  }
  // Only probe is read here, so source reaches the engine untouched. The configured video format
  // is passed in, but the probe's chosen codec is what the engine receives.
  const vyxplay::VideoProbe v = vyxplay::ProbeVideo(*probe, TheEngine().videoFormat());
  // A recording with no video skips the decode check and may still open.
  if (v.hasVideo && !v.decodes) {
    vyx::DebugPrintf("VYXP: no picture of %s decodes\n", what);
    return 0;
  }
  long h = TheEngine().open(std::move(source), callback, user, v.chosen);
  // The engine's long result is narrowed to the 32-bit handle type, and only a result above 0
  // counts as opened.
  handle = static_cast<VYXP_HANDLE>(h);
  return h > 0 ? 1 : 0;
}

int Open(const char* path, VYXP_HANDLE& handle, int channel, PlayNotifyCallback callback, void* user) {
  handle = 0;
  // A null or empty path fails before any source is built.
  if (!path || !*path) return 0;
  // Two independent sources over the same path and channel: the first plays, and the second is
  // used up by the probe.
  return OpenChecked(vyxplay::OpenSource(path, channel), vyxplay::OpenSource(path, channel), path, handle, callback,
                     user);
}

}  // namespace

extern "C" {

int VYXP_OpenBlockFile(const char* path, VYXP_HANDLE& handle, int channel, PlayNotifyCallback callback, void* user) {
  // Forces the one-time engine setup, including the block-file factory, before Open builds its
  // sources.
  TheEngine();
  return Open(path, handle, channel, callback, user);
}

int VYXP_OpenBlockFileByCompress(const char* path, VYXP_HANDLE& handle, int channel, PlayNotifyCallback callback,
                                 void* user) {
  // Follows exactly the same path as VYXP_OpenBlockFile; the compressed open takes no separate
  // branch.
  TheEngine();
  return Open(path, handle, channel, callback, user);
}

int VYXP_OpenBlockFileArray(void* span, VYXP_HANDLE& handle, PlayNotifyCallback callback, void* user) {
  handle = 0;
  if (!span) return 0;
  // The caller's pointer is taken as a CTimeSpanRec as given. Both span sources are opened from
  // the same record, which is read by reference.
  const CTimeSpanRec& rec = *static_cast<CTimeSpanRec*>(span);
  return OpenChecked(vyxplay::SpanSource::Open(rec), vyxplay::SpanSource::Open(rec), "a recorded span", handle,
                     callback, user);
}

PLAY_ECRTYPE VYXP_GetEcrType(VYXP_HANDLE handle) {
  auto p = PlayerOf(handle);
  // Any handle with a player reports type 1, and an unknown or closed one reports 0.
  return p ? 1 : 0;
}

// Handles at or below 0 short-circuit to 0 without touching the engine, and the same holds for the
// transport calls below.
int VYXP_CloseFile(VYXP_HANDLE handle) { return handle > 0 && TheEngine().close(handle) ? 1 : 0; }

int VYXP_Play(VYXP_HANDLE handle, HWND window) { return handle > 0 && TheEngine().play(handle, window) ? 1 : 0; }

int VYXP_Pause(VYXP_HANDLE handle, int pause) { return handle > 0 && TheEngine().pause(handle, pause != 0) ? 1 : 0; }

int VYXP_Stop(VYXP_HANDLE handle) {
  // Stop is asked of the player itself rather than the engine, so a stale handle gives 0 through
  // Ask.
  return Ask<int>(handle, 0, [&](vyxplay::Player& p) { return p.stop() ? 1 : 0; });
}

// Returns the engine's speed step itself, not a flag, so 0 comes back both for a handle at or
// below 0 and for the normal speed step.
int VYXP_Fast(VYXP_HANDLE handle) { return handle > 0 ? TheEngine().fast(handle) : 0; }

int VYXP_Slow(VYXP_HANDLE handle) { return handle > 0 ? TheEngine().slow(handle) : 0; }

int VYXP_OneByOne(VYXP_HANDLE handle) { return handle > 0 && TheEngine().oneByOne(handle) ? 1 : 0; }

int VYXP_GetPlaySpeed(VYXP_HANDLE handle) {
  return Ask<int>(handle, 0, [&](vyxplay::Player& p) { return p.speed(); });
}

uint32_t VYXP_GetStartTime(VYXP_HANDLE handle) {
  return Ask<uint32_t>(handle, 0u, [&](vyxplay::Player& p) { return p.startTime(); });
}

uint32_t VYXP_GetEndTime(VYXP_HANDLE handle) {
  return Ask<uint32_t>(handle, 0u, [&](vyxplay::Player& p) { return p.endTime(); });
}

uint32_t VYXP_GetCurTime(VYXP_HANDLE handle) {
  return Ask<uint32_t>(handle, 0u, [&](vyxplay::Player& p) { return p.curTime(); });
}

uint32_t VYXP_GetCurChannel(VYXP_HANDLE handle) {
  return Ask<uint32_t>(handle, 0u, [&](vyxplay::Player& p) { return p.channel(); });
}

uint32_t VYXP_GetWidth(VYXP_HANDLE handle) {
  return Ask<uint32_t>(handle, 0u, [&](vyxplay::Player& p) { return p.width(); });
}

uint32_t VYXP_GetHeight(VYXP_HANDLE handle) {
  return Ask<uint32_t>(handle, 0u, [&](vyxplay::Player& p) { return p.height(); });
}

// The recorder time in seconds is passed to the engine's seek unchanged.
int VYXP_SetPlayTime(VYXP_HANDLE handle, uint32_t time) { return handle > 0 && TheEngine().seek(handle, time) ? 1 : 0; }

int VYXP_GetPosition(VYXP_HANDLE handle, char* text) {
  if (!text) return 0;
  // Emptied before the player check, so a caller that passed a buffer always reads a terminated
  // string.
  text[0] = '\0';
  auto p = PlayerOf(handle);
  if (!p) return 0;
  // At most 1023 bytes (the engine cuts longer lines), then the NUL.
  const std::string pos = p->position();
  std::memcpy(text, pos.data(), pos.size());
  text[pos.size()] = '\0';
  // An empty position text counts as failure, though the buffer then holds a valid empty string.
  return pos.empty() ? 0 : 1;
}

// Any handle with a player reports 1.0, complete, and a missing player reports 0.0.
float VYXP_GetBuildIndex(VYXP_HANDLE handle) {
  // The frame index is read when the file opens.
  return PlayerOf(handle) ? 1.0f : 0.0f;
}

int VYXP_PlaySound(VYXP_HANDLE handle) {
  // Do reports 1 once the player exists; the setter's own outcome is not passed back.
  return Do(handle, [&](vyxplay::Player& p) { p.setSoundOn(true); });
}

int VYXP_StopSound(VYXP_HANDLE handle) {
  return Do(handle, [&](vyxplay::Player& p) { p.setSoundOn(false); });
}

int VYXP_SetVolume(VYXP_HANDLE handle, uint16_t volume) {
  return Do(handle, [&](vyxplay::Player& p) { p.setVolume(volume); });
}

int VYXP_GetPicture(VYXP_HANDLE handle, const char* path) {
  // A null path yields 0 without calling snapshot, but only once a player is found.
  return Ask<int>(handle, 0, [&](vyxplay::Player& p) { return path && p.snapshot(path) ? 1 : 0; });
}

int VYXP_Synchronization(bool on) {
  // Switches synchronised play for the engine as a whole rather than one handle, and always
  // reports 1.
  TheEngine().synchronise(on);
  return 1;
}

uint32_t VYXP_GetSyncTime() {
  const vyxplay::SyncClock& clock = vyxplay::SyncClock::instance();
  if (!clock.enabled()) return 0;
  const int64_t ms = clock.nowMs();
  // Milliseconds are truncated to whole seconds, so 12999 ms gives 12. Readings at or below 0 give
  // 0, the same as synchronisation being off.
  return ms > 0 ? static_cast<uint32_t>(ms / 1000) : 0;
}

int VYXP_SetVideoFormat(int format) {
  // Stored on the engine and read by OpenChecked's probe for later opens; handles already open
  // keep their decoder.
  TheEngine().setVideoFormat(format);
  return 1;
}

int VYXP_GetVideoFormat(const char* path) {
  if (!path) return 0;
  // Asks the engine about a path without opening a play handle; a null path gives 0.
  return TheEngine().videoFormatOf(path);
}

}  // extern "C"
