#pragma once

#include <cstdint>

// Waits at least `milliseconds` by the monotonic clock (at least 1 ms even for
// 0), without spinning. Returns early when the calling worker thread is asked
// to stop; callers that loop check CMStopRequested() or their run flag.
void PreciseDelay(uint32_t milliseconds);
