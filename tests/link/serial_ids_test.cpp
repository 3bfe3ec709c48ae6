#include "link/serial_ids.h"

#include <gtest/gtest.h>

namespace {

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

}  // namespace
