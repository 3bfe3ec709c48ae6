/*
 * Picks USB ids, a port path and a serial number out of Windows device names by searching their
 * text, without calling the system. Both id parsers end in one upper-case search: the device path
 * version folds its letters first and passes on the copy. The instance id functions share one
 * splitter, and a serial number is read only from an id that has passed as a USB device itself.
 */
#include "link/serial_ids.h"

namespace {

// Longest port path the link keeps: \\.\COM999999.
constexpr size_t kMaxPortPath = 13;

// Takes at most four digits from `at`, so the value cannot pass 0xFFFF and the narrowing below
// loses nothing: "16C0&PID_" stops at '&' with 0x16C0.
bool ReadHex(std::string_view text, size_t at, uint16_t* value) {
    uint32_t v = 0;
    size_t digits = 0;
    for (size_t i = at; i < text.size() && digits < 4; ++i, ++digits) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    if (digits == 0) return false;
    *value = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

bool ParseUsbHardwareId(std::string_view hardwareId, uint16_t* vendorId, uint16_t* productId) {
    const size_t vid = hardwareId.find("VID_");
    if (vid == std::string_view::npos) return false;
    const size_t pid = hardwareId.find("PID_", vid + 4);
    if (pid == std::string_view::npos) return false;
    // The vendor id is stored before the product id is read, so a false return can leave *vendorId
    // changed.
    return ReadHex(hardwareId, vid + 4, vendorId) && ReadHex(hardwareId, pid + 4, productId);
}

bool ParseUsbIdsInDevicePath(std::string_view path, uint16_t* vendorId, uint16_t* productId) {
    std::string upper(path);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return ParseUsbHardwareId(upper, vendorId, productId);
}

std::string PortPathFromFriendlyName(std::string_view friendlyName) {
    const size_t com = friendlyName.find("COM");
    if (com == std::string_view::npos) return {};
    std::string_view tail = friendlyName.substr(com);
    tail.remove_suffix(1);  // the closing parenthesis of "(COMn)"
    std::string path = "\\\\.\\";
    path += tail;
    // The prefix takes 4 of the 13 characters and "COM" 3, which leaves room for six digits.
    if (path.size() > kMaxPortPath) return {};
    return path;
}

namespace {

// upperPrefix must already be in upper case: only the text is folded.
bool StartsUpper(std::string_view text, std::string_view upperPrefix) {
    if (text.size() < upperPrefix.size()) return false;
    for (size_t i = 0; i < upperPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upperPrefix[i]) return false;
    }
    return true;
}

// The three parts of an instance id: enumerator, device id, instance.
bool SplitInstanceId(std::string_view id, std::string_view* device, std::string_view* instance) {
    const size_t first = id.find('\\');
    if (first == std::string_view::npos) return false;
    const size_t second = id.find('\\', first + 1);
    if (second == std::string_view::npos) return false;
    *device = id.substr(first + 1, second - first - 1);
    *instance = id.substr(second + 1);
    return true;
}

}  // namespace

bool IsUsbDeviceInstanceId(std::string_view instanceId) {
    std::string_view device, instance;
    // The backslash in the prefix keeps out enumerators that merely begin with USB, such as
    // USBSTOR.
    if (!StartsUpper(instanceId, "USB\\") || !SplitInstanceId(instanceId, &device, &instance)) return false;
    std::string upper(device);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper.find("&MI_") == std::string::npos;
}

std::string UsbSerialFromInstanceId(std::string_view instanceId) {
    std::string_view device, instance;
    if (!IsUsbDeviceInstanceId(instanceId) || !SplitInstanceId(instanceId, &device, &instance)) return {};
    if (instance.empty() || instance.find('&') != std::string_view::npos) return {};
    return std::string(instance);
}
