// The link multiplexer: the single object through which the tool talks to
// the controller on the device bus. It owns the three links (HID adapter,
// serial port, local link service), takes the first that connects as the
// current link, carries register transactions over it, holds the state of
// the one device on the bus, delivers events to its listeners and runs the
// poll thread that discovers, watches and reprograms the device.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "link/device_identity.h"
#include "link/device_poll.h"
#include "link/link_hid.h"
#include "link/link_settings.h"
#include "link/link_socket.h"
#include "link/link_types.h"
#include "link/link_uart.h"
#include "link/loader_session.h"
#include "support/cm_mutex.h"
#include "support/cm_retry.h"
#include "support/cm_thread.h"

// An in-process stand-in for the three links. When one is set (before any
// transaction runs), LinkRead and LinkWrite go to it instead of the current
// link; unit tests of the sequences built on the register transactions put a
// controller model behind it. Same arguments and results as LinkRead/LinkWrite.
class CDeviceLinkDirect {
public:
    virtual ~CDeviceLinkDirect() = default;
    virtual int DirectRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len) = 0;
    virtual int DirectWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleDelayMs) = 0;
};

class CDeviceBase : public CDeviceLinkHID, public CDeviceLinkUart, public CDeviceLinkSocket {
public:
    static constexpr uint16_t kNoDevice = kNoDeviceType;
    static constexpr uint32_t kUidLength = kDeviceUidLength;

    CDeviceBase();
    ~CDeviceBase() override;

    // Link settings; call before StartThreads.
    void Configure(const LinkSettings& settings);
    // Where the current link's adapter is (the serial port, the HID
    // adapter, or the link service as tcp:PORT); empty while no link is up.
    AdapterPlace CurrentAdapter() const;
    // The adapter selector of the settings ("" none).
    const std::string& AdapterSelectorText() const { return adapterSelector_; }
    // Starts the poll thread, then the HID, serial and socket threads (once).
    void StartThreads();

    // The link arbitration: the first link that reports connected while none
    // is up becomes current; only the current link can take it down again.
    int OnLinkState(int connected, uint32_t kind) override;
    // Records presence of the device and tells the listeners.
    virtual void SetDeviceOnline(int online);

    // Register transactions on the current link: 1 on success, 0 on failure.
    int LinkRead(uint8_t reg, uint8_t* buffer, uint32_t len);
    int LinkWrite(uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleDelayMs);
    int LinkWrite(uint8_t reg, const uint8_t* data, uint32_t len, std::chrono::milliseconds settle) {
        return LinkWrite(reg, data, len, static_cast<uint32_t>(settle.count()));
    }

    // Delivers an event: first to the listener of the current device type,
    // then to the global one, on the calling thread.
    void Notify(int32_t code, int32_t value);
    // Types from 256 on are refused (0).
    int SetListener(uint16_t type, DeviceListenerFn function, void* context);
    void SetGlobalListener(DeviceListenerFn function, void* context);

    // Polling and identification. Every identity exchange that finds the
    // reply changed reads the identifier too, under the same hold of the
    // bus lock, before the identity is taken: the snapshot never holds the
    // reply of one controller with the identifier of another.
    int ReadIdentity();
    // The identifier alone (the identity fields are kept).
    int ReadDeviceUid();
    // The identity reply and the identifier, both read now (the poll
    // thread's discovery, and every check that the controller is still the
    // one a change is for). 1 as ReadIdentity.
    int ConfirmIdentity();
    // ConfirmIdentity for a caller that holds busLock already (a resource
    // write checking, inside its windows, that its controller is still
    // there).
    int ConfirmIdentityHeld();
    void PollThread();

    // The controller on the bus as one value, taken under its lock (the
    // fields below mirror it one by one).
    DeviceIdentity Identity() const;
    // Takes `identity` as the controller's, mirrors included. Without
    // `withUid` the identifier kept stays (a reply that did not change).
    // Written by the exchanges above; tests that play the poll thread
    // write it too.
    void StoreIdentity(const DeviceIdentity& identity, bool withUid = true);
    // A copy of the identifier read from the device (taken under its lock).
    void CopyDeviceUid(uint8_t out[kUidLength]) const;

