#pragma once

#include <chrono>
#include <cstdint>

// Waits at least `milliseconds` by the monotonic clock (at least 1 ms even for
// 0), without spinning. Returns early when the calling worker thread is asked
// to stop; callers that loop check CMStopRequested() or their run flag.
void PreciseDelay(uint32_t milliseconds);
inline void PreciseDelay(std::chrono::milliseconds duration) {
    PreciseDelay(duration.count() > 0 ? static_cast<uint32_t>(duration.count()) : 0u);
}
