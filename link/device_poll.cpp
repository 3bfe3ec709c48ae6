// Device polling and identification: the poll thread finds the controller
// at the bus address once a link is up, identifies it, announces it, polls
// it about ten times a second, announces its loss after too many missed
// polls in a row, and runs a requested firmware write between two polls.
#include "link/device_poll.h"

#include <cstdio>
#include <cstring>

#include "link/device_base.h"
#include "support/log.h"
#include "support/precise_delay.h"

namespace {

// Right after a device appeared it gets twice the usual number of misses:
// it may still be busy with its own start-up.
constexpr uint32_t kFirstGraceFactor = 2;
// The identifier read gives the device a moment to fetch it (HID link).
constexpr uint32_t kUidSettleMs = 3;
// A controller of group 1 speaks only loader protocol 1.
constexpr uint8_t kGroupNeedsProtocol1 = 1;

constexpr uint8_t kIdentifyCommand[2] = {CmdIdentify, static_cast<uint8_t>(~CmdIdentify)};
constexpr uint8_t kReadUidCommand[2] = {CmdReadUid, static_cast<uint8_t>(~CmdReadUid)};

// Holds busLock for one command and its reply. Taken without a time limit,
// but given up when the calling worker is asked to stop.
class BusHold {
public:
    explicit BusHold(CMMutex& lock) : lock_(lock), held_(lock.LockOrStop() != 0) {}
    ~BusHold() {
        if (held_) lock_.Unlock();
    }
    BusHold(const BusHold&) = delete;
    BusHold& operator=(const BusHold&) = delete;
    bool Held() const { return held_; }

private:
    CMMutex& lock_;
    bool held_;
};

}  // namespace

DeviceIdentity DecodeIdentity(const uint8_t r[kIdentityReplyLength]) {
    DeviceIdentity id;
    id.group = r[0];
    id.deviceType = r[1];
    id.loaderProtocol = static_cast<uint8_t>(r[2] >> 2);
    id.hardwareVersion = static_cast<uint16_t>(((r[2] & 0x03) << 10) | (r[3] << 2) | (r[4] >> 6));
    const uint8_t low = r[4] & 0x1F;
    id.inBootLoader = low == kIdentityBootLoaderMark;
    if (id.inBootLoader) {
        id.versionMajor = r[5];
        id.versionMinor = r[6];
        id.versionPatch = 0;
    } else {
        id.versionMajor = low;
        id.versionMinor = r[5];
        id.versionPatch = r[6];
    }
    id.flagA = r[9] == kIdentityFlagA;
    return id;
}

int ApplyIdentity(CDeviceBase& base, const uint8_t reply[kIdentityReplyLength]) {
    const uint16_t filter = base.deviceGroupFilter;
    if (filter < kAnyDeviceGroup && reply[0] != filter) return 0;
    const DeviceIdentity id = DecodeIdentity(reply);
    base.loaderProtocol = id.loaderProtocol;
    base.deviceType = id.deviceType;
    base.hardwareVersion = id.hardwareVersion;
    base.inBootLoader = id.inBootLoader ? 1 : 0;
    base.flagA = id.flagA ? 1 : 0;
    base.versionMajor = id.versionMajor;
    base.versionMinor = id.versionMinor;
    base.versionPatch = id.versionPatch;
    if (id.group == kGroupNeedsProtocol1 && id.loaderProtocol != 1) return 0;
    return 1;
}

int CDeviceBase::ReadIdentity() {
    uint8_t reply[kIdentityReplyLength] = {};
    {
        BusHold hold(busLock);
        if (!hold.Held()) return 0;
        if (!LinkWrite(kRegCommand, kIdentifyCommand, sizeof kIdentifyCommand, 0)) return 0;
        if (!LinkRead(kRegCommand, reply, sizeof reply)) return 0;
    }
    return ApplyIdentity(*this, reply);
}

int CDeviceBase::ReadDeviceUid() {
    BusHold hold(busLock);
    if (!hold.Held()) return 0;
    if (!LinkWrite(kRegCommand, kReadUidCommand, sizeof kReadUidCommand, kUidSettleMs)) return 0;
    // Read into a local copy first: readers of deviceUid never see a
    // half-written identifier, and a failed read leaves the old one.
    uint8_t uid[kUidLength] = {};
    if (!LinkRead(kRegCommand, uid, kUidLength)) return 0;
    CMLockGuard guard(uidLock);
    std::memcpy(deviceUid, uid, kUidLength);
    return 1;
}

void CDeviceBase::SetDeviceOnline(int online) {
    // A write requested but not started is dropped whenever presence is set.
    loader_.DropRequest();
    deviceOnline = online ? 1 : 0;
    flagA = 0;
    if (online) {
        if (LogEnabled(LogLevel::Verbose)) {
            uint8_t uid[kUidLength];
            CopyDeviceUid(uid);
            char hex[2 * kUidLength + 1] = {};
            for (size_t i = 0; i < kUidLength; ++i) std::snprintf(hex + 2 * i, 3, "%02x", uid[i]);
            Log(LogLevel::Verbose, "device", "controller %s: type %u, hardware version %u, %s %u.%u.%u", hex,
                unsigned(deviceType), unsigned(hardwareVersion), inBootLoader ? "boot loader" : "application",
                unsigned(versionMajor), unsigned(versionMinor), unsigned(versionPatch));
        }
        Notify(NotifyDeviceOnline, 1);
    } else {
        Log(LogLevel::Verbose, "device", "controller gone");
        // Still delivered to the listener of the type that was lost.
        Notify(NotifyDeviceOnline, 0);
        deviceType = kNoDevice;
    }
}

void CDeviceBase::PollThread() {
    while (!Stopping()) {
        // Discovery.
        while (!linkUp && !Stopping()) PreciseDelay(pollTiming.linkCheck);
        if (Stopping()) break;
        if (!ReadIdentity() || !ReadDeviceUid()) {
            PreciseDelay(pollTiming.discoveryRetry);
            continue;
        }
        SetDeviceOnline(1);
        uint32_t rememberedFlagA = 0;
        uint32_t misses = kFirstGraceFactor * missLimit;

        // Watch loop.
        bool rediscover = false;
        while (!rediscover) {
            if (ReadIdentity()) {
                if (flagA != rememberedFlagA) {
                    rememberedFlagA = flagA;
                    // The value is 1 in both directions: listeners read flagA.
                    Notify(NotifyFlagA, 1);
                }
                misses = missLimit;
                PreciseDelay(pollTiming.pollInterval);
                // The write clears the request as it starts: a request made
                // as soon as the write has ended must not be cleared here.
                if (loader_.WriteRequested() && !Stopping()) ProgramFirmware();
                // The link went down meanwhile: the loss was reported by the
                // link arbitration; look for a device again.
                if (!deviceOnline) rediscover = true;
            } else {
                PreciseDelay(pollTiming.missRetry);
                if (misses > 0) --misses;
            }
            if (Stopping()) return;
            if (rediscover || misses != 0) continue;
            ReportDeviceLost();
            rediscover = true;
        }
    }
}
