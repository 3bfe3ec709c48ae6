// A fake sysfs tree in a temporary folder, laid out as the kernel lays out
// ttys of USB serial devices, for the serial port discovery.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class FakeSysfs {
public:
    FakeSysfs();
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    std::string root() const { return root_.string(); }

    // A tty of a USB device: as a CDC ACM interface (device link to the
    // interface) or behind a usb-serial driver (one level further down).
    // An empty product leaves the product file out.
    void AddUsbTty(const std::string& tty, uint16_t vendor, uint16_t product, const std::string& productName,
                   bool usbSerial = false);
    // A tty on a platform device (no USB ancestor), e.g. ttyS0.
    void AddPlatformTty(const std::string& tty);
    // A tty without a device link, e.g. a virtual console.
    void AddVirtualTty(const std::string& tty);

private:
    std::filesystem::path TtyDir(const std::string& tty);

    std::filesystem::path root_;
    int usbDevices_ = 0;
};
