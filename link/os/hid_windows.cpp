// Windows HID backend: the HID class driver and the device setup services.
// Enumeration walks the interfaces of the HID class, opening is read-write
// with no sharing (so a second program cannot take the adapter), the report
// lengths come from the driver's capabilities and the reports travel as
// HID class requests (set output report, get input report).
#include <windows.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

#include <string>

#include "link/os/usb_place_windows.h"
#include "support/os/win_text_windows.h"

#include "link/hid_backend.h"
#include "link/serial_ids.h"

namespace {

using wintext::ErrorText;
using wintext::Narrow;
using wintext::Widen;

// The request `what` for report `id` failed: the last error, read before
// anything can change it, says why.
HidTransfer Failure(const char* what, unsigned id) {
    const DWORD e = GetLastError();
    HidTransfer t;
    if (e == ERROR_DEVICE_NOT_CONNECTED) t.status = HidRequestStatus::Gone;
    t.error = std::string("cannot ") + what + " report " + std::to_string(id) + ": " + ErrorText(e);
    return t;
}

// A read of what the device tells of itself failed: the last error says why.
bool Unreadable(const char* what, std::string* error) {
    const DWORD e = GetLastError();
    if (error) *error = std::string(what) + ": " + ErrorText(e);
    return false;
}

class WindowsHidHandle : public CHidHandle {
public:
    explicit WindowsHidHandle(HANDLE h) : handle_(h) {}
    ~WindowsHidHandle() override { CloseHandle(handle_); }

    bool GetAttributes(HidAttributes& out, std::string* error) override {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!HidD_GetAttributes(handle_, &attributes)) return Unreadable("cannot read the ids", error);
        out.vendorId = attributes.VendorID;
        out.productId = attributes.ProductID;
        return true;
    }

    bool GetReportLengths(HidReportLengths& out, std::string* error) override {
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (!HidD_GetPreparsedData(handle_, &preparsed)) return Unreadable("cannot read the report descriptor", error);
        HIDP_CAPS caps{};
        const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
        HidD_FreePreparsedData(preparsed);
        if (status != HIDP_STATUS_SUCCESS) {
            // The parser's status is no system error: it has no text.
            if (error) *error = "cannot parse the report descriptor";
            return false;
        }
        out.input = caps.InputReportByteLength;
        out.output = caps.OutputReportByteLength;
        return true;
    }

    HidTransfer SetOutputReport(const uint8_t* report, size_t length) override {
        if (!HidD_SetOutputReport(handle_, const_cast<uint8_t*>(report), static_cast<ULONG>(length)))
            return Failure("send output", report[0]);
        return {HidRequestStatus::Ok, length};
    }

    // The class driver fills the whole buffer (which must be the report's
    // full length) or fails: a report arrives whole, its id in byte 0.
    HidTransfer GetInputReport(uint8_t* report, size_t length) override {
        const unsigned id = report[0];
        if (!HidD_GetInputReport(handle_, report, static_cast<ULONG>(length)))
            return Failure("get input", id);
        return {HidRequestStatus::Ok, length};
    }

private:
    HANDLE handle_;
};

class WindowsHidBackend : public CHidBackend {
public:
    std::vector<HidInterface> Enumerate() override {
        std::vector<HidInterface> found;
        GUID hidGuid;
        HidD_GetHidGuid(&hidGuid);
        HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) return found;
        SP_DEVICE_INTERFACE_DATA item{};
        item.cbSize = sizeof item;
        for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &item); ++index) {
            DWORD size = 0;
            SetupDiGetDeviceInterfaceDetailW(set, &item, nullptr, 0, &size, nullptr);
            if (size == 0) continue;
            std::vector<uint8_t> storage(size);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            SP_DEVINFO_DATA node{};
            node.cbSize = sizeof node;
            if (!SetupDiGetDeviceInterfaceDetailW(set, &item, detail, size, nullptr, &node)) continue;
            HidInterface device;
            device.path = Narrow(detail->DevicePath);
            // A USB HID interface names its ids in its path
            // (\\?\hid#vid_16c0&pid_06f5#...): other makers' devices are then
            // never opened, and a refused open of the adapter can be told as
            // such. Opened, the ids are read again (HidD_GetAttributes).
            uint16_t vendor = 0, product = 0;
            device.attributesKnown = ParseUsbIdsInDevicePath(device.path, &vendor, &product);
            if (device.attributesKnown) device.attributes = {vendor, product};
            const UsbWindowsPlace place = FindUsbPlace(node.DevInst);
            device.usbPort = place.port;
            device.usbSerial = place.serial;
            found.push_back(device);
        }
        SetupDiDestroyDeviceInfoList(set);
        return found;
    }

    std::unique_ptr<CHidHandle> Open(const HidInterface& device, HidOpenError& error) override {
        // Read and write, no sharing, existing devices only, overlapped.
        HANDLE h = CreateFileW(Widen(device.path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            error.osError = static_cast<int>(e);
            error.text = device.path + ": " + ErrorText(e);
            switch (e) {
                case ERROR_SHARING_VIOLATION: error.status = HidOpenStatus::InUse; break;
                case ERROR_ACCESS_DENIED: error.status = HidOpenStatus::PermissionDenied; break;
                case ERROR_FILE_NOT_FOUND:
                case ERROR_PATH_NOT_FOUND:
                case ERROR_DEVICE_NOT_CONNECTED: error.status = HidOpenStatus::Gone; break;
                default: error.status = HidOpenStatus::Failed; break;
            }
            return nullptr;
        }
        return std::make_unique<WindowsHidHandle>(h);
    }
};

}  // namespace

std::shared_ptr<CHidBackend> CreateSystemHidBackend(const std::string&, const std::string&) {
    return std::make_shared<WindowsHidBackend>();
}
