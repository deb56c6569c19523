// A stand-in decoder for the feeder benchmark: takes every unit and notes
// when each video unit arrived.
#include <cstdint>
#include <mutex>
#include <vector>

#include "plugins/include/mdecode.h"
#include "platform/base/clock.h"
#include "platform/base/export.h"

namespace {
// One mutex guards both vectors together, so entry i of each always describes the same unit; every
// exported function that touches them takes it.
std::mutex g_m;
std::vector<int64_t> g_arrivals;  // monotonic microseconds
// Parallel to g_arrivals: index i in both belongs to the same recorded unit.
std::vector<uint64_t> g_stamps;
}  // namespace

extern "C" VYX_EXPORT int MDecode_Init() { return 1; }
// Hands out the same fixed non-null value for every handle and keeps no state per handle, so all
// handles feed the one pair of vectors.
extern "C" VYX_EXPORT void* MDecode_CreateHandle() { return reinterpret_cast<void*>(1); }
extern "C" VYX_EXPORT void MDecode_DestroyHandle(void*) {}
extern "C" VYX_EXPORT int MDecode_SetPlayMode(void*, int) { return 1; }
extern "C" VYX_EXPORT int MDecode_OpenStream(void*, const unsigned char*, int) { return 1; }
extern "C" VYX_EXPORT void MDecode_CloseStream(void*) {}
extern "C" VYX_EXPORT int MDecode_Play(void*) { return 1; }
extern "C" VYX_EXPORT int MDecode_Pause(void*, int) { return 1; }
extern "C" VYX_EXPORT int MDecode_Stop(void*) { return 1; }
extern "C" VYX_EXPORT int MDecode_SetScale(void*, double) { return 1; }
extern "C" VYX_EXPORT int MDecode_SetFileEndMsg(void*, HWND, unsigned int) { return 0; }
extern "C" VYX_EXPORT void MDecode_SetDrawCallback(void*, MDecode_DrawCallback, void*) {}
extern "C" VYX_EXPORT int MDecode_InputData(void*, const unsigned char* data, uint32_t len, int type, uint64_t ts,
                                            int) {
  // Only unit types 32 to 36 are noted; any other type, such as the audio type 8, is taken without
  // a record.
  if (type >= 32 && type <= 36) {
    std::lock_guard<std::mutex> lk(g_m);
    g_arrivals.push_back(vyx::MonotonicUs());
    g_stamps.push_back(ts);
  }
  // The unit is noted before the data check, so a null or empty video unit still leaves an arrival
  // while returning 0.
  return data && len ? 1 : 0;
}

extern "C" VYX_EXPORT int Bench_Count() {
  std::lock_guard<std::mutex> lk(g_m);
  return static_cast<int>(g_arrivals.size());
}
// i must be below Bench_Count(); the index is used as given.
extern "C" VYX_EXPORT void Bench_Get(int i, int64_t* arrivalUs, uint64_t* ts) {
  std::lock_guard<std::mutex> lk(g_m);
  *arrivalUs = g_arrivals[static_cast<size_t>(i)];
  *ts = g_stamps[static_cast<size_t>(i)];
}
// Called before each measured run so counts and indexes start again from zero.
extern "C" VYX_EXPORT void Bench_Reset() {
  std::lock_guard<std::mutex> lk(g_m);
  g_arrivals.clear();
  g_stamps.clear();
}
