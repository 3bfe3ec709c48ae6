// Identity replies as a controller (or a broken link) might send them: the
// decoder must take any 10 bytes, keep every field in its range, and the
// group filter must leave the fields alone when it refuses a reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/device_base.h"
#include "link/device_poll.h"

namespace {
void Check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kIdentityReplyLength + 1) return 0;
    const uint8_t* reply = data + 1;
    const DeviceIdentity id = DecodeIdentity(reply);
    Check(id.hardwareVersion <= 0x0FFF);
    Check(id.loaderProtocol <= 63);
    Check(id.inBootLoader || id.versionMajor < kIdentityBootLoaderMark);
    Check(!id.inBootLoader || id.versionPatch == 0);

    // The first byte picks the group filter: its value, or any group for 0xFF.
    static CDeviceBase base;
    base.deviceType = CDeviceBase::kNoDevice;
    base.hardwareVersion = 0;
    base.deviceGroupFilter = data[0] == 0xFF ? kAnyDeviceGroup : data[0];
    const int accepted = ApplyIdentity(base, reply);
    const bool filtered = base.deviceGroupFilter < kAnyDeviceGroup && reply[0] != base.deviceGroupFilter;
    if (filtered) {
        Check(accepted == 0);
        Check(base.deviceType == CDeviceBase::kNoDevice);
    } else {
        Check(base.deviceType == id.deviceType);
        Check(base.hardwareVersion == id.hardwareVersion);
        Check(accepted == ((id.group == 1 && id.loaderProtocol != 1) ? 0 : 1));
    }
    return 0;
}
