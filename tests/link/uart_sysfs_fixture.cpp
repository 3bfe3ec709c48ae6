/*
 * Builds a throwaway sysfs tree on disk: each tty gets a class directory with a uevent file, and
 * USB and platform ttys also get a device link into a separate devices tree. Discovery code can
 * then follow that link and climb to the USB ids. The constructor makes the root that the add
 * methods fill, and the destructor deletes it.
 */
#include "tests/link/uart_sysfs_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string Hex4(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v);
    return buf;
}

}  // namespace

FakeSysfs::FakeSysfs() {
    std::string dir = (fs::temp_directory_path() / "uart-sysfs-XXXXXX").string();
    // mkdtemp replaces the X characters inside dir itself, so dir holds the real path afterwards.
    root_ = mkdtemp(dir.data()) ? fs::path(dir) : fs::path();
    fs::create_directories(root_ / "class" / "tty");
}

FakeSysfs::~FakeSysfs() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!root_.empty()) fs::remove_all(root_, ec);
}

fs::path FakeSysfs::TtyDir(const std::string& tty) {
    const fs::path dir = root_ / "class" / "tty" / tty;
    fs::create_directories(dir);
    WriteFile(dir / "uevent", "MAJOR=166\nMINOR=0\nDEVNAME=" + tty + "\n");
    return dir;
}

void FakeSysfs::AddUsbTty(const std::string& tty, uint16_t vendor, uint16_t product, const std::string& productName,
                          bool usbSerial) {
    // Numbers ports from 1, so the first device is 1-1 and its interface 1-1:1.0.
    const std::string port = "1-" + std::to_string(++usbDevices_);
    const fs::path usb = root_ / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / port;
    WriteFile(usb / "idVendor", Hex4(vendor) + "\n");
    WriteFile(usb / "idProduct", Hex4(product) + "\n");
    if (!productName.empty()) WriteFile(usb / "product", productName + "\n");
    fs::path device = usb / (port + ":1.0");
    if (usbSerial) device /= tty;
    fs::create_directories(device);
    // A relative link resolves from the directory holding it, hence TtyDir as the base. Calling it
    // twice only rewrites the same uevent.
    fs::create_directory_symlink(fs::relative(device, TtyDir(tty)), TtyDir(tty) / "device");
}

void FakeSysfs::AddPlatformTty(const std::string& tty) {
    const fs::path device = root_ / "devices" / "platform" / "serial8250";
    fs::create_directories(device);
    fs::create_directory_symlink(fs::relative(device, TtyDir(tty)), TtyDir(tty) / "device");
}

void FakeSysfs::AddVirtualTty(const std::string& tty) { TtyDir(tty); }
