#include "link/serial_ids.h"

#include <gtest/gtest.h>

namespace {

TEST(SerialIds, IdsInAHidInterfacePath) {
    struct Case {
        const char* path;
        bool ok;
        uint16_t vid, pid;
    };
    const Case cases[] = {
        {"\\\\?\\hid#vid_16c0&pid_06f5#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true, 0x16C0,
         0x06F5},
        {"\\\\?\\HID#VID_046D&PID_C31C&MI_00#8&2c7a3b1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true,
         0x046D, 0xC31C},
        // A Bluetooth HID device names no USB ids.
        {"\\\\?\\hid#{00001124-0000-1000-8000-00805f9b34fb}_dev_vid&0205ac#9&3a4b&0&0000#{4d1e55b2}", false, 0,
         0},
    };
    for (const Case& c : cases) {
        uint16_t vid = 0, pid = 0;
        EXPECT_EQ(ParseUsbIdsInDevicePath(c.path, &vid, &pid), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(vid, c.vid) << c.path;
            EXPECT_EQ(pid, c.pid) << c.path;
        }
    }
}

TEST(SerialIds, HardwareIdParsing) {
    struct Case {
        const char* id;
        bool ok;
        uint16_t vid, pid;
    };
    const Case cases[] = {
        {"USB\\VID_16C0&PID_06F6&REV_0100", true, 0x16C0, 0x06F6},
        {"USB\\VID_16c0&PID_06f6", true, 0x16C0, 0x06F6},
        {"FTDIBUS\\VID_0403+PID_6001+A12345", true, 0x0403, 0x6001},
        {"USB\\PID_06F6&VID_16C0", false, 0, 0},  // PID must follow VID
        {"ACPI\\PNP0501", false, 0, 0},
        {"USB\\VID_&PID_06F6", false, 0, 0},
    };
    for (const Case& c : cases) {
        uint16_t vid = 0, pid = 0;
        EXPECT_EQ(ParseUsbHardwareId(c.id, &vid, &pid), c.ok) << c.id;
        if (c.ok) {
            EXPECT_EQ(vid, c.vid) << c.id;
            EXPECT_EQ(pid, c.pid) << c.id;
        }
    }
}

TEST(SerialIds, FriendlyNameToPortPath) {
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"Vexilo Serial (COM3)", "\\\\.\\COM3"},
        {"USB Serial Device (COM12)", "\\\\.\\COM12"},
        {"Port (COM999999)", "\\\\.\\COM999999"},   // 13 characters: the longest kept
        {"Port (COM9999999)", ""},                  // 14: too long
        {"Bluetooth link", ""},                     // no COM
    };
    for (const Case& c : cases) EXPECT_EQ(PortPathFromFriendlyName(c.name), c.path) << c.name;
}

// The USB device above a HID collection or a port, and its serial number,
// from the instance ids the configuration manager gives.
TEST(SerialIds, UsbDeviceInstanceIds) {
    struct Case {
        const char* id;
        bool usbDevice;
        const char* serial;
    };
    const Case cases[] = {
        {"USB\\VID_16C0&PID_06F5\\VX-0001", true, "VX-0001"},
        {"usb\\vid_16c0&pid_06f6\\vs-0002", true, "vs-0002"},
        // No serial number: Windows makes up the instance from the port.
        {"USB\\VID_16C0&PID_06F5\\5&2A6B3C1&0&3", true, ""},
        // One interface of a composite device: its parent is the device.
        {"USB\\VID_16C0&PID_06F6&MI_00\\6&1F2E3D4C&0&0000", false, ""},
        {"HID\\VID_16C0&PID_06F5\\7&1A2B3C4D&0&0000", false, ""},
        {"USB\\ROOT_HUB30", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsUsbDeviceInstanceId(c.id), c.usbDevice) << c.id;
        EXPECT_EQ(UsbSerialFromInstanceId(c.id), c.serial) << c.id;
    }
}

}  // namespace
