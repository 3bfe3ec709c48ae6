#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/uart_port.h"
#include "tests/link/uart_sysfs_fixture.h"

namespace {

struct Found {
    int index;
    std::string friendlyName;
    std::string path;
    bool operator==(const Found&) const = default;
};

std::vector<Found> Find(const std::string& root) {
    std::vector<Found> out;
    for (const UartPortInfo& p : UartFindPorts(root)) out.push_back({p.index, p.friendlyName, p.path});
    return out;
}

TEST(UartDiscovery, FindsOnlyTheLinkInterface) {
    FakeSysfs sys;
    sys.AddVirtualTty("tty0");
    sys.AddPlatformTty("ttyS0");
    sys.AddUsbTty("ttyACM0", 0x16C0, 0x06F6, "Vexilo Serial");
    sys.AddUsbTty("ttyACM1", 0x16C0, 0x06F5, "Vexilo");           // the HID adapter's id
    sys.AddUsbTty("ttyACM2", 0x2341, 0x06F6, "Other Board");      // another vendor
    sys.AddUsbTty("ttyUSB0", 0x16C0, 0x06F6, "Vexilo Serial", true);  // behind usb-serial
    sys.AddUsbTty("ttyUSB1", 0x16C0, 0x06F6, "");                 // no product string
    // Indices count the hardware serial ports in name order: ttyACM0..2,
    // ttyS0, ttyUSB0, ttyUSB1 (tty0 has no device).
    EXPECT_EQ(Find(sys.root()), (std::vector<Found>{
                                    {0, "Vexilo Serial (/dev/ttyACM0)", "/dev/ttyACM0"},
                                    {4, "Vexilo Serial (/dev/ttyUSB0)", "/dev/ttyUSB0"},
                                    {5, "USB Serial (/dev/ttyUSB1)", "/dev/ttyUSB1"},
                                }));
}

TEST(UartDiscovery, NothingToFind) {
    FakeSysfs empty;
    EXPECT_TRUE(Find(empty.root()).empty());
    EXPECT_TRUE(Find(empty.root() + "/missing").empty());
}

}  // namespace