    // Boot-loader firmware programming: the operations of the write, run
    // by its session (link/loader_session.h), which keeps the image, the
    // request and what the boot loader said of itself.
    int RequestFirmwareWrite(uint32_t length, const uint8_t* data) { return loader_.RequestFirmwareWrite(length, data); }
    int ProgramFirmware() { return loader_.ProgramFirmware(); }
    int EnterBootLoader() { return loader_.EnterBootLoader(); }
    int LeaveBootLoader() { return loader_.LeaveBootLoader(); }
    int ReadLoaderTiming() { return loader_.ReadLoaderTiming(); }
    int ReadLoaderInfo() { return loader_.ReadLoaderInfo(); }
    int EraseApplication() { return loader_.EraseApplication(); }
    int SetBlockNumber(uint16_t block) { return loader_.SetBlockNumber(block); }
    int WriteBlock(uint8_t reg, const uint8_t* block32, uint32_t delayAfterMs) {
        return loader_.WriteBlock(reg, block32, delayAfterMs);
    }
    // True while ProgramFirmware runs.
    bool WriteRunning() const { return loader_.WriteRunning(); }
    // How the last write ended; read by the listeners of NotifyWriteEnd.
    FirmwareWriteReport LastWriteReport() const { return loader_.LastWriteReport(); }
    // The write's session, for its timing, its request and what the loader
    // said of itself.
    CDeviceLoaderSession& Loader() { return loader_; }
    const CDeviceLoaderSession& Loader() const { return loader_; }

    // The sequences of the poll thread end early when the tool shuts down:
    // the multiplexer clears its run flag, or the calling thread is asked
    // to stop.
    bool Stopping() const { return !running || CMStopRequested(); }
    // Retry (support/cm_retry.h) that also gives up once Stopping().
    template <typename Operation>
    RetryResult RetryWhileRunning(uint32_t attempts, std::chrono::milliseconds pause, Operation&& operation) const {
        return Retry(attempts, pause, operation, [this] { return Stopping(); });
    }

    // Link state.
    CDeviceLinkDirect* directLink = nullptr;
    uint8_t busAddress = 31;
    std::atomic<uint32_t> linkKind{LinkNone};
    std::atomic<uint32_t> linkUp{0};
    std::atomic<uint32_t> running{1};
    // Keeps a command and its reply (or another worker's whole sequence)
    // together on the bus. Taken before a link's own lock.
    CMMutex busLock;

    // Identity of the device on the bus, field by field: mirrors of
    // Identity(), written with it, read without a lock elsewhere. Only the
    // multiplexer writes them.
    IdentityField<uint16_t> deviceType{kNoDevice};
    std::atomic<uint32_t> deviceOnline{0};
    IdentityField<uint16_t> hardwareVersion;
    IdentityField<uint8_t> versionMajor;
    IdentityField<uint8_t> versionMinor;
    IdentityField<uint8_t> versionPatch;
    IdentityField<uint32_t> inBootLoader;
    IdentityField<uint8_t> loaderProtocol;
    IdentityField<uint32_t> flagA;
    // Below 256: only identity replies whose group byte equals it count.
    std::atomic<uint16_t> deviceGroupFilter{kNoDevice};
    std::atomic<uint32_t> missLimit{10};
    // Set before StartThreads.
    PollTiming pollTiming;

    CMThread pollThread;

private:
    // ReadIdentity's steps with the bus lock held; `forceUid` reads the
    // identifier also when the reply did not change.
    int ReadIdentityHeld(bool forceUid);
    bool ExchangeUidHeld(uint8_t uid[kUidLength]);
    // The type that was there is gone (256), the other fields stay.
    void ForgetType();
    // Called by the poll thread after a poll that answered: a changed
    // reply, or a controller other than the one announced (whoever read
    // it), is announced again.
    void AnnounceIfChanged(const DeviceIdentity& before);
    // Notify with the listener of `type` instead of the current one.
    void NotifyType(uint16_t type, int32_t code, int32_t value);
    // LinkRead and LinkWrite without their trace line.
    int LinkReadOnce(uint8_t reg, uint8_t* buffer, uint32_t len);
    int LinkWriteOnce(uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleDelayMs);
    static void PollEntry(void* context);
    // Reports the loss of the device once: the link arbitration (the link
    // went down) and the poll thread (too many missed polls) may both find
    // it lost at the same moment, and a listener that pauses its worker on
    // a loss would take its gate twice.
    void ReportDeviceLost();
    // The link taken or lost, for the log.
    void LogLink(bool up, uint32_t kind) const;

    // Guards the snapshot and the controller last announced.
    mutable CMMutex identityLock_;
    DeviceIdentity identity_;
    // The controller the last SetDeviceOnline(1) announced; a different
    // one found later is announced as a loss and an arrival.
    DeviceIdentity announced_;
    CDeviceLoaderSession loader_{*this};
    std::string adapterSelector_;
    CMMutex arbitrationLock_;
    std::array<DeviceListener, 256> typeListeners_{};
    DeviceListener globalListener_{};
};
