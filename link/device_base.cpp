#include "link/device_base.h"

#include <cstdio>
#include <cstring>

#include "support/log.h"
#include "support/precise_delay.h"

namespace {
// A transaction carries at most 32 bytes.
constexpr uint32_t kMaxTracedBytes = 32;

const char* LinkName(uint32_t kind) {
    switch (kind) {
        case LinkHid: return "HID";
        case LinkSocket: return "link service";
        case LinkUart: return "serial";
        default: return "no";
    }
}

// One transaction at the trace level: register, length, the bytes written
// or read, and whether it was answered.
void TraceTransaction(char op, uint8_t reg, const uint8_t* data, uint32_t len, int ok) {
    if (!LogEnabled(LogLevel::Trace)) return;
    // A write shows what it sent; a read what came back, if anything did.
    const bool show = data && (op == 'W' || ok);
    const uint32_t shown = !show ? 0 : len < kMaxTracedBytes ? len : kMaxTracedBytes;
    char hex[3 * kMaxTracedBytes + 1] = {};
    for (uint32_t i = 0; i < shown; ++i) std::snprintf(hex + (i ? 3 * i - 1 : 0), 4, i ? " %02X" : "%02X", data[i]);
    Log(LogLevel::Trace, "link", "%c r=%u n=%u [%s] %s", op, unsigned(reg), unsigned(len), hex,
        ok ? "ok" : "no reply");
}
}  // namespace

CDeviceBase::CDeviceBase() = default;

CDeviceBase::~CDeviceBase() {
    running = 0;
    // Without a poll thread there is no thread to wait for.
    if (pollThread.Started()) PreciseDelay(pollTiming.shutdownGrace);
    pollThread.Stop();
    loader_.FreeImage();
    busLock.Close();
    // The links' threads call OnLinkState, which is ours: end them here,
    // while this object is still whole, in reverse order of construction.
    // Their own destructors then find them stopped.
    StopSocket();
    StopUart();
    StopHid();
}

void CDeviceBase::Configure(const LinkSettings& settings) {
    adapterSelector_ = settings.adapter;
    ConfigureHid(settings);
    ConfigureUart(settings);
    ConfigureSocket(settings);
}

AdapterPlace CDeviceBase::CurrentAdapter() const {
    if (!linkUp) return {};
    switch (linkKind.load()) {
        case LinkHid: return HidAdapter();
        case LinkUart: return UartAdapter();
        case LinkSocket: return SocketAdapter();
        default: return {};
    }
}

void CDeviceBase::PollEntry(void* context) { static_cast<CDeviceBase*>(context)->PollThread(); }

void CDeviceBase::StartThreads() {
    pollThread.Start(&CDeviceBase::PollEntry, this);
    StartHid();
    StartUart();
    StartSocket();
}

int CDeviceBase::OnLinkState(int connected, uint32_t kind) {
    const uint32_t up = connected ? 1 : 0;
    {
        // The three link threads report concurrently: decide and record
        // under the lock, tell the listeners after it (they may block).
        CMLockGuard hold(arbitrationLock_);
        if (up == linkUp) return 0;
        if (linkUp && kind != linkKind) return 0;
        linkKind = kind;
        linkUp = up;
    }
    LogLink(up != 0, kind);
    Notify(NotifyLinkState, static_cast<int32_t>(up));
    if (!up) ReportDeviceLost();
    return 1;
}

void CDeviceBase::LogLink(bool up, uint32_t kind) const {
    if (!up) {
        Log(LogLevel::Info, "link", "%s link down", LinkName(kind));
        return;
    }
    // Which adapter of several the link took: its node, where it sits and
    // its serial number.
    const AdapterPlace place = CurrentAdapter();
    std::string where = DisplayNode(place.node);
    if (!place.port.empty()) where += ", USB port " + place.port;
    if (!place.serial.empty()) where += ", serial number " + place.serial;
    Log(LogLevel::Info, "link", "%s link up: the adapter is reached over it (%s)", LinkName(kind), where.c_str());
}

