#include "link/os/usb_sysfs_linux.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// From a hidraw or tty device to the USB device that carries idVendor: the
// HID device sits below the USB interface, a usb-serial port one level
// further down; a few more levels are allowed, never the whole tree.
constexpr int kUsbDeviceSearchDepth = 4;
// A serial number longer than this is no label anyone reads off a device
// (USB string descriptors hold at most 126 UTF-16 units).
constexpr size_t kMaxSerialBytes = 255;

// "1-2.3": the bus, a dash, then the port numbers of each hub, dot apart.
bool IsPortPath(const std::string& name) {
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == name.size()) return false;
    if (!std::all_of(name.begin(), name.begin() + dash, [](unsigned char c) { return std::isdigit(c); })) return false;
    bool digitBefore = false;
    for (size_t i = dash + 1; i < name.size(); ++i) {
        const unsigned char c = name[i];
        if (std::isdigit(c)) {
            digitBefore = true;
        } else if (c == '.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

// The first line of a sysfs attribute, without its line end.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return PrintableSysfsText(line);
}

}  // namespace

std::string PrintableSysfsText(const std::string& text) {
    std::string kept;
    for (char c : text.substr(0, kMaxSerialBytes)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) kept += c;
    }
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    return kept;
}

UsbSysfsPlace FindUsbPlace(const fs::path& start) {
    UsbSysfsPlace place;
    std::error_code ec;
    fs::path dir = fs::canonical(start, ec);
    if (ec) return place;
    for (int i = 0; i <= kUsbDeviceSearchDepth && !dir.empty(); ++i) {
        if (fs::exists(dir / "idVendor", ec)) {
            place.device = dir;
            break;
        }
        if (dir == dir.root_path()) break;
        dir = dir.parent_path();
    }
    if (place.device.empty()) return place;
    const std::string name = place.device.filename().string();
    if (IsPortPath(name)) place.port = name;
    place.serial = ReadAttribute(place.device / "serial");
    return place;
}
