// The seam between the HID link and the operating system: finding HID
// interfaces, opening one exclusively, and the HID class requests on it.
// One implementation per OS (link/os/hid_<os>.cpp, chosen by the build);
// tests plug in the emulated adapter (link/hid_emulated.h) instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/hid_descriptor.h"

struct HidAttributes {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool operator==(const HidAttributes&) const = default;
};

// One present HID interface, as enumeration found it.
struct HidInterface {
    std::string path;
    // Some systems tell the ids without opening the device (Linux reads
    // them from sysfs); then devices of other makers are never opened.
    bool attributesKnown = false;
    HidAttributes attributes;
    // Where its USB device sits (Linux: the kernel's port path such as
    // "1-2.3"; Windows: its location path) and its USB serial number, for
    // telling several adapters apart; empty when not known.
    std::string usbPort;
    std::string usbSerial;
};

enum class HidOpenStatus {
    Ok,
    Gone,              // the device went away
    InUse,             // another program holds it (no sharing)
    PermissionDenied,  // the user may not open it
    Failed,
};

struct HidOpenError {
    HidOpenStatus status = HidOpenStatus::Ok;
    int osError = 0;
    std::string text;  // the OS's own words, with the path
};

// How one class request on an opened device ended.
enum class HidRequestStatus {
    Ok,
    Failed,       // the device or its driver refused the request
    Gone,         // the device went away
    Unsupported,  // the system has no such request (hidraw before Linux 5.11)
};

struct HidTransfer {
    HidRequestStatus status = HidRequestStatus::Failed;
    // Bytes the request moved, report id byte included. A device may answer
    // a get-input-report request with fewer bytes than were asked for.
    size_t length = 0;
    // Why it failed, in the OS's own words after what was asked ("cannot
    // get input report 3: No such device"); empty on success and where no
    // OS stands behind the handle.
    std::string error{};
    bool Ok() const { return status == HidRequestStatus::Ok; }
};

// An opened HID device; closing is destroying.
class CHidHandle {
public:
    virtual ~CHidHandle() = default;
    // The ids of the device behind this handle, asked of the opened device
    // itself: a node may have changed hands between enumeration and open.
    // false, with the OS's reason in `error` (when given), if unreadable.
    virtual bool GetAttributes(HidAttributes& out, std::string* error) = 0;
    // The longest input and output report, report id byte included; false,
    // with the OS's reason in `error` (when given), if unreadable.
    virtual bool GetReportLengths(HidReportLengths& out, std::string* error) = 0;
    // Set-output-report class request; report[0] is the report id.
    virtual HidTransfer SetOutputReport(const uint8_t* report, size_t length) = 0;
    // Get-input-report class request; report[0] holds the wanted id on
    // entry. On success the buffer holds what the device sent, its report id
    // first, and `length` says how many bytes that was.
    virtual HidTransfer GetInputReport(uint8_t* report, size_t length) = 0;
};

class CHidBackend {
public:
    virtual ~CHidBackend() = default;
    // The present HID interfaces, in the system's order.
    virtual std::vector<HidInterface> Enumerate() = 0;
    // Opens for reading and writing, exclusively: a device another program
    // holds is refused with InUse. Null on failure, with `error` filled.
    virtual std::unique_ptr<CHidHandle> Open(const HidInterface& device, HidOpenError& error) = 0;
};

// The backend of this OS. `sysfsRoot` and `devRoot` say where Linux looks
// for the devices (tests lay out a fake tree); other systems ignore them.
std::shared_ptr<CHidBackend> CreateSystemHidBackend(const std::string& sysfsRoot, const std::string& devRoot);
