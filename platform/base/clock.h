#pragma once
// Clocks: the tick count and multimedia time (milliseconds on a monotonic
// clock) and the wall clock (milliseconds since 1970-01-01 UTC).
#include <cstdint>

#include "platform/base/export.h"

extern "C" {
VYX_EXPORT uint32_t GetTickCount();
VYX_EXPORT uint64_t GetTickCount64();
VYX_EXPORT uint32_t timeGetTime();
VYX_EXPORT void Sleep(uint32_t ms);
}

namespace vyx {
// Milliseconds since the Unix epoch, UTC.
VYX_EXPORT int64_t WallTimeMs();
// Microseconds since the Unix epoch, UTC.
VYX_EXPORT int64_t WallTimeUs();
// Monotonic microseconds (arbitrary origin).
VYX_EXPORT int64_t MonotonicUs();
}  // namespace vyx
