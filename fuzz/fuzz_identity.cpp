// Identity replies as a controller (or a broken link) might send them. What
// a hostile reply must never achieve:
// - a read past its 10 bytes: the reply sits in a block of exactly that
//   size, so the sanitizer sees any byte beyond it;
// - acceptance where the protocol refuses: a reply of another group than
//   the filter's, or of group 1 with a loader protocol other than 1;
// - a change by a refused reply: the group filter leaves every identity
//   field as it was.
//
// Input: byte 0 picks the group filter (its value, or any group for 0xFF);
// the next 10 bytes are the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "link/device_base.h"
#include "link/device_poll.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// Every identity field, to see that a refused reply changed none: the
// snapshot and the fields that mirror it.
struct Fields {
    uint8_t group;
    uint16_t deviceType, hardwareVersion;
    uint8_t major, minor, patch, loaderProtocol;
    bool inBootLoader, flagA;
    uint16_t mirrorType, mirrorHardware;
    uint32_t mirrorBootLoader;
    bool operator==(const Fields&) const = default;
};

Fields Of(const CDeviceBase& b) {
    const DeviceIdentity id = b.Identity();
    return {id.group,        id.deviceType,   id.hardwareVersion, id.versionMajor,      id.versionMinor,
            id.versionPatch, id.loaderProtocol, id.inBootLoader,  id.flagA,             b.deviceType,
            b.hardwareVersion, b.inBootLoader};
}

// Values no reply yields together, so that a field taken from a refused
// reply shows.
void Mark(CDeviceBase& b) {
    DeviceIdentity marked;
    marked.group = 0xEE;
    marked.deviceType = CDeviceBase::kNoDevice;
    marked.hardwareVersion = 0xFFFF;
    marked.versionMajor = 0xEE;
    marked.versionMinor = 0xEE;
    marked.versionPatch = 0xEE;
    marked.loaderProtocol = 0xEE;
    marked.inBootLoader = true;
    marked.flagA = true;
    b.StoreIdentity(marked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kIdentityReplyLength + 1) return 0;
    const auto reply = std::make_unique<uint8_t[]>(kIdentityReplyLength);
    std::memcpy(reply.get(), data + 1, kIdentityReplyLength);
    const uint8_t group = reply[0];
    const uint8_t protocol = reply[2] >> 2;  // bits 7..2 of byte 2

    (void)DecodeIdentity(reply.get());

    static CDeviceBase base;
    Mark(base);
    const Fields before = Of(base);
    const uint16_t filter = data[0] == 0xFF ? 256 : data[0];
    base.deviceGroupFilter = filter;
    const int accepted = ApplyIdentity(base, reply.get());

    const bool otherGroup = filter < 256 && group != filter;
    const bool group1WithoutProtocol1 = group == 1 && protocol != 1;
    Check(accepted == ((otherGroup || group1WithoutProtocol1) ? 0 : 1));
    if (otherGroup) {
        Check(Of(base) == before);
    } else {
        // Taken over: the type is byte 1 of the reply.
        Check(base.Identity().deviceType == reply[1] && base.deviceType == reply[1]);
    }
    return 0;
}
