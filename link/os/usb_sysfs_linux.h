// Where a device node sits on the USB, read from sysfs: the USB device
// above a hidraw or tty device, its port path as the kernel names it and
// its serial number. Shared by the Linux HID and serial backends.
#pragma once

#include <filesystem>
#include <string>

struct UsbSysfsPlace {
    // The USB device's directory; empty when the node is not on the USB.
    std::filesystem::path device;
    // The kernel's name of the device, which is its place on the bus: bus
    // number, then the port of each hub on the way ("1-2.3"). Empty when
    // the directory's name is not of that form.
    std::string port;
    // The device's serial number string; empty when it has none.
    std::string serial;
};

// A text of sysfs as the tool may show it (terminals, JSON): cut to 255
// bytes, only printable characters, no trailing blanks.
std::string PrintableSysfsText(const std::string& text);

// The USB device at or above `start` (a class entry's "device" link is
// followed), within the few levels a USB interface and a driver's own
// device put between them.
UsbSysfsPlace FindUsbPlace(const std::filesystem::path& start);
