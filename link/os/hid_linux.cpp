// HID backend on Linux hidraw. Devices are found through sysfs, opened
// read-write with an exclusive advisory lock (a second program using the
// same convention is refused), and spoken to only through the hidraw
// ioctls for the class requests: the node is never read or written as a
// stream, because the adapter answers get-input-report requests, not
// interrupt reads.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "link/hid_backend.h"
#include "link/os/usb_sysfs_linux.h"
#include "support/os/unique_fd_posix.h"

namespace {

namespace fs = std::filesystem;

// HID_ID's bus field for USB devices; the same ids on another bus are not
// the adapter.
constexpr unsigned kBusUsb = 0x0003;

HidOpenStatus StatusOf(int error) {
    switch (error) {
        case EACCES:
        case EPERM: return HidOpenStatus::PermissionDenied;
        case EWOULDBLOCK:
        case EBUSY: return HidOpenStatus::InUse;
        case ENOENT:
        case ENODEV:
        case ENXIO: return HidOpenStatus::Gone;
        default: return HidOpenStatus::Failed;
    }
}

// The kernel release (uname), as major and minor; false when unreadable.
bool KernelRelease(int& major, int& minor) {
    utsname name{};
    if (::uname(&name) != 0) return false;
    return std::sscanf(name.release, "%d.%d", &major, &minor) == 2;
}

// hidraw gained the get-input-report and set-output-report requests in
// Linux 5.11. Before that it answers them with EINVAL (a read-write request
// it does not know); ENOTTY is what a node says that is no hidraw node of a
// kernel that has them. Only on a kernel older than 5.11 does either error
// mean that the requests are missing: on a newer one it is a plain failure.
constexpr int kFirstKernelWithRequests[2] = {5, 11};

bool KernelLacksRequests(int error) {
    if (error != EINVAL && error != ENOTTY) return false;
    int major = 0, minor = 0;
    if (!KernelRelease(major, minor)) return false;
    return major < kFirstKernelWithRequests[0] ||
           (major == kFirstKernelWithRequests[0] && minor < kFirstKernelWithRequests[1]);
}

// The request `what` for report `id` failed with `error` (errno, taken
// before anything else could change it).
HidTransfer Failure(const char* what, unsigned id, int error) {
    HidTransfer t;
    if (error == ENODEV) {
        t.status = HidRequestStatus::Gone;  // unplugged: hidraw keeps the node open but dead
    } else if (KernelLacksRequests(error)) {
        t.status = HidRequestStatus::Unsupported;
    }
    t.error = std::string("cannot ") + what + " report " + std::to_string(id) + ": " + std::strerror(error);
    return t;
}

// A read of what the node tells of itself failed with `error` (errno).
bool Unreadable(const char* what, int error, std::string* text) {
    if (text) *text = std::string(what) + ": " + std::strerror(error);
    return false;
}

// The largest descriptor HIDIOCGRDESC hands out: it refuses a size above
// HID_MAX_DESCRIPTOR_SIZE - 1 with EINVAL, although a device's descriptor may
// be one byte longer (the rest of such a descriptor is not read).
constexpr int kMaxDescriptorRead = HID_MAX_DESCRIPTOR_SIZE - 1;

class CHidrawHandle final : public CHidHandle {
public:
    explicit CHidrawHandle(CMUniqueFd fd) : fd_(std::move(fd)) {}

    // The ids come from the opened node (HIDIOCGRAWINFO), not from sysfs at
    // enumeration: a node number freed by an unplug is given to the next
    // device, which may be another one by the time it is opened.
    bool GetAttributes(HidAttributes& out, std::string* error) override {
        hidraw_devinfo info{};
        if (::ioctl(fd_.Get(), HIDIOCGRAWINFO, &info) < 0) return Unreadable("cannot read the ids", errno, error);
        // The same ids on another bus are not the adapter.
        out = info.bustype == kBusUsb
                  ? HidAttributes{static_cast<uint16_t>(info.vendor), static_cast<uint16_t>(info.product)}
                  : HidAttributes{};
        return true;
    }

    bool GetReportLengths(HidReportLengths& out, std::string* error) override {
        int size = 0;
        if (::ioctl(fd_.Get(), HIDIOCGRDESCSIZE, &size) < 0)
            return Unreadable("cannot read the report descriptor's size", errno, error);
        hidraw_report_descriptor descriptor{};
        descriptor.size = static_cast<uint32_t>(std::clamp(size, 0, kMaxDescriptorRead));
        if (::ioctl(fd_.Get(), HIDIOCGRDESC, &descriptor) < 0)
            return Unreadable("cannot read the report descriptor", errno, error);
        if (ParseHidReportLengths(descriptor.value, descriptor.size, out)) return true;
        if (error) *error = "the report descriptor tells no report lengths";
        return false;
    }

