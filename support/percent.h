// Progress as the workers report it: a whole percentage, truncated.
#pragma once

#include <cstdint>

// How many percent of `total` `done` is, truncated; 0 for an empty total.
// 64-bit, so a byte count times 100 cannot overflow.
inline int32_t Percent(uint64_t done, uint64_t total) {
    return total == 0 ? 0 : static_cast<int32_t>(done * 100 / total);
}
