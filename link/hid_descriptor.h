// Report lengths of a HID device, worked out from its report descriptor.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest input and output report in bytes, counting the report id byte
// that the HID class requests carry in front of every report (also when the
// device uses no report ids). 0 when the device has no report of that kind.
struct HidReportLengths {
    int32_t input = 0;
    int32_t output = 0;
};

// Walks the descriptor's items and sums the bits that each report id gets
// in input and output main items. Returns false when the descriptor is
// malformed (an item runs past the end, the global stack over- or
// underflows); `out` is then left at zero.
bool ParseHidReportLengths(const uint8_t* descriptor, size_t size, HidReportLengths& out);

