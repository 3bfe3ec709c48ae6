// A sysfs tree in a temporary folder laid out as the kernel lays out USB
// devices: the USB device (named by its port path, below the hubs it hangs
// from) with its ids and serial number, its interface, and below that a
// hidraw node of a HID device or a tty of a CDC ACM port, each reached
// from /sys/class through the symbolic links the kernel makes. The HID
// device's uevent is the one Linux 6.1 writes, and a device created
// through uhid is laid out as that kernel lays it out (checked in the
// virtual machine of make test-kernel). With the
// fake kernel (fake_kernel_fixture.h) answering for the nodes, the Linux
// backends see several adapters plugged into one host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class CUsbSysfs {
public:
    CUsbSysfs();
    ~CUsbSysfs();
    CUsbSysfs(const CUsbSysfs&) = delete;
    CUsbSysfs& operator=(const CUsbSysfs&) = delete;

    // The tree's root (what the links take as their sysfs root) and a
    // folder beside it for the device nodes.
    std::string Sys() const { return (root_ / "sys").string(); }
    std::string Dev() const { return (root_ / "dev").string(); }
    std::string Node(const std::string& name) const { return (root_ / "dev" / name).string(); }

    // A HID device on the USB device at `port` ("1-2.3"): hidraw node
    // `name`. An empty serial leaves the serial file out (a device without
    // a serial number string).
    void AddHid(const std::string& name, const std::string& port, const std::string& serial,
                uint16_t vendor = 0x16C0, uint16_t product = 0x06F5);
    // A HID device created through uhid (as tarvel-devsim --uhid makes
    // one): hidraw node `name` below the HID device, which hangs from the
    // uhid misc device with no USB device above it; its serial number is
    // only in the HID device's uevent (HID_UNIQ).
    void AddUhid(const std::string& name, const std::string& serial, uint16_t vendor = 0x16C0,
                 uint16_t product = 0x06F5);
    // A CDC ACM tty `name` on the USB device at `port`; its node is
    // /dev/<devname> (the kernel's DEVNAME, which the serial search turns
    // into a node under /dev).
    void AddTty(const std::string& name, const std::string& devname, const std::string& port,
                const std::string& serial, uint16_t vendor = 0x16C0, uint16_t product = 0x06F6);
    // The device at `port` is unplugged: its class entries go.
    void Remove(const std::string& name);

private:
    // The USB device's directory, made with the hubs above it.
    std::filesystem::path UsbDevice(const std::string& port, const std::string& serial, uint16_t vendor,
                                    uint16_t product);
    std::filesystem::path root_;
    int hidDevices_ = 0;
};