void CDeviceBase::ReportDeviceLost() {
    // Only the thread that clears the flag reports.
    if (deviceOnline.exchange(0) != 0) SetDeviceOnline(0);
}

int CDeviceBase::LinkRead(uint8_t reg, uint8_t* buffer, uint32_t len) {
    const int ok = LinkReadOnce(reg, buffer, len);
    TraceTransaction('R', reg, buffer, len, ok);
    return ok;
}

int CDeviceBase::LinkWrite(uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleDelayMs) {
    const int ok = LinkWriteOnce(reg, data, len, settleDelayMs);
    TraceTransaction('W', reg, data, len, ok);
    return ok;
}

int CDeviceBase::LinkReadOnce(uint8_t reg, uint8_t* buffer, uint32_t len) {
    if (directLink) return directLink->DirectRead(busAddress, reg, buffer, len);
    switch (linkKind.load()) {
        case LinkHid: return HidRead(busAddress, reg, buffer, len) == LinkOk ? 1 : 0;
        case LinkSocket: return SocketRead(busAddress, reg, buffer, len) ? 1 : 0;
        case LinkUart: return SerialRead(busAddress, reg, buffer, len) ? 1 : 0;
        default: return 0;
    }
}

int CDeviceBase::LinkWriteOnce(uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleDelayMs) {
    if (directLink) return directLink->DirectWrite(busAddress, reg, data, len, settleDelayMs);
    switch (linkKind.load()) {
        case LinkHid: return HidWrite(busAddress, reg, data, len, settleDelayMs) == LinkOk ? 1 : 0;
        case LinkSocket: return SocketWrite(busAddress, reg, data, len) ? 1 : 0;
        case LinkUart: return SerialWrite(busAddress, reg, data, len) ? 1 : 0;
        default: return 0;
    }
}

void CDeviceBase::Notify(int32_t code, int32_t value) { NotifyType(deviceType, code, value); }

void CDeviceBase::NotifyType(uint16_t type, int32_t code, int32_t value) {
    if (type < kNoDevice) {
        const DeviceListener& entry = typeListeners_[type];
        if (entry.function) entry.function(code, value, entry.context);
    }
    if (globalListener_.function) globalListener_.function(code, value, globalListener_.context);
}

int CDeviceBase::SetListener(uint16_t type, DeviceListenerFn function, void* context) {
    if (type >= kNoDevice) return 0;
    typeListeners_[type] = {function, context};
    return 1;
}

void CDeviceBase::SetGlobalListener(DeviceListenerFn function, void* context) { globalListener_ = {function, context}; }

DeviceIdentity CDeviceBase::Identity() const {
    CMLockGuard hold(identityLock_);
    return identity_;
}

void CDeviceBase::StoreIdentity(const DeviceIdentity& identity, bool withUid) {
    CMLockGuard hold(identityLock_);
    const auto uid = identity_.uid;
    identity_ = identity;
    if (!withUid) identity_.uid = uid;
    deviceType.Set(identity.deviceType);
    hardwareVersion.Set(identity.hardwareVersion);
    versionMajor.Set(identity.versionMajor);
    versionMinor.Set(identity.versionMinor);
    versionPatch.Set(identity.versionPatch);
    inBootLoader.Set(identity.inBootLoader ? 1 : 0);
    loaderProtocol.Set(identity.loaderProtocol);
    flagA.Set(identity.flagA ? 1 : 0);
}

void CDeviceBase::ForgetType() {
    CMLockGuard hold(identityLock_);
    identity_.deviceType = kNoDevice;
    deviceType.Set(kNoDevice);
}

void CDeviceBase::CopyDeviceUid(uint8_t out[kUidLength]) const {
    CMLockGuard hold(identityLock_);
    std::memcpy(out, identity_.uid.data(), kUidLength);
}
