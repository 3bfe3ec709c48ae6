// An emulated adapter bus that plugs into the HID link through the same
// seam as the OS backend. The machines the link is tested on have no HID
// device and no way to make one, so the link's logic above the OS calls is
// exercised against this: adapters (and foreign HID devices) are plugged
// and unplugged, each with named failure modes and counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/hid_backend.h"
#include "link/hid_report.h"

// How an emulated adapter answers the requests it gets.
enum class HidAdapterMode {
    Normal,            // `busyPolls` busy answers, then the bus device's answer
    StayBusy,          // never finishes
    AlwaysRetry,       // asks for every request to be sent again
    RetryThenUnknown,  // asks for a repeat, then answers a status above 5
    ReportError,       // status 3
    ReportFault,       // status 5
    StayIdle,          // status 0: as if the request never reached the bus
    RefuseOutput,      // the set-output-report request fails
    FailStatusFetch,   // getting input report 3 fails
    // Every class request is answered as a system without them answers
    // (hidraw before Linux 5.11).
    RequestsUnsupported,
};

// How opening an emulated device fails.
enum class HidOpenFault {
    None,
    InUse,             // another program holds it
    PermissionDenied,  // the user may not open it
    Failed,
};

// A status above 5, which the link does not know.
constexpr uint8_t kHidEmulatedUnknownStatus = 9;

// The device behind the adapter: gets each request when the adapter puts
// it on the bus, fills `readData` (32 bytes) for a read and returns the
// status the adapter reports. Called with the device's lock held: it must
// not call back into the device.
using HidBusHandler = std::function<uint8_t(uint8_t address, uint8_t reg, bool write, const uint8_t* data,
                                            uint32_t len, uint8_t* readData)>;

// A report descriptor for an adapter: input report 1 (2 bytes), input
// report 3 (`statusBytes`) and output report 2 (`requestBytes`). The
// defaults give the lengths 35 and 36 with the report id byte. Without
// report ids (`numbered` false) the same items describe one unnumbered
// input and one output report.
std::vector<uint8_t> HidAdapterDescriptor(int statusBytes = 34, int requestBytes = 35, bool numbered = true);

class CHidEmulatedDevice {
public:
    CHidEmulatedDevice(std::string path, HidAttributes attributes);

    const std::string& Path() const { return path_; }
    const HidAttributes& Attributes() const { return attributes_; }

    // Behaviour; may be changed at any time.
    void SetMode(HidAdapterMode mode);
    void SetBusyPolls(int polls);
    void SetProbeValue(uint16_t value);
    void SetOpenFault(HidOpenFault fault);
    void SetDescriptor(std::vector<uint8_t> descriptor);
    // False: reading the capabilities fails (the lengths stay 0).
    void SetCapsReadable(bool readable);
    // Replaces the default bus device (a register store per address).
    void SetBusHandler(HidBusHandler handler);
    // Input report `reportId` is cut to this many bytes, report id included
    // (0: the whole report), as a device that sends short reports.
    void SetInputReportLimit(uint8_t reportId, size_t bytes);
    // Byte 0 of every input report it sends (-1: the id that was asked for).
    void SetAnswerReportId(int id);
    // False: the device uses no report ids, so it stalls a request for a
    // numbered report (its descriptor should say so too).
    void SetNumbered(bool numbered);

    // The default bus device's registers (32 bytes each).
    void SetRegister(uint8_t address, uint8_t reg, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Register(uint8_t address, uint8_t reg) const;

    // The output report of the last request, as sent.
    std::vector<uint8_t> LastOutputReport() const;
    bool IsOpen() const { return openHandles.load() > 0; }
    bool Plugged() const { return plugged.load(); }

    // Counters, for tests to assert on.
    std::atomic<int> opens{0};
    std::atomic<int> openRefusals{0};
    std::atomic<int> sends{0};
    std::atomic<int> statusFetches{0};
    std::atomic<int> probeFetches{0};
    std::atomic<int> openHandles{0};
    std::atomic<bool> plugged{false};

    // For the emulated bus and its handles.
    bool TryOpen(HidOpenError& error);
    void Closed();
    bool GetReportLengths(HidReportLengths& out);
    std::vector<uint8_t> Descriptor() const;
    HidTransfer SetOutputReport(const uint8_t* report, size_t length);
    HidTransfer GetInputReport(uint8_t* report, size_t length);

private:
    uint8_t StatusLocked(uint8_t* data);
    uint8_t AnswerLocked(uint8_t* data);

    const std::string path_;
    const HidAttributes attributes_;
    mutable std::mutex mutex_;
    HidAdapterMode mode_ = HidAdapterMode::Normal;
    int busyPolls_ = 0;
    uint16_t probeValue_ = 0x0101;
    HidOpenFault openFault_ = HidOpenFault::None;
    std::vector<uint8_t> descriptor_;
    bool capsReadable_ = true;
    std::map<uint8_t, size_t> inputLimits_;
    int answerId_ = -1;
    bool numbered_ = true;
    HidBusHandler handler_;
    std::map<uint16_t, std::vector<uint8_t>> registers_;
    std::vector<uint8_t> lastOutput_;
    // The request in progress: set by a send, answered after the busy polls.
    bool pending_ = false;
    bool answered_ = false;
    int busyLeft_ = 0;
    int sendsInMode_ = 0;
    HidRequestBlock request_{};
    uint8_t answerStatus_ = AdapterIdle;
    uint8_t answerData_[32] = {};
};

class CHidEmulatedBus final : public CHidBackend {
public:
    // True (the default): enumeration tells the ids, as sysfs does; false:
    // the link must open each device to learn them.
    void SetIdsBeforeOpen(bool known) { idsBeforeOpen_ = known; }

    // Plugs in a new adapter (or another HID device with `attributes`).
    std::shared_ptr<CHidEmulatedDevice> PlugAdapter(
        HidAttributes attributes = {kHidAdapterVendorId, kHidAdapterProductId});
    void Unplug(const std::shared_ptr<CHidEmulatedDevice>& device);

    std::vector<HidInterface> Enumerate() override;
    std::unique_ptr<CHidHandle> Open(const HidInterface& device, HidOpenError& error) override;

    std::atomic<int> enumerations{0};

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<CHidEmulatedDevice>> devices_;
    int nextNumber_ = 0;
    std::atomic<bool> idsBeforeOpen_{true};
};
