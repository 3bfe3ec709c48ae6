// The identity reply of a controller (10 bytes, the answer to the identify
// command 04 FB) and how the poll thread takes it over.
//
//   byte 0      device group
//   byte 1      device type
//   byte 2      bits 7..2 loader protocol, bits 1..0 hardware version 11..10
//   byte 3      hardware version 9..2
//   byte 4      bits 7..6 hardware version 1..0; bits 4..0: 31 = boot loader
//               runs, otherwise the application's major version
//   bytes 5, 6  application: minor, patch; boot loader: its major, minor
//   byte 9      0x41 sets flag A
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "link/device_identity.h"

class CDeviceBase;

constexpr size_t kIdentityReplyLength = 10;
constexpr uint8_t kIdentityBootLoaderMark = 31;
constexpr uint8_t kIdentityFlagA = 0x41;
// Any group passes the filter at this value.
constexpr uint16_t kAnyDeviceGroup = 256;

// The reply's fields (the identifier is not part of the reply: zero).
DeviceIdentity DecodeIdentity(const uint8_t reply[kIdentityReplyLength]);

// Steps after the exchange: a reply refused by the group filter changes
// nothing and yields 0; otherwise the identity of `base` becomes the
// reply's with `uid` as its identifier (none: the one kept), and the result
// is 0 for a group-1 device whose loader protocol is not 1 (identity
// already taken), else 1.
int ApplyIdentity(CDeviceBase& base, const uint8_t reply[kIdentityReplyLength], const uint8_t* uid = nullptr);
// Whether the group filter of `base` lets the reply through.
bool IdentityPassesFilter(const CDeviceBase& base, const uint8_t reply[kIdentityReplyLength]);

// The poll thread's rhythm. The defaults are what the controllers need;
// tests shorten them.
struct PollTiming {
    // While no link is up the thread only looks at the link state this often.
    std::chrono::milliseconds linkCheck{1};
    // After a failed identification (no device, wrong group, no identifier).
    std::chrono::milliseconds discoveryRetry{50};
    // Between two polls of a known device.
    std::chrono::milliseconds pollInterval{100};
    // After a missed poll, before the next try.
    std::chrono::milliseconds missRetry{25};
    // Between clearing the run flag and stopping the poll thread, so that a
    // thread between two waits sees the flag and leaves by itself.
    std::chrono::milliseconds shutdownGrace{200};
};
