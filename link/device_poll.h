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

class CDeviceBase;

constexpr size_t kIdentityReplyLength = 10;
constexpr uint8_t kIdentityBootLoaderMark = 31;
constexpr uint8_t kIdentityFlagA = 0x41;
// Any group passes the filter at this value.
constexpr uint16_t kAnyDeviceGroup = 256;

struct DeviceIdentity {
    uint8_t group = 0;
    uint8_t deviceType = 0;
    uint8_t loaderProtocol = 0;     // 0..63
    uint16_t hardwareVersion = 0;   // 0..0xFFF
    bool inBootLoader = false;
    // Application: major, minor, patch. Boot loader: its major, minor, 0.
    uint8_t versionMajor = 0, versionMinor = 0, versionPatch = 0;
    bool flagA = false;
};

DeviceIdentity DecodeIdentity(const uint8_t reply[kIdentityReplyLength]);

// Steps after the exchange: a reply refused by the group filter changes
// nothing and yields 0; otherwise the identity fields of `base` are set,
// and the result is 0 for a group-1 device whose loader protocol is not 1
// (fields already updated), else 1.
int ApplyIdentity(CDeviceBase& base, const uint8_t reply[kIdentityReplyLength]);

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