    // Byte 0 is the report number, for numbered reports and (as 0) for
    // unnumbered ones: hidraw drops a 0 before the device sees the report.
    // hidraw sends it on the interrupt OUT endpoint when the device has one,
    // else as a set-report request.
    // The result is the count of bytes sent; fewer than asked is a failure.
    HidTransfer SetOutputReport(const uint8_t* report, size_t length) override {
        // The ioctl takes a writable buffer although it only reads it.
        std::vector<uint8_t> copy(report, report + length);
        const int sent = ::ioctl(fd_.Get(), HIDIOCSOUTPUT(copy.size()), copy.data());
        if (sent < 0) return Failure("send output", report[0], errno);
        if (static_cast<size_t>(sent) < length) {
            HidTransfer t;
            t.error = "output report " + std::to_string(report[0]) + " went out short: " + std::to_string(sent) +
                      " of " + std::to_string(length) + " bytes";
            return t;
        }
        return {HidRequestStatus::Ok, static_cast<size_t>(sent)};
    }

    // The result is the count of bytes the device sent, report id included
    // (hidraw puts the id back in byte 0 also when the device has none); the
    // rest of the buffer is left as it was.
    HidTransfer GetInputReport(uint8_t* report, size_t length) override {
        const unsigned id = report[0];
        const int got = ::ioctl(fd_.Get(), HIDIOCGINPUT(length), report);
        if (got < 0) return Failure("get input", id, errno);
        return {HidRequestStatus::Ok, std::min(static_cast<size_t>(got), length)};
    }

private:
    // Closing it drops the lock.
    CMUniqueFd fd_;
};

// "hidraw12" sorts after "hidraw2": the kernel's numbering is the order.
long NodeNumber(const std::string& name) {
    const size_t i = name.find_last_not_of("0123456789");
    const std::string digits = name.substr(i == std::string::npos ? 0 : i + 1);
    if (digits.empty() || digits.size() > 9) return -1;
    return std::stol(digits);
}

bool NodeOrder(const std::string& a, const std::string& b) {
    const long na = NodeNumber(a), nb = NodeNumber(b);
    return na != nb ? na < nb : a < b;
}

// A device name from sysfs becomes part of a path: only plain names.
bool PlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// The value of a KEY=value line of a uevent file; empty when absent.
std::string UeventValue(const fs::path& file, std::string_view key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return {};
}

// HID_ID=BBBB:VVVVVVVV:PPPPPPPP (hex).
bool ParseHidId(const std::string& text, unsigned& bus, HidAttributes& ids) {
    unsigned vendor = 0, product = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%x:%x:%x%c", &bus, &vendor, &product, &tail) != 3) return false;
    if (vendor > 0xFFFF || product > 0xFFFF) return false;
    ids = {static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
    return true;
}

class CHidrawBackend final : public CHidBackend {
public:
    CHidrawBackend(const std::string& sysfsRoot, std::string devRoot)
        : classDir_(fs::path(sysfsRoot) / "class" / "hidraw"), devRoot_(std::move(devRoot)) {}

    std::vector<HidInterface> Enumerate() override {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(classDir_, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end(), NodeOrder);
        std::vector<HidInterface> found;
        for (const std::string& name : names) {
            HidInterface itf;
            if (Describe(name, itf)) found.push_back(std::move(itf));
        }
        return found;
    }

    std::unique_ptr<CHidHandle> Open(const HidInterface& device, HidOpenError& error) override {
        error = {};
        CMUniqueFd fd(::open(device.path.c_str(), O_RDWR | O_CLOEXEC));
        if (!fd.Valid()) return Refuse(error, errno, "cannot open", device.path);
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) < 0) return Refuse(error, errno, "cannot lock", device.path);
        return std::make_unique<CHidrawHandle>(std::move(fd));
    }

private:
    static std::unique_ptr<CHidHandle> Refuse(HidOpenError& error, int os, const char* what,
                                              const std::string& path) {
        error = {StatusOf(os), os, std::string(what) + " " + path + ": " + std::strerror(os)};
        return nullptr;
    }

    // An interface whose ids cannot be read is left out: nothing is opened
    // on a guess.
    bool Describe(const std::string& name, HidInterface& itf) const {
        const fs::path entry = classDir_ / name;
        unsigned bus = 0;
        HidAttributes ids;
        if (!ParseHidId(UeventValue(entry / "device" / "uevent", "HID_ID"), bus, ids)) return false;
        std::string node = UeventValue(entry / "uevent", "DEVNAME");
        if (node.empty()) node = name;
        if (!PlainName(node)) return false;
        itf.path = devRoot_ + "/" + node;
        itf.attributesKnown = true;
        itf.attributes = bus == kBusUsb ? ids : HidAttributes{};
        if (bus == kBusUsb) {
            const UsbSysfsPlace place = FindUsbPlace(entry / "device");
            itf.usbPort = place.port;
            itf.usbSerial = place.serial;
            // The HID device's own copy of the serial number (HID_UNIQ, which
            // usbhid takes from the USB device, at most 63 bytes) stands in
            // where no USB device is above it in sysfs: a device of a
            // transport driver such as uhid, which the kernel still reports
            // on bus USB.
            if (itf.usbSerial.empty())
                itf.usbSerial = PrintableSysfsText(UeventValue(entry / "device" / "uevent", "HID_UNIQ"));
        }
        return true;
    }

    fs::path classDir_;
    std::string devRoot_;
};

}  // namespace

std::shared_ptr<CHidBackend> CreateSystemHidBackend(const std::string& sysfsRoot, const std::string& devRoot) {
    return std::make_shared<CHidrawBackend>(sysfsRoot, devRoot);
}
