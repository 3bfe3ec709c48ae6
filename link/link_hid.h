// The USB HID link to the device bus: finds the adapter by its vendor and
// product id, opens it exclusively, watches it with a connection monitor
// that reports plug and unplug through OnLinkState, and carries one
// register transaction at a time as an exchange of HID reports (output
// report 2 out, input report 3 polled until the adapter gives a final
// status).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/adapter_selector.h"
#include "link/hid_backend.h"
#include "link/hid_report.h"
#include "link/link_access.h"
#include "link/link_settings.h"
#include "link/link_types.h"
#include "support/cm_mutex.h"
#include "support/cm_thread.h"

// The opened adapter.
class CDeviceHID {
public:
    CDeviceHID() = default;
    virtual ~CDeviceHID() { Close(); }
    CDeviceHID(const CDeviceHID&) = delete;
    CDeviceHID& operator=(const CDeviceHID&) = delete;

    // Closes the handle if there is one; lengths back to 0.
    void Close();

    std::unique_ptr<CHidHandle> handle;
    uint32_t open = 0;
    int32_t inputReportLength = 0;
    int32_t outputReportLength = 0;
};

// Where the connection monitor is; for the front ends and tests.
enum class HidMonitorState {
    Stopped,
    Searching,  // no adapter open; enumeration every 100 ms
    Opened,     // adapter open, not (yet) accepted as the current link
    Connected,  // accepted by the multiplexer
    // The system lacks the report requests (hidraw before Linux 5.11): the
    // monitor no longer opens the adapter, since nothing can change that
    // while the tool runs.
    Unsupported,
};

// Results of OpenAdapter.
constexpr int kHidOpenOk = 0;
constexpr int kHidOpenNoSuchAdapter = 1;
constexpr int kHidOpenAlreadyOpen = 3;

// Pauses of the connection monitor.
// Between enumerations while no adapter can be opened.
constexpr std::chrono::milliseconds kHidSearchInterval{100};
// After opening, before the first probe: lets the adapter settle.
constexpr std::chrono::milliseconds kHidOpenSettle{2};
// Between probes of an open adapter: an unplug is seen within this time.
constexpr std::chrono::milliseconds kHidProbeInterval{100};
// After the multiplexer refused the link (another link is current).
constexpr std::chrono::milliseconds kHidRefusedPause{1000};
// The monitor's wait once the system is known to lack the report requests;
// a stop request ends it at once.
constexpr std::chrono::milliseconds kHidUnsupportedIdle{1000};
// At most this many HID interfaces are examined.
constexpr unsigned kHidMaxInterfaces = 64;

class CDeviceLinkHID {
public:
    CDeviceLinkHID();
    // A derived class whose OnLinkState the monitor calls must call StopHid
    // in its own destructor, while it is still whole.
    virtual ~CDeviceLinkHID();
    CDeviceLinkHID(const CDeviceLinkHID&) = delete;
    CDeviceLinkHID& operator=(const CDeviceLinkHID&) = delete;

    // The link's thread reports its connection state here; the multiplexer
    // overrides it. 1 when the change was taken, 0 when refused.
    virtual int OnLinkState(int connected, uint32_t kind);

    // Takes the settings (whether the link runs, the sysfs root, the
    // adapter selector). Call before StartHid.
    void ConfigureHid(const LinkSettings& settings);
    // Replaces the OS backend (tests plug in the emulated adapter). Call
    // before StartHid.
    void SetHidBackend(std::shared_ptr<CHidBackend> backend);
    // Starts the connection monitor (once).
    void StartHid();
    // Ends the monitor and closes the adapter; prompt in every state. The
    // link is not reported down: its owner is going away.
    void StopHid();

    // One register transaction; a LinkResult (LinkOk success).
    int HidRead(uint8_t address, uint8_t reg, uint8_t* buffer, uint32_t len);
    int HidWrite(uint8_t address, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t settleDelayMs);

    // What keeps a present adapter from being used (no permission, another
    // program holds it, the kernel lacks the requests), so a front end can
    // say so instead of showing a plain "not connected".
    LinkAccessReport HidAccess() const { return access_.Current(); }
    HidMonitorState HidState() const { return state_.load(); }
    // The adapter open now (empty node: none).
    AdapterPlace HidAdapter() const;

    // Enumeration and opening, as the monitor uses them.
    // The path of the index-th present HID interface: 1 if found, else 0.
    int GetHidDevicePath(unsigned index, std::string& path);
    // Present adapters that can be opened.
    int CountAdapters();
    // Opens the n-th adapter (from 0, in enumeration order) into `device`.
    int OpenAdapter(int n);
    // Output report 2 with the request block: 0, LinkNoReply (not open, no
    // buffer) or LinkError (the driver refused it).
    int SendReport(const HidRequestBlock& block);
    // Input report `reportId`: its first `count` bytes after the id go to
    // `out` (cleared first; bytes the report does not hold stay 0), and
    // `delivered` (when given) says how many bytes after the id the device
    // sent. 0, LinkNoReply (not open, no buffer) or LinkError (driver
    // failure, or a report that came back with another id).
    int GetReport(uint8_t* out, uint8_t reportId, uint32_t count, size_t* delivered = nullptr);

    void MonitorThread();

    std::atomic<uint32_t> running{1};
    std::atomic<uint32_t> connected{0};
    CMThread monitorThread;
    CDeviceHID device;
    // One transaction (or monitor probe) at a time.
    CMMutex linkLock;

private:
    static void MonitorEntry(void* context);
    // Walks the adapters that open; `visit` gets each open one in turn and
    // returns true to keep it (which ends the walk).
    template <typename Visit>
    int WalkAdapters(Visit visit);
    // The interfaces the selector leaves; false when it names several
    // adapters (none may then be used).
    bool SelectInterfaces(std::vector<HidInterface>& found);
    // Probes the open adapter until a probe fails; false when the
    // multiplexer refused the link (the pause after it is already taken).
    bool ProbeLoop();
    void CloseDevice();
    // Closes `device` and forgets where it was (with linkLock held, or once
    // nothing else can use it).
    void CloseOpenDevice();
    int Transact(uint8_t address, uint8_t reg, bool write, uint8_t* buffer, uint32_t len, uint32_t settleDelayMs);

    // Notes a report request the system does not have, and the OS's
    // reason for a failed one.
    void NoteTransfer(const HidTransfer& transfer);
    // Logs why a request on `device` failed, once for as long as the same
    // reason repeats on it (the monitor retries every 100 ms); a transfer
    // that goes through forgets the reasons.
    void NoteOsError(const std::string& device, const std::string& error);
    // The rest of the monitor's life once the requests are known missing.
    void IdleUnsupported();

    bool enabled_ = true;
    std::string sysfsRoot_ = "/sys";
    std::shared_ptr<CHidBackend> backend_;
    CLinkAccessWatch access_;
    AdapterSelector selector_;
    // The path of the adapter in `device`, for the user.
    std::string devicePath_;
    // Where the adapter in `device` sits; guarded by placeLock_ (any thread
    // asks).
    mutable std::mutex placeLock_;
    AdapterPlace place_;
    std::atomic<bool> requestsUnsupported_{false};
    // The last reason logged for each device path; guarded by
    // osErrorLock_ (the monitor and the transactions' threads note them).
    std::mutex osErrorLock_;
    std::map<std::string, std::string> osErrors_;
    std::atomic<bool> osErrorsNoted_{false};
    std::atomic<HidMonitorState> state_{HidMonitorState::Stopped};
};
