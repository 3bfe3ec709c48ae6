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

bool IdentityPassesFilter(const CDeviceBase& base, const uint8_t reply[kIdentityReplyLength]) {
    const uint16_t filter = base.deviceGroupFilter;
    return filter >= kAnyDeviceGroup || reply[0] == filter;
}

int ApplyIdentity(CDeviceBase& base, const uint8_t reply[kIdentityReplyLength], const uint8_t* uid) {
    if (!IdentityPassesFilter(base, reply)) return 0;
    DeviceIdentity id = DecodeIdentity(reply);
    if (uid) std::memcpy(id.uid.data(), uid, kDeviceUidLength);
    base.StoreIdentity(id, uid != nullptr);
    if (id.group == kGroupNeedsProtocol1 && id.loaderProtocol != 1) return 0;
    return 1;
}

bool CDeviceBase::ExchangeUidHeld(uint8_t uid[kUidLength]) {
    return LinkWrite(kRegCommand, kReadUidCommand, sizeof kReadUidCommand, kUidSettleMs) &&
           LinkRead(kRegCommand, uid, kUidLength);
}

int CDeviceBase::ReadIdentityHeld(bool forceUid) {
    uint8_t reply[kIdentityReplyLength] = {};
    if (!LinkWrite(kRegCommand, kIdentifyCommand, sizeof kIdentifyCommand, 0)) return 0;
    if (!LinkRead(kRegCommand, reply, sizeof reply)) return 0;
    if (!IdentityPassesFilter(*this, reply)) return 0;
    // A reply that differs from the one kept may come from another
    // controller (one swapped without going silent long enough to be
    // counted as lost): its identifier is read before anything of it is
    // taken. An identifier that cannot be read leaves the identity as it
    // was, as if the reply had not come.
    const bool changed = !DecodeIdentity(reply).SameReply(Identity());
    uint8_t uid[kUidLength] = {};
    const bool withUid = forceUid || changed;
    if (withUid && !ExchangeUidHeld(uid)) return 0;
    return ApplyIdentity(*this, reply, withUid ? uid : nullptr);
}

int CDeviceBase::ReadIdentity() {
    BusHold hold(busLock);
    return hold.Held() ? ReadIdentityHeld(false) : 0;
}

int CDeviceBase::ConfirmIdentity() {
    BusHold hold(busLock);
    return hold.Held() ? ReadIdentityHeld(true) : 0;
}

int CDeviceBase::ConfirmIdentityHeld() { return ReadIdentityHeld(true); }

int CDeviceBase::ReadDeviceUid() {
    BusHold hold(busLock);
    if (!hold.Held()) return 0;
    // Read into a local copy first: a failed read leaves the old one.
    uint8_t uid[kUidLength] = {};
    if (!ExchangeUidHeld(uid)) return 0;
    CMLockGuard guard(identityLock_);
    std::memcpy(identity_.uid.data(), uid, kUidLength);
    return 1;
}

void CDeviceBase::SetDeviceOnline(int online) {
    // A write requested but not started is dropped whenever presence is set.
    loader_.DropRequest();
    DeviceIdentity now;
    {
        CMLockGuard hold(identityLock_);
        identity_.flagA = false;
        flagA.Set(0);
        now = identity_;
        announced_ = online ? identity_ : DeviceIdentity{};
    }
    if (online) {
        deviceOnline = 1;
        if (LogEnabled(LogLevel::Verbose))
            Log(LogLevel::Verbose, "device", "controller %s: type %u, hardware version %u, %s %u.%u.%u",
                now.UidHex().c_str(), unsigned(now.deviceType), unsigned(now.hardwareVersion),
                now.inBootLoader ? "boot loader" : "application", unsigned(now.versionMajor),
                unsigned(now.versionMinor), unsigned(now.versionPatch));
        Notify(NotifyDeviceOnline, 1);
    } else {
        deviceOnline = 0;
        Log(LogLevel::Verbose, "device", "controller gone");
        // Still delivered to the listener of the type that was lost.
        Notify(NotifyDeviceOnline, 0);
        ForgetType();
    }
}

void CDeviceBase::AnnounceIfChanged(const DeviceIdentity& before) {
    DeviceIdentity now, announced;
    {
        CMLockGuard hold(identityLock_);
        now = identity_;
        announced = announced_;
    }
    const bool replaced = announced.deviceType != kNoDevice && !now.SameController(announced);
    if (now.SameReply(before) && !replaced) return;
    // Another controller answers in place of the one announced (found by
    // this poll, or read by a write that then went on without announcing
    // it): the one announced is lost, its type's listener hears it, and
    // this one arrives. Only the poll thread, between two polls, reports
    // this loss: a listener that pauses its worker on a loss would wait
    // for ever inside a write that holds that worker paused.
    if (replaced && deviceOnline.exchange(0) != 0) {
        Log(LogLevel::Info, "device", "controller %s answers in place of %s", now.UidHex().c_str(),
            announced.UidHex().c_str());
        NotifyType(announced.deviceType, NotifyDeviceOnline, 0);
    }
    // The controller restarted into another mode or version by itself, or
    // another one answers: the listeners hear of it as of any change. Not
    // once the link went down meanwhile (its loss has been reported).
    if (linkUp) SetDeviceOnline(1);
}

void CDeviceBase::PollThread() {
    while (!Stopping()) {
        // Discovery: the identity and the identifier.
        while (!linkUp && !Stopping()) PreciseDelay(pollTiming.linkCheck);
        if (Stopping()) break;
        if (!ConfirmIdentity()) {
            PreciseDelay(pollTiming.discoveryRetry);
            continue;
        }
        SetDeviceOnline(1);
        uint32_t rememberedFlagA = 0;
        uint32_t misses = kFirstGraceFactor * missLimit;
        // A poll that nobody answered may hide a controller swapped for
        // another of the same identity: the next poll that is answered
        // reads the identifier too.
        bool missed = false;

        // Watch loop.
        bool rediscover = false;
        while (!rediscover) {
            const DeviceIdentity before = Identity();
            if (missed ? ConfirmIdentity() : ReadIdentity()) {
                missed = false;
                AnnounceIfChanged(before);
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
                missed = true;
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
